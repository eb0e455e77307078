// What the two-party targets share: an honest session run once with fixed
// nonces, and steps that each take one of its messages as the other party
// may have changed it. The input's first byte picks the step; the rest are
// patches to the honest message, each an offset (2 bytes, big-endian, taken
// modulo the message length), a count (1 byte) and that many bytes. An
// unchanged message must be taken.
#ifndef QUILLON_FUZZ_TWO_PARTY_STEPS_H
#define QUILLON_FUZZ_TWO_PARTY_STEPS_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "quillon.h"

namespace two_party_fuzz {

using bytes = std::vector<unsigned char>;

// 32 fixed bytes for the seed or nonce numbered `tag` (the calls zero them).
inline std::array<unsigned char, 32> fixed(unsigned char tag)
{
    std::array<unsigned char, 32> r{};
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<unsigned char>(0x11 * (i % 7) + tag);
    r[0] = 0x01;
    return r;
}

inline void must(uint32_t rc)
{
    if (rc != QV_OK)
        __builtin_trap();
}

inline bytes concat(const bytes &a, const bytes &b)
{
    bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

inline bytes patched(const bytes &honest, const uint8_t *data, size_t size)
{
    bytes m = honest;
    size_t pos = 0;
    while (pos + 3 <= size) {
        const size_t at = (size_t{data[pos]} << 8 | data[pos + 1]) % m.size();
        const size_t n = std::min({size_t{data[pos + 2]}, size - pos - 3, m.size() - at});
        std::memcpy(m.data() + at, data + pos + 3, n);
        pos += 3 + n;
    }
    return m;
}

// One step: its honest message, and the step run on a (possibly changed)
// message, giving the step's result.
template <class Session>
struct step {
    const bytes &(*honest)(const Session &);
    uint32_t (*run)(const Session &, bytes &);
};

template <class Session, size_t N>
int run_patched_step(const Session &s, const step<Session> (&steps)[N], const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const step<Session> &st = steps[data[0] % N];
    const bytes &honest = st.honest(s);
    bytes m = patched(honest, data + 1, size - 1);
    const bool changed = m != honest;
    if (st.run(s, m) != QV_OK && !changed)
        __builtin_trap();
    return 0;
}

} // namespace two_party_fuzz

#endif
