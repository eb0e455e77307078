// What the GFNI engine files share: each defines QUILLON_SM4_TARGET for its
// instruction set, includes this header and names its engine, on vectors of
// 16, 32 or 64 bytes, as many blocks side by side as a vector has bytes.
//
// The processor checks of the engine files (__builtin_cpu_supports) include
// the operating system's saving of the wider registers.
#ifndef QUILLON_SM4_GFNI_ENGINES_H
#define QUILLON_SM4_GFNI_ENGINES_H

#include "sm4_gfni_block.h"

namespace quillon {
namespace {

template <size_t Bytes> constexpr sm4_engine gfni_engine(const char *name)
{
    return sm4_rounds<gfni_sbox, typename word_vector_of<Bytes>::type, 4, gfni_block>::engine(name);
}

} // namespace
} // namespace quillon

#endif
