/*
 * Chooses the table-select implementation. The processor-specific candidates are asked in order,
 * any null answers are dropped, and the portable select is appended last, so the list is never
 * empty. chosen_table_select caches the front of that list on its first call.
 */
#include "table_select.h"

#include "../ct.h"

namespace quillon::sm2 {
namespace {

void select_portable(affine_point &r, const affine_point *table, size_t count, size_t index)
{
    // The accumulators start at zero because the loop only ORs in masked words. If index >= count,
    // no mask matches and r comes out as the all-zero point.
    mp_limb_t x[limbs] = {}, y[limbs] = {};
    for (size_t i = 0; i < count; ++i) {
        // keep is all ones only when i == index. Every entry is still read and ANDed, so memory
        // access does not depend on index.
        const mp_limb_t keep = ct::equal_mask(i, index);
        for (int j = 0; j < limbs; ++j) {
            x[j] |= table[i].x.v[j] & keep;
            y[j] |= table[i].y.v[j] & keep;
        }
    }
    for (int j = 0; j < limbs; ++j) {
        r.x.v[j] = x[j];
        r.y.v[j] = y[j];
    }
}

const table_select portable = {"portable", select_portable};

// The processor-specific selects, fastest first; each null where it cannot run.
const table_select *(*const candidates[])() = {avx512_table_select, avx2_table_select};

} // namespace

const table_select &portable_table_select()
{
    return portable;
}

const table_select &chosen_table_select()
{
    // A function-local static, so it is evaluated once and the choice is fixed for the life of the
    // process. front() is valid because the portable entry is always appended.
    static const table_select &chosen = *usable_table_selects().front();
    return chosen;
}

std::vector<const table_select *> usable_table_selects()
{
    std::vector<const table_select *> out;
    for (const auto candidate : candidates)
        if (const table_select *fast = candidate())
            out.push_back(fast);
    out.push_back(&portable);
    return out;
}

} // namespace quillon::sm2
