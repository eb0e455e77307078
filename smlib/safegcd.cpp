// Numbers are held as five signed limbs of 62 bits (the top one carrying
// the sign and the bits above 248), so that a batch of 62 division steps
// turns into one multiplication by a 2x2 matrix of 64-bit entries.
//
// Each division step on (delta, f, g), f odd:
//   delta > 0 and g odd:  (1 - delta, g, (g - f) / 2)
//   otherwise:            (1 + delta, f, (g + (g mod 2) f) / 2)
// keeps gcd(f, g) and, for 256-bit inputs, reaches g = 0 within 741 steps;
// f is then +-gcd. Alongside, d and e with d a = f and e a = g (mod m) give
// the inverse as +-d.
#include "safegcd.h"

#include "ct.h"

namespace quillon::ct {
namespace {

__extension__ typedef __int128 int128;

constexpr int limb_bits = 62;
constexpr int64_t limb_mask = (int64_t(1) << limb_bits) - 1;
constexpr int batch_steps = 62;
constexpr int batches = 12; // 744 steps, at least the 741 that 256 bits need

struct signed62 {
    int64_t v[5];
};

// The transition matrix of a batch, scaled by 2^62:
// 2^62 (f', g') = (u f + v g, q f + r g).
struct transition {
    int64_t u, v, q, r;
};

signed62 from_limbs(const uint64_t a[4])
{
    const uint64_t m = uint64_t(limb_mask);
    return {{int64_t(a[0] & m), int64_t(((a[0] >> 62) | (a[1] << 2)) & m), int64_t(((a[1] >> 60) | (a[2] << 4)) & m),
             int64_t(((a[2] >> 58) | (a[3] << 6)) & m), int64_t(a[3] >> 56)}};
}

// For a value in [0, 2^256).
void to_limbs(uint64_t r[4], const signed62 &a)
{
    const auto l = [&](int i) { return uint64_t(a.v[i]); };
    r[0] = l(0) | (l(1) << 62);
    r[1] = (l(1) >> 2) | (l(2) << 60);
    r[2] = (l(2) >> 4) | (l(3) << 58);
    r[3] = (l(3) >> 6) | (l(4) << 56);
}

// 62 division steps on the low 64 bits of f and g (enough: each step looks
// at bit 0 and halves g). Every step runs the same instructions: the swap
// and the addition are masked in.
int64_t divsteps(int64_t delta, uint64_t f, uint64_t g, transition &t)
{
    uint64_t u = 1, v = 0, q = 0, r = 1;
    for (int i = 0; i < batch_steps; ++i) {
        const uint64_t odd = value_barrier(0 - (g & 1));
        const uint64_t swap = value_barrier(uint64_t((-delta) >> 63)) & odd; // delta > 0 and g odd
        // g odd: g + f, or g - f on a swap; q and r alike with u and v.
        g += ((f ^ swap) - swap) & odd;
        q += ((u ^ swap) - swap) & odd;
        r += ((v ^ swap) - swap) & odd;
        // On a swap f becomes the old g = (g - f) + f; u and v alike.
        f += g & swap;
        u += q & swap;
        v += r & swap;
        delta = int64_t((uint64_t(delta) ^ swap) - swap) + 1;
        g >>= 1;
        u <<= 1;
        v <<= 1;
    }
    t = {int64_t(u), int64_t(v), int64_t(q), int64_t(r)};
    return delta;
}

// (f, g) = (u f + v g, q f + r g) / 2^62, exact.
void update_fg(signed62 &f, signed62 &g, const transition &t)
{
    int128 cf = int128(t.u) * f.v[0] + int128(t.v) * g.v[0];
    int128 cg = int128(t.q) * f.v[0] + int128(t.r) * g.v[0];
    cf >>= limb_bits;
    cg >>= limb_bits;
    for (int i = 1; i < 5; ++i) {
        cf += int128(t.u) * f.v[i] + int128(t.v) * g.v[i];
        cg += int128(t.q) * f.v[i] + int128(t.r) * g.v[i];
        f.v[i - 1] = int64_t(cf) & limb_mask;
        g.v[i - 1] = int64_t(cg) & limb_mask;
        cf >>= limb_bits;
        cg >>= limb_bits;
    }
    f.v[4] = int64_t(cf);
    g.v[4] = int64_t(cg);
}

// (d, e) = (u d + v e, q d + r e) / 2^62 (mod m), kept in (-2m, m): a
// negative d or e is first taken as d + m (by adding u m or q m), then the
// multiple of m that clears the low 62 bits is added before the shift.
void update_de(signed62 &d, signed62 &e, const transition &t, const signed62 &m, uint64_t m_inverse62)
{
    const int64_t sd = d.v[4] >> 63, se = e.v[4] >> 63;
    int64_t md = (t.u & sd) + (t.v & se);
    int64_t me = (t.q & sd) + (t.r & se);
    int128 cd = int128(t.u) * d.v[0] + int128(t.v) * e.v[0];
    int128 ce = int128(t.q) * d.v[0] + int128(t.r) * e.v[0];
    md -= int64_t((m_inverse62 * uint64_t(cd) + uint64_t(md)) & uint64_t(limb_mask));
    me -= int64_t((m_inverse62 * uint64_t(ce) + uint64_t(me)) & uint64_t(limb_mask));
    cd += int128(m.v[0]) * md;
    ce += int128(m.v[0]) * me;
    cd >>= limb_bits;
    ce >>= limb_bits;
    for (int i = 1; i < 5; ++i) {
        cd += int128(t.u) * d.v[i] + int128(t.v) * e.v[i] + int128(m.v[i]) * md;
        ce += int128(t.q) * d.v[i] + int128(t.r) * e.v[i] + int128(m.v[i]) * me;
        d.v[i - 1] = int64_t(cd) & limb_mask;
        e.v[i - 1] = int64_t(ce) & limb_mask;
        cd >>= limb_bits;
        ce >>= limb_bits;
    }
    d.v[4] = int64_t(cd);
    e.v[4] = int64_t(ce);
}

// a + k m for k in {-1, 0, 1}, with carries propagated so that every limb
// but the top one is in [0, 2^62).
void add_multiple(signed62 &a, const signed62 &m, int64_t k)
{
    int64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
        const int64_t s = a.v[i] + m.v[i] * k + carry;
        a.v[i] = s & limb_mask;
        carry = s >> limb_bits;
    }
    a.v[4] += m.v[4] * k + carry;
}

int64_t sign_mask(const signed62 &a)
{
    return int64_t(value_barrier(uint64_t(a.v[4] >> 63)));
}

} // namespace

void safegcd_invert(uint64_t r[4], const uint64_t a[4], const uint64_t m[4], uint64_t m_inverse)
{
    const signed62 modulus = from_limbs(m);
    const uint64_t m_inverse62 = m_inverse & uint64_t(limb_mask);
    signed62 f = modulus, g = from_limbs(a);
    signed62 d = {}, e = {{1, 0, 0, 0, 0}};
    int64_t delta = 1;
    for (int i = 0; i < batches; ++i) {
        transition t;
        delta = divsteps(delta, uint64_t(f.v[0]) | (uint64_t(f.v[1]) << 62), uint64_t(g.v[0]) | (uint64_t(g.v[1]) << 62),
                         t);
        update_fg(f, g, t);
        update_de(d, e, t, modulus, m_inverse62);
    }
    // g = 0 and f = +-1 (f = m when a = 0 mod m, and then d = 0). d is in
    // (-2m, m); with the sign of f it is in (-2m, 2m), brought into [0, m)
    // by adding m up to twice and subtracting it at most once.
    const int64_t f_negative = sign_mask(f);
    for (int64_t &limb : d.v)
        limb = (limb ^ f_negative) - f_negative;
    add_multiple(d, modulus, 0);
    add_multiple(d, modulus, -sign_mask(d));
    add_multiple(d, modulus, -sign_mask(d));
    // gcd 1 means f = 1 or -1; otherwise (a = 0 mod m) the result is 0.
    uint64_t differs_from_one = uint64_t(f.v[0] ^ 1), differs_from_minus_one = uint64_t(~f.v[4]);
    for (int i = 0; i < 4; ++i) {
        differs_from_one |= uint64_t(f.v[i + 1]);
        differs_from_minus_one |= uint64_t(f.v[i] ^ limb_mask);
    }
    const int64_t invertible = int64_t(is_zero_mask(differs_from_one) | is_zero_mask(differs_from_minus_one));
    for (int64_t &limb : d.v)
        limb &= invertible;
    signed62 less = d;
    add_multiple(less, modulus, -1);
    const int64_t keep_less = ~sign_mask(less);
    for (int i = 0; i < 5; ++i)
        d.v[i] = (less.v[i] & keep_less) | (d.v[i] & ~keep_less);
    to_limbs(r, d);
}

} // namespace quillon::ct
