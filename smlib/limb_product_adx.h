// Four-limb products with mulx, adcx and adox (BMI2 and ADX, x86-64): mulx
// leaves the flags alone, and adcx and adox carry through separate flags, so
// the low and high halves of a row's products go into the running sum in two
// interleaved carry chains. Compilers do not emit adox from the intrinsics,
// hence the assembly; limb_product.h holds the portable forms of the same
// products, and the field kernel test checks both against GMP.
//
// Straight-line code: no branch and no memory access that depends on the
// values. The eight product limbs come back in registers.
#ifndef QUILLON_LIMB_PRODUCT_ADX_H
#define QUILLON_LIMB_PRODUCT_ADX_H

#include <cstdint>

#if defined(__x86_64__)

namespace quillon::limb_product_adx {

// t = a * b, row by row: row i adds a * b_i at limb i, the low halves
// through adcx and the high halves through adox.
[[gnu::always_inline]] inline void mul_4x4(uint64_t t[8], const uint64_t a[4], const uint64_t b[4])
{
    uint64_t lo, hi, zero;
    __asm__("movq 0(%[b]), %%rdx\n\t"
            "mulxq 0(%[a]), %[t0], %[t1]\n\t"
            "mulxq 8(%[a]), %[lo], %[t2]\n\t"
            "addq %[lo], %[t1]\n\t"
            "mulxq 16(%[a]), %[lo], %[t3]\n\t"
            "adcq %[lo], %[t2]\n\t"
            "mulxq 24(%[a]), %[lo], %[t4]\n\t"
            "adcq %[lo], %[t3]\n\t"
            "adcq $0, %[t4]\n\t"
            // Rows 1 to 3: xor clears both carry flags; the top limb of the
            // row takes the last high half and then both carries.
            "xorl %k[zero], %k[zero]\n\t"
            "movq 8(%[b]), %%rdx\n\t"
            "mulxq 0(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t1]\n\t"
            "adoxq %[hi], %[t2]\n\t"
            "mulxq 8(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t2]\n\t"
            "adoxq %[hi], %[t3]\n\t"
            "mulxq 16(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq 24(%[a]), %[lo], %[t5]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[zero], %[t5]\n\t"
            "adcxq %[zero], %[t5]\n\t"

            "xorl %k[zero], %k[zero]\n\t"
            "movq 16(%[b]), %%rdx\n\t"
            "mulxq 0(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t2]\n\t"
            "adoxq %[hi], %[t3]\n\t"
            "mulxq 8(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq 16(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "mulxq 24(%[a]), %[lo], %[t6]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "adoxq %[zero], %[t6]\n\t"
            "adcxq %[zero], %[t6]\n\t"

            "xorl %k[zero], %k[zero]\n\t"
            "movq 24(%[b]), %%rdx\n\t"
            "mulxq 0(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq 8(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "mulxq 16(%[a]), %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t5]\n\t"
            "adoxq %[hi], %[t6]\n\t"
            "mulxq 24(%[a]), %[lo], %[t7]\n\t"
            "adcxq %[lo], %[t6]\n\t"
            "adoxq %[zero], %[t7]\n\t"
            "adcxq %[zero], %[t7]"
            : [t0] "=&r"(t[0]), [t1] "=&r"(t[1]), [t2] "=&r"(t[2]), [t3] "=&r"(t[3]), [t4] "=&r"(t[4]),
              [t5] "=&r"(t[5]), [t6] "=&r"(t[6]), [t7] "=&r"(t[7]), [lo] "=&r"(lo), [hi] "=&r"(hi), [zero] "=&r"(zero)
            : [a] "r"(a), [b] "r"(b), "m"(*reinterpret_cast<const uint64_t(*)[4]>(a)),
              "m"(*reinterpret_cast<const uint64_t(*)[4]>(b))
            : "rdx", "cc");
}

// t = a^2: the six cross products a_i a_j (i < j) once, then one pass that
// doubles them (adcx of each limb to itself) while adding the squares on
// the diagonal (adox).
[[gnu::always_inline]] inline void sqr_4(uint64_t t[8], const uint64_t a[4])
{
    uint64_t lo, hi, zero;
    __asm__(
        // a0 * (a1, a2, a3) into limbs 1..4.
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq 8(%[a]), %[t1], %[t2]\n\t"
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"
        "addq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq $0, %[t4]\n\t"
        // a1 * (a2, a3) into limbs 3..5.
        "xorl %k[zero], %k[zero]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[t3]\n\t"
        "adoxq %[hi], %[t4]\n\t"
        "mulxq 24(%[a]), %[lo], %[t5]\n\t"
        "adcxq %[lo], %[t4]\n\t"
        "adoxq %[zero], %[t5]\n\t"
        "adcxq %[zero], %[t5]\n\t"
        // a2 * a3 into limbs 5..6.
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[lo], %[t6]\n\t"
        "addq %[lo], %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        // Double limbs 1..6 and add the squares; the doubling's last carry
        // and the squares' last carry both land in limb 7.
        "xorl %k[zero], %k[zero]\n\t"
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
        "mulxq %%rdx, %[lo], %[t7]\n\t"
        "adcxq %[t6], %[t6]\n\t"
        "adoxq %[lo], %[t6]\n\t"
        "adcxq %[zero], %[t7]\n\t"
        "adoxq %[zero], %[t7]"
        : [t0] "=&r"(t[0]), [t1] "=&r"(t[1]), [t2] "=&r"(t[2]), [t3] "=&r"(t[3]), [t4] "=&r"(t[4]), [t5] "=&r"(t[5]),
          [t6] "=&r"(t[6]), [t7] "=&r"(t[7]), [lo] "=&r"(lo), [hi] "=&r"(hi), [zero] "=&r"(zero)
        : [a] "r"(a), "m"(*reinterpret_cast<const uint64_t(*)[4]>(a))
        : "rdx", "cc");
}

} // namespace quillon::limb_product_adx

#endif

#endif
