// Signature over a caller-supplied digest, and its verification.
//
// Everything that touches d or k runs in fixed-width arithmetic modulo n; the
// rejection tests (r = 0, r + k = n, s = 0) are computed as masks and only
// their one-bit outcome is made public.
#include "../ct.h"
#include "../internal.h"
#include "params.h"
#include "point_codec.h"
#include "scalar.h"
#include "secret_mul.h"

using namespace quillon;
using namespace quillon::sm2;

namespace {

constexpr scalar scalar_one = {{1, 0, 0, 0}};

// r = (e + x1) mod n, the first half of a signature.
void first_half(scalar &r, const scalar &e, const fe &x1)
{
    scalar e_n, x_n;
    scalar_reduce(e_n, e);
    fe_to_plain(x_n.v, x1);
    scalar_reduce(x_n, x_n);
    ct::mod256_add(r.v, e_n.v, x_n.v, order_modulus());
}

// (1 + d)^-1 mod n; false for d = n - 1 (mod n), which is not a usable key:
// 1 + d has no inverse.
bool inverse_one_plus(scalar &inv, const unsigned char d_bytes[32])
{
    scalar d;
    wipe_on_exit<scalar> wipe_d(d);
    scalar_from_bytes(d, d_bytes);
    scalar_reduce(d, d);
    ct::mod256_add(d.v, d.v, scalar_one.v, order_modulus());
    ct::mod256_inv_prime(inv.v, d.v, order_modulus());
    return !ct::declassify_mask(ct::mod256_zero_mask(inv.v));
}

// r and s = (1 + d)^-1 (r + k) - r (mod n) for the point k G; false when
// the nonce must be stepped (r = 0, r + k = n or s = 0).
bool signature_for(scalar &r, scalar &s, const scalar &e, const fe &x1, const scalar &k, const scalar &inv)
{
    const ct::mod256 &n = order_modulus();
    scalar t;
    wipe_on_exit<scalar> wipe_t(t);
    first_half(r, e, x1);
    ct::mod256_add(t.v, r.v, k.v, n);
    ct::mod256_mul(s.v, inv.v, t.v, n);
    ct::mod256_sub(s.v, s.v, r.v, n);
    const uint64_t reject = ct::mod256_zero_mask(r.v) | ct::mod256_zero_mask(t.v) | ct::mod256_zero_mask(s.v);
    return !ct::declassify_mask(reject);
}

uint32_t sign_with_nonce(unsigned char sig_out[64], const unsigned char e_bytes[32],
                         const unsigned char d_bytes[32], scalar &k)
{
    scalar e;
    scalar_from_bytes(e, e_bytes);
    // (1 + d)^-1 does not depend on the nonce.
    scalar inv;
    wipe_on_exit<scalar> wipe_inv(inv);
    if (!inverse_one_plus(inv, d_bytes))
        return QV_ERR_INVALID_POINT;

    scalar r, s;
    wipe_on_exit<scalar> wipe_s(s);
    for (;;) {
        jacobian_point p;
        wipe_on_exit<jacobian_point> wipe_p(p);
        base_mul_secret(p, k);
        affine_point a;
        wipe_on_exit<affine_point> wipe_a(a);
        if (to_affine_secret(a, p) && signature_for(r, s, e, a.x, k, inv))
            break;
        step_nonce(k);
    }
    // The signature is public.
    ct::declassify(&r, sizeof r);
    ct::declassify(&s, sizeof s);
    scalar_to_bytes(sig_out, r);
    scalar_to_bytes(sig_out + 32, s);
    return QV_OK;
}

bool in_signature_range(const scalar &v)
{
    return !mpn_zero_p(v.v, limbs) && mpn_cmp(v.v, group_order.v, limbs) < 0;
}

} // namespace

extern "C" {

QV_API uint32_t qv_sm2_sign(unsigned char sig_out[64], const unsigned char e[32], const unsigned char d[32],
                            unsigned char *k)
{
    const stack_scrub_on_exit scrub;
    scalar nonce;
    wipe_on_exit<scalar> wipe_nonce(nonce);
    take_fresh_scalar(nonce, k);
    return sign_with_nonce(sig_out, e, d, nonce);
}

QV_API uint32_t qv_sm2_verify(const unsigned char sig[64], const unsigned char e_bytes[32],
                              const unsigned char *pk)
{
    affine_point pa;
    if (read_point(pa, pk) != point_read::valid)
        return QV_ERR_SM2_PUBLIC_KEY;

    scalar r, s, e;
    scalar_from_bytes(r, sig);
    scalar_from_bytes(s, sig + 32);
    scalar_from_bytes(e, e_bytes);
    if (!in_signature_range(r) || !in_signature_range(s))
        return QV_ERR_SM2_VERIFY;
    scalar t;
    ct::mod256_add(t.v, r.v, s.v, order_modulus());
    if (mpn_zero_p(t.v, limbs))
        return QV_ERR_SM2_VERIFY;

    // r = (e + x1) mod n for (x1, y1) = s G + t P, checked as x1 = r - e
    // (mod n) on the Jacobian sum.
    jacobian_point sum;
    double_mul(sum, s, t, pa);
    scalar e_n, x1;
    scalar_reduce(e_n, e);
    ct::mod256_sub(x1.v, r.v, e_n.v, order_modulus());
    return x_equals_mod_order(sum, x1) ? QV_OK : QV_ERR_SM2_VERIFY;
}

} // extern "C"
