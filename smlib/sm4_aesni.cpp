// The SM4 engine on the AES instructions (AES-NI) for processors without
// GFNI, sixteen blocks side by side on 128-bit vectors.
#include "sm4_engine.h"
#if QUILLON_SM4_CPU_ENGINES
#define QUILLON_SM4_TARGET [[gnu::target("aes,ssse3")]]
#include "sm4_aesni_engines.h"

namespace quillon {
namespace {

constexpr sm4_engine aesni = aesni_engine<16>("aesni");

} // namespace

const sm4_engine *sm4_aesni_engine()
{
    static const bool usable = processor_has_aesni();
    return usable ? &aesni : nullptr;
}

} // namespace quillon

#endif
