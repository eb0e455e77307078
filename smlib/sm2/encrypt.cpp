// Public-key encryption and decryption; ciphertext C1 || C2 || C3.
#include "../ct.h"
#include "../internal.h"
#include "cipher.h"
#include "params.h"
#include "point_codec.h"
#include "scalar.h"
#include "secret_mul.h"

using namespace quillon;
using namespace quillon::sm2;

namespace quillon::sm2 {

// ORs every byte into one accumulator, so the time taken does not depend on where a non-zero byte
// sits; only the final mask is declassified.
bool all_zero(const unsigned char *p, size_t n)
{
    unsigned char acc = 0;
    for (size_t i = 0; i < n; ++i)
        acc |= p[i];
    return ct::declassify_mask(ct::is_zero_mask(acc));
}

// The same accumulation over a[i] ^ b[i]: any differing byte leaves acc non-zero, wherever it is.
bool equal_in_constant_time(const unsigned char *a, const unsigned char *b, size_t n)
{
    unsigned char acc = 0;
    for (size_t i = 0; i < n; ++i)
        acc |= a[i] ^ b[i];
    return ct::declassify_mask(ct::is_zero_mask(acc));
}

void mac_c3(unsigned char out[32], const unsigned char xy[64], const unsigned char *msg, uint32_t mlen)
{
    qv_sm3_ctx ctx;
    qv_sm3_init(&ctx);
    qv_sm3_update(&ctx, xy, 32);
    qv_sm3_update(&ctx, msg, mlen);
    qv_sm3_update(&ctx, xy + 32, 32);
    qv_sm3_digest(&ctx, out);
}

uint32_t open_c2(unsigned char *m_out, const unsigned char xy[64], const unsigned char *c, uint32_t mlen,
                 const open_codes &codes)
{
    // The key stream is written straight into m_out and checked before any C2 byte is mixed in; an
    // all-zero stream is wiped and refused.
    kdf(m_out, xy, 64, mlen, nullptr, 0);
    if (all_zero(m_out, mlen)) {
        wipe(m_out, mlen);
        return codes.zero_keystream;
    }
    // C2 starts right after C1 and C3 right after C2. For example, with mlen 10, C2 is bytes 65 to
    // 74 and C3 starts at byte 75.
    const unsigned char *c2 = c + c1_bytes;
    for (uint32_t i = 0; i < mlen; ++i)
        m_out[i] ^= c2[i];
    unsigned char u[32];
    wipe_on_exit<unsigned char[32]> wipe_u(u); // what C3 should be tells about the plaintext
    // The MAC is taken over the recovered plaintext, so it must follow the XOR above.
    mac_c3(u, xy, m_out, mlen);
    if (!equal_in_constant_time(u, c2 + mlen, c3_bytes)) {
        // Unauthenticated plaintext is not handed out.
        wipe(m_out, mlen);
        return codes.mac_mismatch;
    }
    return QV_OK;
}

} // namespace quillon::sm2

namespace {

// x and then y as big-endian 32-byte halves: the x2 || y2 layout that kdf and mac_c3 read.
void write_coordinates(unsigned char xy[64], const affine_point &a)
{
    fe_to_bytes(xy, a.x);
    fe_to_bytes(xy + 32, a.y);
}

// x2 || y2 of k * P as 64 bytes; false at infinity.
bool shared_point_bytes(unsigned char xy[64], const scalar &k, const affine_point &p)
{
    jacobian_point s;
    scalar_mul_secret(s, k, p);
    affine_point a;
    const bool finite = to_affine_secret(a, s);
    if (finite)
        write_coordinates(xy, a);
    wipe(&a, sizeof a);
    wipe(&s, sizeof s);
    return finite;
}

// C1 = k G and x2 || y2 of k * P, both made affine by one inversion; false
// when either is infinity.
bool ephemeral_points(affine_point &c1, unsigned char xy[64], const scalar &k, const affine_point &p)
{
    // One nonce k gives both C1 = k G and the shared point, so the two multiples must come from
    // the same k.
    jacobian_point kg, kp;
    base_mul_secret(kg, k);
    scalar_mul_secret(kp, k, p);
    affine_point shared;
    const bool finite = to_affine_pair_secret(c1, shared, kg, kp);
    if (finite)
        write_coordinates(xy, shared);
    wipe(&shared, sizeof shared);
    wipe(&kg, sizeof kg);
    wipe(&kp, sizeof kp);
    return finite;
}

} // namespace

extern "C" {

QV_API uint32_t qv_sm2_enc(unsigned char *c_out, uint32_t *clen_out, const unsigned char *msg, uint32_t mlen,
                           const unsigned char *pk, const unsigned char *k_bytes)
{
    const stack_scrub_on_exit scrub;
    if (clen_out != nullptr)
        *clen_out = 0;
    // An empty message would ask the KDF for zero bytes.
    if (mlen == 0)
        return QV_ERR_LENGTH;
    // Keeps mlen + QV_SM2_CIPHER_OVERHEAD within uint32_t for the reported length.
    if (mlen > UINT32_MAX - QV_SM2_CIPHER_OVERHEAD)
        return QV_ERR_LENGTH;

    scalar k;
    wipe_on_exit<scalar> wipe_k(k);
    fresh_scalar(k, k_bytes);

    affine_point pb;
    if (read_point(pb, pk) != point_read::valid)
        return QV_ERR_SM2_PUBLIC_KEY;

    unsigned char xy[64];
    wipe_on_exit<unsigned char[64]> wipe_xy(xy);
    unsigned char *c2 = c_out + c1_bytes;
    // Each retry steps k and recomputes C1, the shared point and the key stream. C1 is rewritten
    // on every pass, so the bytes left at c_out come from the k that finally worked.
    for (;;) {
        affine_point c1a;
        if (!ephemeral_points(c1a, xy, k, pb)) {
            step_nonce(k);
            continue;
        }
        write_point(c_out, c1a);
        kdf(c2, xy, 64, mlen, nullptr, 0);
        if (!all_zero(c2, mlen))
            break;
        step_nonce(k);
    }
    // The XOR happens only after the loop, once the key stream is known not to be all zero.
    for (uint32_t i = 0; i < mlen; ++i)
        c2[i] ^= msg[i];
    // C3 hashes the plaintext msg, not C2, matching the check in open_c2.
    mac_c3(c2 + mlen, xy, msg, mlen);
    // The ciphertext is public, C1 included.
    ct::declassify(c_out, size_t(mlen) + QV_SM2_CIPHER_OVERHEAD);
    if (clen_out != nullptr)
        *clen_out = mlen + QV_SM2_CIPHER_OVERHEAD;
    return QV_OK;
}

QV_API uint32_t qv_sm2_dec(unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c, uint32_t clen,
                           const unsigned char d_bytes[32])
{
    const stack_scrub_on_exit scrub;
    const uint32_t mlen = clen - QV_SM2_CIPHER_OVERHEAD;
    if (mlen_out != nullptr)
        *mlen_out = mlen;
    // Needs at least one byte of C2 beyond C1 and C3.
    if (clen < QV_SM2_CIPHER_OVERHEAD + 1)
        return QV_ERR_SM2_DEC_ZERO_T;

    affine_point c1;
    if (read_point(c1, c) != point_read::valid)
        return QV_ERR_SM2_DEC_C1;

    scalar d;
    wipe_on_exit<scalar> wipe_d(d);
    scalar_from_bytes(d, d_bytes);
    unsigned char xy[64];
    wipe_on_exit<unsigned char[64]> wipe_xy(xy);
    // A shared point at infinity has no coordinates to feed the KDF.
    if (!shared_point_bytes(xy, d, c1))
        return QV_ERR_SM2_DEC_INFINITY;

    // A zero key stream reports the same code as an empty C2.
    return open_c2(m_out, xy, c, mlen, {QV_ERR_SM2_DEC_ZERO_T, QV_ERR_SM2_DEC_MAC});
}

} // extern "C"
