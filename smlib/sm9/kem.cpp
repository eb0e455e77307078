// Key encapsulation: K = KDF(C || e(Ppub-e, P2)^r || ID) with C = r QB.
#include <cstring>

#include "ops.h"

using namespace quillon;
using namespace quillon::sm9;

namespace quillon::sm9 {

// K_out->len is set only after the key has been derived and found not to be all zeros.
uint32_t finish_decapsulation(qv_sm9_data *K_out, uint32_t klen, const g1_affine &c, const fq12 &w,
                              const qv_sm9_data *id)
{
    const uint32_t rc = derive_key(K_out->data, klen, c, w, id);
    if (rc != QV_OK)
        return rc;
    if (all_zero(K_out->data, klen))
        return QV_ERR_SM9_DECAP_ZERO_KEY;
    K_out->len = klen;
    return QV_OK;
}

} // namespace quillon::sm9

extern "C" {

// klen 0 is refused: an empty key counts as all zero and the retry on an
// all-zero key would never end.
QV_API uint32_t qv_sm9_key_encapsule(qv_sm9_data *K_out, unsigned char C_msg_out[69], uint32_t klen,
                                     const qv_sm9_data *id, const unsigned char Ppub_e[65], unsigned char *rnd)
{
    scalar256 r;
    wipe_on_exit<scalar256> wipe_r(r);
    fresh_scalar(r, rnd);
    // The scalar is still wiped on this early return.
    if (klen == 0)
        return QV_ERR_KEY_LENGTH;
    g1_affine ppub_e, qb;
    if (K_out == nullptr || K_out->data == nullptr || C_msg_out == nullptr || !id_valid(id) ||
        !read_g1(ppub_e, Ppub_e) || !user_point(qb, id, hid_for(hid_encapsulation), ppub_e))
        return QV_ERR_INVALID_POINT;

    g1_affine c;
    // The whole output is key here, so klen is passed both as the total length and as the length
    // tested for all zeros.
    const uint32_t rc = fresh_key(c, K_out->data, klen, klen, r, qb, ppub_e, id);
    if (rc != QV_OK)
        return rc;
    K_out->len = klen;
    write_point_message(C_msg_out, c);
    return QV_OK;
}

// Checks run in this order: klen, then the pointers and ID, then C (a bad C gives its own code),
// then the pairing of C with de.
QV_API uint32_t qv_sm9_key_unencapsule(qv_sm9_data *K_out, const unsigned char C_msg[69], uint32_t klen,
                                       const qv_sm9_data *id, const unsigned char de[129])
{
    if (klen == 0)
        return QV_ERR_KEY_LENGTH;
    if (K_out == nullptr || K_out->data == nullptr || !id_valid(id))
        return QV_ERR_INVALID_POINT;
    g1_affine c;
    if (!read_point_message(c, C_msg))
        return QV_ERR_SM9_DECAP_C;
    fq12 w;
    wipe_on_exit<fq12> wipe_w(w);
    if (!pair_with_key(w, c, de))
        return QV_ERR_INVALID_POINT;
    return finish_decapsulation(K_out, klen, c, w, id);
}

} // extern "C"
