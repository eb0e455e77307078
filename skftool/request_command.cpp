// skftool req: a PKCS #10 certificate request for a container's signing key,
// signed by the token: SM2 over SM3 with the signer's identity, or RSA
// PKCS #1 v1.5 over SHA-256 (or SHA-1).
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "crypto_commands.h"
#include "key_forms.h"
#include "local_io.h"
#include "object_session.h"
#include "signature_scheme.h"
#include "signing.h"

namespace skftool {
namespace {

constexpr char req_usage[] =
    "APP CONTAINER --subject /CN=NAME[/O=...] [OUTPUT|-] [--digest sha1|sha256] (RSA) [--id ID] (SM2)";

using name_ptr = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;
using request_ptr = std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)>;

// "/CN=Alice/O=Example" as OpenSSL's tools write it; "\/" is a slash in a value.
name_ptr parse_subject(const std::string& text) {
  name_ptr name(X509_NAME_new(), X509_NAME_free);
  std::vector<std::string> parts(1);
  // Text that is empty or lacks a leading slash skips the loop and leaves one empty part, which
  // the check below rejects. Example: "/CN=A\/B/O=X" gives the parts "CN=A/B" and "O=X".
  for (size_t i = text.empty() || text[0] != '/' ? text.size() : 1; i < text.size(); ++i) {
    // A trailing lone backslash is kept as a literal character.
    if (text[i] == '\\' && i + 1 < text.size())
      parts.back() += text[++i];
    else if (text[i] == '/')
      parts.emplace_back();
    else
      parts.back() += text[i];
  }
  for (const std::string& part : parts) {
    const size_t equals = part.find('=');
    // A part without '=', with an empty type, or with an empty value fails the whole subject; a
    // trailing slash makes such an empty part.
    if (!name || equals == 0 || equals == std::string::npos || equals + 1 == part.size() ||
        X509_NAME_add_entry_by_txt(name.get(), part.substr(0, equals).c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(part.c_str() + equals + 1), -1, -1, 0) != 1) {
      // The error queue is cleared so that an unknown attribute type leaves nothing behind for
      // later reports.
      ERR_clear_error();
      fprintf(stderr, "skftool: the subject is written /TYPE=value/TYPE=value..., e.g. /CN=Alice/O=Example\n");
      return name_ptr(nullptr, X509_NAME_free);
    }
  }
  return name;
}

// The request without its signature, naming the scheme's algorithm: SM2
// with SM3 (no parameters), or RSA with its digest (NULL parameters).
request_ptr unsigned_request(X509_NAME* subject, EVP_PKEY* key, const signature_scheme& scheme) {
  request_ptr request(X509_REQ_new(), X509_REQ_free);
  std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)> algorithm(X509_ALGOR_new(), X509_ALGOR_free);
  // The signature algorithm sits outside the signed CertificationRequestInfo, so setting it here
  // does not change the bytes signed; RSA names it with NULL parameters and SM2 with none, and any
  // failed step yields a null request.
  if (!request || !algorithm || X509_REQ_set_version(request.get(), X509_REQ_VERSION_1) != 1 ||
      X509_REQ_set_subject_name(request.get(), subject) != 1 || X509_REQ_set_pubkey(request.get(), key) != 1 ||
      X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(scheme.rsa ? scheme.rsa->signature_algorithm : NID_SM2_with_SM3),
                      scheme.rsa ? V_ASN1_NULL : V_ASN1_UNDEF, nullptr) != 1 ||
      X509_REQ_set1_signature_algo(request.get(), algorithm.get()) != 1)
    request.reset();
  return request;
}

// The signature as the request's BIT STRING, with no unused bits.
bool attach_signature(X509_REQ* request, const std::vector<uint8_t>& der) {
  ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
  // An empty signature is refused; ASN1_BIT_STRING_set copies the DER into bits.
  if (!bits || der.empty() || ASN1_BIT_STRING_set(bits, const_cast<unsigned char*>(der.data()), static_cast<int>(der.size())) != 1) {
    ASN1_BIT_STRING_free(bits);
    return false;
  }
  // Clearing the low three flag bits and setting ASN1_STRING_FLAG_BITS_LEFT makes the encoding
  // state zero unused bits rather than having them worked out from trailing zeros.
  bits->flags = (bits->flags & ~0x07L) | ASN1_STRING_FLAG_BITS_LEFT;
  // The request takes ownership of bits.
  X509_REQ_set0_signature(request, bits);
  return true;
}

// The DER of the CertificationRequestInfo, the part the signature covers.
std::vector<uint8_t> signed_part(X509_REQ* request) {
  std::vector<uint8_t> der;
  unsigned char* encoded = nullptr;
  // The _re_ form re-encodes the info from the fields just set instead of reusing a cached
  // encoding, so the signed bytes match what is written.
  const int length = i2d_re_X509_REQ_tbs(request, &encoded);
  if (length > 0) der.assign(encoded, encoded + length);
  OPENSSL_free(encoded);
  return der;
}

}  // namespace

int run_req(skf_library& skf, const invocation& call) {
  arguments args;
  // Two or three positional arguments: application, container and an optional output.
  if (!parse_command("req", req_usage, call, {"--subject", "--digest", "--id"}, 2, 3, args)) return exit_usage;
  // --subject is required even though parse_command accepts it as optional.
  if (!args.options.count("--subject")) return usage_error("req", req_usage);
  // The subject is parsed before the token is opened, so a bad subject fails without touching the
  // device.
  const name_ptr subject = parse_subject(args.options.at("--subject"));
  if (!subject) return exit_usage;
  app_session session(skf, call, args.positional[0]);
  container_session container(skf, session, args.positional[1]);
  // This status also covers the application session.
  if (container.status() != exit_ok) return container.status();
  key_blob signer;
  signature_scheme scheme;
  if (const int exit = container_scheme(skf, container.handle(), args, signer, scheme); exit != exit_ok)
    return exit;
  // A null key, like a request that cannot be built, ends in the empty to_sign check below.
  const pkey_ptr key = key_of_blob(signer);
  const request_ptr request =
      key ? unsigned_request(subject.get(), key.get(), scheme) : request_ptr(nullptr, X509_REQ_free);
  const std::vector<uint8_t> to_sign = request ? signed_part(request.get()) : std::vector<uint8_t>();
  if (to_sign.empty()) {
    fprintf(stderr, "skftool: the request could not be put together for the token's public key\n");
    return exit_skf_error;
  }
  std::vector<uint8_t> signature;
  // The token signs the exact DER from signed_part; the request receives the signature only
  // afterwards.
  if (const int exit = sign_document(skf, session, container.handle(), signer, scheme, to_sign, signature);
      exit != exit_ok)
    return exit;
  std::vector<uint8_t> pem;
  if (!attach_signature(request.get(), signature) ||
      !pem_text([&](BIO* out) { return PEM_write_bio_X509_REQ(out, request.get()); }, pem)) {
    fprintf(stderr, "skftool: the signed request could not be written\n");
    return exit_skf_error;
  }
  // An absent third argument passes an empty path to write_local.
  if (!write_local(optional_argument(args, 2), pem)) return exit_local_file;
  fprintf(stderr, "Certificate request for the key of container \"%s\" signed by the token.\n",
          args.positional[1].c_str());
  return exit_ok;
}

}  // namespace skftool
