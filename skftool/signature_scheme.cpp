/*
 * Chooses RSA or SM2 from which alternative the key_blob holds, and routes signing and verifying
 * to match. choose_scheme checks the command's options against the key kind. container_scheme
 * first exports the container's signing public key. sign_document and verify_document then
 * dispatch on std::get_if<RSAPUBLICKEYBLOB>. For RSA the host builds the DigestInfo and the token
 * signs or checks it, with the signature length held to the modulus size. For SM2 the token
 * computes SM3 over Z and the data, and the signature is encoded or decoded as der or raw.
 */
#include "signature_scheme.h"

#include <cstdio>

#include "signing.h"

namespace skftool {
namespace {

// Passed to option_or as the default, so leaving out --digest on an SM2 key is accepted.
constexpr char sm2_digest[] = "sm3";

// Rounds the modulus length up to whole bytes: 2048 bits gives 256 bytes, and 2047 bits also gives
// 256.
size_t rsa_signature_size(const RSAPUBLICKEYBLOB& key) { return (key.BitLen + 7) / 8; }

// The DigestInfo of the data, or a message when it cannot be made.
bool rsa_digest_info(const rsa_digest& digest, const std::vector<uint8_t>& data, std::vector<uint8_t>& info) {
  // An empty result is how digest_info reports that it could not build the structure.
  info = digest_info(digest, data);
  if (!info.empty()) return true;
  fprintf(stderr, "skftool: the %s digest could not be made\n", digest.name);
  return false;
}

int rsa_sign(skf_library& skf, app_session& session, HCONTAINER container, const RSAPUBLICKEYBLOB& signer,
             const rsa_digest& digest, const std::vector<uint8_t>& data, std::vector<uint8_t>& signature) {
  if (!SKFTOOL_HAS(skf, RSASignData)) return exit_no_library;
  std::vector<uint8_t> info;
  if (!rsa_digest_info(digest, data, info)) return exit_skf_error;
  // The buffer starts at the largest modulus the SKF interface allows and is cut to the returned
  // length after the size check.
  signature.assign(MAX_RSA_MODULUS_LEN, 0);
  ULONG length = 0;
  const int exit = session.with_login("SKF_RSASignData", USER_TYPE, [&] {
    // The length is reset inside the lambda, so any repeated call made by with_login starts from
    // the full buffer size again.
    length = static_cast<ULONG>(signature.size());
    return skf.RSASignData(container, info.data(), static_cast<ULONG>(info.size()), signature.data(), &length);
  });
  if (exit != exit_ok) return exit;
  // A 2048-bit key must yield exactly 256 bytes; any other count is treated as a token error
  // rather than written out.
  if (length != rsa_signature_size(signer)) {
    fprintf(stderr, "skftool: the token's signature has %u bytes, not the %zu of its %u-bit key\n", length,
            rsa_signature_size(signer), signer.BitLen);
    return exit_skf_error;
  }
  signature.resize(length);
  return exit_ok;
}

int rsa_verify(skf_library& skf, DEVHANDLE device, RSAPUBLICKEYBLOB key, const rsa_digest& digest,
               const signed_document& document) {
  if (!SKFTOOL_HAS(skf, RSAVerify)) return exit_no_library;
  // The size is checked before hashing, and a wrong size counts as a usage error because the
  // signature came from the user's file.
  if (document.signature.size() != rsa_signature_size(key)) {
    fprintf(stderr, "skftool: %s has %zu bytes; signatures of a %u-bit RSA key have %zu\n",
            document.signature_name.c_str(), document.signature.size(), key.BitLen, rsa_signature_size(key));
    return exit_usage;
  }
  std::vector<uint8_t> info;
  if (!rsa_digest_info(digest, document.data, info)) return exit_skf_error;
  // The library takes its arguments as writable; give it a copy.
  std::vector<uint8_t> signature = document.signature;
  // key is a by-value copy, so passing its address gives the library a writable blob.
  if (const ULONG code = skf.RSAVerify(device, &key, info.data(), static_cast<ULONG>(info.size()), signature.data(),
                                       static_cast<ULONG>(signature.size()));
      code != SAR_OK)
    return fail("SKF_RSAVerify", code);
  return exit_ok;
}

// Digests the data with the signer's Z on the token and has the token check
// the signature.
int sm2_verify(skf_library& skf, DEVHANDLE device, ECCPUBLICKEYBLOB key, const signature_scheme& scheme,
               const signed_document& document) {
  if (!SKFTOOL_HAS(skf, ECCVerify)) return exit_no_library;
  ECCSIGNATUREBLOB signature;
  // The file is parsed in the format chosen by --format (der by default), so a raw signature read
  // as der fails here.
  if (!decode_signature(document.signature, scheme.format, signature)) {
    fprintf(stderr, "skftool: %s is not an SM2 signature in the %s format\n", document.signature_name.c_str(),
            scheme.format == signature_format::der ? "der" : "raw");
    return exit_usage;
  }
  std::vector<uint8_t> digest;
  // The same token_digest call that signing uses, with this key and scheme.id, so both sides hash
  // identical Z and data.
  if (const int exit = token_digest(skf, device, SGD_SM3, &key, scheme.id, document.data, digest); exit != exit_ok)
    return exit;
  if (const ULONG code = skf.ECCVerify(device, &key, digest.data(), static_cast<ULONG>(digest.size()), &signature);
      code != SAR_OK)
    return fail("SKF_ECCVerify", code);
  return exit_ok;
}

}  // namespace

// Fills scheme for the kind of key. RSA rejects the SM2-only options and needs a known --digest
// name, where a null lookup means false. SM2 needs --digest to be absent or sm3, a valid --format,
// and a non-empty identity.
bool choose_scheme(const key_blob& key, const arguments& args, signature_scheme& scheme) {
  if (is_rsa(key)) {
    for (const char* sm2_only : {"--id", "--format"})
      if (args.options.count(sm2_only)) {
        fprintf(stderr, "skftool: %s is for SM2 signatures; the key is an RSA key\n", sm2_only);
        return false;
      }
    scheme.rsa = find_rsa_digest(option_or(args, "--digest", default_rsa_digest));
    return scheme.rsa != nullptr;
  }
  if (option_or(args, "--digest", sm2_digest) != sm2_digest) {
    fprintf(stderr, "skftool: SM2 signatures are made over sm3; --digest sha1|sha256 is for RSA keys\n");
    return false;
  }
  return parse_signature_format(option_or(args, "--format", "der"), scheme.format) && identity_option(args, scheme.id);
}

int container_scheme(skf_library& skf, HCONTAINER container, const arguments& args, key_blob& key,
                     signature_scheme& scheme) {
  // TRUE selects the container's signing pair, not its exchange pair.
  if (const int exit = container_key(skf, container, TRUE, key); exit != exit_ok) return exit;
  return choose_scheme(key, args, scheme) ? exit_ok : exit_usage;
}

int sign_document(skf_library& skf, app_session& session, HCONTAINER container, const key_blob& signer,
                  const signature_scheme& scheme, const std::vector<uint8_t>& data, std::vector<uint8_t>& signature) {
  // scheme must come from choose_scheme for this same key, so that scheme.rsa is set whenever the
  // key is RSA.
  if (const RSAPUBLICKEYBLOB* rsa = std::get_if<RSAPUBLICKEYBLOB>(&signer))
    return rsa_sign(skf, session, container, *rsa, *scheme.rsa, data, signature);
  ECCSIGNATUREBLOB sm2{};
  if (const int exit = sign_on_token(skf, session, container, std::get<ECCPUBLICKEYBLOB>(signer), scheme.id, data, sm2);
      exit != exit_ok)
    return exit;
  // The token's blob is turned into the bytes written out, in the chosen format.
  signature = encode_signature(sm2, scheme.format);
  return exit_ok;
}

int verify_document(skf_library& skf, DEVHANDLE device, const key_blob& key, const signature_scheme& scheme,
                    const signed_document& document) {
  const RSAPUBLICKEYBLOB* rsa = std::get_if<RSAPUBLICKEYBLOB>(&key);
  const int exit = rsa ? rsa_verify(skf, device, *rsa, *scheme.rsa, document)
                       : sm2_verify(skf, device, std::get<ECCPUBLICKEYBLOB>(key), scheme, document);
  // The message is printed only when the token accepted the signature; every failure returns its
  // exit code without it.
  if (exit == exit_ok) printf("Signature verified.\n");
  return exit;
}

}  // namespace skftool
