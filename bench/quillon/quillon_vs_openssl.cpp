// Quillon against OpenSSL 3 on the same inputs, in one run; every figure is
// printed as a ratio Quillon / OpenSSL (higher is better for Quillon).
//
// Build without sanitizers, for example:
//   CC=clang CXX=clang++ cmake -S . -B build/bench -G Ninja
//     -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_BENCH=ON -DVK_BUILD_TESTS=OFF
//   cmake --build build/bench --target quillon_bench -j2
// (clang makes markedly faster code of the SM2 field than g++ 12.)
//
// Usage: quillon_bench [seconds per measurement, default 0.5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "openssl_peer.h"
#include "quillon.h"
#include "sm3_core.h"
#include "sm4_engine.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Total time given to one pair of measurements, split evenly among its slices; main sets it from
// the command line before any measurement runs.
double seconds_per_measurement = 0.5;

// Calls fn repeatedly for the given time; returns calls per second.
double rate_once(const std::function<void()> &fn, double seconds)
{
    // The clock is read once per batch of 8 calls, so its cost is spread over the batch; even a
    // zero time still runs one batch of 8.
    long calls = 0;
    const auto start = clock_type::now();
    std::chrono::duration<double> elapsed{};
    do {
        for (int i = 0; i < 8; ++i)
            fn();
        calls += 8;
        elapsed = clock_type::now() - start;
    } while (elapsed.count() < seconds);
    // For example, 800 calls in 0.1 s give 8000 calls per second.
    return double(calls) / elapsed.count();
}

struct pair_rate {
    double ours;
    double theirs;
};

// The machine is shared, so its speed drifts: both sides are measured in
// alternating slices and each keeps its best slice.
pair_rate rates(const std::function<void()> &ours, const std::function<void()> &theirs)
{
    // A first call of each side happens outside the timed slices, so its cost never enters a
    // figure.
    constexpr int slices = 6;
    ours();
    theirs();
    pair_rate best{0, 0};
    for (int i = 0; i < slices; ++i) {
        // With the default 0.5 s, each slice gives each side about 83 ms; since slices alternate,
        // a slow spell of the machine hits both sides, and taking the maximum keeps the fastest
        // slice seen.
        best.ours = std::max(best.ours, rate_once(ours, seconds_per_measurement / slices));
        best.theirs = std::max(best.theirs, rate_once(theirs, seconds_per_measurement / slices));
    }
    return best;
}

struct row {
    std::string name;
    std::string unit;
    double ours;
    double theirs;
    // scale turns calls per second into the row's unit: at 16 KiB per call, 1000 calls/s become
    // 16.38 MB/s; both sides get the same scale, so the ratio does not change.
    row(std::string n, std::string u, pair_rate r, double scale = 1)
        : name(std::move(n)), unit(std::move(u)), ours(r.ours * scale), theirs(r.theirs * scale)
    {
    }
};

void print(const std::vector<row> &rows)
{
    std::printf("%-22s %14s %14s %8s\n", "operation", "Quillon", "OpenSSL", "ratio");
    for (const row &r : rows)
        std::printf("%-22s %10.0f %-3s %10.0f %-3s %8.2f\n", r.name.c_str(), r.ours, r.unit.c_str(), r.theirs,
                    r.unit.c_str(), r.ours / r.theirs);
}

void sm2_rows(std::vector<row> &rows)
{
    unsigned char d[32], pk[65];
    // Quillon's calls use d and pk, OpenSSL's use key, and the rows below rely on these being the
    // same key pair.
    sslpeer::pkey_ptr key = sslpeer::generate(d, pk);
    unsigned char digest[32];
    qv_sm_get_random_bytes(digest, 32);

    // Key generation: private key and public key.
    rows.emplace_back("SM2 keygen", "op/s", rates(
                                                [] {
                                                    unsigned char kd[32], kpk[65];
                                                    qv_sm2_gen_private_key(kd, nullptr);
                                                    qv_sm2_gen_public_key(kpk, kd);
                                                },
                                                [] { EVP_PKEY_free(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }));

    // Sign and verify a 32-byte digest (OpenSSL: EVP_PKEY_sign on the digest).
    sslpeer::pkey_ctx_ptr sign_ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    EVP_PKEY_sign_init(sign_ctx.get());
    unsigned char der[80];
    // der_len keeps the length of OpenSSL's last DER signature, which the verify row needs.
    size_t der_len = sizeof der;
    unsigned char sig[64];
    rows.emplace_back("SM2 sign", "op/s", rates([&] { qv_sm2_sign(sig, digest, d, nullptr); }, [&] {
                          // n is reset on every call because EVP_PKEY_sign reads it as the
                          // buffer's room and writes back the signature's length.
                          size_t n = sizeof der;
                          EVP_PKEY_sign(sign_ctx.get(), der, &n, digest, 32);
                          der_len = n;
                      }));
    // One more signature on each side outside the timing leaves sig, der and der_len holding
    // finished signatures of digest for the verify row.
    qv_sm2_sign(sig, digest, d, nullptr);
    EVP_PKEY_sign(sign_ctx.get(), der, &der_len, digest, 32);
    sslpeer::pkey_ctx_ptr verify_ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    EVP_PKEY_verify_init(verify_ctx.get());
    // Every call ANDs its outcome into these flags, so one failure anywhere clears them; a failure
    // only prints a warning, and the figures are still printed.
    int ok_ours = 1, ok_theirs = 1;
    rows.emplace_back("SM2 verify", "op/s",
                      rates([&] { ok_ours &= qv_sm2_verify(sig, digest, pk) == 0; },
                            [&] { ok_theirs &= EVP_PKEY_verify(verify_ctx.get(), der, der_len, digest, 32) == 1; }));
    if (!ok_ours || !ok_theirs)
        std::fprintf(stderr, "verification failed during the benchmark\n");

    // Encrypt and decrypt 32 bytes.
    unsigned char msg[32];
    qv_sm_get_random_bytes(msg, 32);
    // 129 bytes is the SM2 cipher text of 32 bytes: a 65-byte point, a 32-byte SM3 hash and 32
    // bytes of message.
    unsigned char cipher[129], plain[32];
    uint32_t len = 0;
    sslpeer::pkey_ctx_ptr enc_ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    EVP_PKEY_encrypt_init(enc_ctx.get());
    // OpenSSL's cipher text is DER-encoded and of varying length, so it gets a larger buffer, and
    // its_len records the last length for decryption.
    unsigned char their_cipher[256];
    size_t their_len = sizeof their_cipher;
    rows.emplace_back("SM2 encrypt 32 B", "op/s", rates([&] { qv_sm2_enc(cipher, &len, msg, 32, pk, nullptr); }, [&] {
                          size_t n = sizeof their_cipher;
                          EVP_PKEY_encrypt(enc_ctx.get(), their_cipher, &n, msg, 32);
                          their_len = n;
                      }));
    sslpeer::pkey_ctx_ptr dec_ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    EVP_PKEY_decrypt_init(dec_ctx.get());
    unsigned char their_plain[64];
    // The flags are reset here so that a decryption failure is reported apart from a verification
    // failure.
    ok_ours = ok_theirs = 1;
    rows.emplace_back("SM2 decrypt 32 B", "op/s",
                      rates([&] { ok_ours &= qv_sm2_dec(plain, &len, cipher, 129, d) == 0; }, [&] {
                          size_t n = sizeof their_plain;
                          ok_theirs &= EVP_PKEY_decrypt(dec_ctx.get(), their_plain, &n, their_cipher, their_len) == 1;
                      }));
    if (!ok_ours || !ok_theirs)
        std::fprintf(stderr, "decryption failed during the benchmark\n");
}

// Every symmetric row processes this many bytes per call.
constexpr size_t buffer_bytes = 16 * 1024;

constexpr double megabytes_per_call = buffer_bytes / 1e6;

void symmetric_rows(std::vector<row> &rows)
{
    std::vector<unsigned char> in(buffer_bytes), out(buffer_bytes + 16);
    qv_sm_get_random_bytes(in.data(), static_cast<int32_t>(in.size()));
    const auto n = static_cast<uint32_t>(in.size());
    unsigned char digest[32];
    unsigned int dlen = 0;
    rows.emplace_back("SM3 16 KiB", "MB/s",
                      rates([&] { qv_do_sm3(digest, in.data(), n); },
                            [&] { EVP_Digest(in.data(), in.size(), digest, &dlen, EVP_sm3(), nullptr); }),
                      megabytes_per_call);

    // The IV stays all zero and is reused on every call by both sides.
    unsigned char key[16], iv[16] = {};
    qv_sm_get_random_bytes(key, 16);
    struct mode {
        const char *name;
        const EVP_CIPHER *cipher;
        bool encrypt;
        std::function<void()> ours;
    };
    const mode modes[] = {
        {"SM4-ECB encrypt", EVP_sm4_ecb(), true, [&] { qv_sm4_encrypt_ecb(out.data(), nullptr, key, in.data(), n); }},
        {"SM4-ECB decrypt", EVP_sm4_ecb(), false, [&] { qv_sm4_decrypt_ecb(out.data(), nullptr, key, in.data(), n); }},
        {"SM4-CBC encrypt", EVP_sm4_cbc(), true,
         [&] { qv_sm4_encrypt_cbc(out.data(), nullptr, key, iv, in.data(), n); }},
        {"SM4-CBC decrypt", EVP_sm4_cbc(), false,
         [&] { qv_sm4_decrypt_cbc(out.data(), nullptr, key, iv, in.data(), n); }},
    };
    for (const mode &m : modes) {
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx, m.cipher, nullptr, key, iv, m.encrypt ? 1 : 0);
        // With padding off, 16 KiB (1024 blocks) comes out as exactly 16 KiB from
        // EVP_CipherUpdate, so no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        rows.emplace_back(m.name, "MB/s", rates(m.ours, [&] {
                              // Key set-up per call on both sides, as our one-shot calls do.
                              int olen = 0;
                              // A null cipher and -1 keep the cipher and direction already set but
                              // load the key and IV again on every call.
                              EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, -1);
                              EVP_CipherUpdate(ctx, out.data(), &olen, in.data(), static_cast<int>(in.size()));
                          }),
                          megabytes_per_call);
        // The context is freed only after rates has returned, so the lambda that uses it never
        // outlives it.
        EVP_CIPHER_CTX_free(ctx);
    }
}

// Each SM3 compression path this processor runs, over the same 16 KiB as
// the hash above less its padding block, against the same OpenSSL digest:
// the figures of the paths that the processor's fastest one hides.
void sm3_path_rows(std::vector<row> &rows)
{
    std::vector<unsigned char> in(buffer_bytes);
    qv_sm_get_random_bytes(in.data(), static_cast<int32_t>(in.size()));
    unsigned char digest[32];
    unsigned int dlen = 0;
    for (const quillon::sm3_path &path : quillon::sm3_usable_paths()) {
        // state starts at zero rather than the SM3 initial value and carries across calls; its
        // contents do not affect the timing.
        uint32_t state[8] = {};
        // The leading space indents the per-path rows under the SM3 hash row in the printed table.
        rows.emplace_back(std::string(" SM3 ") + path.name, "MB/s",
                          rates([&] { path.compress(state, in.data(), buffer_bytes / 64); },
                                [&] { EVP_Digest(in.data(), in.size(), digest, &dlen, EVP_sm3(), nullptr); }),
                          megabytes_per_call);
    }
}

// Each SM4 engine this processor runs, called directly with its key set-up
// per call, against the same OpenSSL calls as above: the figures of the
// engines that the processor's fastest one hides.
void sm4_engine_rows(std::vector<row> &rows)
{
    std::vector<unsigned char> in(buffer_bytes), out(buffer_bytes + 16);
    qv_sm_get_random_bytes(in.data(), static_cast<int32_t>(in.size()));
    unsigned char key[16], iv[16] = {};
    qv_sm_get_random_bytes(key, 16);
    // 16384 / 16 gives 1024 blocks of 16 bytes per call.
    const size_t blocks = buffer_bytes / 16;
    for (const quillon::sm4_engine *engine : quillon::sm4_usable_engines()) {
        // Each call expands the key and then runs the blocks, matching the OpenSSL side's key
        // set-up on every call.
        const auto ecb = [&, engine] {
            uint32_t rk[32];
            engine->expand_key(rk, key, false);
            engine->crypt_blocks(rk, in.data(), out.data(), blocks);
        };
        const auto cbc = [&, engine] {
            uint32_t rk[32];
            engine->expand_key(rk, key, false);
            engine->cbc_encrypt(rk, iv, in.data(), out.data(), blocks);
        };
        for (const auto &[mode, ours, cipher] : {std::tuple{"ECB", std::function<void()>(ecb), EVP_sm4_ecb()},
                                                 std::tuple{"CBC enc", std::function<void()>(cbc), EVP_sm4_cbc()}}) {
            EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
            // Both OpenSSL contexts are set up to encrypt, since the engine's side encrypts in
            // both ECB and CBC.
            EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, 1);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            rows.emplace_back(std::string(" SM4-") + mode + " " + engine->name, "MB/s", rates(ours, [&] {
                                  int olen = 0;
                                  EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, -1);
                                  EVP_CipherUpdate(ctx, out.data(), &olen, in.data(), static_cast<int>(in.size()));
                              }),
                              megabytes_per_call);
            EVP_CIPHER_CTX_free(ctx);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The argument must be read before any rows are measured, because rates reads
    // seconds_per_measurement.
    if (argc > 1)
        seconds_per_measurement = std::atof(argv[1]);
    qv_sm2_sys_init();
    std::vector<row> rows;
    // All rows are gathered before anything is printed, so an exception leaves no partial table;
    // the early return then also skips qv_sm2_sys_clear.
    try {
        sm2_rows(rows);
        symmetric_rows(rows);
        sm3_path_rows(rows);
        sm4_engine_rows(rows);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "OpenSSL peer failed: %s\n", e.what());
        return 1;
    }
    print(rows);
    // The library is cleared only after every measurement and the printing are done.
    qv_sm2_sys_clear();
    return 0;
}
