// The SM4 rounds, key schedule and block loops over an S-box policy, which
// provides sbox() on one 32-bit word and on a vector of them (each byte
// substituted), and says whether a single block runs faster on vectors
// (on_vectors) than on words; an engine may also bring its own path for a
// single block on vectors (Block). Included by one file per engine: everything
// here has internal linkage, so that each engine's copy keeps its own
// instruction set.
// An engine's file may define QUILLON_SM4_TARGET (a target attribute) before
// including it, to compile that copy for the instruction set it needs, and
// QUILLON_SM4_VECTOR_ROTATE when that set has vector rotations.
#ifndef QUILLON_SM4_ROUNDS_H
#define QUILLON_SM4_ROUNDS_H

#include <type_traits>
#include <utility>

#include "internal.h"
#include "sm4_engine.h"
#include "sm4_vectors.h"
#include "word_io.h"

#ifndef QUILLON_SM4_TARGET
#define QUILLON_SM4_TARGET
#endif
// 1 where that instruction set rotates vector lanes in one instruction.
#ifndef QUILLON_SM4_VECTOR_ROTATE
#define QUILLON_SM4_VECTOR_ROTATE 0
#endif

namespace quillon {
namespace {

// Blocks side by side: each lane of the vectors of word w holds word w of
// one block. An engine picks the vector (Lane) and how many of them hold one
// word (Count); by default two 128-bit vectors, eight blocks.
typedef uint32_t lane_word __attribute__((vector_size(16)));

template <typename W> [[gnu::always_inline]] QUILLON_SM4_TARGET inline W rotate_left(W x, int n)
{
    return (x << n) | (x >> (32 - n));
}

constexpr uint32_t family_key[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

template <typename Sbox, typename Lane = lane_word, size_t Count = 2, typename Block = void> struct sm4_rounds {
    static constexpr size_t lanes = sizeof(Lane) / 4 * Count;

    // The round transform: S-box, then L(B) = B ^ (B <<< 2) ^ (B <<< 10) ^
    // (B <<< 18) ^ (B <<< 24). Where a vector rotation takes two shifts and
    // an OR, L is computed as B ^ (B <<< 24) ^ ((B ^ (B <<< 8) ^ (B <<< 16))
    // <<< 2): the rotations by whole bytes are single byte shuffles.
    template <typename W> [[gnu::always_inline]] QUILLON_SM4_TARGET static W round_t(W x)
    {
        const W s = Sbox::sbox(x);
        if constexpr (std::is_same_v<W, uint32_t> || QUILLON_SM4_VECTOR_ROTATE)
            return s ^ rotate_left(s, 2) ^ rotate_left(s, 10) ^ rotate_left(s, 18) ^ rotate_left(s, 24);
        else
            return s ^ rotate_left(s, 24) ^ rotate_left(s ^ rotate_left(s, 8) ^ rotate_left(s, 16), 2);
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

    // One round: target ^= T(p ^ q ^ k ^ r), r the word the round before
    // made, last so that the other terms are ready while it is computed.
    template <typename W>
    [[gnu::always_inline]] QUILLON_SM4_TARGET static void round(W &target, W p, W q, W r, W k)
    {
        target ^= round_t(p ^ q ^ k ^ r);
    }

    // One block in vector registers, each word in every lane of a vector of
    // its own: where the S-box works on vectors, the rounds then never move
    // a word between general and vector registers. An engine may bring a
    // path of its own (Block) with the same members.
    struct spread_block {
        // The round keys spread the same way.
        struct key_vectors {
            block_vector k[32];
        };
        QUILLON_SM4_TARGET static void spread_keys(key_vectors &keys, const uint32_t rk[32])
        {
            for (int i = 0; i < 32; ++i)
                keys.k[i] = block_vector{} + rk[i];
        }

        // Between a block (its words as values) and the form the rounds take;
        // enter is linear: enter(a ^ b) = enter(a) ^ enter(b).
        QUILLON_SM4_TARGET static spread_words enter(block_vector block) { return spread(block); }
        QUILLON_SM4_TARGET static block_vector leave(const spread_words &x) { return gather(x); }

        // The 32 rounds; the words end in the order of the output block.
        QUILLON_SM4_TARGET static void crypt(const key_vectors &keys, spread_words &x)
        {
            block_vector(&w)[4] = x.w;
            for (int i = 0; i < 32; i += 4) {
                round(w[0], w[1], w[2], w[3], keys.k[i]);
                round(w[1], w[2], w[3], w[0], keys.k[i + 1]);
                round(w[2], w[3], w[0], w[1], keys.k[i + 2]);
                round(w[3], w[0], w[1], w[2], keys.k[i + 3]);
            }
            std::swap(w[0], w[3]);
            std::swap(w[1], w[2]);
        }

        // CBC encryption of blocks after the chaining value, which ends as
        // the last ciphertext block.
        QUILLON_SM4_TARGET static void chain_blocks(const key_vectors &keys, spread_words &chain,
                                                    const unsigned char *in, unsigned char *out, size_t blocks)
        {
            for (; blocks > 0; --blocks, in += 16, out += 16) {
                chain ^= enter(swap_words(load_vector<block_vector>(in)));
                crypt(keys, chain);
                store_vector(out, swap_words(leave(chain)));
            }
        }
    };
    using vector_block = std::conditional_t<std::is_void_v<Block>, spread_block, Block>;

    QUILLON_SM4_TARGET static void crypt_block(const uint32_t rk[32], const unsigned char *in, unsigned char *out)
    {
        if constexpr (Sbox::on_vectors) {
            typename vector_block::key_vectors keys;
            vector_block::spread_keys(keys, rk);
            spread_words x = vector_block::enter(swap_words(load_vector<block_vector>(in)));
            vector_block::crypt(keys, x);
            store_vector(out, swap_words(vector_block::leave(x)));
            wipe(&keys, sizeof keys);
            wipe(&x, sizeof x);
        } else {
            uint32_t x[4] = {load_word(in), load_word(in + 4), load_word(in + 8), load_word(in + 12)};
            crypt_words(rk, x);
            store_word(out, x[3]);
            store_word(out + 4, x[2]);
            store_word(out + 8, x[1]);
            store_word(out + 12, x[0]);
            wipe(x, sizeof x);
        }
    }

    // Several independent blocks, round by round. Four vectors of blocks,
    // transposed, give one vector of each word; any order of the blocks in
    // the lanes will do, as the same transpose puts them back.
    QUILLON_SM4_TARGET static void crypt_lanes(const uint32_t rk[32], const unsigned char *in, unsigned char *out)
    {
        constexpr size_t step = sizeof(Lane);
        Lane x[4][Count];
        for (size_t v = 0; v < Count; ++v, in += 4 * step) {
            Lane a = swap_words(load_vector<Lane>(in)), b = swap_words(load_vector<Lane>(in + step)),
                 c = swap_words(load_vector<Lane>(in + 2 * step)), d = swap_words(load_vector<Lane>(in + 3 * step));
            transpose_words(a, b, c, d);
            x[0][v] = a;
            x[1][v] = b;
            x[2][v] = c;
            x[3][v] = d;
        }
        // Four rounds per step, so that every word stays in a register.
        for (int i = 0; i < 32; i += 4) {
            lane_round(x[0], x[1], x[2], x[3], rk[i]);
            lane_round(x[1], x[2], x[3], x[0], rk[i + 1]);
            lane_round(x[2], x[3], x[0], x[1], rk[i + 2]);
            lane_round(x[3], x[0], x[1], x[2], rk[i + 3]);
        }
        for (size_t v = 0; v < Count; ++v, out += 4 * step) {
            Lane a = x[3][v], b = x[2][v], c = x[1][v], d = x[0][v];
            transpose_words(a, b, c, d);
            store_vector(out, swap_words(a));
            store_vector(out + step, swap_words(b));
            store_vector(out + 2 * step, swap_words(c));
            store_vector(out + 3 * step, swap_words(d));
        }
        wipe(x, sizeof x);
    }

    // One round on every lane.
    [[gnu::always_inline]] QUILLON_SM4_TARGET static void lane_round(Lane (&target)[Count], const Lane (&p)[Count],
                                                                     const Lane (&q)[Count], const Lane (&r)[Count],
                                                                     uint32_t k)
    {
        for (size_t v = 0; v < Count; ++v)
            round(target[v], p[v], q[v], r[v], Lane{} + k);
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

    // CBC encryption is serial by nature: each round waits for the one
    // before, so the chaining value and the words stay in registers from a
    // block's load to its store.
    QUILLON_SM4_TARGET static void cbc_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in,
                                               unsigned char *out, size_t blocks)
    {
        if constexpr (Sbox::on_vectors)
            cbc_encrypt_vectors(rk, iv, in, out, blocks);
        else
            cbc_encrypt_words(rk, iv, in, out, blocks);
    }

    QUILLON_SM4_TARGET static void cbc_encrypt_vectors(const uint32_t rk[32], unsigned char iv[16],
                                                       const unsigned char *in, unsigned char *out, size_t blocks)
    {
        typename vector_block::key_vectors keys;
        vector_block::spread_keys(keys, rk);
        // The chaining value stays in the rounds' form: the next block enters
        // by one addition.
        spread_words chain = vector_block::enter(swap_words(load_vector<block_vector>(iv)));
        vector_block::chain_blocks(keys, chain, in, out, blocks);
        store_vector(iv, swap_words(vector_block::leave(chain)));
        wipe(&keys, sizeof keys);
        wipe(&chain, sizeof chain);
    }

    QUILLON_SM4_TARGET static void cbc_encrypt_words(const uint32_t rk[32], unsigned char iv[16],
                                                     const unsigned char *in, unsigned char *out, size_t blocks)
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
