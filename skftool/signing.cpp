/*
 * Token-side helpers for keys and digests. Public keys are read from files or exported from a
 * container into the key_blob variant, with SM2-only versions that reject RSA. Digests are made on
 * the token through a handle that digest_handle closes. sign_on_token chains these steps: an SM3
 * digest with the signer's Z computed by the token, a 32-byte size check, then ECCSignData run
 * under the user login that app_session manages.
 */
#include "signing.h"

#include <algorithm>
#include <cstdio>

#include "key_forms.h"
#include "local_io.h"

namespace skftool {
namespace {

// The DigestFinal output buffer is this large, and the result is trimmed to the length the library
// reports.
constexpr size_t largest_digest = 64;
constexpr ULONG sm3_digest_size = 32;

// A digest handle of the library, closed when it goes.
class digest_handle {
public:
  explicit digest_handle(skf_library& skf) : skf_(skf) {}
  digest_handle(const digest_handle&) = delete;
  digest_handle& operator=(const digest_handle&) = delete;
  ~digest_handle() {
    if (handle_) skf_.CloseHandle(handle_);
  }
  // Gives DigestInit the address to store the new handle in.
  HANDLE* out() { return &handle_; }
  HANDLE get() const { return handle_; }

private:
  skf_library& skf_;
  HANDLE handle_ = nullptr;
};

}  // namespace

// An --id given as an empty string is rejected here instead of falling back to the default.
bool identity_option(const arguments& args, std::string& id) {
  id = option_or(args, "--id", default_sm2_id);
  if (!id.empty()) return true;
  fprintf(stderr, "skftool: the signer's identity (--id) takes at least one character\n");
  return false;
}

// Reads the file, parses it as a key or certificate, and converts it to the token's blob form.
// Unparsable data returns exit_usage with no message printed here.
int public_key_file(const std::string& path, key_blob& key) {
  std::vector<uint8_t> data;
  if (!read_local(path, data)) return exit_local_file;
  const pkey_ptr read = read_public_key(data);
  if (!read) return exit_usage;
  if (blob_of_key(read.get(), key)) return exit_ok;
  fprintf(stderr, "skftool: the key in %s is not an SM2 key, nor an RSA key of at most 2048 bits\n", path.c_str());
  return exit_usage;
}

// Goes through the general reader, then rejects an RSA key with its own message.
int public_key_file(const std::string& path, ECCPUBLICKEYBLOB& key) {
  key_blob read;
  if (const int exit = public_key_file(path, read); exit != exit_ok) return exit;
  if (const ECCPUBLICKEYBLOB* sm2 = std::get_if<ECCPUBLICKEYBLOB>(&read)) {
    key = *sm2;
    return exit_ok;
  }
  fprintf(stderr, "skftool: the key in %s is not an SM2 key\n", path.c_str());
  return exit_usage;
}

int container_key(skf_library& skf, HCONTAINER container, BOOL sign, key_blob& key) {
  if (!SKFTOOL_HAS(skf, ExportPublicKey)) return exit_no_library;
  ULONG length = 0;
  // The first call passes a null buffer and only learns the blob length; that length alone decides
  // the variant alternative, so it must equal one of the two struct sizes exactly.
  if (const ULONG code = skf.ExportPublicKey(container, sign, nullptr, &length); code != SAR_OK)
    return fail("SKF_ExportPublicKey", code);
  // The size of the blob tells which kind of key the pair is.
  if (length == sizeof(RSAPUBLICKEYBLOB))
    key = RSAPUBLICKEYBLOB{};
  else if (length == sizeof(ECCPUBLICKEYBLOB))
    key = ECCPUBLICKEYBLOB{};
  else {
    fprintf(stderr, "skftool: the container's %s key is neither an SM2 nor an RSA key\n", sign ? "signing" : "exchange");
    return exit_skf_error;
  }
  // Points at whichever alternative was just set, so the second export writes straight into the
  // held struct.
  BYTE* blob = std::visit([](auto& held) { return reinterpret_cast<BYTE*>(&held); }, key);
  if (const ULONG code = skf.ExportPublicKey(container, sign, blob, &length); code != SAR_OK)
    return fail("SKF_ExportPublicKey", code);
  return exit_ok;
}

int container_public_key(skf_library& skf, HCONTAINER container, BOOL sign, ECCPUBLICKEYBLOB& key) {
  key_blob read;
  if (const int exit = container_key(skf, container, sign, read); exit != exit_ok) return exit;
  if (const ECCPUBLICKEYBLOB* sm2 = std::get_if<ECCPUBLICKEYBLOB>(&read)) {
    key = *sm2;
    return exit_ok;
  }
  fprintf(stderr, "skftool: the container's %s key is not an SM2 key\n", sign ? "signing" : "exchange");
  return exit_skf_error;
}

int token_digest(skf_library& skf, DEVHANDLE device, ULONG algorithm, const ECCPUBLICKEYBLOB* signer,
                 const std::string& id, const std::vector<uint8_t>& data, std::vector<uint8_t>& digest) {
  // All four entry points are required before starting, including CloseHandle, so that a handle
  // which is opened can always be released.
  if (!SKFTOOL_HAS(skf, DigestInit) || !SKFTOOL_HAS(skf, DigestUpdate) || !SKFTOOL_HAS(skf, DigestFinal) ||
      !SKFTOOL_HAS(skf, CloseHandle))
    return exit_no_library;
  // The library takes its arguments as writable; give it copies.
  ECCPUBLICKEYBLOB key{};
  if (signer) key = *signer;
  std::vector<uint8_t> identity(id.begin(), id.end());
  digest_handle handle(skf);
  // Without a signer the token gets no key and no identity, and makes a plain digest; with one, it
  // adds Z for SM3.
  if (const ULONG code = skf.DigestInit(device, algorithm, signer ? &key : nullptr, signer ? identity.data() : nullptr,
                                        signer ? static_cast<ULONG>(identity.size()) : 0, handle.out());
      code != SAR_OK)
    return fail("SKF_DigestInit", code);
  // Empty data skips DigestUpdate, so the digest of nothing is DigestFinal called straight after
  // DigestInit.
  std::vector<uint8_t> input = data;
  if (!input.empty())
    if (const ULONG code = skf.DigestUpdate(handle.get(), input.data(), static_cast<ULONG>(input.size()));
        code != SAR_OK)
      return fail("SKF_DigestUpdate", code);
  digest.assign(largest_digest, 0);
  ULONG length = static_cast<ULONG>(digest.size());
  if (const ULONG code = skf.DigestFinal(handle.get(), digest.data(), &length); code != SAR_OK)
    return fail("SKF_DigestFinal", code);
  // SM3 reports 32, so 64 bytes become 32; std::min keeps a reported length larger than the buffer
  // from growing the vector.
  digest.resize(std::min<size_t>(length, digest.size()));
  return exit_ok;
}

int sign_on_token(skf_library& skf, app_session& session, HCONTAINER container, const ECCPUBLICKEYBLOB& signer,
                  const std::string& id, const std::vector<uint8_t>& data, ECCSIGNATUREBLOB& signature) {
  if (!SKFTOOL_HAS(skf, ECCSignData)) return exit_no_library;
  std::vector<uint8_t> digest;
  if (const int exit = token_digest(skf, session.device(), SGD_SM3, &signer, id, data, digest); exit != exit_ok)
    return exit;
  // Only a 32-byte digest is passed on, since the sign call below always gives that fixed length.
  if (digest.size() != sm3_digest_size) {
    fprintf(stderr, "skftool: the token's SM3 digest has %zu bytes\n", digest.size());
    return exit_skf_error;
  }
  return session.with_login("SKF_ECCSignData", USER_TYPE, [&] {
    return skf.ECCSignData(container, digest.data(), sm3_digest_size, &signature);
  });
}

}  // namespace skftool
