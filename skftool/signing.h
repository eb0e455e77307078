#pragma once
// The token's side of SM2 signatures: a container's public key, digests made
// by the token (with the signer's Z for SM3), and signing and verifying a
// document with SM3 and the signer's identity.
#include <cstdint>
#include <string>
#include <vector>

#include "key_forms.h"
#include "object_session.h"

namespace skftool {

// The identity signers use when they are given none.
constexpr char default_sm2_id[] = "1234567812345678";

// The signer's identity from --id, else the default; false, with a
// message, for an empty one (which would leave Z out of the digest).
bool identity_option(const arguments& args, std::string& id);

// The SM2 or RSA public key of a key or certificate file (PEM or DER). The
// exit code.
int public_key_file(const std::string& path, key_blob& key);
// The same for an SM2 key only.
int public_key_file(const std::string& path, ECCPUBLICKEYBLOB& key);

// The public key of one of a container's pairs, SM2 or RSA as the token
// holds it. The exit code.
int container_key(skf_library& skf, HCONTAINER container, BOOL sign, key_blob& key);
// The same for an SM2 pair only.
int container_public_key(skf_library& skf, HCONTAINER container, BOOL sign, ECCPUBLICKEYBLOB& key);

// A digest made by the token. For SM3 with a `signer`, the token hashes the
// signer's Z (from its public key and `id`) before the data. The exit code.
int token_digest(skf_library& skf, DEVHANDLE device, ULONG algorithm, const ECCPUBLICKEYBLOB* signer,
                 const std::string& id, const std::vector<uint8_t>& data, std::vector<uint8_t>& digest);

// Signs `data` with the container's signing key, whose public key is
// `signer`: SM3 with Z by the token, then the token's signature. Asks for the
// user PIN when the token wants it. The exit code.
int sign_on_token(skf_library& skf, app_session& session, HCONTAINER container, const ECCPUBLICKEYBLOB& signer,
                  const std::string& id, const std::vector<uint8_t>& data, ECCSIGNATUREBLOB& signature);

}  // namespace skftool
