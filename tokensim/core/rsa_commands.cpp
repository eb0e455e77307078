// RSA key pairs in containers, external RSA keys, and the RSA operations.
#include <openssl/rsa.h>

#include "core/token.h"
#include "core/token_keys.h"

namespace tokensim {
namespace {

// 1164 is the sum of the fixed widths key_from_blob reads: 4 algorithm + 4 bit length + 256
// modulus + 4 exponent + 256 private exponent + 5 × 128 prime-sized fields = 1164, whatever the
// key length.
constexpr size_t BLOB_SIZE = 1164;
// The modulus and private exponent always take 256 bytes in a blob. A 1024-bit key's 128
// significant bytes sit at the right end of the field.
constexpr size_t MODULUS_FIELD = 256;
constexpr size_t PRIME_FIELD = 128;

// Generation, blob import and public form A all go through this one check, so only these two sizes
// ever reach a container or the session.
bool bits_accepted(uint32_t bits) { return bits == 1024 || bits == 2048; }

// A stored pair keeps the whole private key as its DER encoding, tagged KEY_RSA. Its public half
// is derived from that when needed.
key_pair rsa_pair(EVP_PKEY* key) { return key_pair{KEY_RSA, private_to_der(key)}; }

// The selector picks the pair through token::pair_for. A pair of any other type, such as SM2,
// stops with SW_KEY_NOT_FOUND before any RSA call is made.
pkey_ptr container_rsa(token& t, container_record& c, uint8_t selector) {
  const key_pair& pair = token::pair_for(c, selector);
  if (pair.type != KEY_RSA) throw token_error(SW_KEY_NOT_FOUND);
  return t.load_private(pair);
}

// Turns an empty session key slot into SW_KEY_NOT_FOUND. Without it, export or the RAM operation
// would use a null key when nothing was generated or imported first.
EVP_PKEY* loaded(const pkey_ptr& key) {
  if (!key) throw token_error(SW_KEY_NOT_FOUND);
  return key.get();
}

// P2 of the signing and verifying commands: 2 SHA-1, 3 SHA-256 (the data is
// that digest), 0x80 the data as given.
uint32_t hash_code(uint8_t p2) {
  // P2 is validated and then passed through unchanged, so the command byte itself is the hash code
  // the signing helpers receive.
  if (!rsa_hash_code_known(p2)) throw token_error(SW_WRONG_P1P2);
  return p2;
}

// RSAPRIVATEKEYBLOB as the host lays it out, exactly 1164 bytes: AlgID
// 0x00010000 and BitLen 1024 or 2048 little-endian, then right-aligned
// big-endian fields.
pkey_ptr key_from_blob(std::span<const uint8_t> blob) {
  // The algorithm id and bit length are the only little-endian values in the blob. Every later
  // field is read at its full fixed width.
  constexpr uint32_t RSA_ALGORITHM = 0x00010000;
  if (blob.size() != BLOB_SIZE) throw token_error(SW_WRONG_LENGTH);
  data_reader in(blob);
  if (in.u32_le() != RSA_ALGORITHM) throw token_error(SW_WRONG_DATA);
  const uint32_t bits = in.u32_le();
  if (!bits_accepted(bits)) throw token_error(SW_WRONG_DATA);
  // For 2048 bits n_len is 256 and p_len 128, so nothing is trimmed. For 1024 bits they are 128
  // and 64, so each field loses its first 128 or 64 bytes.
  const size_t n_len = bits / 8, p_len = bits / 16;
  rsa_parts parts;
  // The read order is n, e, d, then the five prime-sized fields. Because the widths are fixed,
  // every offset is the same for both key lengths.
  parts.n = in.copy(MODULUS_FIELD);
  parts.e = in.copy(4);
  parts.d = in.copy(MODULUS_FIELD);
  for (bytes* field : {&parts.p, &parts.q, &parts.dp, &parts.dq, &parts.qinv}) *field = in.copy(PRIME_FIELD);
  // The erase keeps the last n_len bytes, i.e. the right-aligned value, and drops the leading
  // bytes.
  parts.n.erase(parts.n.begin(), parts.n.end() - static_cast<long>(n_len));
  parts.d.erase(parts.d.begin(), parts.d.end() - static_cast<long>(n_len));
  for (bytes* field : {&parts.p, &parts.q, &parts.dp, &parts.dq, &parts.qinv})
    field->erase(field->begin(), field->end() - static_cast<long>(p_len));
  // Here the flag is true with all private fields filled. read_public_form passes false with only
  // n and e set.
  pkey_ptr key = rsa_from_parts(parts, true);
  // The private fields are wiped before the null check, so the copies are cleared whether or not
  // the key was accepted. n and e are left as they are.
  for (bytes* field : {&parts.d, &parts.p, &parts.q, &parts.dp, &parts.dq, &parts.qinv})
    explicit_bzero(field->data(), field->size());
  // A blob whose header parses but whose numbers do not form a key gives SW_DATA_INVALID. A bad
  // header gives SW_WRONG_DATA.
  if (!key) throw token_error(SW_DATA_INVALID);
  return key;
}

// Public-key forms: bit length (4, big-endian), modulus, exponent (4). Form A
// (the container and session-key commands) takes 1024 or 2048 bits only; form
// B (the external-key operations) any length up to 4096.
enum class public_form { a, b };

// The modulus takes (bits + 7) / 8 bytes: 2048 gives 256, and 1025 gives 129. The exponent always
// takes 4. Form B accepts any bit count from 512 to 4096.
pkey_ptr read_public_form(data_reader& in, public_form form) {
  const uint32_t bits = in.u32();
  const bool accepted = form == public_form::a ? bits_accepted(bits) : bits >= 512 && bits <= 4096;
  if (!accepted) throw token_error(SW_WRONG_DATA);
  rsa_parts parts;
  parts.n = in.copy((bits + 7) / 8);
  parts.e = in.copy(4);
  pkey_ptr key = rsa_from_parts(parts, false);
  if (!key) throw token_error(SW_WRONG_DATA);
  return key;
}

// An empty result becomes a thrown status, SW_DATA_INVALID unless the caller names another. The
// signing paths pass SW_WRONG_LENGTH.
void answer_or_fail(std::optional<bytes> result, answer& out, uint16_t failure = SW_DATA_INVALID) {
  if (!result) throw token_error(failure);
  out.data = std::move(*result);
}

// The user PIN of the container's application must be verified. The bit length arrives as 2 bytes
// here, not the 4 of the public forms. The new pair replaces whatever the selected slot held, and
// the answer carries its public key.
void generate(token& t, const command_unit& c, answer& out, uint8_t selector) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  const uint32_t bits = in.u16();
  in.finish();
  if (!bits_accepted(bits)) throw token_error(SW_WRONG_DATA);
  pkey_ptr key = rsa_generate(bits);
  token::pair_for(*ref.container, selector) = rsa_pair(loaded(key));
  write_rsa_public(out.data, key.get());
}

// The plain command always fills slot 1. The extended one lets P1 choose the slot.
void gen_rsa_key_pair(token& t, const command_unit& c, answer& out) { generate(t, c, out, 1); }
void gen_rsa_key_pair_ex(token& t, const command_unit& c, answer& out) { generate(t, c, out, c.p1); }

// Chained: app, container, algorithm (4), wrapped length (4), wrapped key,
// 0 (4), encrypted length (4), then the blob encrypted under the wrapped key
// (whole blocks; what follows the 1164 blob bytes is padding).
struct wrapped_import {
  // The session-key algorithm under which the blob is ECB-encrypted.
  uint32_t algorithm;
  // The session key encrypted under the container's pair 1 public key, PKCS#1 v1.5.
  std::span<const uint8_t> wrapped;
  uint32_t encrypted_length;
};

// The 4-byte field between the wrapped key and the encrypted length must be zero, or the request
// fails with SW_WRONG_DATA.
wrapped_import read_wrapped_import_header(data_reader& in) {
  wrapped_import w;
  w.algorithm = in.u32();
  w.wrapped = in.take(in.u32());
  if (in.u32() != 0) throw token_error(SW_WRONG_DATA);
  w.encrypted_length = in.u32();
  return w;
}

// Computes the full chained length from the opening chunk. It skips the 4 bytes of application and
// container ids, then parses the header. With a 128-byte wrapped key the header ends at byte
// 4+4+4+128+4+4 = 148, so 1168 encrypted bytes make 1316 in all.
size_t import_rsa_key_pair_total(std::span<const uint8_t> opening) {
  data_reader in(opening);
  in.take(4);
  const wrapped_import w = read_wrapped_import_header(in);
  return opening.size() - in.remaining() + w.encrypted_length;
}

// The chain runs in order: the wrapped key is opened with pair 1's private key, that session key
// ECB-decrypts the blob, and the blob becomes the exchange pair. P1 plays no part.
void import_rsa_key_pair(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  const wrapped_import w = read_wrapped_import_header(in);
  const auto encrypted = in.take(w.encrypted_length);
  in.finish();
  const cipher_info info = t.cipher(w.algorithm);
  // At least one whole blob must be present before any private-key work is done.
  if (encrypted.size() < BLOB_SIZE) throw token_error(SW_WRONG_LENGTH);
  pkey_ptr signer = container_rsa(t, *ref.container, 1);
  auto session = rsa_private_op(signer.get(), w.wrapped, RSA_PKCS1_PADDING, false);
  if (!session) throw token_error(SW_DATA_INVALID);
  // A decrypted session key shorter than the cipher's key length counts as a failure, and no
  // decryption is tried.
  auto blob = session->size() < info.key_length ? std::nullopt : ecb_crypt(info, *session, encrypted, false);
  // The session key is wiped before the failure check, so it is cleared on both paths.
  explicit_bzero(session->data(), session->size());
  if (!blob) throw token_error(SW_DATA_INVALID);
  // Only the first 1164 decrypted bytes are parsed. The rest of the last block is padding and is
  // ignored.
  pkey_ptr key = key_from_blob(std::span(*blob).first(BLOB_SIZE));
  explicit_bzero(blob->data(), blob->size());
  ref.container->exchange_key = rsa_pair(key.get());
}

// Chained: app, container, then the clear blob.
void import_ext_rsa_key_pair(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  // Everything after the ids must be exactly one 1164-byte blob, or key_from_blob rejects it with
  // SW_WRONG_LENGTH. The route's total of 4 + 1164 matches this.
  token::pair_for(*ref.container, c.p1) = rsa_pair(key_from_blob(in.rest()).get());
}

// Needs the verified user PIN. Any signing failure is reported as SW_WRONG_LENGTH, not
// SW_DATA_INVALID.
void sign_with(token& t, const command_unit& c, answer& out, uint8_t selector) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  pkey_ptr key = container_rsa(t, *ref.container, selector);
  answer_or_fail(rsa_sign(key.get(), in.rest(), hash_code(c.p2)), out, SW_WRONG_LENGTH);
}

void rsa_sign_data(token& t, const command_unit& c, answer& out) { sign_with(t, c, out, 1); }
void rsa_sign_ex(token& t, const command_unit& c, answer& out) { sign_with(t, c, out, c.p1); }

// An empty request cancels a pending confirmation by setting the wait counter to -1. Otherwise the
// first 2 bytes are skipped. The PIN and key checks run before the confirmation wait, so a bad
// request fails at once. While user_has_confirmed returns false, the handler returns with whatever
// answer it set, and nothing is signed.
void rsa_sign_interactive(token& t, const command_unit& c, answer& out) {
  if (c.data.empty()) {  // cancel
    t.session.interactive_waits_left = -1;
    return;
  }
  data_reader in(c.data);
  in.u16();
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  pkey_ptr key = container_rsa(t, *ref.container, c.p1);
  if (!user_has_confirmed(t, out)) return;
  answer_or_fail(rsa_sign(key.get(), in.rest(), hash_code(c.p2)), out, SW_WRONG_LENGTH);
}

// The data length takes 4 bytes and the signature length 2. A mismatch sets SW_VERIFY_FAILED as a
// status with no data, not as a thrown error. The qualified four-argument call selects the
// verification helper rather than this handler.
void rsa_verify(token&, const command_unit& c, answer& out) {
  data_reader in(c.data);
  pkey_ptr key = read_public_form(in, public_form::a);
  const auto data = in.take(in.u32());
  const auto sig = in.take(in.u16());
  in.finish();
  if (!tokensim::rsa_verify(key.get(), data, hash_code(c.p2), sig)) out.sw = SW_VERIFY_FAILED;
}

// No PIN is required. P1 picks the pair, and the signature is everything after the data.
void rsa_verify_ex(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  pkey_ptr key = container_rsa(t, *ref.container, c.p1);
  const auto data = in.take(in.u32());
  if (!tokensim::rsa_verify(key.get(), data, hash_code(c.p2), in.rest())) out.sw = SW_VERIFY_FAILED;
}

// The wrapped value is appended after whatever the answer already holds, so
// rsa_export_session_key's key id stays in front of it.
void wrap_for(EVP_PKEY* peer, const session_key& k, answer& out) {
  auto wrapped = rsa_public_op(peer, k.value, RSA_PKCS1_PADDING, false);
  if (!wrapped) throw token_error(SW_UNKNOWN);
  put_bytes(out.data, *wrapped);
}

// Creates a new random key of the cipher's length in the store under this container, without a PIN
// check. The answer is the 2-byte key id followed by the key wrapped for the peer.
void rsa_export_session_key(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  const uint32_t algorithm = in.u32();
  pkey_ptr peer = read_public_form(in, public_form::a);
  in.finish();
  const cipher_info info = t.cipher(algorithm);
  session_key& k = t.add_key(ref.app->id, ref.container->id, algorithm, random_bytes(info.key_length));
  put_u16(out.data, k.id);
  wrap_for(peer.get(), k, out);
}

// Wraps a key already in the store. The answer holds only the wrapped value, with no id.
void rsa_export_session_key_ex(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  session_key& k = t.key(read_key_ref(in));
  pkey_ptr peer = read_public_form(in, public_form::a);
  in.finish();
  wrap_for(peer.get(), k, out);
}

struct container_operation {
  bool private_key;
  int padding;
};

// Only the private-side operations require the user PIN. The private call's last argument is set
// only for the raw, unpadded form.
void run_container_operation(token& t, const command_unit& c, answer& out, container_operation op) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  if (op.private_key) t.require_user(ref.app->id);
  pkey_ptr key = container_rsa(t, *ref.container, c.p1);
  const auto input = in.rest();
  answer_or_fail(op.private_key ? rsa_private_op(key.get(), input, op.padding, op.padding == RSA_NO_PADDING)
                                : rsa_public_op(key.get(), input, op.padding, false),
                 out);
}

// These four handlers differ only in side and padding: raw public, raw private, PKCS#1 encryption
// and PKCS#1 decryption. P1 picks the pair.
void rsa_public(token& t, const command_unit& c, answer& out) {
  run_container_operation(t, c, out, {false, RSA_NO_PADDING});
}
void rsa_private(token& t, const command_unit& c, answer& out) {
  run_container_operation(t, c, out, {true, RSA_NO_PADDING});
}
void rsa_encrypt(token& t, const command_unit& c, answer& out) {
  run_container_operation(t, c, out, {false, RSA_PKCS1_PADDING});
}
void rsa_decrypt(token& t, const command_unit& c, answer& out) {
  run_container_operation(t, c, out, {true, RSA_PKCS1_PADDING});
}

// P1 0: raw public operation; P1 1: PKCS#1 v1.5 encryption.
void ex_rsa_pub_key_operation(token&, const command_unit& c, answer& out) {
  // Uses form B, so any size from 512 to 4096 bits is accepted. The route lets P1 be a flag, and
  // any nonzero value selects PKCS#1.
  data_reader in(c.data);
  pkey_ptr key = read_public_form(in, public_form::b);
  const auto input = in.take(in.u32());
  in.finish();
  answer_or_fail(rsa_public_op(key.get(), input, c.p1 ? RSA_PKCS1_PADDING : RSA_NO_PADDING, false), out);
}

// The blob of a new external pair: private part (896 bytes) now, public part
// (268 bytes) on the following request.
void gen_ext_rsa_key_pair(token& t, const command_unit& c, answer& out) {
  // The new pair replaces any earlier one in session.ext_rsa, and export_ext_rsa_pub_key reads
  // that same key. This answer holds d in 256 bytes plus five 128-byte fields, 896 bytes. The
  // export adds 4+4+256+4 = 268, and 896 + 268 = 1164, the blob size.
  data_reader in(c.data);
  const uint32_t bits = in.u16();
  in.finish();
  if (!bits_accepted(bits)) throw token_error(SW_WRONG_DATA);
  t.session.ext_rsa = rsa_generate(bits);
  auto parts = rsa_components(loaded(t.session.ext_rsa));
  if (!parts) throw token_error(SW_UNKNOWN);
  put_bytes(out.data, right_align(parts->d, MODULUS_FIELD));
  for (const bytes* field : {&parts->p, &parts->q, &parts->dp, &parts->dq, &parts->qinv})
    put_bytes(out.data, right_align(*field, PRIME_FIELD));
}

void export_ext_rsa_pub_key(token& t, const command_unit&, answer& out) {
  EVP_PKEY* key = loaded(t.session.ext_rsa);
  auto parts = rsa_components(key);
  if (!parts) throw token_error(SW_UNKNOWN);
  // The export opens with the same algorithm id a blob starts with, followed by the key's bit
  // length.
  put_u32_le(out.data, 0x00010000);
  put_u32(out.data, rsa_bits(key));
  put_bytes(out.data, right_align(parts->n, MODULUS_FIELD));
  put_bytes(out.data, right_align(parts->e, 4));
}

// The whole request must be one blob. It replaces any key held in RAM.
void import_ext_rsa_key_pair_to_ram(token& t, const command_unit& c, answer&) {
  t.session.ram_rsa = key_from_blob(c.data);
}

// Runs the raw private operation with the RAM key, or SW_KEY_NOT_FOUND if none was imported.
void rsa_operation(token& t, const command_unit& c, answer& out) {
  answer_or_fail(rsa_private_op(loaded(t.session.ram_rsa), c.data, RSA_NO_PADDING, true), out);
}

// The container import carries 4 bytes of ids before the blob. The RAM import carries the blob
// alone.
size_t import_ext_rsa_key_pair_total(std::span<const uint8_t>) { return 4 + BLOB_SIZE; }
size_t blob_total(std::span<const uint8_t>) { return BLOB_SIZE; }

// P1 2 and P2 0x80 of the container signature, the key-pair selectors and the
// hash codes as the host sends them.
const command_route ROUTES[] = {
    {0x80, 0x54, ZERO, ZERO, gen_rsa_key_pair},
    {0x80, 0x56, ZERO, ZERO, import_rsa_key_pair, import_rsa_key_pair_total},
    {0x80, 0x58, only(2), only(0x80), rsa_sign_data},
    {0x80, 0x5A, ZERO, ZERO, rsa_export_session_key},
    {0x80, 0x5C, ZERO, ZERO, rsa_export_session_key_ex},
    {0x80, 0x5E, only(2), ANY, rsa_verify},
    {0x80, 0x60, FLAG, ZERO, ex_rsa_pub_key_operation},
    {0xC0, 0x14, FLAG, ZERO, rsa_public},
    {0xC0, 0x16, FLAG, ZERO, rsa_private},
    {0xC0, 0x18, FLAG, ZERO, rsa_encrypt},
    {0xC0, 0x1A, FLAG, ZERO, rsa_decrypt},
    {0xC0, 0x1C, FLAG, ANY, rsa_sign_ex},
    {0xC0, 0x1E, FLAG, ANY, rsa_verify_ex},
    {0xC0, 0x20, FLAG, ZERO, import_ext_rsa_key_pair, import_ext_rsa_key_pair_total},
    {0xC0, 0x26, FLAG, ZERO, gen_rsa_key_pair_ex},
    {0xC0, 0x80, only(1), only(1), gen_ext_rsa_key_pair},
    {0xC0, 0x82, only(1), ZERO, export_ext_rsa_pub_key},
    {0xC0, 0x84, only(1), ZERO, import_ext_rsa_key_pair_to_ram, blob_total},
    {0xC0, 0x86, only(1), ZERO, rsa_operation},
    {0xC0, 0xA0, FLAG, ANY, rsa_sign_interactive},
};

}  // namespace

std::span<const command_route> rsa_routes() { return ROUTES; }

}  // namespace tokensim
