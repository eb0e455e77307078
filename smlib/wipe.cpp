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

[[gnu::noinline]] void scrub_stack(size_t depth)
{
    unsigned char area[stack_scrub_max];
    // The end of the area nearest this frame is the part just below the
    // caller's.
    const size_t n = depth < sizeof area ? depth : sizeof area;
    explicit_bzero(area + sizeof area - n, n);
    // Keeps the area (and so its place on the stack) from being optimised away.
    __asm__ volatile("" : : "r"(area) : "memory");
}

void out_of_memory()
{
    std::fputs("malloc() error", stderr);
    std::exit(-1);
}

} // namespace quillon
