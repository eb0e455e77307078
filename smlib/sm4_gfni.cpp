// The SM4 engine on the GF(2^8) affine instructions of x86-64 (GFNI),
// sixteen blocks side by side on 128-bit vectors.
#include "sm4_engine.h"
#if QUILLON_SM4_CPU_ENGINES
#define QUILLON_SM4_TARGET [[gnu::target("gfni,ssse3")]]
#include "sm4_gfni_engines.h"

namespace quillon {
namespace {

constexpr sm4_engine gfni = gfni_engine<16>("gfni");

} // namespace

const sm4_engine *sm4_gfni_engine()
{
    static const bool usable = processor_has_gfni();
    return usable ? &gfni : nullptr;
}

} // namespace quillon

#endif
