// What the AES-NI engine files share: each defines QUILLON_SM4_TARGET for
// its instruction set, includes this header and names its engine, on
// vectors of 16 or 32 bytes, as many blocks side by side as a vector has
// bytes: four vectors of each word, which hides the instructions' latency.
#ifndef QUILLON_SM4_AESNI_ENGINES_H
#define QUILLON_SM4_AESNI_ENGINES_H

#include <cpuid.h>

#include "sm4_aesni_sbox.h"

namespace quillon {
namespace {

template <size_t Bytes> constexpr sm4_engine aesni_engine(const char *name)
{
    return sm4_rounds<aesni_sbox, typename word_vector_of<Bytes>::type, 4>::engine(name);
}

inline bool processor_has_aesni()
{
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
}

} // namespace
} // namespace quillon

#endif
