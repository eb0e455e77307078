// Application family. Creating, updating and deleting applications needs a
// device authenticated in this session.
#include <algorithm>

#include "core/token.h"

namespace tokensim {
namespace {

// The exact size of a record; create reads it alone, and update reads it after a two-byte
// application id.
constexpr size_t RECORD_SIZE = 80;
constexpr size_t MAX_APPLICATIONS = 16;
constexpr uint8_t MAX_RETRIES = 15;  // the retry status carries four bits

// Device authentication is a session flag, set only by a correct dev_auth answer.
void require_device_auth(const token& t) {
  if (!t.session.device_authenticated) throw token_error(SW_SECURITY_NOT_SATISFIED);
}

// Only these five rights values are accepted; anything else, such as 0x02, answers SW_WRONG_DATA.
bool rights_accepted(uint32_t rights) {
  static constexpr uint32_t ACCEPTED[] = {0x00, 0x01, 0x10, 0x11, 0xFF};
  return std::find(std::begin(ACCEPTED), std::end(ACCEPTED), rights) != std::end(ACCEPTED);
}

struct app_settings {
  std::string name;
  pin_record admin, user;
  uint32_t rights;
};

// A PIN field is 16 zero-padded bytes plus a big-endian retry count from 1 to 15: 16 is refused.
// The new PIN starts with full retries and is marked as default.
pin_record read_pin(data_reader& in) {
  pin_record p;
  p.value = field_text(in.take(16));
  const uint32_t retries = in.u32();
  if (p.value.empty() || retries == 0 || retries > MAX_RETRIES) throw token_error(SW_WRONG_DATA);
  p.max_retries = p.remaining = static_cast<uint8_t>(retries);
  p.is_default = true;
  return p;
}

// The rights field is little-endian, unlike the PIN retry counts. An empty name is refused even
// though update does not store it.
app_settings read_record(data_reader& in) {
  if (in.remaining() != RECORD_SIZE) throw token_error(SW_WRONG_LENGTH);
  app_settings s;
  s.name = field_text(in.take(32));
  s.admin = read_pin(in);
  s.user = read_pin(in);
  s.rights = in.u32_le();
  if (s.name.empty() || !rights_accepted(s.rights)) throw token_error(SW_WRONG_DATA);
  return s;
}

void create_application(token& t, const command_unit& c, answer&) {
  require_device_auth(t);
  data_reader in(c.data);
  app_settings s = read_record(in);
  // Names are unique: a second create with the same name is refused before the room check.
  if (t.app_by_name(s.name)) throw token_error(SW_APP_EXISTS);
  if (t.device.apps.size() >= MAX_APPLICATIONS) throw token_error(SW_NO_ROOM);
  application_record a;
  // Ids come from a device counter that only increases, so an id freed by deletion is not handed
  // out again.
  a.id = t.device.next_app_id++;
  a.name = std::move(s.name);
  a.pins[PIN_ADMIN] = std::move(s.admin);
  a.pins[PIN_USER] = std::move(s.user);
  a.create_rights = s.rights;
  t.device.apps.push_back(std::move(a));
}

// Replaces only the PINs and rights of the application with the given id; its name and containers
// stay.
void update_application(token& t, const command_unit& c, answer&) {
  require_device_auth(t);
  data_reader in(c.data);
  application_record& a = t.app(in.u16());
  app_settings s = read_record(in);
  a.pins[PIN_ADMIN] = std::move(s.admin);
  a.pins[PIN_USER] = std::move(s.user);
  a.create_rights = s.rights;
  // Any security level the session held for this application is dropped, so its PINs must be
  // verified again.
  t.session.security.erase(a.id);
}

// Names each ended by a zero byte, and one more zero at the end of the list.
// The application that carries the host's MAC key is not listed.
void enum_application(token& t, const command_unit& c, answer& out) {
  // When next_listing_portion answers the request, nothing is rebuilt.
  if (next_listing_portion(t, c, 0, out)) return;
  bytes list;
  for (const auto& a : t.device.apps) {
    if (a.name == MAC_APPLICATION_NAME) continue;
    put_bytes(list, std::span(reinterpret_cast<const uint8_t*>(a.name.data()), a.name.size()));
    list.push_back(0);
  }
  // Applications "A" and "B" list as 'A' 0 'B' 0 0; with none listed, the answer is a single zero.
  list.push_back(0);
  answer_listing(t, c, 0, std::move(list), out);
}

void delete_application(token& t, const command_unit& c, answer&) {
  require_device_auth(t);
  // The whole command data is the name, with no terminator.
  const std::string name(c.data.begin(), c.data.end());
  auto& apps = t.device.apps;
  auto it = std::find_if(apps.begin(), apps.end(), [&](const auto& a) { return a.name == name; });
  if (it == apps.end()) throw token_error(SW_APP_NOT_FOUND);
  const uint16_t id = it->id;
  apps.erase(it);
  t.session.security.erase(id);
  // Session keys belonging to the deleted application are dropped along with its security level.
  std::erase_if(t.session.keys, [&](const auto& k) { return k->app == id; });
}

// Needs no authentication. The answer has ten bytes: admin max and remaining retries, user max and
// remaining, little-endian rights, then the big-endian id.
void open_application(token& t, const command_unit& c, answer& out) {
  application_record* a = t.app_by_name(std::string(c.data.begin(), c.data.end()));
  if (!a) throw token_error(SW_APP_NOT_FOUND);
  out.data = {a->pins[PIN_ADMIN].max_retries, a->pins[PIN_ADMIN].remaining, a->pins[PIN_USER].max_retries,
              a->pins[PIN_USER].remaining};
  put_u32_le(out.data, a->create_rights);
  put_u16(out.data, a->id);
}

void close_application(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  const uint16_t id = in.u16();
  in.finish();
  // The lookup is kept only for its effect on an id that names no application.
  t.app(id);
  t.session.security.erase(id);
}

void get_app_extended_info(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  const application_record& a = t.app(in.u16());
  in.finish();
  out.data = {a.pins[PIN_ADMIN].max_retries, a.pins[PIN_ADMIN].remaining, a.pins[PIN_USER].max_retries,
              a.pins[PIN_USER].remaining};
  // The same four retry bytes as open, followed by the session's little-endian security level for
  // this application.
  put_u32_le(out.data, t.security(a.id));
}

// Every application command uses P1 and P2 zero.
const command_route ROUTES[] = {
    {0x80, 0x20, ZERO, ZERO, create_application}, {0xC0, 0x62, ZERO, ZERO, update_application},
    {0x80, 0x22, ZERO, ZERO, enum_application},   {0x80, 0x24, ZERO, ZERO, delete_application},
    {0x80, 0x26, ZERO, ZERO, open_application},   {0x80, 0x28, ZERO, ZERO, close_application},
    {0xC0, 0x60, ZERO, ZERO, get_app_extended_info},
};

}  // namespace

std::span<const command_route> application_routes() { return ROUTES; }

}  // namespace tokensim
