// The SM4 engine on the GF(2^8) affine instructions of x86-64 (GFNI).
//
// The S-box is A (A x + C)^-1 + C with the inverse in the cipher's field;
// through the field isomorphism phi onto the field of the instructions,
// S(x) = (A phi^-1) inv(phi A x + phi C) + C: one affine step, then one
// inverse-and-affine step, for sixteen bytes at a time. The matrices are
// stored a row per byte, the row of output bit i in byte 7 - i.
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define QUILLON_SM4_TARGET [[gnu::target("gfni")]]
#endif

#include "sm4_rounds.h"

namespace quillon {

#if defined(__x86_64__)
namespace {

constexpr long long phi_a = 0x4C287DB91A22505D; // phi A
constexpr int phi_c = 0x3E;                      // phi C
constexpr long long a_phi_inverse = static_cast<long long>(0xF3AB34A974A6B589); // A phi^-1
constexpr int sbox_c = 0xD3;

[[gnu::target("gfni"), gnu::always_inline]] inline lane_word sbox_gfni(lane_word x)
{
    const __m128i v = reinterpret_cast<__m128i>(x);
    const __m128i u = _mm_gf2p8affine_epi64_epi8(v, _mm_set1_epi64x(phi_a), phi_c);
    return reinterpret_cast<lane_word>(_mm_gf2p8affineinv_epi64_epi8(u, _mm_set1_epi64x(a_phi_inverse), sbox_c));
}

struct gfni_sbox {
    [[gnu::target("gfni"), gnu::always_inline]] static lane_word sbox(lane_word x) { return sbox_gfni(x); }
    [[gnu::target("gfni"), gnu::always_inline]] static uint32_t sbox(uint32_t x)
    {
        const lane_word s = sbox_gfni(lane_word{x, 0, 0, 0});
        return s[0];
    }
};

constexpr sm4_engine gfni = sm4_rounds<gfni_sbox>::engine("gfni");

bool processor_has_gfni()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & bit_GFNI) != 0;
}

} // namespace

const sm4_engine *sm4_gfni_engine()
{
    static const bool usable = processor_has_gfni();
    return usable ? &gfni : nullptr;
}

#else

const sm4_engine *sm4_gfni_engine()
{
    return nullptr;
}

#endif

} // namespace quillon
