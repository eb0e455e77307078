// Public-key encryption in its three data modes: the KDF stream, SM4-ECB
// and SM4-CBC. Ciphertext C1 (64) || C3 (32) [|| IV (16)] || C2.
#include <cstring>
#include <memory>

#include "cipher.h"

using namespace quillon;
using namespace quillon::sm9;

namespace {

constexpr size_t c1_bytes = 64;
constexpr size_t c3_bytes = 32;
constexpr size_t iv_bytes = 16;
constexpr size_t sm4_key_bytes = 16;
constexpr size_t mac_key_bytes = 32;

// Gives 96 bytes for kdf and ECB, and 112 for CBC, where the IV sits between C3 and C2.
size_t fixed_part(data_mode mode) { return c1_bytes + c3_bytes + (mode == data_mode::sm4_cbc ? iv_bytes : 0); }

// K1 || K2 on the stack up to 1024 bytes, on the heap beyond; wiped.
class key_buffer {
public:
    explicit key_buffer(size_t n) : size_(n)
    {
        // Keys of up to 1024 bytes stay in local_; a kdf message of 2000 bytes needs 2032 bytes
        // and goes to the heap.
        if (n > sizeof local_) {
            heap_.reset(new unsigned char[n]);
            data_ = heap_.get();
        } else {
            data_ = local_;
        }
    }
    // The destructor body wipes the buffer before heap_ is released, because members are destroyed
    // only after the body runs.
    ~key_buffer() { wipe(data_, size_); }
    key_buffer(const key_buffer &) = delete;
    key_buffer &operator=(const key_buffer &) = delete;
    unsigned char *data() { return data_; }

private:
    unsigned char local_[1024];
    std::unique_ptr<unsigned char[]> heap_;
    unsigned char *data_;
    size_t size_;
};

// C3 = SM3(C2 || K2)
void mac(unsigned char out[32], const unsigned char *c2, size_t c2len, const unsigned char k2[32])
{
    qv_sm3_ctx c;
    qv_sm3_init(&c);
    // The update call takes a 32-bit length, so the input is fed in pieces of at most 2^30 bytes;
    // for c2len 0 the loop is skipped and C3 is SM3(K2) alone.
    for (size_t done = 0; done < c2len;) {
        const uint32_t piece = static_cast<uint32_t>(c2len - done < 0x40000000 ? c2len - done : 0x40000000);
        qv_sm3_update(&c, c2 + done, piece);
        done += piece;
    }
    qv_sm3_update(&c, k2, 32);
    qv_sm3_digest(&c, out);
}

// C2 from M under K1 (mode's cipher); in and out may not overlap.
void cipher(data_mode mode, bool encrypt, unsigned char *out, const unsigned char *in, uint32_t len,
            const unsigned char *k1, const unsigned char *iv_in)
{
    uint32_t written = 0;
    unsigned char iv[iv_bytes];
    switch (mode) {
    case data_mode::kdf:
        // In kdf mode K1 has exactly len bytes, one for each message byte.
        for (uint32_t i = 0; i < len; ++i)
            out[i] = in[i] ^ k1[i];
        break;
    case data_mode::sm4_ecb:
        if (encrypt)
            qv_sm4_encrypt_ecb(out, &written, k1, in, len);
        else
            qv_sm4_decrypt_ecb(out, &written, k1, in, len);
        break;
    case data_mode::sm4_cbc:
        // The CBC call gets a local copy of the IV; iv_in itself, whether the caller's IV or the
        // one inside a ciphertext, is never written.
        std::memcpy(iv, iv_in, iv_bytes);
        if (encrypt)
            qv_sm4_encrypt_cbc(out, &written, k1, iv, in, len);
        else
            qv_sm4_decrypt_cbc(out, &written, k1, iv, in, len);
        break;
    }
}

uint32_t encrypt(data_mode mode, unsigned char *c_out, uint32_t *clen_out, const unsigned char *msg, uint32_t mlen,
                 const qv_sm9_data *id, const unsigned char *ppub_e_bytes, unsigned char *rnd, const unsigned char *iv)
{
    scalar256 r;
    wipe_on_exit<scalar256> wipe_r(r);
    // The scalar is drawn before any check, and wipe_r clears it on every return path.
    fresh_scalar(r, rnd);
    // kdf needs at least one byte; the SM4 modes need a whole number of 16-byte blocks, so 0
    // passes and 20 gives QV_ERR_SM9_MLEN.
    if (mode == data_mode::kdf ? mlen == 0 : mlen % 16 != 0)
        return mode == data_mode::kdf ? QV_ERR_LENGTH : QV_ERR_SM9_MLEN;
    // The total must fit the 32-bit clen_out: mlen 0xFFFFFFF0 in CBC mode plus 112 overflows and
    // is refused.
    if (uint64_t(mlen) + fixed_part(mode) > UINT32_MAX)
        return QV_ERR_LENGTH;
    g1_affine ppub_e, qb;
    // Bad pointers, a bad ID, an unreadable Ppub-e and a failed QB all give the same error code.
    if (c_out == nullptr || clen_out == nullptr || (msg == nullptr && mlen != 0) || !id_valid(id) ||
        (mode == data_mode::sm4_cbc && iv == nullptr) || !read_g1(ppub_e, ppub_e_bytes) ||
        !user_point(qb, id, hid_for(hid_encryption), ppub_e))
        return QV_ERR_INVALID_POINT;

    // K1 is as long as the message in kdf mode and is a 16-byte SM4 key otherwise; K2, the 32-byte
    // MAC key, follows it in the same buffer.
    const size_t k1len = mode == data_mode::kdf ? mlen : sm4_key_bytes;
    key_buffer k(k1len + mac_key_bytes);
    g1_affine c1;
    const uint32_t rc = fresh_key(c1, k.data(), k1len + mac_key_bytes, k1len, r, qb, ppub_e, id);
    if (rc != QV_OK)
        return rc;

    // C1 is written without its form byte, 64 bytes at offset 0; C3 goes at 64, the IV at 96 in
    // CBC, and C2 starts at fixed_part.
    write_g1_bare(c_out, c1);
    unsigned char *c2 = c_out + fixed_part(mode);
    if (mode == data_mode::sm4_cbc)
        std::memcpy(c_out + c1_bytes + c3_bytes, iv, iv_bytes);
    cipher(mode, true, c2, msg, mlen, k.data(), iv);
    // C3 is computed over the C2 that was just written, so cipher must run first.
    mac(c_out + c1_bytes, c2, mlen, k.data() + k1len);
    *clen_out = static_cast<uint32_t>(mlen + fixed_part(mode));
    return QV_OK;
}

uint32_t decrypt(data_mode mode, unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c, uint32_t clen,
                 const qv_sm9_data *id, const unsigned char *de_bytes)
{
    g1_affine c1;
    uint32_t mlen = 0;
    // Lengths are checked before any pointer other than c is looked at, so a bad length wins over
    // a null output pointer.
    const uint32_t rc = open_ciphertext(mode, c1, mlen, c, clen);
    if (rc != QV_OK)
        return rc;
    fq12 w;
    wipe_on_exit<fq12> wipe_w(w);
    // w is the pairing of C1 with the user's private key de and is wiped on every return.
    if (mlen_out == nullptr || m_out == nullptr || !id_valid(id) || !pair_with_key(w, c1, de_bytes))
        return QV_ERR_INVALID_POINT;
    return finish_decryption(mode, m_out, mlen_out, c, mlen, c1, w, id);
}

} // namespace

namespace quillon::sm9 {

uint32_t open_ciphertext(data_mode mode, g1_affine &c1, uint32_t &mlen, const unsigned char *c, uint32_t clen)
{
    const size_t fixed = fixed_part(mode);
    // kdf needs at least one byte of C2, so clen 96 is refused and clen 97 gives mlen 1.
    if (mode == data_mode::kdf) {
        if (clen <= fixed)
            return QV_ERR_SM9_DEC_ZERO_KEY;
    } else {
        // In ECB, clen 96 passes with mlen 0; in CBC, clen must be at least 112.
        if (clen % 16 != 0)
            return QV_ERR_SM9_MLEN;
        if (clen < fixed)
            return QV_ERR_SM9_CLEN;
    }
    if (c == nullptr)
        return QV_ERR_INVALID_POINT;
    mlen = static_cast<uint32_t>(clen - fixed);
    // C1 is read from the first 64 bytes as bare coordinates and must lie on the curve.
    return read_g1_bare(c1, c) ? QV_OK : QV_ERR_SM9_DEC_C1;
}

uint32_t finish_decryption(data_mode mode, unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c,
                           uint32_t mlen, const g1_affine &c1, const fq12 &w, const qv_sm9_data *id)
{
    *mlen_out = mlen;
    const size_t k1len = mode == data_mode::kdf ? mlen : sm4_key_bytes;
    key_buffer k(k1len + mac_key_bytes);
    derive_key(k.data(), k1len + mac_key_bytes, c1, w, id);
    // Only K1 is tested for all zeros; K2 is not.
    if (all_zero(k.data(), k1len))
        return QV_ERR_SM9_DEC_ZERO_KEY;

    // C3 covers C2 only; in CBC mode the IV stands outside it.
    const unsigned char *c2 = c + fixed_part(mode);
    unsigned char u[c3_bytes];
    mac(u, c2, mlen, k.data() + k1len);
    // The differences are OR-ed over all 32 bytes with no early exit, so the time taken does not
    // show where C3 first differs.
    unsigned char diff = 0;
    for (size_t i = 0; i < c3_bytes; ++i)
        diff |= static_cast<unsigned char>(u[i] ^ c[c1_bytes + i]);
    // Only the verdict is public.
    if (!ct::declassify_mask(ct::is_zero_mask(diff)))
        return QV_ERR_SM9_DEC_MAC;
    // Nothing is deciphered into m_out unless C3 matched; the IV pointer is read only in CBC mode.
    cipher(mode, false, m_out, c2, mlen, k.data(), c + c1_bytes + c3_bytes);
    *mlen_out = mlen;
    return QV_OK;
}

} // namespace quillon::sm9

extern "C" {

// Modes 1 and 2 add the 96-byte fixed part and mode 5 adds 112; modes 3, 4 and 6 subtract it.
// Unknown modes give 0 and len 0 or below is refused, so len 100 in mode 5 gives 212.
QV_API uint32_t qv_sm9_enc_query_length(int32_t len, int32_t mode)
{
    if (len <= 0)
        return QV_ERR_LENGTH;
    const uint32_t n = static_cast<uint32_t>(len);
    switch (mode) {
    case 1:
    case 2:
        return n + 96;
    case 5:
        return n + 112;
    case 3:
    case 4:
        return n >= 96 ? n - 96 : QV_ERR_LENGTH;
    case 6:
        return n >= 112 ? n - 112 : QV_ERR_LENGTH;
    default:
        return 0;
    }
}

QV_API uint32_t qv_sm9_enc_kdf(unsigned char *c_out, uint32_t *clen_out, const unsigned char *msg, uint32_t mlen,
                               const qv_sm9_data *id, const unsigned char Ppub_e[65], unsigned char *rnd)
{
    return encrypt(data_mode::kdf, c_out, clen_out, msg, mlen, id, Ppub_e, rnd, nullptr);
}

QV_API uint32_t qv_sm9_enc_sm4_ecb(unsigned char *c_out, uint32_t *clen_out, const unsigned char *msg,
                                   uint32_t mlen, const qv_sm9_data *id, const unsigned char Ppub_e[65],
                                   unsigned char *rnd)
{
    return encrypt(data_mode::sm4_ecb, c_out, clen_out, msg, mlen, id, Ppub_e, rnd, nullptr);
}

QV_API uint32_t qv_sm9_enc_sm4_cbc(unsigned char *c_out, uint32_t *clen_out, const unsigned char *msg,
                                   uint32_t mlen, const qv_sm9_data *id, const unsigned char Ppub_e[65],
                                   unsigned char *rnd, const unsigned char iv[16])
{
    return encrypt(data_mode::sm4_cbc, c_out, clen_out, msg, mlen, id, Ppub_e, rnd, iv);
}

QV_API uint32_t qv_sm9_dec_kdf(unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c, uint32_t clen,
                               const qv_sm9_data *id, const unsigned char de[129])
{
    return decrypt(data_mode::kdf, m_out, mlen_out, c, clen, id, de);
}

QV_API uint32_t qv_sm9_dec_sm4_ecb(unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c,
                                   uint32_t clen, const qv_sm9_data *id, const unsigned char de[129])
{
    return decrypt(data_mode::sm4_ecb, m_out, mlen_out, c, clen, id, de);
}

QV_API uint32_t qv_sm9_dec_sm4_cbc(unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c,
                                   uint32_t clen, const qv_sm9_data *id, const unsigned char de[129])
{
    return decrypt(data_mode::sm4_cbc, m_out, mlen_out, c, clen, id, de);
}

} // extern "C"
