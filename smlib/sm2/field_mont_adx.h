// Montgomery multiplication and squaring modulo the SM2 prime
// p = 2^256 - 2^224 - 2^96 + 2^64 - 1 with mulx, adcx and adox (BMI2 and ADX,
// x86-64): r = a b 2^-256 (mod p) in [0, p) for a, b below 2^256 with a b
// below 2^256 p (so when either is below p).
//
// Each kernel is one block of assembly with the whole computation in
// registers. The four-limb product t = a b = L + H 2^256 comes first, its
// rows summed in two interleaved carry chains (adcx for the low halves, adox
// for the high ones). Four reduction rows then take the low half alone to
// X = (L + M p) / 2^256 <= p, clearing one limb each: since p = -1
// (mod 2^64), the row multiplier is the limb itself, m = t_i, and
//   t + m p 2^64i = t + m 2^(64i+256) - m F 2^64i,  F = 2^256 - p
//                 = 2^224 + 2^96 - 2^64 + 1,
// where m F is the limbs (m, u_lo, u_hi, m << 32, m >> 32) with
// u = m (2^32 - 1): shifts and one subtraction. Limb i drops to zero exactly,
// so a row is a four-limb subtraction. The m 2^(64i+256) need no addition:
// limb 4 + i of X starts as m_i itself, in the register that held it, and
// row i is the first to reach it: it loses m_i >> 32 and at most a borrow of
// one, which m_i covers (a zero m_i subtracts nothing), so no row borrows
// past its four limbs. The rows never wait for the high half H, which is
// added last: H = floor(a b / 2^256) is below p, so X + H is below 2p, and
// one subtraction of p, kept where it does not borrow, brings it to [0, p).
//
// Straight-line code: no branch and no memory access that depends on the
// values. Besides rdx, the blocks name no fixed register and leave rbp and
// rsp alone, so they fit beside a frame pointer and the sanitizers'
// instrumentation (not at -O0, where the compilers keep too few registers
// free for them).
#ifndef QUILLON_SM2_FIELD_MONT_ADX_H
#define QUILLON_SM2_FIELD_MONT_ADX_H

#include <cstdint>

#if defined(__x86_64__)

#include <cpuid.h>

namespace quillon::sm2::mont_adx {

// Whether this processor runs the kernels below (callers compile them under
// [[gnu::target("bmi2,adx")]] and choose at run time).
inline bool processor_has_bmi2_adx()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_BMI2) != 0 && (b & bit_ADX) != 0;
}

// Row i of a four-limb product with b_i in rdx: adds rdx * a at limbs i..i+4,
// where limb i+4 is new. Clearing it with xor also clears both carry flags;
// it takes the last high half and both carries, which cannot wrap (the
// partial product fits its limbs).
#define QUILLON_MONT_PRODUCT_ROW(t0, t1, t2, t3, t4)                                                                  \
    "xorl %k[" t4 "], %k[" t4 "]\n\t"                                                                                  \
    "mulxq 0(%[a]), %[lo], %[hi]\n\t"                                                                                  \
    "adcxq %[lo], %[" t0 "]\n\t"                                                                                       \
    "adoxq %[hi], %[" t1 "]\n\t"                                                                                       \
    "mulxq 8(%[a]), %[lo], %[hi]\n\t"                                                                                  \
    "adcxq %[lo], %[" t1 "]\n\t"                                                                                       \
    "adoxq %[hi], %[" t2 "]\n\t"                                                                                       \
    "mulxq 16(%[a]), %[lo], %[hi]\n\t"                                                                                 \
    "adcxq %[lo], %[" t2 "]\n\t"                                                                                       \
    "adoxq %[hi], %[" t3 "]\n\t"                                                                                       \
    "mulxq 24(%[a]), %[lo], %[hi]\n\t"                                                                                 \
    "adcxq %[lo], %[" t3 "]\n\t"                                                                                       \
    "adoxq %[hi], %[" t4 "]\n\t"                                                                                       \
    "adcq $0, %[" t4 "]\n\t"

// Reduction row, with 32 in rdx: m = limb m (now final); subtracts
// (u_lo, u_hi, m << 32, m >> 32) from the next four limbs, held in l1..l4,
// where u = (m << 32) - m as two limbs (u_hi from a copy of m >> 32).
// Shifts rather than mulx by constants: m's path to the next row's
// multiplier (shlx, sub, sub) is three cycles instead of five or six.
#define QUILLON_MONT_REDUCE_ROW(m, l1, l2, l3, l4, x, y)                                                              \
    "shrxq %%rdx, %[" m "], %[" y "]\n\t"                                                                              \
    "movq %[" y "], %[hi]\n\t"                                                                                         \
    "shlxq %%rdx, %[" m "], %[" x "]\n\t"                                                                              \
    "movq %[" x "], %[lo]\n\t"                                                                                         \
    "subq %[" m "], %[lo]\n\t"                                                                                         \
    "sbbq $0, %[hi]\n\t"                                                                                               \
    "subq %[lo], %[" l1 "]\n\t"                                                                                        \
    "sbbq %[hi], %[" l2 "]\n\t"                                                                                        \
    "sbbq %[" x "], %[" l3 "]\n\t"                                                                                     \
    "sbbq %[" y "], %[" l4 "]\n\t"

// The four reduction rows of the low half t0..t3. Limb 4 + j of the
// reduction is kept in the register of t_j, which holds m_j once the rows
// before it are done and then takes row j's and the later rows' high parts:
// the four-limb windows wrap around t0..t3 and leave the high half alone.
// What remains is X = (L + M p) / 2^256 <= p. Then c:t4..t7 = H + X, below
// 2p when H is below p; (c:t4..t7) - p goes to t0..t3 (p's limbs 1 and 3 from
// memory), and where it does not borrow it replaces the sum by cmov: with
// x = -c, x less the borrow borrows only where c is 0 and the sum is below p.
// x and y name two free registers.
#define QUILLON_MONT_REDUCE(x, y)                                                                                      \
    "movl $32, %%edx\n\t"                                                                                              \
    QUILLON_MONT_REDUCE_ROW("t0", "t1", "t2", "t3", "t0", x, y)                                                       \
    QUILLON_MONT_REDUCE_ROW("t1", "t2", "t3", "t0", "t1", x, y)                                                       \
    QUILLON_MONT_REDUCE_ROW("t2", "t3", "t0", "t1", "t2", x, y)                                                       \
    QUILLON_MONT_REDUCE_ROW("t3", "t0", "t1", "t2", "t3", x, y)                                                       \
    "addq %[t0], %[t4]\n\t"                                                                                            \
    "adcq %[t1], %[t5]\n\t"                                                                                            \
    "adcq %[t2], %[t6]\n\t"                                                                                            \
    "adcq %[t3], %[t7]\n\t"                                                                                            \
    "sbbq %[" x "], %[" x "]\n\t"                                                                                      \
    "movq %[t4], %[t0]\n\t"                                                                                            \
    "movq %[t5], %[t1]\n\t"                                                                                            \
    "movq %[t6], %[t2]\n\t"                                                                                            \
    "movq %[t7], %[t3]\n\t"                                                                                            \
    "subq $-1, %[t0]\n\t"                                                                                              \
    "sbbq %[p1], %[t1]\n\t"                                                                                            \
    "sbbq $-1, %[t2]\n\t"                                                                                              \
    "sbbq %[p3], %[t3]\n\t"                                                                                            \
    "sbbq $0, %[" x "]\n\t"                                                                                            \
    "cmovncq %[t0], %[t4]\n\t"                                                                                         \
    "cmovncq %[t1], %[t5]\n\t"                                                                                         \
    "cmovncq %[t2], %[t6]\n\t"                                                                                         \
    "cmovncq %[t3], %[t7]"

// p's limbs 1 and 3, which no immediate holds.
inline constexpr uint64_t prime_limb_1 = 0xFFFFFFFF00000000, prime_limb_3 = 0xFFFFFFFEFFFFFFFF;

// Operands shared by both kernels: the eight limbs of t and two scratch
// registers for mulx; and the inputs for p's limbs.
#define QUILLON_MONT_OUTPUTS                                                                                           \
    [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), [t6] "=&r"(t6),   \
        [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
#define QUILLON_MONT_PRIME_INPUTS [p1] "m"(prime_limb_1), [p3] "m"(prime_limb_3)

// r = a b 2^-256 (mod p), r in [0, p).
[[gnu::always_inline]] inline void mul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    // The pointer registers serve as scratch once the product is done.
    const uint64_t *pa = a, *pb = b;
    __asm__(
        // Row 0 starts the sum; its carries go through one chain.
        "movq 0(%[b]), %%rdx\n\t"
        "mulxq 0(%[a]), %[t0], %[t1]\n\t"
        "mulxq 8(%[a]), %[lo], %[t2]\n\t"
        "addq %[lo], %[t1]\n\t"
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq $0, %[t4]\n\t"
        "movq 8(%[b]), %%rdx\n\t" QUILLON_MONT_PRODUCT_ROW("t1", "t2", "t3", "t4", "t5")
        "movq 16(%[b]), %%rdx\n\t" QUILLON_MONT_PRODUCT_ROW("t2", "t3", "t4", "t5", "t6")
        "movq 24(%[b]), %%rdx\n\t" QUILLON_MONT_PRODUCT_ROW("t3", "t4", "t5", "t6", "t7")
        QUILLON_MONT_REDUCE("a", "b")
        : QUILLON_MONT_OUTPUTS, [a] "+r"(pa), [b] "+r"(pb)
        : "m"(*reinterpret_cast<const uint64_t(*)[4]>(a)),
          "m"(*reinterpret_cast<const uint64_t(*)[4]>(b)), QUILLON_MONT_PRIME_INPUTS
        : "rdx", "cc");
    r[0] = t4;
    r[1] = t5;
    r[2] = t6;
    r[3] = t7;
}

// r = a^2 2^-256 (mod p), r in [0, p), for a below p. The product takes the six cross
// products a_i a_j (i < j) once, then one pass doubles them (adcx of each
// limb to itself) while adding the squares on the diagonal (adox).
[[gnu::always_inline]] inline void sqr(uint64_t r[4], const uint64_t a[4])
{
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, y;
    const uint64_t *pa = a;
    __asm__(
        // a0 (a1, a2, a3) into limbs 1..4.
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq 8(%[a]), %[t1], %[t2]\n\t"
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"
        "addq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq $0, %[t4]\n\t"
        // a1 (a2, a3) into limbs 3..5; xor clears limb 5 and both flags.
        "xorl %k[t5], %k[t5]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[hi], %[t5]\n\t"
        "adcq $0, %[t5]\n\t"
        // a2 a3 into limbs 5..6.
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[lo], %[t6]\n\t"
        "addq %[lo], %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        // Double limbs 1..6 and add the squares; limb 7 takes the last
        // square's high half and both carries.
        "xorl %k[t7], %k[t7]\n\t"
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[hi]\n\t"
        "adcxq %[t1], %[t1]\n\t"
        "adoxq %[hi], %[t1]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcxq %[t2], %[t2]\n\t"
        "adoxq %[lo], %[t2]\n\t"
        "adcxq %[t3], %[t3]\n\t"
        "adoxq %[hi], %[t3]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcxq %[t4], %[t4]\n\t"
        "adoxq %[lo], %[t4]\n\t"
        "adcxq %[t5], %[t5]\n\t"
        "adoxq %[hi], %[t5]\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcxq %[t6], %[t6]\n\t"
        "adoxq %[lo], %[t6]\n\t"
        "adoxq %[hi], %[t7]\n\t"
        "adcq $0, %[t7]\n\t"
        QUILLON_MONT_REDUCE("a", "y")
        : QUILLON_MONT_OUTPUTS, [a] "+r"(pa), [y] "=&r"(y)
        : "m"(*reinterpret_cast<const uint64_t(*)[4]>(a)), QUILLON_MONT_PRIME_INPUTS
        : "rdx", "cc");
    r[0] = t4;
    r[1] = t5;
    r[2] = t6;
    r[3] = t7;
}

} // namespace quillon::sm2::mont_adx

#endif

#endif
