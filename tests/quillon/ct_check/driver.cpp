// Drives Quillon's secret-handling calls for the side-channel checks that
// run.sh performs:
//   track CASE   under memcheck: secrets are marked undefined, so any branch
//                or memory address that depends on them is reported. The
//                cases "leaky_branch" and "leaky_table" must be reported.
//   count GROUP  under callgrind: one statistics dump per edge scalar (sign,
//                kx, decrypt).
//   residue      natively: after each call, no secret on the released stack.
#include <gmp.h>
#include <valgrind/callgrind.h>
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quillon.h"
#include "sm2/params.h"
#include "sm2/point_codec.h"
#include "sm2/scalar.h"
#include "sm2/table_select.h"
#include "sm4_engine.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes from_hex(const char *hex)
{
    bytes out;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], '\0'};
        out.push_back(static_cast<unsigned char>(std::strtoul(pair, nullptr, 16)));
    }
    return out;
}

const char *const order_hex = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

// 32-byte big-endian n + delta for a small delta.
bytes order_plus(int delta)
{
    mpz_t v;
    mpz_init_set_str(v, order_hex, 16);
    if (delta < 0)
        mpz_sub_ui(v, v, static_cast<unsigned long>(-delta));
    else
        mpz_add_ui(v, v, static_cast<unsigned long>(delta));
    bytes out(32, 0);
    size_t n = 0;
    mpz_export(out.data(), &n, 1, 1, 1, 0, v);
    bytes padded(32 - n, 0);
    padded.insert(padded.end(), out.begin(), out.begin() + static_cast<long>(n));
    mpz_clear(v);
    return padded;
}

bytes small_scalar(unsigned char v)
{
    bytes out(32, 0);
    out[31] = v;
    return out;
}

bytes two_to_255()
{
    bytes out(32, 0);
    out[0] = 0x80;
    return out;
}

// A fixed pseudo-random source; each draw is secret.
uint64_t prng_state = 0x9E3779B97F4A7C15;

int32_t secret_random(unsigned char *buf, int32_t len)
{
    for (int32_t i = 0; i < len; ++i) {
        prng_state = prng_state * 6364136223846793005ULL + 1442695040888963407ULL;
        buf[i] = static_cast<unsigned char>(prng_state >> 56);
    }
    (void)VALGRIND_MAKE_MEM_UNDEFINED(buf, static_cast<size_t>(len));
    return len;
}

bytes random_bytes(size_t n)
{
    bytes out(n);
    for (auto &b : out) {
        prng_state = prng_state * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<unsigned char>(prng_state >> 56);
    }
    return out;
}

void secret(bytes &b)
{
    (void)VALGRIND_MAKE_MEM_UNDEFINED(b.data(), b.size());
}

// What the caller reads of a secret result (a key, a plaintext) is its own
// business; the checks only look at the library.
void reveal(const void *p, size_t n)
{
    (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
}

const bytes digest = from_hex("F0B43E94BA45ACCAACE692ED534382EB17E6AB5A19CE7B31F4486FDFC0D28640");

struct key_pair {
    bytes d;
    unsigned char pk[65];
};

key_pair make_pair(const bytes &d)
{
    key_pair kp{d, {}};
    qv_sm2_gen_public_key(kp.pk, kp.d.data());
    return kp;
}

int fail(const char *what)
{
    std::fprintf(stderr, "ct_driver: %s\n", what);
    return 1;
}

// --- track: the calls with their secrets marked ---------------------------

int track_sign()
{
    bytes d = random_bytes(32), k = random_bytes(32);
    const key_pair kp = make_pair(d);
    secret(d);
    secret(k);
    unsigned char sig[64];
    qv_sm2_sign(sig, digest.data(), d.data(), k.data());
    if (qv_sm2_verify(sig, digest.data(), kp.pk) != 0)
        return fail("signature does not verify");
    qv_sm2_sign(sig, digest.data(), d.data(), nullptr); // nonce from the source
    return qv_sm2_verify(sig, digest.data(), kp.pk) == 0 ? 0 : fail("signature does not verify");
}

int track_decrypt()
{
    bytes d = random_bytes(32);
    const key_pair kp = make_pair(d);
    const bytes msg = random_bytes(40);
    bytes c(msg.size() + 97), m(msg.size());
    uint32_t clen = 0, mlen = 0;
    qv_sm2_enc(c.data(), &clen, msg.data(), static_cast<uint32_t>(msg.size()), kp.pk, nullptr);
    secret(d);
    const uint32_t status = qv_sm2_dec(m.data(), &mlen, c.data(), clen, d.data());
    reveal(m.data(), m.size());
    return status == 0 && m == msg ? 0 : fail("decryption does not restore the message");
}

// Two-party signing and decryption in both schemes, with the records and
// nonces secret: each party's steps see only its own secrets and the
// other's public messages.
int track_two_party()
{
    bytes d = random_bytes(32);
    const key_pair kp = make_pair(d);
    bytes cm(64), sm(64), ca(64), sa(64);
    qv_sm2_tp_key_split_m(cm.data(), sm.data(), d.data());
    qv_sm2_tp_key_split_a(sa.data(), ca.data(), d.data());
    for (bytes *b : {&d, &cm, &sm, &ca, &sa})
        secret(*b);

    unsigned char hello[101], resp[100], sig[64], k1[32];
    qv_sm2_tps_ctx_m ctx;
    qv_sm2_tps_client_init_m(&ctx);
    qv_sm2_tps_client_hello_m(hello, &ctx, digest.data(), nullptr);
    qv_sm2_tps_server_response_m(resp, hello, sm.data(), nullptr, nullptr);
    const uint32_t sign_m = qv_sm2_tps_client_final_m(sig, &ctx, resp, cm.data());
    qv_sm2_tps_client_clear_m(&ctx);
    if (sign_m != 0 || qv_sm2_verify(sig, digest.data(), kp.pk) != 0)
        return fail("two-party signature (_m) does not verify");
    qv_sm2_tps_client_hello_a(hello, k1, digest.data(), kp.pk, nullptr);
    qv_sm2_tps_server_response_a(resp, hello, sa.data(), kp.pk, nullptr);
    if (qv_sm2_tps_client_final_a(sig, k1, resp, ca.data()) != 0 || qv_sm2_verify(sig, digest.data(), kp.pk) != 0)
        return fail("two-party signature (_a) does not verify");

    const bytes msg = random_bytes(40);
    bytes c(msg.size() + 97), m(msg.size());
    uint32_t clen = 0, mlen = 0;
    qv_sm2_enc(c.data(), &clen, msg.data(), static_cast<uint32_t>(msg.size()), kp.pk, nullptr);
    unsigned char dh[69], dr[69];
    qv_sm2_tpe_client_hello_m(dh, c.data());
    qv_sm2_tpe_server_response_m(dr, dh, sm.data());
    uint32_t status = qv_sm2_tpe_client_final_m(m.data(), dr, &mlen, c.data(), clen, cm.data());
    qv_sm2_tpe_server_response_a(dr, dh, sa.data());
    status |= qv_sm2_tpe_client_final_a(m.data(), dr, &mlen, c.data(), clen, ca.data());
    reveal(m.data(), m.size());
    return status == 0 && m == msg ? 0 : fail("two-party decryption does not restore the message");
}

// The joint key generation of the additive scheme, seeds from the secret
// source.
int track_two_party_keygen()
{
    bytes server_state(QV_SM2_TP_A_SERVER_STATE_BYTES), client_state(QV_SM2_TP_A_CLIENT_STATE_BYTES);
    bytes msg1(QV_SM2_TP_A_MSG1_BYTES), msg2(QV_SM2_TP_A_MSG2_BYTES), msg3(QV_SM2_TP_A_MSG3_BYTES);
    unsigned char msg4[69], msg5[134], server_record[64], client_record[64], pk[65], server_pk[65];
    uint32_t status = qv_sm2_tp_server_keygen_s1_a(server_state.data(), msg1.data(), nullptr);
    status |= qv_sm2_tp_client_keygen_s1_a(client_state.data(), msg1.data(), msg2.data(), nullptr);
    status |= qv_sm2_tp_server_keygen_s2_a(msg3.data(), msg2.data(), server_state.data());
    status |= qv_sm2_tp_client_keygen_s2_a(msg3.data(), msg4, client_state.data());
    status |= qv_sm2_tp_server_keygen_s3_a(server_record, server_pk, msg5, msg4, server_state.data());
    status |= qv_sm2_tp_client_keygen_s3_a(client_record, pk, msg5, client_state.data());
    return status == 0 ? 0 : fail("two-party key generation fails");
}

int track_keygen()
{
    unsigned char d[32], pk[65];
    qv_sm2_gen_private_key(d, nullptr);
    qv_sm2_gen_public_key(pk, d);
    bytes given = random_bytes(32);
    secret(given);
    qv_sm2_gen_private_key(d, given.data());
    if (qv_sm2_gen_public_key(pk, d) != 0)
        return fail("no public key");
    // The calls above read the comb with the select chosen for this
    // processor (as valgrind presents it); every select it runs, the portable
    // one at least, reads a row here at a secret index.
    using namespace quillon::sm2;
    std::fprintf(stderr, "ct_driver: SM2 tables read by the %s select\n", chosen_table_select().name);
    const affine_point *row = params()->g_table->row(1);
    for (const table_select *sel : usable_table_selects()) {
        size_t index = given[5] % base_table::entries;
        (void)VALGRIND_MAKE_MEM_UNDEFINED(&index, sizeof index);
        affine_point entry;
        sel->select(entry, row, base_table::entries, index);
        reveal(&entry, sizeof entry);
    }
    return 0;
}

struct kx_parties {
    key_pair a, b;
    bytes za = random_bytes(32), zb = random_bytes(32);
    kx_parties() : a(make_pair(random_bytes(32))), b(make_pair(random_bytes(32))) {}
};

int track_kx()
{
    kx_parties x;
    unsigned char ra[69], rb[69], ctx[422], ka[16], kb[16];
    qv_sm2_kx_nocomfirm_sender_hello(ra, ctx, nullptr);
    secret(x.a.d);
    secret(x.b.d);
    const uint32_t responder = qv_sm2_kx_nocomfirm_responsor(kb, rb, ra, 16, x.b.pk, x.a.pk, x.zb.data(),
                                                             x.za.data(), x.b.d.data(), nullptr);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(ctx + 1, 32); // the initiator's ephemeral key
    const uint32_t initiator = qv_sm2_kx_nocomfirm_sender_final(ka, rb, ctx, 16, x.a.d.data(), x.a.pk, x.b.pk,
                                                                x.za.data(), x.zb.data());
    reveal(ka, sizeof ka);
    reveal(kb, sizeof kb);
    return responder == 0 && initiator == 0 && std::memcmp(ka, kb, 16) == 0 ? 0 : fail("keys differ");
}

int track_sm4()
{
    bytes key = random_bytes(16);
    const bytes plain = random_bytes(16 * 11); // eight blocks side by side and three alone
    secret(key);
    bytes work = plain;
    secret(work);
    unsigned char iv[16] = {};
    qv_sm4_encrypt_ecb(work.data(), nullptr, key.data(), work.data(), static_cast<uint32_t>(work.size()));
    qv_sm4_decrypt_ecb(work.data(), nullptr, key.data(), work.data(), static_cast<uint32_t>(work.size()));
    qv_sm4_encrypt_cbc(work.data(), nullptr, key.data(), iv, work.data(), static_cast<uint32_t>(work.size()));
    std::memset(iv, 0, sizeof iv);
    qv_sm4_decrypt_cbc(work.data(), nullptr, key.data(), iv, work.data(), static_cast<uint32_t>(work.size()));
    reveal(work.data(), work.size());
    if (work != plain)
        return fail("SM4 round trip failed");
    // The calls above ran the engine chosen for this processor (as valgrind
    // presents it); every engine it runs, the portable one at least, runs here.
    std::fprintf(stderr, "ct_driver: SM4 calls ran the %s engine\n", quillon::sm4_chosen_engine().name);
    for (const quillon::sm4_engine *engine : quillon::sm4_usable_engines()) {
        uint32_t rk[32];
        engine->expand_key(rk, key.data(), false);
        engine->crypt_blocks(rk, work.data(), work.data(), work.size() / 16);
        engine->cbc_encrypt(rk, iv, work.data(), work.data(), work.size() / 16);
    }
    return 0;
}

// SM9: user keys from a secret master key, a signature with a secret key and
// nonce, encapsulation with a secret nonce and its opening with a secret key.
int track_sm9()
{
    qv_sm9_sys_init();
    bytes ks = random_bytes(32), ke = random_bytes(32);
    ks[0] %= 0xB6;
    ke[0] %= 0xB6;
    unsigned char ppub_s[129], ppub_e[65], ds[65], de[129], sig[97];
    qv_sm9_kgc_gen_master_public_key_ps(ppub_s, ks.data());
    qv_sm9_kgc_gen_master_public_key_pe(ppub_e, ke.data());
    unsigned char name[] = "Alice";
    const qv_sm9_data id{5, name};
    secret(ks);
    secret(ke);
    qv_sm9_kgc_gen_user_private_key_ds(ds, &id, ks.data());
    qv_sm9_kgc_gen_user_private_key_de(de, &id, ke.data(), 2);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(ds + 1, sizeof ds - 1); // the form byte is public
    (void)VALGRIND_MAKE_MEM_UNDEFINED(de + 1, sizeof de - 1);
    qv_sm9_sign(sig, ds, ppub_s, digest.data(), 32, nullptr);
    reveal(ds, sizeof ds);
    if (qv_sm9_verify(sig, ppub_s, &id, digest.data(), 32) != 0)
        return fail("SM9 signature does not verify");
    unsigned char k1[32], k2[32], c[69];
    qv_sm9_data out1{0, k1}, out2{0, k2};
    qv_sm9_key_encapsule(&out1, c, 32, &id, ppub_e, nullptr);
    const uint32_t status = qv_sm9_key_unencapsule(&out2, c, 32, &id, de);
    reveal(k1, sizeof k1);
    reveal(k2, sizeof k2);
    return status == 0 && std::memcmp(k1, k2, 32) == 0 ? 0 : fail("SM9 keys differ");
}

// Two-party SM9: the KGC splits keys of a secret master key with a secret
// factor; then each party's steps run with its own shares and nonces secret
// (from the secret source) and the other's messages public: signing,
// decryption, decapsulation and the key exchange.
int track_sm9_two_party()
{
    qv_sm9_sys_init();
    bytes ks = random_bytes(32), ke = random_bytes(32);
    ks[0] %= 0xB6;
    ke[0] %= 0xB6;
    unsigned char ppub_s[129], ppub_e[65];
    qv_sm9_kgc_gen_master_public_key_ps(ppub_s, ks.data());
    qv_sm9_kgc_gen_master_public_key_pe(ppub_e, ke.data());
    unsigned char alice_name[] = "Alice", bob_name[] = "Bob";
    const qv_sm9_data alice{5, alice_name}, bob{3, bob_name};
    secret(ks);
    secret(ke);
    unsigned char sign_server[32], sign_user[65], dec_server[129], dec_user[32];
    unsigned char kx_server_a[129], kx_user_a[32], kx_server_b[129], kx_user_b[32];
    uint32_t status = qv_sm9_tps_kgc_gen_keys_m(sign_server, sign_user, &alice, ks.data(), nullptr);
    status |= qv_sm9_tpe_kgc_gen_keys_m(dec_server, dec_user, &bob, ke.data(), nullptr);
    status |= qv_sm9_tpkx_kgc_gen_keys_m(kx_server_a, kx_user_a, &alice, ke.data(), nullptr);
    status |= qv_sm9_tpkx_kgc_gen_keys_m(kx_server_b, kx_user_b, &bob, ke.data(), nullptr);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(sign_user + 1, sizeof sign_user - 1); // the form bytes are public
    (void)VALGRIND_MAKE_MEM_UNDEFINED(dec_server + 1, sizeof dec_server - 1);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(kx_server_a + 1, sizeof kx_server_a - 1);
    (void)VALGRIND_MAKE_MEM_UNDEFINED(kx_server_b + 1, sizeof kx_server_b - 1);

    qv_sm9_tps_user_ctx_m ctx;
    unsigned char state[32], offer[QV_SM9_TPS_OFFER_BYTES], h[36], v[36], sig[97];
    status |= qv_sm9_tps_sign_user_init_m(&ctx, ppub_s, sign_user);
    status |= qv_sm9_tps_sign_server_s1_m(state, offer, nullptr, nullptr, sign_server, ppub_s);
    status |= qv_sm9_tps_sign_user_s1_m(&ctx, h, offer, digest.data(), 32, nullptr);
    status |= qv_sm9_tps_sign_server_s2_m(state, v, h, sign_server);
    status |= qv_sm9_tps_sign_user_s2_m(sig, &ctx, v);
    qv_sm9_tps_sign_user_clear_m(&ctx);
    reveal(sig, sizeof sig);
    if (status != 0 || qv_sm9_verify(sig, ppub_s, &alice, digest.data(), 32) != 0)
        return fail("two-party SM9 signature does not verify");

    const bytes msg = random_bytes(40);
    bytes c(msg.size() + 96), m(msg.size());
    uint32_t clen = 0, mlen = 0;
    unsigned char hello[69], reply[QV_SM9_TP_REPLY_BYTES];
    qv_sm9_enc_kdf(c.data(), &clen, msg.data(), uint32_t(msg.size()), &bob, ppub_e, nullptr);
    status |= qv_sm9_tpe_user_hello_m(hello, c.data());
    status |= qv_sm9_tpe_server_response_m(reply, hello, dec_server);
    status |= qv_sm9_tpe_user_final_kdf_m(m.data(), &mlen, reply, c.data(), clen, &bob, dec_user);
    reveal(m.data(), m.size());
    if (status != 0 || m != msg)
        return fail("two-party SM9 decryption does not restore the message");

    unsigned char k1[32], k2[32], c_msg[69];
    qv_sm9_data out1{0, k1}, out2{0, k2};
    qv_sm9_key_encapsule(&out1, c_msg, 32, &bob, ppub_e, nullptr);
    status |= qv_sm9_tpke_user_hello_m(hello, c_msg);
    status |= qv_sm9_tpke_server_response_m(reply, hello, dec_server);
    status |= qv_sm9_tpke_user_final_m(&out2, 32, reply, c_msg, &bob, dec_user);
    reveal(k1, sizeof k1);
    reveal(k2, sizeof k2);
    if (status != 0 || std::memcmp(k1, k2, 32) != 0)
        return fail("two-party SM9 decapsulation gives another key");

    unsigned char ctx_a[QV_SM9_KX_CTX_BYTES], ctx_b[QV_SM9_KX_CTX_BYTES], ra[69], rb[69], query[69], ka[16], kb[16];
    status |= qv_sm9_tpkx_nocomfirm_sender_hello_m(ra, ctx_a, ppub_e, &bob, nullptr);
    status |= qv_sm9_tpkx_nocomfirm_responsor_query_server_m(query, ra, ctx_b);
    status |= qv_sm9_tpkx_nocomfirm_server_reply_m(reply, query, kx_server_b);
    status |= qv_sm9_tpkx_nocomfirm_responsor_final_m(kb, rb, ctx_b, reply, 16, kx_user_b, ppub_e, &bob, &alice,
                                                      nullptr);
    status |= qv_sm9_tpkx_nocomfirm_sender_query_server_m(query, rb, ctx_a);
    status |= qv_sm9_tpkx_nocomfirm_server_reply_m(reply, query, kx_server_a);
    status |= qv_sm9_tpkx_nocomfirm_sender_final_m(ka, reply, ctx_a, 16, kx_user_a, &alice, &bob);
    reveal(ka, sizeof ka);
    reveal(kb, sizeof kb);
    return status == 0 && std::memcmp(ka, kb, 16) == 0 ? 0 : fail("two-party SM9 exchange keys differ");
}

// Deliberately leaky: the signature tail on GMP integers, whose sizes and
// division steps follow the values.
int track_leaky_branch()
{
    bytes d = random_bytes(32), k = random_bytes(32);
    secret(d);
    secret(k);
    mpz_t n, dv, kv, s;
    mpz_init_set_str(n, order_hex, 16);
    mpz_inits(dv, kv, s, nullptr);
    mpz_import(dv, 32, 1, 1, 1, 0, d.data());
    mpz_import(kv, 32, 1, 1, 1, 0, k.data());
    mpz_add_ui(dv, dv, 1);
    mpz_mul(s, dv, kv);
    mpz_mod(s, s, n);
    mpz_clears(n, dv, kv, s, nullptr);
    return 0;
}

// Deliberately leaky: a table indexed by a key byte.
int track_leaky_table()
{
    static unsigned char table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i * 7);
    bytes key = random_bytes(16);
    secret(key);
    volatile unsigned char sink = table[key[3]];
    (void)sink;
    return 0;
}

// --- count: one callgrind dump per edge scalar -----------------------------

std::vector<std::pair<std::string, bytes>> edge_scalars(bool with_order_minus_one)
{
    std::vector<std::pair<std::string, bytes>> out = {
        {"1", small_scalar(1)},
        {"2", small_scalar(2)},
        {"n-2", order_plus(-2)},
        {"2^255", two_to_255()},
        {"2^256-1", bytes(32, 0xFF)},
        // The last window of the fixed-base comb meets the sum of the others:
        // the masked doubling.
        {"comb-doubling", from_hex("E00000010000000000000000000000008DFC2094DE39FAD4AC440BF6C62ABEDD")},
        {"random", random_bytes(32)},
    };
    if (with_order_minus_one)
        out.insert(out.begin() + 2, {"n-1", order_plus(-1)});
    return out;
}

void measured(const std::string &label, const std::function<void()> &call)
{
    call(); // first use settles lazy set-up
    CALLGRIND_ZERO_STATS;
    call();
    CALLGRIND_DUMP_STATS_AT(label.c_str());
}

int count_sign()
{
    const bytes d = random_bytes(32);
    unsigned char sig[64];
    for (const auto &edge : edge_scalars(true))
        measured("sign nonce " + edge.first, [&] {
            bytes nonce = edge.second;
            qv_sm2_sign(sig, digest.data(), d.data(), nonce.data());
        });
    // d = n - 1 is refused (1 + d has no inverse), which is public.
    const bytes k = random_bytes(32);
    for (const auto &edge : edge_scalars(false))
        measured("sign key " + edge.first, [&] {
            bytes nonce = k;
            qv_sm2_sign(sig, digest.data(), edge.second.data(), nonce.data());
        });
    return 0;
}

int count_kx()
{
    kx_parties x;
    unsigned char ra[69], rb[69], ctx[422], key[16];
    qv_sm2_kx_nocomfirm_sender_hello(ra, ctx, nullptr);
    for (const auto &edge : edge_scalars(true))
        measured("kx ephemeral " + edge.first, [&] {
            qv_sm2_kx_nocomfirm_responsor(key, rb, ra, 16, x.b.pk, x.a.pk, x.zb.data(), x.za.data(),
                                          x.b.d.data(), edge.second.data());
        });
    const bytes r = random_bytes(32);
    for (const auto &edge : edge_scalars(true))
        measured("kx key " + edge.first, [&] {
            qv_sm2_kx_nocomfirm_responsor(key, rb, ra, 16, x.b.pk, x.a.pk, x.zb.data(), x.za.data(),
                                          edge.second.data(), r.data());
        });
    return 0;
}

// Decryption multiplies C1 by the key itself: the variable-base path over
// edge keys (the MAC check then fails alike for every key but the right one).
int count_decrypt()
{
    const key_pair kp = make_pair(random_bytes(32));
    const bytes msg = random_bytes(32);
    bytes c(msg.size() + 97), m(msg.size());
    uint32_t clen = 0, mlen = 0;
    qv_sm2_enc(c.data(), &clen, msg.data(), static_cast<uint32_t>(msg.size()), kp.pk, nullptr);
    for (const auto &edge : edge_scalars(true))
        measured("decrypt key " + edge.first,
                 [&] { qv_sm2_dec(m.data(), &mlen, c.data(), clen, edge.second.data()); });
    return 0;
}

// --- residue: the released stack after each call --------------------------

constexpr size_t scan_bytes = 96 * 1024;

// Gives the stack below this point a known content and makes sure it is
// mapped before it is read.
[[gnu::noinline]] void prime_stack()
{
    unsigned char area[scan_bytes + 16 * 1024];
    std::memset(area, 0xA5, sizeof area);
    __asm__ volatile("" : : "r"(area) : "memory");
}

// Every 8-byte window of the secrets as a big-endian word, so that the scan
// holds nothing secret in its own frame; it looks for both byte orders.
std::vector<uint64_t> secret_windows(const std::vector<bytes> &secrets)
{
    std::vector<uint64_t> out;
    for (const bytes &s : secrets)
        for (size_t off = 0; off + 8 <= s.size(); ++off) {
            uint64_t word = 0;
            for (size_t i = 0; i < 8; ++i)
                word = (word << 8) | s[off + i];
            out.push_back(word);
        }
    return out;
}

// True when a secret window lies in the released stack below this frame.
[[gnu::noinline]] bool residue_found(const std::vector<uint64_t> &windows, const char *call)
{
    const uintptr_t top = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) - 512;
    for (uintptr_t p = top - scan_bytes; p + 8 <= top; ++p) {
        uint64_t word;
        std::memcpy(&word, reinterpret_cast<const void *>(p), 8);
        for (const uint64_t w : windows)
            if (word == w || __builtin_bswap64(word) == w) {
                std::fprintf(stderr, "ct_driver: %s leaves secret bytes at %zu below the caller\n", call,
                             size_t(top + 512 - p));
                return true;
            }
    }
    return false;
}

// x || y of k P, computed on the public path: what an encryption with nonce
// k to P and its decryption share.
bytes shared_point(const bytes &k, const unsigned char p[65])
{
    using namespace quillon::sm2;
    affine_point pa, xy;
    read_point(pa, p);
    scalar s;
    scalar_from_bytes(s, k.data());
    jacobian_point j;
    scalar_mul(j, s, pa);
    to_affine(xy, j);
    bytes out(64);
    fe_to_bytes(out.data(), xy.x);
    fe_to_bytes(out.data() + 32, xy.y);
    return out;
}

// Leaves a copy of a secret in its released frame, as unwiped code would.
[[gnu::noinline]] void careless_copy(const bytes &s)
{
    // At the far end of a frame, below where the scan's own frame will sit.
    unsigned char frame[4096];
    std::memcpy(frame, s.data(), 32);
    __asm__ volatile("" : : "r"(frame) : "memory");
}

int residue()
{
    bytes d = random_bytes(32), k = random_bytes(32), key = random_bytes(16);
    const key_pair kp = make_pair(d);
    kx_parties x;
    unsigned char out[256], ra[69], rb[69], ctx[422], iv[16] = {};
    uint32_t len = 0;
    const bytes msg = random_bytes(40);
    const std::vector<std::pair<const char *, std::function<void()>>> calls = {
        {"qv_sm2_sign", [&] {
             bytes nonce = k;
             qv_sm2_sign(out, digest.data(), d.data(), nonce.data());
         }},
        {"qv_sm2_gen_public_key", [&] { qv_sm2_gen_public_key(out, d.data()); }},
        {"qv_sm2_dec", [&] {
             unsigned char c[40 + 97];
             qv_sm2_enc(c, &len, msg.data(), 40, kp.pk, k.data());
             qv_sm2_dec(out, &len, c, sizeof c, d.data());
         }},
        {"qv_sm2_kx_nocomfirm_responsor", [&] {
             qv_sm2_kx_nocomfirm_sender_hello(ra, ctx, k.data());
             qv_sm2_kx_nocomfirm_responsor(out, rb, ra, 16, x.b.pk, x.a.pk, x.zb.data(), x.za.data(), d.data(),
                                           k.data());
             qv_sm2_kx_nocomfirm_sender_final(out, rb, ctx, 16, d.data(), x.a.pk, x.b.pk, x.za.data(),
                                              x.zb.data());
         }},
        {"qv_sm4_encrypt_cbc", [&] { qv_sm4_encrypt_cbc(out, &len, key.data(), iv, msg.data(), 32); }},
        {"qv_sm4_decrypt_ecb", [&] { qv_sm4_decrypt_ecb(out, &len, key.data(), msg.data(), 32); }},
    };
    const std::vector<uint64_t> secrets = secret_windows({d, k, key, shared_point(k, kp.pk)});
    int failures = 0;
    for (const auto &[name, call] : calls) {
        prime_stack();
        call();
        failures += residue_found(secrets, name) ? 1 : 0;
    }
    // The scan itself must see what a careless function leaves behind.
    const std::vector<uint64_t> only_d = secret_windows({d}); // first: allocating overwrites the stack
    prime_stack();
    careless_copy(d);
    if (!residue_found(only_d, "careless_copy (expected)"))
        return fail("the scan misses a secret left on the stack");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::map<std::string, int (*)()> cases = {
        {"track:sign", track_sign},
        {"track:decrypt", track_decrypt},
        {"track:keygen", track_keygen},
        {"track:kx", track_kx},
        {"track:sm4", track_sm4},
        {"track:sm9", track_sm9},
        {"track:sm9_two_party", track_sm9_two_party},
        {"track:two_party", track_two_party},
        {"track:two_party_keygen", track_two_party_keygen},
        {"track:leaky_branch", track_leaky_branch},
        {"track:leaky_table", track_leaky_table},
        {"count:sign", count_sign},
        {"count:kx", count_kx},
        {"count:decrypt", count_decrypt},
        {"residue:all", residue},
    };
    const std::string which = argc == 3 ? std::string(argv[1]) + ":" + argv[2]
                              : argc == 2 ? std::string(argv[1]) + ":all"
                                          : "";
    const auto found = cases.find(which);
    if (found == cases.end()) {
        std::fprintf(stderr, "usage: ct_driver track|count|residue [case]\n");
        return 2;
    }
    qv_sm2_sys_init();
    qv_sm_set_random_function(secret_random);
    const int status = found->second();
    qv_sm2_sys_clear();
    return status;
}
