// skftool key, encrypt and decrypt: a container's SM2 or RSA key pairs, their
// public keys as PEM, and SM2 encryption to a public key and decryption in the
// token.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "crypto_commands.h"
#include "key_forms.h"
#include "local_io.h"
#include "object_session.h"
#include "signing.h"

namespace skftool {
namespace {

// Shared by parse_command and usage_error, so both print the same two forms.
constexpr char encrypt_usage[] =
    "APP CONTAINER sign|exchange [INPUT|-] [OUTPUT|-], or --pubkey FILE [INPUT|-] [OUTPUT|-]";
constexpr char decrypt_usage[] = "APP CONTAINER sign|exchange [INPUT|-] [OUTPUT|-]";
// The key-pair selector of the decryption with the signing pair.
constexpr ULONG signing_pair = 1;

// Writes an SM2 or RSA public key as PEM. The exit code.
int write_public_key(const key_blob& blob, const std::string& path) {
  // A null key, or one that cannot be written as PEM, is laid to the token's data and gives
  // exit_skf_error.
  const pkey_ptr key = key_of_blob(blob);
  std::vector<uint8_t> pem;
  if (!key || !pem_of_public_key(key.get(), pem)) {
    fprintf(stderr, "skftool: the token's public key is not a valid %s key\n", is_rsa(blob) ? "RSA" : "SM2");
    return exit_skf_error;
  }
  return write_local(path, pem) ? exit_ok : exit_local_file;
}

// What --rsa asks for: 0 for SM2, else the RSA key's bits.
bool parse_key_kind(const arguments& args, ULONG& rsa_bits) {
  const std::string bits = option_or(args, "--rsa");
  // "1024" and "2048" map to their bit counts and every other text to 0. An absent option, i.e.
  // empty text, means SM2, while "4096" is nonempty with 0 bits and is refused.
  rsa_bits = bits == "1024" ? 1024 : bits == "2048" ? 2048 : 0;
  if (bits.empty() || rsa_bits) return true;
  fprintf(stderr, "skftool: --rsa takes 1024 or 2048 bits, not \"%s\"\n", bits.c_str());
  return false;
}

// Generates the signing pair on the token; its public key.
ULONG generate_pair(skf_library& skf, HCONTAINER container, ULONG rsa_bits, key_blob& key) {
  if (rsa_bits) {
    // emplace sets which public-key blob `key` holds, and the token writes the new public key into
    // that alternative.
    RSAPUBLICKEYBLOB& rsa = key.emplace<RSAPUBLICKEYBLOB>();
    return skf.GenRSAKeyPair(container, rsa_bits, &rsa);
  }
  return skf.GenECCKeyPair(container, SGD_SM2_1, &key.emplace<ECCPUBLICKEYBLOB>());
}

int key_gen(skf_library& skf, const invocation& call, const arguments& args) {
  ULONG rsa_bits = 0;
  if (!parse_key_kind(args, rsa_bits)) return exit_usage;
  // Only the entry point for the chosen kind of key is required.
  if (rsa_bits ? !SKFTOOL_HAS(skf, GenRSAKeyPair) : !SKFTOOL_HAS(skf, GenECCKeyPair)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  key_blob key;
  // The call name follows the key kind, so failures name the function that was actually called.
  const int exit = session.with_login(rsa_bits ? "SKF_GenRSAKeyPair" : "SKF_GenECCKeyPair", USER_TYPE,
                                      [&] { return generate_pair(skf, container.handle(), rsa_bits, key); });
  if (exit != exit_ok) return exit;
  const std::string kind = rsa_bits ? "RSA-" + std::to_string(rsa_bits) : "SM2";
  // This notice goes to standard error; the PEM public key goes to the optional output positional.
  fprintf(stderr, "%s signing key pair generated in container \"%s\".\n", kind.c_str(), args.positional[1].c_str());
  return write_public_key(key, optional_argument(args, 2));
}

int key_export(skf_library& skf, const invocation& call, const arguments& args) {
  BOOL sign = FALSE;
  if (!parse_slot(args.positional[2], sign, "key pair")) return exit_usage;
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  key_blob key;
  // container_key reads the public key of the chosen slot without asking for a PIN.
  if (const int exit = container_key(skf, container.handle(), sign, key); exit != exit_ok) return exit;
  return write_public_key(key, optional_argument(args, 3));
}

// SM2 encryption by the token to a public key; the DER ciphertext. The exit code.
int encrypt_to(skf_library& skf, DEVHANDLE device, ECCPUBLICKEYBLOB key, std::vector<uint8_t> plain,
               const std::string& output) {
  if (!SKFTOOL_HAS(skf, ExtECCEncrypt)) return exit_no_library;
  // The buffer is the larger of a plain ECCCIPHERBLOB and the blob header plus one byte per
  // plaintext byte, so a long plaintext still fits the ciphertext.
  std::vector<uint8_t> storage(std::max(sizeof(ECCCIPHERBLOB), cipher_blob_header + plain.size()), 0);
  if (const ULONG code = skf.ExtECCEncrypt(device, &key, plain.data(), static_cast<ULONG>(plain.size()),
                                           as_cipher_blob(storage));
      code != SAR_OK)
    return fail("SKF_ExtECCEncrypt", code);
  const std::vector<uint8_t> der = der_of_cipher_blob(*as_cipher_blob(storage));
  // An empty DER result is the sign that the encoding failed.
  if (der.empty()) {
    fprintf(stderr, "skftool: the token's ciphertext could not be encoded\n");
    return exit_skf_error;
  }
  return write_local(output, der) ? exit_ok : exit_local_file;
}

int run_encrypt_args(skf_library& skf, const invocation& call, const arguments& args) {
  const std::string key_file = option_or(args, "--pubkey");
  // With --pubkey the input and output are positionals 0 and 1; otherwise APP CONTAINER SLOT come
  // first and the files start at 3. This narrows parse_command's 0 to 5 to 0–2 or 3–5 positionals.
  const size_t first_file = key_file.empty() ? 3 : 0;
  if (args.positional.size() < first_file || args.positional.size() > first_file + 2)
    return usage_error("encrypt", encrypt_usage);
  BOOL sign = FALSE;
  // The slot is parsed only in the container form.
  if (key_file.empty() && !parse_slot(args.positional[2], sign, "key pair")) return exit_usage;
  std::vector<uint8_t> plain;
  if (!read_local(optional_argument(args, first_file), plain)) return exit_local_file;
  // An empty input is refused before any token is opened.
  if (plain.empty()) {
    fprintf(stderr, "skftool: there is nothing to encrypt\n");
    return exit_usage;
  }
  const std::string output = optional_argument(args, first_file + 1);
  ECCPUBLICKEYBLOB key{};
  if (!key_file.empty()) {
    // The key file gives the public key, and only a device connection is opened: no application
    // and no PIN.
    if (const int exit = public_key_file(key_file, key); exit != exit_ok) return exit;
    connection token(skf, call.device);
    if (token.status() != exit_ok) return token.status();
    return encrypt_to(skf, token.device(), key, plain, output);
  }
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  // The public key of the chosen slot is read from the container without a login and used on the
  // session's device.
  if (const int exit = container_public_key(skf, container.handle(), sign, key); exit != exit_ok) return exit;
  return encrypt_to(skf, session.device(), key, plain, output);
}

}  // namespace

int run_key(skf_library& skf, const invocation& call) {
  static const std::vector<subcommand> table = {
      {"gen", "APP CONTAINER [OUTPUT|-] [--rsa 1024|2048]  (SM2 or RSA signing pair; the public key as PEM)",
       key_gen, 2, 3, {"--rsa"}},
      {"export", "APP CONTAINER sign|exchange [OUTPUT|-]  (the public key as PEM)", key_export, 3, 4, {}},
  };
  return run_subcommand("key", table, skf, call);
}

int run_encrypt(skf_library& skf, const invocation& call) {
  arguments args;
  // Any 0 to 5 positionals pass here; run_encrypt_args checks the count for the form chosen by
  // --pubkey.
  if (!parse_command("encrypt", encrypt_usage, call, {"--pubkey"}, 0, 5, args)) return exit_usage;
  return run_encrypt_args(skf, call, args);
}

int run_decrypt(skf_library& skf, const invocation& call) {
  arguments args;
  if (!parse_command("decrypt", decrypt_usage, call, {}, 3, 5, args)) return exit_usage;
  BOOL sign = FALSE;
  if (!parse_slot(args.positional[2], sign, "key pair")) return exit_usage;
  // Both decryption entry points are required, whichever slot is named.
  if (!SKFTOOL_HAS(skf, ECCPrvKeyDecrypt) || !SKFTOOL_HAS(skf, ECCPrvKeyDecryptEx)) return exit_no_library;
  std::vector<uint8_t> der, storage;
  if (!read_local(optional_argument(args, 3), der)) return exit_local_file;
  // The DER is parsed into a cipher blob before the token is touched; input that does not parse is
  // a usage error.
  if (!cipher_blob_of_der(der, storage)) {
    fprintf(stderr, "skftool: the input is not an SM2 ciphertext in DER\n");
    return exit_usage;
  }
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  if (container.status() != exit_ok) return container.status();
  ECCCIPHERBLOB* cipher = as_cipher_blob(storage);
  // The plaintext buffer gets CipherLen bytes, the length of the blob's ciphertext.
  std::vector<uint8_t> plain(cipher->CipherLen);
  ULONG length = 0;
  const int exit = session.with_login("SKF_ECCPrvKeyDecrypt", USER_TYPE, [&] {
    // Set inside the lambda so that every run by with_login starts from the full buffer size.
    length = static_cast<ULONG>(plain.size());
    // The signing slot goes through the Ex call with the signing-pair selector; the exchange slot
    // uses the plain call.
    return sign ? skf.ECCPrvKeyDecryptEx(container.handle(), signing_pair, cipher, plain.data(), &length)
                : skf.ECCPrvKeyDecrypt(container.handle(), cipher, plain.data(), &length);
  });
  if (exit != exit_ok) return exit;
  // Keeps the reported length, capped at the buffer's size.
  plain.resize(std::min<size_t>(length, plain.size()));
  return write_local(optional_argument(args, 4), plain) ? exit_ok : exit_local_file;
}

}  // namespace skftool
