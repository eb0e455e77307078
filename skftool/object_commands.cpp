// skftool app, pin and container: applications, their PINs and their key
// containers.
#include <cstdio>
#include <string>
#include <vector>

#include "object_commands.h"
#include "object_session.h"
#include "text.h"

namespace skftool {
namespace {

// The upper limit of both retry counts.
constexpr unsigned long max_retries = 15;

// The rights a new application gives for creating files.
bool parse_rights(const std::string& text, ULONG& rights) {
  static const std::pair<const char*, ULONG> names[] = {
      {"anyone", SECURE_ANYONE_ACCOUNT}, {"user", SECURE_USER_ACCOUNT}, {"admin", SECURE_ADM_ACCOUNT},
      {"either", SECURE_USER_ACCOUNT | SECURE_ADM_ACCOUNT}, {"nobody", SECURE_NEVER_ACCOUNT}};
  for (const auto& [name, value] : names)
    if (text == name) {
      rights = value;
      return true;
    }
  fprintf(stderr, "skftool: rights are anyone, user, admin, either or nobody, not \"%s\"\n", text.c_str());
  return false;
}

int app_list(skf_library& skf, const invocation& call, const arguments&) {
  if (!SKFTOOL_HAS(skf, EnumApplication)) return exit_no_library;
  connection token(skf, call.device);
  if (token.status() != exit_ok) return token.status();
  std::vector<std::string> names;
  // read_name_list calls this with the buffer and size it manages.
  const auto enumerate = [&](char* list, ULONG* size) { return skf.EnumApplication(token.device(), list, size); };
  if (const int exit = read_name_list("SKF_EnumApplication", enumerate, names); exit != exit_ok) return exit;
  if (names.empty()) printf("No applications on %s.\n", token.name().c_str());
  for (const std::string& name : names) printf("%s\n", name.c_str());
  return exit_ok;
}

// Both retry counts default to 10 and rights to anyone; each option is parsed only when given, and
// any failure ends with exit_usage.
int app_create(skf_library& skf, const invocation& call, const arguments& args) {
  unsigned long admin_retries = 10, user_retries = 10;
  ULONG rights = SECURE_ANYONE_ACCOUNT;
  const auto option = [&](const char* name) { return option_or(args, name); };
  if ((!option("--admin-retries").empty() && !parse_number(option("--admin-retries"), 1, max_retries, admin_retries)) ||
      (!option("--user-retries").empty() && !parse_number(option("--user-retries"), 1, max_retries, user_retries)) ||
      (!option("--rights").empty() && !parse_rights(option("--rights"), rights))) {
    fprintf(stderr, "skftool: retry counts are 1 to %lu\n", max_retries);
    return exit_usage;
  }
  // The needed entry points are checked before the token is opened, so a library without them
  // fails early with exit_no_library.
  if (!SKFTOOL_HAS(skf, CreateApplication) || !SKFTOOL_HAS(skf, CloseApplication)) return exit_no_library;
  connection token(skf, call.device);
  if (token.status() != exit_ok) return token.status();
  // The device must be authenticated before an application can be created.
  if (const int exit = authenticate_device(skf, token.device(), call.auth_key); exit != exit_ok) return exit;
  // PINs are taken in order, administrator first and then user, so with --pin-source the first
  // source supplies the administrator PIN.
  pin_reader pins(call.pin_sources);
  secret_text admin, user;
  // Copied into a mutable string because the library takes a non-const char pointer.
  std::string name = args.positional[0];
  if (!pins.valid() || !pins.next(("Administrator PIN of " + name).c_str(), admin) ||
      !pins.next(("User PIN of " + name).c_str(), user))
    return exit_usage;
  HAPPLICATION app = nullptr;
  const ULONG code = skf.CreateApplication(token.device(), name.data(), admin.data(), admin_retries, user.data(),
                                           user_retries, rights, &app);
  if (code != SAR_OK) return fail("SKF_CreateApplication", code);
  // The handle that creating the application opens is closed at once; only the creation is wanted.
  skf.CloseApplication(app);
  printf("Application \"%s\" created on %s.\n", name.c_str(), token.name().c_str());
  return exit_ok;
}

// Deleting an application also needs the device authentication key.
int app_delete(skf_library& skf, const invocation& call, const arguments& args) {
  if (!SKFTOOL_HAS(skf, DeleteApplication)) return exit_no_library;
  connection token(skf, call.device);
  if (token.status() != exit_ok) return token.status();
  if (const int exit = authenticate_device(skf, token.device(), call.auth_key); exit != exit_ok) return exit;
  std::string name = args.positional[0];
  if (const ULONG code = skf.DeleteApplication(token.device(), name.data()); code != SAR_OK)
    return fail("SKF_DeleteApplication", code);
  printf("Application \"%s\" deleted from %s.\n", name.c_str(), token.name().c_str());
  return exit_ok;
}

// The application and, for the PIN commands, the PIN type.
struct pin_target {
  ULONG type = USER_TYPE;
  bool parse(const arguments& args) { return parse_pin_type(args.positional.size() > 1 ? args.positional[1] : "", type); }
};

// Prints tries left of the maximum; a locked PIN is reported as locked even if it was never
// changed.
int pin_info(skf_library& skf, const invocation& call, const arguments& args) {
  pin_target target;
  if (!target.parse(args)) return exit_usage;
  if (!SKFTOOL_HAS(skf, GetPINInfo)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  ULONG max = 0, left = 0;
  BOOL is_default = FALSE;
  if (const ULONG code = skf.GetPINInfo(session.app(), target.type, &max, &left, &is_default); code != SAR_OK)
    return fail("SKF_GetPINInfo", code);
  printf("%s of %s: %u of %u tries left%s\n", pin_type_name(target.type), session.name().c_str(), left, max,
         left == 0 ? " (locked)" : is_default ? " (never changed)" : "");
  return exit_ok;
}

int pin_verify(skf_library& skf, const invocation& call, const arguments& args) {
  pin_target target;
  if (!target.parse(args)) return exit_usage;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  // The session reads the PIN and reports refusal through its exit code.
  if (const int exit = session.verify(target.type); exit != exit_ok) return exit;
  printf("%s of %s verified.\n", pin_type_name(target.type), session.name().c_str());
  return exit_ok;
}

// The current PIN is taken before the new one; on SAR_PIN_INCORRECT the tries the library reports
// are printed after the error.
int pin_change(skf_library& skf, const invocation& call, const arguments& args) {
  pin_target target;
  if (!target.parse(args)) return exit_usage;
  if (!SKFTOOL_HAS(skf, ChangePIN)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  const std::string what = std::string(pin_type_name(target.type)) + " of " + session.name();
  secret_text old_pin, new_pin;
  if (!session.pins().next(("Current " + what).c_str(), old_pin) || !session.pins().next(("New " + what).c_str(), new_pin))
    return exit_usage;
  ULONG retries = 0;
  const ULONG code = skf.ChangePIN(session.app(), target.type, old_pin.data(), new_pin.data(), &retries);
  if (code != SAR_OK) {
    const int exit = fail("SKF_ChangePIN", code);
    if (code == SAR_PIN_INCORRECT) fprintf(stderr, "skftool: %u tries left\n", retries);
    return exit;
  }
  printf("%s changed.\n", what.c_str());
  return exit_ok;
}

// Takes the administrator PIN, then the new user PIN; the user PIN is set as well as unblocked.
int pin_unblock(skf_library& skf, const invocation& call, const arguments& args) {
  if (!SKFTOOL_HAS(skf, UnblockPIN)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  secret_text admin, new_pin;
  if (!session.pins().next(("Administrator PIN of " + session.name()).c_str(), admin) ||
      !session.pins().next(("New user PIN of " + session.name()).c_str(), new_pin))
    return exit_usage;
  ULONG retries = 0;
  const ULONG code = skf.UnblockPIN(session.app(), admin.data(), new_pin.data(), &retries);
  if (code != SAR_OK) {
    const int exit = fail("SKF_UnblockPIN", code);
    if (code == SAR_PIN_INCORRECT) fprintf(stderr, "skftool: %u tries of the administrator PIN left\n", retries);
    return exit;
  }
  printf("User PIN of %s unblocked and set.\n", session.name().c_str());
  return exit_ok;
}

int container_list(skf_library& skf, const invocation& call, const arguments& args) {
  if (!SKFTOOL_HAS(skf, EnumContainer)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  std::vector<std::string> names;
  // The application handle comes from the session, which stays open for the whole listing.
  const auto enumerate = [&](char* list, ULONG* size) { return skf.EnumContainer(session.app(), list, size); };
  if (const int exit = read_name_list("SKF_EnumContainer", enumerate, names); exit != exit_ok) return exit;
  if (names.empty()) printf("No containers in %s.\n", session.name().c_str());
  for (const std::string& name : names) printf("%s\n", name.c_str());
  return exit_ok;
}

// Creating a container needs the user PIN: with_login logs in as user and runs the call. The
// container handle it opens is closed at once.
int container_create(skf_library& skf, const invocation& call, const arguments& args) {
  if (!SKFTOOL_HAS(skf, CreateContainer) || !SKFTOOL_HAS(skf, CloseContainer)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  std::string name = args.positional[1];
  HCONTAINER container = nullptr;
  const int exit = session.with_login("SKF_CreateContainer", USER_TYPE,
                                      [&] { return skf.CreateContainer(session.app(), name.data(), &container); });
  if (exit != exit_ok) return exit;
  skf.CloseContainer(container);
  printf("Container \"%s\" created in %s.\n", name.c_str(), session.name().c_str());
  return exit_ok;
}

int container_delete(skf_library& skf, const invocation& call, const arguments& args) {
  if (!SKFTOOL_HAS(skf, DeleteContainer)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  std::string name = args.positional[1];
  // Deleting also runs under a user login.
  const int exit = session.with_login("SKF_DeleteContainer", USER_TYPE,
                                      [&] { return skf.DeleteContainer(session.app(), name.data()); });
  if (exit != exit_ok) return exit;
  printf("Container \"%s\" deleted from %s.\n", name.c_str(), session.name().c_str());
  return exit_ok;
}

}  // namespace

// Each row gives a subcommand its usage text, handler, two counts and accepted options. The
// handlers read positional[0], and container create and delete also positional[1], without a size
// check.
int run_app(skf_library& skf, const invocation& call) {
  static const std::vector<subcommand> table = {
      {"list", "", app_list, 0, 0, {}},
      {"create", "NAME [--admin-retries N] [--user-retries N] [--rights anyone|user|admin|either|nobody]",
       app_create, 1, 1, {"--admin-retries", "--user-retries", "--rights"}},
      {"delete", "NAME", app_delete, 1, 1, {}},
  };
  return run_subcommand("app", table, skf, call);
}

int run_pin(skf_library& skf, const invocation& call) {
  static const std::vector<subcommand> table = {
      {"info", "APP [user|admin]", pin_info, 1, 2, {}},
      {"verify", "APP [user|admin]", pin_verify, 1, 2, {}},
      {"change", "APP [user|admin]", pin_change, 1, 2, {}},
      {"unblock", "APP", pin_unblock, 1, 1, {}},
  };
  return run_subcommand("pin", table, skf, call);
}

int run_container(skf_library& skf, const invocation& call) {
  static const std::vector<subcommand> table = {
      {"list", "APP", container_list, 1, 1, {}},
      {"create", "APP NAME", container_create, 2, 2, {}},
      {"delete", "APP NAME", container_delete, 2, 2, {}},
  };
  return run_subcommand("container", table, skf, call);
}

}  // namespace skftool
