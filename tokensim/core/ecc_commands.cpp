// SM2 key pairs in containers, external SM2 keys, and the SM2 operations.
#include <algorithm>

#include "core/token.h"
#include "core/token_keys.h"

namespace tokensim {
namespace {

// Carries out SM2 work for containers and for keys held only in the session: generating, importing
// and exporting pairs, signing 32-byte digests, verifying, encrypting and decrypting, wrapping
// session keys, and two-sided key agreement. Container keys are stored as key pairs holding the
// private scalar and are reloaded through the token for each use, with selector 0 meaning the
// exchange pair and 1 the signing pair. A separate SM2 key lives in the session: it is set by the
// import-to-RAM or generate commands, then used by the operation and public-key export commands.
// Agreement needs two requests from the initiator, linked by a pending state id.
constexpr size_t DIGEST_SIZE = 32;
constexpr uint32_t SM2_BITS = 256;
constexpr size_t ENVELOPED_CIPHER_MAX = 64;

// Only the private scalar is kept in the record, tagged as SM2.
key_pair sm2_pair(EVP_PKEY* key) { return key_pair{KEY_SM2, sm2_private_scalar(key)}; }

// A null key, such as a session key slot never filled or a failed generation, is answered with
// SW_KEY_NOT_FOUND rather than dereferenced.
EVP_PKEY* sm2_or_refuse(const pkey_ptr& key) {
  if (!key) throw token_error(SW_KEY_NOT_FOUND);
  return key.get();
}

// The selector goes to pair_for. A pair whose type is not SM2, which includes an empty slot or an
// RSA pair, is refused with SW_KEY_NOT_FOUND before any load is attempted.
pkey_ptr container_sm2(token& t, container_record& c, uint8_t selector) {
  const key_pair& pair = token::pair_for(c, selector);
  if (pair.type != KEY_SM2) throw token_error(SW_KEY_NOT_FOUND);
  return t.load_private(pair);
}

// The host hashes beforehand: anything but exactly 32 bytes is refused. The r and s values are
// written in the token's signature form.
void sign_answer(EVP_PKEY* key, std::span<const uint8_t> digest, answer& out) {
  if (digest.size() != DIGEST_SIZE) throw token_error(SW_WRONG_LENGTH);
  auto r_s = sm2_sign_digest(key, digest);
  if (!r_s) throw token_error(SW_UNKNOWN);
  write_sm2_signature(out.data, *r_s);
}

// Always replaces the container's signing pair, never its exchange pair. The only accepted size is
// 256 bits, and the answer is the raw x followed by y, 64 bytes in all.
void gen_ecc_key_pair(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  if (in.u32() != SM2_BITS) throw token_error(SW_WRONG_DATA);
  in.finish();
  pkey_ptr key = sm2_generate();
  ref.container->sign_key = sm2_pair(sm2_or_refuse(key));
  put_bytes(out.data, sm2_public_xy(key.get()));
}

// An encryption pair sent enveloped: the private key encrypted under a
// session key, and that session key encrypted to the container's signing key.
// Version 0x00020400, bit lengths 256 and the byte length 32, all big-endian.
void import_ecc_key_pair(token& t, const command_unit& c, answer&) {
  // The session key inside the envelope is decrypted with the container's signing pair, selector
  // 1, so a container without an SM2 signing pair cannot take an enveloped exchange pair.
  constexpr uint32_t ENVELOPE_VERSION = 0x00020400;
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  if (in.u32() != ENVELOPE_VERSION) throw token_error(SW_WRONG_DATA);
  const cipher_info symmetric = t.cipher(in.u32());
  // The u8 0x04 marks an uncompressed point; x, y and hash of the wrapped session key follow as
  // 32-byte fields.
  if (in.u32() != SM2_BITS || in.u8() != 0x04) throw token_error(SW_WRONG_DATA);
  sm2_cipher wrapped;
  wrapped.x = in.copy(32);
  wrapped.y = in.copy(32);
  wrapped.hash = in.copy(32);
  const uint32_t cipher_length = in.u32();
  // The wrapped session key must be 1 to 64 bytes; a zero length or, for example, 65 is refused
  // before any copy.
  if (cipher_length == 0 || cipher_length > ENVELOPED_CIPHER_MAX) throw token_error(SW_WRONG_LENGTH);
  wrapped.cipher = in.copy(cipher_length);
  if (in.u32() != SM2_BITS) throw token_error(SW_WRONG_DATA);
  const auto pub_x = in.take(32), pub_y = in.take(32);
  if (in.u32() != SM2_BITS / 8) throw token_error(SW_WRONG_DATA);
  const auto encrypted_private = in.take(32);
  in.finish();

  pkey_ptr signer = container_sm2(t, *ref.container, 1);
  auto session = sm2_decrypt(signer.get(), wrapped);
  if (!session) throw token_error(SW_DATA_INVALID);
  // A decrypted session key shorter than the symmetric algorithm's key length skips decryption and
  // ends in SW_DATA_INVALID, after the session bytes are wiped.
  auto plain_scalar = session->size() < symmetric.key_length
                          ? std::nullopt
                          : ecb_crypt(symmetric, *session, encrypted_private, false);
  // The session key is wiped whether or not the private scalar came out, and the scalar is wiped
  // once the key object is built.
  explicit_bzero(session->data(), session->size());
  if (!plain_scalar) throw token_error(SW_DATA_INVALID);
  bytes plain = std::move(*plain_scalar);
  pkey_ptr key = sm2_from_private(plain);
  explicit_bzero(plain.data(), plain.size());
  if (!key) throw token_error(SW_DATA_INVALID);
  const bytes xy = sm2_public_xy(key.get());
  // The sent public key must equal the one derived from the decrypted scalar, so a wrong session
  // key or a mismatched pair is refused instead of stored.
  if (!std::equal(pub_x.begin(), pub_x.end(), xy.begin()) || !std::equal(pub_y.begin(), pub_y.end(), xy.begin() + 32))
    throw token_error(SW_DATA_INVALID);
  ref.container->exchange_key = sm2_pair(key.get());
}

void export_public_key(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  in.finish();
  // Any nonzero P1 picks the signing pair and zero the exchange pair. An SM2 pair is written in
  // the SM2 public form; any other pair is written as a 4-byte bit length followed by the RSA
  // public key.
  const key_pair& pair = c.p1 ? ref.container->sign_key : ref.container->exchange_key;
  pkey_ptr key = t.load_private(pair);
  if (pair.type == KEY_SM2) return write_sm2_public_form(out.data, key.get());
  put_u32(out.data, rsa_bits(key.get()));
  write_rsa_public(out.data, key.get());
}

// Uses the signing pair only; the extended form below lets P2 pick the pair.
void ecc_sign_data(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  sign_answer(container_sm2(t, *ref.container, 1).get(), in.rest(), out);
}

void ecc_sign_data_ex(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  sign_answer(container_sm2(t, *ref.container, c.p2).get(), in.rest(), out);
}

// A signature the user confirms at the token: the token answers 0x6F01 while
// it waits; the request without data cancels a pending one.
void ecc_sign_data_interactive(token& t, const command_unit& c, answer& out) {
  // A request with no data is the cancel; it sets the wait counter to -1 and returns without
  // touching any key.
  if (c.data.empty()) {  // cancel
    t.session.interactive_waits_left = -1;
    return;
  }
  data_reader in(c.data);
  // The host's wait time is read only to move past it; it does not change how long the token
  // waits.
  in.u16();  // how long the host is prepared to wait
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  // The key is loaded before confirmation is checked, so a missing or non-SM2 pair fails at once
  // rather than after the user has been asked.
  pkey_ptr key = container_sm2(t, *ref.container, c.p2);
  // While confirmation is pending, user_has_confirmed has set the answer and no signature is made;
  // the host repeats the request.
  if (!user_has_confirmed(t, out)) return;
  sign_answer(key.get(), in.rest(), out);
}

// No container or login is involved, only the public key in the request. The data field is handed
// over as the digest whatever its length, and a bad signature is reported in the status word
// instead of as an error.
void ecc_verify(token&, const command_unit& c, answer& out) {
  data_reader in(c.data);
  pkey_ptr key = read_sm2_public_form(in);
  const auto data = in.take(in.u32());
  const auto r = in.take(32), s = in.take(32);
  in.finish();
  if (!sm2_verify_digest(key.get(), data, r, s)) out.sw = SW_VERIFY_FAILED;
}

void encrypt_to(EVP_PKEY* key, std::span<const uint8_t> plain, answer& out) {
  auto cipher = sm2_encrypt(key, plain);
  if (!cipher) throw token_error(SW_UNKNOWN);
  write_sm2_cipher_form(out.data, *cipher);
}

// Creates a new random session key of the algorithm's key length, bound to the container, and
// answers the SM2 cipher form of that key, then its 2-byte id.
void ecc_export_session_key(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  pkey_ptr peer = read_sm2_public_form(in);
  const uint32_t algorithm = in.u32();
  in.finish();
  const cipher_info info = t.cipher(algorithm);
  session_key& k = t.add_key(ref.app->id, ref.container->id, algorithm, random_bytes(info.key_length));
  encrypt_to(peer.get(), k.value, out);
  put_u16(out.data, k.id);
}

// Wraps an existing session key, named by its key reference, to the given SM2 public key; no new
// key is made.
void ecc_export_session_key_ex(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  session_key& k = t.key(read_key_ref(in));
  pkey_ptr peer = read_sm2_public_form(in);
  in.finish();
  encrypt_to(peer.get(), k.value, out);
}

// Plain encryption to a host-supplied public key; an empty plain text is refused.
void ex_ecc_encrypt(token&, const command_unit& c, answer& out) {
  data_reader in(c.data);
  pkey_ptr peer = read_sm2_public_form(in);
  const auto plain = in.take(in.u32());
  in.finish();
  if (plain.empty()) throw token_error(SW_WRONG_LENGTH);
  encrypt_to(peer.get(), plain, out);
}

// cipher length L (4), then the cipher form, which must carry the same L and
// end with its cipher.
void decrypt_answer(EVP_PKEY* key, data_reader& in, answer& out) {
  const uint32_t length = in.u32();
  const sm2_cipher cipher = read_sm2_cipher_form(in);
  in.finish();
  // The leading length must equal the cipher length inside the form, for example 16 and 16; 16
  // against 17 is SW_WRONG_LENGTH.
  if (cipher.cipher.size() != length) throw token_error(SW_WRONG_LENGTH);
  auto plain = sm2_decrypt(key, cipher);
  if (!plain) throw token_error(SW_DATA_INVALID);
  out.data = std::move(*plain);
}

void ecc_pri_decrypt(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  // P1 selects the pair as pair_for reads it, so 0 decrypts with the exchange pair and 1 with the
  // signing pair.
  pkey_ptr key = container_sm2(t, *ref.container, c.p1);
  decrypt_answer(key.get(), in, out);
}

// ECCPUBLICKEYBLOB as the host lays it out (little-endian bit length, 64-byte
// coordinate fields), then the 64-byte private key field.
void import_ext_ecc_key_pair(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  if (in.u32_le() != SM2_BITS) throw token_error(SW_WRONG_DATA);
  // Each coordinate and the private key come right-aligned in a 64-byte field; only the last 32
  // bytes are used, so the leading 32 bytes are not checked.
  const auto x = in.take(64).last(32), y = in.take(64).last(32);
  pkey_ptr key = sm2_from_private(in.take(64).last(32));
  in.finish();
  if (!key) throw token_error(SW_DATA_INVALID);
  const bytes xy = sm2_public_xy(key.get());
  if (!std::equal(x.begin(), x.end(), xy.begin()) || !std::equal(y.begin(), y.end(), xy.begin() + 32))
    throw token_error(SW_DATA_INVALID);
  // P1 chooses which pair of the container is overwritten; the public key sent must match the
  // private key first.
  token::pair_for(*ref.container, c.p1) = sm2_pair(key.get());
}

// algorithm, bit length (little-endian), 128 zero bytes, private key field (64)
void import_ext_ecc_key_pair_to_ram(token& t, const command_unit& c, answer&) {
  constexpr uint32_t SM2_SIGNATURE = 0x00020100;
  data_reader in(c.data);
  // Both words are little-endian: the algorithm must be 0x00020100 and the bit length 256.
  if (in.u32_le() != SM2_SIGNATURE || in.u32_le() != SM2_BITS) throw token_error(SW_WRONG_DATA);
  // The 128 bytes between the bit length and the private key are skipped unread; the public key is
  // derived from the private one.
  in.take(128);
  pkey_ptr key = sm2_from_private(in.take(64).last(32));
  in.finish();
  if (!key) throw token_error(SW_DATA_INVALID);
  // Replaces any earlier RAM key; the key survives only as long as the session state.
  t.session.ram_sm2 = std::move(key);
}

void ecc_operation(token& t, const command_unit& c, answer& out) {
  EVP_PKEY* key = sm2_or_refuse(t.session.ram_sm2);
  data_reader in(c.data);
  // P1 0 signs a 32-byte digest with the RAM key; any other P1 decrypts with it using the
  // length-prefixed cipher form.
  if (c.p1 == 0) return sign_answer(key, in.rest(), out);
  decrypt_answer(key, in, out);
}

// An external pair made in the token: the private key field now, the public
// key fields on the following request.
void gen_ext_sm2_key_pair(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  // The bit length here is 2 bytes, not the 4 used by the container commands.
  if (in.u16() != SM2_BITS) throw token_error(SW_WRONG_DATA);
  in.finish();
  t.session.ram_sm2 = sm2_generate();
  // Answers the private scalar right-aligned in 64 bytes; the RAM key stays in the session for the
  // following public-key request.
  out.data = right_align(sm2_private_scalar(sm2_or_refuse(t.session.ram_sm2)), 64);
}

void export_ext_sm2_pub_key(token& t, const command_unit&, answer& out) {
  // Answer layout is 8 zero bytes, then x and y each right-aligned in 64 bytes: 136 bytes in all.
  const bytes xy = sm2_public_xy(sm2_or_refuse(t.session.ram_sm2));
  out.data.assign(8, 0);
  put_bytes(out.data, right_align(std::span(xy).first(32), 64));
  put_bytes(out.data, right_align(std::span(xy).last(32), 64));
}

// Key agreement uses the container's exchange pair, or its signing pair when
// it has no exchange pair.
pkey_ptr agreement_pair(token& t, container_record& c) {
  // Selector 0 is taken only when the exchange pair is SM2; otherwise the signing pair is used,
  // and container_sm2 refuses it if that pair is not SM2 either.
  return container_sm2(t, c, c.exchange_key.type == KEY_SM2 ? 0 : 1);
}

size_t agreed_key_length(const token& t, uint32_t algorithm) { return t.cipher(algorithm).key_length; }

// The ephemeral public key comes first, then a 4-byte id: the pending agreement id for the
// initiator, the new session key id for the responder.
void ephemeral_answer(EVP_PKEY* ephemeral, uint32_t id, answer& out) {
  write_sm2_public_form(out.data, ephemeral);
  put_u32(out.data, id);
}

// Initiator, first step: an ephemeral pair bound to the container.
void generate_agreement_data(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  const uint32_t algorithm = in.u32();
  // The key length is not kept; generate_key looks it up again from the stored algorithm.
  agreed_key_length(t, algorithm);
  const bytes own_id = in.copy(in.u32());
  in.finish();
  // The loaded pair is thrown away; the call only makes a container without a usable SM2 pair fail
  // before a pending state is created.
  agreement_pair(t, *ref.container);
  agreement_state state{ref.app->id, ref.container->id, t.session.next_agreement_id++, algorithm, sm2_generate(),
                        own_id};
  if (!state.ephemeral) throw token_error(SW_UNKNOWN);
  ephemeral_answer(state.ephemeral.get(), state.id, out);
  constexpr size_t MAX_PENDING = 8;
  // At most 8 agreements wait at once; the ninth drops the oldest, so the host's first id then
  // gives SW_KEY_NOT_FOUND in generate_key.
  if (t.session.agreements.size() >= MAX_PENDING) t.session.agreements.erase(t.session.agreements.begin());
  t.session.agreements.push_back(std::move(state));
}

// Initiator, second step: the responder's keys give the session key.
void generate_key(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  const uint32_t id = in.u32();
  pkey_ptr peer = read_sm2_public_form(in);
  pkey_ptr peer_ephemeral = read_sm2_public_form(in);
  const auto peer_id = in.take(in.u32());
  in.finish();
  auto& pending = t.session.agreements;
  // A pending agreement matches only when its id, application and container all agree, so an id
  // cannot be finished from another container.
  auto it = std::find_if(pending.begin(), pending.end(), [&](const agreement_state& a) {
    return a.id == id && a.app == ref.app->id && a.container == ref.container->id;
  });
  if (it == pending.end()) throw token_error(SW_KEY_NOT_FOUND);
  pkey_ptr own = agreement_pair(t, *ref.container);
  // The initiator's Z value goes first and the responder's second; the responder passes its
  // arguments in the same order, so both sides derive the same key.
  auto key = sm2_agreed_key(own.get(), it->ephemeral.get(), peer.get(), peer_ephemeral.get(),
                            sm2_z_input_digest(own.get(), it->own_id), sm2_z_input_digest(peer.get(), peer_id),
                            agreed_key_length(t, it->algorithm));
  if (!key) throw token_error(SW_DATA_INVALID);
  const uint32_t algorithm = it->algorithm;
  // The pending state is removed only after a key is derived; if derivation fails it stays and can
  // be tried again.
  pending.erase(it);
  put_u32(out.data, t.add_key(ref.app->id, ref.container->id, algorithm, std::move(*key)).id);
}

// Responder: its ephemeral pair and the session key in one step.
void generate_agreement_data_and_key(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  const uint32_t algorithm = in.u32();
  const size_t length = agreed_key_length(t, algorithm);
  pkey_ptr peer = read_sm2_public_form(in);
  pkey_ptr peer_ephemeral = read_sm2_public_form(in);
  const auto peer_id = in.take(in.u32());
  const auto own_id = in.take(in.u32());
  in.finish();
  pkey_ptr own = agreement_pair(t, *ref.container);
  pkey_ptr ephemeral = sm2_generate();
  if (!ephemeral) throw token_error(SW_UNKNOWN);
  auto key = sm2_agreed_key(own.get(), ephemeral.get(), peer.get(), peer_ephemeral.get(),
                            sm2_z_input_digest(peer.get(), peer_id), sm2_z_input_digest(own.get(), own_id), length);
  if (!key) throw token_error(SW_DATA_INVALID);
  const session_key& k = t.add_key(ref.app->id, ref.container->id, algorithm, std::move(*key));
  ephemeral_answer(ephemeral.get(), k.id, out);
}

// P1 2 and the key-pair selectors as the host sends them.
const command_route ROUTES[] = {
    {0x80, 0x82, ZERO, ZERO, generate_agreement_data},
    {0x80, 0x84, FLAG, ZERO, generate_agreement_data_and_key},
    {0x80, 0x86, FLAG, ZERO, generate_key},
    {0x80, 0x70, ZERO, ZERO, gen_ecc_key_pair},
    {0x80, 0x72, ZERO, ZERO, import_ecc_key_pair},
    {0x80, 0x74, only(2), ZERO, ecc_sign_data},
    {0x80, 0x76, ZERO, ZERO, ecc_verify},
    {0x80, 0x78, ZERO, ZERO, ecc_export_session_key},
    {0x80, 0x7A, ZERO, ZERO, ex_ecc_encrypt},
    {0x80, 0x80, FLAG, ZERO, ecc_export_session_key_ex},
    {0x80, 0x88, FLAG, ZERO, export_public_key},
    {0xC0, 0x28, FLAG, ZERO, ecc_pri_decrypt},
    {0xC0, 0x2A, only(2), FLAG, ecc_sign_data_ex},
    {0xC0, 0x2C, FLAG, ZERO, import_ext_ecc_key_pair},
    {0xC0, 0x80, only(2), only(1), gen_ext_sm2_key_pair},
    {0xC0, 0x82, only(2), ZERO, export_ext_sm2_pub_key},
    {0xC0, 0x84, only(2), ZERO, import_ext_ecc_key_pair_to_ram},
    {0xC0, 0x88, FLAG, ZERO, ecc_operation},
    {0xC0, 0xA2, only(2), FLAG, ecc_sign_data_interactive},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the program's lifetime.
std::span<const command_route> ecc_routes() { return ROUTES; }

}  // namespace tokensim
