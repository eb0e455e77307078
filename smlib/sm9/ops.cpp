/*
 * Shared SM9 helpers for hashing and checking identities, forming the user point Q, checking
 * secret scalars and deriving keys from a ciphertext point and a pairing value. fresh_key combines
 * these, retrying with a stepped nonce until the key passes its zero check. The rest read and
 * write {65, point} messages, run the H2 stream and lay out signatures.
 */
#include "ops.h"

#include <gmp.h>

#include <cstring>

#include "cache.h"

namespace quillon::sm9 {

bool id_valid(const qv_sm9_data *id) { return id != nullptr && (id->data != nullptr || id->len == 0); }

void identity_hash(scalar256 &r, const qv_sm9_data *id, unsigned char hid)
{
    // The identity is z1 and the single hid byte is z2, both after prefix 0x01, so ID || hid is
    // hashed as one string.
    hash_to_range(r, 0x01, id->data, id->len, &hid, 1);
}

bool user_point(g1_affine &r, const qv_sm9_data *id, unsigned char hid, const g1_affine &ppub_e)
{
    scalar256 h1;
    identity_hash(h1, id, hid);
    g1_point q, pub;
    p1_multiple(q, h1);
    to_jacobian(pub, ppub_e);
    point_add(q, q, pub);
    // The verdict of to_affine is the result, so Q at infinity gives false.
    return to_affine(r, q);
}

bool read_secret_scalar(scalar256 &r, const unsigned char in[32])
{
    if (in == nullptr)
        return false;
    scalar_from_bytes(r, in);
    // In [1, N - 1], a public verdict on a secret key.
    uint64_t d[4];
    // mpn_sub_n returns a borrow of 1 exactly when r < N, and mask_from_bit turns it into an
    // all-ones mask without a branch.
    const uint64_t below_n = ct::mask_from_bit(mpn_sub_n(reinterpret_cast<mp_limb_t *>(d),
                                                         reinterpret_cast<const mp_limb_t *>(r.v),
                                                         reinterpret_cast<const mp_limb_t *>(group_order.v), 4));
    wipe(d, sizeof d);
    return ct::declassify_mask(below_n & ~ct::words_zero_mask(r.v, 4));
}

bool all_zero(const unsigned char *p, size_t n)
{
    uint64_t any = 0;
    for (size_t i = 0; i < n; ++i)
        any |= p[i];
    // Only the verdict leaves: a refusal or another draw.
    return ct::declassify_mask(ct::is_zero_mask(any));
}

uint32_t derive_key(unsigned char *k, size_t klen, const g1_affine &c, const fq12 &w, const qv_sm9_data *id)
{
    unsigned char z[64 + 384];
    // z is 448 bytes: x || y of C (64 bytes, no 04 form byte) followed by the 384-byte w. The
    // identity goes to kdf as a separate input.
    write_g1_bare(z, c);
    to_bytes(z + 64, w);
    const uint32_t rc = kdf(k, z, sizeof z, klen, id->data, id->len);
    wipe(z, sizeof z);
    return rc;
}

uint32_t fresh_key(g1_affine &c, unsigned char *k, size_t klen, size_t check_len, scalar256 &r, const g1_affine &q,
                   const g1_affine &ppub_e, const qv_sm9_data *id)
{
    fq12 g, w;
    pairing_with_p2(g, ppub_e);
    g1_point qj, cj;
    to_jacobian(qj, q);
    for (;;) {
        secret_power(cj, qj, r);
        to_affine(c, cj);
        // g = e(Ppub-e, P2) is paired once before the loop, so each retry only redoes the two
        // powers.
        cached_power(w, g, r);
        const uint32_t rc = derive_key(k, klen, c, w, id);
        // A KDF failure returns its code at once. Otherwise the loop ends as soon as the first
        // check_len bytes are not all zero.
        if (rc != QV_OK || !all_zero(k, check_len)) {
            wipe(&w, sizeof w);
            return rc;
        }
        // r is updated in place, so the caller holds the nonce that produced the final C and K.
        step_nonce(r);
    }
}

void write_point_message(unsigned char out[69], const g1_affine &p)
{
    const uint32_t length = QV_SM9_G1_BYTES;
    std::memcpy(out, &length, sizeof length); // native byte order
    write_g1(out + 4, p);
}

bool pair_with_key(fq12 &w, const g1_affine &p, const unsigned char *key)
{
    g2_affine d;
    wipe_on_exit<g2_affine> wipe_d(d);
    if (!read_g2(d, key))
        return false;
    pair(w, p, d);
    return true;
}

bool read_point_message(g1_affine &p, const unsigned char *msg)
{
    if (msg == nullptr)
        return false;
    uint32_t length = 0;
    std::memcpy(&length, msg, sizeof length);
    // The length must read as 65 in native byte order, as write_point_message stores it. Only then
    // is the point decoded.
    return length == QV_SM9_G1_BYTES && read_g1(p, msg + 4);
}

void h2_start(qv_sm3_ctx &c)
{
    static const unsigned char h2_prefix = 0x02;
    qv_sm3_init(&c);
    qv_sm3_update(&c, &h2_prefix, 1);
}

void h2_absorb(qv_sm3_ctx &c, const unsigned char *data, uint32_t len)
{
    if (len != 0)
        qv_sm3_update(&c, data, len);
}

void h2_finish(scalar256 &h, const qv_sm3_ctx &absorbed, const fq12 &w)
{
    unsigned char wb[384];
    to_bytes(wb, w);
    qv_sm3_ctx c;
    // Working on a copy leaves absorbed unchanged, so one message stream can be finished against
    // more than one w.
    qv_sm3_state_copy(&c, &absorbed);
    qv_sm3_update(&c, wb, sizeof wb);
    hash_to_range_from(h, c);
    wipe(wb, sizeof wb);
    wipe(&c, sizeof c);
}

void write_signature(unsigned char sig[97], const scalar256 &h, const scalar256 &l, const g1_affine &ds)
{
    g1_point d, s;
    to_jacobian(d, ds);
    secret_power(s, d, l);
    // The 32 bytes of h come first, then the 65-byte encoding of [l] ds, 97 bytes in all.
    scalar_to_bytes(sig, h);
    g1_to_bytes(sig + 32, s);
    wipe(&d, sizeof d);
}

} // namespace quillon::sm9
