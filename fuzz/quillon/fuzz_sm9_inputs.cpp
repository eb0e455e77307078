// Untrusted bytes reaching Quillon's SM9: points, signatures, ciphertexts,
// encapsulations and key-exchange points, against the published example
// keys. The first byte picks the operation; the rest is the input.
//   0: G1 point (65 bytes, or 33 compressed)
//   1: G2 point (129 bytes)
//   2: split byte || signature (97) || message, verified by "Alice" both in
//      one call and streamed; the verdicts must agree
//   3: mode byte || ciphertext, decrypted by "Bob"; the message buffer is the
//      size the length query gives, and is left as it was on failure
//   4: klen byte || encapsulation message (69), decapsulated by "Bob"
//   5: RA (65), answered by "Bob" as responder
//   6: RB (65), taken by "Alice" as sender after a fixed hello
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "padded_input.h"
#include "quillon.h"
#include "sm9/codec.h"
#include "sm9_identity.h"
#include "sm9_vectors.h"
#include "test_util.h"

namespace {

using qvtest::bytes;
using qvtest::from_hex;
using namespace sm9_vectors;

struct example_keys {
    bytes ppub_s = from_hex(sig_ppub_s), enc_ppub = from_hex(enc_ppub_e), de = from_hex(enc_de);
    bytes kx_ppub = from_hex(kx_ppub_e), de_a = from_hex(kx_de_a), de_b = from_hex(kx_de_b);
    sm9_identity alice{"Alice"}, bob{"Bob"};
};

const example_keys &keys()
{
    static const example_keys k = [] {
        qv_sm9_sys_init();
        // The key-exchange example is made at hid 2.
        qv_sm9_sys_set_hid(0, 2, 0, 0);
        return example_keys{};
    }();
    return k;
}

// Whatever reads as a point writes in the long form, and reads back as the
// same point.
template <class Point, size_t N>
void check_point_round_trip(const bytes &in, bool (*read)(Point &, const unsigned char *),
                            void (*write)(unsigned char *, const Point &))
{
    Point p, again;
    if (!read(p, in.data()))
        return;
    unsigned char out[N], out_again[N];
    write(out, p);
    if (!read(again, out))
        __builtin_trap();
    write(out_again, again);
    if (std::memcmp(out, out_again, N) != 0)
        __builtin_trap();
    if (in[0] == 0x04 && std::memcmp(out, in.data(), N) != 0)
        __builtin_trap();
}

void verify_both_ways(const uint8_t *data, size_t size)
{
    if (size < 1 + QV_SM9_SIGNATURE_BYTES)
        return;
    const example_keys &k = keys();
    const uint8_t *sig = data + 1;
    const uint8_t *msg = sig + QV_SM9_SIGNATURE_BYTES;
    const uint32_t mlen = uint32_t(size - 1 - QV_SM9_SIGNATURE_BYTES);
    const uint32_t one_shot = qv_sm9_verify(sig, k.ppub_s.data(), &k.alice.d, msg, mlen);

    qv_sm9_verify_ctx ctx;
    uint32_t streamed = qv_sm9_verify_init(&ctx, k.ppub_s.data(), &k.alice.d, sig);
    if (streamed == QV_OK) {
        const uint32_t split = std::min<uint32_t>(data[0], mlen);
        qv_sm9_verify_update(&ctx, msg, split);
        qv_sm9_verify_update(&ctx, msg + split, mlen - split);
        streamed = qv_sm9_verify_final(&ctx);
        qv_sm9_verify_clear(&ctx);
    }
    if ((one_shot == QV_OK) != (streamed == QV_OK))
        __builtin_trap();
}

void decrypt(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return;
    using decrypt_fn = decltype(&qv_sm9_dec_kdf);
    struct mode {
        decrypt_fn decrypt;
        int32_t query;
    } const modes[] = {{qv_sm9_dec_kdf, 3}, {qv_sm9_dec_sm4_ecb, 3}, {qv_sm9_dec_sm4_cbc, 6}};
    const mode &m = modes[data[0] % 3];
    const bytes c(data + 1, data + size);
    const uint32_t room = qv_sm9_enc_query_length(int32_t(c.size()), m.query);
    if (room == QV_ERR_LENGTH)
        return;
    const uint8_t untouched = 0xA5;
    bytes out(room, untouched);
    uint32_t mlen = 0;
    const uint32_t rc = m.decrypt(out.data(), &mlen, c.data(), uint32_t(c.size()), &keys().bob.d, keys().de.data());
    if (rc == QV_OK && mlen > room)
        __builtin_trap();
    if (rc != QV_OK && std::any_of(out.begin(), out.end(), [&](uint8_t b) { return b != untouched; }))
        __builtin_trap();
}

void decapsulate(const uint8_t *data, size_t size)
{
    if (size < 1 + QV_SM9_POINT_MESSAGE_BYTES)
        return;
    const uint32_t klen = data[0];
    bytes key(klen + 1);
    qv_sm9_data k_out{0, key.data()};
    if (qv_sm9_key_unencapsule(&k_out, data + 1, klen, &keys().bob.d, keys().de.data()) == QV_OK &&
        k_out.len != klen)
        __builtin_trap();
}

void respond(const uint8_t *data, size_t size)
{
    if (size < QV_SM9_G1_BYTES)
        return;
    const example_keys &k = keys();
    unsigned char key[16], rb[QV_SM9_POINT_MESSAGE_BYTES];
    bytes rnd = from_hex(kx_rb);
    qv_sm9_keyexch_noconfirm_responsor(key, rb, sizeof key, data, k.de_b.data(), &k.bob.d, &k.alice.d, rnd.data(),
                                       k.kx_ppub.data());
}

void finish_as_sender(const uint8_t *data, size_t size)
{
    if (size < QV_SM9_G1_BYTES)
        return;
    const example_keys &k = keys();
    unsigned char ra[QV_SM9_POINT_MESSAGE_BYTES], ctx[QV_SM9_KX_CTX_BYTES], key[16];
    bytes rnd = from_hex(kx_ra);
    if (qv_sm9_keyexch_noconfirm_sender_hello(ra, ctx, rnd.data(), k.kx_ppub.data(), &k.bob.d) != QV_OK)
        __builtin_trap();
    qv_sm9_keyexch_noconfirm_sender_final(key, ctx, sizeof key, data, k.de_a.data(), &k.alice.d, &k.bob.d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    keys();
    const uint8_t op = data[0] % 7;
    ++data;
    --size;
    using namespace quillon::sm9;
    switch (op) {
    case 0:
        check_point_round_trip<g1_affine, QV_SM9_G1_BYTES>(padded(data, size, QV_SM9_G1_BYTES), read_g1, write_g1);
        break;
    case 1:
        check_point_round_trip<g2_affine, QV_SM9_G2_BYTES>(padded(data, size, QV_SM9_G2_BYTES), read_g2, write_g2);
        break;
    case 2:
        verify_both_ways(data, size);
        break;
    case 3:
        decrypt(data, size);
        break;
    case 4:
        decapsulate(data, size);
        break;
    case 5:
        respond(data, size);
        break;
    default:
        finish_as_sender(data, size);
        break;
    }
    return 0;
}
