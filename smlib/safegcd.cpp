// Numbers are held as five signed limbs of 62 bits (the top one carrying
// the sign and the bits above 248), so that a batch of division steps turns
// into one multiplication by a 2x2 matrix of 64-bit entries.
//
// The division step is the half-delta form: with zeta = -(delta + 1/2),
// starting from delta = 1/2 (zeta = -1), on (zeta, f, g), f odd:
//   zeta < 0 and g odd:  (-zeta - 2, g, (g - f) / 2)
//   otherwise:           (zeta - 1, f, (g + (g mod 2) f) / 2)
// It keeps gcd(f, g), and for 0 <= g < f < 2^256 reaches g = 0 within 590
// steps. Bernstein and Yang prove 741 for their integral delta starting at
// 1 (Theorem 11.2); 590 for the half-delta start is the bound P. Wuille
// computed by a convex-hull analysis ("safegcd-bounds", 2021), which gives
// 724 for the integral form. f is then +-gcd. Alongside, d and e with
// d a = f and e a = g (mod m) give the inverse as +-d.
#include "safegcd.h"

#include "ct.h"

namespace quillon::ct {
namespace {

__extension__ typedef __int128 int128;

constexpr int limb_bits = 62;
constexpr int64_t limb_mask = (int64_t(1) << limb_bits) - 1;
// Ten batches of 59 steps: the 590 that inputs below 2^256 need. A batch
// runs as two halves of 30 and 29 steps, whose matrices have entries small
// enough to pack two to a word; their product, times 8, is scaled by 2^62
// like a limb.
constexpr int batches = 10;
constexpr int first_half_steps = 30;
constexpr int second_half_steps = 29;
constexpr int64_t half_scale = int64_t(1) << (62 - first_half_steps - second_half_steps);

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

// A row of a half's matrix, (u, v) as the word u + 2^32 v: every step
// adds, negates or doubles whole rows, which acts on both entries at once
// as long as each stays within 32 signed bits (30 steps keep them within
// 2^30).
struct packed_row {
    uint64_t word;

    int64_t low() const { return int64_t(int32_t(uint32_t(word))); }
    int64_t high() const { return (int64_t(word) - low()) >> 32; }
};

// The given number of division steps (at most 30) on the low bits of f and
// g (each step looks at bit 0 and halves g), giving 2^steps (f', g') =
// (u f + v g, q f + r g). Every step runs the same instructions, masked by
// g's low bit and the sign of zeta. The chain from one step's g to the next
// is kept short: f is negated (as its complement plus a carry of one)
// before g's low bit is known, and on a swap f takes the old g by a select
// rather than from the new one.
int64_t half_divsteps(int64_t zeta, uint64_t f, uint64_t g, int steps, transition &t)
{
    uint64_t uv = 1, qr = uint64_t(1) << 32;
    for (int i = 0; i < steps; ++i) {
        const uint64_t negative = value_barrier(uint64_t(zeta >> 63)); // delta > 0
        const uint64_t odd = value_barrier(0 - (g & 1));
        const uint64_t swap = negative & odd;
        const uint64_t swap_bit = g & (negative & 1);
        const uint64_t old_g = g;
        // g odd: g + f, or g - f = g + ~f + 1 on a swap; the row (q, r)
        // alike with (u, v). The carry goes into g first, in parallel with
        // the mask of the low bit.
        g = value_barrier(g + swap_bit) + ((f ^ negative) & odd);
        qr += swap_bit + ((uv ^ negative) & odd);
        // A swap: f becomes the old g, (u, v) the old (q, r) = new + (u, v),
        // and zeta becomes -zeta - 2 = (zeta xor -1) - 1.
        f ^= (f ^ old_g) & swap;
        uv += qr & swap;
        zeta = int64_t((uint64_t(zeta) ^ swap) - 1);
        g >>= 1;
        uv <<= 1;
    }
    const packed_row top{uv}, bottom{qr};
    t = {top.low(), top.high(), bottom.low(), bottom.high()};
    return zeta;
}

// A batch of 59 steps on the low 64 bits of f and g: the first half's
// matrix gives the low 34 bits of the values the second half starts from.
int64_t divsteps(int64_t zeta, uint64_t f, uint64_t g, transition &t)
{
    transition a, b;
    zeta = half_divsteps(zeta, f, g, first_half_steps, a);
    const uint64_t mid_f = (uint64_t(a.u) * f + uint64_t(a.v) * g) >> first_half_steps;
    const uint64_t mid_g = (uint64_t(a.q) * f + uint64_t(a.r) * g) >> first_half_steps;
    zeta = half_divsteps(zeta, mid_f, mid_g, second_half_steps, b);
    t = {(b.u * a.u + b.v * a.q) * half_scale, (b.u * a.v + b.v * a.r) * half_scale,
         (b.q * a.u + b.r * a.q) * half_scale, (b.q * a.v + b.r * a.r) * half_scale};
    return zeta;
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

// a - m when that is not negative, for a in [0, 2m).
void reduce_once(signed62 &a, const signed62 &m)
{
    signed62 less = a;
    add_multiple(less, m, -1);
    const int64_t keep_less = ~sign_mask(less);
    for (int i = 0; i < 5; ++i)
        a.v[i] = (less.v[i] & keep_less) | (a.v[i] & ~keep_less);
}

} // namespace

void safegcd_invert(uint64_t r[4], const uint64_t a[4], const uint64_t m[4], uint64_t m_inverse)
{
    const signed62 modulus = from_limbs(m);
    const uint64_t m_inverse62 = m_inverse & uint64_t(limb_mask);
    // The step bound needs g < f: a < 2^256 < 2m, so one subtraction of m
    // at most brings it below.
    signed62 g = from_limbs(a);
    reduce_once(g, modulus);
    signed62 f = modulus, d = {}, e = {{1, 0, 0, 0, 0}};
    int64_t zeta = -1;
    for (int i = 0; i < batches; ++i) {
        transition t;
        zeta = divsteps(zeta, uint64_t(f.v[0]) | (uint64_t(f.v[1]) << 62), uint64_t(g.v[0]) | (uint64_t(g.v[1]) << 62),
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
    reduce_once(d, modulus);
    to_limbs(r, d);
}

} // namespace quillon::ct
