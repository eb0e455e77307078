// SM4 block cipher in ECB and CBC modes, without padding.
//
// No table is indexed by key or data: the S-box is computed, by the GF(2^8)
// instructions where the processor has them and by word arithmetic
// otherwise (sm4_engine.h).
#include "internal.h"
#include "sm4_engine.h"

namespace quillon {

const sm4_engine &sm4_chosen_engine()
{
    static const sm4_engine &chosen = *sm4_usable_engines().front();
    return chosen;
}

std::vector<const sm4_engine *> sm4_usable_engines()
{
    std::vector<const sm4_engine *> usable;
    for (const sm4_engine *engine : {sm4_gfni_avx512_engine(), sm4_gfni_avx2_engine(), sm4_gfni_engine(),
                                     sm4_aesni_avx2_engine(), sm4_aesni_engine()})
        if (engine != nullptr)
            usable.push_back(engine);
    usable.push_back(&sm4_portable_engine());
    return usable;
}

namespace {

// The most blocks any engine runs side by side.
constexpr size_t max_lanes = 64;

struct round_keys {
    uint32_t rk[32];
    round_keys(const sm4_engine &engine, const unsigned char key[16], bool decrypt)
    {
        engine.expand_key(rk, key, decrypt);
    }
    ~round_keys() { wipe(rk, sizeof rk); }
    round_keys(const round_keys &) = delete;
    round_keys &operator=(const round_keys &) = delete;
};

// One vector operation rather than a loop over the bytes.
void xor_block(unsigned char *dst, const unsigned char *a, const unsigned char *b)
{
    typedef unsigned char block_bytes __attribute__((vector_size(16)));
    block_bytes x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    x ^= y;
    std::memcpy(dst, &x, sizeof x);
}

// Ciphertext blocks are copied aside before the output overwrites them, so
// in and out may be the same buffer.
void cbc_decrypt(const sm4_engine &engine, const uint32_t rk[32], unsigned char iv[16], const unsigned char *in,
                 unsigned char *out, size_t blocks)
{
    unsigned char saved[16 * max_lanes];
    const size_t batch = engine.lanes < max_lanes ? engine.lanes : max_lanes;
    while (blocks > 0) {
        const size_t n = blocks >= batch ? batch : blocks;
        std::memcpy(saved, in, 16 * n);
        engine.crypt_blocks(rk, saved, out, n);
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
constexpr size_t sm4_stack_depth = 8192;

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
    const sm4_engine &engine = sm4_chosen_engine();
    const round_keys keys(engine, key, dir == direction::decrypt);
    engine.crypt_blocks(keys.rk, in, out, inlen / 16);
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
    const sm4_engine &engine = sm4_chosen_engine();
    const round_keys keys(engine, key, dir == direction::decrypt);
    if (dir == direction::encrypt)
        engine.cbc_encrypt(keys.rk, iv, in, out, inlen / 16);
    else
        cbc_decrypt(engine, keys.rk, iv, in, out, inlen / 16);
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
