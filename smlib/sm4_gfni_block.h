// One SM4 block at a time on the GF(2^8) affine instructions, for CBC
// encryption, where each round waits for the one before: the path is as
// short as the rounds allow.
//
// The words are kept mapped byte by byte by phi A (sm4_gfni_sbox.h), so a
// round starts with the inverse step at once: u = X1 + X2 + X3 + K with
// K = phi A rk + phi C is phi A (x1 + x2 + x3 + rk) + phi C. The same
// inverse instruction also finishes L, mapped: with P and Q shifting each
// byte left by 2 and right by 6, B <<< 2 = P B + ((Q B) <<< 8), and
//   phi A L(S) = T0 + (T1 <<< 8) + (T1 <<< 16) + (T2 <<< 24)
// where T0 = phi A (1 + P) S, T1 = phi A (P + Q) S, T2 = phi A (1 + Q) S:
// three inverse-and-affine steps side by side on the same input, then
// rotations by whole bytes.
#ifndef QUILLON_SM4_GFNI_BLOCK_H
#define QUILLON_SM4_GFNI_BLOCK_H

#include "sm4_gfni_sbox.h"

namespace quillon {
namespace {

constexpr uint8_t shift_p(uint8_t x) { return static_cast<uint8_t>(x << 2); }
constexpr uint8_t shift_q(uint8_t x) { return static_cast<uint8_t>(x >> 6); }

// One of T0, T1, T2: the map N, applied to S = (A phi^-1) inv(u) + C.
struct mapped_output {
    long long matrix;
    int constant;
};
template <typename Map> constexpr mapped_output mapped_sbox(Map n)
{
    return {matrix_of([n](uint8_t v) { return n(a_phi_inverse_map(v)); }), n(sbox_c)};
}

constexpr mapped_output t0 = mapped_sbox([](uint8_t s) { return phi_a_map(s ^ shift_p(s)); });
constexpr mapped_output t1 = mapped_sbox([](uint8_t s) { return phi_a_map(shift_p(s) ^ shift_q(s)); });
constexpr mapped_output t2 = mapped_sbox([](uint8_t s) { return phi_a_map(s ^ shift_q(s)); });
constexpr long long phi_a_inverse = matrix_of([](uint8_t y) { return preimage(phi_a_map, y); });

struct gfni_block {
    [[gnu::always_inline]] QUILLON_SM4_TARGET static __m128i as_m128(block_vector v)
    {
        return reinterpret_cast<__m128i>(v);
    }

    QUILLON_SM4_TARGET static void spread_keys(block_vector (&keys)[32], const uint32_t rk[32])
    {
        for (int i = 0; i < 32; ++i)
            keys[i] = reinterpret_cast<block_vector>(
                _mm_gf2p8affine_epi64_epi8(as_m128(block_vector{} + rk[i]), _mm_set1_epi64x(phi_a), phi_c));
    }

    template <int Constant>
    [[gnu::always_inline]] QUILLON_SM4_TARGET static block_vector inverse_step(block_vector u, long long matrix)
    {
        return reinterpret_cast<block_vector>(
            _mm_gf2p8affineinv_epi64_epi8(as_m128(u), _mm_set1_epi64x(matrix), Constant));
    }

    // target += phi A L(S) for the round's input u, and u becomes the next
    // round's input, target + q + r + the next key. The terms that do not
    // wait for the rotations are added first, so that only the rotations
    // and one addition follow the inverse step.
    [[gnu::always_inline]] QUILLON_SM4_TARGET static void round(block_vector &u, block_vector &target, block_vector q,
                                                                block_vector r, block_vector next_key)
    {
        // The two that the rotations wait for go first.
        const block_vector b = inverse_step<t1.constant>(u, t1.matrix);
        const block_vector c = inverse_step<t2.constant>(u, t2.matrix);
        const block_vector a = inverse_step<t0.constant>(u, t0.matrix);
        const block_vector rotated = rotate_left(b, 8) ^ rotate_left(b, 16) ^ rotate_left(c, 24);
        target ^= a;
        block_vector ready = target ^ q ^ r ^ next_key;
        // An empty statement the compiler cannot see through, or it would
        // regroup the additions and put two of them after the rotations.
        asm("" : "+v"(ready));
        u = ready ^ rotated;
        target ^= rotated;
    }

    [[gnu::always_inline]] QUILLON_SM4_TARGET static block_vector map_bytes(block_vector v, long long matrix)
    {
        return reinterpret_cast<block_vector>(_mm_gf2p8affine_epi64_epi8(as_m128(v), _mm_set1_epi64x(matrix), 0));
    }

    QUILLON_SM4_TARGET static spread_words enter(block_vector block) { return spread(map_bytes(block, phi_a)); }
    QUILLON_SM4_TARGET static block_vector leave(const spread_words &x)
    {
        return map_bytes(gather(x), phi_a_inverse);
    }

    // The 32 rounds; the words end in the order of the output block.
    QUILLON_SM4_TARGET static void crypt(const block_vector (&keys)[32], spread_words &x)
    {
        block_vector(&w)[4] = x.w;
        block_vector u = w[1] ^ w[2] ^ w[3] ^ keys[0];
        // The last round's next input is not used.
        for (int i = 0; i < 32; i += 4) {
            round(u, w[0], w[2], w[3], keys[i + 1]);
            round(u, w[1], w[3], w[0], keys[i + 2]);
            round(u, w[2], w[0], w[1], keys[i + 3]);
            round(u, w[3], w[1], w[2], keys[(i + 4) % 32]);
        }
        std::swap(w[0], w[3]);
        std::swap(w[1], w[2]);
    }
};

} // namespace
} // namespace quillon

#endif
