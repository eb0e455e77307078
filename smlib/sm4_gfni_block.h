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
// inverse-and-affine steps on the same input, then rotations by whole
// bytes.
//
// Each word is held with its four rotations by whole bytes in the four
// lanes of a vector, lane k rotated by 8k bits (word_rotations): rotating
// the word is then moving the lanes, which the processor does beside the
// affine instructions rather than in their queue.
#ifndef QUILLON_SM4_GFNI_BLOCK_H
#define QUILLON_SM4_GFNI_BLOCK_H

#include "sm4_gfni_sbox.h"

// 1 where the instruction set has three-input logic (AVX-512).
#ifndef QUILLON_SM4_TERNARY_LOGIC
#define QUILLON_SM4_TERNARY_LOGIC 0
#endif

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

// Lane k of the result is lane k + n of v: for a vector of a word's
// rotations, the word rotated left by 8n bits.
template <int N> [[gnu::always_inline]] QUILLON_SM4_TARGET inline block_vector rotate_lanes(block_vector v)
{
    return __builtin_shufflevector(v, v, N % 4, (N + 1) % 4, (N + 2) % 4, (N + 3) % 4);
}

// Word J of a block as its rotations: byte b of lane k is byte b - k of
// the word (modulo 4).
template <int J, size_t... I>
[[gnu::always_inline]] QUILLON_SM4_TARGET inline block_vector word_rotations(block_vector block,
                                                                             std::index_sequence<I...>)
{
    typedef unsigned char bytes __attribute__((vector_size(16)));
    const bytes b = reinterpret_cast<bytes>(block);
    return reinterpret_cast<block_vector>(__builtin_shufflevector(b, b, (4 * J + (I % 4 + 4 - I / 4) % 4)...));
}

struct gfni_block {
    [[gnu::always_inline]] QUILLON_SM4_TARGET static __m128i as_m128(block_vector v)
    {
        return reinterpret_cast<__m128i>(v);
    }

    // The key of the first round, and the sums of the keys of neighbouring
    // rounds (the last with nothing after it), which step each round's
    // input to the next.
    struct key_vectors {
        block_vector first;
        block_vector step[32];
    };

    QUILLON_SM4_TARGET static void spread_keys(key_vectors &keys, const uint32_t rk[32])
    {
        block_vector mapped[32];
        for (int i = 0; i < 32; ++i) {
            const block_vector rotations = {rk[i], rotl32(rk[i], 8), rotl32(rk[i], 16), rotl32(rk[i], 24)};
            mapped[i] = reinterpret_cast<block_vector>(
                _mm_gf2p8affine_epi64_epi8(as_m128(rotations), _mm_set1_epi64x(phi_a), phi_c));
        }
        keys.first = mapped[0];
        for (int i = 0; i < 31; ++i)
            keys.step[i] = mapped[i] ^ mapped[i + 1];
        keys.step[31] = mapped[31];
        wipe(mapped, sizeof mapped);
    }

    template <int Constant>
    [[gnu::always_inline]] QUILLON_SM4_TARGET static block_vector inverse_step(block_vector u, long long matrix)
    {
        return reinterpret_cast<block_vector>(
            _mm_gf2p8affineinv_epi64_epi8(as_m128(u), _mm_set1_epi64x(matrix), Constant));
    }

    // a + b + c, where a is the term that comes last. With three-input
    // logic, one instruction with a as the operand that the result
    // overwrites: some processors pass that one through a cycle sooner than
    // the others. Without, b + c first. Written out, because the compiler
    // would otherwise choose the operands itself and regroup the sums of a
    // round.
    [[gnu::always_inline]] QUILLON_SM4_TARGET static block_vector add3(block_vector a, block_vector b, block_vector c)
    {
#if QUILLON_SM4_TERNARY_LOGIC
        asm("vpternlogd $0x96, %2, %1, %0" : "+v"(a) : "v"(b), "v"(c));
        return a;
#else
        block_vector earlier = b ^ c;
        asm("" : "+v"(earlier));
        return a ^ earlier;
#endif
    }

    // The word a round replaces, X_i, waiting to become X_(i+4) = X_i + L:
    // L is the round's next input less its stepped one, so this is finished
    // in the round after, once that round's inverse steps are under way.
    struct pending_word {
        block_vector *word;
        block_vector stepped;
    };

    // For a first round, which has no word before it to finish: it finishes
    // a scratch vector instead.
    [[gnu::always_inline]] QUILLON_SM4_TARGET static pending_word nothing_pending(block_vector &scratch)
    {
        return {&scratch, block_vector{}};
    }

    // One round. u holds its input twice, the second rotated by 8 bits, and
    // becomes the next round's; target, the word the round replaces, is left
    // pending, and the word pending from the round before is finished.
    // stepped is the input plus the step X_i + X_(i+1) + K_i + K_(i+1), in
    // both forms: the next input is that plus L, since this one and the next
    // both contain X_(i+2) + X_(i+3). It is made here from basis (the input,
    // but for a block's first round in CBC, see chain_blocks) and step.
    //
    // With v = u <<< 8, every term of L in either form is one of four
    // inverse steps, or one of them rotated:
    //   L       = T0 u + T1 v + (T1 v <<< 8) + (T2 u <<< 24)
    //   L <<< 8 = T0 v + (T1 v <<< 8) + (T1 v <<< 16) + T2 u
    // (the steps commute with rotations by bytes). The four steps go two by
    // two through the processor, those that the rotations wait for first;
    // the terms not rotated go in while the rotations are made, so that each
    // form takes two three-way additions after the steps.
    [[gnu::always_inline]] QUILLON_SM4_TARGET static void round(block_vector (&u)[2], const block_vector (&basis)[2],
                                                                block_vector step, block_vector &target,
                                                                pending_word &pending)
    {
        const block_vector rotated_step = rotate_lanes<1>(step);
#if QUILLON_SM4_TERNARY_LOGIC
        // In one block, in this order: the round is a chain of latencies,
        // and the processor starts the oldest of the instructions ready. The
        // two steps whose outputs are rotated go first, then the stepped
        // inputs, the other two steps and the pending word (which no round
        // waits for), then the rotations and the two levels of additions.
        block_vector a0, a1, b1, c0, b1_8, b1_16, c0_24, stepped0, stepped1;
        asm("vgf2p8affineinvqb %[k1], %[m1], %[u1], %[b1]\n\t"
            "vgf2p8affineinvqb %[k2], %[m2], %[u0], %[c0]\n\t"
            "vpxord %[step], %[v0], %[s0]\n\t"
            "vpxord %[rstep], %[v1], %[s1]\n\t"
            "vgf2p8affineinvqb %[k0], %[m0], %[u0], %[a0]\n\t"
            "vgf2p8affineinvqb %[k0], %[m0], %[u1], %[a1]\n\t"
            "vpternlogd $0x96, %[v0], %[ps], %[pw]\n\t"
            "vpshufd $0x39, %[b1], %[b1_8]\n\t"
            "vpshufd $0x4e, %[b1], %[b1_16]\n\t"
            "vpshufd $0x93, %[c0], %[c0_24]\n\t"
            "vpternlogd $0x96, %[b1], %[s0], %[a0]\n\t"
            "vpternlogd $0x96, %[c0], %[s1], %[a1]\n\t"
            "vpternlogd $0x96, %[b1_8], %[c0_24], %[a0]\n\t"
            "vpternlogd $0x96, %[b1_8], %[b1_16], %[a1]"
            : [a0] "=&v"(a0), [a1] "=&v"(a1), [b1] "=&v"(b1), [c0] "=&v"(c0), [b1_8] "=&v"(b1_8),
              [b1_16] "=&v"(b1_16), [c0_24] "=&v"(c0_24), [s0] "=&v"(stepped0), [s1] "=&v"(stepped1),
              [pw] "+v"(*pending.word)
            : [u0] "v"(u[0]), [u1] "v"(u[1]), [v0] "v"(basis[0]), [v1] "v"(basis[1]), [step] "v"(step),
              [rstep] "v"(rotated_step), [ps] "v"(pending.stepped), [m0] "v"(_mm_set1_epi64x(t0.matrix)),
              [m1] "v"(_mm_set1_epi64x(t1.matrix)), [m2] "v"(_mm_set1_epi64x(t2.matrix)), [k0] "i"(t0.constant),
              [k1] "i"(t1.constant), [k2] "i"(t2.constant));
        u[0] = a0;
        u[1] = a1;
#else
        *pending.word = add3(basis[0], pending.stepped, *pending.word);
        const block_vector stepped0 = basis[0] ^ step, stepped1 = basis[1] ^ rotated_step;
        const block_vector b1 = inverse_step<t1.constant>(u[1], t1.matrix);
        const block_vector c0 = inverse_step<t2.constant>(u[0], t2.matrix);
        const block_vector a0 = inverse_step<t0.constant>(u[0], t0.matrix);
        const block_vector a1 = inverse_step<t0.constant>(u[1], t0.matrix);
        const block_vector b1_8 = rotate_lanes<1>(b1), b1_16 = rotate_lanes<2>(b1), c0_24 = rotate_lanes<3>(c0);
        u[0] = add3(add3(a0, b1, stepped0), b1_8, c0_24);
        u[1] = add3(add3(a1, c0, stepped1), b1_8, b1_16);
#endif
        pending = {&target, stepped0};
    }

    // The word pending after a run of rounds, given their last next input.
    [[gnu::always_inline]] QUILLON_SM4_TARGET static void finish(const pending_word &pending, block_vector next)
    {
        *pending.word = add3(next, pending.stepped, *pending.word);
    }

    // Rounds First .. First + sizeof...(I) - 1, each replacing the word its
    // number names (modulo 4).
    template <size_t First, size_t... I>
    [[gnu::always_inline]] QUILLON_SM4_TARGET static void rounds(const key_vectors &keys, block_vector (&w)[4],
                                                                 block_vector (&u)[2], pending_word &pending,
                                                                 std::index_sequence<I...>)
    {
        (round(u, u, w[(First + I) % 4] ^ w[(First + I + 1) % 4] ^ keys.step[First + I], w[(First + I) % 4],
               pending),
         ...);
    }

    [[gnu::always_inline]] QUILLON_SM4_TARGET static block_vector map_bytes(block_vector v, long long matrix)
    {
        return reinterpret_cast<block_vector>(_mm_gf2p8affine_epi64_epi8(as_m128(v), _mm_set1_epi64x(matrix), 0));
    }

    QUILLON_SM4_TARGET static spread_words enter(block_vector block)
    {
        const block_vector mapped = map_bytes(block, phi_a);
        constexpr auto bytes = std::make_index_sequence<16>();
        return {{word_rotations<0>(mapped, bytes), word_rotations<1>(mapped, bytes),
                 word_rotations<2>(mapped, bytes), word_rotations<3>(mapped, bytes)}};
    }

    // Lane 0 of each word is the word itself.
    QUILLON_SM4_TARGET static block_vector leave(const spread_words &x)
    {
        return map_bytes(gather(x), phi_a_inverse);
    }

    // The 32 rounds; the words end in the order of the output block.
    QUILLON_SM4_TARGET static void crypt(const key_vectors &keys, spread_words &x)
    {
        block_vector(&w)[4] = x.w;
        const block_vector first = w[1] ^ w[2] ^ w[3] ^ keys.first;
        block_vector u[2] = {first, rotate_lanes<1>(first)};
        block_vector scratch = {};
        pending_word pending = nothing_pending(scratch);
        // The last round's next input serves only to finish its word.
        rounds<0>(keys, w, u, pending, std::make_index_sequence<32>());
        finish(pending, u[0]);
        std::swap(w[0], w[3]);
        std::swap(w[1], w[2]);
    }

    // CBC encryption of blocks after the chaining value, which ends as the
    // last ciphertext block. A block's first round does not wait for the
    // last round of the block before: its input X'1 + X'2 + X'3 + K0 is
    // that block's last input but one, u31 = X32 + X33 + X34 + K31, plus
    // words of the plaintext and keys; and its step X'0 + X'1 + K0 + K1
    // takes the block's last output X35 through u32 = X33 + X34 + X35 (the
    // last step adds K31 alone).
    QUILLON_SM4_TARGET static void chain_blocks(const key_vectors &keys, spread_words &chain, const unsigned char *in,
                                                unsigned char *out, size_t blocks)
    {
        if (blocks == 0)
            return;
        block_vector(&w)[4] = chain.w;
        chain ^= enter(swap_words(load_vector<block_vector>(in)));
        const block_vector first = w[1] ^ w[2] ^ w[3] ^ keys.first;
        block_vector u[2] = {first, rotate_lanes<1>(first)};
        block_vector scratch = {};
        pending_word pending = nothing_pending(scratch);
        rounds<0>(keys, w, u, pending, std::make_index_sequence<1>());
        for (;;) {
            rounds<1>(keys, w, u, pending, std::make_index_sequence<30>());
            const block_vector last_but_one[2] = {u[0], u[1]};
            rounds<31>(keys, w, u, pending, std::make_index_sequence<1>());
            finish(pending, u[0]);
            std::swap(w[0], w[3]);
            std::swap(w[1], w[2]);
            store_vector(out, swap_words(leave(chain)));
            if (--blocks == 0)
                return;
            in += 16;
            out += 16;
            // w is now X35, X34, X33, X32.
            const spread_words p = enter(swap_words(load_vector<block_vector>(in)));
            const block_vector early = p.w[1] ^ p.w[2] ^ p.w[3] ^ keys.first ^ keys.step[31];
            const block_vector next[2] = {last_but_one[0] ^ early, last_but_one[1] ^ rotate_lanes<1>(early)};
            const block_vector rest = next[0] ^ w[2] ^ p.w[0] ^ p.w[1] ^ keys.step[0];
            const block_vector last[2] = {u[0], u[1]};
            chain ^= p;
            u[0] = next[0];
            u[1] = next[1];
            pending = nothing_pending(scratch);
            round(u, last, rest, w[0], pending);
        }
    }
};

} // namespace
} // namespace quillon

#endif
