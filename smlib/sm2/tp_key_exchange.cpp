/*
 * Runs the initiator's two-party key exchange in three calls. kx_client_hello builds V from the
 * responder's R_B and P_B, sends s_client V, and returns V to the caller. The caller must pass
 * that V, together with its ephemeral r_A and R_A, into kx_client_final. kx_server_response only
 * multiplies the received point by the server's share. Point-format failures return err_kx_point,
 * while share or stored-context failures return err_kx_ctx.
 */
#include "tp_key_exchange.h"

#include "../ct.h"
#include "../internal.h"
#include "key_exchange.h"
#include "point_codec.h"
#include "scalar.h"
#include "two_party.h"

namespace quillon::sm2::tp {

uint32_t kx_client_hello(unsigned char msg_out[69], unsigned char v_out[65], const unsigned char share[32],
                         const unsigned char rb_bytes[65], const unsigned char pb_bytes[65])
{
    const stack_scrub_on_exit scrub;
    affine_point rb, pb, xr, v, sv;
    if (!read_finite_point(rb, rb_bytes) || !read_finite_point(pb, pb_bytes))
        return err_kx_point;
    scalar xb, s;
    wipe_on_exit<scalar> wipe_s(s);
    // x-bar(R_B) R_B is computed in Jacobian form. to_affine fails if that product is at infinity.
    x_bar(xb, rb);
    jacobian_point j;
    scalar_mul(j, xb, rb);
    if (!to_affine(xr, j) || !add_public(v, xr, pb))
        return err_kx_point;
    if (!read_share(s, share) || !mul_affine(sv, s, v))
        return err_kx_ctx;
    put_point_message(msg_out, sv);
    write_point(v_out, v);
    return QV_OK;
}

uint32_t kx_server_response(unsigned char resp_out[69], const unsigned char msg[69], const unsigned char share[32])
{
    const stack_scrub_on_exit scrub;
    affine_point p, t;
    if (!read_point_message(p, msg))
        return err_kx_point;
    scalar s;
    wipe_on_exit<scalar> wipe_s(s);
    if (!read_share(s, share) || !mul_affine(t, s, p))
        return err_kx_ctx;
    put_point_message(resp_out, t);
    return QV_OK;
}

uint32_t kx_client_final(unsigned char *key_out, uint32_t klen, const unsigned char resp[69],
                         const unsigned char v_bytes[65], const unsigned char r_a[32], const unsigned char ra_bytes[65],
                         const unsigned char za[32], const unsigned char zb[32])
{
    const stack_scrub_on_exit scrub;
    // A zero key length is refused before any point is parsed.
    if (klen == 0)
        return QV_ERR_KEY_LENGTH;
    affine_point t, v, ra, u;
    if (!read_point_message(t, resp))
        return err_kx_point;
    if (!read_finite_point(v, v_bytes) || !read_finite_point(ra, ra_bytes))
        return err_kx_ctx;
    scalar w, r;
    wipe_on_exit<scalar> wipe_w(w), wipe_r(r);
    wipe_on_exit<affine_point> wipe_u(u);
    if (!read_share(r, r_a))
        return err_kx_ctx;
    // w = x-bar(R_A) r_A - 1 mod n, so that T + w V = (1 + d_A) V + (x-bar(R_A) r_A - 1) V = (d_A
    // + x-bar(R_A) r_A) V.
    const scalar one = {{1, 0, 0, 0}};
    x_bar(w, ra);
    ct::mod256_mul(w.v, w.v, r.v, order_modulus());
    ct::mod256_sub(w.v, w.v, one.v, order_modulus());
    // A false result from mul_plus, meaning U is at infinity, returns err_kx_zero_u instead of
    // deriving a key.
    if (!mul_plus(u, w, v, t))
        return err_kx_zero_u;
    unsigned char xy[64];
    wipe_on_exit<unsigned char[64]> wipe_xy(xy);
    fe_to_bytes(xy, u.x);
    fe_to_bytes(xy + 32, u.y);
    return derive_key(key_out, xy, za, zb, klen);
}

} // namespace quillon::sm2::tp
