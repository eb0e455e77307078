// skftool sign, verify and digest: SM2 signatures over SM3 with the signer's
// identity, made and checked by the token, and the token's digests.
#include <cstdio>
#include <string>
#include <vector>

#include "crypto_commands.h"
#include "key_forms.h"
#include "local_io.h"
#include "object_session.h"
#include "signing.h"
#include "text.h"

namespace skftool {
namespace {

constexpr char sign_usage[] = "APP CONTAINER [INPUT|-] [OUTPUT|-] [--id ID] [--format der|raw]";
constexpr char verify_usage[] =
    "APP CONTAINER SIGNATURE [INPUT|-], or --pubkey FILE SIGNATURE [INPUT|-]; with [--id ID] [--format der|raw]";
constexpr char digest_usage[] = "sm3|sha1|sha256 [INPUT|-] [--pubkey FILE [--id ID]]";

struct digest_name {
  const char* name;
  ULONG algorithm;
};
constexpr digest_name digests[] = {{"sm3", SGD_SM3}, {"sha1", SGD_SHA1}, {"sha256", SGD_SHA256}};

bool parse_format(const arguments& args, signature_format& format) {
  return parse_signature_format(option_or(args, "--format", "der"), format);
}

// Digests the data with the signer's Z on the token and has the token check
// the signature. The exit code.
int verify_on_token(skf_library& skf, DEVHANDLE device, ECCPUBLICKEYBLOB key, const std::string& id,
                    const std::vector<uint8_t>& data, ECCSIGNATUREBLOB signature) {
  if (!SKFTOOL_HAS(skf, ECCVerify)) return exit_no_library;
  std::vector<uint8_t> digest;
  if (const int exit = token_digest(skf, device, SGD_SM3, &key, id, data, digest); exit != exit_ok) return exit;
  if (const ULONG code = skf.ECCVerify(device, &key, digest.data(), static_cast<ULONG>(digest.size()), &signature);
      code != SAR_OK)
    return fail("SKF_ECCVerify", code);
  printf("Signature verified.\n");
  return exit_ok;
}

int verify_args(skf_library& skf, const invocation& call, const arguments& args) {
  const std::string key_file = option_or(args, "--pubkey");
  const size_t signature_at = key_file.empty() ? 2 : 0;
  if (args.positional.size() < signature_at + 1 || args.positional.size() > signature_at + 2)
    return usage_error("verify", verify_usage);
  signature_format format;
  std::string id;
  if (!parse_format(args, format) || !identity_option(args, id)) return exit_usage;
  std::vector<uint8_t> encoded, data;
  if (!read_local(args.positional[signature_at], encoded) || !read_local(optional_argument(args, signature_at + 1), data))
    return exit_local_file;
  ECCSIGNATUREBLOB signature;
  if (!decode_signature(encoded, format, signature)) {
    fprintf(stderr, "skftool: %s is not an SM2 signature in the %s format\n", args.positional[signature_at].c_str(),
            format == signature_format::der ? "der" : "raw");
    return exit_usage;
  }
  ECCPUBLICKEYBLOB key{};
  if (!key_file.empty()) {
    if (const int exit = public_key_file(key_file, key); exit != exit_ok) return exit;
    connection token(skf, call.device);
    if (token.status() != exit_ok) return token.status();
    return verify_on_token(skf, token.device(), key, id, data, signature);
  }
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  if (const int exit = container_public_key(skf, container.handle(), TRUE, key); exit != exit_ok) return exit;
  return verify_on_token(skf, session.device(), key, id, data, signature);
}

}  // namespace

int run_sign(skf_library& skf, const invocation& call) {
  arguments args;
  signature_format format;
  std::string id;
  if (!parse_command("sign", sign_usage, call, {"--id", "--format"}, 2, 4, args) || !parse_format(args, format) ||
      !identity_option(args, id))
    return exit_usage;
  std::vector<uint8_t> data;
  if (!read_local(optional_argument(args, 2), data)) return exit_local_file;
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  ECCPUBLICKEYBLOB signer{};
  if (const int exit = container_public_key(skf, container.handle(), TRUE, signer); exit != exit_ok) return exit;
  ECCSIGNATUREBLOB signature{};
  if (const int exit = sign_on_token(skf, session, container.handle(), signer, id, data, signature); exit != exit_ok)
    return exit;
  return write_local(optional_argument(args, 3), encode_signature(signature, format)) ? exit_ok : exit_local_file;
}

int run_verify(skf_library& skf, const invocation& call) {
  arguments args;
  if (!parse_command("verify", verify_usage, call, {"--pubkey", "--id", "--format"}, 0, 4, args)) return exit_usage;
  return verify_args(skf, call, args);
}

int run_digest(skf_library& skf, const invocation& call) {
  arguments args;
  if (!parse_command("digest", digest_usage, call, {"--pubkey", "--id"}, 1, 2, args)) return exit_usage;
  const digest_name* chosen = nullptr;
  for (const digest_name& d : digests)
    if (args.positional[0] == d.name) chosen = &d;
  const std::string key_file = option_or(args, "--pubkey");
  std::string id;
  if (!chosen || (!key_file.empty() && chosen->algorithm != SGD_SM3) ||
      (key_file.empty() && args.options.count("--id")) || !identity_option(args, id))
    return usage_error("digest", digest_usage);
  ECCPUBLICKEYBLOB key{};
  if (!key_file.empty())
    if (const int exit = public_key_file(key_file, key); exit != exit_ok) return exit;
  std::vector<uint8_t> data, digest;
  if (!read_local(optional_argument(args, 1), data)) return exit_local_file;
  connection token(skf, call.device);
  if (token.status() != exit_ok) return token.status();
  const int exit = token_digest(skf, token.device(), chosen->algorithm, key_file.empty() ? nullptr : &key, id, data, digest);
  if (exit != exit_ok) return exit;
  printf("%s\n", to_hex(digest.data(), digest.size()).c_str());
  return exit_ok;
}

}  // namespace skftool
