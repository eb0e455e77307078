#pragma once
// skftool run as its users run it, with the library of this build.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace skf_test {

struct run_result {
  int exit_code;
  std::string output;  // standard output and error together
};

inline run_result skftool(const std::string& arguments) {
  const std::string command =
      std::string(SKFTOOL_PATH) + " --library " + SKF_LIBRARY_PATH + " " + arguments + " 2>&1";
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

}  // namespace skf_test
