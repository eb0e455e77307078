#pragma once
// skftool run as its users run it, with the library of this build, and
// other command-line tools (openssl) beside it.
#include <string>

#include "../shell_command.h"

namespace skf_test {

using test_support::run_result;
using test_support::shell;

inline run_result skftool(const std::string& arguments) {
  return shell(std::string(SKFTOOL_PATH) + " --library " + SKF_LIBRARY_PATH + " " + arguments);
}

}  // namespace skf_test
