// Two-party decryption and key decapsulation. The server holds k de and
// answers a hello carrying C1 (or C) with e(C1, k de) = w^k; the user, who
// holds k^-1, recovers w and finishes as single-party decryption does.
#include <cstring>

#include "cipher.h"
#include "two_party.h"

using namespace quillon;
using namespace quillon::sm9;

namespace {

// The user's final in one data mode. The lengths come from clen alone.
uint32_t user_final(data_mode mode, unsigned char *m_out, uint32_t *mlen_io, const unsigned char *reply,
                    const unsigned char *c, uint32_t clen, const qv_sm9_data *id, const unsigned char *user_scalar)
{
    // Declared first so that, by reverse order of destruction, it runs after wipe_w has cleared w,
    // whichever return is taken.
    const stack_scrub_on_exit scrub;
    // Only the SM4 modes need whole 16-byte blocks: in sm4_ecb mode a clen of 100 leaves 4 over
    // and fails here, before the ciphertext is read. The KDF mode takes any length.
    if (mode != data_mode::kdf && clen % 16 != 0)
        return QV_ERR_SM9_CLEN;
    g1_affine c1;
    uint32_t mlen = 0;
    // The ciphertext is parsed before the output pointers and id are checked, so a malformed
    // ciphertext reports its own code even when m_out is null.
    uint32_t rc = open_ciphertext(mode, c1, mlen, c, clen);
    if (rc != QV_OK)
        return rc;
    // These checks come only after open_ciphertext, so mlen is known but nothing has been written
    // yet.
    if (m_out == nullptr || mlen_io == nullptr || !id_valid(id))
        return QV_ERR_INVALID_POINT;
    fq12 w;
    wipe_on_exit<fq12> wipe_w(w);
    // With reply = e(C1, k de) from the server and user_scalar = k^-1, w comes out equal to e(C1,
    // de), the value single-party decryption computes from the full key.
    rc = tp::unmask_reply(w, reply, user_scalar);
    if (rc != QV_OK)
        return rc;
    // From here the user has w as if it held de. m_out, mlen_io and the length checks are left to
    // finish_decryption.
    return finish_decryption(mode, m_out, mlen_io, c, mlen, c1, w, id);
}

} // namespace

extern "C" {

// C1 is read from the start of c with no length prefix and rewritten as the {65, point} message
// that pairing_reply expects. A C1 that does not read gives QV_ERR_SM9_DEC_C1.
QV_API uint32_t qv_sm9_tpe_user_hello_m(unsigned char hello_out[69], const unsigned char *c)
{
    if (hello_out == nullptr || c == nullptr)
        return QV_ERR_INVALID_POINT;
    g1_affine c1;
    if (!read_g1_bare(c1, c))
        return QV_ERR_SM9_DEC_C1;
    write_point_message(hello_out, c1);
    return QV_OK;
}

QV_API uint32_t qv_sm9_tpe_server_response_m(unsigned char reply_out[388], const unsigned char hello[69],
                                             const unsigned char server_point[129])
{
    // A hello point that fails to read is reported as QV_ERR_SM9_DEC_C1. A failing server key
    // gives QV_ERR_INVALID_POINT from pairing_reply.
    return tp::pairing_reply(reply_out, hello, server_point, QV_ERR_SM9_DEC_C1);
}

QV_API uint32_t qv_sm9_tpe_user_final_kdf_m(unsigned char *m_out, uint32_t *mlen_io, const unsigned char reply[388],
                                            const unsigned char *c, uint32_t clen, const qv_sm9_data *id,
                                            const unsigned char user_scalar[32])
{
    return user_final(data_mode::kdf, m_out, mlen_io, reply, c, clen, id, user_scalar);
}

QV_API uint32_t qv_sm9_tpe_user_final_sm4_ecb_m(unsigned char *m_out, uint32_t *mlen_io,
                                                const unsigned char reply[388], const unsigned char *c,
                                                uint32_t clen, const qv_sm9_data *id,
                                                const unsigned char user_scalar[32])
{
    return user_final(data_mode::sm4_ecb, m_out, mlen_io, reply, c, clen, id, user_scalar);
}

QV_API uint32_t qv_sm9_tpe_user_final_sm4_m(unsigned char *m_out, uint32_t *mlen_io, const unsigned char reply[388],
                                            const unsigned char *c, uint32_t clen, const qv_sm9_data *id,
                                            const unsigned char user_scalar[32])
{
    // The unqualified SM4 final is the ECB final, with the same arguments.
    return qv_sm9_tpe_user_final_sm4_ecb_m(m_out, mlen_io, reply, c, clen, id, user_scalar);
}

QV_API uint32_t qv_sm9_tpe_user_final_sm4_cbc_m(unsigned char *m_out, uint32_t *mlen_io,
                                                const unsigned char reply[388], const unsigned char *c,
                                                uint32_t clen, const qv_sm9_data *id,
                                                const unsigned char user_scalar[32])
{
    return user_final(data_mode::sm4_cbc, m_out, mlen_io, reply, c, clen, id, user_scalar);
}

QV_API uint32_t qv_sm9_tpke_user_hello_m(unsigned char hello_out[69], const unsigned char C_msg[69])
{
    g1_affine c;
    // C_msg is checked before hello_out, so a bad C gives QV_ERR_SM9_DECAP_C even when the output
    // is null.
    if (!read_point_message(c, C_msg))
        return QV_ERR_SM9_DECAP_C;
    if (hello_out == nullptr)
        return QV_ERR_INVALID_POINT;
    // The hello is C itself, copied unchanged. memmove also copes with hello_out and C_msg
    // overlapping.
    std::memmove(hello_out, C_msg, QV_SM9_POINT_MESSAGE_BYTES);
    return QV_OK;
}

QV_API uint32_t qv_sm9_tpke_server_response_m(unsigned char reply_out[388], const unsigned char hello[69],
                                              const unsigned char server_point[129])
{
    return tp::pairing_reply(reply_out, hello, server_point, QV_ERR_SM9_DECAP_C);
}

QV_API uint32_t qv_sm9_tpke_user_final_m(qv_sm9_data *K_out, uint32_t klen, const unsigned char reply[388],
                                         const unsigned char C_msg[69], const qv_sm9_data *id,
                                         const unsigned char user_scalar[32])
{
    const stack_scrub_on_exit scrub;
    // A zero key length is refused before any pointer is looked at.
    if (klen == 0)
        return QV_ERR_KEY_LENGTH;
    g1_affine c;
    // C is parsed again here rather than taken from the hello, since the final needs the point
    // itself for finish_decapsulation.
    if (K_out == nullptr || K_out->data == nullptr || !id_valid(id) || !read_point_message(c, C_msg))
        return QV_ERR_INVALID_POINT;
    fq12 w;
    wipe_on_exit<fq12> wipe_w(w);
    const uint32_t rc = tp::unmask_reply(w, reply, user_scalar);
    if (rc != QV_OK)
        return rc;
    // w now equals e(C, de), and K is derived from C, w and id as in single-party decapsulation.
    return finish_decapsulation(K_out, klen, c, w, id);
}

} // extern "C"
