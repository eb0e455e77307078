#include "ops.h"

#include <cstring>

namespace quillon::sm9 {

bool id_valid(const qv_sm9_data *id) { return id != nullptr && (id->data != nullptr || id->len == 0); }

void identity_hash(scalar256 &r, const qv_sm9_data *id, unsigned char hid)
{
    hash_to_range(r, 0x01, id->data, id->len, &hid, 1);
}

bool user_point(g1_affine &r, const qv_sm9_data *id, unsigned char hid, const g1_affine &ppub_e)
{
    scalar256 h1;
    identity_hash(h1, id, hid);
    g1_point q, pub;
    p1_multiple(q, h1);
    to_jacobian(pub, ppub_e);
    point_add(q, q, pub);
    return to_affine(r, q);
}

bool read_master_key(scalar256 &r, const unsigned char in[32])
{
    if (in == nullptr)
        return false;
    scalar_from_bytes(r, in);
    return scalar_in_range(r);
}

bool all_zero(const unsigned char *p, size_t n)
{
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i)
        any |= p[i];
    return any == 0;
}

void write_point_message(unsigned char out[69], const g1_affine &p)
{
    const uint32_t length = QV_SM9_G1_BYTES;
    std::memcpy(out, &length, sizeof length); // native byte order
    write_g1(out + 4, p);
}

} // namespace quillon::sm9
