#pragma once
// What the soak's processes share: the token's crash count, set by the
// parent, and every worker thread's figures, set by the workers. It lives in
// memory mapped before the workers are forked.
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace soak {

inline constexpr int max_workers = 48;

struct worker_figures {
  std::atomic<uint64_t> operations{0};
  std::atomic<uint64_t> failures{0};        // results that were wrong
  std::atomic<uint64_t> crash_failures{0};  // calls failed because the token process died
  std::atomic<uint64_t> reconnects{0};
  std::atomic<uint64_t> slowest_call_ms{0};
};

struct board {
  std::atomic<uint32_t> crashes{0};
  worker_figures workers[max_workers];

  static board* create() {
    void* area = mmap(nullptr, sizeof(board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::runtime_error("mmap");
    return new (area) board;
  }
};

static_assert(std::atomic<uint64_t>::is_always_lock_free, "figures are shared between processes");

}  // namespace soak
