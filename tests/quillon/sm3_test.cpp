// SM3, the identity hash and the KDF.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "quillon.h"
#include "sm3_core.h"
#include "test_util.h"

using qvtest::bytes;
using qvtest::from_hex;
using qvtest::to_hex;

namespace {

// Hashes the whole message in one call and returns the 32-byte digest as hex. The length is
// narrowed to uint32_t, which holds every size used in these tests.
std::string sm3_hex(const bytes &m)
{
    unsigned char out[32];
    qv_do_sm3(out, m.data(), static_cast<uint32_t>(m.size()));
    return to_hex(out, 32);
}

// The three messages exercise different padding cases. "abc" pads into one 64-byte block. Sixteen
// copies of "abcd" fill exactly 64 bytes, so the padding needs a second block. The empty message
// is a block of padding alone.
TEST(Sm3, PublishedExamplesAndEmptyMessage)
{
    EXPECT_EQ(sm3_hex({'a', 'b', 'c'}), "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    bytes m;
    for (int i = 0; i < 16; ++i)
        m.insert(m.end(), {'a', 'b', 'c', 'd'});
    EXPECT_EQ(sm3_hex(m), "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732");
    EXPECT_EQ(sm3_hex({}), "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B");
}

TEST(Sm3, PiecewiseFeedingMatchesOneCall)
{
    // The 1000 bytes are 15 full blocks plus 40 bytes. The value i * 7 + 3 wraps modulo 256, so
    // every byte value appears.
    bytes m(1000);
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = static_cast<unsigned char>(i * 7 + 3);
    const std::string whole = sm3_hex(m);
    // The piece sizes are 1, just under the 64-byte block, exactly a block, and just over one.
    // These force every way a buffered partial block can carry from one update to the next. For
    // example, with 65 each update completes one block and adds one byte to what is held.
    for (uint32_t piece : {1u, 63u, 64u, 65u}) {
        qv_sm3_ctx ctx;
        qv_sm3_init(&ctx);
        for (size_t at = 0; at < m.size(); at += piece)
            qv_sm3_update(&ctx, m.data() + at, static_cast<uint32_t>(std::min<size_t>(piece, m.size() - at)));
        unsigned char out[32];
        qv_sm3_digest(&ctx, out);
        EXPECT_EQ(to_hex(out, 32), whole) << "piece " << piece;
        // The context is ready for a new message: the next digest is SM3("").
        qv_sm3_digest(&ctx, out);
        EXPECT_EQ(to_hex(out, 32), sm3_hex({}));
    }
}

// A null pointer with a nonzero length, or a zero length, must leave every byte of the context as
// it was. The memcmp covers the whole struct, not just the digest state.
TEST(Sm3, NullOrEmptyUpdateAndStateCopy)
{
    qv_sm3_ctx ctx, before;
    qv_sm3_init(&ctx);
    const unsigned char abc[] = {'a', 'b', 'c'};
    qv_sm3_update(&ctx, abc, 3);
    std::memcpy(&before, &ctx, sizeof ctx);
    qv_sm3_update(&ctx, nullptr, 5);
    qv_sm3_update(&ctx, abc, 0);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);

    qv_sm3_ctx copy;
    // The copy must be independent: the same bytes fed to both contexts must give the same digest.
    qv_sm3_state_copy(&copy, &ctx);
    unsigned char a[32], b[32];
    qv_sm3_update(&ctx, abc, 3);
    qv_sm3_update(&copy, abc, 3);
    qv_sm3_digest(&ctx, a);
    qv_sm3_digest(&copy, b);
    EXPECT_EQ(to_hex(a, 32), to_hex(b, 32));
    // This pins the context's layout size, so a change to its fields fails here.
    EXPECT_EQ(sizeof(qv_sm3_ctx), 112u);
}

// Every compression path this processor runs gives the published digest of
// "abc" (one padded block) and the portable path's state over many blocks.
TEST(Sm3, PathsAgree)
{
    // The last listed path is taken as the reference for the others, so it must be the portable
    // one.
    const std::vector<quillon::sm3_path> paths = quillon::sm3_usable_paths();
    ASSERT_EQ(std::string(paths.back().name), "portable");
#if defined(__x86_64__) && !defined(QUILLON_NO_CPU_PATHS)
    // The expected list is built in the order avx512, avx2, bmi2, portable, with both vector paths
    // also requiring bmi2. An exact match catches a path that is missing, extra, or listed in the
    // wrong position.
    const bool bmi2 = __builtin_cpu_supports("bmi2");
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    const bool avx2 = __builtin_cpu_supports("avx2");
    const std::pair<const char *, bool> expected_paths[] = {
        {"avx512", bmi2 && avx512}, {"avx2", bmi2 && avx2}, {"bmi2", bmi2}, {"portable", true}};
    std::vector<std::string> expected, listed;
    for (const auto &[name, runs] : expected_paths)
        if (runs)
            expected.emplace_back(name);
    for (const quillon::sm3_path &path : paths)
        listed.emplace_back(path.name);
    EXPECT_EQ(listed, expected);
#endif
    // compress works on a raw state, so the test seeds it with SM3's initial value itself; the
    // one-block result below must equal the digest of "abc".
    const uint32_t initial[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                 0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};
    // This pads "abc" by hand: the 0x80 marker, zeros, then the big-endian bit length in the last
    // bytes (3 × 8 = 24). One compression of this block therefore gives the full digest.
    unsigned char abc[64] = {'a', 'b', 'c', 0x80};
    abc[63] = 24; // the length in bits
    // Nine unpadded blocks give a raw state, not a digest, so each path is compared with the
    // portable path's result rather than with a fixed value.
    bytes message(64 * 9);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<unsigned char>(i * 151 + 17);
    // Each run starts from a fresh copy of the initial value, so no path sees state left by
    // another. The eight words are written big-endian to form the output.
    const auto run = [&](const quillon::sm3_path &path, const unsigned char *data, size_t blocks) {
        uint32_t state[8];
        std::memcpy(state, initial, sizeof state);
        path.compress(state, data, blocks);
        unsigned char out[32];
        for (int i = 0; i < 8; ++i)
            quillon::store_be32(out + 4 * i, state[i]);
        return to_hex(out, 32);
    };
    for (const quillon::sm3_path &path : paths) {
        SCOPED_TRACE(path.name);
        EXPECT_EQ(run(path, abc, 1), "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
        EXPECT_EQ(run(path, message.data(), 9), run(paths.back(), message.data(), 9));
    }
}

// The published signature example: default identity, its key and message.
const char *const example_pk_x = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
const char *const example_pk_y = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";

TEST(Sm3WithId, ExampleDigestFromBlobAndDefaultIdentity)
{
    // The blob carries a 4-byte header, then x and y, each right-aligned in a 64-byte field: x
    // sits at 36..67 and y at 100..131.
    unsigned char blob[132] = {};
    blob[1] = 1; // bit length 256, little-endian; not read
    const bytes x = from_hex(example_pk_x), y = from_hex(example_pk_y);
    std::memcpy(blob + 4 + 32, x.data(), 32);
    std::memcpy(blob + 4 + 64 + 32, y.data(), 32);
    const bytes msg = from_hex("6D65737361676520646967657374");
    const unsigned char id[] = "1234567812345678";

    unsigned char e_null[32], e_id[32], e_ctx[32];
    // With a null identity the length 999 is not used. The result must equal that of the explicit
    // 16-byte identity, so null selects that identity.
    qv_sm3_withID(msg.data(), 14, nullptr, 999, blob, 0, e_null);
    qv_sm3_withID(msg.data(), 14, id, 16, blob, 0, e_id);
    EXPECT_EQ(to_hex(e_null, 32), "F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");
    EXPECT_EQ(to_hex(e_id, 32), to_hex(e_null, 32));

    qv_sm3_ctx ctx;
    // The identity prefix is absorbed at init; the 14 message bytes then arrive in two updates of
    // 7, and the digest must match the one-shot result.
    qv_sm3_init_withID(&ctx, nullptr, 0, blob);
    qv_sm3_update(&ctx, msg.data(), 7);
    qv_sm3_update(&ctx, msg.data() + 7, 7);
    qv_sm3_digest(&ctx, e_ctx);
    EXPECT_EQ(to_hex(e_ctx, 32), to_hex(e_null, 32));
}

TEST(Kdf, ExampleOutputsAndRefusedLengths)
{
    // The published encryption example: t = KDF(x2 || y2, 19 bytes).
    const bytes xy = from_hex("335E18D751E51F040E27D468138B7AB1DC86AD7F981D7D416222FD6AB3ED230D"
                              "AB743EBCFB22D64F7B6AB791F70658F25B48FA93E54064FDBFBED3F0BD847AC9");
    unsigned char out[80];
    // Arguments are output, first input part and its length, output length, second part and its
    // length; 0 means success.
    ASSERT_EQ(quillon::kdf(out, xy.data(), 64, 19, nullptr, 0), 0u);
    EXPECT_EQ(to_hex(out, 19), "44E60FDBF0BAE81437665374BEF26749046C9E");

    // The two halves of the input may be given apart; lengths past one block
    // continue the counter.
    unsigned char split[80];
    // The input is split 10 + 54 bytes, and 80 output bytes need three hash outputs (32 + 32 +
    // 16).
    ASSERT_EQ(quillon::kdf(split, xy.data(), 10, 80, xy.data() + 10, 54), 0u);
    ASSERT_EQ(quillon::kdf(out, xy.data(), 64, 80, nullptr, 0), 0u);
    EXPECT_EQ(to_hex(split, 80), to_hex(out, 80));
    unsigned char block2[32];
    // The counter is a 4-byte big-endian suffix. Output bytes 32..63 equal SM3(input || 2), so the
    // first 32 bytes use counter 1.
    bytes with_counter = xy;
    with_counter.insert(with_counter.end(), {0, 0, 0, 2});
    qv_do_sm3(block2, with_counter.data(), static_cast<uint32_t>(with_counter.size()));
    EXPECT_EQ(to_hex(out + 32, 32), to_hex(block2, 32));

    // The 0x5A fill shows that a refused call writes nothing to out.
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(quillon::kdf(out, xy.data(), 64, 0, nullptr, 0), QV_ERR_KEY_LENGTH);
    EXPECT_EQ(quillon::kdf(out, xy.data(), 64, uint64_t(0xFFFFFFFF) * 32, nullptr, 0), QV_ERR_KEY_LENGTH);
    EXPECT_EQ(out[0], 0x5A);
}

} // namespace
