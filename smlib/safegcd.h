// Modular inversion by Bernstein and Yang's division steps ("Fast
// constant-time gcd computation and modular inversion", 2019), in constant
// time: the same instructions and memory accesses for every input, for
// secret values.
#ifndef QUILLON_SAFEGCD_H
#define QUILLON_SAFEGCD_H

#include <cstdint>

namespace quillon::ct {

// r = a^-1 mod m in [0, m), for an odd m in (2^255, 2^256) and any four-limb a
// (least significant limb first) prime to m; r = 0 when a = 0 (mod m).
// m_inverse is m^-1 mod 2^64.
void safegcd_invert(uint64_t r[4], const uint64_t a[4], const uint64_t m[4], uint64_t m_inverse);

} // namespace quillon::ct

#endif
