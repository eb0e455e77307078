// SM4 block cipher in ECB and CBC modes, without padding.
//
// No table is indexed by key or data: the S-box is computed on whole words
// (sm4_sbox.h), for the key schedule, for single blocks, and for eight blocks
// at once in vector lanes where the mode lets blocks run side by side.
#include "internal.h"
#include "sm4_sbox.h"
#include "word_io.h"

namespace quillon {
namespace {

using sm4_sbox::sbox;

// Eight blocks side by side: lane b of word w holds word w of block b. Two
// 128-bit vectors per word, plain SSE2 on x86-64.
typedef uint32_t lane_word __attribute__((vector_size(16)));
constexpr size_t lane_words = 2;
constexpr size_t lanes = 4 * lane_words;

template <typename W> [[gnu::always_inline]] inline W rotate_left(W x, int n)
{
    return (x << n) | (x >> (32 - n));
}

constexpr uint32_t family_key[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

// The round transform: S-box, then L(B) = B ^ (B <<< 2) ^ (B <<< 10) ^
// (B <<< 18) ^ (B <<< 24).
template <typename W> [[gnu::always_inline]] inline W round_t(W x)
{
    const W s = sbox(x);
    return s ^ rotate_left(s, 2) ^ rotate_left(s, 10) ^ rotate_left(s, 18) ^ rotate_left(s, 24);
}

// The key schedule's own transform: S-box, then L'(B) = B ^ (B <<< 13) ^ (B <<< 23).
inline uint32_t key_t(uint32_t x)
{
    const uint32_t s = sbox(x);
    return s ^ rotl32(s, 13) ^ rotl32(s, 23);
}

struct round_keys {
    uint32_t rk[32];
    round_keys(const unsigned char key[16], bool decrypt)
    {
        uint32_t k[4];
        for (int i = 0; i < 4; ++i)
            k[i] = load_be32(key + 4 * i) ^ family_key[i];
        for (uint32_t i = 0; i < 32; ++i) {
            // CK_i,j = (4i + j) * 7 mod 256
            uint32_t ck = 0;
            for (uint32_t j = 0; j < 4; ++j)
                ck = (ck << 8) | (((4 * i + j) * 7) & 0xFF);
            const uint32_t next = k[i % 4] ^ key_t(k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ ck);
            k[i % 4] = next;
            rk[decrypt ? 31 - i : i] = next;
        }
        wipe(k, sizeof k);
    }
    ~round_keys() { wipe(rk, sizeof rk); }
    round_keys(const round_keys &) = delete;
    round_keys &operator=(const round_keys &) = delete;
};

// The 32 rounds on one block held in words.
void crypt_words(const uint32_t rk[32], uint32_t x[4])
{
    for (int i = 0; i < 32; ++i)
        x[i % 4] ^= round_t(x[(i + 1) % 4] ^ x[(i + 2) % 4] ^ x[(i + 3) % 4] ^ rk[i]);
}

void crypt_block(const uint32_t rk[32], const unsigned char *in, unsigned char *out)
{
    uint32_t x[4] = {load_word(in), load_word(in + 4), load_word(in + 8), load_word(in + 12)};
    crypt_words(rk, x);
    store_word(out, x[3]);
    store_word(out + 4, x[2]);
    store_word(out + 8, x[1]);
    store_word(out + 12, x[0]);
    wipe(x, sizeof x);
}

// Several independent blocks, round by round.
void crypt_lanes(const uint32_t rk[32], const unsigned char *in, unsigned char *out)
{
    uint32_t words[4][lanes];
    for (size_t b = 0; b < lanes; ++b)
        for (size_t w = 0; w < 4; ++w)
            words[w][b] = load_be32(in + 16 * b + 4 * w);
    lane_word x[4][lane_words];
    std::memcpy(x, words, sizeof x);
    for (int i = 0; i < 32; ++i) {
        lane_word *target = x[i % 4];
        const lane_word *p = x[(i + 1) % 4], *q = x[(i + 2) % 4], *r = x[(i + 3) % 4];
        for (size_t v = 0; v < lane_words; ++v)
            target[v] ^= round_t(p[v] ^ q[v] ^ rk[i] ^ r[v]);
    }
    std::memcpy(words, x, sizeof x);
    for (size_t b = 0; b < lanes; ++b)
        for (size_t w = 0; w < 4; ++w)
            store_be32(out + 16 * b + 4 * w, words[3 - w][b]);
    wipe(words, sizeof words);
    wipe(x, sizeof x);
}

void crypt_blocks(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t blocks)
{
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes)
        crypt_lanes(rk, in, out);
    for (; blocks > 0; --blocks, in += 16, out += 16)
        crypt_block(rk, in, out);
}

void xor_block(unsigned char *dst, const unsigned char *a, const unsigned char *b)
{
    for (int i = 0; i < 16; ++i)
        dst[i] = a[i] ^ b[i];
}

// Serial by nature, so the chaining value stays in registers between
// blocks instead of going through memory.
void cbc_encrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in,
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

// Ciphertext blocks are copied aside before the output overwrites them, so
// in and out may be the same buffer.
void cbc_decrypt(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in,
                 unsigned char *out, size_t blocks)
{
    unsigned char saved[16 * lanes];
    while (blocks > 0) {
        const size_t n = blocks >= lanes ? lanes : blocks;
        std::memcpy(saved, in, 16 * n);
        if (n == lanes)
            crypt_lanes(rk, saved, out);
        else
            crypt_blocks(rk, saved, out, n);
        xor_block(out, out, iv);
        for (size_t b = 1; b < n; ++b)
            xor_block(out + 16 * b, out + 16 * b, saved + 16 * (b - 1));
        std::memcpy(iv, saved + 16 * (n - 1), 16);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
}

enum class direction { encrypt, decrypt };

// How deep the cipher's own calls reach below the mode functions, with room.
constexpr size_t sm4_stack_depth = 4096;

// The length rule shared by the four calls.
bool check_length(uint32_t *outlen, uint32_t inlen)
{
    if (inlen % 16 == 0)
        return true;
    if (outlen != nullptr)
        *outlen = 0;
    return false;
}

uint32_t run_ecb(direction dir, unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                 const unsigned char *in, uint32_t inlen)
{
    const stack_scrub_on_exit scrub{sm4_stack_depth};
    if (!check_length(outlen, inlen))
        return QV_ERR_SM4_LENGTH;
    const round_keys keys(key, dir == direction::decrypt);
    crypt_blocks(keys.rk, in, out, inlen / 16);
    if (outlen != nullptr)
        *outlen = inlen;
    return QV_OK;
}

uint32_t run_cbc(direction dir, unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                 unsigned char iv[16], const unsigned char *in, uint32_t inlen)
{
    const stack_scrub_on_exit scrub{sm4_stack_depth};
    if (!check_length(outlen, inlen))
        return QV_ERR_SM4_LENGTH;
    const round_keys keys(key, dir == direction::decrypt);
    if (dir == direction::encrypt)
        cbc_encrypt(keys.rk, iv, in, out, inlen / 16);
    else
        cbc_decrypt(keys.rk, iv, in, out, inlen / 16);
    if (outlen != nullptr)
        *outlen = inlen;
    return QV_OK;
}

} // namespace
} // namespace quillon

using quillon::direction;

extern "C" {

QV_API uint32_t qv_sm4_encrypt_ecb(unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                                   const unsigned char *in, uint32_t inlen)
{
    return quillon::run_ecb(direction::encrypt, out, outlen, key, in, inlen);
}

QV_API uint32_t qv_sm4_decrypt_ecb(unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                                   const unsigned char *in, uint32_t inlen)
{
    return quillon::run_ecb(direction::decrypt, out, outlen, key, in, inlen);
}

QV_API uint32_t qv_sm4_encrypt_cbc(unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                                   unsigned char iv[16], const unsigned char *in, uint32_t inlen)
{
    return quillon::run_cbc(direction::encrypt, out, outlen, key, iv, in, inlen);
}

QV_API uint32_t qv_sm4_decrypt_cbc(unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                                   unsigned char iv[16], const unsigned char *in, uint32_t inlen)
{
    return quillon::run_cbc(direction::decrypt, out, outlen, key, iv, in, inlen);
}

} // extern "C"
