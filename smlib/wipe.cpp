// Secret wiping and the out-of-memory exit shared by the whole library.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace quillon {

void wipe(void *p, size_t n)
{
    if (p != nullptr && n > 0)
        explicit_bzero(p, n);
}

namespace {
// Deeper than any secret-handling call goes, sanitizer frames included.
constexpr size_t scrub_bytes = 32 * 1024;
} // namespace

[[gnu::noinline]] void scrub_stack()
{
    unsigned char area[scrub_bytes];
    explicit_bzero(area, sizeof area);
    // Keeps the area (and so its place on the stack) from being optimised away.
    __asm__ volatile("" : : "r"(area) : "memory");
}

void out_of_memory()
{
    std::fputs("malloc() error", stderr);
    std::exit(-1);
}

} // namespace quillon
