// The SM4 block functions behind the modes, in one implementation per
// instruction set; sm4.cpp picks one when it is first used.
#ifndef QUILLON_SM4_ENGINE_H
#define QUILLON_SM4_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon {

struct sm4_engine {
    const char *name;
    // Blocks crypt_blocks runs side by side.
    size_t lanes;
    // Round keys of a 16-byte key, in reverse order for decryption.
    void (*expand_key)(uint32_t rk[32], const unsigned char key[16], bool decrypt);
    // Independent blocks (ECB, and the decryption half of CBC).
    void (*crypt_blocks)(const uint32_t rk[32], const unsigned char *in, unsigned char *out, size_t blocks);
    // CBC encryption, one block after the other; iv is updated.
    void (*cbc_encrypt)(const uint32_t rk[32], unsigned char iv[16], const unsigned char *in, unsigned char *out,
                        size_t blocks);
};

// Plain C++ for any processor: the S-box computed with word arithmetic.
const sm4_engine &sm4_portable_engine();

#if defined(__x86_64__) && !defined(QUILLON_NO_CPU_PATHS)
#define QUILLON_SM4_CPU_ENGINES 1

// The S-box by the GF(2^8) affine instructions (x86-64 GFNI) on 128-bit
// vectors, sixteen blocks at a time; null when the processor lacks them.
const sm4_engine *sm4_gfni_engine();

// The same on 256-bit vectors (AVX2), 32 blocks at a time; null when
// the processor lacks GFNI or AVX2.
const sm4_engine *sm4_gfni_avx2_engine();

// The same on 512-bit vectors (AVX-512), 64 blocks at a time; null
// when the processor lacks GFNI or AVX-512 F/BW/VL.
const sm4_engine *sm4_gfni_avx512_engine();

// The S-box through the AES instructions (AES-NI), for processors without
// GFNI: sixteen blocks at a time on 128-bit vectors, 32 on 256-bit ones
// (AVX2); null when the processor lacks them.
const sm4_engine *sm4_aesni_engine();
const sm4_engine *sm4_aesni_avx2_engine();

#else
#define QUILLON_SM4_CPU_ENGINES 0

// Built for other processors, or with the processor-specific paths off.
inline const sm4_engine *sm4_gfni_engine() { return nullptr; }
inline const sm4_engine *sm4_gfni_avx2_engine() { return nullptr; }
inline const sm4_engine *sm4_gfni_avx512_engine() { return nullptr; }
inline const sm4_engine *sm4_aesni_engine() { return nullptr; }
inline const sm4_engine *sm4_aesni_avx2_engine() { return nullptr; }
#endif

// The fastest engine this processor runs.
const sm4_engine &sm4_chosen_engine();

// Every engine this processor runs, fastest first, the portable one last.
std::vector<const sm4_engine *> sm4_usable_engines();

} // namespace quillon

#endif
