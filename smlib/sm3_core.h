// The SM3 compression function, for the hash and for callers that hash
// whole blocks themselves.
#ifndef QUILLON_SM3_CORE_H
#define QUILLON_SM3_CORE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon {

// Compresses whole 64-byte blocks into the state, by the fastest path this
// processor runs.
void sm3_compress(uint32_t state[8], const unsigned char *data, size_t blocks);

// One compiled path of the compression.
struct sm3_path {
    const char *name;
    void (*compress)(uint32_t state[8], const unsigned char *data, size_t blocks);
};

// Every path this processor runs, fastest first, the portable one last.
std::vector<sm3_path> sm3_usable_paths();

} // namespace quillon

#endif
