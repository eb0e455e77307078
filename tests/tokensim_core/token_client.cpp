/*
 * Drives a token core the way a host would: each command is built from the shared command table,
 * serialised, handed to the handler, and the answer split into data and a two-byte status word.
 * Free helpers build big-endian fields and join byte strings. libcrypto routines compute, apart
 * from the token, the SM4 blocks, PIN keys, PIN blocks and CBC-MACs the token should accept. The
 * higher calls build on one another in order: device authentication comes before creating an
 * application, each PIN check uses a fresh random challenge, and logged_in chains creation, PIN
 * check and container creation.
 */
#include "token_client.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>

namespace test {

reply token_client::send(const gm_apdu& apdu) {
  uint32_t length = 0;
  // Two passes: a null buffer asks only for the length, then a buffer of that size is filled.
  apdu.serialize(nullptr, &length);
  bytes unit(length);
  EXPECT_EQ(apdu.serialize(unit.data(), &length), 0) << apdu.name();
  const bytes answer = token_.handle(unit.data(), length);
  EXPECT_GE(answer.size(), 2u);
  // An answer shorter than the status word fails the expectation and gives an empty reply with sw
  // 0.
  if (answer.size() < 2) return {};
  // The last two bytes are the status word, high byte first: an answer 01 02 90 00 gives data {01,
  // 02} and sw 0x9000.
  return {bytes(answer.begin(), answer.end() - 2),
          static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back())};
}

// Big-endian encoders: be16(0x1234) gives {0x12, 0x34} and be32(0x01020304) gives {1, 2, 3, 4}.
bytes be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The string's characters without a terminating zero.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Padding is off, so data must be a whole number of 16-byte blocks and key at least 16 bytes. The
// 16 spare output bytes are cut back to what was written.
bytes sm4_ecb(const bytes& key, const bytes& data, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(data.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr, encrypt);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// Same pattern as sm4_ecb for any EVP cipher. The 32 spare bytes leave room for the block that
// padding adds when encrypting.
bytes libcrypto_crypt(const EVP_CIPHER* cipher, const bytes& key, const bytes& iv, const bytes& data, bool encrypt,
                      bool padding) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(data.size() + 32);
  int n = 0, tail = 0;
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt);
  EVP_CIPHER_CTX_set_padding(ctx, padding);
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

bytes pin_key(const std::string& pin, bool change_mode) {
  bytes copy(64, 0);
  // At most 32 PIN characters are used normally and 64 in change mode; the rest of the 64-byte
  // buffer stays zero.
  const size_t n = std::min(pin.size(), size_t{change_mode ? 64u : 32u});
  std::copy_n(pin.begin(), n, copy.begin());
  // SHA-1 covers exactly 16 bytes in change mode, otherwise the PIN length but at least 16. For
  // "user1234" that is its 8 bytes plus 8 zeros, so short PINs hash with zero fill. The 20-byte
  // digest is cut to a 16-byte SM4 key.
  const size_t covered = change_mode ? 16 : std::max<size_t>(n, 16);
  bytes digest(SHA_DIGEST_LENGTH);
  SHA1(copy.data(), covered, digest.data());
  digest.resize(16);
  return digest;
}

bytes pin_block(const bytes& key, const bytes& value) {
  const size_t n = value.size();
  // Length, value and 0x80 marker rounded up to whole blocks, always leaving room for the marker.
  // For an 8-byte challenge, (8+2)/16+1 gives one 16-byte block: bytes 0–1 are 08 00 (length low
  // byte first), 2–9 the challenge, 10 the 0x80, the rest zero.
  bytes plain(((n + 2) / 16 + 1) * 16, 0);
  plain[0] = static_cast<uint8_t>(n);
  plain[1] = static_cast<uint8_t>(n >> 8);
  std::copy(value.begin(), value.end(), plain.begin() + 2);
  plain[2 + n] = 0x80;
  return sm4_ecb(key, plain, true);
}

bytes cbc_mac_sm4(const bytes& key, const bytes& iv, bytes data) {
  // Pads with 0x80 and zeros only when data is empty or not block-aligned, so 20 bytes become 32
  // while 32 stay 32. iv must be 16 bytes.
  if (data.empty() || data.size() % 16) {
    data.push_back(0x80);
    while (data.size() % 16) data.push_back(0);
  }
  bytes state = iv;
  // CBC chaining: each block is XORed into the state, which is then encrypted; the final state is
  // the MAC.
  for (size_t off = 0; off < data.size(); off += 16) {
    for (size_t i = 0; i < 16; ++i) state[i] ^= data[off + i];
    state = sm4_ecb(key, state, true);
  }
  return state;
}

bytes default_device_key() { return text("1234567812345678"); }

void token_client::authenticate_device(const bytes& key) {
  // A key of 16 zero bytes, the default argument, selects default_device_key instead.
  const bytes k = key == bytes(16, 0) ? default_device_key() : key;
  reply challenge = send(cmd::gen_random, {.le = 8});
  // ASSERT returns only from this function, so the caller keeps running after a failed challenge.
  ASSERT_EQ(challenge.sw, 0x9000);
  // The 8 random bytes are zero-padded to one SM4 block before encryption.
  challenge.data.resize(16, 0);
  const bytes answer = sm4_ecb(k, challenge.data, true);
  ASSERT_EQ(send(cmd::dev_auth, {.data = answer}).sw, 0x9000);
}

static bytes application_record(const std::string& name, const std::string& admin, const std::string& user,
                                uint32_t retries, uint32_t rights) {
  // Fixed 80-byte layout: name at 0, admin PIN at 32, admin retries at 48, user PIN at 52, user
  // retries at 68 (both big-endian), the low byte of rights at 72. The name must fit in 32 bytes
  // and each PIN in 16.
  bytes r(80, 0);
  std::copy(name.begin(), name.end(), r.begin());
  std::copy(admin.begin(), admin.end(), r.begin() + 32);
  std::copy_n(be32(retries).begin(), 4, r.begin() + 48);
  std::copy(user.begin(), user.end(), r.begin() + 52);
  std::copy_n(be32(retries).begin(), 4, r.begin() + 68);
  r[72] = static_cast<uint8_t>(rights);
  return r;
}

uint16_t token_client::create_application(const std::string& name, const std::string& admin_pin,
                                          const std::string& user_pin, uint32_t retries, uint32_t rights) {
  authenticate_device();
  EXPECT_EQ(send(cmd::create_application, {.data = application_record(name, admin_pin, user_pin, retries, rights)}).sw,
            0x9000);
  // The handle returned comes from opening the application just created.
  return open_application(name);
}

uint16_t token_client::open_application(const std::string& name) {
  const reply r = send(cmd::open_application, {.data = text(name)});
  EXPECT_EQ(r.sw, 0x9000);
  EXPECT_EQ(r.data.size(), 10u);
  // The handle is the last two bytes of a 10-byte answer, high byte first; any other length gives
  // 0.
  return r.data.size() == 10 ? static_cast<uint16_t>(r.data[8] << 8 | r.data[9]) : 0;
}

reply token_client::verify_pin(uint16_t app, uint8_t type, const std::string& pin) {
  reply challenge = send(cmd::gen_random, {.le = 8});
  EXPECT_EQ(challenge.sw, 0x9000);
  const bytes block = pin_block(pin_key(pin, false), challenge.data);
  // The PIN type goes in P2. The body is the application handle, then the fresh challenge's PIN
  // block under the PIN's SHA-1 key, so every check uses a new challenge.
  return send(cmd::verify_pin, {.p2 = type, .data = cat({be16(app), block})});
}

uint16_t token_client::create_container(uint16_t app, const std::string& name) {
  const reply r = send(cmd::create_container, {.data = cat({be16(app), text(name)})});
  EXPECT_EQ(r.sw, 0x9000);
  // A two-byte answer is the container handle; any other length gives 0.
  return r.data.size() == 2 ? static_cast<uint16_t>(r.data[0] << 8 | r.data[1]) : 0;
}

uint16_t token_client::set_session_key(uint16_t app, uint16_t container, uint32_t algorithm, const bytes& key) {
  // The key is zero-filled to a 32-byte field, so keys may be at most 32 bytes; the body is
  // 2+2+4+32 = 40 bytes.
  bytes field(32, 0);
  std::copy(key.begin(), key.end(), field.begin());
  const reply r = send(cmd::set_session_key, {.data = cat({be16(app), be16(container), be32(algorithm), field})});
  EXPECT_EQ(r.sw, 0x9000);
  // The first two answer bytes are the session key handle.
  return r.data.size() >= 2 ? static_cast<uint16_t>(r.data[0] << 8 | r.data[1]) : 0;
}

bytes opened::ids() const { return cat({be16(app), be16(container)}); }

opened token_client::logged_in() {
  const uint16_t app = create_application("bank", "admin123", "user1234");
  // PIN type 1 with the user PIN set at creation.
  EXPECT_EQ(verify_pin(app, 1, "user1234").sw, 0x9000);
  return {app, create_container(app, "keys")};
}

}  // namespace test
