// Constant-time reads of one entry from a table of affine points: every entry
// is read and the wanted one kept by mask, so neither the addresses nor the
// branches depend on the index. One implementation per instruction set,
// chosen when first used.
#ifndef QUILLON_SM2_TABLE_SELECT_H
#define QUILLON_SM2_TABLE_SELECT_H

#include <cstddef>
#include <vector>

#include "curve.h"

namespace quillon::sm2 {

struct table_select {
    const char *name;
    // r = table[index] for index < count; the count entries lie side by side.
    void (*select)(affine_point &r, const affine_point *table, size_t count, size_t index);
};

// Plain C++ for any processor.
const table_select &portable_table_select();

#if defined(__x86_64__) && !defined(QUILLON_NO_CPU_PATHS)
// 512-bit vectors, an entry in one register; null without AVX-512F.
const table_select *avx512_table_select();
// 256-bit vectors, an entry in two registers; null without AVX2.
const table_select *avx2_table_select();
#else
inline const table_select *avx512_table_select() { return nullptr; }
inline const table_select *avx2_table_select() { return nullptr; }
#endif

// The fastest this processor runs.
const table_select &chosen_table_select();

// Every one this processor runs, the portable one last.
std::vector<const table_select *> usable_table_selects();

// The chosen select.
inline void select_entry(affine_point &r, const affine_point *table, size_t count, size_t index)
{
    chosen_table_select().select(r, table, count, index);
}

} // namespace quillon::sm2

#endif
