// The SM4 engine on the GF(2^8) affine instructions (GFNI), 32 blocks side
// by side on 256-bit vectors (AVX2).
#include "sm4_engine.h"
#if QUILLON_SM4_CPU_ENGINES
#define QUILLON_SM4_TARGET [[gnu::target("gfni,avx2")]]
#include "sm4_gfni_engines.h"

namespace quillon {
namespace {

constexpr sm4_engine gfni_avx2 = gfni_engine<32>("gfni-avx2");

} // namespace

const sm4_engine *sm4_gfni_avx2_engine()
{
    static const bool usable = processor_has_gfni() && __builtin_cpu_supports("avx2");
    return usable ? &gfni_avx2 : nullptr;
}

} // namespace quillon

#endif
