// Blocks between memory and the engines' vectors: whole-vector loads and
// stores, the byte swap of the big-endian words, and the 4 x 4 transpose
// that puts word w of four blocks into the lanes of one vector. Written
// with the compiler's vector extension, so that each engine's copy (see
// sm4_rounds.h) compiles to the shuffles of its own instruction set.
#ifndef QUILLON_SM4_VECTORS_H
#define QUILLON_SM4_VECTORS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#ifndef QUILLON_SM4_TARGET
#define QUILLON_SM4_TARGET
#endif

namespace quillon {
namespace {

// A block, or one word of it in every lane.
typedef uint32_t block_vector __attribute__((vector_size(16)));

// The vector of 32-bit words of a given size.
template <size_t Bytes> struct word_vector_of {
    typedef uint32_t type __attribute__((vector_size(Bytes)));
};

template <typename V> constexpr size_t words_in = sizeof(V) / 4;

template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET inline V load_vector(const unsigned char *p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET inline void store_vector(unsigned char *p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

template <typename V, size_t... I>
[[gnu::always_inline]] QUILLON_SM4_TARGET inline V swap_bytes(V v, std::index_sequence<I...>)
{
    typedef unsigned char bytes __attribute__((vector_size(sizeof(V))));
    const bytes b = reinterpret_cast<bytes>(v);
    return reinterpret_cast<V>(__builtin_shufflevector(b, b, (I ^ 3)...));
}

// Each 32-bit lane between memory order and big-endian value.
template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET inline V swap_words(V v)
{
    return swap_bytes(v, std::make_index_sequence<sizeof(V)>());
}

// Shuffle indices of the interleaving steps, within each 128-bit chunk:
// lane j takes from a (below n) or b (n and above).
constexpr int interleave_low_words(int j, int n) { return j / 4 * 4 + j % 4 / 2 + (j % 2 ? n : 0); }
constexpr int interleave_high_words(int j, int n) { return interleave_low_words(j, n) + 2; }
constexpr int interleave_low_pairs(int j, int n) { return j / 4 * 4 + j % 2 + (j % 4 >= 2 ? n : 0); }
constexpr int interleave_high_pairs(int j, int n) { return interleave_low_pairs(j, n) + 2; }

template <typename V, int... I>
[[gnu::always_inline]] QUILLON_SM4_TARGET inline void transpose(V &a, V &b, V &c, V &d,
                                                                std::integer_sequence<int, I...>)
{
    constexpr int n = sizeof...(I);
    const V ab_low = __builtin_shufflevector(a, b, interleave_low_words(I, n)...);
    const V ab_high = __builtin_shufflevector(a, b, interleave_high_words(I, n)...);
    const V cd_low = __builtin_shufflevector(c, d, interleave_low_words(I, n)...);
    const V cd_high = __builtin_shufflevector(c, d, interleave_high_words(I, n)...);
    a = __builtin_shufflevector(ab_low, cd_low, interleave_low_pairs(I, n)...);
    b = __builtin_shufflevector(ab_low, cd_low, interleave_high_pairs(I, n)...);
    c = __builtin_shufflevector(ab_high, cd_high, interleave_low_pairs(I, n)...);
    d = __builtin_shufflevector(ab_high, cd_high, interleave_high_pairs(I, n)...);
}

// The 4 x 4 transpose of the words in each 128-bit chunk of a, b, c, d: four
// blocks in, each of a, b, c, d holds one word of the four out. Its own
// inverse.
template <typename V> [[gnu::always_inline]] QUILLON_SM4_TARGET inline void transpose_words(V &a, V &b, V &c, V &d)
{
    transpose(a, b, c, d, std::make_integer_sequence<int, words_in<V>>());
}

// A block's four words, each in every lane of a vector of its own.
struct spread_words {
    block_vector w[4];

    [[gnu::always_inline]] QUILLON_SM4_TARGET spread_words &operator^=(const spread_words &o)
    {
        for (int i = 0; i < 4; ++i)
            w[i] ^= o.w[i];
        return *this;
    }
};

[[gnu::always_inline]] QUILLON_SM4_TARGET inline spread_words spread(block_vector v)
{
    return {{__builtin_shufflevector(v, v, 0, 0, 0, 0), __builtin_shufflevector(v, v, 1, 1, 1, 1),
             __builtin_shufflevector(v, v, 2, 2, 2, 2), __builtin_shufflevector(v, v, 3, 3, 3, 3)}};
}

// The block back from lane 0 of each word.
[[gnu::always_inline]] QUILLON_SM4_TARGET inline block_vector gather(const spread_words &x)
{
    return __builtin_shufflevector(__builtin_shufflevector(x.w[0], x.w[1], 0, 4, 0, 4),
                                   __builtin_shufflevector(x.w[2], x.w[3], 0, 4, 0, 4), 0, 1, 4, 5);
}

} // namespace
} // namespace quillon

#endif
