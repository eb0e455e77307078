// The SM4 engine on the AES instructions (AES-NI) for processors without
// GFNI, 32 blocks side by side on 256-bit vectors (AVX2).
#include "sm4_engine.h"
#if QUILLON_SM4_CPU_ENGINES
#define QUILLON_SM4_TARGET [[gnu::target("aes,avx2")]]
#include "sm4_aesni_engines.h"

namespace quillon {
namespace {

constexpr sm4_engine aesni_avx2 = aesni_engine<32>("aesni-avx2");

} // namespace

const sm4_engine *sm4_aesni_avx2_engine()
{
    // The processor check includes the operating system's saving of the
    // wider registers.
    static const bool usable = processor_has_aesni() && __builtin_cpu_supports("avx2");
    return usable ? &aesni_avx2 : nullptr;
}

} // namespace quillon

#endif
