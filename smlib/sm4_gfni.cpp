// The SM4 engine on the GF(2^8) affine instructions of x86-64 (GFNI),
// sixteen blocks side by side on 128-bit vectors.
#include "sm4_engine.h"
#if QUILLON_SM4_CPU_ENGINES
#define QUILLON_SM4_TARGET [[gnu::target("gfni")]]
#include "sm4_gfni_sbox.h"

namespace quillon {
namespace {

constexpr sm4_engine gfni = sm4_rounds<gfni_sbox<lane_word>, lane_word, 4>::engine("gfni");

} // namespace

const sm4_engine *sm4_gfni_engine()
{
    static const bool usable = processor_has_gfni();
    return usable ? &gfni : nullptr;
}

} // namespace quillon

#endif
