#pragma once
// skftool run as its users run it, with the library of this build, and
// other command-line tools (openssl) beside it.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace skf_test {

struct run_result {
  int exit_code;
  std::string output;  // standard output and error together
};

// A shell command line, with its standard error joined to its output.
inline run_result shell(const std::string& command_line) {
  const std::string command = command_line + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  run_result result{-1, {}};
  if (!pipe) return result;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline run_result skftool(const std::string& arguments) {
  return shell(std::string(SKFTOOL_PATH) + " --library " + SKF_LIBRARY_PATH + " " + arguments);
}

}  // namespace skf_test
