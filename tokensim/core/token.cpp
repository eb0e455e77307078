/*
 * Implements the token's shared lookups, its session-key store, security checks, provisioning, and
 * helpers for answering listings in portions and for waits counted in polls. Lookups by id throw a
 * status word for the command to answer; lookups by name return a null pointer and leave the
 * decision to the caller. Session keys live in session.keys and are found by application,
 * container and key id together. answer_listing and next_listing_portion share session.listing:
 * the first stores what did not fit, and the second hands it out when the same instruction,
 * application and P1 come again.
 */
#include "core/token.h"

#include <algorithm>
#include <cstdio>

namespace tokensim {

application_record& token::app(uint16_t id) {
  for (auto& a : device.apps)
    if (a.id == id) return a;
  throw token_error(SW_APP_NOT_FOUND);
}

// The pointer points into device.apps and stays valid only until that vector changes size; the
// same holds for container_by_name.
application_record* token::app_by_name(const std::string& name) {
  for (auto& a : device.apps)
    if (a.name == name) return &a;
  return nullptr;
}

container_record& token::container(application_record& a, uint16_t id) {
  for (auto& c : a.containers)
    if (c.id == id) return c;
  throw token_error(SW_WRONG_DATA);
}

container_record* token::container_by_name(application_record& a, const std::string& name) {
  for (auto& c : a.containers)
    if (c.name == name) return &c;
  return nullptr;
}

session_key& token::key(uint16_t app_id, uint16_t container_id, uint16_t id) {
  for (auto& k : session.keys)
    if (k->app == app_id && k->container == container_id && k->id == id) return *k;
  throw token_error(SW_KEY_NOT_FOUND);
}

// Each container numbers its keys from 1, the lowest free id first, so a
// container that holds the whole store holds keys 1 to its capacity.
session_key& token::add_key(uint16_t app_id, uint16_t container_id, uint32_t algorithm, bytes value) {
  // The capacity counts every key in the token, not per container.
  if (session.keys.size() >= config.key_store_capacity) throw token_error(SW_NO_ROOM);
  // Scans ids upward until one is free in this container: a container holding keys 1, 2 and 4 gets
  // 3.
  uint16_t id = 1;
  while (std::any_of(session.keys.begin(), session.keys.end(), [&](const auto& k) {
    return k->app == app_id && k->container == container_id && k->id == id;
  }))
    ++id;
  auto k = std::make_unique<session_key>();
  k->app = app_id;
  k->container = container_id;
  k->id = id;
  k->algorithm = algorithm;
  k->value = std::move(value);
  session.keys.push_back(std::move(k));
  return *session.keys.back();
}

void token::destroy_key(uint16_t app_id, uint16_t container_id, uint16_t id) {
  auto& keys = session.keys;
  auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) {
    return k->app == app_id && k->container == container_id && k->id == id;
  });
  if (it == keys.end()) throw token_error(SW_KEY_NOT_FOUND);
  // Erasing the owning pointer runs session_key's destructor, which wipes the key value.
  keys.erase(it);
}

uint32_t token::security(uint16_t app_id) const {
  auto it = session.security.find(app_id);
  return it == session.security.end() ? 0 : it->second;
}

void token::require_user(uint16_t app_id) const {
  if (!user_verified(app_id)) throw token_error(SW_SECURITY_NOT_SATISFIED);
}

bool token::rights_allow(uint16_t app_id, uint32_t rights) const {
  // 0xFF admits anyone, even with nothing verified. Otherwise, rights 0x11 with only the user
  // verified pass, 0x01 with only the user verified fails, and 0x00 never passes.
  if (rights == 0xFF) return true;
  const uint32_t state = security(app_id);
  return ((rights & 0x01) && (state & ADMIN_VERIFIED)) || ((rights & 0x10) && (state & USER_VERIFIED));
}

key_pair& token::pair_for(container_record& c, uint8_t selector) {
  return selector == 0 ? c.exchange_key : c.sign_key;
}

pkey_ptr token::load_private(const key_pair& pair) const {
  pkey_ptr key;
  // For SM2 the stored private_der is handed over as a raw scalar. Any other type, or bytes that
  // do not load, answer SW_KEY_NOT_FOUND.
  if (pair.type == KEY_SM2) key = sm2_from_private(pair.private_der);
  if (pair.type == KEY_RSA) key = private_from_der(pair.private_der);
  if (!key) throw token_error(SW_KEY_NOT_FOUND);
  return key;
}

uint32_t token::free_space() const {
  size_t used = 0;
  for (const auto& a : device.apps) {
    // An estimate, not a byte count: each file costs its content plus 64, and each container its
    // two certificates plus 256. Use beyond TOTAL_SPACE reports 0 rather than wrapping.
    for (const auto& f : a.files) used += f.content.size() + 64;
    for (const auto& c : a.containers) used += c.sign_cert.size() + c.exchange_cert.size() + 256;
  }
  return used >= TOTAL_SPACE ? 0 : static_cast<uint32_t>(TOTAL_SPACE - used);
}

cipher_info token::cipher(uint32_t algorithm) const {
  auto info = cipher_for(algorithm, config.vendor_standins);
  if (!info) throw token_error(SW_WRONG_DATA);
  return *info;
}

const EVP_MD* token::digest(uint32_t code) const {
  const EVP_MD* md = digest_for(code, config.vendor_standins);
  if (!md) throw token_error(SW_WRONG_DATA);
  return md;
}

std::string token::describe_keys() const {
  std::string text;
  char item[32];
  for (const auto& k : session.keys) {
    // An item is at most 24 characters with its separating space, inside the 32-byte buffer. App
    // 1, container 2, key 3 and algorithm 0x401 give 0001/0002/0003:00000401.
    snprintf(item, sizeof item, "%s%04X/%04X/%04X:%08X", text.empty() ? "" : " ", k->app, k->container, k->id,
             k->algorithm);
    text += item;
  }
  return text;
}

device_record new_device_record(const std::string& serial) {
  device_record d;
  d.label = "tokensim";
  // The text serial is cut to 32 characters, while the hardware serial keeps every byte of the
  // input.
  d.serial = serial.substr(0, 32);
  d.hardware_serial.assign(serial.begin(), serial.end());
  // Exactly OEM_AREA_SIZE bytes, the length decode_state requires.
  d.oem_area.assign(OEM_AREA_SIZE, 0xFF);
  static const char DEFAULT_AUTH_KEY[] = "1234567812345678";
  d.dev_auth_key.assign(DEFAULT_AUTH_KEY, DEFAULT_AUTH_KEY + 16);

  // Every token carries the application and container in which the host
  // computes its PIN-changing MACs.
  application_record mac_app;
  // Post-increment: this application takes the record's starting id, and later applications get
  // the following ones.
  mac_app.id = d.next_app_id++;
  mac_app.name = MAC_APPLICATION_NAME;
  mac_app.pins[PIN_ADMIN] = {"12345678", 10, 10, true};
  mac_app.pins[PIN_USER] = {"12345678", 10, 10, true};
  mac_app.create_rights = 0xFF;
  container_record mac_container;
  mac_container.id = mac_app.next_container_id++;
  mac_container.name = MAC_APPLICATION_NAME;
  mac_app.containers.push_back(std::move(mac_container));
  d.apps.push_back(std::move(mac_app));
  return d;
}

void answer_listing(token& t, const command_unit& c, uint16_t app, bytes list, answer& out) {
  constexpr size_t PORTION = 1024;
  pending_listing& l = t.session.listing;
  // Reset on every listing, so a listing that fits in one answer also drops any rest left from an
  // earlier one.
  l = {c.ins, app, c.p1, {}};
  // A 2500-byte list answers 1024 bytes with SW_MORE_DATA, then 1024 more, then the last 452 with
  // the default SW_OK.
  if (list.size() > PORTION) {
    l.rest.assign(list.begin() + PORTION, list.end());
    list.resize(PORTION);
    out.sw = SW_MORE_DATA;
  }
  out.data = std::move(list);
}

bool still_waiting(int& left, int configured) {
  // With configured 2, the first call sets 2 and answers true, leaving 1. The next leaves 0 and
  // answers true. The third finds 0, resets to -1 and answers false, so a later call starts a new
  // wait. With configured 0, the first call already answers false.
  if (left < 0) left = configured;
  if (left > 0) {
    --left;
    return true;
  }
  left = -1;
  return false;
}

bool user_has_confirmed(token& t, answer& out) {
  if (!still_waiting(t.session.interactive_waits_left, t.config.interactive_waits)) return true;
  out.sw = SW_WAIT_USER;
  return false;
}

bool next_listing_portion(token& t, const command_unit& c, uint16_t app, answer& out) {
  pending_listing& l = t.session.listing;
  // Another instruction, application or P1, or an exhausted rest, means the command starts a new
  // listing for the caller to build.
  if (l.ins != c.ins || l.app != app || l.p1 != c.p1 || l.rest.empty()) return false;
  // The rest is moved into the by-value argument before answer_listing resets session.listing, so
  // the reset does not lose it.
  answer_listing(t, c, app, std::move(l.rest), out);
  return true;
}

}  // namespace tokensim
