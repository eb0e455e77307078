// The SM4 S-box on the GF(2^8) affine instructions of x86-64 (GFNI), for
// the engines on 128-, 256- and 512-bit vectors. Included after the engine's
// file has defined QUILLON_SM4_TARGET for its instruction set.
//
// S(x) = (A phi^-1) inv(phi A x + phi C) + C (sm4_field_maps.h): one affine
// step, then one inverse-and-affine step, for every byte of the vector.
#ifndef QUILLON_SM4_GFNI_SBOX_H
#define QUILLON_SM4_GFNI_SBOX_H

#include <cpuid.h>
#include <immintrin.h>

#include "sm4_field_maps.h"
#include "sm4_rounds.h"

namespace quillon {
namespace {

struct gfni_sbox {
    // A single block is faster on vectors: no move between register files.
    static constexpr bool on_vectors = true;

    // V is a vector of 32-bit words of 16, 32 or 64 bytes.
    template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET static V sbox(V x)
    {
        if constexpr (sizeof(V) == 16) {
            const __m128i u = _mm_gf2p8affine_epi64_epi8(reinterpret_cast<__m128i>(x), _mm_set1_epi64x(phi_a), phi_c);
            return reinterpret_cast<V>(_mm_gf2p8affineinv_epi64_epi8(u, _mm_set1_epi64x(a_phi_inverse), sbox_c));
        } else if constexpr (sizeof(V) == 32) {
            const __m256i u =
                _mm256_gf2p8affine_epi64_epi8(reinterpret_cast<__m256i>(x), _mm256_set1_epi64x(phi_a), phi_c);
            return reinterpret_cast<V>(
                _mm256_gf2p8affineinv_epi64_epi8(u, _mm256_set1_epi64x(a_phi_inverse), sbox_c));
        } else {
            const __m512i u =
                _mm512_gf2p8affine_epi64_epi8(reinterpret_cast<__m512i>(x), _mm512_set1_epi64(phi_a), phi_c);
            return reinterpret_cast<V>(_mm512_gf2p8affineinv_epi64_epi8(u, _mm512_set1_epi64(a_phi_inverse), sbox_c));
        }
    }

    // One word, for the key schedule.
    [[gnu::always_inline]] QUILLON_SM4_TARGET static uint32_t sbox(uint32_t x)
    {
        return sbox(block_vector{x, 0, 0, 0})[0];
    }
};

inline bool processor_has_gfni()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & bit_GFNI) != 0;
}

} // namespace
} // namespace quillon

#endif
