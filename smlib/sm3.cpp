// SM3 hash with a caller-owned context.
#include "sm3_core.h"

#include <algorithm>

#include "internal.h"

namespace quillon {
namespace {

constexpr uint32_t initial_value[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                       0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// T_j rotated left by j, precomputed so the rounds add a constant.
constexpr uint32_t make_round_constant(unsigned j)
{
    const uint32_t t = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
    const unsigned n = j % 32;
    return n == 0 ? t : (t << n) | (t >> (32 - n));
}

struct round_constants {
    uint32_t k[64];
    constexpr round_constants() : k()
    {
        for (unsigned j = 0; j < 64; ++j)
            k[j] = make_round_constant(j);
    }
};
constexpr round_constants constants;

inline uint32_t p0(uint32_t x) { return x ^ rotl32(x, 9) ^ rotl32(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl32(x, 15) ^ rotl32(x, 23); }
inline uint32_t ff0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t ff1(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | ((x | y) & z); }
inline uint32_t gg1(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }

// Leaves x as it is, but the compiler cannot see through it, so it cannot
// regroup a sum that x is part of.
#define SM3_OPAQUE(x) asm("" : "+r"(x))

// One round but for P0: returns TT2, of which E's next value is P0, and
// moves B, D and F on as the next round has them; the caller rotates the
// roles of the eight registers instead of moving values between them. gg is
// GG(E, F, G), k is T_j <<< j, wi is W_j, wj is W_j ^ W_(j+4).
//
// Each round waits for the one before through A and E: SS1 comes two steps
// after E, and E's next value is P0 of TT2; A's next value is TT1, whose
// rotation by 12 and T_j come before E in SS1. The terms of TT1 and TT2 that
// do not wait for SS1 are summed first, those known before the round
// (D + W'_j, H + W_j) before the others, so that SS1 is added last; the
// compiler would otherwise regroup the sums and put SS1 in the middle. That
// leaves six steps from A to the next A, and from E to the next E six in
// rounds 0 to 15 and seven after, where GG takes two steps: two rotations
// and two XORs for P0 after the sum are what no grouping can shorten.
template <uint32_t (*FF)(uint32_t, uint32_t, uint32_t)>
[[gnu::always_inline]] inline uint32_t round_sums(uint32_t k, uint32_t gg, uint32_t a, uint32_t &b, uint32_t c,
                                                  uint32_t &d, uint32_t e, uint32_t &f, uint32_t h, uint32_t wi,
                                                  uint32_t wj)
{
    const uint32_t a12 = rotl32(a, 12);
    uint32_t a12k = a12 + k;
    SM3_OPAQUE(a12k);
    const uint32_t ss1 = rotl32(a12k + e, 7);
    uint32_t dw = d + wj;
    SM3_OPAQUE(dw);
    uint32_t hw = h + wi;
    SM3_OPAQUE(hw);
    uint32_t rest1 = FF(a, b, c) + dw;
    SM3_OPAQUE(rest1);
    uint32_t rest2 = gg + hw;
    SM3_OPAQUE(rest2);
    const uint32_t tt1 = (ss1 ^ a12) + rest1;
    const uint32_t tt2 = ss1 + rest2;
    b = rotl32(b, 9);
    d = tt1;
    f = rotl32(f, 19);
    return tt2;
}

// One round.
#define SM3_ROUND(j, FF, GG, A, B, C, D, E, F, G, H, wi, wj)                                    \
    H = p0(round_sums<FF>(constants.k[j], GG(E, F, G), A, B, C, D, E, F, H, wi, wj))

// The message schedule lives in sixteen locals, each replaced by W_(j+16)
// once W_j has been used.
#define SM3_EXPAND(w0, w3, w7, w10, w13)                                                         \
    (w0 = p1(w0 ^ w7 ^ rotl32(w13, 15)) ^ rotl32(w3, 7) ^ w10)

// The block's result joins the state.
[[gnu::always_inline]] inline void feed_forward(uint32_t state[8], const uint32_t (&words)[8])
{
    for (int i = 0; i < 8; ++i)
        state[i] ^= words[i];
}

// The compression, compiled once per instruction set that it has a path
// for (inlined into each path's function).
[[gnu::always_inline]] inline void compress_blocks(uint32_t state[8], const unsigned char *data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w0 = load_be32(data), w1 = load_be32(data + 4), w2 = load_be32(data + 8),
                 w3 = load_be32(data + 12), w4 = load_be32(data + 16), w5 = load_be32(data + 20),
                 w6 = load_be32(data + 24), w7 = load_be32(data + 28), w8 = load_be32(data + 32),
                 w9 = load_be32(data + 36), w10 = load_be32(data + 40), w11 = load_be32(data + 44),
                 w12 = load_be32(data + 48), w13 = load_be32(data + 52), w14 = load_be32(data + 56),
                 w15 = load_be32(data + 60);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];

        SM3_ROUND(0, ff0, ff0, a, b, c, d, e, f, g, h, w0, w0 ^ w4);
        SM3_ROUND(1, ff0, ff0, d, a, b, c, h, e, f, g, w1, w1 ^ w5);
        SM3_ROUND(2, ff0, ff0, c, d, a, b, g, h, e, f, w2, w2 ^ w6);
        SM3_ROUND(3, ff0, ff0, b, c, d, a, f, g, h, e, w3, w3 ^ w7);
        SM3_ROUND(4, ff0, ff0, a, b, c, d, e, f, g, h, w4, w4 ^ w8);
        SM3_ROUND(5, ff0, ff0, d, a, b, c, h, e, f, g, w5, w5 ^ w9);
        SM3_ROUND(6, ff0, ff0, c, d, a, b, g, h, e, f, w6, w6 ^ w10);
        SM3_ROUND(7, ff0, ff0, b, c, d, a, f, g, h, e, w7, w7 ^ w11);
        SM3_ROUND(8, ff0, ff0, a, b, c, d, e, f, g, h, w8, w8 ^ w12);
        SM3_ROUND(9, ff0, ff0, d, a, b, c, h, e, f, g, w9, w9 ^ w13);
        SM3_ROUND(10, ff0, ff0, c, d, a, b, g, h, e, f, w10, w10 ^ w14);
        SM3_ROUND(11, ff0, ff0, b, c, d, a, f, g, h, e, w11, w11 ^ w15);
        SM3_EXPAND(w0, w3, w7, w10, w13);
        SM3_ROUND(12, ff0, ff0, a, b, c, d, e, f, g, h, w12, w12 ^ w0);
        SM3_EXPAND(w1, w4, w8, w11, w14);
        SM3_ROUND(13, ff0, ff0, d, a, b, c, h, e, f, g, w13, w13 ^ w1);
        SM3_EXPAND(w2, w5, w9, w12, w15);
        SM3_ROUND(14, ff0, ff0, c, d, a, b, g, h, e, f, w14, w14 ^ w2);
        SM3_EXPAND(w3, w6, w10, w13, w0);
        SM3_ROUND(15, ff0, ff0, b, c, d, a, f, g, h, e, w15, w15 ^ w3);
        SM3_EXPAND(w4, w7, w11, w14, w1);
        SM3_ROUND(16, ff1, gg1, a, b, c, d, e, f, g, h, w0, w0 ^ w4);
        SM3_EXPAND(w5, w8, w12, w15, w2);
        SM3_ROUND(17, ff1, gg1, d, a, b, c, h, e, f, g, w1, w1 ^ w5);
        SM3_EXPAND(w6, w9, w13, w0, w3);
        SM3_ROUND(18, ff1, gg1, c, d, a, b, g, h, e, f, w2, w2 ^ w6);
        SM3_EXPAND(w7, w10, w14, w1, w4);
        SM3_ROUND(19, ff1, gg1, b, c, d, a, f, g, h, e, w3, w3 ^ w7);
        SM3_EXPAND(w8, w11, w15, w2, w5);
        SM3_ROUND(20, ff1, gg1, a, b, c, d, e, f, g, h, w4, w4 ^ w8);
        SM3_EXPAND(w9, w12, w0, w3, w6);
        SM3_ROUND(21, ff1, gg1, d, a, b, c, h, e, f, g, w5, w5 ^ w9);
        SM3_EXPAND(w10, w13, w1, w4, w7);
        SM3_ROUND(22, ff1, gg1, c, d, a, b, g, h, e, f, w6, w6 ^ w10);
        SM3_EXPAND(w11, w14, w2, w5, w8);
        SM3_ROUND(23, ff1, gg1, b, c, d, a, f, g, h, e, w7, w7 ^ w11);
        SM3_EXPAND(w12, w15, w3, w6, w9);
        SM3_ROUND(24, ff1, gg1, a, b, c, d, e, f, g, h, w8, w8 ^ w12);
        SM3_EXPAND(w13, w0, w4, w7, w10);
        SM3_ROUND(25, ff1, gg1, d, a, b, c, h, e, f, g, w9, w9 ^ w13);
        SM3_EXPAND(w14, w1, w5, w8, w11);
        SM3_ROUND(26, ff1, gg1, c, d, a, b, g, h, e, f, w10, w10 ^ w14);
        SM3_EXPAND(w15, w2, w6, w9, w12);
        SM3_ROUND(27, ff1, gg1, b, c, d, a, f, g, h, e, w11, w11 ^ w15);
        SM3_EXPAND(w0, w3, w7, w10, w13);
        SM3_ROUND(28, ff1, gg1, a, b, c, d, e, f, g, h, w12, w12 ^ w0);
        SM3_EXPAND(w1, w4, w8, w11, w14);
        SM3_ROUND(29, ff1, gg1, d, a, b, c, h, e, f, g, w13, w13 ^ w1);
        SM3_EXPAND(w2, w5, w9, w12, w15);
        SM3_ROUND(30, ff1, gg1, c, d, a, b, g, h, e, f, w14, w14 ^ w2);
        SM3_EXPAND(w3, w6, w10, w13, w0);
        SM3_ROUND(31, ff1, gg1, b, c, d, a, f, g, h, e, w15, w15 ^ w3);
        SM3_EXPAND(w4, w7, w11, w14, w1);
        SM3_ROUND(32, ff1, gg1, a, b, c, d, e, f, g, h, w0, w0 ^ w4);
        SM3_EXPAND(w5, w8, w12, w15, w2);
        SM3_ROUND(33, ff1, gg1, d, a, b, c, h, e, f, g, w1, w1 ^ w5);
        SM3_EXPAND(w6, w9, w13, w0, w3);
        SM3_ROUND(34, ff1, gg1, c, d, a, b, g, h, e, f, w2, w2 ^ w6);
        SM3_EXPAND(w7, w10, w14, w1, w4);
        SM3_ROUND(35, ff1, gg1, b, c, d, a, f, g, h, e, w3, w3 ^ w7);
        SM3_EXPAND(w8, w11, w15, w2, w5);
        SM3_ROUND(36, ff1, gg1, a, b, c, d, e, f, g, h, w4, w4 ^ w8);
        SM3_EXPAND(w9, w12, w0, w3, w6);
        SM3_ROUND(37, ff1, gg1, d, a, b, c, h, e, f, g, w5, w5 ^ w9);
        SM3_EXPAND(w10, w13, w1, w4, w7);
        SM3_ROUND(38, ff1, gg1, c, d, a, b, g, h, e, f, w6, w6 ^ w10);
        SM3_EXPAND(w11, w14, w2, w5, w8);
        SM3_ROUND(39, ff1, gg1, b, c, d, a, f, g, h, e, w7, w7 ^ w11);
        SM3_EXPAND(w12, w15, w3, w6, w9);
        SM3_ROUND(40, ff1, gg1, a, b, c, d, e, f, g, h, w8, w8 ^ w12);
        SM3_EXPAND(w13, w0, w4, w7, w10);
        SM3_ROUND(41, ff1, gg1, d, a, b, c, h, e, f, g, w9, w9 ^ w13);
        SM3_EXPAND(w14, w1, w5, w8, w11);
        SM3_ROUND(42, ff1, gg1, c, d, a, b, g, h, e, f, w10, w10 ^ w14);
        SM3_EXPAND(w15, w2, w6, w9, w12);
        SM3_ROUND(43, ff1, gg1, b, c, d, a, f, g, h, e, w11, w11 ^ w15);
        SM3_EXPAND(w0, w3, w7, w10, w13);
        SM3_ROUND(44, ff1, gg1, a, b, c, d, e, f, g, h, w12, w12 ^ w0);
        SM3_EXPAND(w1, w4, w8, w11, w14);
        SM3_ROUND(45, ff1, gg1, d, a, b, c, h, e, f, g, w13, w13 ^ w1);
        SM3_EXPAND(w2, w5, w9, w12, w15);
        SM3_ROUND(46, ff1, gg1, c, d, a, b, g, h, e, f, w14, w14 ^ w2);
        SM3_EXPAND(w3, w6, w10, w13, w0);
        SM3_ROUND(47, ff1, gg1, b, c, d, a, f, g, h, e, w15, w15 ^ w3);
        SM3_EXPAND(w4, w7, w11, w14, w1);
        SM3_ROUND(48, ff1, gg1, a, b, c, d, e, f, g, h, w0, w0 ^ w4);
        SM3_EXPAND(w5, w8, w12, w15, w2);
        SM3_ROUND(49, ff1, gg1, d, a, b, c, h, e, f, g, w1, w1 ^ w5);
        SM3_EXPAND(w6, w9, w13, w0, w3);
        SM3_ROUND(50, ff1, gg1, c, d, a, b, g, h, e, f, w2, w2 ^ w6);
        SM3_EXPAND(w7, w10, w14, w1, w4);
        SM3_ROUND(51, ff1, gg1, b, c, d, a, f, g, h, e, w3, w3 ^ w7);
        SM3_EXPAND(w8, w11, w15, w2, w5);
        SM3_ROUND(52, ff1, gg1, a, b, c, d, e, f, g, h, w4, w4 ^ w8);
        SM3_EXPAND(w9, w12, w0, w3, w6);
        SM3_ROUND(53, ff1, gg1, d, a, b, c, h, e, f, g, w5, w5 ^ w9);
        SM3_EXPAND(w10, w13, w1, w4, w7);
        SM3_ROUND(54, ff1, gg1, c, d, a, b, g, h, e, f, w6, w6 ^ w10);
        SM3_EXPAND(w11, w14, w2, w5, w8);
        SM3_ROUND(55, ff1, gg1, b, c, d, a, f, g, h, e, w7, w7 ^ w11);
        SM3_EXPAND(w12, w15, w3, w6, w9);
        SM3_ROUND(56, ff1, gg1, a, b, c, d, e, f, g, h, w8, w8 ^ w12);
        SM3_EXPAND(w13, w0, w4, w7, w10);
        SM3_ROUND(57, ff1, gg1, d, a, b, c, h, e, f, g, w9, w9 ^ w13);
        SM3_EXPAND(w14, w1, w5, w8, w11);
        SM3_ROUND(58, ff1, gg1, c, d, a, b, g, h, e, f, w10, w10 ^ w14);
        SM3_EXPAND(w15, w2, w6, w9, w12);
        SM3_ROUND(59, ff1, gg1, b, c, d, a, f, g, h, e, w11, w11 ^ w15);
        SM3_EXPAND(w0, w3, w7, w10, w13);
        SM3_ROUND(60, ff1, gg1, a, b, c, d, e, f, g, h, w12, w12 ^ w0);
        SM3_EXPAND(w1, w4, w8, w11, w14);
        SM3_ROUND(61, ff1, gg1, d, a, b, c, h, e, f, g, w13, w13 ^ w1);
        SM3_EXPAND(w2, w5, w9, w12, w15);
        SM3_ROUND(62, ff1, gg1, c, d, a, b, g, h, e, f, w14, w14 ^ w2);
        SM3_EXPAND(w3, w6, w10, w13, w0);
        SM3_ROUND(63, ff1, gg1, b, c, d, a, f, g, h, e, w15, w15 ^ w3);
        feed_forward(state, {a, b, c, d, e, f, g, h});
    }
}

void compress_portable(uint32_t state[8], const unsigned char *data, size_t blocks)
{
    compress_blocks(state, data, blocks);
}

#if defined(__x86_64__) && !defined(QUILLON_NO_CPU_PATHS)
// BMI2's rorx rotates into another register, which saves a move before each
// of the many rotations.
[[gnu::target("bmi2")]] void compress_bmi2(uint32_t state[8], const unsigned char *data, size_t blocks)
{
    compress_blocks(state, data, blocks);
}

// The message schedule on vectors: four words at a time, from the sixteen
// before them, while the rounds run on the general registers. The rounds
// read W_j and W'_j = W_j ^ W_(j+4) from memory, so the round loop holds the
// compression alone.
typedef uint32_t word_vector __attribute__((vector_size(16)));

[[gnu::always_inline]] inline word_vector rotl_words(word_vector x, int n) { return (x << n) | (x >> (32 - n)); }
[[gnu::always_inline]] inline word_vector p1_words(word_vector x) { return x ^ rotl_words(x, 15) ^ rotl_words(x, 23); }

struct vector_schedule {
    // The sixteen words before the next four, oldest first.
    word_vector x0, x1, x2, x3;
    alignas(64) uint32_t w[68];
    alignas(64) uint32_t wp[64];

    [[gnu::always_inline]] void load(const unsigned char *block)
    {
        typedef unsigned char bytes __attribute__((vector_size(16)));
        word_vector *const x[4] = {&x0, &x1, &x2, &x3};
        for (int i = 0; i < 4; ++i) {
            bytes b;
            std::memcpy(&b, block + 16 * i, sizeof b);
            *x[i] = reinterpret_cast<word_vector>(
                __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
            std::memcpy(w + 4 * i, x[i], sizeof *x[i]);
        }
        const word_vector pairs[3] = {x0 ^ x1, x1 ^ x2, x2 ^ x3};
        std::memcpy(wp, pairs, sizeof pairs);
    }

    // W_j .. W_(j+3) for j = 16 + 4 group, and W'_(j-4) .. W'_(j-1).
    [[gnu::always_inline]] void expand(int group)
    {
        const word_vector zero = {};
        const word_vector w9 = __builtin_shufflevector(x1, x2, 3, 4, 5, 6);  // W_(j-9) ..
        const word_vector w3 = __builtin_shufflevector(x3, zero, 1, 2, 3, 4); // W_(j-3) .. W_(j-1), 0
        const word_vector w13 = __builtin_shufflevector(x0, x1, 3, 4, 5, 6); // W_(j-13) ..
        const word_vector w6 = __builtin_shufflevector(x2, x3, 2, 3, 4, 5);  // W_(j-6) ..
        word_vector next = p1_words(x0 ^ w9 ^ rotl_words(w3, 15)) ^ rotl_words(w13, 7) ^ w6;
        // W_(j+3) takes W_j, made just now in lane 0; P1 is linear, so its
        // share is added on its own.
        next ^= p1_words(rotl_words(__builtin_shufflevector(zero, next, 0, 1, 2, 4), 15));
        const int j = 16 + 4 * group;
        std::memcpy(w + j, &next, sizeof next);
        const word_vector pairs = x3 ^ next;
        std::memcpy(wp + j - 4, &pairs, sizeof pairs);
        x0 = x1;
        x1 = x2;
        x2 = x3;
        x3 = next;
    }
};

// GG of the round after one of rounds 15 to 62, whose E is P0(tt2) = tt2 ^
// x, x = (tt2 <<< 9) ^ (tt2 <<< 17), and whose F and G are f and g. GG is
// linear in E: the part that waits for x goes in last, and GG is ready one
// step after E, where ((F ^ G) & E) ^ G takes two.
inline uint32_t next_gg1(uint32_t tt2, uint32_t x, uint32_t f, uint32_t g)
{
    const uint32_t m = f ^ g;
    uint32_t early = (tt2 & m) ^ g;
    SM3_OPAQUE(early);
    return early ^ (x & m);
}

// One of rounds 16 to 63 whose GG the round before made, in gg; it makes
// the next round's there. That takes a step off the path from E to the next
// E, six steps now as from A to the next A, for three instructions more a
// round: they cost more than the step saves where the rounds already run
// short of registers (the message schedule in general registers, or the
// rounds in a loop).
#define SM3_ROUND_GG_AHEAD(j, A, B, C, D, E, F, G, H, wi, wj)                                   \
    do {                                                                                         \
        const uint32_t tt2 = round_sums<ff1>(constants.k[j], gg, A, B, C, D, E, F, H, wi, wj);   \
        const uint32_t x = rotl32(tt2, 9) ^ rotl32(tt2, 17);                                     \
        gg = next_gg1(tt2, x, E, F);                                                             \
        H = tt2 ^ x;                                                                             \
    } while (0)

// One of rounds 0 to 15, whose GG(E, F, G) = E ^ F ^ G is ready with SS1.
#define SM3_EARLY_ROUND(j, ...) SM3_ROUND(j, ff0, ff0, __VA_ARGS__)

// Four rounds of the kind ROUND, the roles of the registers back where
// they started.
#define SM3_FOUR_ROUNDS(j, ROUND, w, wp)                                                         \
    do {                                                                                         \
        ROUND(j, a, b, c, d, e, f, g, h, w[j], wp[j]);                                           \
        ROUND(j + 1, d, a, b, c, h, e, f, g, w[j + 1], wp[j + 1]);                               \
        ROUND(j + 2, c, d, a, b, g, h, e, f, w[j + 2], wp[j + 2]);                               \
        ROUND(j + 3, b, c, d, a, f, g, h, e, w[j + 3], wp[j + 3]);                               \
    } while (0)

// Each four rounds come after the words of a round twelve later are made.
#define SM3_EXPAND_FOUR_ROUNDS(j, ROUND)                                                         \
    do {                                                                                         \
        if ((j) <= 48)                                                                           \
            schedule.expand((j) / 4);                                                            \
        SM3_FOUR_ROUNDS(j, ROUND, schedule.w, schedule.wp);                                      \
    } while (0)

// The compression on the vector schedule, compiled into each path below.
// Sixteen rounds to a step of the loops: with four, the loop's counter and
// the round constants' index take registers the rounds need; unrolled in
// full, the rounds run no faster in nearly twice the code. In rounds 0 to
// 15, GG(E, F, G) = E ^ F ^ G is no later than SS1, so those rounds make
// their own.
[[gnu::always_inline]] inline void compress_on_vector_schedule(uint32_t state[8], const unsigned char *data,
                                                              size_t blocks)
{
    vector_schedule schedule;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (; blocks > 0; --blocks, data += 64) {
        schedule.load(data);
        const uint32_t before[8] = {a, b, c, d, e, f, g, h};
#pragma GCC unroll 4
        for (int j = 0; j < 16; j += 4)
            SM3_EXPAND_FOUR_ROUNDS(j, SM3_EARLY_ROUND);
        uint32_t gg = gg1(e, f, g);
#pragma GCC unroll 4
        for (int j = 16; j < 64; j += 4)
            SM3_EXPAND_FOUR_ROUNDS(j, SM3_ROUND_GG_AHEAD);
        // The next block starts from these, so they stay in the general
        // registers: the compiler would otherwise gather them into a vector
        // for the XOR, and the next block's first round would wait for them
        // to come back.
        uint32_t *const words[8] = {&a, &b, &c, &d, &e, &f, &g, &h};
        for (int i = 0; i < 8; ++i) {
            *words[i] ^= before[i];
            SM3_OPAQUE(*words[i]);
        }
    }
    const uint32_t words[8] = {a, b, c, d, e, f, g, h};
    std::memcpy(state, words, sizeof words);
    wipe(&schedule, sizeof schedule);
}

[[gnu::target("bmi2,avx512f,avx512vl")]] void compress_avx512(uint32_t state[8], const unsigned char *data,
                                                               size_t blocks)
{
    compress_on_vector_schedule(state, data, blocks);
}

// The same where AVX2 has no vector rotation: the schedule's rotations take
// two shifts and an OR, on vectors still, beside the rounds.
[[gnu::target("bmi2,avx2")]] void compress_avx2(uint32_t state[8], const unsigned char *data, size_t blocks)
{
    compress_on_vector_schedule(state, data, blocks);
}
#endif

} // namespace

std::vector<sm3_path> sm3_usable_paths()
{
    std::vector<sm3_path> usable;
#if defined(__x86_64__) && !defined(QUILLON_NO_CPU_PATHS)
    if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        usable.push_back({"avx512", compress_avx512});
    if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("avx2"))
        usable.push_back({"avx2", compress_avx2});
    if (__builtin_cpu_supports("bmi2"))
        usable.push_back({"bmi2", compress_bmi2});
#endif
    usable.push_back({"portable", compress_portable});
    return usable;
}

void sm3_compress(uint32_t state[8], const unsigned char *data, size_t blocks)
{
    static const auto chosen = sm3_usable_paths().front().compress;
    chosen(state, data, blocks);
}

// The message words the compression spills, with room.
constexpr size_t sm3_stack_depth = 1024;

} // namespace quillon

using quillon::sm3_compress;

extern "C" {

QV_API void qv_sm3_init(qv_sm3_ctx *ctx)
{
    std::memcpy(ctx->state, quillon::initial_value, sizeof ctx->state);
    ctx->pending = 0;
    ctx->total = 0;
}

QV_API void qv_sm3_reset(qv_sm3_ctx *ctx)
{
    qv_sm3_init(ctx);
}

QV_API void qv_sm3_update(qv_sm3_ctx *ctx, const unsigned char *data, uint32_t len)
{
    const quillon::stack_scrub_on_exit scrub{quillon::sm3_stack_depth};
    if (data == nullptr || len == 0)
        return;
    ctx->total += len;
    if (ctx->pending > 0) {
        const uint32_t take = std::min<uint32_t>(64 - ctx->pending, len);
        std::memcpy(ctx->block + ctx->pending, data, take);
        ctx->pending += take;
        data += take;
        len -= take;
        if (ctx->pending < 64)
            return;
        sm3_compress(ctx->state, ctx->block, 1);
        ctx->pending = 0;
    }
    // Whole blocks go straight from the caller's buffer.
    const uint32_t blocks = len / 64;
    sm3_compress(ctx->state, data, blocks);
    data += size_t(blocks) * 64;
    len -= blocks * 64;
    std::memcpy(ctx->block, data, len);
    ctx->pending = len;
}

QV_API void qv_sm3_digest(qv_sm3_ctx *ctx, unsigned char out[32])
{
    const quillon::stack_scrub_on_exit scrub{quillon::sm3_stack_depth};
    const uint64_t bits = ctx->total * 8;
    uint32_t n = ctx->pending;
    ctx->block[n++] = 0x80;
    if (n > 56) {
        std::memset(ctx->block + n, 0, 64 - n);
        sm3_compress(ctx->state, ctx->block, 1);
        n = 0;
    }
    std::memset(ctx->block + n, 0, 56 - n);
    quillon::store_be32(ctx->block + 56, static_cast<uint32_t>(bits >> 32));
    quillon::store_be32(ctx->block + 60, static_cast<uint32_t>(bits));
    sm3_compress(ctx->state, ctx->block, 1);
    for (int i = 0; i < 8; ++i)
        quillon::store_be32(out + 4 * i, ctx->state[i]);
    quillon::wipe(ctx->block, sizeof ctx->block);
    qv_sm3_init(ctx);
}

QV_API void qv_do_sm3(unsigned char out[32], const unsigned char *data, uint32_t len)
{
    qv_sm3_ctx ctx;
    qv_sm3_init(&ctx);
    qv_sm3_update(&ctx, data, len);
    qv_sm3_digest(&ctx, out);
}

QV_API void qv_sm3_state_copy(qv_sm3_ctx *dst, const qv_sm3_ctx *src)
{
    std::memcpy(dst->state, src->state, sizeof dst->state);
    std::memcpy(dst->block, src->block, sizeof dst->block);
    dst->pending = src->pending;
    dst->total = src->total;
}

} // extern "C"
