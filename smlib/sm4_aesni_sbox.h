// The SM4 S-box through the AES instructions of x86-64 (AES-NI), for the
// engines on 128- and 256-bit vectors of processors without GFNI. Included
// after the engine's file has defined QUILLON_SM4_TARGET for its
// instruction set.
//
// aesenclast with a zero key gives AES's S-box, M inv(y) + 0x63, on every
// byte, inv in the field onto which phi maps the cipher's (sm4_field_maps.h).
// With N = (A phi^-1) M^-1,
//   S(x) = N AES_S(phi A x + phi C) + N 0x63 + C.
// The affine maps on either side act on each byte apart; each is two
// look-ups in 16-entry tables, one per half-byte, by pshufb: the table is a
// register, so no address depends on the data. aesenclast also rotates the
// rows of each 16-byte chunk (ShiftRows); the input is permuted the other
// way first.
#ifndef QUILLON_SM4_AESNI_SBOX_H
#define QUILLON_SM4_AESNI_SBOX_H

#include <immintrin.h>

#include "sm4_field_maps.h"
#include "sm4_rounds.h"

namespace quillon {
namespace {

// An affine map of bytes as the tables of its two half-bytes: for
// x = h * 16 + l, map(x) = low[l] + high[h].
struct nibble_tables {
    unsigned char low[16];
    unsigned char high[16];
};

template <typename Map> constexpr nibble_tables nibble_tables_of(Map map)
{
    nibble_tables t{};
    for (int n = 0; n < 16; ++n) {
        t.low[n] = map(static_cast<uint8_t>(n));
        t.high[n] = static_cast<unsigned char>(map(static_cast<uint8_t>(n << 4)) ^ map(0));
    }
    return t;
}

// AES's affine matrix M, without its constant.
constexpr uint8_t aes_affine(uint8_t v)
{
    uint8_t r = v;
    for (int i = 1; i <= 4; ++i)
        r ^= static_cast<uint8_t>((v << i) | (v >> (8 - i)));
    return r;
}
constexpr uint8_t aes_constant = 0x63;

constexpr nibble_tables into_aes = nibble_tables_of([](uint8_t x) { return uint8_t(phi_a_map(x) ^ phi_c); });
constexpr nibble_tables out_of_aes = nibble_tables_of(
    [](uint8_t y) { return uint8_t(a_phi_inverse_map(preimage(aes_affine, y ^ aes_constant)) ^ sbox_c); });

// The byte order that aesenclast's ShiftRows turns back into the identity:
// byte r of column c comes from column c - r.
struct byte_order {
    unsigned char index[16];
};
constexpr byte_order before_shift_rows = [] {
    byte_order o{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            o.index[4 * c + r] = static_cast<unsigned char>(4 * ((c - r + 4) % 4) + r);
    return o;
}();

struct aesni_sbox {
    // A single block is faster on vectors: no move between register files.
    static constexpr bool on_vectors = true;

    // V is a vector of 32-bit words of 16 or 32 bytes.
    template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET static V shuffle_bytes(V table, V index)
    {
        if constexpr (sizeof(V) == 16)
            return reinterpret_cast<V>(
                _mm_shuffle_epi8(reinterpret_cast<__m128i>(table), reinterpret_cast<__m128i>(index)));
        else
            return reinterpret_cast<V>(
                _mm256_shuffle_epi8(reinterpret_cast<__m256i>(table), reinterpret_cast<__m256i>(index)));
    }

    // 16 bytes in every 16-byte chunk of a V.
    template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET static V repeated(const unsigned char (&bytes)[16])
    {
        block_vector chunk;
        std::memcpy(&chunk, bytes, sizeof chunk);
        if constexpr (sizeof(V) == 16)
            return chunk;
        else
            return __builtin_shufflevector(chunk, chunk, 0, 1, 2, 3, 0, 1, 2, 3);
    }

    template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET static V affine(V x, const nibble_tables &t)
    {
        const V low = x & 0x0F0F0F0F;
        const V high = (x >> 4) & 0x0F0F0F0F;
        return shuffle_bytes(repeated<V>(t.low), low) ^ shuffle_bytes(repeated<V>(t.high), high);
    }

    template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET static V aes_sbox(V y)
    {
        if constexpr (sizeof(V) == 16) {
            return reinterpret_cast<V>(_mm_aesenclast_si128(reinterpret_cast<__m128i>(y), _mm_setzero_si128()));
        } else {
            // Without VAES, aesenclast takes one 16-byte chunk at a time.
            const __m256i v = reinterpret_cast<__m256i>(y);
            const __m128i low = _mm_aesenclast_si128(_mm256_castsi256_si128(v), _mm_setzero_si128());
            const __m128i high = _mm_aesenclast_si128(_mm256_extracti128_si256(v, 1), _mm_setzero_si128());
            return reinterpret_cast<V>(_mm256_set_m128i(high, low));
        }
    }

    template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET static V sbox(V x)
    {
        const V y = shuffle_bytes(affine(x, into_aes), repeated<V>(before_shift_rows.index));
        return affine(aes_sbox(y), out_of_aes);
    }

    // One word, for the key schedule.
    [[gnu::always_inline]] QUILLON_SM4_TARGET static uint32_t sbox(uint32_t x)
    {
        return sbox(block_vector{x, 0, 0, 0})[0];
    }
};

} // namespace
} // namespace quillon

#endif
