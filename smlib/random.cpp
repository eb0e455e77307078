// The replaceable random source.
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace {

// Fills n bytes from the kernel's generator.
void kernel_random(unsigned char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(buf + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // Without entropy there is nothing safe to hand out.
            std::fputs("getrandom() error", stderr);
            std::abort();
        }
        got += static_cast<size_t>(r);
    }
}

// Draws one 32-bit value per output byte from the kernel's generator and keeps
// its low 8 bits. The values are fetched a batch at a time: a system call per
// byte made the call cost more than the key generation it feeds.
int32_t default_random(unsigned char *buf, int32_t len)
{
    constexpr int32_t batch = 64; // 256 bytes: one uninterruptible getrandom call
    uint32_t values[batch];
    for (int32_t done = 0; done < len;) {
        const int32_t n = len - done < batch ? len - done : batch;
        kernel_random(reinterpret_cast<unsigned char *>(values), size_t(n) * sizeof values[0]);
        for (int32_t i = 0; i < n; ++i)
            buf[done + i] = static_cast<unsigned char>(values[i]);
        done += n;
    }
    quillon::wipe(values, sizeof values);
    return len;
}

std::atomic<qv_random_function> installed{nullptr};

qv_random_function current()
{
    qv_random_function fn = installed.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = default_random;
        installed.store(fn, std::memory_order_release);
    }
    return fn;
}

} // namespace

namespace quillon {

void random_bytes(unsigned char *buf, int32_t len)
{
    current()(buf, len);
}

} // namespace quillon

extern "C" {

QV_API void qv_sm_set_random_function(qv_random_function fn)
{
    // A null function would crash the next key generation; the default takes
    // its place instead.
    installed.store(fn, std::memory_order_release);
}

QV_API int32_t qv_sm_get_random_bytes(unsigned char *buf, int32_t len)
{
    return current()(buf, len);
}

} // extern "C"
