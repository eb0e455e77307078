// The portable SM4 engine: the S-box by word arithmetic (sm4_sbox.h).
#include "sm4_rounds.h"
#include "sm4_sbox.h"

namespace quillon {
namespace {

struct portable_sbox {
    static constexpr bool on_vectors = false;
    template <typename W> [[gnu::always_inline]] static W sbox(W x) { return sm4_sbox::sbox(x); }
};

constexpr sm4_engine portable = sm4_rounds<portable_sbox>::engine("portable");

} // namespace

const sm4_engine &sm4_portable_engine()
{
    return portable;
}

} // namespace quillon
