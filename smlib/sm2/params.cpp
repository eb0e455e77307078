// Set-up and tear-down of the SM2 parameters.
#include "params.h"

#include <atomic>
#include <mutex>
#include <new>

#include "../internal.h"

namespace quillon::sm2 {
namespace {

// Written only under build_lock; computing calls read it without locking.
std::atomic<system_params *> current{nullptr};
// Held by both building and releasing, so two first calls cannot each build and leak a copy, and a
// release cannot interleave with a build.
std::mutex build_lock;

// Doubles G powers_needed - 1 times to get 2^i G, converts all of them to affine in one call,
// stores n - 1, and builds the comb table from those powers. A failed allocation goes to
// out_of_memory instead of returning null.
system_params *build()
{
    auto *p = new (std::nothrow) system_params;
    if (p == nullptr)
        out_of_memory();
    constexpr int powers = base_table::powers_needed;
    jacobian_point doubled[powers];
    to_jacobian(doubled[0], generator);
    for (int i = 1; i < powers; ++i)
        point_double(doubled[i], doubled[i - 1]);
    to_affine_batch(p->powers_of_two, doubled, powers);
    mpn_sub_1(p->order_minus_one.v, group_order.v, limbs, 1);
    p->g_table = new (std::nothrow) base_table(p->powers_of_two);
    if (p->g_table == nullptr)
        out_of_memory();
    return p;
}

// The check is repeated under the lock so a caller that waited finds the pointer set and builds
// nothing; the release store pairs with the acquire loads, so a reader that sees the pointer also
// sees the filled struct.
void build_once()
{
    const std::lock_guard<std::mutex> hold(build_lock);
    if (current.load(std::memory_order_acquire) == nullptr)
        current.store(build(), std::memory_order_release);
}

void release()
{
    const std::lock_guard<std::mutex> hold(build_lock);
    // Swapping in null first makes a later params() build afresh; a second release finds null and
    // frees nothing.
    system_params *p = current.exchange(nullptr, std::memory_order_acq_rel);
    if (p != nullptr) {
        delete p->g_table;
        delete p;
    }
}

// A call made before qv_sm2_sys_init would otherwise follow a null pointer;
// it builds the parameters itself instead.
} // namespace

// Reads without the lock; only on null does it take build_once, then reloads because another
// thread may have done the build.
const system_params *params()
{
    const system_params *p = current.load(std::memory_order_acquire);
    if (p == nullptr) {
        build_once();
        p = current.load(std::memory_order_acquire);
    }
    return p;
}

void base_mul(jacobian_point &r, const scalar &k)
{
    params()->g_table->mul(r, k);
}

void double_mul(jacobian_point &r, const scalar &u, const scalar &v, const affine_point &p)
{
    double_scalar_mul(r, u, params()->g_table->wnaf_points(), base_table::wnaf_width, v, p);
}

} // namespace quillon::sm2

extern "C" {

// Repeated calls build nothing new; both entry points always report QV_OK.
QV_API uint32_t qv_sm2_sys_init(void)
{
    quillon::sm2::build_once();
    return QV_OK;
}

QV_API uint32_t qv_sm2_sys_clear(void)
{
    quillon::sm2::release();
    return QV_OK;
}

} // extern "C"
