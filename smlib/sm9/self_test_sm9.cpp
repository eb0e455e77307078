// Known-answer tests of SM9: the worked examples of GM/T 0044 part 5.
#include <cstring>
#include <iterator>
#include <vector>

#include "../internal.h"
#include "../self_test.h"
#include "self_test_vectors.h"
#include "system.h"

namespace quillon::self_test {
namespace {

using namespace sm9_examples;

// H1("Alice" || 01) and H2 of the signature example.
const char h1_expected[] =
    "2ACC468C3926B0BDB2767E99FF26E084DE9CED8DBC7D5FBF418027B667862FAB";
// Hex of the H2 input of the signature example, hashed with prefix 0x02. Its expected value equals
// the first 32 bytes of sign_expected, the h part of the signature.
const char h2_input[] =
    "4368696E65736520494253207374616E6461726481377B8FDBC2839B4FA2D0E0F8AA6853BBBE9E9C4099608F8612C607"
    "8ACD7563815AEBA217AD502DA0F48704CC73CABB3C06209BD87142E14CBD99E8BCA1680F30DADC5CD9E207AEE32209F6"
    "C3CA3EC0D800A1A42D33C73153DED47C70A39D2E8EAF5D179A1836B359A9D1D9BFC19F2EFCDB829328620962BD3FDF15"
    "F2567F58A543D25609AE943920679194ED30328BB33FD15660BDE485C6B79A7B32B013983F012DB04BA59FE88DB88932"
    "1CC2373D4C0C35E84F7AB1FF33679BCA575D67654F8624EB435B838CCA77B2D0347E65D5E46964412A096F4150D8C5ED"
    "E5440DDF0656FCB663D24731E80292188A2471B8B68AA993899268499D23C89755A1A89744643CEAD40F0965F28E1CD2"
    "895C3D118E4F65C9A0E3E741B6DD52C0EE2D25F5898D60848026B7EFB8FCC1B2442ECF0795F8A81CEE99A6248F294C82"
    "C90D26BD6A814AAF475F128AEF43A128E37F80154AE6CB92CAD7D1501BAE30F750B3A9BD1F96B08E9799736391131470"
    "5BFB9A9DBB97F75553EC90FBB2DDAE53C8F68E42";
const char h2_expected[] =
    "823C4B21E4BD2DFE1ED92C606653E996668563152FC33F55D7BFBB9BD9705ADB";

// H1 (prefix 1) or H2 (prefix 2) of z as 32 bytes.
void sm9_hash(unsigned char out[32], unsigned char prefix, const unsigned char *z, size_t n)
{
    sm9::scalar256 h;
    // No second input part is passed, so the hash covers prefix || z alone. The scalar is then
    // written out as 32 bytes for the comparison.
    sm9::hash_to_range(h, prefix, z, n, nullptr, 0);
    sm9::scalar_to_bytes(out, h);
}

// Returns a bit mask: bit 0 for an H1 mismatch and bit 1 for an H2 mismatch. sm9_failure reads bit
// 0 to pick its message.
uint32_t sm9_h_func(const report &rep)
{
    uint32_t result = 0;
    identity alice("Alice");
    // z is the identity bytes followed by the byte 0x01, so "Alice" gives 6 bytes.
    byte_string z(alice.d.data, alice.d.data + alice.d.len);
    z.push_back(0x01);
    byte_string h(32);
    sm9_hash(h.data(), 0x01, z.data(), z.size());
    // Any nonzero result from expect becomes this check's own bit, so the two checks stay
    // distinguishable.
    result |= expect(rep, h, h1_expected) != 0 ? 1 : 0;
    const byte_string input = from_hex(h2_input);
    sm9_hash(h.data(), 0x02, input.data(), input.size());
    result |= expect(rep, h, h2_expected) != 0 ? 2 : 0;
    return result;
}

// Signs with the fixed nonce, so the signature must match the published one byte for byte. It then
// verifies that same signature, and every status is ORed into the result.
uint32_t sm9_sign(const report &rep)
{
    identity alice("Alice");
    const byte_string ks = from_hex(sign_ks);
    // The sizes are 129 bytes for Ppub-s, 65 for ds and 97 for the signature (32 bytes of h plus
    // 65 of S).
    byte_string ppub(129), ds(65), sig(97), r = from_hex(sign_r);
    uint32_t result = qv_sm9_kgc_gen_master_public_key_ps(ppub.data(), ks.data());
    result |= qv_sm9_kgc_gen_user_private_key_ds(ds.data(), &alice.d, ks.data());
    const auto *m = reinterpret_cast<const unsigned char *>(message_ibs);
    // Drops the terminating NUL, so the 20 characters of the message are signed.
    const uint32_t mlen = sizeof message_ibs - 1;
    result |= qv_sm9_sign(sig.data(), ds.data(), ppub.data(), m, mlen, r.data());
    result |= expect(rep, sig, sign_expected);
    // Verification takes its hid from the current configuration at call time.
    result |= qv_sm9_verify(sig.data(), ppub.data(), &alice.d, m, mlen);
    return result;
}

// The message is not padded. With the 20-byte message and 96 bytes of overhead, c is 116 bytes,
// which is the length of enc_kdf_expected.
uint32_t sm9_enc_kdf(const report &rep)
{
    byte_string c;
    return sm9_encryption(rep, qv_sm9_enc_kdf, qv_sm9_dec_kdf, 96, false, enc_kdf_expected, c);
}

uint32_t sm9_enc_sm4_ecb(const report &rep)
{
    byte_string c;
    // The message is padded to 32 bytes, so c is 32 + 96 = 128 bytes, which is the length of
    // enc_ecb_expected.
    return sm9_encryption(rep, qv_sm9_enc_sm4_ecb, qv_sm9_dec_sm4_ecb, 96, true, enc_ecb_expected, c);
}

// With a zero IV the first CBC block equals the first ECB block, and C1
// is the one of the ECB example.
uint32_t sm9_enc_sm4_cbc(const report &rep)
{
    byte_string c;
    // CBC adds 16 bytes to the overhead (112), so c is 144 bytes. No whole-value comparison is
    // made, so the checks below compare parts against the ECB example.
    uint32_t result = sm9_encryption(rep, enc_sm4_cbc_zero_iv, qv_sm9_dec_sm4_cbc, 112, true, nullptr, c);
    const byte_string ecb = from_hex(enc_ecb_expected);
    // Compares the first 64 bytes of the two ciphertexts.
    result |= std::memcmp(c.data(), ecb.data(), 64) != 0;
    // The first C2 block sits at offset 112 here and at offset 96 in the ECB output, because the
    // CBC form has 16 more bytes of overhead.
    result |= std::memcmp(c.data() + 112, ecb.data() + 96, 16) != 0;
    return result;
}

// Alice sends a hello, Bob answers and derives his key, and Alice then finishes with Bob's
// message. Both 16-byte keys must agree.
uint32_t sm9_key_exchange(const report &rep)
{
    identity alice("Alice"), bob("Bob");
    const byte_string ke = from_hex(kx_ke);
    // The encryption-side master public key is 65 bytes and each de is 129 bytes. The message
    // buffers are 69 bytes each.
    byte_string ppub(65), de_a(129), de_b(129), ra_msg(69), rb_msg(69), ctx(QV_SM9_KX_CTX_BYTES);
    byte_string key_a(16), key_b(16), ra = from_hex(kx_ra), rb = from_hex(kx_rb);
    uint32_t result = qv_sm9_kgc_gen_master_public_key_pe(ppub.data(), ke.data());
    result |= qv_sm9_kgc_gen_user_private_key_de(de_a.data(), &alice.d, ke.data(), 1);
    result |= qv_sm9_kgc_gen_user_private_key_de(de_b.data(), &bob.d, ke.data(), 1);
    result |= qv_sm9_keyexch_noconfirm_sender_hello(ra_msg.data(), ctx.data(), ra.data(), ppub.data(), &bob.d);
    // The first 4 bytes of each exchanged message are skipped when it is handed to the peer.
    result |= qv_sm9_keyexch_noconfirm_responsor(key_b.data(), rb_msg.data(), 16, ra_msg.data() + 4, de_b.data(),
                                                 &bob.d, &alice.d, rb.data(), ppub.data());
    result |= qv_sm9_keyexch_noconfirm_sender_final(key_a.data(), ctx.data(), 16, rb_msg.data() + 4, de_a.data(),
                                                    &alice.d, &bob.d);
    // ctx held Alice's state between her hello and her final step.
    wipe(ctx.data(), ctx.size());
    dump(rep, "    Alice's key: ", key_a.data(), key_a.size());
    dump(rep, "    Bob's key:   ", key_b.data(), key_b.size());
    // The keys must agree even when no stored value exists for the configured hid.
    result |= key_a == key_b ? 0 : 1;
    // kx_expected returns null for any hid other than 2 or 3, and then only the agreement above is
    // checked.
    if (const char *expected = kx_expected(sm9::hid_for(sm9::hid_key_exchange)))
        result |= expect(rep, key_a, expected);
    return result;
}

// Encapsulates a 32-byte key for Bob with the fixed nonce and compares both the key and the 65
// bytes of C after the first 4. It then unencapsulates with de and requires the same key back.
uint32_t sm9_key_encapsule(const report &rep)
{
    identity bob("Bob");
    const byte_string ke = from_hex(enc_ke);
    byte_string ppub(65), de(129), k(32), k2(32), c_msg(69), r = from_hex(kem_r);
    uint32_t result = qv_sm9_kgc_gen_master_public_key_pe(ppub.data(), ke.data());
    result |= qv_sm9_kgc_gen_user_private_key_de(de.data(), &bob.d, ke.data(), 2);
    // Each output starts with length 0 and points at its 32-byte buffer.
    qv_sm9_data k_out{0, k.data()}, k2_out{0, k2.data()};
    result |= qv_sm9_key_encapsule(&k_out, c_msg.data(), 32, &bob.d, ppub.data(), r.data());
    dump(rep, "    encapsualed key   : \n", k.data(), k.size());
    result |= expect(rep, k, kem_expected_k);
    result |= expect(rep, byte_string(c_msg.begin() + 4, c_msg.end()), kem_expected_c);
    result |= qv_sm9_key_unencapsule(&k2_out, c_msg.data(), 32, &bob.d, de.data());
    result |= k2 == k ? 0 : 1;
    return result;
}

// The hash sub-test names the check that failed.
const char *sm9_failure(size_t index, uint32_t result)
{
    if (index != 0)
        return nullptr;
    // When both hash checks fail, bit 0 is set, so the H1 message is the one reported.
    return (result & 1) != 0 ? "  %s FAILED in H1!\n" : "  %s FAILED! in H2\n";
}

} // namespace

uint32_t test_sm9(const report &rep)
{
    // A test's index in this table is the index that sm9_failure receives, so the hash test must
    // stay first.
    static const sub_test tests[] = {
        {"qv_sm_self_test_sm9_h_func", sm9_h_func},
        {"qv_sm_self_test_sm9_sign", sm9_sign},
        {"qv_sm_self_test_sm9_enc_kdf", sm9_enc_kdf},
        {"qv_sm_self_test_sm9_enc_sm4_ecb", sm9_enc_sm4_ecb},
        {"qv_sm_self_test_sm9_enc_sm4_cbc", sm9_enc_sm4_cbc},
        {"qv_sm_self_test_sm9_key_exchange", sm9_key_exchange},
        {"qv_sm_self_test_sm9_key_encapsule", sm9_key_encapsule},
    };
    return run_group(rep, "qv_sm_self_test_sm9", tests, std::size(tests), sm9_failure);
}

} // namespace quillon::self_test
