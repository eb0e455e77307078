/*
 * Frames two-party messages as a length followed by a payload, and reads the scalars and GT
 * elements the other party sends. pairing_reply is the server half: it pairs the hello's point
 * with k D and frames the result. unmask_reply is the user half: it checks that frame and raises
 * it to k^-1. Every value from the peer is range-checked, or for GT also order-checked, before a
 * secret exponent touches it. Random draws that give unusable values are retried up to max_draws
 * times.
 */
#include "two_party.h"

#include <cstring>

namespace quillon::sm9::tp {

// The length is copied in host byte order, so both sides must share that order to read it back.
void put_length(unsigned char *msg, uint32_t len) { std::memcpy(msg, &len, sizeof len); }

bool has_length(const unsigned char *msg, uint32_t len)
{
    if (msg == nullptr)
        return false;
    uint32_t announced = 0;
    // Copying through memcpy lets msg sit at any alignment.
    std::memcpy(&announced, msg, sizeof announced);
    return announced == len;
}

bool read_public_scalar(scalar256 &r, const unsigned char in[32])
{
    scalar_from_bytes(r, in);
    // The bytes are converted first and then judged, so a rejected value is still left in r.
    return scalar_in_range(r);
}

bool random_scalar(scalar256 &r)
{
    unsigned char bytes[32];
    for (int i = 0; i < max_draws; ++i) {
        // Each attempt overwrites and then wipes the same buffer, whether or not its value is
        // usable.
        random_bytes(bytes, sizeof bytes);
        const bool usable = read_secret_scalar(r, bytes);
        wipe(bytes, sizeof bytes);
        if (usable)
            return true;
    }
    return false;
}

bool nonce_share(scalar256 &r, unsigned char *given)
{
    if (given == nullptr)
        return random_scalar(r);
    scalar256 v;
    scalar_from_bytes(v, given);
    wipe(given, 32);
    // The 32 bytes are reduced with a single conditional subtraction of N, and then the unreduced
    // copy is wiped.
    ct::mod256_reduce_once(r.v, v.v, order_modulus());
    wipe(&v, sizeof v);
    // Zero is refused, a public verdict.
    return !ct::declassify_mask(ct::words_zero_mask(r.v, 4));
}

bool read_gt(fq12 &r, const unsigned char in[384])
{
    // A null input is refused before from_bytes. in_gt then rejects field elements outside the
    // order-N subgroup.
    return in != nullptr && from_bytes(r, in) && in_gt(r);
}

uint32_t pairing_reply(unsigned char reply_out[388], const unsigned char *hello, const unsigned char key[129],
                       uint32_t bad_point)
{
    const stack_scrub_on_exit scrub;
    g1_affine p;
    if (reply_out == nullptr || !read_point_message(p, hello))
        return bad_point;
    fq12 w;
    wipe_on_exit<fq12> wipe_w(w);
    // A key that fails to pair returns QV_ERR_INVALID_POINT, not bad_point, so callers can tell a
    // bad key from a bad hello.
    if (!pair_with_key(w, p, key))
        return QV_ERR_INVALID_POINT;
    // e(P, k D) goes to the user, who learns only e(P, D) from it.
    put_length(reply_out, gt_bytes);
    to_bytes(reply_out + message_header, w);
    // Only the framed reply is declassified. w itself stays secret and is wiped on exit.
    ct::declassify(reply_out, message_header + gt_bytes);
    return QV_OK;
}

uint32_t unmask_reply(fq12 &w, const unsigned char *reply, const unsigned char user_scalar[32])
{
    scalar256 s;
    wipe_on_exit<scalar256> wipe_s(s);
    fq12 masked;
    if (!has_length(reply, gt_bytes) || !read_gt(masked, reply + message_header) ||
        !read_secret_scalar(s, user_scalar))
        return QV_ERR_INVALID_POINT;
    // The exponent is secret, so secret_power is used, and only on a GT element already validated
    // by read_gt.
    secret_power(w, masked, s);
    return QV_OK;
}

} // namespace quillon::sm9::tp
