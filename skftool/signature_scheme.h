#pragma once
// How a document is signed and checked, chosen by the signer's key: SM2
// over SM3 with the signer's identity (the token hashes and signs), or RSA
// PKCS #1 v1.5 over SHA-1 or SHA-256 (the host hashes and wraps the digest
// in its DigestInfo, the token signs that).
#include <cstdint>
#include <string>
#include <vector>

#include "key_forms.h"
#include "object_session.h"
#include "rsa_forms.h"

namespace skftool {

struct signature_scheme {
  const rsa_digest* rsa = nullptr;                  // RSA keys: the digest signed
  std::string id;                                   // SM2 keys: the signer's identity
  signature_format format = signature_format::der;  // SM2 keys: how the signature is written
};

// The scheme for `key` from --digest, --id and --format; false, with a
// message, for an option that does not fit the key.
bool choose_scheme(const key_blob& key, const arguments& args, signature_scheme& scheme);

// The container's signing key and the scheme chosen for it, as above. The
// exit code.
int container_scheme(skf_library& skf, HCONTAINER container, const arguments& args, key_blob& key,
                     signature_scheme& scheme);

// Signs `data` on the token with the container's signing pair, whose
// public key is `signer`, asking for the user PIN when the token wants it;
// the signature as it is written out (SM2 in the scheme's format, RSA as
// the PKCS #1 octets). The exit code.
int sign_document(skf_library& skf, app_session& session, HCONTAINER container, const key_blob& signer,
                  const signature_scheme& scheme, const std::vector<uint8_t>& data, std::vector<uint8_t>& signature);

// A signature on a document, as written out, and the name it came by (for
// messages).
struct signed_document {
  const std::vector<uint8_t>& data;
  const std::vector<uint8_t>& signature;
  const std::string& signature_name;
};

// Has the token check the signature against `key`; prints "Signature
// verified." when it holds. The exit code.
int verify_document(skf_library& skf, DEVHANDLE device, const key_blob& key, const signature_scheme& scheme,
                    const signed_document& document);

}  // namespace skftool
