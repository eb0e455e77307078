// Constant-time building blocks for code that handles secrets: masks that
// the compiler cannot turn back into branches, masked selection, and the
// markers through which the secret-tracking test sees what is secret.
//
// A mask is all ones or all zero. Every helper here runs the same
// instructions and touches the same memory whatever the values.
#ifndef QUILLON_CT_H
#define QUILLON_CT_H

#include <cstddef>
#include <cstdint>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define QUILLON_HAVE_MEMCHECK 1
#endif

namespace quillon::ct {

// Hides v from the optimiser, so that a mask stays a value and selections
// built on it stay arithmetic instead of becoming branches or conditional
// moves on pointers.
inline uint64_t value_barrier(uint64_t v)
{
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

inline uint32_t value_barrier(uint32_t v)
{
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// All ones for bit 1, zero for bit 0.
inline uint64_t mask_from_bit(uint64_t bit)
{
    return value_barrier(0 - (bit & 1));
}

inline uint64_t is_zero_mask(uint64_t v)
{
    return mask_from_bit(~(v | (0 - v)) >> 63);
}

inline uint64_t equal_mask(uint64_t a, uint64_t b)
{
    return is_zero_mask(a ^ b);
}

// All ones when every one of the n words is zero.
inline uint64_t words_zero_mask(const uint64_t *v, size_t n)
{
    uint64_t any = 0;
    for (size_t i = 0; i < n; ++i)
        any |= v[i];
    return is_zero_mask(any);
}

inline uint64_t select_word(uint64_t mask, uint64_t a, uint64_t b)
{
    return (a & mask) | (b & ~mask);
}

// r = a where mask is all ones; r unchanged where it is zero.
inline void select_words(uint64_t *r, const uint64_t *a, uint64_t mask, size_t n)
{
    mask = value_barrier(mask);
    for (size_t i = 0; i < n; ++i)
        r[i] = select_word(mask, a[i], r[i]);
}

// Secret-tracking markers. Under valgrind's memcheck, secret bytes count as
// undefined, so any branch or address that depends on them is reported.
// Outside valgrind they cost a few instructions that do nothing.
inline void mark_secret(const void *p, size_t n)
{
#ifdef QUILLON_HAVE_MEMCHECK
    (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// Declares a value public: a result handed to the caller anyway, or a
// one-bit decision (reject and retry) that reveals nothing usable.
inline void declassify(const void *p, size_t n)
{
#ifdef QUILLON_HAVE_MEMCHECK
    (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

// A mask turned into a public decision.
inline bool declassify_mask(uint64_t mask)
{
    declassify(&mask, sizeof mask);
    return mask != 0;
}

} // namespace quillon::ct

#endif
