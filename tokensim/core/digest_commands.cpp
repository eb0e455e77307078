// Digests (one running digest per token, optionally bound to an SM2 identity)
// and MACs computed with session keys.
#include <algorithm>

#include "core/token.h"
#include "core/token_keys.h"

namespace tokensim {
namespace {

constexpr size_t MAC_DATA_LIMIT = 65536;
constexpr uint8_t SM3_CODE = 1;

EVP_MD_CTX& running_digest(token& t) {
  if (!t.session.digest) throw token_error(SW_CONDITIONS_NOT_SATISFIED);
  return *t.session.digest;
}

void digest_update_bytes(token& t, std::span<const uint8_t> data) {
  if (!EVP_DigestUpdate(&running_digest(t), data.data(), data.size())) throw token_error(SW_UNKNOWN);
}

bytes finish_digest(token& t) {
  bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  const bool ok = EVP_DigestFinal_ex(&running_digest(t), out.data(), &n);
  t.session.digest.reset();
  if (!ok) throw token_error(SW_UNKNOWN);
  out.resize(n);
  return out;
}

// P1: display flag (nothing to display here), P2: digest code. With data the
// digest starts with the identity value Z of the given SM2 key and ID.
void digest_init(token& t, const command_unit& c, answer&) {
  const EVP_MD* md = t.digest(c.p2);
  md_ctx_ptr ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), md, nullptr)) throw token_error(SW_UNKNOWN);
  if (!c.data.empty()) {
    if (c.p2 != SM3_CODE) throw token_error(SW_WRONG_DATA);
    data_reader in(c.data);
    pkey_ptr key = read_sm2_public_form(in);
    const auto id = in.take(in.u32());
    in.finish();
    if (id.size() > 0x1FFF) throw token_error(SW_WRONG_LENGTH);  // ENTL holds bits in 16 bits
    const bytes z = sm2_z_input_digest(key.get(), id);
    EVP_DigestUpdate(ctx.get(), z.data(), z.size());
  }
  t.session.digest = std::move(ctx);
}

void digest(token& t, const command_unit& c, answer& out) {
  digest_update_bytes(t, c.data);
  out.data = finish_digest(t);
}

void digest_update(token& t, const command_unit& c, answer&) { digest_update_bytes(t, c.data); }

void digest_final(token& t, const command_unit& c, answer& out) {
  digest_update_bytes(t, c.data);
  out.data = finish_digest(t);
}

// app (2), offset (2), length (2), name length (2), name
void digest_file_update(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  application_record& a = t.app(in.u16());
  const size_t offset = in.u16(), length = in.u16();
  const std::string name = in.text(in.u16());
  in.finish();
  const auto f = std::find_if(a.files.begin(), a.files.end(), [&](const auto& g) { return g.name == name; });
  if (f == a.files.end()) throw token_error(SW_FILE_NOT_FOUND);
  if (!t.rights_allow(a.id, f->read_rights)) throw token_error(SW_SECURITY_NOT_SATISFIED);
  if (offset > f->content.size()) throw token_error(SW_WRONG_DATA);
  const size_t n = std::min(length, f->content.size() - offset);
  digest_update_bytes(t, std::span(f->content).subspan(offset, n));
}

void mac_init(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  session_key& k = t.key(read_key_ref(in));
  const auto iv = in.take(in.u16());
  const uint32_t padding = in.u32();
  in.u32();
  in.finish();
  if (!iv.empty() && iv.size() != t.cipher(k.algorithm).block_size) throw token_error(SW_WRONG_LENGTH);
  if (padding > 1) throw token_error(SW_WRONG_DATA);
  k.mac_iv.assign(iv.begin(), iv.end());
  k.mac_padding = padding;
  k.mac_data.clear();
  k.mac_active = true;
}

void mac_append(session_key& k, std::span<const uint8_t> data) {
  if (!k.mac_active) throw token_error(SW_CONDITIONS_NOT_SATISFIED);
  if (k.mac_data.size() + data.size() > MAC_DATA_LIMIT) throw token_error(SW_WRONG_LENGTH);
  put_bytes(k.mac_data, data);
}

void mac_update(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  session_key& k = t.key(read_key_ref(in));
  mac_append(k, in.rest());
}

// CBC-MAC under the key; padding type 1 always pads, otherwise 80 00..
// completes only an unaligned last block. The answer is the whole last block,
// or its first Le bytes when the host asks for fewer. A token set for short
// MACs answers 0x6C04 until it is asked for 4 bytes, and keeps the MAC
// running meanwhile.
void mac_final(token& t, const command_unit& c, answer& out) {
  constexpr size_t SHORT_MAC = 4;
  data_reader in(c.data);
  session_key& k = t.key(read_key_ref(in));
  if (!k.mac_active) throw token_error(SW_CONDITIONS_NOT_SATISFIED);
  if (t.config.short_mac && c.le != SHORT_MAC) {
    out.sw = static_cast<uint16_t>(SW_WRONG_LE | SHORT_MAC);
    return;
  }
  mac_append(k, in.rest());
  auto mac = cbc_mac(t.cipher(k.algorithm), k.value, k.mac_iv, k.mac_data, k.mac_padding == 1);
  k.mac_active = false;
  k.mac_data.clear();
  if (!mac) throw token_error(SW_WRONG_DATA);
  if (c.le) mac->resize(std::min<size_t>(mac->size(), c.le));
  out.data = std::move(*mac);
}

const command_route ROUTES[] = {
    {0x80, 0xB4, FLAG, ANY, digest_init},         {0x80, 0xB6, ZERO, ZERO, digest},
    {0x80, 0xB8, FLAG, ZERO, digest_update},      {0x80, 0xBA, ZERO, ZERO, digest_final},
    {0xC0, 0x90, ZERO, ZERO, digest_file_update}, {0x80, 0xBC, ZERO, ZERO, mac_init},
    {0x80, 0xC0, ZERO, ZERO, mac_update},         {0x80, 0xC2, ZERO, ZERO, mac_final},
};

}  // namespace

std::span<const command_route> digest_routes() { return ROUTES; }

}  // namespace tokensim
