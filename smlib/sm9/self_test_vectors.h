// The worked examples of GM/T 0044 part 5 that the SM9 self-tests
// reproduce, single-party and two-party, and the helpers both use.
#ifndef QUILLON_SM9_SELF_TEST_VECTORS_H
#define QUILLON_SM9_SELF_TEST_VECTORS_H

#include <cstring>
#include <vector>

#include "../self_test.h"
#include "quillon.h"

namespace quillon::self_test::sm9_examples {

using byte_string = std::vector<unsigned char>;

// Signature: master key, nonce and h || 04 || S for "Alice".
inline constexpr char sign_ks[] =
    "000130E78459D78545CB54C587E02CF480CE0B66340F319F348A1D5B1F2DC5F4";
inline constexpr char sign_r[] =
    "00033C8616B06704813203DFD00965022ED15975C662337AED648835DC4B1CBE";
inline constexpr char sign_expected[] =
    "823C4B21E4BD2DFE1ED92C606653E996668563152FC33F55D7BFBB9BD9705ADB0473BF96923CE58B6AD0E13E9643A406"
    "D8EB98417C50EF1B29CEF9ADB48B6D598C856712F1C2E0968AB7769F42A99586AED139D5B8B3E15891827CC2ACED9BAA"
    "05";
// Encryption and encapsulation for "Bob": master key and nonces.
inline constexpr char enc_ke[] =
    "0001EDEE3778F441F8DEA3D9FA0ACC4E07EE36C93F9A08618AF4AD85CEDE1C22";
inline constexpr char enc_r[] =
    "0000AAC0541779C8FC45E3E2CB25C12B5D2576B2129AE8BB5EE2CBE5EC9E785C";
inline constexpr char enc_kdf_expected[] =
    "2445471164490618E1EE20528FF1D545B0F14C8BCAA44544F03DAB5DAC07D8FF42FFCA97D57CDDC05EA405F2E586FEB3"
    "A6930715532B8000759F13059ED59AC0BA672387BCD6DE5016A158A52BB2E7FC429197BCAB70B25AFEE37A2B9DB9F367"
    "1B5F5B0E951489682F3E64E1378CDD5DA9513B1C";
inline constexpr char enc_ecb_expected[] =
    "2445471164490618E1EE20528FF1D545B0F14C8BCAA44544F03DAB5DAC07D8FF42FFCA97D57CDDC05EA405F2E586FEB3"
    "A6930715532B8000759F13059ED59AC0FD3C98DD92C44C68332675A370CCEEDE31E0C5CD209C257601149D12B394A2BE"
    "E05B6FAC6F11B965268C994F00DBA7A8BB00FD60583546CBDF4649250863F10A";
inline constexpr char kem_r[] =
    "000074015F8489C01EF4270456F9E6475BFB602BDE7F33FD482AB4E3684A6722";
inline constexpr char kem_expected_k[] =
    "4FF5CF86D2AD40C8F4BAC98D76ABDBDE0C0E2F0A829D3F911EF5B2BCE0695480";
inline constexpr char kem_expected_c[] =
    "041EDEE2C3F465914491DE44CEFB2CB434AB02C308D9DC5E2067B4FED5AAAC8A0F1C9B4C435ECA35AB83BB734174C0F7"
    "8FDE81A53374AFF3B3602BBC5E37BE9A4C";
// Key exchange "Alice" / "Bob": master key and the two nonces.
inline constexpr char kx_ke[] =
    "0002E65B0762D042F51F0D23542B13ED8CFA2E9A0E7206361E013A283905E31F";
inline constexpr char kx_ra[] =
    "00005879DD1D51E175946F23B1B41E93BA31C584AE59A426EC1046A4D03B06C8";
inline constexpr char kx_rb[] =
    "00018B98C44BEF9F8537FB7D071B2C928B3BC65BD3D69E1EEE213564905634FE";
inline constexpr char message_ibs[] = "Chinese IBS standard";
inline constexpr char message_ibe[] = "Chinese IBE standard";

// The agreed key of the exchange example at key-exchange hid 2 (published)
// and at the library's default hid 3.
inline constexpr char kx_expected_hid2[] = "C5C13A8F59A97CDEAE64F16A2272A9E7";
inline constexpr char kx_expected_hid3[] = "68B20D3077EA6E2B825315836FDBC633";

// The expected key of the exchange example at this key-exchange hid; null
// for a hid without a stored value.
inline const char *kx_expected(unsigned char hid)
{
    return hid == 0x02 ? kx_expected_hid2 : hid == 0x03 ? kx_expected_hid3 : nullptr;
}

struct identity {
    qv_sm9_data d;
    explicit identity(const char *text)
        : d{static_cast<uint32_t>(std::strlen(text)), reinterpret_cast<unsigned char *>(const_cast<char *>(text))}
    {
    }
};

inline uint32_t expect(const report &rep, const byte_string &got, const char *expected_hex)
{
    const byte_string expected = from_hex(expected_hex);
    if (got.size() != expected.size())
        return 1;
    return expect_bytes(rep, got.data(), expected.data(), got.size());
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

// SM4-CBC encryption with an all-zero IV: C1 and the first block of C2
// are then those of the ECB example.
inline uint32_t enc_sm4_cbc_zero_iv(unsigned char *c, uint32_t *clen, const unsigned char *m, uint32_t mlen,
                                    const qv_sm9_data *id, const unsigned char *ppub, unsigned char *r)
{
    static const unsigned char zero_iv[16] = {};
    return qv_sm9_enc_sm4_cbc(c, clen, m, mlen, id, ppub, r, zero_iv);
}

} // namespace quillon::self_test::sm9_examples

#endif
