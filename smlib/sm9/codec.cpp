#include "codec.h"

#include "cache.h"

namespace quillon::sm9 {
namespace {

bool long_form(unsigned char form) { return form == 0x04 || form == 0x06 || form == 0x07; }

// The hybrid forms 06 and 07 carry y's parity as well as y: the low bit of
// y's last byte (of a0 in y = a1*u + a0 for a twist point) must be the
// form's. A point whose two disagree was damaged or forged.
bool parity_agrees(unsigned char form, unsigned char y_last_byte)
{
    return form == 0x04 || (y_last_byte & 1) == (form & 1);
}

// y is the root of x^3 + 5 whose parity the form byte selects.
bool read_compressed(g1_affine &r, const unsigned char *in)
{
    if (!fq_from_bytes(r.x, in + 1))
        return false;
    fq rhs;
    fq_sqr(rhs, r.x);
    fq_mul(rhs, rhs, r.x);
    fq_add(rhs, rhs, curve_b(rhs));
    if (!fq_sqrt(r.y, rhs))
        return false;
    unsigned char y[32];
    fq_to_bytes(y, r.y);
    if ((y[31] & 1) != (in[0] & 1))
        fq_neg(r.y, r.y);
    fq_to_bytes(y, r.y);
    return (y[31] & 1) == (in[0] & 1);
}

} // namespace

bool read_g1_bare(g1_affine &r, const unsigned char in[64])
{
    return fq_from_bytes(r.x, in) && fq_from_bytes(r.y, in + 32) && is_on_curve(r);
}

bool read_g1(g1_affine &r, const unsigned char *in)
{
    if (in == nullptr)
        return false;
    if (long_form(in[0]))
        return parity_agrees(in[0], in[64]) && read_g1_bare(r, in + 1);
    if (in[0] == 0x02 || in[0] == 0x03)
        return read_compressed(r, in);
    return false;
}

namespace {

bool read_twist_point(g2_affine &r, const unsigned char *in)
{
    return in != nullptr && long_form(in[0]) && parity_agrees(in[0], in[128]) && from_bytes(r.x, in + 1) && from_bytes(r.y, in + 65) &&
           is_on_curve(r);
}

} // namespace

bool read_g2(g2_affine &r, const unsigned char *in) { return read_twist_point(r, in) && in_g2(r); }

bool read_master_g2(g2_affine &r, const unsigned char *in)
{
    return read_twist_point(r, in) && (pairing_known(r) || in_g2(r));
}

void write_g1_bare(unsigned char out[64], const g1_affine &p)
{
    fq_to_bytes(out, p.x);
    fq_to_bytes(out + 32, p.y);
}

void write_g1(unsigned char out[65], const g1_affine &p)
{
    out[0] = 0x04;
    write_g1_bare(out + 1, p);
}

void write_g2(unsigned char out[129], const g2_affine &q)
{
    out[0] = 0x04;
    to_bytes(out + 1, q.x);
    to_bytes(out + 65, q.y);
}

bool g1_to_bytes(unsigned char out[65], const g1_point &p)
{
    g1_affine a;
    if (!to_affine(a, p))
        return false;
    write_g1(out, a);
    return true;
}

bool g2_to_bytes(unsigned char out[129], const g2_point &p)
{
    g2_affine a;
    if (!to_affine(a, p))
        return false;
    write_g2(out, a);
    return true;
}

} // namespace quillon::sm9
