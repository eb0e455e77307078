#include "scalar.h"

#include <utility>

namespace quillon::sm9 {
namespace {

using pairing::group_order;
using pairing::group_order_minus_one;

// r = a - b over four limbs; returns the borrow.
uint64_t sub_limbs(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    return mpn_sub_n(reinterpret_cast<mp_limb_t *>(r), reinterpret_cast<const mp_limb_t *>(a),
                     reinterpret_cast<const mp_limb_t *>(b), 4);
}

int compare(const scalar256 &a, const scalar256 &b)
{
    return mpn_cmp(reinterpret_cast<const mp_limb_t *>(a.v), reinterpret_cast<const mp_limb_t *>(b.v), 4);
}

constexpr mp_bitcnt_t secret_bits = 640;

} // namespace

static_assert(sizeof(mp_limb_t) == sizeof(uint64_t));

void scalar_from_bytes(scalar256 &r, const unsigned char in[32])
{
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        for (int j = 0; j < 8; ++j)
            v = (v << 8) | in[(3 - i) * 8 + j];
        r.v[i] = v;
    }
}

void scalar_to_bytes(unsigned char out[32], const scalar256 &k)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            out[(3 - i) * 8 + j] = static_cast<unsigned char>(k.v[i] >> (56 - 8 * j));
}

bool scalar_is_zero(const scalar256 &k) { return (k.v[0] | k.v[1] | k.v[2] | k.v[3]) == 0; }

bool scalar_in_range(const scalar256 &k) { return !scalar_is_zero(k) && compare(k, group_order) < 0; }

void fresh_scalar(scalar256 &r, unsigned char *given)
{
    unsigned char own[32];
    unsigned char *bytes = given;
    if (bytes == nullptr) {
        random_bytes(own, sizeof own);
        bytes = own;
    }
    scalar_from_bytes(r, bytes);
    wipe(bytes, 32);
    if (scalar_is_zero(r)) {
        r.v[0] = 1;
        return;
    }
    if (compare(r, group_order) >= 0)
        sub_limbs(r.v, r.v, group_order_minus_one.v);
}

void step_nonce(scalar256 &k)
{
    mpn_add_1(reinterpret_cast<mp_limb_t *>(k.v), reinterpret_cast<const mp_limb_t *>(k.v), 4, 2);
    if (compare(k, group_order) >= 0)
        sub_limbs(k.v, k.v, group_order.v);
}

void hash_to_range_from(scalar256 &r, const qv_sm3_ctx &absorbed)
{
    unsigned char ha[64];
    for (uint32_t ct = 1; ct <= 2; ++ct) {
        qv_sm3_ctx c;
        qv_sm3_state_copy(&c, &absorbed);
        unsigned char counter[4];
        store_be32(counter, ct);
        qv_sm3_update(&c, counter, 4);
        qv_sm3_digest(&c, ha + 32 * (ct - 1));
    }
    // h = (Ha mod (N - 1)) + 1 over the first 320 bits.
    mpz_t value, n1;
    mpz_init(value);
    mpz_import(value, 40, 1, 1, 0, 0, ha);
    mpz_roinit_n(n1, reinterpret_cast<const mp_limb_t *>(group_order_minus_one.v), 4);
    mpz_mod(value, value, n1);
    mpz_add_ui(value, value, 1);
    r = scalar256{};
    mpz_export(r.v, nullptr, -1, sizeof(uint64_t), 0, 0, value);
    mpz_clear(value);
    wipe(ha, sizeof ha);
}

void hash_to_range(scalar256 &r, unsigned char prefix, const unsigned char *z1, size_t z1len,
                   const unsigned char *z2, size_t z2len)
{
    qv_sm3_ctx c;
    qv_sm3_init(&c);
    qv_sm3_update(&c, &prefix, 1);
    for (const auto &[p, n] : {std::pair{z1, z1len}, std::pair{z2, z2len}}) {
        for (size_t done = 0; done < n;) {
            const uint32_t piece = static_cast<uint32_t>(n - done < 0x40000000 ? n - done : 0x40000000);
            qv_sm3_update(&c, p + done, piece);
            done += piece;
        }
    }
    hash_to_range_from(r, c);
}

secret_int::secret_int() { mpz_init2(value_, secret_bits); }

secret_int::secret_int(const scalar256 &k)
{
    mpz_init2(value_, secret_bits);
    mpn_copyi(mpz_limbs_write(value_, 4), reinterpret_cast<const mp_limb_t *>(k.v), 4);
    mpz_limbs_finish(value_, 4);
}

secret_int::~secret_int()
{
    wipe(value_->_mp_d, size_t(value_->_mp_alloc) * sizeof(mp_limb_t));
    mpz_clear(value_);
}

void secret_int::to_scalar(scalar256 &r) const
{
    r = scalar256{};
    const size_t n = mpz_size(value_);
    mpn_copyi(reinterpret_cast<mp_limb_t *>(r.v), mpz_limbs_read(value_), static_cast<mp_size_t>(n < 4 ? n : 4));
}

mpz_srcptr order_mpz()
{
    static mpz_t view;
    static bool ready = (mpz_roinit_n(view, reinterpret_cast<const mp_limb_t *>(group_order.v), 4), true);
    (void)ready;
    return view;
}

mpz_srcptr order_minus_two()
{
    static mp_limb_t limbs[4];
    static mpz_t view;
    static bool ready = (mpn_sub_1(limbs, reinterpret_cast<const mp_limb_t *>(group_order.v), 4, 2),
                         mpz_roinit_n(view, limbs, 4), true);
    (void)ready;
    return view;
}

} // namespace quillon::sm9
