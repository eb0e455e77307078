// Set-up and tear-down of the SM9 parameters.
#include "system.h"

#include <atomic>
#include <mutex>

#include "cache.h"

namespace quillon::sm9 {
namespace {

// The first member holds the four hid bytes in the order sign, exchange, encapsulation,
// encryption, which is the order qv_sm9_sys_set_hid writes them.
constexpr config_record initial_config = {{0x01, 0x03, 0x03, 0x03}, 0x12, 0x04, 32};

// This stays null until the first params() call and is reset by qv_sm9_sys_clear.
std::atomic<system_params *> current{nullptr};
std::mutex build_lock;

// Fills powers[i] = 2^i times the generator for i from 0 to 255 by repeated doubling.
template <class F> void fill_powers(affine<F> *powers, const affine<F> &generator)
{
    jacobian<F> p;
    to_jacobian(p, generator);
    powers[0] = generator;
    for (int i = 1; i < 256; ++i) {
        point_double(p, p);
        to_affine(powers[i], p);
    }
}

system_params *build()
{
    auto *s = new system_params;
    s->config = initial_config;
    fill_powers(s->p1_powers, generator_p1());
    fill_powers(s->p2_powers, generator_p2());
    g1_point p1;
    g2_point p2;
    to_jacobian(p1, s->p1_powers[0]);
    to_jacobian(p2, s->p2_powers[0]);
    build_comb(s->p1_comb, p1);
    build_comb(s->p2_comb, p2);
    return s;
}

} // namespace

const system_params *params()
{
    // On the fast path, an acquire load pairs with the release store below, so a non-null pointer
    // is seen only after it is fully built.
    system_params *s = current.load(std::memory_order_acquire);
    if (s != nullptr)
        return s;
    std::lock_guard<std::mutex> guard(build_lock);
    // This reloads under the lock, so two threads racing past the fast path build the parameters
    // only once.
    s = current.load(std::memory_order_relaxed);
    if (s == nullptr) {
        s = build();
        current.store(s, std::memory_order_release);
    }
    return s;
}

// Building the parameters on first use means hid lookups work without an explicit init.
unsigned char hid_for(hid_use use) { return params()->config.hid[use]; }

void p1_multiple(g1_point &r, const scalar256 &k) { comb_power(r, params()->p1_comb, k); }
void p2_multiple(g2_point &r, const scalar256 &k) { comb_power(r, params()->p2_comb, k); }

} // namespace quillon::sm9

extern "C" {

QV_API uint32_t qv_sm9_sys_init(void)
{
    // The caches stay as they are: once cleared they remain off.
    quillon::sm9::params();
    return QV_OK;
}

QV_API uint32_t qv_sm9_sys_clear(void)
{
    using namespace quillon::sm9;
    std::lock_guard<std::mutex> guard(build_lock);
    // The pointer is taken out under the build lock, so a concurrent first build cannot interleave
    // with the delete.
    system_params *s = current.exchange(nullptr, std::memory_order_acq_rel);
    if (s == nullptr)
        return QV_OK;
    disable_caches();
    delete s;
    return QV_OK;
}

QV_API uint32_t qv_sm9_sys_set_hid(int32_t sign_hid, int32_t exchange_hid, int32_t encapsulation_hid,
                                   int32_t encryption_hid)
{
    using namespace quillon::sm9;
    // This writes into the shared parameters. A value of 0 or below keeps the current hid, and
    // larger values are cut to their low byte, so 0x102 becomes 0x02.
    auto *s = const_cast<system_params *>(params());
    const int32_t wanted[4] = {sign_hid, exchange_hid, encapsulation_hid, encryption_hid};
    for (int i = 0; i < 4; ++i) {
        if (wanted[i] > 0)
            s->config.hid[i] = static_cast<unsigned char>(wanted[i]);
    }
    return QV_OK;
}

} // extern "C"
