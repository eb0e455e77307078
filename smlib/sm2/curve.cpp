// Point arithmetic in Jacobian coordinates with a = -3.
#include "curve.h"

#include <cstdlib>

#include "../ct.h"
#include "../internal.h"

namespace quillon::sm2 {

// b and the generator in Montgomery form (value times 2^256 mod p); the
// field test checks each against the conversion of its plain value.
const fe curve_b = {{0x90D230632BC0DD42, 0x71CF379AE9B537AB, 0x527981505EA51C3C, 0x240FE188BA20E2C8}};
const affine_point generator = {
    {{0x61328990F418029E, 0x3E7981EDDCA6C050, 0xD6A1ED99AC24C3C3, 0x91167A5EE1C13B05}},
    {{0xC1354E593C2D0DDD, 0xC1F5E5788D3295FA, 0x8D4CFB066E2A48F8, 0x63CD65D481D735BD}}};
const scalar group_order = {{0x53BBF40939D54123, 0x7203DF6B21C6052B, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF}};

void set_infinity(jacobian_point &p)
{
    p.x = fe_one;
    p.y = fe_one;
    p.z = fe{};
}

void to_jacobian(jacobian_point &r, const affine_point &a)
{
    r.x = a.x;
    r.y = a.y;
    r.z = fe_one;
}

bool is_on_curve(const affine_point &a)
{
    fe lhs, rhs, t;
    fe_sqr(lhs, a.y);
    fe_sqr(t, a.x);
    fe_mul(rhs, t, a.x);
    fe_triple(t, a.x);
    fe_sub(rhs, rhs, t);
    fe_add(rhs, rhs, curve_b);
    return fe_equal(lhs, rhs);
}

// 4M + 4S and eight additions, subtractions and small multiples. Z3 = 2 Y Z
// as one multiplication rather than (Y + Z)^2 - gamma - delta: the squaring
// saved costs less than the three additions it needs. odd_multiples relies
// on this Z3.
// The order is measured: the products that do not wait on alpha (Y Z,
// beta, gamma^2) come early, between the steps of alpha's chain, so that
// the processor always has one of them to run; the textbook order is 8 %
// slower.
// Y = 0 gives Z3 = 0, the point at infinity. r may alias p.
void point_double(jacobian_point &r, const jacobian_point &p)
{
    fe delta, gamma, beta, alpha, yz, t1, t2;
    fe_sqr(delta, p.z);
    fe_sqr(gamma, p.y);
    fe_mul(yz, p.y, p.z);
    fe_sub(t1, p.x, delta);
    fe_add(t2, p.x, delta);
    fe_mul(alpha, t1, t2);
    fe_mul(beta, p.x, gamma);
    fe_double(r.z, yz); // Z3 = 2 Y Z
    fe_triple(alpha, alpha); // alpha = 3 (X - delta)(X + delta)
    fe_sqr(gamma, gamma);

    fe_sqr(t1, alpha);
    fe_shl<2>(beta, beta);
    fe_sub_shl<1>(r.x, t1, beta); // X3 = alpha^2 - 8 beta

    fe_sub(t1, beta, r.x);
    fe_mul(t1, alpha, t1);
    fe_sub_shl<3>(r.y, t1, gamma); // Y3 = alpha (4 beta - X3) - 8 gamma^2
}

namespace {

// The differences of an addition of (X1, Y1, Z1) and (X2, Y2, Z2), brought to
// one denominator: U1 = X1 Z2^2, S1 = Y1 Z2^3, H = X2 Z1^2 - U1,
// R = Y2 Z1^3 - S1, and Z = Z1 Z2. A mixed addition has Z2 = 1.
struct sum_terms {
    fe u1, s1, h, rr, z;
};

void mixed_differences(sum_terms &m, const jacobian_point &p, const affine_point &q)
{
    fe z1z1, u2, s2, t;
    fe_sqr(z1z1, p.z);
    fe_mul(u2, q.x, z1z1);
    fe_mul(t, p.z, z1z1);
    fe_mul(s2, q.y, t);
    fe_sub(m.h, u2, p.x);
    fe_sub(m.rr, s2, p.y);
    m.u1 = p.x;
    m.s1 = p.y;
    m.z = p.z;
}

// The sum from the differences (4M + 2S): Z3 = Z H, X3 = R^2 - H^3 - 2 U1 H^2,
// Y3 = R (U1 H^2 - X3) - S1 H^3. The formula without the factors of 2 that
// trade multiplications for squarings: each of those costs additions, which
// cost more here than the squaring saved. H = 0 gives Z3 = 0.
void sum_from_terms(jacobian_point &r, const sum_terms &m)
{
    fe hh, hhh, v, t;
    fe_mul(r.z, m.z, m.h);
    fe_sqr(hh, m.h);
    fe_mul(hhh, m.h, hh);
    fe_mul(v, m.u1, hh);

    fe_sqr(t, m.rr);
    fe_sub(t, t, hhh);
    fe_sub_shl<1>(r.x, t, v); // X3 = R^2 - H^3 - 2V

    fe_sub(t, v, r.x);
    fe_mul(t, m.rr, t);
    fe_mul(hhh, m.s1, hhh);
    fe_sub(r.y, t, hhh); // Y3 = R (V - X3) - S1 H^3
}

void select_point(jacobian_point &r, const jacobian_point &a, mp_limb_t mask)
{
    fe_select(r.x, a.x, mask);
    fe_select(r.y, a.y, mask);
    fe_select(r.z, a.z, mask);
}

} // namespace

// 8M + 3S. r may alias p.
void point_add_affine(jacobian_point &r, const jacobian_point &p, const affine_point &q)
{
    if (is_infinity(p)) {
        to_jacobian(r, q);
        return;
    }
    sum_terms m;
    mixed_differences(m, p, q);
    if (fe_is_zero(m.h)) {
        if (fe_is_zero(m.rr))
            point_double(r, p);
        else
            set_infinity(r);
        return;
    }
    sum_from_terms(r, m);
}

void point_add_affine_distinct(jacobian_point &r, const jacobian_point &p, const affine_point &q)
{
    sum_terms m;
    mixed_differences(m, p, q);
    sum_from_terms(r, m);
}

void point_add_affine_masked(jacobian_point &r, const jacobian_point &p, const affine_point &q)
{
    sum_terms m;
    mixed_differences(m, p, q);
    const mp_limb_t same = fe_zero_mask(m.h) & fe_zero_mask(m.rr);
    jacobian_point twice;
    point_double(twice, p);
    sum_from_terms(r, m);
    select_point(r, twice, same);
}

// 12M + 4S. r may alias p or q.
void point_add(jacobian_point &r, const jacobian_point &p, const jacobian_point &q)
{
    if (is_infinity(p)) {
        r = q;
        return;
    }
    if (is_infinity(q)) {
        r = p;
        return;
    }
    sum_terms m;
    fe z1z1, z2z2, u2, s2, t;
    fe_sqr(z1z1, p.z);
    fe_sqr(z2z2, q.z);
    fe_mul(m.u1, p.x, z2z2);
    fe_mul(u2, q.x, z1z1);
    fe_mul(t, q.z, z2z2);
    fe_mul(m.s1, p.y, t);
    fe_mul(t, p.z, z1z1);
    fe_mul(s2, q.y, t);
    fe_sub(m.h, u2, m.u1);
    fe_sub(m.rr, s2, m.s1);
    if (fe_is_zero(m.h)) {
        if (fe_is_zero(m.rr))
            point_double(r, p);
        else
            set_infinity(r);
        return;
    }
    fe_mul(m.z, p.z, q.z);
    sum_from_terms(r, m);
}

namespace {

void affine_from_inverse(affine_point &r, const jacobian_point &p, const fe &zinv)
{
    fe zinv2, zinv3;
    fe_sqr(zinv2, zinv);
    fe_mul(zinv3, zinv2, zinv);
    fe_mul(r.x, p.x, zinv2);
    fe_mul(r.y, p.y, zinv3);
}

} // namespace

bool to_affine(affine_point &r, const jacobian_point &p)
{
    if (is_infinity(p))
        return false;
    fe zinv;
    fe_inv(zinv, p.z);
    affine_from_inverse(r, p, zinv);
    return true;
}

bool to_affine_secret(affine_point &r, const jacobian_point &p)
{
    // Whether a secret multiple is infinity is part of the call's outcome.
    if (ct::declassify_mask(fe_zero_mask(p.z)))
        return false;
    fe zinv;
    fe_inv_secret(zinv, p.z);
    affine_from_inverse(r, p, zinv);
    wipe(&zinv, sizeof zinv);
    return true;
}

bool to_affine_pair_secret(affine_point &a, affine_point &b, const jacobian_point &p, const jacobian_point &q)
{
    fe zz;
    fe_mul(zz, p.z, q.z);
    // Whether a secret multiple is infinity is part of the call's outcome.
    if (ct::declassify_mask(fe_zero_mask(zz)))
        return false;
    fe inv, zinv;
    fe_inv_secret(inv, zz);
    fe_mul(zinv, inv, q.z);
    affine_from_inverse(a, p, zinv);
    fe_mul(zinv, inv, p.z);
    affine_from_inverse(b, q, zinv);
    wipe(&inv, sizeof inv);
    wipe(&zinv, sizeof zinv);
    return true;
}

bool x_equals_mod_order(const jacobian_point &p, const scalar &v)
{
    if (is_infinity(p))
        return false;
    fe zz, candidate, scaled;
    fe_sqr(zz, p.z);
    fe_from_plain(candidate, v.v);
    fe_mul(scaled, candidate, zz);
    if (fe_equal(scaled, p.x))
        return true;
    // n < p < 2n: v + n is the only other candidate, when below p.
    mp_limb_t above[limbs];
    if (add4(above, v.v, group_order.v) != 0 || mpn_cmp(above, field_prime.v, limbs) >= 0)
        return false;
    fe_from_plain(candidate, above);
    fe_mul(scaled, candidate, zz);
    return fe_equal(scaled, p.x);
}

void to_affine_batch(affine_point *out, const jacobian_point *in, size_t n)
{
    auto *zinv = static_cast<fe *>(std::malloc(n * sizeof(fe)));
    if (zinv == nullptr && n > 0)
        out_of_memory();
    for (size_t i = 0; i < n; ++i)
        zinv[i] = in[i].z;
    fe_inv_batch(zinv, n);
    for (size_t i = 0; i < n; ++i)
        affine_from_inverse(out[i], in[i], zinv[i]);
    std::free(zinv);
}

namespace {

// X and Y of a point whose Z is kept elsewhere, shared with other points.
struct co_z_point {
    fe x, y;
};

// The co-Z addition (Meloni, 2007): p and q share Z. sum = p + q, and p
// becomes the same point on the sum's Z, which is Z h. Gives h, h^2 and h^3.
// 4M + 2S. Needs p != +-q (then h != 0).
struct co_z_scale {
    fe h, h2, h3;
};

void add_co_z(co_z_point &sum, co_z_point &p, const co_z_point &q, co_z_scale &s)
{
    fe xq_h2, dy, t;
    fe_sub(s.h, q.x, p.x);
    fe_sqr(s.h2, s.h);
    fe_sub(dy, q.y, p.y);
    fe_mul(xq_h2, q.x, s.h2);
    fe_mul(p.x, p.x, s.h2); // X_p h^2
    fe_sqr(t, dy);
    fe_sub(t, t, xq_h2);
    fe_sub(sum.x, t, p.x); // X = dy^2 - (X_p + X_q) h^2
    fe_sub(s.h3, xq_h2, p.x);
    fe_mul(p.y, p.y, s.h3); // Y_p h^3
    fe_sub(t, p.x, sum.x);
    fe_mul(t, dy, t);
    fe_sub(sum.y, t, p.y); // Y = dy (X_p h^2 - X) - Y_p h^3
}

} // namespace

// The chain of co-Z additions (2i + 1) P = 2P + (2i - 1) P: 2P and each sum
// share Z, which each addition multiplies by its h. Entry i is thus on
// Z_i = Z_0 h_1 ... h_i, and one inversion of the last Z gives the others:
// 1/Z_(i-1)^2 = h_i^2 / Z_i^2 and 1/Z_(i-1)^3 = h_i^3 / Z_i^3. It starts from
// point_double's 2P, on Z_0 = lambda = 2 Y Z, and P on that Z: (X u^2, Y u^3)
// with u = 2Y.
void odd_multiples(affine_point *table, int count, const jacobian_point &p)
{
    if (count > max_odd_multiples)
        std::abort();
    jacobian_point twice;
    point_double(twice, p);
    co_z_point step = {twice.x, twice.y};

    co_z_point entry[max_odd_multiples];
    co_z_scale scale[max_odd_multiples];
    fe u, u2, u3;
    fe_double(u, p.y);
    fe_sqr(u2, u);
    fe_mul(u3, u2, u);
    fe_mul(entry[0].x, p.x, u2);
    fe_mul(entry[0].y, p.y, u3);
    fe z = twice.z;
    // An odd multiple below 2 count of a point of prime order never equals
    // +-2P, nor is it infinity, unless p is infinity itself, which callers
    // never pass.
    for (int i = 1; i < count; ++i) {
        add_co_z(entry[i], step, entry[i - 1], scale[i]);
        fe_mul(z, z, scale[i].h);
    }
    fe zinv, zinv2, zinv3;
    fe_inv(zinv, z);
    fe_sqr(zinv2, zinv);
    fe_mul(zinv3, zinv2, zinv);
    for (int i = count - 1; i >= 0; --i) {
        fe_mul(table[i].x, entry[i].x, zinv2);
        fe_mul(table[i].y, entry[i].y, zinv3);
        if (i > 0) {
            fe_mul(zinv2, zinv2, scale[i].h2);
            fe_mul(zinv3, zinv3, scale[i].h3);
        }
    }
}

void odd_multiples(affine_point *table, int count, const affine_point &p)
{
    jacobian_point pj;
    to_jacobian(pj, p);
    odd_multiples(table, count, pj);
}

namespace {

constexpr int window_width = 5;
constexpr int window_entries = 1 << (window_width - 2); // P, 3P, ..., 15P

// v >>= count for 0 < count < 64, over five limbs.
void shift_right(mp_limb_t v[limbs + 1], int count)
{
    for (int i = 0; i < limbs; ++i)
        v[i] = (v[i] >> count) | (v[i + 1] << (64 - count));
    v[limbs] >>= count;
}

// Width-w non-adjacent form: digits odd or zero, |digit| < 2^(w-1), w <= 16.
// Returns the number of digits (at most 257). Runs of zero digits are
// skipped a limb or a trailing-zero count at a time.
int to_wnaf(int16_t digits[257], const scalar &k, int width)
{
    // Five limbs: adding back a negative digit can carry past 2^256.
    mp_limb_t v[limbs + 1];
    for (int i = 0; i < limbs; ++i)
        v[i] = k.v[i];
    v[limbs] = 0;
    const int window_mask = (1 << width) - 1;
    int n = 0;
    for (;;) {
        mp_limb_t any = 0;
        for (const mp_limb_t limb : v)
            any |= limb;
        if (any == 0)
            break;
        if (v[0] == 0) {
            for (int i = 0; i < limbs; ++i)
                v[i] = v[i + 1];
            v[limbs] = 0;
            for (int i = 0; i < 64; ++i)
                digits[n++] = 0;
            continue;
        }
        const int zeros = __builtin_ctzll(v[0]);
        if (zeros > 0) {
            shift_right(v, zeros);
            for (int i = 0; i < zeros; ++i)
                digits[n++] = 0;
        }
        int digit = int(v[0] & mp_limb_t(window_mask));
        if (digit >= (1 << (width - 1)))
            digit -= 1 << width;
        // v - digit clears the low window. A positive digit equals those
        // bits, so it never borrows; a negative one adds and may carry.
        if (digit > 0) {
            v[0] -= mp_limb_t(digit);
        } else {
            const mp_limb_t before = v[0];
            v[0] += mp_limb_t(-digit);
            bool carry = v[0] < before;
            for (int i = 1; carry && i <= limbs; ++i)
                carry = ++v[i] == 0;
        }
        digits[n++] = static_cast<int16_t>(digit);
        shift_right(v, 1);
    }
    wipe(v, sizeof v);
    return n;
}

// acc += d * Q for a wNAF digit d, from the odd multiples of Q.
void add_wnaf_digit(jacobian_point &acc, const affine_point *odd, int d)
{
    if (d > 0) {
        point_add_affine(acc, acc, odd[d / 2]);
    } else if (d < 0) {
        affine_point neg = odd[-d / 2];
        fe_neg(neg.y, neg.y);
        point_add_affine(acc, acc, neg);
    }
}

} // namespace

void scalar_mul(jacobian_point &r, const scalar &k, const affine_point &p)
{
    affine_point table[window_entries];
    odd_multiples(table, window_entries, p);

    int16_t digits[257];
    const int n = to_wnaf(digits, k, window_width);
    jacobian_point acc;
    set_infinity(acc);
    for (int i = n - 1; i >= 0; --i) {
        point_double(acc, acc);
        add_wnaf_digit(acc, table, digits[i]);
    }
    r = acc;
    wipe(digits, sizeof digits);
    wipe(table, sizeof table);
}

void double_scalar_mul(jacobian_point &r, const scalar &u, const affine_point *q_odd, int u_width, const scalar &v,
                       const affine_point &p)
{
    affine_point table[window_entries];
    odd_multiples(table, window_entries, p);

    int16_t u_digits[257], v_digits[257];
    const int nu = to_wnaf(u_digits, u, u_width);
    const int nv = to_wnaf(v_digits, v, window_width);
    jacobian_point acc;
    set_infinity(acc);
    // The top digit of the longer form is the first non-zero one: the chain
    // starts there rather than doubling infinity.
    for (int i = (nu > nv ? nu : nv) - 1; i >= 0; --i) {
        if (i < nu)
            add_wnaf_digit(acc, q_odd, u_digits[i]);
        if (i < nv)
            add_wnaf_digit(acc, table, v_digits[i]);
        if (i > 0)
            point_double(acc, acc);
    }
    r = acc;
}

} // namespace quillon::sm2
