// Arithmetic modulo the SM9 prime q on four 64-bit limbs (least significant
// first), in Montgomery form: an element a is held as a * 2^256 mod q, always
// fully reduced to [0, q). No branch or memory access depends on a value.
#ifndef QUILLON_PAIRING_FQ_H
#define QUILLON_PAIRING_FQ_H

#include <cstdint>

namespace quillon::pairing {

__extension__ typedef unsigned __int128 u128;

struct fq {
    uint64_t v[4];
};

constexpr fq fq_modulus = {{0xE56F9B27E351457D, 0x21F2934B1A7AEEDB, 0xD603AB4FF58EC745, 0xB640000002A3A6F1}};
// -q^-1 mod 2^64
constexpr uint64_t fq_q_inv = 0x892BC42C2F2EE42B;
// 2^256 mod q (one in Montgomery form) and 2^512 mod q (the conversion factor).
constexpr fq fq_one = {{0x1A9064D81CAEBA83, 0xDE0D6CB4E5851124, 0x29FC54B00A7138BA, 0x49BFFFFFFD5C590E}};
constexpr fq fq_r2 = {{0x27DEA312B417E2D2, 0x88F8105FAE1A5D3F, 0xE479B522D6706E7B, 0x2EA795A656F62FBD}};
constexpr fq fq_zero = {{0, 0, 0, 0}};

// r = t - q if t (with its carry word) is at least q, else t.
inline void fq_reduce_once(fq &r, const uint64_t t[4], uint64_t carry)
{
    uint64_t d[4];
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 s = u128(t[i]) - fq_modulus.v[i] - borrow;
        d[i] = uint64_t(s);
        borrow = uint64_t(s >> 64) & 1;
    }
    // Keep t when the subtraction borrowed past the carry word.
    const uint64_t keep_t = 0 - (borrow & (carry ^ 1));
    for (int i = 0; i < 4; ++i)
        r.v[i] = (t[i] & keep_t) | (d[i] & ~keep_t);
}

inline void fq_add(fq &r, const fq &a, const fq &b)
{
    uint64_t t[4];
    u128 c = 0;
    for (int i = 0; i < 4; ++i) {
        c += u128(a.v[i]) + b.v[i];
        t[i] = uint64_t(c);
        c >>= 64;
    }
    fq_reduce_once(r, t, uint64_t(c));
}

inline void fq_sub(fq &r, const fq &a, const fq &b)
{
    uint64_t t[4];
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 s = u128(a.v[i]) - b.v[i] - borrow;
        t[i] = uint64_t(s);
        borrow = uint64_t(s >> 64) & 1;
    }
    // Add q back where the difference went negative.
    const uint64_t mask = 0 - borrow;
    u128 c = 0;
    for (int i = 0; i < 4; ++i) {
        c += u128(t[i]) + (fq_modulus.v[i] & mask);
        r.v[i] = uint64_t(c);
        c >>= 64;
    }
}

inline void fq_neg(fq &r, const fq &a) { fq_sub(r, fq_zero, a); }
inline void fq_dbl(fq &r, const fq &a) { fq_add(r, a, a); }

// Montgomery product a * b / 2^256 mod q, operand scanning with one
// reduction step per limb of b.
inline void fq_mul_portable(fq &r, const fq &a, const fq &b)
{
    uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t bi = b.v[i];
        u128 c = u128(a.v[0]) * bi + t0;
        t0 = uint64_t(c);
        c = u128(a.v[1]) * bi + t1 + uint64_t(c >> 64);
        t1 = uint64_t(c);
        c = u128(a.v[2]) * bi + t2 + uint64_t(c >> 64);
        t2 = uint64_t(c);
        c = u128(a.v[3]) * bi + t3 + uint64_t(c >> 64);
        t3 = uint64_t(c);
        c = u128(t4) + uint64_t(c >> 64);
        t4 = uint64_t(c);
        const uint64_t t5 = uint64_t(c >> 64);

        const uint64_t m = t0 * fq_q_inv;
        c = u128(m) * fq_modulus.v[0] + t0;
        c = u128(m) * fq_modulus.v[1] + t1 + uint64_t(c >> 64);
        t0 = uint64_t(c);
        c = u128(m) * fq_modulus.v[2] + t2 + uint64_t(c >> 64);
        t1 = uint64_t(c);
        c = u128(m) * fq_modulus.v[3] + t3 + uint64_t(c >> 64);
        t2 = uint64_t(c);
        c = u128(t4) + uint64_t(c >> 64);
        t3 = uint64_t(c);
        t4 = t5 + uint64_t(c >> 64);
    }
    const uint64_t t[4] = {t0, t1, t2, t3};
    fq_reduce_once(r, t, t4);
}

#if defined(__x86_64__)
// True when the processor has MULX, ADCX and ADOX (set at load).
extern const bool fq_have_mulx;

// The same product with two carry chains in flight (ADCX for the high
// halves, ADOX for the low ones). Six registers hold the accumulator in
// rotation: limb k of the running sum lives in t(k mod 6), and the limb that
// each reduction step clears serves as the zero the next steps add in.
inline void fq_mul_mulx(fq &r, const fq &a, const fq &b)
{
    uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0, lo, hi;
    __asm__(
        "movq 0(%[b]), %%rdx\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t0]\n\t"
        "adcxq %[hi], %[t1]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t1]\n\t"
        "adcxq %[hi], %[t2]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t2]\n\t"
        "adcxq %[hi], %[t3]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "adoxq %[t5], %[t4]\n\t"
        "movq %[t0], %%rdx\n\t"
        "mulxq %[qinv], %%rdx, %[hi]\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq %[q0], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t0]\n\t"
        "adcxq %[hi], %[t1]\n\t"
        "mulxq %[q1], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t1]\n\t"
        "adcxq %[hi], %[t2]\n\t"
        "mulxq %[q2], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t2]\n\t"
        "adcxq %[hi], %[t3]\n\t"
        "mulxq %[q3], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "adoxq %[t0], %[t4]\n\t"
        "adcxq %[t0], %[t5]\n\t"
        "adoxq %[t0], %[t5]\n\t"
        "movq 8(%[b]), %%rdx\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t1]\n\t"
        "adcxq %[hi], %[t2]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t2]\n\t"
        "adcxq %[hi], %[t3]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "adoxq %[t0], %[t5]\n\t"
        "movq %[t1], %%rdx\n\t"
        "mulxq %[qinv], %%rdx, %[hi]\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq %[q0], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t1]\n\t"
        "adcxq %[hi], %[t2]\n\t"
        "mulxq %[q1], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t2]\n\t"
        "adcxq %[hi], %[t3]\n\t"
        "mulxq %[q2], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq %[q3], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "adoxq %[t1], %[t5]\n\t"
        "adcxq %[t1], %[t0]\n\t"
        "adoxq %[t1], %[t0]\n\t"
        "movq 16(%[b]), %%rdx\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t2]\n\t"
        "adcxq %[hi], %[t3]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t5]\n\t"
        "adcxq %[hi], %[t0]\n\t"
        "adoxq %[t1], %[t0]\n\t"
        "movq %[t2], %%rdx\n\t"
        "mulxq %[qinv], %%rdx, %[hi]\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq %[q0], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t2]\n\t"
        "adcxq %[hi], %[t3]\n\t"
        "mulxq %[q1], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq %[q2], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "mulxq %[q3], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t5]\n\t"
        "adcxq %[hi], %[t0]\n\t"
        "adoxq %[t2], %[t0]\n\t"
        "adcxq %[t2], %[t1]\n\t"
        "adoxq %[t2], %[t1]\n\t"
        "movq 24(%[b]), %%rdx\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq 0(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t5]\n\t"
        "adcxq %[hi], %[t0]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t0]\n\t"
        "adcxq %[hi], %[t1]\n\t"
        "adoxq %[t2], %[t1]\n\t"
        "movq %[t3], %%rdx\n\t"
        "mulxq %[qinv], %%rdx, %[hi]\n\t"
        "xorq %[lo], %[lo]\n\t"
        "mulxq %[q0], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t3]\n\t"
        "adcxq %[hi], %[t4]\n\t"
        "mulxq %[q1], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[hi], %[t5]\n\t"
        "mulxq %[q2], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t5]\n\t"
        "adcxq %[hi], %[t0]\n\t"
        "mulxq %[q3], %[lo], %[hi]\n\t"
        "adoxq %[lo], %[t0]\n\t"
        "adcxq %[hi], %[t1]\n\t"
        "adoxq %[t3], %[t1]\n\t"
        "adcxq %[t3], %[t2]\n\t"
        "adoxq %[t3], %[t2]\n\t"
        : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [t4] "+&r"(t4), [t5] "+&r"(t5),
          [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [a] "r"(a.v), [b] "r"(b.v), "m"(a), "m"(b), [q0] "m"(fq_modulus.v[0]), [q1] "m"(fq_modulus.v[1]),
          [q2] "m"(fq_modulus.v[2]), [q3] "m"(fq_modulus.v[3]), [qinv] "m"(fq_q_inv)
        : "rdx", "cc");
    // The sum now sits in limbs 4 .. 8: t4, t5, t0, t1 and the carry t2.
    const uint64_t t[4] = {t4, t5, t0, t1};
    fq_reduce_once(r, t, t2);
}
#endif

inline void fq_mul(fq &r, const fq &a, const fq &b)
{
#if defined(__x86_64__)
    if (fq_have_mulx) {
        fq_mul_mulx(r, a, b);
        return;
    }
#endif
    fq_mul_portable(r, a, b);
}

inline void fq_sqr(fq &r, const fq &a) { fq_mul(r, a, a); }

inline uint64_t fq_zero_mask(const fq &a)
{
    const uint64_t any = a.v[0] | a.v[1] | a.v[2] | a.v[3];
    return ((any | (0 - any)) >> 63) - 1;
}

inline bool fq_is_zero(const fq &a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }

inline bool fq_equal(const fq &a, const fq &b)
{
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// r = a where mask is all ones, unchanged where it is zero.
inline void fq_select(fq &r, const fq &a, uint64_t mask)
{
    for (int i = 0; i < 4; ++i)
        r.v[i] = (a.v[i] & mask) | (r.v[i] & ~mask);
}

// r = a^-1 (0 for 0) as a^(q - 2): the same steps for every value.
void fq_inv(fq &r, const fq &a);

// A square root of a when one exists (variable time: for public values).
bool fq_sqrt(fq &r, const fq &a);

// Plain integers below 2^256 in and out of Montgomery form.
void fq_from_limbs(fq &r, const uint64_t in[4]);
void fq_to_limbs(uint64_t out[4], const fq &a);

// Big-endian 32 bytes; reading refuses values not below q.
bool fq_from_bytes(fq &r, const unsigned char in[32]);
void fq_to_bytes(unsigned char out[32], const fq &a);

// Hexadecimal text (blanks allowed); false for anything else or a value
// not below q.
bool fq_from_hex(fq &r, const char *hex, const char **end = nullptr);

} // namespace quillon::pairing

#endif
