// The slower Fq operations: inversion, square roots and conversions.
#include "fq.h"

#include "../ct.h"

#include <cctype>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace quillon::pairing {

#if defined(__x86_64__)
namespace {
// Leaf 7: BMI2 (MULX) is bit 8 of EBX, ADX (ADCX, ADOX) bit 19.
bool cpu_has_mulx()
{
    // Zeroed so that the registers hold defined values even if the query below fails before
    // filling them.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The query returns 0 when the processor's highest basic leaf is below 7; in that case neither
    // extension is reported.
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return ((ebx >> 8) & 1) != 0 && ((ebx >> 19) & 1) != 0;
}
} // namespace

// Set during dynamic initialization, so fq_mul makes this check once per process instead of on
// every product.
const bool fq_have_mulx = cpu_has_mulx();
#endif

namespace {

// a^e for a public exponent e of four limbs.
void fq_pow(fq &r, const fq &a, const uint64_t e[4])
{
    fq acc = fq_one;
    // All 256 bits of e are scanned, so the number of steps depends only on e and never on a. For
    // example, e = 5 (binary 101) takes acc through 1, a, a^2, a^5.
    for (int i = 255; i >= 0; --i) {
        fq_sqr(acc, acc);
        if ((e[i / 64] >> (i % 64)) & 1)
            fq_mul(acc, acc, a);
    }
    r = acc;
}

// e = q - k for a small k.
void modulus_minus(uint64_t e[4], uint64_t k)
{
    uint64_t borrow = k;
    for (int i = 0; i < 4; ++i) {
        const u128 s = u128(fq_modulus.v[i]) - borrow;
        e[i] = uint64_t(s);
        // On underflow the top half of s is all ones, so the & 1 leaves a borrow of exactly 1.
        borrow = uint64_t(s >> 64) & 1;
    }
}

} // namespace

void fq_inv(fq &r, const fq &a)
{
    uint64_t e[4];
    // By Fermat, a^(q-2) = a^-1 for nonzero a, and 0 raised to it stays 0.
    modulus_minus(e, 2);
    fq_pow(r, a, e);
}

// q = 5 (mod 8): Atkin's square root, b = (2a)^((q - 5) / 8), i = 2ab^2,
// x = ab(i - 1).
bool fq_sqrt(fq &r, const fq &a)
{
    uint64_t e[4];
    modulus_minus(e, 5);
    for (int i = 0; i < 4; ++i)
        e[i] = (e[i] >> 3) | (i < 3 ? e[i + 1] << 61 : 0);
    fq two_a, b, i_val, x, check;
    fq_dbl(two_a, a);
    fq_pow(b, two_a, e);
    fq_sqr(i_val, b);
    fq_mul(i_val, i_val, two_a);
    fq_sub(i_val, i_val, fq_one);
    fq_mul(x, a, b);
    fq_mul(x, x, i_val);
    // For a non-residue the formula still yields some x, but x^2 != a, so this square rejects it.
    // An input of 0 gives x = 0 and passes.
    fq_sqr(check, x);
    if (!fq_equal(check, a))
        return false;
    r = x;
    return true;
}

void fq_from_limbs(fq &r, const uint64_t in[4])
{
    fq t;
    for (int i = 0; i < 4; ++i)
        t.v[i] = in[i];
    fq_mul(r, t, fq_r2);
}

void fq_to_limbs(uint64_t out[4], const fq &a)
{
    // A Montgomery product with a plain 1 divides by 2^256, which leaves a mod q in ordinary form.
    const fq one_plain = {{1, 0, 0, 0}};
    fq t;
    fq_mul(t, a, one_plain);
    for (int i = 0; i < 4; ++i)
        out[i] = t.v[i];
}

bool fq_from_bytes(fq &r, const unsigned char in[32])
{
    uint64_t limbs[4] = {};
    for (int i = 0; i < 32; ++i)
        limbs[3 - i / 8] = (limbs[3 - i / 8] << 8) | in[i];
    uint64_t borrow = 0;
    // Only the final borrow is kept: it is 1 exactly when the value is below q.
    for (int i = 0; i < 4; ++i) {
        const u128 s = u128(limbs[i]) - fq_modulus.v[i] - borrow;
        borrow = uint64_t(s >> 64) & 1;
    }
    // Whether the value is in range is public; the value may be a key.
    if (!ct::declassify_mask(ct::mask_from_bit(borrow)))
        return false;
    fq_from_limbs(r, limbs);
    return true;
}

void fq_to_bytes(unsigned char out[32], const fq &a)
{
    uint64_t limbs[4];
    fq_to_limbs(limbs, a);
    for (int i = 0; i < 32; ++i)
        out[i] = static_cast<unsigned char>(limbs[3 - i / 8] >> (56 - 8 * (i % 8)));
}

bool fq_from_hex(fq &r, const char *hex, const char **end)
{
    unsigned char bytes[32] = {};
    int digits = 0;
    const char *p = hex;
    uint64_t limbs[4] = {};
    while (*p == ' ')
        ++p;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
        // Leading zeros count toward the 64 digits. Refusing a 65th digit means no bits are
        // shifted out of the top limb.
        if (digits == 64)
            return false;
        const int d = std::isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (std::tolower(*p) - 'a' + 10);
        for (int i = 3; i > 0; --i)
            limbs[i] = (limbs[i] << 4) | (limbs[i - 1] >> 60);
        limbs[0] = (limbs[0] << 4) | uint64_t(d);
    }
    while (*p == ' ')
        ++p;
    if (digits == 0)
        return false;
    // With end, trailing text is left for the caller to parse. Without it, anything after the
    // blanks fails.
    if (end != nullptr)
        *end = p;
    else if (*p != '\0')
        return false;
    // Going through bytes lets fq_from_bytes apply the below-q check and the Montgomery
    // conversion.
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(limbs[3 - i / 8] >> (56 - 8 * (i % 8)));
    return fq_from_bytes(r, bytes);
}

} // namespace quillon::pairing
