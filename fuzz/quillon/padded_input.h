// Point readers look at a whole point whatever the form byte says, so the
// fuzzer's bytes are copied into a buffer of at least that size.
#ifndef QUILLON_FUZZ_PADDED_INPUT_H
#define QUILLON_FUZZ_PADDED_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<unsigned char> padded(const uint8_t *data, size_t size, size_t at_least)
{
    std::vector<unsigned char> v(data, data + size);
    if (v.size() < at_least)
        v.resize(at_least, 0);
    return v;
}

#endif
