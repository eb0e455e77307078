#pragma once
// What the application, PIN, file, container and certificate commands share:
// their arguments, an application opened for the length of a command, PINs
// asked for when the token wants one, and the device authentication.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "pin_source.h"
#include "tool_support.h"

namespace skftool {

// Positional arguments and --name value options of a subcommand.
struct arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};
// Splits `args` (after the subcommand); false, with a message, for an option
// not in `known` or without its value.
bool split_arguments(const std::vector<std::string>& args, const std::vector<std::string>& known, arguments& out);

// A subcommand: its name, what it takes, what it does, how it runs.
struct subcommand {
  const char* name;
  const char* usage;
  int (*run)(skf_library&, const invocation&, const arguments&);
  size_t least, most;                  // positional arguments taken
  std::vector<std::string> options;    // --options taken
};
// Runs the subcommand named by call.args[0] from `table`.
int run_subcommand(const char* family, const std::vector<subcommand>& table, skf_library& skf,
                   const invocation& call);

// "user" (the default when empty) or "admin"; false for anything else.
bool parse_pin_type(const std::string& text, ULONG& type);
const char* pin_type_name(ULONG type);

// A name list of the token, asked for by size first; the exit code.
int read_name_list(const char* what, const std::function<ULONG(char*, ULONG*)>& enumerate,
                   std::vector<std::string>& names);

// An application opened on a connected token for one command.
class app_session {
public:
  app_session(skf_library& skf, const invocation& call, const std::string& app_name);
  app_session(const app_session&) = delete;
  app_session& operator=(const app_session&) = delete;
  ~app_session();

  int status() const { return status_ != exit_ok ? status_ : token_.status(); }
  HAPPLICATION app() const { return app_; }
  DEVHANDLE device() const { return token_.device(); }
  const std::string& name() const { return name_; }

  // Verifies a PIN of this application, asked for from the PIN sources.
  int verify(ULONG type);
  // Runs `call`; when the token wants a PIN first, verifies it and runs
  // `call` again. The exit code; `what` names the call in messages.
  int with_login(const char* what, ULONG type, const std::function<ULONG()>& call);
  pin_reader& pins() { return pins_; }

private:
  skf_library& skf_;
  connection token_;
  pin_reader pins_;
  std::string name_;
  HAPPLICATION app_ = nullptr;
  int status_ = exit_ok;
};

// Device authentication with the token's key (--auth-key in hex, else the
// factory default). The exit code.
int authenticate_device(skf_library& skf, DEVHANDLE device, const std::string& key_hex);

}  // namespace skftool
