// The SM4 engine on the GF(2^8) affine instructions (GFNI), 32 blocks side
// by side on 256-bit vectors (AVX2).
#include "sm4_engine.h"
#if QUILLON_SM4_CPU_ENGINES
#define QUILLON_SM4_TARGET [[gnu::target("gfni,avx2")]]
#include "sm4_gfni_sbox.h"

namespace quillon {
namespace {

typedef uint32_t wide_lane __attribute__((vector_size(32)));
constexpr sm4_engine gfni_avx2 = sm4_rounds<gfni_sbox<wide_lane>, wide_lane, 4>::engine("gfni-avx2");

} // namespace

const sm4_engine *sm4_gfni_avx2_engine()
{
    // The processor checks include the operating system's saving of the
    // wider registers.
    static const bool usable = processor_has_gfni() && __builtin_cpu_supports("avx2");
    return usable ? &gfni_avx2 : nullptr;
}

} // namespace quillon

#endif
