// Joint key generation of the additive-inverse scheme: 128 oblivious
// transfers in which the client picks, by a secret choice bit, one of two
// values the server masks with (u_i + a_i) x_server, so that the sums of
// the u_i and of the a_i become additive shares of (1 + d)^-1 and nobody
// learns d.
//
// The format reveals, to a client that deviates, both values of a pair it
// can compute keys for; an honest client learns one. Each party's seed
// drives all of its values: SM3 of the seed read by the scalar rule, with
// one seed byte counted up after each value.
#include <cstring>

#include "../ct.h"
#include "../internal.h"
#include "cipher.h"
#include "point_codec.h"
#include "scalar.h"
#include "two_party.h"

using namespace quillon;
using namespace quillon::sm2;

namespace {

constexpr int instances = 128;
constexpr size_t point_bytes = QV_SM2_POINT_BYTES;

// Server state: z || x_server || 128 x (a || b || B).
constexpr size_t server_instance = 32 + 32 + point_bytes;
constexpr size_t server_head = 64;
static_assert(server_head + instances * server_instance == QV_SM2_TP_A_SERVER_STATE_BYTES, "server state");

// Client state: stage || reserved || choice bits || x_client || c_client ||
// 128 x (u || v || B).
constexpr size_t client_stage = 0;
constexpr size_t client_beta = 16;
constexpr size_t client_x = 32;
constexpr size_t client_c = 64;
constexpr size_t client_head = 96;
constexpr size_t client_instance = 32 + 32 + point_bytes;
static_assert(client_head + instances * client_instance == QV_SM2_TP_A_CLIENT_STATE_BYTES, "client state");

// The client's progress; any other value is a spent or foreign buffer.
constexpr uint32_t stage_chosen = 0x61310001;
constexpr uint32_t stage_combined = 0x61310002;

constexpr uint32_t msg1_len = instances * point_bytes;
constexpr uint32_t msg2_len = instances * (32 + 32 + point_bytes);
constexpr uint32_t msg3_len = instances * 64;
constexpr uint32_t msg5_len = 2 * point_bytes;

// The values of one party, derived from its seed.
class seed_stream {
public:
    explicit seed_stream(unsigned char *given)
    {
        tp::take_random(seed_, given);
    }
    ~seed_stream() { wipe(seed_, sizeof seed_); }
    seed_stream(const seed_stream &) = delete;
    seed_stream &operator=(const seed_stream &) = delete;

    void next_hash(unsigned char out[32], int counter)
    {
        qv_do_sm3(out, seed_, sizeof seed_);
        ++seed_[counter];
    }
    void next(scalar &r, int counter)
    {
        unsigned char h[32];
        next_hash(h, counter);
        derive_scalar(r, h);
        wipe(h, sizeof h);
    }

private:
    unsigned char seed_[32];
};

// H(P): SM3 of x || y, by the scalar rule.
void hash_point(scalar &r, const affine_point &p)
{
    unsigned char xy[65], h[32];
    write_point(xy, p);
    qv_do_sm3(h, xy + 1, 64);
    derive_scalar(r, h);
    wipe(xy, sizeof xy);
    wipe(h, sizeof h);
}

// H(k P) for a secret k and a finite public point; false at infinity.
bool hash_multiple(scalar &r, const scalar &k, const affine_point &p)
{
    affine_point kp;
    const bool finite = tp::mul_affine(kp, k, p);
    if (finite)
        hash_point(r, kp);
    wipe(&kp, sizeof kp);
    return finite;
}

uint64_t choice_mask(const unsigned char beta[16], int i)
{
    return ct::mask_from_bit(beta[i / 8] >> (7 - i % 8));
}

void select_bytes(unsigned char *r, const unsigned char *a, const unsigned char *b, uint64_t mask, size_t n)
{
    const auto m = static_cast<unsigned char>(ct::value_barrier(mask));
    for (size_t i = 0; i < n; ++i)
        r[i] = static_cast<unsigned char>((a[i] & m) | (b[i] & ~m));
}

uint32_t load_stage(const unsigned char *state)
{
    uint32_t stage;
    std::memcpy(&stage, state + client_stage, sizeof stage);
    return stage;
}

void store_stage(unsigned char *state, uint32_t stage)
{
    std::memcpy(state + client_stage, &stage, sizeof stage);
}

// One transfer on the client's side: R and the pair (first, second) for
// choice mask c, where R = v G (c = 0) or B - v G (c = 1).
bool client_transfer(unsigned char out[32 + 32 + 65], const scalar &u, const scalar &v, const scalar &t,
                     const affine_point &b, uint64_t c)
{
    scalar minus_v;
    const scalar zero = {};
    ct::mod256_sub(minus_v.v, zero.v, v.v, order_modulus());
    affine_point r0, r1;
    const bool finite = tp::base_mul_affine(r0, v) && tp::base_mul_plus(r1, minus_v, b);
    unsigned char p0[65], p1[65], u_b[32], t_b[32];
    write_point(p0, r0);
    write_point(p1, r1);
    scalar_to_bytes(u_b, u);
    scalar_to_bytes(t_b, t);
    select_bytes(out, t_b, u_b, c, 32);
    select_bytes(out + 32, u_b, t_b, c, 32);
    select_bytes(out + 64, p1, p0, c, 65);
    wipe(&minus_v, sizeof minus_v);
    wipe(p0, sizeof p0);
    wipe(p1, sizeof p1);
    wipe(u_b, sizeof u_b);
    wipe(t_b, sizeof t_b);
    wipe(&r0, sizeof r0);
    wipe(&r1, sizeof r1);
    return finite;
}

// m = ((x + a) x_server + k) mod n.
void mask_value(unsigned char out[32], const scalar &x, const scalar &a, const scalar &x_server, const scalar &k)
{
    const ct::mod256 &n = order_modulus();
    scalar m;
    ct::mod256_add(m.v, x.v, a.v, n);
    ct::mod256_mul(m.v, m.v, x_server.v, n);
    ct::mod256_add(m.v, m.v, k.v, n);
    scalar_to_bytes(out, m);
    wipe(&m, sizeof m);
}

// One transfer on the server's side: the two masked values for the pair
// (x0, x1) and the client's R.
uint32_t server_transfer(unsigned char out[64], const unsigned char in[129], const unsigned char *inst,
                         const scalar &x_server)
{
    scalar x0, x1, a, b, k0, k1;
    wipe_on_exit<scalar> w0(x0), w1(x1), wa(a), wb(b), wk0(k0), wk1(k1);
    affine_point r, bp, minus_r, d;
    if (!tp::read_below_n(x0, in) || !tp::read_below_n(x1, in + 32) || !tp::read_finite_point(r, in + 64))
        return QV_ERR_INVALID_POINT;
    // A zero b is a state whose transfers were answered already.
    if (!tp::read_below_n(a, inst) || !tp::read_share(b, inst + 32) || !tp::read_finite_point(bp, inst + 64))
        return QV_ERR_INVALID_POINT;
    tp::negate(minus_r, r);
    if (!tp::add_public(d, bp, minus_r) || !hash_multiple(k0, b, r) || !hash_multiple(k1, b, d))
        return QV_ERR_INVALID_POINT;
    mask_value(out, x0, a, x_server, k0);
    mask_value(out + 32, x1, a, x_server, k1);
    return QV_OK;
}

// The client's z_i = m_beta - H(v B) for one transfer, added to sum.
uint32_t client_unmask(scalar &sum, const unsigned char m[64], const unsigned char *inst, uint64_t c)
{
    scalar m0, m1, v, k;
    wipe_on_exit<scalar> w0(m0), w1(m1), wv(v), wk(k);
    affine_point b;
    // Both values are checked, so that a refusal does not depend on the
    // choice bit.
    if (!tp::read_below_n(m0, m) || !tp::read_below_n(m1, m + 32) || !tp::read_share(v, inst + 32) ||
        !tp::read_finite_point(b, inst + 64) || !hash_multiple(k, v, b))
        return QV_ERR_INVALID_POINT;
    ct::select_words(m0.v, m1.v, c, limbs);
    ct::mod256_sub(m0.v, m0.v, k.v, order_modulus());
    ct::mod256_add(sum.v, sum.v, m0.v, order_modulus());
    return QV_OK;
}

} // namespace

extern "C" {

QV_API uint32_t qv_sm2_tp_server_keygen_s1_a(unsigned char server_state_out[16576], unsigned char msg1_out[8324],
                                             unsigned char *seed)
{
    const stack_scrub_on_exit scrub;
    seed_stream s(seed);
    scalar z, x_server, a, b;
    wipe_on_exit<scalar> wz(z), wx(x_server), wa(a), wb(b);
    s.next(z, 0);
    tp::invert(x_server, z);
    scalar_to_bytes(server_state_out, z);
    scalar_to_bytes(server_state_out + 32, x_server);
    tp::put_length(msg1_out, msg1_len);
    for (int i = 0; i < instances; ++i) {
        s.next(a, 1);
        s.next(b, 2);
        affine_point bp;
        tp::base_mul_affine(bp, b);
        unsigned char *inst = server_state_out + server_head + i * server_instance;
        scalar_to_bytes(inst, a);
        scalar_to_bytes(inst + 32, b);
        write_point(inst + 64, bp);
        ct::declassify(inst + 64, point_bytes);
        std::memcpy(msg1_out + tp::message_header + i * point_bytes, inst + 64, point_bytes);
    }
    return QV_OK;
}

QV_API uint32_t qv_sm2_tp_client_keygen_s1_a(unsigned char client_state_out[16608], const unsigned char msg1[8324],
                                             unsigned char msg2_out[16516], unsigned char *seed)
{
    const stack_scrub_on_exit scrub;
    seed_stream s(seed);
    if (!tp::has_length(msg1, msg1_len))
        return QV_ERR_INVALID_POINT;
    unsigned char *state = client_state_out;
    std::memset(state, 0, client_head);
    unsigned char h[32];
    s.next_hash(h, 0);
    std::memcpy(state + client_beta, h, 16);
    wipe(h, sizeof h);
    tp::put_length(msg2_out, msg2_len);

    scalar u, v, t;
    wipe_on_exit<scalar> wu(u), wv(v), wt(t);
    for (int i = 0; i < instances; ++i) {
        const unsigned char *b_in = msg1 + tp::message_header + i * point_bytes;
        affine_point b;
        s.next(u, 1);
        s.next(v, 2);
        s.next(t, 3);
        unsigned char *out = msg2_out + tp::message_header + i * (64 + point_bytes);
        if (!tp::read_finite_point(b, b_in) ||
            !client_transfer(out, u, v, t, b, choice_mask(state + client_beta, i))) {
            wipe(state, QV_SM2_TP_A_CLIENT_STATE_BYTES);
            wipe(msg2_out, tp::message_header + msg2_len);
            return QV_ERR_INVALID_POINT;
        }
        ct::declassify(out, 64 + point_bytes);
        unsigned char *inst = state + client_head + i * client_instance;
        scalar_to_bytes(inst, u);
        scalar_to_bytes(inst + 32, v);
        write_point(inst + 64, b);
    }
    store_stage(state, stage_chosen);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tp_server_keygen_s2_a(unsigned char msg3_out[8196], const unsigned char msg2[16516],
                                             unsigned char server_state[16576])
{
    const stack_scrub_on_exit scrub;
    scalar x_server;
    wipe_on_exit<scalar> wx(x_server);
    if (!tp::has_length(msg2, msg2_len) || !tp::read_share(x_server, server_state + 32))
        return QV_ERR_INVALID_POINT;
    tp::put_length(msg3_out, msg3_len);
    uint32_t rc = QV_OK;
    for (int i = 0; i < instances && rc == QV_OK; ++i)
        rc = server_transfer(msg3_out + tp::message_header + i * 64,
                             msg2 + tp::message_header + i * (64 + point_bytes),
                             server_state + server_head + i * server_instance, x_server);
    // Answering twice would hand the client x_server through the
    // differences of its pairs: b is wiped, the state answers once.
    for (int i = 0; i < instances; ++i)
        wipe(server_state + server_head + i * server_instance + 32, 32);
    if (rc != QV_OK)
        wipe(msg3_out, tp::message_header + msg3_len);
    ct::declassify(msg3_out, tp::message_header + msg3_len);
    return rc;
}

QV_API uint32_t qv_sm2_tp_client_keygen_s2_a(const unsigned char msg3[8196], unsigned char msg4_out[69],
                                             unsigned char client_state[16608])
{
    const stack_scrub_on_exit scrub;
    unsigned char *state = client_state;
    if (load_stage(state) != stage_chosen || !tp::has_length(msg3, msg3_len))
        return QV_ERR_INVALID_POINT;
    // The choice bits serve one answer: a second one with changed values
    // would tell the server which slot each bit picked.
    store_stage(state, 0);
    scalar z, c, u, x_client;
    wipe_on_exit<scalar> wz(z), wc(c), wu(u), wx(x_client);
    z = scalar{};
    c = scalar{};
    uint32_t rc = QV_OK;
    for (int i = 0; i < instances && rc == QV_OK; ++i) {
        const unsigned char *inst = state + client_head + i * client_instance;
        rc = client_unmask(z, msg3 + tp::message_header + i * 64, inst, choice_mask(state + client_beta, i));
        scalar_from_bytes(u, inst);
        ct::mod256_add(c.v, c.v, u.v, order_modulus());
    }
    affine_point xc;
    const bool ok = rc == QV_OK && tp::invert(x_client, z) && tp::base_mul_affine(xc, x_client);
    wipe(state, QV_SM2_TP_A_CLIENT_STATE_BYTES);
    if (!ok)
        return QV_ERR_INVALID_POINT;
    scalar_to_bytes(state + client_x, x_client);
    scalar_to_bytes(state + client_c, c);
    store_stage(state, stage_combined);
    tp::put_point_message(msg4_out, xc);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tp_server_keygen_s3_a(unsigned char server_record_out[64], unsigned char pk_out[65],
                                             unsigned char msg5_out[134], const unsigned char msg4[69],
                                             const unsigned char server_state[16576])
{
    const stack_scrub_on_exit scrub;
    affine_point xc, xs, pk;
    scalar x_server, c, a;
    wipe_on_exit<scalar> wx(x_server), wc(c), wa(a);
    if (!tp::read_point_message(xc, msg4) || !tp::read_share(x_server, server_state + 32))
        return QV_ERR_INVALID_POINT;
    c = scalar{};
    for (int i = 0; i < instances; ++i) {
        if (!tp::read_below_n(a, server_state + server_head + i * server_instance))
            return QV_ERR_INVALID_POINT;
        ct::mod256_add(c.v, c.v, a.v, order_modulus());
    }
    if (!tp::mul_minus(pk, x_server, xc, generator))
        return QV_ERR_INVALID_POINT;
    tp::base_mul_affine(xs, x_server);
    scalar_to_bytes(server_record_out, c);
    scalar_to_bytes(server_record_out + 32, x_server);
    tp::put_length(msg5_out, msg5_len);
    write_point(msg5_out + tp::message_header, xs);
    write_point(msg5_out + tp::message_header + point_bytes, pk);
    write_point(pk_out, pk);
    ct::declassify(msg5_out, tp::message_header + msg5_len);
    ct::declassify(pk_out, point_bytes);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tp_client_keygen_s3_a(unsigned char client_record_out[64], unsigned char pk_out[65],
                                             const unsigned char msg5[134], unsigned char client_state[16608])
{
    const stack_scrub_on_exit scrub;
    if (load_stage(client_state) != stage_combined || !tp::has_length(msg5, msg5_len))
        return QV_ERR_INVALID_POINT;
    affine_point xs, pk, own;
    const unsigned char *p = msg5 + tp::message_header;
    if (!tp::read_finite_point(xs, p) || !tp::read_finite_point(pk, p + point_bytes))
        return QV_ERR_INVALID_POINT;
    scalar x_client;
    wipe_on_exit<scalar> wx(x_client);
    if (!tp::read_share(x_client, client_state + client_x) || !tp::mul_minus(own, x_client, xs, generator))
        return QV_ERR_SM2_TP_PUBLIC_KEY;
    unsigned char expected[65], given[65];
    write_point(expected, own);
    write_point(given, pk);
    if (!equal_in_constant_time(expected, given, sizeof given))
        return QV_ERR_SM2_TP_PUBLIC_KEY;
    std::memcpy(client_record_out, client_state + client_c, 32);
    std::memcpy(client_record_out + 32, client_state + client_x, 32);
    std::memcpy(pk_out, given, sizeof given);
    return QV_OK;
}

} // extern "C"
