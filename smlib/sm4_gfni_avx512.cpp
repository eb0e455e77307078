// The SM4 engine on the GF(2^8) affine instructions (GFNI), 64 blocks
// side by side on 512-bit vectors (AVX-512).
#include "sm4_engine.h"
#if QUILLON_SM4_CPU_ENGINES
#define QUILLON_SM4_TARGET [[gnu::target("gfni,avx512f,avx512bw,avx512vl")]]
#include "sm4_gfni_sbox.h"

namespace quillon {
namespace {

typedef uint32_t wide_lane __attribute__((vector_size(64)));
constexpr sm4_engine gfni_avx512 = sm4_rounds<gfni_sbox<wide_lane>, wide_lane, 4>::engine("gfni-avx512");

} // namespace

const sm4_engine *sm4_gfni_avx512_engine()
{
    // The processor checks include the operating system's saving of the
    // wider registers.
    static const bool usable = processor_has_gfni() && __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return usable ? &gfni_avx512 : nullptr;
}

} // namespace quillon

#endif
