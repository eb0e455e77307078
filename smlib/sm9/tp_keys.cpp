// KGC key splits for the two-party protocols: k D to one party, k^-1 to
// the other, with k by the scalar rule from rnd.
#include "two_party.h"

using namespace quillon;
using namespace quillon::sm9;

namespace {

using user_key_fn = uint32_t (*)(unsigned char *, const qv_sm9_data *, const unsigned char *, unsigned char,
                                 const scalar256 *);

// Computes k times the user key for id, master and hid through user_key into point_out, then
// writes k^-1 to scalar_out. Which party receives which buffer is fixed by the caller.
uint32_t split_key(unsigned char *point_out, unsigned char scalar_out[32], const qv_sm9_data *id,
                   const unsigned char master[32], unsigned char hid, unsigned char *rnd, user_key_fn user_key)
{
    const stack_scrub_on_exit scrub;
    scalar256 k, k_inv;
    wipe_on_exit<scalar256> wipe_k(k), wipe_inv(k_inv);
    fresh_scalar(k, rnd); // in [1, N - 1], so both shares are usable
    if (point_out == nullptr || scalar_out == nullptr)
        return QV_ERR_INVALID_POINT;
    // If user_key fails, the error is returned and scalar_out is left untouched, because k^-1 is
    // computed only after this call succeeds.
    const uint32_t rc = user_key(point_out, id, master, hid, &k);
    if (rc != QV_OK)
        return rc;
    scalar_inv(k_inv, k);
    // Both k and k_inv are wiped on exit, so only the two output buffers keep a share.
    scalar_to_bytes(scalar_out, k_inv);
    return QV_OK;
}

} // namespace

extern "C" {

QV_API uint32_t qv_sm9_tps_kgc_gen_keys_m(unsigned char server_scalar_out[32], unsigned char user_point_out[65],
                                          const qv_sm9_data *id, const unsigned char ks[32], unsigned char *rnd)
{
    // For signing, the user gets the G1 point k ds and the server gets the scalar k^-1. This is
    // the reverse of the encryption split.
    return split_key(user_point_out, server_scalar_out, id, ks, hid_for(hid_sign), rnd, user_key_g1);
}

QV_API uint32_t qv_sm9_tpe_kgc_gen_keys_m(unsigned char server_point_out[129], unsigned char user_scalar_out[32],
                                          const qv_sm9_data *id, const unsigned char ke[32], unsigned char *rnd)
{
    // For encryption, the server holds the 129-byte G2 point k de that pairing_reply pairs with,
    // and the user holds k^-1 for unmask_reply.
    return split_key(server_point_out, user_scalar_out, id, ke, hid_for(hid_encryption), rnd, user_key_g2);
}

QV_API uint32_t qv_sm9_tpkx_kgc_gen_keys_m(unsigned char server_point_out[129], unsigned char user_scalar_out[32],
                                           const qv_sm9_data *id, const unsigned char ke[32], unsigned char *rnd)
{
    // This is the same split as encryption, but under the key-exchange hid.
    return split_key(server_point_out, user_scalar_out, id, ke, hid_for(hid_key_exchange), rnd, user_key_g2);
}

} // extern "C"
