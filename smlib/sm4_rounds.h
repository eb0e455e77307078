// The SM4 rounds, key schedule and block loops over an S-box policy, which
// provides sbox() on one 32-bit word and on a vector of them (each byte
// substituted). Included by one file per engine: everything here has
// internal linkage, so that each engine's copy keeps its own instruction set.
// An engine's file may define QUILLON_SM4_TARGET (a target attribute) before
// including it, to compile that copy for the instruction set it needs.
#ifndef QUILLON_SM4_ROUNDS_H
#define QUILLON_SM4_ROUNDS_H

#include "internal.h"
#include "sm4_engine.h"
#include "word_io.h"

#ifndef QUILLON_SM4_TARGET
#define QUILLON_SM4_TARGET
#endif

namespace quillon {
namespace {

// Blocks side by side: lane b of word w holds word w of block b. An engine
// picks the vector (Lane) and how many of them hold one word (Count); by
// default two 128-bit vectors, eight blocks.
typedef uint32_t lane_word __attribute__((vector_size(16)));

template <typename W> [[gnu::always_inline]] QUILLON_SM4_TARGET inline W rotate_left(W x, int n)
{
    return (x << n) | (x >> (32 - n));
}

constexpr uint32_t family_key[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

template <typename Sbox, typename Lane = lane_word, size_t Count = 2> struct sm4_rounds {
    static constexpr size_t lanes = sizeof(Lane) / 4 * Count;

    // The round transform: S-box, then L(B) = B ^ (B <<< 2) ^ (B <<< 10) ^
    // (B <<< 18) ^ (B <<< 24).
    template <typename W> [[gnu::always_inline]] QUILLON_SM4_TARGET static W round_t(W x)
    {
        const W s = Sbox::sbox(x);
        return s ^ rotate_left(s, 2) ^ rotate_left(s, 10) ^ rotate_left(s, 18) ^ rotate_left(s, 24);
    }

    QUILLON_SM4_TARGET static void expand_key(uint32_t rk[32], const unsigned char key[16], bool decrypt)
    {
        uint32_t k[4];
        for (int i = 0; i < 4; ++i)
            k[i] = load_be32(key + 4 * i) ^ family_key[i];
        for (uint32_t i = 0; i < 32; ++i) {
            // CK_i,j = (4i + j) * 7 mod 256
            uint32_t ck = 0;
            for (uint32_t j = 0; j < 4; ++j)
                ck = (ck << 8) | (((4 * i + j) * 7) & 0xFF);
            // The schedule's own transform: S-box, then L'(B) = B ^ (B <<< 13) ^ (B <<< 23).
            const uint32_t s = Sbox::sbox(k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ ck);
            const uint32_t next = k[i % 4] ^ s ^ rotl32(s, 13) ^ rotl32(s, 23);
            k[i % 4] = next;
            rk[decrypt ? 31 - i : i] = next;
        }
        wipe(k, sizeof k);
    }

    // The 32 rounds on one block held in words.
    QUILLON_SM4_TARGET static void crypt_words(const uint32_t rk[32], uint32_t x[4])
    {
        for (int i = 0; i < 32; ++i)
            x[i % 4] ^= round_t(x[(i + 1) % 4] ^ x[(i + 2) % 4] ^ x[(i + 3) % 4] ^ rk[i]);
    }

    QUILLON_SM4_TARGET static void crypt_block(const uint32_t rk[32], const unsigned char *in, unsigned char *out)
    {
        uint32_t x[4] = {load_word(in), load_word(in + 4), load_word(in + 8), load_word(in + 12)};
        crypt_words(rk, x);
        store_word(out, x[3]);
        store_word(out + 4, x[2]);
        store_word(out + 8, x[1]);
        store_word(out + 12, x[0]);
        wipe(x, sizeof x);
    }

    // One round on every lane: target ^= T(p ^ q ^ r ^ k).
    [[gnu::always_inline]] QUILLON_SM4_TARGET static void lane_round(Lane (&target)[Count], const Lane (&p)[Count],
                                                                     const Lane (&q)[Count], const Lane (&r)[Count],
                                                                     uint32_t k)
    {
        for (size_t v = 0; v < Count; ++v)
            target[v] ^= round_t(p[v] ^ q[v] ^ k ^ r[v]);
    }

    // Several independent blocks, round by round.
    QUILLON_SM4_TARGET static void crypt_lanes(const uint32_t rk[32], const unsigned char *in, unsigned char *out)
    {
        uint32_t words[4][lanes];
        for (size_t b = 0; b < lanes; ++b)
            for (size_t w = 0; w < 4; ++w)
                words[w][b] = load_be32(in + 16 * b + 4 * w);
        Lane x[4][Count];
        std::memcpy(x, words, sizeof x);
        // Four rounds per step, so that every word stays in a register.
        for (int i = 0; i < 32; i += 4) {
            lane_round(x[0], x[1], x[2], x[3], rk[i]);
            lane_round(x[1], x[2], x[3], x[0], rk[i + 1]);
            lane_round(x[2], x[3], x[0], x[1], rk[i + 2]);
            lane_round(x[3], x[0], x[1], x[2], rk[i + 3]);
        }
        std::memcpy(words, x, sizeof x);
        for (size_t b = 0; b < lanes; ++b)
            for (size_t w = 0; w < 4; ++w)
                store_be32(out + 16 * b + 4 * w, words[3 - w][b]);
        wipe(words, sizeof words);
        wipe(x, sizeof x);
    }

    QUILLON_SM4_TARGET static void crypt_blocks(const uint32_t rk[32], const unsigned char *in, unsigned char *out,
                                                size_t blocks)
    {
        for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes)
            crypt_lanes(rk, in, out);
        if (blocks > 1 && 16 * blocks >= lanes) {
            // A tail of a sixteenth of the lanes or more still runs side by
            // side, padded: that costs less than the blocks one by one.
            unsigned char tail[16 * lanes] = {};
            std::memcpy(tail, in, 16 * blocks);
            crypt_lanes(rk, tail, tail);
            std::memcpy(out, tail, 16 * blocks);
            wipe(tail, sizeof tail);
            return;
        }
        for (; blocks > 0; --blocks, in += 16, out += 16)
            crypt_block(rk, in, out);
    }

    // Serial by nature, so the chaining value stays in registers between
    // blocks instead of going through memory.
    QUILLON_SM4_TARGET static void cbc_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in,
                            unsigned char *out, size_t blocks)
    {
        uint32_t c0 = load_word(iv), c1 = load_word(iv + 4), c2 = load_word(iv + 8), c3 = load_word(iv + 12);
        uint32_t x[4];
        for (; blocks > 0; --blocks, in += 16, out += 16) {
            x[0] = load_word(in) ^ c0;
            x[1] = load_word(in + 4) ^ c1;
            x[2] = load_word(in + 8) ^ c2;
            x[3] = load_word(in + 12) ^ c3;
            crypt_words(rk, x);
            c0 = x[3];
            c1 = x[2];
            c2 = x[1];
            c3 = x[0];
            store_word(out, c0);
            store_word(out + 4, c1);
            store_word(out + 8, c2);
            store_word(out + 12, c3);
        }
        store_word(iv, c0);
        store_word(iv + 4, c1);
        store_word(iv + 8, c2);
        store_word(iv + 12, c3);
        wipe(x, sizeof x);
    }

    static constexpr sm4_engine engine(const char *name)
    {
        return {name, lanes, expand_key, crypt_blocks, cbc_encrypt};
    }
};

} // namespace
} // namespace quillon

#endif
