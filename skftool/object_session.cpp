/*
 * Parses subcommand command lines into positional arguments and --options, dispatches a family's
 * subcommand table, and holds an application and a container open for one command, closing each
 * handle in its destructor. A container_session takes its status from the app_session it is built
 * on, so a caller need check only the innermost status. PINs are fetched only when needed:
 * with_login runs a token call first, verifies a PIN only when the call is refused for want of
 * one, then retries once. Device authentication answers a random challenge from the token by
 * encrypting it with SM4 on the host.
 */
#include "object_session.h"

#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "text.h"

namespace skftool {
namespace {

// The key a new token is authenticated with until its owner changes it.
constexpr char factory_auth_key[] = "1234567812345678";
// The SM4 block and key size in bytes; the key, the challenge buffer and the answer all have this
// length.
constexpr size_t auth_block = 16;
// Random bytes asked of the token; they fill the front of the zeroed 16-byte block that is
// encrypted, and the rest stays zero.
constexpr ULONG auth_challenge = 8;

}  // namespace

// An option takes the next argument as its value even if that starts with "--", and a repeated
// option keeps its last value. Example: {"--id","x","out"} with known {"--id"} gives options
// {--id: x} and positional {out}; a trailing "--id" alone fails.
bool split_arguments(const std::vector<std::string>& args, const std::vector<std::string>& known, arguments& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0 || a == "-") {
      out.positional.push_back(a);
      continue;
    }
    if (std::find(known.begin(), known.end(), a) == known.end() || i + 1 >= args.size()) {
      fprintf(stderr, "skftool: unknown option or missing value: %s\n", a.c_str());
      return false;
    }
    out.options[a] = args[++i];
  }
  return true;
}

int usage_error(const char* name, const char* usage) {
  fprintf(stderr, "skftool: %s takes %s\n", name, usage);
  return exit_usage;
}

bool parse_command(const char* name, const char* usage, const invocation& call, const std::vector<std::string>& known,
                   size_t least, size_t most, arguments& out) {
  if (split_arguments(call.args, known, out) && out.positional.size() >= least && out.positional.size() <= most)
    return true;
  usage_error(name, usage);
  return false;
}

int run_subcommand(const char* family, const std::vector<subcommand>& table, skf_library& skf,
                   const invocation& call) {
  const subcommand* chosen = nullptr;
  // When several entries share a name, the last one in the table is taken.
  if (!call.args.empty())
    for (const subcommand& s : table)
      if (call.args[0] == s.name) chosen = &s;
  arguments args;
  // The subcommand's name is dropped before splitting; any failure here, an unknown or absent name
  // included, lists the whole table.
  if (chosen && split_arguments({call.args.begin() + 1, call.args.end()}, chosen->options, args) &&
      args.positional.size() >= chosen->least && args.positional.size() <= chosen->most)
    return chosen->run(skf, call, args);
  fprintf(stderr, "skftool: %s takes one of:\n", family);
  for (const subcommand& s : table) fprintf(stderr, "  %s %s %s\n", family, s.name, s.usage);
  return exit_usage;
}

std::string optional_argument(const arguments& args, size_t index) {
  return args.positional.size() > index ? args.positional[index] : std::string();
}

std::string option_or(const arguments& args, const char* name, const std::string& fallback) {
  const auto it = args.options.find(name);
  return it == args.options.end() ? fallback : it->second;
}

int read_name_list(const char* what, const std::function<ULONG(char*, ULONG*)>& enumerate,
                   std::vector<std::string>& names) {
  ULONG size = 0;
  if (const ULONG code = enumerate(nullptr, &size); code != SAR_OK) return fail(what, code);
  // The first call only reports the size; one extra zero byte keeps the list terminated even if
  // the token fills the whole reported size.
  std::vector<char> list(size + 1, '\0');
  if (const ULONG code = enumerate(list.data(), &size); code != SAR_OK) return fail(what, code);
  // The min guards against a second reported size larger than the buffer sized from the first.
  names = split_name_list(list.data(), std::min<size_t>(size, list.size()));
  return exit_ok;
}

bool parse_pin_type(const std::string& text, ULONG& type) {
  if (text.empty() || text == "user") {
    type = USER_TYPE;
    return true;
  }
  if (text == "admin") {
    type = ADMIN_TYPE;
    return true;
  }
  fprintf(stderr, "skftool: the PIN type is user or admin, not \"%s\"\n", text.c_str());
  return false;
}

const char* pin_type_name(ULONG type) { return type == ADMIN_TYPE ? "Administrator PIN" : "User PIN"; }

bool parse_slot(const std::string& text, BOOL& sign, const char* what) {
  if (text == "sign" || text == "exchange") {
    sign = text == "sign";
    return true;
  }
  fprintf(stderr, "skftool: the %s is sign or exchange, not \"%s\"\n", what, text.c_str());
  return false;
}

app_session::app_session(skf_library& skf, const invocation& call, const std::string& app_name)
    : skf_(skf), token_(skf, call.device), pins_(call.pin_sources), name_(app_name) {
  // Bad PIN source forms are caught before the application is opened; status() then returns
  // exit_usage whatever the connection's state.
  if (!pins_.valid()) {
    fprintf(stderr, "skftool: a PIN source is env:NAME, file:PATH or stdin\n");
    status_ = exit_usage;
    return;
  }
  if (token_.status() != exit_ok) return;
  if (!SKFTOOL_HAS(skf, OpenApplication) || !SKFTOOL_HAS(skf, CloseApplication)) {
    status_ = exit_no_library;
    return;
  }
  std::string name = app_name;
  // The copy gives the library a writable char buffer; on failure app_ is reset so the destructor
  // closes nothing.
  if (const ULONG code = skf.OpenApplication(token_.device(), name.data(), &app_); code != SAR_OK) {
    fprintf(stderr, "skftool: cannot open the application \"%s\"\n", app_name.c_str());
    status_ = fail("SKF_OpenApplication", code);
    app_ = nullptr;
  }
}

app_session::~app_session() {
  if (app_) skf_.CloseApplication(app_);
}

int app_session::verify(ULONG type) {
  if (!SKFTOOL_HAS(skf_, VerifyPIN)) return exit_no_library;
  const std::string prompt = std::string(pin_type_name(type)) + " of " + name_;
  secret_text pin;
  if (!pins_.next(prompt.c_str(), pin)) return exit_usage;
  ULONG retries = 0;
  const ULONG code = skf_.VerifyPIN(app_, type, pin.data(), &retries);
  if (code == SAR_OK) return exit_ok;
  const int exit = fail("SKF_VerifyPIN", code);
  // The count of tries is printed only for a wrong PIN, after fail's own message.
  if (code == SAR_PIN_INCORRECT) fprintf(stderr, "skftool: %u tries left\n", retries);
  return exit;
}

int app_session::with_login(const char* what, ULONG type, const std::function<ULONG()>& call) {
  // The call runs at most twice: once as is, and once more after a successful verification; a
  // failed verification returns its own exit code, and a second failure is reported under `what`.
  ULONG code = call();
  // Key-pair operations are refused by the library with a code of its own.
  if (code == SAR_USER_NOT_LOGGED_IN || code == XAR_USER_NOT_VERIFIED) {
    if (const int exit = verify(type); exit != exit_ok) return exit;
    code = call();
  }
  return code == SAR_OK ? exit_ok : fail(what, code);
}

container_session::container_session(skf_library& skf, app_session& session, const std::string& name) : skf_(skf) {
  // A failed session's status is carried over here, so callers check only the container's status.
  if (session.status() != exit_ok) {
    status_ = session.status();
    return;
  }
  if (!SKFTOOL_HAS(skf, OpenContainer) || !SKFTOOL_HAS(skf, CloseContainer)) {
    status_ = exit_no_library;
    return;
  }
  std::string text = name;
  if (const ULONG code = skf.OpenContainer(session.app(), text.data(), &handle_); code != SAR_OK) {
    fprintf(stderr, "skftool: cannot open the container \"%s\"\n", name.c_str());
    status_ = fail("SKF_OpenContainer", code);
    handle_ = nullptr;
  }
}

container_session::~container_session() {
  if (handle_) skf_.CloseContainer(handle_);
}

int authenticate_device(skf_library& skf, DEVHANDLE device, const std::string& key_hex) {
  if (!SKFTOOL_HAS(skf, DevAuth) || !SKFTOOL_HAS(skf, GenRandom)) return exit_no_library;
  // Starts from the factory key, replaced only by a well-formed 16-byte hex key.
  std::vector<uint8_t> key(factory_auth_key, factory_auth_key + auth_block);
  if (!key_hex.empty()) {
    const auto given = from_hex(key_hex);
    if (!given || given->size() != auth_block) {
      fprintf(stderr, "skftool: --auth-key takes 16 bytes in hex\n");
      return exit_usage;
    }
    key = *given;
  }
  // Zeroed so the encrypted block is the 8 random bytes followed by 8 zero bytes.
  uint8_t challenge[auth_block] = {};
  if (const ULONG code = skf.GenRandom(device, challenge, auth_challenge); code != SAR_OK)
    return fail("SKF_GenRandom", code);
  uint8_t answer[auth_block];
  int length = 0;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // SM4 in ECB mode with padding off turns the one 16-byte block into exactly 16 bytes; any step
  // failing leaves encrypted false.
  const bool encrypted = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key.data(), nullptr) == 1 &&
                         EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                         EVP_EncryptUpdate(ctx.get(), answer, &length, challenge, auth_block) == 1;
  // The key copy is wiped whether or not the encryption worked.
  explicit_bzero(key.data(), key.size());
  if (!encrypted || length != static_cast<int>(auth_block)) {
    fprintf(stderr, "skftool: SM4 is not available for the device authentication\n");
    return exit_skf_error;
  }
  const ULONG code = skf.DevAuth(device, answer, auth_block);
  if (code == SAR_OK) return exit_ok;
  // A wrong key is answered with the number of tries left.
  if (code <= 15) {
    fprintf(stderr, "skftool: the device authentication key is wrong; %u tries left\n", code);
    return exit_skf_error;
  }
  return fail("SKF_DevAuth", code);
}

}  // namespace skftool
