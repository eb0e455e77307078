/*
 * Tests that drive a simulated token with command units through token_client and check the status
 * words and replies. Results are compared with OpenSSL libcrypto, with the token's own inverse
 * operation, or with fixed vectors. Most tests build a fresh token_interpreter and call
 * logged_in() to get an application and container. o.ids() gives their handles, four big-endian
 * bytes, which open most request data. The tests cover SM2 sign, verify, encrypt and decrypt,
 * interactive signing, streaming session-key ciphers, digests with and without the SM2 identity
 * value Z, RSA, SM2 key agreement, and the tokensim SM2 helpers called directly.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "token_client.h"

namespace {

using namespace test;
using tokensim::token_interpreter;

// Generates an SM2 pair in the logged-in container. Signing and decryption use the container's
// private key. Verification and encryption take the public key as a form carried inside the
// command itself.
TEST(TokenSm2, SignVerifyEncryptDecrypt) {
  token_interpreter token("");
  token_client host(token);
  const opened o = host.logged_in();
  // The request is the handles followed by the bit length 256 as a big-endian 32-bit value. The
  // reply is the raw 64-byte public key.
  const reply pub = host.send(cmd::gen_ecc_key_pair, {.data = cat({o.ids(), be32(256)})});
  ASSERT_EQ(pub.sw, 0x9000);
  ASSERT_EQ(pub.data.size(), 64u);
  // With P1 = 1 the export returns the same 64 bytes behind a big-endian bit length. That is
  // exactly the public form that the verify and encrypt commands below take.
  const bytes exported = host.send(cmd::export_public_key, {.p1 = 1, .data = o.ids()}).data;
  EXPECT_EQ(exported, cat({be32(256), pub.data}));

  const bytes digest(32, 0x5A);
  const reply sig = host.send(cmd::ecc_sign_data, {.p1 = 2, .data = cat({o.ids(), digest})});
  ASSERT_EQ(sig.sw, 0x9000);
  // 68 bytes: a 4-byte prefix, then the 64-byte r ‖ s that the next line keeps. Verification takes
  // r ‖ s without the prefix.
  ASSERT_EQ(sig.data.size(), 68u);
  const bytes r_s(sig.data.begin() + 4, sig.data.end());
  const bytes form = cat({be32(256), pub.data});
  // Verify data is the public form, a big-endian digest length of 32, the digest, then r ‖ s.
  // Flipping one bit of the digest turns 0x9000 into 0x6A98.
  EXPECT_EQ(host.send(cmd::ecc_verify, {.data = cat({form, be32(32), digest, r_s})}).sw, 0x9000);
  bytes other = digest;
  other[0] ^= 1;
  EXPECT_EQ(host.send(cmd::ecc_verify, {.data = cat({form, be32(32), other, r_s})}).sw, 0x6A98);

  const bytes plain = text("session secret!!");
  // Encryption uses no key on the token. The public form and a big-endian plaintext length of 16
  // precede the plaintext.
  const reply cipher = host.send(cmd::ex_ecc_encrypt, {.data = cat({form, be32(16), plain})});
  ASSERT_EQ(cipher.sw, 0x9000);
  // The cipher form is a fixed 105 bytes plus one byte per plaintext byte: 105 + 16 = 121 here.
  ASSERT_EQ(cipher.data.size(), 105u + 16u);
  // the length field before the cipher form is the cipher length L, not the form's
  const reply back = host.send(cmd::ecc_pri_decrypt, {.p1 = 1, .data = cat({o.ids(), be32(16), cipher.data})});
  EXPECT_EQ(back.sw, 0x9000);
  EXPECT_EQ(back.data, plain);

  // signing needs the user PIN
  host.send(cmd::clear_secure_state, {.data = be16(o.app)});
  // After the application's secure state is cleared, the same signing request is refused with
  // 0x6982 instead of a signature.
  EXPECT_EQ(host.send(cmd::ecc_sign_data, {.p1 = 2, .data = cat({o.ids(), digest})}).sw, 0x6982);
}

TEST(TokenSm2, InteractiveSignatureWaitsForTheUser) {
  token_interpreter token("");
  // With interactive_waits = 2 the token answers the first two identical interactive requests with
  // 0x6F01 and signs on the third.
  token.config().interactive_waits = 2;
  token_client host(token);
  const opened o = host.logged_in();
  ASSERT_EQ(host.send(cmd::gen_ecc_key_pair, {.data = cat({o.ids(), be32(256)})}).sw, 0x9000);
  // The interactive request puts a 16-bit zero before the handles and a 32-byte digest. The same
  // bytes are resent on every poll.
  const bytes request = cat({be16(0), o.ids(), bytes(32, 1)});
  EXPECT_EQ(host.send(cmd::ecc_sign_data_interactive, {.p1 = 2, .p2 = 1, .data = request}).sw, 0x6F01);
  EXPECT_EQ(host.send(cmd::ecc_sign_data_interactive, {.p1 = 2, .p2 = 1, .data = request}).sw, 0x6F01);
  const reply done = host.send(cmd::ecc_sign_data_interactive, {.p1 = 2, .p2 = 1, .data = request});
  EXPECT_EQ(done.sw, 0x9000);
  // A finished interactive signature has the same 68-byte shape as one from ecc_sign_data.
  EXPECT_EQ(done.data.size(), 68u);
  // a cancel starts the wait over
  EXPECT_EQ(host.send(cmd::ecc_sign_data_interactive, {.p1 = 2, .p2 = 1, .data = request}).sw, 0x6F01);
  // The cancel carries only P1 and P2. The request after it is answered with 0x6F01 rather than
  // with a signature.
  EXPECT_EQ(host.send(cmd::ecc_sign_data_interactive_cancel, {.p1 = 2, .p2 = 1}).sw, 0x9000);
  EXPECT_EQ(host.send(cmd::ecc_sign_data_interactive, {.p1 = 2, .p2 = 1, .data = request}).sw, 0x6F01);
}

bytes openssl_sm4_cbc(const bytes& key, const bytes& iv, const bytes& plain) {
  // Reference SM4-CBC ciphertext from libcrypto, via the test helper libcrypto_crypt. It is the
  // expected output of the token's streaming encryption.
  return libcrypto_crypt(EVP_sm4_cbc(), key, iv, plain, true, true);
}

TEST(TokenCiphers, StreamingEncryptionMatchesLibcrypto) {
  token_interpreter token("");
  token_client host(token);
  const opened o = host.logged_in();
  const bytes key(16, 0x11), iv(16, 0x22);
  // Algorithm 0x402 is the one whose output is compared with SM4-CBC here. The returned 16-bit
  // handle, appended to the application and container handles, names the key in every cipher
  // command.
  const uint16_t k = host.set_session_key(o.app, o.container, 0x402, key);
  const bytes kid = cat({o.ids(), be16(k)});
  bytes plain(40);
  // The bytes are 0, 3, 6, …, forty in all. That is not a whole number of 16-byte blocks, so the
  // final step has padding to add.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(3 * i);

  // Init data is the key handles, IV length 16, the IV, then big-endian 1 and 0. The 1 is the
  // padding field; with it the 40 bytes encrypt to 48, as libcrypto's padded CBC does.
  ASSERT_EQ(host.send(cmd::encrypt_init, {.data = cat({kid, be16(16), iv, be32(1), be32(0)})}).sw, 0x9000);
  // The update carries 32 bytes, two whole blocks, and answers their ciphertext. The final carries
  // the remaining 8 and pads them to one more block.
  const reply part = host.send(cmd::encrypt_update, {.data = cat({kid, bytes(plain.begin(), plain.begin() + 32)})});
  const reply last = host.send(cmd::encrypt_final, {.data = cat({kid, bytes(plain.begin() + 32, plain.end())})});
  ASSERT_EQ(last.sw, 0x9000);
  const bytes cipher = cat({part.data, last.data});
  EXPECT_EQ(cipher, openssl_sm4_cbc(key, iv, plain));

  // Updates give back every whole block; the host keeps the last block, which
  // carries the padding, for the final step.
  ASSERT_EQ(host.send(cmd::decrypt_init, {.data = cat({kid, be16(16), iv, be32(1), be32(0)})}).sw, 0x9000);
  // The update gets the first 32 of the 48 cipher bytes and returns all 32 as plaintext. The last
  // block, where the padding is, goes to the final, which strips the padding and returns 8 bytes.
  const reply d1 = host.send(cmd::decrypt_update, {.data = cat({kid, bytes(cipher.begin(), cipher.end() - 16)})});
  EXPECT_EQ(d1.data.size(), cipher.size() - 16);
  const reply d2 = host.send(cmd::decrypt_final, {.data = cat({kid, bytes(cipher.end() - 16, cipher.end())})});
  EXPECT_EQ(cat({d1.data, d2.data}), plain);
  // Update without an Init is refused
  EXPECT_EQ(host.send(cmd::encrypt_update, {.data = cat({kid, plain})}).sw, 0x6985);
}

// Every algorithm the token offers round-trips; the vendor identifiers run
// on 3DES and AES.
TEST(TokenCiphers, EveryOfferedAlgorithmRoundTrips) {
  token_interpreter token("");
  token_client host(token);
  const opened o = host.logged_in();
  // Key algorithms 0x401 to 0x408 and the 0x8000xxxx values. Only those whose top 24 bits are
  // 0x800002 get an 8-byte IV below.
  const uint32_t algorithms[] = {0x401,      0x402,      0x404,      0x408,      0x80000211, 0x80000212,
                                 0x80000221, 0x80000222, 0x80000241, 0x80000242, 0x80000111, 0x80000112,
                                 0x80000121, 0x80000122, 0x80000141, 0x80000142};
  // 48 bytes is a multiple of both 8 and 16. With padding field 0 the message fits either block
  // size exactly.
  const bytes plain(48, 0xA5);
  for (uint32_t algorithm : algorithms) {
    SCOPED_TRACE(algorithm);
    // For example, 0x80000211 & 0xFFFFFF00 = 0x80000200, an 8-byte block, while 0x80000111 gives
    // 0x80000100, treated as a 16-byte block.
    const bool eight_byte_block = (algorithm & 0xFFFFFF00u) == 0x80000200u;
    const bytes iv(eight_byte_block ? 8 : 16, 1);
    const uint16_t k = host.set_session_key(o.app, o.container, algorithm, bytes(32, 0x42));
    const bytes kid = cat({o.ids(), be16(k)});
    const bytes init = cat({kid, be16(static_cast<uint16_t>(iv.size())), iv, be32(0), be32(0)});
    ASSERT_EQ(host.send(cmd::encrypt_init, {.data = init}).sw, 0x9000);
    // A single final with no update before it encrypts the whole message.
    const reply cipher = host.send(cmd::encrypt_final, {.data = cat({kid, plain})});
    ASSERT_EQ(cipher.sw, 0x9000);
    // Only two things are checked per algorithm: the output differs from the input, and decryption
    // restores it. Nothing is compared with a reference.
    EXPECT_NE(cipher.data, plain);
    ASSERT_EQ(host.send(cmd::decrypt_init, {.data = init}).sw, 0x9000);
    EXPECT_EQ(host.send(cmd::decrypt_final, {.data = cat({kid, cipher.data})}).data, plain);
    // The key is destroyed before the next algorithm's key is set.
    host.send(cmd::destroy_session_key, {.data = kid});
  }
}

// The token's digest is checked against SHA-256 from libcrypto, so P2 = 3 is the selection whose
// result must equal SHA-256.
TEST(TokenDigests, PiecesAndIdentityMatchLibcrypto) {
  token_interpreter token("");
  token_client host(token);
  bytes message(3000, 0x61);
  ASSERT_EQ(host.send(cmd::digest_init, {.p2 = 3}).sw, 0x9000);
  for (size_t off = 0; off < message.size(); off += 1024) {
    // The 3000 bytes go in pieces of 1024, 1024 and 952; the last piece is cut to what remains.
    const size_t n = std::min<size_t>(1024, message.size() - off);
    ASSERT_EQ(host.send(cmd::digest_update, {.data = bytes(message.begin() + off, message.begin() + off + n)}).sw,
              0x9000);
  }
  const reply digest = host.send(cmd::digest_final);
  bytes expected(32);
  SHA256(message.data(), message.size(), expected.data());
  EXPECT_EQ(digest.data, expected);
  // digest_final ended the operation, so a further update is refused with 0x6985.
  EXPECT_EQ(host.send(cmd::digest_update, {.data = bytes(16, 1)}).sw, 0x6985);  // finished

  // with an SM2 key and ID the digest starts with the identity value Z
  const opened o = host.logged_in();
  const bytes pub = host.send(cmd::gen_ecc_key_pair, {.data = cat({o.ids(), be32(256)})}).data;
  const bytes id = text("1234567812345678");
  // P2 = 1 with data: the public form (bit length, then 64 bytes), a big-endian ID length of 16,
  // then the ID. The token then digests Z before the message.
  ASSERT_EQ(host.send(cmd::digest_init, {.p2 = 1, .data = cat({be32(256), pub, be32(16), id})}).sw, 0x9000);
  // cmd::digest is one-shot: data in, digest out, with no separate update or final.
  const reply with_z = host.send(cmd::digest, {.data = text("abc")});
  // Z = SM3(ENTL ‖ ID ‖ a ‖ b ‖ xG ‖ yG ‖ xA ‖ yA), with the curve constants written out here
  const bytes curve = {
      0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F,
      0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7, 0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD,
      0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93, 0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46,
      0x6A, 0x39, 0xC9, 0x94, 0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74,
      0xC7, 0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53, 0xD0, 0xA9,
      0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};
  // ENTL is the ID's length in bits, 16 × 8 = 128, as two big-endian bytes. The public key goes
  // last, without its bit-length prefix.
  const bytes z_input = cat({be16(128), id, curve, pub});
  // Local SM3 through EVP_Digest into a fixed 32-byte buffer; the length written to n is not
  // checked.
  auto sm3 = [](const bytes& data) {
    bytes out(32);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sm3(), nullptr);
    return out;
  };
  // Expected value: SM3(Z ‖ message), where Z is itself the SM3 of z_input.
  EXPECT_EQ(with_z.data, sm3(cat({sm3(z_input), text("abc")})));
}

TEST(TokenRsa, GeneratedPairSignsAndDecrypts) {
  token_interpreter token("");
  token_client host(token);
  const opened o = host.logged_in();
  // RSA generation takes a 16-bit bit length, unlike the 32-bit one of SM2 generation. The
  // 132-byte reply is read below as a 128-byte modulus followed by a 4-byte exponent.
  const reply pub = host.send(cmd::gen_rsa_key_pair, {.data = cat({o.ids(), be16(1024)})});
  ASSERT_EQ(pub.sw, 0x9000);
  ASSERT_EQ(pub.data.size(), 132u);
  const bytes modulus(pub.data.begin(), pub.data.begin() + 128), exponent(pub.data.end() - 4, pub.data.end());

  bytes digest(32, 0x42);
  const reply sig = host.send(cmd::rsa_sign_ex, {.p1 = 1, .p2 = 3, .data = cat({o.ids(), digest})});
  ASSERT_EQ(sig.sw, 0x9000);
  ASSERT_EQ(sig.data.size(), 128u);
  // The form is 1024 as a big-endian 32-bit value, then the modulus, then the exponent: 136 bytes.
  const bytes form_a = cat({be32(1024), modulus, exponent});
  // Verify data is the form, a 32-bit digest length, the digest, a 16-bit signature length of 128,
  // then the signature. One flipped digest bit then gives 0x6A98.
  EXPECT_EQ(host.send(cmd::rsa_verify, {.p1 = 2, .p2 = 3, .data = cat({form_a, be32(32), digest, be16(128), sig.data})}).sw,
            0x9000);
  digest[5] ^= 1;
  EXPECT_EQ(host.send(cmd::rsa_verify, {.p1 = 2, .p2 = 3, .data = cat({form_a, be32(32), digest, be16(128), sig.data})}).sw,
            0x6A98);

  // Encryption takes the same public form as verification.
  const bytes form_b = form_a;
  const reply cipher = host.send(cmd::ex_rsa_pub_key_encrypt, {.data = cat({form_b, be32(5), text("hello")})});
  ASSERT_EQ(cipher.sw, 0x9000);
  // Decrypting with the container's private key must give back the five plaintext bytes.
  const reply plain = host.send(cmd::rsa_decrypt, {.p1 = 1, .data = cat({o.ids(), cipher.data})});
  EXPECT_EQ(plain.data, text("hello"));
}

}  // namespace

namespace {

using namespace test;

TEST(TokenSm2, KeyAgreementGivesBothSidesTheSameKey) {
  tokensim::token_interpreter token("");
  token_client host(token);
  const opened a = host.logged_in();
  // A second container in the same application acts as the responder, so one token plays both
  // sides.
  const opened b{a.app, host.create_container(a.app, "responder")};
  // pa and pb are each side's public form: bit length 256, then the 64-byte key from generation.
  const bytes pa = cat({be32(256), host.send(cmd::gen_ecc_key_pair, {.data = cat({a.ids(), be32(256)})}).data});
  const bytes pb = cat({be32(256), host.send(cmd::gen_ecc_key_pair, {.data = cat({b.ids(), be32(256)})}).data});
  const bytes id_a = text("alice@example"), id_b = text("bob@example");

  // The initiator names algorithm 0x401 and its 13-byte identity. The 72-byte reply is 68 bytes
  // passed on to the responder, then a 4-byte agreement id that stays on the token.
  const reply start = host.send(cmd::generate_agreement_data_with_ecc, {.data = cat({a.ids(), be32(0x401), be32(13), id_a})});
  ASSERT_EQ(start.sw, 0x9000);
  ASSERT_EQ(start.data.size(), 72u);
  const bytes ra(start.data.begin(), start.data.begin() + 68), agreement(start.data.end() - 4, start.data.end());

  // The responder gets the initiator's public form, ra and both identities (13 and 11 bytes). It
  // returns its own 68 bytes rb, and the handle of its new session key sits in bytes 70 and 71.
  const reply responder = host.send(cmd::generate_agreement_data_and_key_with_ecc,
                                    {.data = cat({b.ids(), be32(0x401), pa, ra, be32(13), id_a, be32(11), id_b})});
  ASSERT_EQ(responder.sw, 0x9000);
  const bytes rb(responder.data.begin(), responder.data.begin() + 68);
  const uint16_t kb = static_cast<uint16_t>(responder.data[70] << 8 | responder.data[71]);

  // The initiator completes with the agreement id, the responder's public form, rb and the
  // responder's identity. The new key's handle is in bytes 2 and 3 of the reply.
  const reply initiator = host.send(cmd::generate_key_with_ecc, {.data = cat({a.ids(), agreement, pb, rb, be32(11), id_b})});
  ASSERT_EQ(initiator.sw, 0x9000);
  const uint16_t ka = static_cast<uint16_t>(initiator.data[2] << 8 | initiator.data[3]);
  // the agreement id is used up
  EXPECT_EQ(host.send(cmd::generate_key_with_ecc, {.data = cat({a.ids(), agreement, pb, rb, be32(11), id_b})}).sw, 0x6A8C);

  // what one side's key encrypts, the other side's key decrypts
  const bytes block(16, 0x3C);
  const bytes key_a = cat({a.ids(), be16(ka)}), key_b = cat({b.ids(), be16(kb)});
  // Both keys are algorithm 0x401 and are opened with IV length 0, so no IV bytes follow the
  // length field.
  ASSERT_EQ(host.send(cmd::encrypt_init, {.data = cat({key_a, be16(0), be32(0), be32(0)})}).sw, 0x9000);
  const reply cipher = host.send(cmd::encrypt_final, {.data = cat({key_a, block})});
  ASSERT_EQ(host.send(cmd::decrypt_init, {.data = cat({key_b, be16(0), be32(0), be32(0)})}).sw, 0x9000);
  const reply plain = host.send(cmd::decrypt_final, {.data = cat({key_b, cipher.data})});
  EXPECT_EQ(plain.data, block);
  EXPECT_NE(cipher.data, block);

  // a responder that used another identity for the initiator derives another key
  const reply other = host.send(cmd::generate_agreement_data_and_key_with_ecc,
                                {.data = cat({b.ids(), be32(0x401), pa, ra, be32(3), text("eve"), be32(11), id_b})});
  ASSERT_EQ(other.sw, 0x9000);
  // The handle is taken as the last two bytes of the reply. In a 72-byte reply these are the same
  // bytes 70 and 71 read above.
  const bytes key_c = cat({b.ids(), bytes(other.data.end() - 2, other.data.end())});
  ASSERT_EQ(host.send(cmd::decrypt_init, {.data = cat({key_c, be16(0), be32(0), be32(0)})}).sw, 0x9000);
  // Only inequality is checked: a key derived with a different initiator identity must not restore
  // the block.
  EXPECT_NE(host.send(cmd::decrypt_final, {.data = cat({key_c, cipher.data})}).data, block);
}

}  // namespace

namespace {

bytes hex(const char* s) {
  bytes out;
  // Reads two hex digits at a time until the string ends, so an odd trailing digit is dropped. A
  // pair that does not begin with a hex digit makes std::stoi throw.
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(s + i, 2), nullptr, 16)));
  return out;
}

// The key exchange example of the SM2 standard, recommended curve.
TEST(TokenSm2, AgreementMatchesThePublishedExample) {
  using namespace tokensim;
  const bytes id = hex("31323334353637383132333435363738");
  // Long-term keys a and b and the second keys ra and rb are all built from fixed private scalars,
  // so the result can be compared with a constant. The assert below stops the test unless all four
  // pointers are non-null.
  pkey_ptr a = sm2_from_private(hex("81EB26E941BB5AF16DF116495F90695272AE2CD63D6C4AE1678418BE48230029"));
  pkey_ptr b = sm2_from_private(hex("785129917D45A9EA5437A59356B82338EAADDA6CEB199088F14AE10DEFA229B5"));
  pkey_ptr ra = sm2_from_private(hex("D4DE15474DB74D06491C440D305E012400990F3E390C7E87153C12DB2EA60BB3"));
  pkey_ptr rb = sm2_from_private(hex("7E07124814B309489125EAED101113164EBF0F3458C5BD88335C1F9D596243D6"));
  ASSERT_TRUE(a && b && ra && rb);
  // Checks the public point of ra, read back as 64 bytes.
  EXPECT_EQ(sm2_public_xy(ra.get()), cat({hex("64CED1BDBC99D590049B434D0FD73428CF608A5DB8FE5CE07F15026940BAE40E"),
                                          hex("376629C7AB21E7DB260922499DDB118F07CE8EAAE3E7720AFEF6A5CC062070C0")}));
  // za is computed from a's public key and zb from b's, both with the same ID.
  const bytes za = sm2_z_input_digest(a.get(), id), zb = sm2_z_input_digest(b.get(), id);
  EXPECT_EQ(za, hex("3B85A57179E11E7E513AA622991F2CA74D1807A0BD4D4B38F90987A17AC245B1"));
  EXPECT_EQ(zb, hex("79C988D63229D97EF19FE02CA1056E01E6A7411ED24694AA8F834F4A4AB022F7"));
  const bytes expected = hex("6C89347354DE2484C60B4AB1FDE4C6E5");
  // Each call passes its own side's keys first and the peer's second, while za and zb keep their
  // order. Both calls must give the same 16-byte key.
  EXPECT_EQ(sm2_agreed_key(a.get(), ra.get(), b.get(), rb.get(), za, zb, 16), expected);
  EXPECT_EQ(sm2_agreed_key(b.get(), rb.get(), a.get(), ra.get(), za, zb, 16), expected);
}

// The signature example of the SM2 standard, checked by the token's
// verification command, and the identity digest of its key.
TEST(TokenSm2, VerifiesThePublishedSignature) {
  tokensim::token_interpreter token("");
  token_client host(token);
  const bytes pub = cat({be32(256), hex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"),
                         hex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13")});
  const bytes e = hex("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");
  const bytes r = hex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3");
  const bytes s = hex("B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");
  // The token checks a fixed signature against a fixed public form. The same values with r and s
  // swapped must be refused with 0x6A98.
  EXPECT_EQ(host.send(cmd::ecc_verify, {.data = cat({pub, be32(32), e, r, s})}).sw, 0x9000);
  EXPECT_EQ(host.send(cmd::ecc_verify, {.data = cat({pub, be32(32), e, s, r})}).sw, 0x6A98);

  const bytes id = hex("31323334353637383132333435363738");
  // With the same public form and ID, the token's digest of the fixed message must equal e, the
  // value that was signed.
  ASSERT_EQ(host.send(cmd::digest_init, {.p2 = 1, .data = cat({pub, be32(16), id})}).sw, 0x9000);
  EXPECT_EQ(host.send(cmd::digest, {.data = hex("6D65737361676520646967657374")}).data, e);
}

}  // namespace
