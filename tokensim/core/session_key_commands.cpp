// Session keys in the bounded key store, and the symmetric ciphers run with them.
#include <openssl/rsa.h>

#include <algorithm>

#include "core/token.h"
#include "core/token_keys.h"

namespace tokensim {
namespace {

// set_session_key always sends 32 bytes. Only the first key_length are kept, so a 16-byte cipher
// ignores the last 16.
constexpr size_t KEY_FIELD = 32;
// Only when both the application and the container are this value does destroy_session_key empty
// the whole store. Otherwise the values go to destroy_key.
constexpr uint16_t ALL = 0xFFFF;

// The answer to each key-creating command is the new key's 2-byte id.
void key_id_answer(const session_key& k, answer& out) { put_u16(out.data, k.id); }

// No PIN is checked. The value is fresh random bytes of the cipher's key length.
void generate_session_key(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  const uint32_t algorithm = in.u32();
  in.finish();
  const cipher_info info = t.cipher(algorithm);
  key_id_answer(t.add_key(ref.app->id, ref.container->id, algorithm, random_bytes(info.key_length)), out);
}

void set_session_key(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  const uint32_t algorithm = in.u32();
  const auto field = in.take(KEY_FIELD);
  in.finish();
  const cipher_info info = t.cipher(algorithm);
  key_id_answer(t.add_key(ref.app->id, ref.container->id, algorithm,
                          bytes(field.begin(), field.begin() + static_cast<long>(info.key_length))),
                out);
}

// The key value is read from a file of the application: the selector-th key
// of the key's length.
void set_session_key_from_file(token& t, const command_unit& c, answer& out) {
  // The file must grant read rights in the current session. The key starts at selector ×
  // key_length: with selector 2 and a 16-byte key it is bytes 32 to 47, so the file needs at least
  // 48 bytes or the request fails with SW_WRONG_DATA.
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  const uint32_t algorithm = in.u32();
  const size_t selector = in.u16();
  const std::string name = in.text(in.u16());
  in.finish();
  const cipher_info info = t.cipher(algorithm);
  const auto file = std::find_if(ref.app->files.begin(), ref.app->files.end(),
                                 [&](const auto& f) { return f.name == name; });
  if (file == ref.app->files.end()) throw token_error(SW_FILE_NOT_FOUND);
  if (!t.rights_allow(ref.app->id, file->read_rights)) throw token_error(SW_SECURITY_NOT_SATISFIED);
  const size_t offset = selector * info.key_length;
  if (offset + info.key_length > file->content.size()) throw token_error(SW_WRONG_DATA);
  const auto begin = file->content.begin() + static_cast<long>(offset);
  key_id_answer(t.add_key(ref.app->id, ref.container->id, algorithm,
                          bytes(begin, begin + static_cast<long>(info.key_length))),
                out);
}

// A key wrapped under the container's key pair: the SM2 cipher form for an
// SM2 pair, PKCS#1 v1.5 for an RSA pair.
void import_session_key(token& t, const command_unit& c, answer& out) {
  // Needs the user PIN. P1 selects the pair. An SM2 pair's data must be exactly one SM2 cipher
  // form, and any other pair type takes the PKCS#1 path.
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  const uint32_t algorithm = in.u32();
  const auto wrapped = in.take(in.u32());
  in.finish();
  const cipher_info info = t.cipher(algorithm);
  const key_pair& pair = token::pair_for(*ref.container, c.p1);
  pkey_ptr key = t.load_private(pair);
  std::optional<bytes> value;
  if (pair.type == KEY_SM2) {
    data_reader form(wrapped);
    const sm2_cipher cipher = read_sm2_cipher_form(form);
    form.finish();
    value = sm2_decrypt(key.get(), cipher);
  } else {
    value = rsa_private_op(key.get(), wrapped, RSA_PKCS1_PADDING, false);
  }
  // A result longer than the key is cut to size: a 32-byte value for a 16-byte cipher keeps the
  // first 16.
  if (!value || value->size() < info.key_length) throw token_error(SW_DATA_INVALID);
  value->resize(info.key_length);
  key_id_answer(t.add_key(ref.app->id, ref.container->id, algorithm, std::move(*value)), out);
}

// With both ids set to ALL the store is emptied for every application. ALL in only one of them
// falls through to destroy_key.
void destroy_session_key(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  const key_ref ref = read_key_ref(in);
  in.finish();
  if (ref.app == ALL && ref.container == ALL) {
    t.session.keys.clear();
    return;
  }
  t.destroy_key(ref.app, ref.container, ref.id);
}

using cipher_ptr = std::unique_ptr<EVP_CIPHER, void (*)(EVP_CIPHER*)>;

// app, container, key, IV length (2), IV, padding type (4), feedback bits (4).
// The modes with an IV take exactly one block of it; ECB takes none or a
// block (and ignores it). Padding type 0 is none, 1 the PKCS#7 block padding.
void cipher_init(token& t, const command_unit& c, bool encrypt) {
  // Each init installs a fresh context on the key, replacing any operation in progress. It also
  // records the key for run_bulk_piece. With a 16-byte block, CBC needs a 16-byte IV, while ECB
  // accepts 0 or 16 bytes. An empty IV is replaced by zeros.
  data_reader in(c.data);
  const key_ref ref = read_key_ref(in);
  session_key& k = t.key(ref);
  const auto iv = in.take(in.u16());
  const uint32_t padding = in.u32();
  in.u32();  // feedback bit length: the modes here use full-block feedback
  in.finish();
  const cipher_info info = t.cipher(k.algorithm);
  const bool iv_fits = iv.size() == info.block_size || (!info.needs_iv && iv.empty());
  if (!iv_fits) throw token_error(SW_WRONG_LENGTH);
  if (padding > 1) throw token_error(SW_WRONG_DATA);
  cipher_ptr cipher(EVP_CIPHER_fetch(nullptr, info.evp_name, nullptr), EVP_CIPHER_free);
  cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx) throw token_error(SW_UNKNOWN);
  // The derived key is wiped right after initialisation, whether or not it succeeded.
  bytes key = cipher_key(info, cipher.get(), k.value);
  const bytes full_iv = iv.empty() ? bytes(info.block_size, 0) : bytes(iv.begin(), iv.end());
  // OpenSSL's own padding is off, and padding is done in this file. EVP therefore never holds back
  // a partial block, and every update returns as many bytes as it was given.
  const bool ok = EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key.data(), full_iv.data(), encrypt) &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  explicit_bzero(key.data(), key.size());
  if (!ok) throw token_error(SW_UNKNOWN);
  k.cipher = std::move(ctx);
  k.encrypting = encrypt;
  // Stream modes never pad, even when padding type 1 was requested.
  k.padded = padding == 1 && !info.stream_mode;
  t.session.last_cipher_init = ref;
}

// The extra 32 bytes of space cover any block EVP may emit. EVP's own final step is never called,
// since cipher_final ends an operation with an update.
bytes run_cipher(session_key& k, std::span<const uint8_t> data) {
  bytes out(data.size() + 32);
  int n = 0;
  if (!EVP_CipherUpdate(k.cipher.get(), out.data(), &n, data.data(), static_cast<int>(data.size())))
    throw token_error(SW_UNKNOWN);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The key must have a live context running in the same direction. After a final step the context
// is gone, so a further update fails with SW_CONDITIONS_NOT_SATISFIED.
session_key& running_key(token& t, data_reader& in, bool encrypt) {
  session_key& k = t.key(read_key_ref(in));
  if (!k.cipher || k.encrypting != encrypt) throw token_error(SW_CONDITIONS_NOT_SATISFIED);
  return k;
}

// The block modes take whole blocks, except the plaintext that EncryptFinal
// pads: every update gives back all it was given.
void require_whole_blocks(const token& t, const session_key& k, size_t n) {
  // With a 16-byte block, 48 bytes pass and 40 fail. Stream modes accept any length.
  const cipher_info info = t.cipher(k.algorithm);
  if (!info.stream_mode && n % info.block_size) throw token_error(SW_WRONG_LENGTH);
}

void cipher_update(token& t, const command_unit& c, answer& out, bool encrypt) {
  data_reader in(c.data);
  session_key& k = running_key(t, in, encrypt);
  const auto data = in.rest();
  require_whole_blocks(t, k, data.size());
  out.data = run_cipher(k, data);
}

// Always adds 1 to b bytes, each holding the count. With b = 16, 5 bytes gain eleven 0x0B, and 0
// bytes gain sixteen 0x10.
bytes pkcs7_pad(std::span<const uint8_t> data, size_t b) {
  bytes padded(data.begin(), data.end());
  padded.insert(padded.end(), b - data.size() % b, static_cast<uint8_t>(b - data.size() % b));
  return padded;
}

// The padding sits in the last block, which DecryptFinal must be given.
void pkcs7_unpad(bytes& plain, size_t b) {
  // The last byte n must be 1 to b, and the last n bytes must all equal n. For example, ...03 03
  // 03 loses 3 bytes. Empty output gives n = 0 and is rejected.
  const size_t n = plain.empty() ? 0 : plain.back();
  const bool ok = n >= 1 && n <= b && n <= plain.size() &&
                  std::all_of(plain.end() - static_cast<long>(n), plain.end(), [n](uint8_t v) { return v == n; });
  if (!ok) throw token_error(SW_DATA_INVALID);
  plain.resize(plain.size() - n);
}

// When padding an encryption, the final data must be shorter than one block and becomes exactly
// one padded block. Every other case needs whole blocks. Unpadding sees only this call's output,
// so the padded block must arrive in the final request.
void cipher_final(token& t, const command_unit& c, answer& out, bool encrypt) {
  data_reader in(c.data);
  session_key& k = running_key(t, in, encrypt);
  const auto data = in.rest();
  const size_t b = t.cipher(k.algorithm).block_size;
  const bool padding_added = encrypt && k.padded;
  // With b = 16, 16 bytes are refused here because the padding would need a second block. Whole
  // blocks belong in updates.
  if (padding_added && data.size() >= b) throw token_error(SW_WRONG_LENGTH);
  if (!padding_added) require_whole_blocks(t, k, data.size());
  // The reset is armed only after the length checks, so a length error leaves the operation
  // running. A failure during encryption or unpadding still ends it.
  struct reset_on_exit {  // a final step that runs ends the operation, whatever its outcome
    session_key& k;
    ~reset_on_exit() { k.cipher.reset(); }
  } reset{k};
  out.data = run_cipher(k, padding_added ? pkcs7_pad(data, b) : bytes(data.begin(), data.end()));
  if (!encrypt && k.padded) pkcs7_unpad(out.data, b);
}

void encrypt_init(token& t, const command_unit& c, answer&) { cipher_init(t, c, true); }
void decrypt_init(token& t, const command_unit& c, answer&) { cipher_init(t, c, false); }
void encrypt_update(token& t, const command_unit& c, answer& out) { cipher_update(t, c, out, true); }
void encrypt_final(token& t, const command_unit& c, answer& out) { cipher_final(t, c, out, true); }
void decrypt_update(token& t, const command_unit& c, answer& out) { cipher_update(t, c, out, false); }
void decrypt_final(token& t, const command_unit& c, answer& out) { cipher_final(t, c, out, false); }

const command_route ROUTES[] = {
    {0xC0, 0x10, ZERO, ZERO, generate_session_key},      {0xC0, 0x12, ZERO, ZERO, set_session_key},
    {0xC0, 0x12, only(1), ZERO, set_session_key_from_file}, {0x80, 0xA0, FLAG, ZERO, import_session_key},
    {0x80, 0xC4, ZERO, ZERO, destroy_session_key},       {0x80, 0xA4, ZERO, ZERO, encrypt_init},
    {0x80, 0xA8, ZERO, ZERO, encrypt_update},            {0x80, 0xAA, ZERO, ZERO, encrypt_final},
    {0x80, 0xAC, ZERO, ZERO, decrypt_init},              {0x80, 0xB0, ZERO, ZERO, decrypt_update},
    {0x80, 0xB2, ZERO, ZERO, decrypt_final},
};

}  // namespace

// Continues the most recently initialised operation with one piece. The algorithm and direction
// must match, and the piece must be whole blocks. Any token_error becomes an empty result instead
// of propagating. The piece is never finalised.
std::optional<bytes> run_bulk_piece(token& t, uint32_t algorithm, bool encrypt, std::span<const uint8_t> piece) {
  try {
    if (!t.session.last_cipher_init) return std::nullopt;
    session_key& k = t.key(*t.session.last_cipher_init);
    if (!k.cipher || k.encrypting != encrypt || k.algorithm != algorithm) return std::nullopt;
    require_whole_blocks(t, k, piece.size());
    return run_cipher(k, piece);
  } catch (const token_error&) {
    return std::nullopt;
  }
}

std::span<const command_route> session_key_routes() { return ROUTES; }

}  // namespace tokensim
