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

// Splits the arguments of a command without subcommands and checks the
// count of positional ones; false, with the command's usage, otherwise.
bool parse_command(const char* name, const char* usage, const invocation& call, const std::vector<std::string>& known,
                   size_t least, size_t most, arguments& out);
// Prints what a command takes; the exit code for a bad command line.
int usage_error(const char* name, const char* usage);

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

// The positional argument at `index`, or an empty text when it was not given.
std::string optional_argument(const arguments& args, size_t index);
// The value of a --name option, or `fallback` when it was not given.
std::string option_or(const arguments& args, const char* name, const std::string& fallback = "");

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
  // Runs `call`; when the token (or the library, for key pairs) wants the
  // PIN first, verifies it and runs `call` again. The exit code; `what` names the call in messages.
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

// "sign" or "exchange": which of a container's two key pairs or certificates
// `what` names; false, with a message, for anything else.
bool parse_slot(const std::string& text, BOOL& sign, const char* what);

// A container of the session's application, open for one command; its
// status is the session's when the application could not be opened.
class container_session {
public:
  container_session(skf_library& skf, app_session& session, const std::string& name);
  container_session(const container_session&) = delete;
  container_session& operator=(const container_session&) = delete;
  ~container_session();
  int status() const { return status_; }
  HCONTAINER handle() const { return handle_; }

private:
  skf_library& skf_;
  HCONTAINER handle_ = nullptr;
  int status_ = exit_ok;
};

// Device authentication with the token's key (--auth-key in hex, else the
// factory default). The exit code.
int authenticate_device(skf_library& skf, DEVHANDLE device, const std::string& key_hex);

}  // namespace skftool
