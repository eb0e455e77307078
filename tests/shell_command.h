#pragma once
// Command-line tools run from the end-to-end tests as their users run them
// (skftool, openssl, the PKCS #11 clients).
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace test_support {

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

}  // namespace test_support
