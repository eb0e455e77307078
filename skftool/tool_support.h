#pragma once
// What every command of the tool shares: reporting a failed call, checking
// that the library has an entry point, parsing numbers, and a connection to
// one token for the length of a command.
#include <string>
#include <vector>

#include "commands.h"
#include "skf_library.h"

namespace skftool {

// Prints "skftool: WHAT failed: 0x... (NAME): sentence" and returns the exit
// code for that result.
int fail(const char* what, ULONG code);
// The exit code for an SKF result.
int exit_code_for(ULONG code);

// False, with a message, when the library lacks the entry point.
bool has_entry(const void* entry, const char* name);
#define SKFTOOL_HAS(skf, member) has_entry(reinterpret_cast<const void*>((skf).member), "SKF_" #member)

// A whole decimal number within [low, high].
bool parse_number(const std::string& text, unsigned long low, unsigned long high, unsigned long& out);

// The names of the tokens present; `code` receives the library's answer.
std::vector<std::string> token_names(skf_library& skf, ULONG& code);

// A connection for one command; disconnects when it goes.
class connection {
public:
  connection(skf_library& skf, const std::string& wanted);
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  ~connection();

  // exit_ok when connected, else the exit code to end with.
  int status() const { return status_; }
  DEVHANDLE device() const { return device_; }
  const std::string& name() const { return name_; }

private:
  skf_library& skf_;
  std::string name_;
  DEVHANDLE device_ = nullptr;
  int status_ = exit_ok;
};

}  // namespace skftool
