// Two-party decryption, both schemes. The client sends C1, the server
// answers T = s_server C1, and the client forms
// S = s_client T - C1 = (s_client s_server - 1) C1 = d C1 and finishes as
// single-party decryption. s is d1 / d2 (first record half) in the
// multiplicative scheme and x (second half) in the additive-inverse one.
#include <cstring>

#include "../ct.h"
#include "../internal.h"
#include "cipher.h"
#include "point_codec.h"
#include "scalar.h"
#include "two_party.h"

using namespace quillon;
using namespace quillon::sm2;

namespace {

constexpr size_t share_offset_m = 0;
constexpr size_t share_offset_a = 32;

// Rejects a C1 that is not a finite point, then forwards the caller's own 65 encoded bytes behind
// a length header rather than re-encoding the parsed point.
uint32_t client_hello(unsigned char hello_out[69], const unsigned char *c)
{
    affine_point c1;
    if (!tp::read_finite_point(c1, c))
        return QV_ERR_SM2_TP_POINT;
    tp::put_length(hello_out, QV_SM2_POINT_BYTES);
    std::memcpy(hello_out + tp::message_header, c, QV_SM2_POINT_BYTES);
    return QV_OK;
}

uint32_t server_response(unsigned char resp_out[69], const unsigned char hello[69], const unsigned char *share_bytes)
{
    const stack_scrub_on_exit scrub;
    affine_point c1, t;
    // A malformed hello, a share that read_share rejects, and a failed multiplication all return
    // the same QV_ERR_INVALID_POINT.
    if (!tp::read_point_message(c1, hello))
        return QV_ERR_INVALID_POINT;
    scalar s;
    wipe_on_exit<scalar> wipe_s(s);
    if (!tp::read_share(s, share_bytes) || !tp::mul_affine(t, s, c1))
        return QV_ERR_INVALID_POINT;
    tp::put_point_message(resp_out, t);
    return QV_OK;
}

uint32_t client_final(unsigned char *m_out, const unsigned char resp[69], uint32_t *mlen_out, const unsigned char *c,
                      uint32_t clen, const unsigned char *share_bytes)
{
    // The scrub wipes the stack on return, and the wipe_on_exit guards clear s, shared and xy on
    // every path, including early error returns.
    const stack_scrub_on_exit scrub;
    // The length comes first: C1 is read only from a ciphertext that can
    // hold it, C3 and one byte of C2.
    const bool long_enough = clen >= QV_SM2_CIPHER_OVERHEAD + 1;
    // *mlen_out is written before any point is parsed, so the caller learns the plaintext length
    // even when decryption fails. For example, clen = QV_SM2_CIPHER_OVERHEAD + 1 gives 1, while
    // anything shorter gives 0 and a rejection.
    if (mlen_out != nullptr)
        *mlen_out = long_enough ? clen - QV_SM2_CIPHER_OVERHEAD : 0;
    if (!long_enough)
        return QV_ERR_SM2_TP_DEC_ZERO_T;
    affine_point t, c1, shared;
    // The server's T and the ciphertext's C1 must both be finite. Either failure returns
    // QV_ERR_INVALID_POINT before the share is touched.
    if (!tp::read_point_message(t, resp) || !tp::read_finite_point(c1, c))
        return QV_ERR_INVALID_POINT;
    scalar s;
    wipe_on_exit<scalar> wipe_s(s);
    wipe_on_exit<affine_point> wipe_shared(shared);
    if (!tp::read_share(s, share_bytes))
        return QV_ERR_INVALID_POINT;
    // Forms s T - C1, the shared point of single-party decryption. A false result, reported here
    // as the infinity error, stops before any key bytes are derived.
    if (!tp::mul_minus(shared, s, t, c1))
        return QV_ERR_SM2_TP_DEC_INFINITY;
    unsigned char xy[64];
    wipe_on_exit<unsigned char[64]> wipe_xy(xy);
    // x and y go into xy as two 32-byte big halves, x first, as the input from which open_c2
    // derives the key.
    fe_to_bytes(xy, shared.x);
    fe_to_bytes(xy + 32, shared.y);
    // open_c2 gets the C2 length computed above and the two-party error codes to report for its
    // failures.
    return open_c2(m_out, xy, c, clen - QV_SM2_CIPHER_OVERHEAD,
                   {QV_ERR_SM2_TP_DEC_ZERO_T, QV_ERR_SM2_TP_DEC_MAC});
}

} // namespace

extern "C" {

// The hello depends only on C1, so the a and m variants both forward to the same client_hello.
QV_API uint32_t qv_sm2_tpe_client_hello_a(unsigned char hello_out[69], const unsigned char *c)
{
    return client_hello(hello_out, c);
}

QV_API uint32_t qv_sm2_tpe_client_hello_m(unsigned char hello_out[69], const unsigned char *c)
{
    return client_hello(hello_out, c);
}

QV_API uint32_t qv_sm2_tpe_server_response_m(unsigned char resp_out[69], const unsigned char hello[69],
                                             const unsigned char server_record[64])
{
    return server_response(resp_out, hello, server_record + share_offset_m);
}

QV_API uint32_t qv_sm2_tpe_server_response_a(unsigned char resp_out[69], const unsigned char hello[69],
                                             const unsigned char server_record[64])
{
    return server_response(resp_out, hello, server_record + share_offset_a);
}

QV_API uint32_t qv_sm2_tpe_client_final_m(unsigned char *m_out, const unsigned char resp[69], uint32_t *mlen_out,
                                          const unsigned char *c, uint32_t clen,
                                          const unsigned char client_record[64])
{
    return client_final(m_out, resp, mlen_out, c, clen, client_record + share_offset_m);
}

QV_API uint32_t qv_sm2_tpe_client_final_a(unsigned char *m_out, const unsigned char resp[69], uint32_t *mlen_out,
                                          const unsigned char *c, uint32_t clen,
                                          const unsigned char client_record[64])
{
    return client_final(m_out, resp, mlen_out, c, clen, client_record + share_offset_a);
}

} // extern "C"
