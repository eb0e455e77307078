// The SM4 S-box through the field isomorphism onto the field of the x86-64
// instructions (the AES field), shared by the GFNI and AES-NI engines.
//
// The S-box is A (A x + C)^-1 + C with the inverse in the cipher's field;
// through the isomorphism phi, S(x) = (A phi^-1) inv(phi A x + phi C) + C
// with inv in the AES field. Bit matrices are stored as the GF(2^8) affine
// instructions take them: a row per byte, the row of output bit i in byte
// 7 - i; the helpers build others at compile time from the maps they stand
// for.
#ifndef QUILLON_SM4_FIELD_MAPS_H
#define QUILLON_SM4_FIELD_MAPS_H

#include <cstdint>

namespace quillon {
namespace {

constexpr long long phi_a = 0x4C287DB91A22505D;                                  // phi A
constexpr int phi_c = 0x3E;                                                       // phi C
constexpr long long a_phi_inverse = static_cast<long long>(0xF3AB34A974A6B589); // A phi^-1
constexpr int sbox_c = 0xD3;                                                      // C

constexpr uint8_t apply_matrix(uint64_t matrix, uint8_t x)
{
    uint8_t y = 0;
    for (int i = 0; i < 8; ++i) {
        const auto row = static_cast<uint8_t>(matrix >> (8 * (7 - i)));
        y |= static_cast<uint8_t>((__builtin_popcount(row & x) & 1) << i);
    }
    return y;
}

// The matrix of a linear map of bytes.
template <typename Map> constexpr long long matrix_of(Map map)
{
    uint64_t matrix = 0;
    for (int i = 0; i < 8; ++i) {
        uint64_t row = 0;
        for (int j = 0; j < 8; ++j)
            row |= uint64_t((map(static_cast<uint8_t>(1 << j)) >> i) & 1) << j;
        matrix |= row << (8 * (7 - i));
    }
    return static_cast<long long>(matrix);
}

// The x that a one-to-one map takes to y.
template <typename Map> constexpr uint8_t preimage(Map map, uint8_t y)
{
    for (int x = 0; x < 256; ++x)
        if (map(static_cast<uint8_t>(x)) == y)
            return static_cast<uint8_t>(x);
    return 0;
}

constexpr uint8_t phi_a_map(uint8_t x) { return apply_matrix(uint64_t(phi_a), x); }
constexpr uint8_t a_phi_inverse_map(uint8_t x) { return apply_matrix(uint64_t(a_phi_inverse), x); }

} // namespace
} // namespace quillon

#endif
