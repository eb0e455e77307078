// KGC: master keys and the user keys derived from identities.
#include "ops.h"

using namespace quillon;
using namespace quillon::sm9;

namespace {

// The 32 bytes with the first byte reduced modulo 0xB6, which keeps the key
// below N. A zero key is no key: fresh bytes are drawn again, a caller's
// zero is refused.
uint32_t master_private_key(unsigned char out[32], unsigned char *rnd)
{
    unsigned char key[32];
    for (;;) {
        if (rnd != nullptr)
            std::memcpy(key, rnd, 32);
        else
            random_bytes(key, 32);
        key[0] = static_cast<unsigned char>(key[0] % 0xB6);
        if (rnd != nullptr)
            wipe(rnd, 32);
        if (!all_zero(key, 32))
            break;
        if (rnd != nullptr)
            return QV_ERR_INVALID_POINT;
    }
    std::memcpy(out, key, 32);
    wipe(key, sizeof key);
    return QV_OK;
}

unsigned char hid_for_use(int32_t use)
{
    switch (use) {
    case 1:
        return hid_for(hid_key_exchange);
    case 2:
        return hid_for(hid_encapsulation);
    default:
        return hid_for(hid_encryption);
    }
}

} // namespace

namespace quillon::sm9 {
namespace {

// t2 = k (H1(ID || hid) + k)^-1 mod N; false when H1 + k = 0 (mod N).
bool user_key_scalar(scalar256 &t2, const qv_sm9_data *id, unsigned char hid, const scalar256 &k)
{
    scalar256 h1;
    identity_hash(h1, id, hid);
    scalar256 t1, inv;
    wipe_on_exit<scalar256> wipe_t1(t1), wipe_inv(inv);
    scalar_add(t1, h1, k);
    // t1 = 0 means no key for this identity: a public verdict.
    if (ct::declassify_mask(ct::words_zero_mask(t1.v, 4)))
        return false;
    scalar_inv(inv, t1);
    scalar_mul(t2, k, inv);
    return true;
}

// (f k (H1(ID || hid) + k)^-1 mod N) times the group's generator.
template <class Point>
uint32_t user_key(unsigned char *out, const qv_sm9_data *id, const unsigned char master[32], unsigned char hid,
                  const scalar256 *factor, void (*multiple)(Point &, const scalar256 &),
                  bool (*encode)(unsigned char *, const Point &))
{
    scalar256 k, t2;
    wipe_on_exit<scalar256> wipe_k(k), wipe_t2(t2);
    if (!read_secret_scalar(k, master) || !id_valid(id))
        return QV_ERR_INVALID_POINT;
    if (!user_key_scalar(t2, id, hid, k))
        return QV_ERR_SM9_KGC_ZERO;
    if (factor != nullptr)
        scalar_mul(t2, t2, *factor);
    Point p;
    multiple(p, t2);
    encode(out, p);
    wipe(&p, sizeof p);
    return QV_OK;
}

} // namespace

uint32_t user_key_g1(unsigned char out[65], const qv_sm9_data *id, const unsigned char master[32],
                     unsigned char hid, const scalar256 *factor)
{
    return user_key(out, id, master, hid, factor, p1_multiple, g1_to_bytes);
}

uint32_t user_key_g2(unsigned char out[129], const qv_sm9_data *id, const unsigned char master[32],
                     unsigned char hid, const scalar256 *factor)
{
    return user_key(out, id, master, hid, factor, p2_multiple, g2_to_bytes);
}

} // namespace quillon::sm9

extern "C" {

QV_API uint32_t qv_sm9_kgc_gen_master_private_key_ks(unsigned char ks_out[32], unsigned char *rnd)
{
    return master_private_key(ks_out, rnd);
}

QV_API uint32_t qv_sm9_kgc_gen_master_private_key_ke(unsigned char ke_out[32], unsigned char *rnd)
{
    return master_private_key(ke_out, rnd);
}

QV_API uint32_t qv_sm9_kgc_gen_master_public_key_ps(unsigned char Ppub_s_out[129], const unsigned char ks[32])
{
    scalar256 k;
    wipe_on_exit<scalar256> wipe_k(k);
    if (!read_secret_scalar(k, ks))
        return QV_ERR_INVALID_POINT;
    g2_point p;
    p2_multiple(p, k);
    g2_to_bytes(Ppub_s_out, p);
    return QV_OK;
}

QV_API uint32_t qv_sm9_kgc_gen_master_public_key_pe(unsigned char Ppub_e_out[65], const unsigned char ke[32])
{
    scalar256 k;
    wipe_on_exit<scalar256> wipe_k(k);
    if (!read_secret_scalar(k, ke))
        return QV_ERR_INVALID_POINT;
    g1_point p;
    p1_multiple(p, k);
    g1_to_bytes(Ppub_e_out, p);
    return QV_OK;
}

QV_API uint32_t qv_sm9_kgc_gen_user_private_key_ds(unsigned char ds_out[65], const qv_sm9_data *id,
                                                   const unsigned char ks[32])
{
    return user_key_g1(ds_out, id, ks, hid_for(hid_sign), nullptr);
}

QV_API uint32_t qv_sm9_kgc_gen_user_private_key_de(unsigned char de_out[129], const qv_sm9_data *id,
                                                   const unsigned char ke[32], int32_t use)
{
    return user_key_g2(de_out, id, ke, hid_for_use(use), nullptr);
}

} // extern "C"
