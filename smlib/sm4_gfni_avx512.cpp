// The SM4 engine on the GF(2^8) affine instructions (GFNI), 64 blocks
// side by side on 512-bit vectors (AVX-512).
#include "sm4_engine.h"
#if QUILLON_SM4_CPU_ENGINES
#define QUILLON_SM4_TARGET [[gnu::target("gfni,avx512f,avx512bw,avx512vl")]]
#define QUILLON_SM4_VECTOR_ROTATE 1
#define QUILLON_SM4_TERNARY_LOGIC 1
#include "sm4_gfni_engines.h"

namespace quillon {
namespace {

constexpr sm4_engine gfni_avx512 = gfni_engine<64>("gfni-avx512");

} // namespace

const sm4_engine *sm4_gfni_avx512_engine()
{
    static const bool usable = processor_has_gfni() && __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return usable ? &gfni_avx512 : nullptr;
}

} // namespace quillon

#endif
