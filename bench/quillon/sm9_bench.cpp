// SM9 operations per second on one core, with the SM2 signature of the same
// run beside them as the peer figure (the machine's speed drifts; the ratio
// to SM2 signing does not). Time is the thread's processor time, so a shared
// machine's other work does not count against either side.
//
// Build without sanitizers, for example:
//   CC=clang CXX=clang++ cmake -S . -B build/bench -G Ninja
//     -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_BENCH=ON -DVK_BUILD_TESTS=OFF
//   cmake --build build/bench --target quillon_sm9_bench -j2
//
// Usage: quillon_sm9_bench [seconds per measurement, default 1]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "quillon.h"

namespace {

double thread_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Calls fn repeatedly for the given processor time; returns calls per second.
double rate_once(const std::function<void()> &fn, double seconds)
{
    long calls = 0;
    const double start = thread_seconds();
    double elapsed = 0;
    do {
        fn();
        ++calls;
        elapsed = thread_seconds() - start;
    } while (elapsed < seconds);
    return double(calls) / elapsed;
}

// The best of a few slices, each operation's slices alternating with the
// SM2 peer's.
struct measured {
    double ours;
    double peer;
};

measured measure(const std::function<void()> &fn, const std::function<void()> &peer, double seconds)
{
    constexpr int slices = 4;
    fn();
    measured best{0, 0};
    for (int i = 0; i < slices; ++i) {
        best.ours = std::max(best.ours, rate_once(fn, seconds / slices));
        best.peer = std::max(best.peer, rate_once(peer, seconds / slices));
    }
    return best;
}

void check(uint32_t rc, const char *what)
{
    if (rc != QV_OK) {
        std::fprintf(stderr, "%s failed: %08X\n", what, rc);
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    qv_sm2_sys_init();
    qv_sm9_sys_init();

    unsigned char d2[32], pk2[65], digest[32] = {1, 2, 3}, sig2[64];
    check(qv_sm2_gen_private_key(d2, nullptr), "SM2 key");
    check(qv_sm2_gen_public_key(pk2, d2), "SM2 public key");
    const auto sm2_sign = [&] { qv_sm2_sign(sig2, digest, d2, nullptr); };

    unsigned char ks[32], ke[32], ppub_s[129], ppub_e[65], ds[65], de[129];
    check(qv_sm9_kgc_gen_master_private_key_ks(ks, nullptr), "ks");
    check(qv_sm9_kgc_gen_master_private_key_ke(ke, nullptr), "ke");
    check(qv_sm9_kgc_gen_master_public_key_ps(ppub_s, ks), "Ppub-s");
    check(qv_sm9_kgc_gen_master_public_key_pe(ppub_e, ke), "Ppub-e");
    std::string name = "bench@example.org";
    qv_sm9_data id{uint32_t(name.size()), reinterpret_cast<unsigned char *>(name.data())};
    check(qv_sm9_kgc_gen_user_private_key_ds(ds, &id, ks), "ds");
    check(qv_sm9_kgc_gen_user_private_key_de(de, &id, ke, 3), "de");
    unsigned char de_kem[129];
    check(qv_sm9_kgc_gen_user_private_key_de(de_kem, &id, ke, 2), "de (encapsulation)");

    unsigned char msg[32] = {0x5A}, sig[97], c[32 + 96], back[32], key[32], c_msg[69];
    uint32_t clen = 0, mlen = 0;
    qv_sm9_data k_out{0, key};
    check(qv_sm9_sign(sig, ds, ppub_s, msg, sizeof msg, nullptr), "sign");
    check(qv_sm9_enc_kdf(c, &clen, msg, sizeof msg, &id, ppub_e, nullptr), "encrypt");
    check(qv_sm9_key_encapsule(&k_out, c_msg, sizeof key, &id, ppub_e, nullptr), "encapsulate");

    // The same keys split between a user and a server: every step of both
    // parties, messages passed in memory.
    unsigned char sign_server[32], sign_user[65], dec_server[129], dec_user[32];
    check(qv_sm9_tps_kgc_gen_keys_m(sign_server, sign_user, &id, ks, nullptr), "signing split");
    check(qv_sm9_tpe_kgc_gen_keys_m(dec_server, dec_user, &id, ke, nullptr), "decryption split");
    unsigned char state[32], offer[QV_SM9_TPS_OFFER_BYTES], h_msg[36], v_msg[36], hello[69];
    unsigned char reply[QV_SM9_TP_REPLY_BYTES];
    qv_sm9_tps_user_ctx_m user_ctx;
    check(qv_sm9_tps_sign_user_init_m(&user_ctx, ppub_s, sign_user), "two-party init");
    const auto two_party_sign = [&] {
        qv_sm9_tps_sign_server_s1_m(state, offer, nullptr, nullptr, sign_server, ppub_s);
        qv_sm9_tps_sign_user_s1_m(&user_ctx, h_msg, offer, msg, sizeof msg, nullptr);
        qv_sm9_tps_sign_server_s2_m(state, v_msg, h_msg, sign_server);
        qv_sm9_tps_sign_user_s2_m(sig, &user_ctx, v_msg);
    };
    const auto two_party_decrypt = [&] {
        qv_sm9_tpe_user_hello_m(hello, c);
        qv_sm9_tpe_server_response_m(reply, hello, dec_server);
        qv_sm9_tpe_user_final_kdf_m(back, &mlen, reply, c, clen, &id, dec_user);
    };
    two_party_sign();
    check(qv_sm9_verify(sig, ppub_s, &id, msg, sizeof msg), "two-party signature");

    // A pairing on its own: the decapsulation less its key derivation is
    // one pairing, so it stands for the pairing's rate.
    struct row {
        const char *name;
        std::function<void()> fn;
    };
    const std::vector<row> rows = {
        {"pairing (decapsulate)", [&] { qv_sm9_key_unencapsule(&k_out, c_msg, sizeof key, &id, de_kem); }},
        {"sign", [&] { qv_sm9_sign(sig, ds, ppub_s, msg, sizeof msg, nullptr); }},
        {"verify", [&] { qv_sm9_verify(sig, ppub_s, &id, msg, sizeof msg); }},
        {"encrypt 32 B (KDF)", [&] { qv_sm9_enc_kdf(c, &clen, msg, sizeof msg, &id, ppub_e, nullptr); }},
        {"decrypt 32 B (KDF)", [&] { qv_sm9_dec_kdf(back, &mlen, c, clen, &id, de); }},
        {"two-party sign", two_party_sign},
        {"two-party decrypt 32 B", two_party_decrypt},
        {"encapsulate", [&] { qv_sm9_key_encapsule(&k_out, c_msg, sizeof key, &id, ppub_e, nullptr); }},
        {"user key (de)", [&] { qv_sm9_kgc_gen_user_private_key_de(de, &id, ke, 3); }},
        {"user key (ds)", [&] { qv_sm9_kgc_gen_user_private_key_ds(ds, &id, ks); }},
    };
    std::printf("%-24s %12s %14s %8s\n", "operation", "SM9 op/s", "SM2 sign op/s", "ratio");
    for (const row &r : rows) {
        const measured m = measure(r.fn, sm2_sign, seconds);
        std::printf("%-24s %12.0f %14.0f %8.3f\n", r.name, m.ours, m.peer, m.ours / m.peer);
    }
    qv_sm9_tps_sign_user_clear_m(&user_ctx);
    qv_sm9_sys_clear();
    qv_sm2_sys_clear();
    return 0;
}
