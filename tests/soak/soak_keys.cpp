// The soak's session-key and RSA operations: SM4 round trips and MACs with
// a key the thread sets in its container, and signatures and decryptions by
// the pair of its RSA container. OpenSSL computes what each must give.
#include <algorithm>
#include <cstring>
#include <vector>

#include "soak_peer.h"
#include "soak_worker.h"

namespace soak {
namespace {

constexpr size_t sm4_key_bytes = 16;
constexpr size_t max_sm4_plain = 600;
constexpr size_t max_mac_data = 600;
constexpr size_t max_rsa_data = 300;
constexpr size_t max_rsa_message = 100;  // below the 117 bytes PKCS #1 v1.5 leaves a 1024-bit key
constexpr ULONG rsa_bits = 1024;
constexpr ULONG sign_slot = 1;
constexpr ULONG block_padding = 1;
constexpr char rsa_container_suffix[] = " rsa";

// Closes a session key or MAC handle on every way out.
class handle_closer {
public:
  handle_closer(skf_test::skf_api& api, HANDLE& handle) : api_(api), handle_(handle) {}
  handle_closer(const handle_closer&) = delete;
  handle_closer& operator=(const handle_closer&) = delete;
  ~handle_closer() {
    if (handle_) api_.SKF_CloseHandle(handle_);
  }

private:
  skf_test::skf_api& api_;
  HANDLE& handle_;
};

BLOCKCIPHERPARAM cipher_param(const byte_string& iv, ULONG padding) {
  BLOCKCIPHERPARAM param{};
  param.IVLen = static_cast<ULONG>(iv.size());
  std::copy(iv.begin(), iv.end(), param.IV);
  param.PaddingType = padding;
  return param;
}

}  // namespace

bool worker::set_session_key(ULONG algorithm, const byte_string& value, HANDLE& key) {
  byte_string copy = value;
  return call("SKF_SetSessionKey",
              [&] { return api_.SKF_SetSessionKey(container_, copy.data(), algorithm, &key); });
}

// The token keeps 8 session keys in all: the key operations take the device
// lock, so that the workers' keys never fill its store between them.
bool worker::sm4_round_trip() {
  return under_device_lock([&] { return sm4_round_trip_locked(); });
}

bool worker::token_mac() {
  return under_device_lock([&] { return token_mac_locked(); });
}

// Random plain text encrypted by the token under a random key: the cipher
// text is OpenSSL's, and the token decrypts it back.
bool worker::sm4_round_trip_locked() {
  const ULONG algorithm = random_() % 2 ? SGD_SM4_CBC : SGD_SM4_ECB;
  const byte_string value = skf_test::random_bytes(sm4_key_bytes), iv = skf_test::random_bytes(sm4_key_bytes);
  const byte_string plain = skf_test::random_bytes(1 + random_() % max_sm4_plain);
  HANDLE key = nullptr;
  const handle_closer closer(api_, key);
  if (!set_session_key(algorithm, value, key)) return false;
  const BLOCKCIPHERPARAM param = cipher_param(iv, block_padding);
  byte_string cipher, back;
  if (!call("SKF_EncryptInit", [&] { return api_.SKF_EncryptInit(key, param); }) ||
      !sized_call("SKF_Encrypt", cipher, [&](BYTE* out, ULONG* length) {
        return api_.SKF_Encrypt(key, const_cast<BYTE*>(plain.data()), ULONG(plain.size()), out, length);
      }))
    return false;
  if (cipher != sm4_encrypt(algorithm, value, iv, plain))
    return wrong("SKF_Encrypt of " + std::to_string(plain.size()) + " bytes differs from OpenSSL's");
  if (!call("SKF_DecryptInit", [&] { return api_.SKF_DecryptInit(key, param); }) ||
      !sized_call("SKF_Decrypt", back, [&](BYTE* out, ULONG* length) {
        return api_.SKF_Decrypt(key, cipher.data(), ULONG(cipher.size()), out, length);
      }))
    return false;
  return back == plain || wrong("SKF_Decrypt gave other bytes than were encrypted");
}

// A MAC over random data, in one call or in updates, with or without the
// padding always added: OpenSSL's CBC-MAC under the same key.
bool worker::token_mac_locked() {
  const byte_string value = skf_test::random_bytes(sm4_key_bytes), iv = skf_test::random_bytes(sm4_key_bytes);
  const byte_string data = skf_test::random_bytes(random_() % (max_mac_data + 1));
  const ULONG padding = random_() % 2;
  const bool in_updates = random_() % 2;
  HANDLE key = nullptr, mac = nullptr;
  const handle_closer key_closer(api_, key);
  if (!set_session_key(SGD_SM4_ECB, value, key)) return false;
  BLOCKCIPHERPARAM param = cipher_param(iv, padding);
  if (!call("SKF_MacInit", [&] { return api_.SKF_MacInit(key, &param, &mac); })) return false;
  const handle_closer mac_closer(api_, mac);
  byte_string result(sm4_key_bytes);
  ULONG length = ULONG(result.size());
  BYTE* bytes = const_cast<BYTE*>(data.data());
  const ULONG half = ULONG(data.size() / 2);
  const bool made =
      in_updates
          ? call("SKF_MacUpdate", [&] { return api_.SKF_MacUpdate(mac, bytes, half); }) &&
                call("SKF_MacUpdate", [&] { return api_.SKF_MacUpdate(mac, bytes + half, ULONG(data.size()) - half); }) &&
                call("SKF_MacFinal", [&] { return api_.SKF_MacFinal(mac, result.data(), &length); })
          : call("SKF_Mac", [&] { return api_.SKF_Mac(mac, bytes, ULONG(data.size()), result.data(), &length); });
  if (!made) return false;
  result.resize(length);
  return result == sm4_cbc_mac(value, iv, data, padding == block_padding) ||
         wrong("the MAC of " + std::to_string(data.size()) + " bytes differs from OpenSSL's");
}

// The container is named after the thread's file; its pair is made once.
bool worker::create_rsa_key() {
  std::string name = file_name_ + rsa_container_suffix;
  return call("SKF_CreateContainer",
              [&] { return api_.SKF_CreateContainer(rsa_application_, name.data(), &rsa_container_); }) &&
         call("SKF_GenRSAKeyPair",
              [&] { return api_.SKF_GenRSAKeyPair(rsa_container_, rsa_bits, &rsa_public_); });
}

// After a crash: the container opens again and holds the same pair.
bool worker::rsa_key_is_kept() {
  std::string name = file_name_ + rsa_container_suffix;
  byte_string now;
  return call("SKF_OpenContainer",
              [&] { return api_.SKF_OpenContainer(rsa_application_, name.data(), &rsa_container_); }) &&
         sized_call("SKF_ExportPublicKey", now,
                    [&](BYTE* out, ULONG* length) {
                      return api_.SKF_ExportPublicKey(rsa_container_, TRUE, out, length);
                    }) &&
         ((now.size() == sizeof rsa_public_ && memcmp(now.data(), &rsa_public_, sizeof rsa_public_) == 0) ||
          wrong("the RSA container's key changed"));
}

// The DigestInfo of random data signed by the token: OpenSSL verifies it
// with the public key the token gave, and so does the token.
bool worker::rsa_signature() {
  byte_string hash;
  byte_string digest_info = sha256_digest_info(skf_test::random_bytes(1 + random_() % max_rsa_data), hash);
  byte_string signature;
  if (!sized_call("SKF_RSASignData", signature, [&](BYTE* out, ULONG* length) {
        return api_.SKF_RSASignData(rsa_container_, digest_info.data(), ULONG(digest_info.size()), out, length);
      }))
    return false;
  if (!rsa_verifies(rsa_public_, hash, signature)) return wrong("OpenSSL refuses the token's RSA signature");
  RSAPUBLICKEYBLOB key = rsa_public_;
  return call("SKF_RSAVerify", [&] {
    return api_.SKF_RSAVerify(handle_, &key, digest_info.data(), ULONG(digest_info.size()), signature.data(),
                              ULONG(signature.size()));
  });
}

// A random message OpenSSL encrypts to the container's public key: the
// token decrypts it with the private one.
bool worker::rsa_decryption() {
  const byte_string message = skf_test::random_bytes(1 + random_() % max_rsa_message);
  byte_string cipher = rsa_encrypt(rsa_public_, message);
  if (cipher.empty()) return wrong("OpenSSL could not encrypt to the token's RSA key");
  byte_string back;
  if (!sized_call("SKF_RSADecrypt", back, [&](BYTE* out, ULONG* length) {
        return api_.SKF_RSADecrypt(rsa_container_, sign_slot, cipher.data(), ULONG(cipher.size()), out, length);
      }))
    return false;
  return back == message || wrong("SKF_RSADecrypt gave other bytes than were encrypted");
}

}  // namespace soak
