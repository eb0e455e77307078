// Known-answer tests of SM9: the worked examples of GM/T 0044 part 5.
#include <cstring>
#include <iterator>
#include <vector>

#include "../internal.h"
#include "../self_test.h"
#include "system.h"

namespace quillon::self_test {
namespace {

using byte_string = std::vector<unsigned char>;

// Signature: master key, nonce and h || 04 || S for "Alice".
const char sign_ks[] =
    "000130E78459D78545CB54C587E02CF480CE0B66340F319F348A1D5B1F2DC5F4";
const char sign_r[] =
    "00033C8616B06704813203DFD00965022ED15975C662337AED648835DC4B1CBE";
const char sign_expected[] =
    "823C4B21E4BD2DFE1ED92C606653E996668563152FC33F55D7BFBB9BD9705ADB0473BF96923CE58B6AD0E13E9643A406"
    "D8EB98417C50EF1B29CEF9ADB48B6D598C856712F1C2E0968AB7769F42A99586AED139D5B8B3E15891827CC2ACED9BAA"
    "05";
// H1("Alice" || 01) and H2 of the signature example.
const char h1_expected[] =
    "2ACC468C3926B0BDB2767E99FF26E084DE9CED8DBC7D5FBF418027B667862FAB";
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
// Encryption and encapsulation for "Bob": master key and nonces.
const char enc_ke[] =
    "0001EDEE3778F441F8DEA3D9FA0ACC4E07EE36C93F9A08618AF4AD85CEDE1C22";
const char enc_r[] =
    "0000AAC0541779C8FC45E3E2CB25C12B5D2576B2129AE8BB5EE2CBE5EC9E785C";
const char enc_kdf_expected[] =
    "2445471164490618E1EE20528FF1D545B0F14C8BCAA44544F03DAB5DAC07D8FF42FFCA97D57CDDC05EA405F2E586FEB3"
    "A6930715532B8000759F13059ED59AC0BA672387BCD6DE5016A158A52BB2E7FC429197BCAB70B25AFEE37A2B9DB9F367"
    "1B5F5B0E951489682F3E64E1378CDD5DA9513B1C";
const char enc_ecb_expected[] =
    "2445471164490618E1EE20528FF1D545B0F14C8BCAA44544F03DAB5DAC07D8FF42FFCA97D57CDDC05EA405F2E586FEB3"
    "A6930715532B8000759F13059ED59AC0FD3C98DD92C44C68332675A370CCEEDE31E0C5CD209C257601149D12B394A2BE"
    "E05B6FAC6F11B965268C994F00DBA7A8BB00FD60583546CBDF4649250863F10A";
const char kem_r[] =
    "000074015F8489C01EF4270456F9E6475BFB602BDE7F33FD482AB4E3684A6722";
const char kem_expected_k[] =
    "4FF5CF86D2AD40C8F4BAC98D76ABDBDE0C0E2F0A829D3F911EF5B2BCE0695480";
const char kem_expected_c[] =
    "041EDEE2C3F465914491DE44CEFB2CB434AB02C308D9DC5E2067B4FED5AAAC8A0F1C9B4C435ECA35AB83BB734174C0F7"
    "8FDE81A53374AFF3B3602BBC5E37BE9A4C";
// Key exchange "Alice" / "Bob": master key and the two nonces.
const char kx_ke[] =
    "0002E65B0762D042F51F0D23542B13ED8CFA2E9A0E7206361E013A283905E31F";
const char kx_ra[] =
    "00005879DD1D51E175946F23B1B41E93BA31C584AE59A426EC1046A4D03B06C8";
const char kx_rb[] =
    "00018B98C44BEF9F8537FB7D071B2C928B3BC65BD3D69E1EEE213564905634FE";
const char message_ibs[] = "Chinese IBS standard";
const char message_ibe[] = "Chinese IBE standard";

// The agreed key of the exchange example at key-exchange hid 2 (published)
// and at the library's default hid 3.
const char kx_expected_hid2[] = "C5C13A8F59A97CDEAE64F16A2272A9E7";
const char kx_expected_hid3[] = "68B20D3077EA6E2B825315836FDBC633";

// H1 (prefix 1) or H2 (prefix 2) of z as 32 bytes.
void sm9_hash(unsigned char out[32], unsigned char prefix, const unsigned char *z, size_t n)
{
    sm9::scalar256 h;
    sm9::hash_to_range(h, prefix, z, n, nullptr, 0);
    sm9::scalar_to_bytes(out, h);
}

struct identity {
    qv_sm9_data d;
    explicit identity(const char *text)
        : d{static_cast<uint32_t>(std::strlen(text)), reinterpret_cast<unsigned char *>(const_cast<char *>(text))}
    {
    }
};

uint32_t expect(const report &rep, const byte_string &got, const char *expected_hex)
{
    const byte_string expected = from_hex(expected_hex);
    if (got.size() != expected.size())
        return 1;
    return expect_bytes(rep, got.data(), expected.data(), got.size());
}

uint32_t sm9_h_func(const report &rep)
{
    uint32_t result = 0;
    identity alice("Alice");
    byte_string z(alice.d.data, alice.d.data + alice.d.len);
    z.push_back(0x01);
    byte_string h(32);
    sm9_hash(h.data(), 0x01, z.data(), z.size());
    result |= expect(rep, h, h1_expected) != 0 ? 1 : 0;
    const byte_string input = from_hex(h2_input);
    sm9_hash(h.data(), 0x02, input.data(), input.size());
    result |= expect(rep, h, h2_expected) != 0 ? 2 : 0;
    return result;
}

uint32_t sm9_sign(const report &rep)
{
    identity alice("Alice");
    const byte_string ks = from_hex(sign_ks);
    byte_string ppub(129), ds(65), sig(97), r = from_hex(sign_r);
    uint32_t result = qv_sm9_kgc_gen_master_public_key_ps(ppub.data(), ks.data());
    result |= qv_sm9_kgc_gen_user_private_key_ds(ds.data(), &alice.d, ks.data());
    const auto *m = reinterpret_cast<const unsigned char *>(message_ibs);
    const uint32_t mlen = sizeof message_ibs - 1;
    result |= qv_sm9_sign(sig.data(), ds.data(), ppub.data(), m, mlen, r.data());
    result |= expect(rep, sig, sign_expected);
    result |= qv_sm9_verify(sig.data(), ppub.data(), &alice.d, m, mlen);
    return result;
}

// Encrypts the example message (padded for the SM4 forms) with the example
// nonce, compares when a value is given, and decrypts.
template <class Enc, class Dec>
uint32_t sm9_encryption(const report &rep, Enc enc, Dec dec, size_t overhead, bool padded, const char *expected,
                        byte_string &c)
{
    identity bob("Bob");
    const byte_string ke = from_hex(enc_ke);
    byte_string ppub(65), de(129), r = from_hex(enc_r);
    uint32_t result = qv_sm9_kgc_gen_master_public_key_pe(ppub.data(), ke.data());
    result |= qv_sm9_kgc_gen_user_private_key_de(de.data(), &bob.d, ke.data(), 3);
    byte_string m(message_ibe, message_ibe + sizeof message_ibe - 1);
    if (padded)
        m.resize(32, 0x0C);
    c.assign(m.size() + overhead, 0);
    uint32_t clen = 0, mlen = 0;
    result |= enc(c.data(), &clen, m.data(), uint32_t(m.size()), &bob.d, ppub.data(), r.data());
    if (expected != nullptr)
        result |= expect(rep, c, expected);
    byte_string back(m.size());
    result |= dec(back.data(), &mlen, c.data(), clen, &bob.d, de.data());
    result |= back == m ? 0 : 1;
    return result;
}

uint32_t sm9_enc_kdf(const report &rep)
{
    byte_string c;
    return sm9_encryption(rep, qv_sm9_enc_kdf, qv_sm9_dec_kdf, 96, false, enc_kdf_expected, c);
}

uint32_t sm9_enc_sm4_ecb(const report &rep)
{
    byte_string c;
    return sm9_encryption(rep, qv_sm9_enc_sm4_ecb, qv_sm9_dec_sm4_ecb, 96, true, enc_ecb_expected, c);
}

// With a zero IV the first CBC block equals the first ECB block, and C1
// is the one of the ECB example.
uint32_t sm9_enc_sm4_cbc(const report &rep)
{
    static const unsigned char zero_iv[16] = {};
    auto enc = [](unsigned char *c, uint32_t *clen, const unsigned char *m, uint32_t mlen, const qv_sm9_data *id,
                  const unsigned char *ppub, unsigned char *r) {
        return qv_sm9_enc_sm4_cbc(c, clen, m, mlen, id, ppub, r, zero_iv);
    };
    byte_string c;
    uint32_t result = sm9_encryption(rep, enc, qv_sm9_dec_sm4_cbc, 112, true, nullptr, c);
    const byte_string ecb = from_hex(enc_ecb_expected);
    result |= std::memcmp(c.data(), ecb.data(), 64) != 0;
    result |= std::memcmp(c.data() + 112, ecb.data() + 96, 16) != 0;
    return result;
}

uint32_t sm9_key_exchange(const report &rep)
{
    identity alice("Alice"), bob("Bob");
    const byte_string ke = from_hex(kx_ke);
    byte_string ppub(65), de_a(129), de_b(129), ra_msg(69), rb_msg(69), ctx(QV_SM9_KX_CTX_BYTES);
    byte_string key_a(16), key_b(16), ra = from_hex(kx_ra), rb = from_hex(kx_rb);
    uint32_t result = qv_sm9_kgc_gen_master_public_key_pe(ppub.data(), ke.data());
    result |= qv_sm9_kgc_gen_user_private_key_de(de_a.data(), &alice.d, ke.data(), 1);
    result |= qv_sm9_kgc_gen_user_private_key_de(de_b.data(), &bob.d, ke.data(), 1);
    result |= qv_sm9_keyexch_noconfirm_sender_hello(ra_msg.data(), ctx.data(), ra.data(), ppub.data(), &bob.d);
    result |= qv_sm9_keyexch_noconfirm_responsor(key_b.data(), rb_msg.data(), 16, ra_msg.data() + 4, de_b.data(),
                                                 &bob.d, &alice.d, rb.data(), ppub.data());
    result |= qv_sm9_keyexch_noconfirm_sender_final(key_a.data(), ctx.data(), 16, rb_msg.data() + 4, de_a.data(),
                                                    &alice.d, &bob.d);
    wipe(ctx.data(), ctx.size());
    dump(rep, "    Alice's key: ", key_a.data(), key_a.size());
    dump(rep, "    Bob's key:   ", key_b.data(), key_b.size());
    result |= key_a == key_b ? 0 : 1;
    const unsigned char hid = sm9::hid_for(sm9::hid_key_exchange);
    if (hid == 0x02)
        result |= expect(rep, key_a, kx_expected_hid2);
    else if (hid == 0x03)
        result |= expect(rep, key_a, kx_expected_hid3);
    return result;
}

uint32_t sm9_key_encapsule(const report &rep)
{
    identity bob("Bob");
    const byte_string ke = from_hex(enc_ke);
    byte_string ppub(65), de(129), k(32), k2(32), c_msg(69), r = from_hex(kem_r);
    uint32_t result = qv_sm9_kgc_gen_master_public_key_pe(ppub.data(), ke.data());
    result |= qv_sm9_kgc_gen_user_private_key_de(de.data(), &bob.d, ke.data(), 2);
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
    return (result & 1) != 0 ? "  %s FAILED in H1!\n" : "  %s FAILED! in H2\n";
}

} // namespace

uint32_t test_sm9(const report &rep)
{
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
