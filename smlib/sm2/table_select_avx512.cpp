// The constant-time table read on 512-bit vectors: an entry fills one
// register. Every entry is loaded; comparing the index with each entry's
// position gives a mask register that keeps the wanted one by blend. Four
// entries a step, each into its own register, keep the blends independent.
#include "table_select.h"

#if defined(__x86_64__) && !defined(QUILLON_NO_CPU_PATHS)
#include <immintrin.h>

namespace quillon::sm2 {
namespace {

constexpr size_t lanes = 4;

// The entry in a register: were the load folded into the blend, it would
// become a masked load, which may skip the entries not kept.
[[gnu::target("avx512f")]] inline __m512i load_entry(const affine_point &entry)
{
    __m512i v = _mm512_loadu_si512(&entry);
    asm("" : "+v"(v));
    return v;
}

[[gnu::target("avx512f")]] void select_avx512(affine_point &r, const affine_point *table, size_t count, size_t index)
{
    static_assert(sizeof(affine_point) == 64);
    // distance = index - i at step i: entry i + j is wanted when it equals j.
    __m512i distance = _mm512_set1_epi64(static_cast<long long>(index));
    __m512i offset[lanes], kept[lanes];
    for (size_t j = 0; j < lanes; ++j) {
        offset[j] = _mm512_set1_epi64(static_cast<long long>(j));
        kept[j] = _mm512_setzero_si512();
    }
    const __m512i step = _mm512_set1_epi64(lanes);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        for (size_t j = 0; j < lanes; ++j)
            kept[j] = _mm512_mask_blend_epi64(_mm512_cmpeq_epi64_mask(distance, offset[j]), kept[j],
                                              load_entry(table[i + j]));
        distance = _mm512_sub_epi64(distance, step);
    }
    for (; i < count; ++i) {
        kept[0] = _mm512_mask_blend_epi64(_mm512_cmpeq_epi64_mask(distance, offset[0]), kept[0],
                                          load_entry(table[i]));
        distance = _mm512_sub_epi64(distance, offset[1]);
    }
    for (size_t j = 1; j < lanes; ++j)
        kept[0] = _mm512_or_si512(kept[0], kept[j]);
    _mm512_storeu_si512(&r, kept[0]);
}

const table_select avx512 = {"avx512", select_avx512};

} // namespace

const table_select *avx512_table_select()
{
    static const bool usable = __builtin_cpu_supports("avx512f");
    return usable ? &avx512 : nullptr;
}

} // namespace quillon::sm2
#endif
