// The SM4 block functions behind the modes, in one implementation per
// instruction set; sm4.cpp picks one when it is first used.
#ifndef QUILLON_SM4_ENGINE_H
#define QUILLON_SM4_ENGINE_H

#include <cstddef>
#include <cstdint>

namespace quillon {

struct sm4_engine {
    const char *name;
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

// The S-box by the GF(2^8) affine instructions (x86-64 GFNI); null when the
// processor lacks them.
const sm4_engine *sm4_gfni_engine();

// The fastest engine this processor runs.
const sm4_engine &sm4_chosen_engine();

} // namespace quillon

#endif
