// The constant-time table read on 256-bit vectors: x and y of each entry in
// one register each, the index compared in all four lanes at once.
#include "table_select.h"

#if defined(__x86_64__) && !defined(QUILLON_NO_CPU_PATHS)
#include <immintrin.h>

namespace quillon::sm2 {
namespace {

[[gnu::target("avx2")]] void select_avx2(affine_point &r, const affine_point *table, size_t count, size_t index)
{
    static_assert(sizeof(affine_point) == 64);
    const __m256i wanted = _mm256_set1_epi64x(static_cast<long long>(index));
    const __m256i one = _mm256_set1_epi64x(1);
    __m256i position = _mm256_setzero_si256();
    __m256i x = _mm256_setzero_si256();
    __m256i y = _mm256_setzero_si256();
    for (size_t i = 0; i < count; ++i) {
        const __m256i keep = _mm256_cmpeq_epi64(position, wanted);
        const auto *entry = reinterpret_cast<const __m256i *>(&table[i]);
        x = _mm256_or_si256(x, _mm256_and_si256(_mm256_loadu_si256(entry), keep));
        y = _mm256_or_si256(y, _mm256_and_si256(_mm256_loadu_si256(entry + 1), keep));
        position = _mm256_add_epi64(position, one);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(&r.x), x);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(&r.y), y);
}

const table_select avx2 = {"avx2", select_avx2};

} // namespace

const table_select *avx2_table_select()
{
    static const bool usable = __builtin_cpu_supports("avx2");
    return usable ? &avx2 : nullptr;
}

} // namespace quillon::sm2
#endif
