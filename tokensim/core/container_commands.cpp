// Container and certificate family.
#include <algorithm>

#include "core/token.h"
#include "core/token_keys.h"

namespace tokensim {
namespace {

// Containers per application.
constexpr size_t MAX_CONTAINERS = 16;
constexpr size_t MAX_NAME = 128;
// Leaves room for the four-byte length that export puts in front, so the two together fit 65536
// bytes.
constexpr size_t MAX_CERTIFICATE = 65536 - 4;
constexpr size_t EXPORT_PORTION = 1024;

// A missing container answers the same status as a missing application.
container_record& by_name(token& t, application_record& a, const std::string& name) {
  container_record* c = t.container_by_name(a, name);
  if (!c) throw token_error(SW_APP_NOT_FOUND);
  return *c;
}

void container_id_answer(const container_record& c, answer& out) { put_u16(out.data, c.id); }

// Needs the user PIN for the application. The name is the rest of the data, 1 to 128 bytes, and
// the answer is the new container's big-endian id.
void create_container(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  application_record& a = t.app(in.u16());
  t.require_user(a.id);
  const std::string name = in.text(in.remaining());
  if (name.empty() || name.size() > MAX_NAME) throw token_error(SW_WRONG_DATA);
  // A duplicate name is refused with SW_APP_EXISTS, the same status used for applications.
  if (t.container_by_name(a, name)) throw token_error(SW_APP_EXISTS);
  if (a.containers.size() >= MAX_CONTAINERS) throw token_error(SW_NO_ROOM);
  container_record rec;
  rec.id = a.next_container_id++;
  rec.name = name;
  a.containers.push_back(std::move(rec));
  container_id_answer(a.containers.back(), out);
}

void open_container(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  application_record& a = t.app(in.u16());
  container_id_answer(by_name(t, a, in.text(in.remaining())), out);
}

void close_container(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  container_by_id(t, in);
  in.finish();
}

// The listing follows the application format: each name ends with a zero, and one more zero ends
// the list. The portion state is keyed by the application id.
void enum_containers(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  const uint16_t id = in.u16();
  in.finish();
  if (next_listing_portion(t, c, id, out)) return;
  bytes list;
  for (const auto& rec : t.app(id).containers) {
    put_bytes(list, std::span(reinterpret_cast<const uint8_t*>(rec.name.data()), rec.name.size()));
    list.push_back(0);
  }
  list.push_back(0);
  answer_listing(t, c, id, std::move(list), out);
}

// Needs the user PIN. Session keys held for this container are dropped together with it.
void delete_container(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  application_record& a = t.app(in.u16());
  t.require_user(a.id);
  const uint16_t id = by_name(t, a, in.text(in.remaining())).id;
  std::erase_if(a.containers, [&](const auto& rec) { return rec.id == id; });
  std::erase_if(t.session.keys, [&](const auto& k) { return k->app == a.id && k->container == id; });
}

// SM2 keys are always 256 bits, RSA sizes are read from the stored private key, and an empty pair
// counts as 0.
uint32_t key_bits(const token& t, const key_pair& pair) {
  if (pair.type == KEY_SM2) return 256;
  if (pair.type == KEY_RSA) return rsa_bits(t.load_private(pair).get());
  return 0;
}

// The type comes from the sign key, or from the exchange key when there is no sign key. The answer
// has 11 bytes: type, big-endian sign and exchange bits, then one presence byte for each
// certificate.
void get_container_info(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  application_record& a = t.app(in.u16());
  const container_record& rec = by_name(t, a, in.text(in.remaining()));
  const key_type type = rec.sign_key.type != KEY_NONE ? rec.sign_key.type : rec.exchange_key.type;
  out.data.push_back(type);
  put_u32(out.data, key_bits(t, rec.sign_key));
  put_u32(out.data, key_bits(t, rec.exchange_key));
  out.data.push_back(!rec.sign_cert.empty());
  out.data.push_back(!rec.exchange_cert.empty());
}

// The answer is the bare name, with no terminator.
void get_container_name(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  const container_record& rec = *container_by_id(t, in).container;
  in.finish();
  out.data.assign(rec.name.begin(), rec.name.end());
}

// Chained: app, container, sign flag (1), length (4), then the certificate.
constexpr size_t CERTIFICATE_HEADER = 9;

// Skips the two 2-byte ids and the flag, then adds the big-endian length: a 1000-byte certificate
// makes a 1009-byte chained command.
size_t import_certificate_total(std::span<const uint8_t> opening) {
  data_reader in(opening);
  in.take(CERTIFICATE_HEADER - 4);
  return CERTIFICATE_HEADER + in.u32();
}

void import_certificate(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  t.require_user(ref.app->id);
  const uint8_t flag = in.u8();
  if (flag > 1) throw token_error(SW_WRONG_DATA);
  const bool sign = flag == 1;
  const uint32_t length = in.u32();
  // The declared length must match exactly what follows it. Trailing or missing bytes answer
  // SW_WRONG_LENGTH.
  if (length == 0 || length > MAX_CERTIFICATE || length != in.remaining()) throw token_error(SW_WRONG_LENGTH);
  (sign ? ref.container->sign_cert : ref.container->exchange_cert) = in.copy(length);
}

// The first portion starts with the certificate's length; 0x6A9E means more.
// A request for another container or slot starts that export afresh.
void export_certificate(token& t, const command_unit& c, answer& out) {
  token_session& s = t.session;
  // The export is keyed by P1 together with the data, so repeating the same request continues the
  // export rather than restarting it.
  bytes request = {c.p1};
  put_bytes(request, c.data);
  if (!s.export_started || s.export_rest.empty() || s.export_request != request) {
    data_reader in(c.data);
    const container_record& rec = *container_by_id(t, in).container;
    in.finish();
    s.export_request = std::move(request);
    // A nonzero P1 selects the signing certificate, and zero selects the exchange certificate.
    const bytes& cert = c.p1 ? rec.sign_cert : rec.exchange_cert;
    if (cert.empty()) throw token_error(SW_CERT_NOT_FOUND);
    s.export_rest.clear();
    // For a 1500-byte certificate this holds 1504 bytes. The first answer sends 1024 of them with
    // SW_MORE_DATA; the second sends 480 and ends the export.
    put_u32(s.export_rest, static_cast<uint32_t>(cert.size()));
    put_bytes(s.export_rest, cert);
    s.export_started = true;
  }
  const size_t n = std::min(EXPORT_PORTION, s.export_rest.size());
  out.data.assign(s.export_rest.begin(), s.export_rest.begin() + static_cast<long>(n));
  s.export_rest.erase(s.export_rest.begin(), s.export_rest.begin() + static_cast<long>(n));
  if (!s.export_rest.empty())
    out.sw = SW_MORE_DATA;
  else
    s.export_started = false;
}

// The tag is P1 and P2 together, so P1 0x01 with P2 0x02 stores under 0x0102. A later write to the
// same tag replaces the data, and no PIN is checked.
void set_container_ext_info(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  ref.container->ext_info[static_cast<uint16_t>(c.p1 << 8 | c.p2)] = in.copy(in.remaining());
}

// Needs the user PIN. P1 selects the pair. An empty pair is refused; otherwise the pair is reset
// to empty.
void delete_key_pair(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  in.finish();
  t.require_user(ref.app->id);
  key_pair& pair = token::pair_for(*ref.container, c.p1);
  if (pair.type == KEY_NONE) throw token_error(SW_KEY_NOT_FOUND);
  pair = key_pair{};
}

// Needs the user PIN. A nonzero P1 removes the signing certificate, and zero removes the exchange
// certificate.
void delete_certificate(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  container_ref ref = container_by_id(t, in);
  in.finish();
  t.require_user(ref.app->id);
  bytes& cert = c.p1 ? ref.container->sign_cert : ref.container->exchange_cert;
  if (cert.empty()) throw token_error(SW_CERT_NOT_FOUND);
  cert.clear();
}

const command_route ROUTES[] = {
    {0x80, 0x40, ZERO, ZERO, create_container},    {0x80, 0x42, ZERO, ZERO, open_container},
    {0x80, 0x44, ZERO, ZERO, close_container},     {0x80, 0x46, ZERO, ZERO, enum_containers},
    {0x80, 0x48, ZERO, ZERO, delete_container},    {0x80, 0x4A, ZERO, ZERO, get_container_info},
    {0xC0, 0x74, ZERO, ZERO, get_container_name},
    {0x80, 0x4C, ZERO, ZERO, import_certificate, import_certificate_total},
    {0x80, 0x4E, FLAG, ZERO, export_certificate},  {0xC0, 0x70, ANY, ANY, set_container_ext_info},
    {0xC0, 0x22, FLAG, ZERO, delete_key_pair},     {0xC0, 0x24, FLAG, ZERO, delete_certificate},
};

}  // namespace

std::span<const command_route> container_routes() { return ROUTES; }

}  // namespace tokensim
