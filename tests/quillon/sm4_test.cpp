// SM4 in ECB and CBC modes.
#include <gtest/gtest.h>

#include <cstring>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quillon.h"
#include "sm4_engine.h"
#include "test_util.h"

using qvtest::bytes;
using qvtest::from_hex;
using qvtest::to_hex;

namespace {

// The key doubles as the plaintext of the published example.
const bytes key = from_hex("0123456789ABCDEFFEDCBA9876543210");

TEST(Sm4, PublishedExampleBothWays)
{
    unsigned char out[16], back[16];
    uint32_t outlen = 0;
    // The key pointer is passed twice, as key and as plaintext. The decrypt below passes a null
    // outlen, which the call accepts.
    ASSERT_EQ(qv_sm4_encrypt_ecb(out, &outlen, key.data(), key.data(), 16), 0u);
    EXPECT_EQ(outlen, 16u);
    EXPECT_EQ(to_hex(out, 16), "681EDF34D206965E86B3E94F536E4246");
    ASSERT_EQ(qv_sm4_decrypt_ecb(back, nullptr, key.data(), out, 16), 0u);
    EXPECT_EQ(to_hex(back, 16), to_hex(key));
}

// Each pass encrypts the block in place with the same key, so an error in any one of the million
// rounds would change the final value.
TEST(Sm4, MillionIterations)
{
    unsigned char block[16];
    std::memcpy(block, key.data(), 16);
    for (int i = 0; i < 1000000; ++i)
        qv_sm4_encrypt_ecb(block, nullptr, key.data(), block, 16);
    EXPECT_EQ(to_hex(block, 16), "595298C7C6FD271F0402F804C33D3F66");
}

TEST(Sm4, LengthRule)
{
    using call = uint32_t (*)(unsigned char *, uint32_t *, const unsigned char *, unsigned char *,
                              const unsigned char *, uint32_t);
    const call cbc_calls[] = {qv_sm4_encrypt_cbc, qv_sm4_decrypt_cbc};
    unsigned char in[32] = {}, out[32];
    // Neither 15 nor 17 is a multiple of 16. All four calls must refuse them, reset outlen from 99
    // to 0, and leave out as the 0x77 fill.
    for (uint32_t len : {15u, 17u}) {
        uint32_t outlen = 99;
        std::memset(out, 0x77, sizeof out);
        EXPECT_EQ(qv_sm4_encrypt_ecb(out, &outlen, key.data(), in, len), QV_ERR_SM4_LENGTH);
        EXPECT_EQ(outlen, 0u);
        outlen = 99;
        EXPECT_EQ(qv_sm4_decrypt_ecb(out, &outlen, key.data(), in, len), QV_ERR_SM4_LENGTH);
        EXPECT_EQ(outlen, 0u);
        for (call c : cbc_calls) {
            unsigned char iv[16] = {};
            outlen = 99;
            EXPECT_EQ(c(out, &outlen, key.data(), iv, in, len), QV_ERR_SM4_LENGTH);
            EXPECT_EQ(outlen, 0u);
        }
        EXPECT_EQ(out[0], 0x77);
    }
    uint32_t outlen = 99;
    // A length of zero is accepted, reports an outlen of 0, and leaves the CBC IV unchanged.
    EXPECT_EQ(qv_sm4_encrypt_ecb(out, &outlen, key.data(), in, 0), 0u);
    EXPECT_EQ(outlen, 0u);
    unsigned char iv[16] = {9};
    EXPECT_EQ(qv_sm4_encrypt_cbc(out, nullptr, key.data(), iv, in, 0), 0u);
    EXPECT_EQ(iv[0], 9); // unchanged
}

TEST(Sm4, CbcChainsAcrossCallsAndWorksInPlace)
{
    // The 176 bytes are 11 blocks, encrypted once in a single call and once as 16 + 160 bytes.
    bytes plain(16 * 11);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 13);
    unsigned char iv_one[16] = {1, 2, 3}, iv_split[16] = {1, 2, 3};
    bytes one(plain.size()), split(plain.size());
    ASSERT_EQ(qv_sm4_encrypt_cbc(one.data(), nullptr, key.data(), iv_one, plain.data(), 176), 0u);
    ASSERT_EQ(qv_sm4_encrypt_cbc(split.data(), nullptr, key.data(), iv_split, plain.data(), 16), 0u);
    // The second call continues the chain only because the first wrote its final IV back into
    // iv_split.
    ASSERT_EQ(qv_sm4_encrypt_cbc(split.data() + 16, nullptr, key.data(), iv_split, plain.data() + 16, 160), 0u);
    EXPECT_EQ(to_hex(one), to_hex(split));
    // After encryption the IV equals the last ciphertext block, at offset 160.
    EXPECT_EQ(std::memcmp(iv_one, one.data() + 160, 16), 0);

    // Decrypt in place, in two calls that continue the chain.
    unsigned char iv[16] = {1, 2, 3};
    bytes buf = one;
    // The split is 5 blocks + 6 blocks. Input and output share a buffer, so each ciphertext block
    // must be read before its plaintext overwrites it.
    ASSERT_EQ(qv_sm4_decrypt_cbc(buf.data(), nullptr, key.data(), iv, buf.data(), 80), 0u);
    ASSERT_EQ(qv_sm4_decrypt_cbc(buf.data() + 80, nullptr, key.data(), iv, buf.data() + 80, 96), 0u);
    EXPECT_EQ(to_hex(buf), to_hex(plain));

    // ECB in place over several blocks.
    bytes ecb = plain;
    ASSERT_EQ(qv_sm4_encrypt_ecb(ecb.data(), nullptr, key.data(), ecb.data(), 176), 0u);
    ASSERT_EQ(qv_sm4_decrypt_ecb(ecb.data(), nullptr, key.data(), ecb.data(), 176), 0u);
    EXPECT_EQ(to_hex(ecb), to_hex(plain));
}

#if QUILLON_SM4_CPU_ENGINES
// The engines are listed fastest first, each one the processor runs: one
// left out would go untested here and unused everywhere.
TEST(Sm4, EveryEngineTheProcessorRunsIsListed)
{
    const bool gfni = __builtin_cpu_supports("gfni");
    // The AES-NI engines need both aes and ssse3. The AVX-512 engine needs f, bw and vl.
    const bool aes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl");
    const std::pair<const char *, bool> engines[] = {
        {"gfni-avx512", gfni && avx512}, {"gfni-avx2", gfni && avx2}, {"gfni", gfni},
        {"aesni-avx2", aes && avx2},     {"aesni", aes},              {"portable", true},
    };
    std::vector<std::string> expected, listed;
    for (const auto &[name, runs] : engines)
        if (runs)
            expected.emplace_back(name);
    for (const quillon::sm4_engine *e : quillon::sm4_usable_engines())
        listed.emplace_back(e->name);
    EXPECT_EQ(listed, expected);
}
#endif

// Every engine this processor runs gives the published example and the same
// results as the portable one, over lengths that fill the widest lanes, leave
// a padded tail or a single block, and along the CBC chain.
TEST(Sm4, EnginesAgree)
{
    const std::vector<const quillon::sm4_engine *> engines = quillon::sm4_usable_engines();
    // The portable engine is last and serves as the reference.
    ASSERT_EQ(std::string(engines.back()->name), "portable");
    const quillon::sm4_engine &portable = *engines.back();
    // The fixed seed makes the random key and inputs the same on every run.
    std::mt19937 rng(11);
    bytes k(16);
    for (auto &b : k)
        b = static_cast<unsigned char>(rng());
    for (const quillon::sm4_engine *e : engines) {
        SCOPED_TRACE(e->name);
        uint32_t rk[32];
        unsigned char block[16];
        // The third argument selects the decryption schedule. The same crypt_blocks then runs in
        // either direction with 32 round-key words.
        e->expand_key(rk, key.data(), false);
        e->crypt_blocks(rk, key.data(), block, 1);
        EXPECT_EQ(to_hex(block, 16), "681EDF34D206965E86B3E94F536E4246");
        e->expand_key(rk, key.data(), true);
        e->crypt_blocks(rk, block, block, 1);
        EXPECT_EQ(to_hex(block, 16), to_hex(key));

        // The counts sit on and beside multiples of 4, 16, 32 and 64; for example 131 = 2 × 64 +
        // 3.
        for (size_t blocks : {1, 2, 3, 4, 7, 16, 17, 31, 32, 33, 63, 64, 68, 131}) {
            SCOPED_TRACE(blocks);
            // The input is drawn once per count, so the engine under test and the portable one see
            // the same bytes.
            bytes in(16 * blocks);
            for (auto &b : in)
                b = static_cast<unsigned char>(rng());
            // run(engine, decrypt) gives ECB and the CBC chain with its final IV.
            const auto run = [&](const quillon::sm4_engine &engine, bool decrypt) {
                uint32_t keys[32];
                engine.expand_key(keys, k.data(), decrypt);
                bytes out(in.size());
                engine.crypt_blocks(keys, in.data(), out.data(), blocks);
                std::string result = to_hex(out);
                if (!decrypt) {
                    // Every run restarts the chain from the same IV. The final IV is appended to
                    // the result, so a wrong chain output shows up even if the ciphertext matched.
                    unsigned char iv[16] = {5};
                    engine.cbc_encrypt(keys, iv, in.data(), out.data(), blocks);
                    result += to_hex(out) + to_hex(iv, 16);
                }
                return result;
            };
            for (bool decrypt : {false, true})
                EXPECT_EQ(run(*e, decrypt), run(portable, decrypt)) << (decrypt ? "decrypt" : "encrypt");
        }
    }
}

} // namespace
