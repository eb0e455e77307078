// The field multiplication and squaring kernels, r = a b 2^-256 mod p in
// [0, p) for a, b below p (or one of them up to 2^256): a four-limb product
// and its Montgomery reduction (fe_montgomery_reduce), in straight-line code.
// The portable kernels take the products of limb_product.h, compiled for the
// baseline instruction set; on x86-64 with BMI2 and ADX, the assembly of
// field_mont_adx.h does product and reduction in registers, its carry chains
// side by side.
#include "field.h"
#include "field_mont_adx.h"

namespace quillon::sm2 {
namespace {

#if defined(__x86_64__) && !defined(QUILLON_NO_CPU_PATHS)
#define QUILLON_FIELD_BMI2_ADX 1
#endif

void mul_portable(fe &r, const fe &a, const fe &b)
{
    mp_limb_t t[2 * limbs];
    limb_product::mul_4x4(t, a.v, b.v);
    fe_montgomery_reduce(r, t);
}

void sqr_portable(fe &r, const fe &a)
{
    mp_limb_t t[2 * limbs];
    limb_product::sqr_4(t, a.v);
    fe_montgomery_reduce(r, t);
}

constexpr field_kernels portable = {"portable", mul_portable, sqr_portable};

#if QUILLON_FIELD_BMI2_ADX
[[gnu::target("bmi2,adx")]] void mul_bmi2_adx(fe &r, const fe &a, const fe &b)
{
    mont_adx::mul(r.v, a.v, b.v);
}

[[gnu::target("bmi2,adx")]] void sqr_bmi2_adx(fe &r, const fe &a)
{
    mont_adx::sqr(r.v, a.v);
}

constexpr field_kernels bmi2_adx = {"bmi2-adx", mul_bmi2_adx, sqr_bmi2_adx};
#endif

// Null-terminated, best first.
struct usable_list {
    const field_kernels *entries[3] = {};
    usable_list()
    {
        int n = 0;
#if QUILLON_FIELD_BMI2_ADX
        if (mont_adx::processor_has_bmi2_adx())
            entries[n++] = &bmi2_adx;
#endif
        entries[n] = &portable;
    }
};

const usable_list &usable()
{
    static const usable_list list;
    return list;
}

// Until the choice below has run (other libraries' initialisers may use the
// field first), the portable kernels serve.
struct chooser {
    chooser() { field_chosen_kernels = usable().entries[0]; }
} const choose_at_load;

} // namespace

const field_kernels *field_chosen_kernels = &portable;

const field_kernels *const *field_usable_kernels()
{
    return usable().entries;
}

} // namespace quillon::sm2
