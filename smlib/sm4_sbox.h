// The SM4 S-box computed instead of looked up, on every byte of a word at
// once: no memory address ever depends on key or data.
//
// S(x) = A (A x + C)^-1 + C, with the inverse in GF(2^8) modulo
// x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1 (0 maps to 0), A the circulant
// matrix of the cipher and C = 0xD3. The inverse is u^254 by an addition
// chain whose squarings, being linear over GF(2), are bit-matrix products.
//
// W is a 32-bit word or a vector of them (GCC vector extension); the
// arithmetic is the same for each byte of each lane.
#ifndef QUILLON_SM4_SBOX_H
#define QUILLON_SM4_SBOX_H

#include <cstdint>

namespace quillon::sm4_sbox {

constexpr uint32_t every_byte(uint32_t v) { return v * 0x01010101u; }

// All ones in each byte whose bit `bit` is set. Per byte, 0x100 b - b with b
// 0 or 1 is 0xFF or 0, and never borrows from the neighbour.
template <typename W> [[gnu::always_inline]] inline W spread_bit(W x, int bit)
{
    const W b = (x >> bit) & every_byte(1);
    return (b << 8) - b;
}

// A bit-matrix product per byte: bit j of the input selects column j.
template <typename W> [[gnu::always_inline]] inline W linear_map(W x, const uint8_t (&columns)[8])
{
    W r = spread_bit(x, 0) & every_byte(columns[0]);
    for (int j = 1; j < 8; ++j)
        r ^= spread_bit(x, j) & every_byte(columns[j]);
    return r;
}

constexpr uint8_t affine_columns[8] = {0xCB, 0x97, 0x2F, 0x5E, 0xBC, 0x79, 0xF2, 0xE5};
constexpr uint8_t square_columns[8] = {0x01, 0x04, 0x10, 0x40, 0xF5, 0x3E, 0xF8, 0x0A};
constexpr uint8_t fourth_power_columns[8] = {0x01, 0x10, 0xF5, 0xF8, 0x28, 0x9F, 0x79, 0x44};
constexpr uint8_t sixteenth_power_columns[8] = {0x01, 0x28, 0x7E, 0x72, 0x67, 0x70, 0x37, 0x8C};
constexpr uint32_t affine_constant = every_byte(0xD3);
constexpr uint32_t reduction = every_byte(0xF5); // x^8 modulo the polynomial

// a b per byte, shift and add: eight masked steps whatever the values.
template <typename W> [[gnu::always_inline]] inline W gf_mul(W a, W b)
{
    W r = a & spread_bit(b, 0);
    for (int i = 1; i < 8; ++i) {
        const W top = spread_bit(a, 7);
        a = ((a << 1) & every_byte(0xFE)) ^ (top & reduction);
        r ^= a & spread_bit(b, i);
    }
    return r;
}

// u^254 = u^-1 (and 0 for 0).
template <typename W> [[gnu::always_inline]] inline W gf_inverse(W u)
{
    const W u2 = linear_map(u, square_columns);
    const W u3 = gf_mul(u2, u);
    const W u12 = linear_map(u3, fourth_power_columns);
    const W u15 = gf_mul(u12, u3);
    const W u240 = linear_map(u15, sixteenth_power_columns);
    return gf_mul(gf_mul(u240, u12), u2);
}

template <typename W> [[gnu::always_inline]] inline W sbox(W x)
{
    const W u = linear_map(x, affine_columns) ^ affine_constant;
    return linear_map(gf_inverse(u), affine_columns) ^ affine_constant;
}

} // namespace quillon::sm4_sbox

#endif
