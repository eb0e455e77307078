/*
 * Scalars as four 64-bit limbs, least significant first, tied to the group order N. Bytes convert
 * big-endian, and fresh_scalar maps any 32 bytes into [1, N - 1] by masks. H1 and H2 feed a prefix
 * and inputs to SM3, and hash_to_range_from reduces 320 bits of two counter digests into [1, N -
 * 1]. Modular arithmetic goes through one constant-time context for N.
 */
#include "scalar.h"

#include <gmp.h>

#include <utility>

namespace quillon::sm9 {
namespace {

using pairing::group_order;
using pairing::group_order_minus_one;

// r = a - b over four limbs; returns the borrow.
uint64_t sub_limbs(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        // A negative 128-bit difference wraps, so its high half is all ones, and its low bit is
        // the borrow into the next limb.
        const pairing::u128 s = pairing::u128(a[i]) - b[i] - borrow;
        r[i] = uint64_t(s);
        borrow = uint64_t(s >> 64) & 1;
    }
    return borrow;
}

} // namespace

void scalar_from_bytes(scalar256 &r, const unsigned char in[32])
{
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        for (int j = 0; j < 8; ++j)
            v = (v << 8) | in[(3 - i) * 8 + j];
        r.v[i] = v;
    }
}

void scalar_to_bytes(unsigned char out[32], const scalar256 &k)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            out[(3 - i) * 8 + j] = static_cast<unsigned char>(k.v[i] >> (56 - 8 * j));
}

bool scalar_is_zero(const scalar256 &k) { return (k.v[0] | k.v[1] | k.v[2] | k.v[3]) == 0; }

bool scalar_in_range(const scalar256 &k)
{
    uint64_t d[4];
    return !scalar_is_zero(k) && sub_limbs(d, k.v, group_order.v) != 0;
}

void fresh_scalar(scalar256 &r, unsigned char *given)
{
    unsigned char own[32];
    unsigned char *bytes = given;
    if (bytes == nullptr) {
        random_bytes(own, sizeof own);
        bytes = own;
    }
    scalar256 v;
    scalar_from_bytes(v, bytes);
    wipe(bytes, 32);
    // 0 becomes 1 and v >= N becomes v - (N - 1), below N; no branch on v.
    const uint64_t zero = ct::words_zero_mask(v.v, 4);
    scalar256 above;
    // below_n is all ones when v < N. The next line computes v - (N - 1) for the other case, so v
    // = N gives 1.
    const uint64_t below_n = ct::mask_from_bit(sub_limbs(above.v, v.v, group_order.v));
    sub_limbs(above.v, v.v, group_order_minus_one.v);
    r = above;
    ct::select_words(r.v, v.v, below_n, 4);
    // For v = 0 the mask kept v itself, so setting bit 0 gives 1. For any other v, zero is 0 and
    // nothing changes.
    r.v[0] |= zero & 1;
    wipe(&v, sizeof v);
    wipe(&above, sizeof above);
}

void step_nonce(scalar256 &k)
{
    static const scalar256 two = {{2, 0, 0, 0}};
    scalar_add(k, k, two);
}

void hash_to_range_from(scalar256 &r, const qv_sm3_ctx &absorbed)
{
    unsigned char ha[64];
    // Each counter hashes a fresh copy of the absorbed state, so the two digests differ only in
    // the counter.
    for (uint32_t ct = 1; ct <= 2; ++ct) {
        qv_sm3_ctx c;
        qv_sm3_state_copy(&c, &absorbed);
        unsigned char counter[4];
        store_be32(counter, ct);
        qv_sm3_update(&c, counter, 4);
        qv_sm3_digest(&c, ha + 32 * (ct - 1));
    }
    // h = (Ha mod (N - 1)) + 1 over the first 320 bits. The hash values are
    // public (they are sent, or derive from public data).
    ct::declassify(ha, 40);
    mpz_t value, n1;
    mpz_init(value);
    // Only the first 40 bytes, read big-endian, form Ha. The last 24 bytes of the second digest
    // are dropped.
    mpz_import(value, 40, 1, 1, 0, 0, ha);
    mpz_roinit_n(n1, reinterpret_cast<const mp_limb_t *>(group_order_minus_one.v), 4);
    mpz_mod(value, value, n1);
    mpz_add_ui(value, value, 1);
    // mpz_export writes only the words the value needs, so r is cleared first to keep its upper
    // limbs zero.
    r = scalar256{};
    mpz_export(r.v, nullptr, -1, sizeof(uint64_t), 0, 0, value);
    mpz_clear(value);
    wipe(ha, sizeof ha);
}

void hash_to_range(scalar256 &r, unsigned char prefix, const unsigned char *z1, size_t z1len,
                   const unsigned char *z2, size_t z2len)
{
    qv_sm3_ctx c;
    qv_sm3_init(&c);
    qv_sm3_update(&c, &prefix, 1);
    for (const auto &[p, n] : {std::pair{z1, z1len}, std::pair{z2, z2len}}) {
        for (size_t done = 0; done < n;) {
            // Pieces of at most 2^30 bytes keep each length within the 32-bit count of the update.
            // A zero length skips the loop.
            const uint32_t piece = static_cast<uint32_t>(n - done < 0x40000000 ? n - done : 0x40000000);
            qv_sm3_update(&c, p + done, piece);
            done += piece;
        }
    }
    hash_to_range_from(r, c);
}

const ct::mod256 &order_modulus()
{
    // The function-local static is built once, on first use, and shared by all four operations.
    static const ct::mod256 ctx = [] {
        ct::mod256 c;
        ct::mod256_init(c, group_order.v);
        return c;
    }();
    return ctx;
}

void scalar_add(scalar256 &r, const scalar256 &a, const scalar256 &b) { ct::mod256_add(r.v, a.v, b.v, order_modulus()); }
void scalar_sub(scalar256 &r, const scalar256 &a, const scalar256 &b) { ct::mod256_sub(r.v, a.v, b.v, order_modulus()); }
void scalar_mul(scalar256 &r, const scalar256 &a, const scalar256 &b) { ct::mod256_mul(r.v, a.v, b.v, order_modulus()); }
void scalar_inv(scalar256 &r, const scalar256 &a) { ct::mod256_inv_prime(r.v, a.v, order_modulus()); }

} // namespace quillon::sm9
