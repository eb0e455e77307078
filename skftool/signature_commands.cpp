// skftool sign, verify and digest: signatures made and checked by the token
// with the container's SM2 or RSA key, and the token's digests.
#include <cstdio>
#include <string>
#include <vector>

#include "crypto_commands.h"
#include "key_forms.h"
#include "local_io.h"
#include "object_session.h"
#include "signature_scheme.h"
#include "signing.h"
#include "text.h"

namespace skftool {
namespace {

// Two to four positionals, matching the bounds given to parse_command in run_sign: APP and
// CONTAINER are required, and INPUT and OUTPUT are optional.
constexpr char sign_usage[] =
    "APP CONTAINER [INPUT|-] [OUTPUT|-] [--digest sha1|sha256] (RSA) [--id ID] [--format der|raw] (SM2)";
// With --pubkey the signature is the first positional. Without it, APP and CONTAINER come first,
// so verify_args finds the signature at index 2.
constexpr char verify_usage[] =
    "APP CONTAINER SIGNATURE [INPUT|-], or --pubkey FILE SIGNATURE [INPUT|-]; with [--digest sha1|sha256] (RSA) "
    "[--id ID] [--format der|raw] (SM2)";
constexpr char digest_usage[] = "sm3|sha1|sha256 [INPUT|-] [--pubkey FILE [--id ID]]";

// One row per digest the token can be asked for, used by run_digest to turn the command's first
// positional into an algorithm code.
struct digest_name {
  const char* name;
  ULONG algorithm;
};
constexpr digest_name digests[] = {{"sm3", SGD_SM3}, {"sha1", SGD_SHA1}, {"sha256", SGD_SHA256}};

// Works out where the signature sits from whether --pubkey was given, then checks the count
// itself. For example, "verify APP C sig.bin data" has signature_at 2 and takes 3 or 4
// positionals, while "--pubkey k.pem sig.bin" has signature_at 0 and takes 1 or 2.
int verify_args(skf_library& skf, const invocation& call, const arguments& args) {
  const std::string key_file = option_or(args, "--pubkey");
  const size_t signature_at = key_file.empty() ? 2 : 0;
  if (args.positional.size() < signature_at + 1 || args.positional.size() > signature_at + 2)
    return usage_error("verify", verify_usage);
  std::vector<uint8_t> signature, data;
  const std::string& signature_name = args.positional[signature_at];
  // Both local files are read before any device or session is opened, so a bad path ends the
  // command without touching the token.
  if (!read_local(signature_name, signature) || !read_local(optional_argument(args, signature_at + 1), data))
    return exit_local_file;
  // The document holds references to data, signature and signature_name, which are locals that
  // outlive each verify_document call below.
  const signed_document document{data, signature, signature_name};
  key_blob key;
  signature_scheme scheme;
  // With a key file the scheme follows that file's key, and only a device connection is opened; no
  // application or container is needed.
  if (!key_file.empty()) {
    if (const int exit = public_key_file(key_file, key); exit != exit_ok) return exit;
    if (!choose_scheme(key, args, scheme)) return exit_usage;
    connection token(skf, call.device);
    if (token.status() != exit_ok) return token.status();
    return verify_document(skf, token.device(), key, scheme, document);
  }
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  if (const int exit = container_scheme(skf, container.handle(), args, key, scheme); exit != exit_ok) return exit;
  return verify_document(skf, session.device(), key, scheme, document);
}

}  // namespace

int run_sign(skf_library& skf, const invocation& call) {
  arguments args;
  // The command takes --digest, --id and --format, and between 2 and 4 positionals.
  if (!parse_command("sign", sign_usage, call, {"--digest", "--id", "--format"}, 2, 4, args)) return exit_usage;
  std::vector<uint8_t> data;
  if (!read_local(optional_argument(args, 2), data)) return exit_local_file;
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  key_blob signer;
  signature_scheme scheme;
  if (const int exit = container_scheme(skf, container.handle(), args, signer, scheme); exit != exit_ok)
    return exit;
  std::vector<uint8_t> signature;
  if (const int exit = sign_document(skf, session, container.handle(), signer, scheme, data, signature);
      exit != exit_ok)
    return exit;
  return write_local(optional_argument(args, 3), signature) ? exit_ok : exit_local_file;
}

int run_verify(skf_library& skf, const invocation& call) {
  arguments args;
  // The positional bounds are left wide (0 to 4) because the right count depends on --pubkey;
  // verify_args checks the exact range.
  if (!parse_command("verify", verify_usage, call, {"--pubkey", "--digest", "--id", "--format"}, 0, 4, args))
    return exit_usage;
  return verify_args(skf, call, args);
}

int run_digest(skf_library& skf, const invocation& call) {
  arguments args;
  if (!parse_command("digest", digest_usage, call, {"--pubkey", "--id"}, 1, 2, args)) return exit_usage;
  const digest_name* chosen = nullptr;
  // An exact match on the name; a name not in the table leaves chosen null, and that is rejected
  // below.
  for (const digest_name& d : digests)
    if (args.positional[0] == d.name) chosen = &d;
  const std::string key_file = option_or(args, "--pubkey");
  std::string id;
  // Rejected: an unknown name, --pubkey with anything but sm3 (Z needs an SM2 key), --id without
  // --pubkey, and an empty identity. Without --pubkey, identity_option still fills id with the
  // default, but token_digest is then given no signer.
  if (!chosen || (!key_file.empty() && chosen->algorithm != SGD_SM3) ||
      (key_file.empty() && args.options.count("--id")) || !identity_option(args, id))
    return usage_error("digest", digest_usage);
  // Stays zeroed when there is no key file; in that case a null pointer is passed instead of it.
  ECCPUBLICKEYBLOB key{};
  if (!key_file.empty())
    if (const int exit = public_key_file(key_file, key); exit != exit_ok) return exit;
  std::vector<uint8_t> data, digest;
  if (!read_local(optional_argument(args, 1), data)) return exit_local_file;
  connection token(skf, call.device);
  if (token.status() != exit_ok) return token.status();
  const int exit = token_digest(skf, token.device(), chosen->algorithm, key_file.empty() ? nullptr : &key, id, data, digest);
  if (exit != exit_ok) return exit;
  // The digest is printed as uppercase hex with no separators, followed by a newline.
  printf("%s\n", to_hex(digest.data(), digest.size()).c_str());
  return exit_ok;
}

}  // namespace skftool
