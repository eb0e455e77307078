// Fingerprint family. The sensor is simulated: configuration says how many
// polls pass before a finger is on it, which finger it is (or that none
// comes), whether it matches, and how many presses an enrolment takes.
#include <algorithm>

#include "core/token.h"

namespace tokensim {
namespace {

// Serves fingerprint enrolment, verification, deletion, information and configuration for an
// application against a simulated sensor described by the token's configuration. Init requests
// wait for a finger through session counters, and the following request acts on it: verification
// needs an Init first, marked by a ready flag, and enrolment counts down the presses set at its
// Init. Verification matches the configured finger against enrolled records by user type, allowed
// finger list and container, and keeps the application's retry counter and security bits.
constexpr size_t DESCRIPTOR_SIZE = 16;
constexpr uint8_t ALL_FINGERS = 0xFF;
constexpr uint16_t SW_ENROLL_MORE = 0x6F08;  // | presses left << 4

// Every command, including cancel, refuses with SW_INS_NOT_SUPPORTED on a token without a sensor.
void require_sensor(const token& t) {
  if (!t.device.has_fingerprint) throw token_error(SW_INS_NOT_SUPPORTED);
}

application_record& app_of(token& t, data_reader& in) {
  require_sensor(t);
  return t.app(in.u16());
}

// The Init commands: 0x6F0D while the sensor waits for a finger.
bool wait_for_finger(token& t, answer& out) {
  // Only when the configuration puts a finger on the sensor and still_waiting says the wait is
  // over does the Init succeed; otherwise the answer is 0x6F0D and the host polls again.
  if (t.config.finger_present && !still_waiting(t.session.finger_waits_left, t.config.finger_waits)) return true;
  out.sw = SW_WAIT_FINGER;
  return false;
}

// The Init of a verification: the finger it waited for is the one the next
// verification reads.
void verification_init(token& t, answer& out) {
  if (wait_for_finger(t, out)) t.session.finger_ready = true;
}

// Gives null whenever the configuration says the finger does not match. An empty allowed list
// accepts any finger and a container of -1 accepts any container; the first enrolled record
// passing every filter wins.
const fingerprint_record* matching_finger(const token& t, const application_record& a, uint8_t user_type,
                                          std::span<const uint8_t> allowed, int container) {
  if (!t.config.finger_matches) return nullptr;
  for (const auto& f : a.fingers) {
    if (f.user_type != user_type || f.finger != t.config.finger_on_sensor) continue;
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), f.finger) == allowed.end()) continue;
    if (container >= 0 && f.container_id != container) continue;
    return &f;
  }
  return nullptr;
}

enum class verify_mode : uint8_t { verify = 0, test = 1, query = 2 };

void finish_verification(token& t, application_record& a, uint8_t user_type, std::span<const uint8_t> allowed,
                         int container, verify_mode mode, answer& out) {
  // Checks run in order: disabled, blocked at zero retries, no prior Init, then finger not yet
  // read. Retries are used only when a finger is really read.
  if (!a.finger_enabled) throw token_error(SW_CONDITIONS_NOT_SATISFIED);
  if (a.finger_remaining == 0) throw token_error(SW_AUTH_BLOCKED);
  if (!t.session.finger_ready) throw token_error(SW_CONDITIONS_NOT_SATISFIED);  // no Init before
  if (!t.config.finger_present || still_waiting(t.session.verify_waits_left, t.config.verify_waits)) {
    out.sw = SW_WAIT_FINGER;  // the finger is not read yet
    return;
  }
  // The ready flag is cleared only once a finger is read, so a wait answer leaves the Init in
  // force for the next poll.
  t.session.finger_ready = false;
  const fingerprint_record* f = matching_finger(t, a, user_type, allowed, container);
  if (!f) {
    --a.finger_remaining;
    // A mismatch costs one retry and reports the rest in the low bits: with 3 left, the answer is
    // the retries base ORed with 2.
    out.sw = static_cast<uint16_t>(SW_RETRIES_BASE | a.finger_remaining);
    return;
  }
  a.finger_remaining = a.finger_max_retries;
  out.data.push_back(f->finger);
  if (mode == verify_mode::query) {
    out.data.insert(out.data.end(), f->descriptor.begin(), f->descriptor.end());
    put_u16(out.data, f->container_id);
    out.data.push_back(f->value);
  }
  // Only the verify mode grants the admin or user security bit; test and query report the match
  // without logging anyone in.
  if (mode == verify_mode::verify) t.session.security[a.id] |= user_type == PIN_ADMIN ? ADMIN_VERIFIED : USER_VERIFIED;
}

void create_record(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  application_record& a = app_of(t, in);
  // Requires admin verification; all enrolled fingers of the application are dropped and the retry
  // counter refilled.
  if (!(t.security(a.id) & ADMIN_VERIFIED)) throw token_error(SW_SECURITY_NOT_SATISFIED);
  a.fingers.clear();
  a.finger_remaining = a.finger_max_retries;
}

void enroll(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  application_record& a = app_of(t, in);
  const uint8_t finger = in.u8();
  in.finish();
  int& presses = t.session.enroll_presses_left;
  // P1 1 is the Init: once a finger is present the press count is loaded from configuration, and
  // nothing is stored yet.
  if (c.p1 == 1) {
    if (wait_for_finger(t, out)) presses = t.config.enroll_presses;
    return;
  }
  if (presses <= 0) throw token_error(SW_CONDITIONS_NOT_SATISFIED);
  if (--presses > 0) {
    // With 3 presses set, the first press answers 0x6F28 and the second 0x6F18; the third stores
    // the finger. The count shown is capped at 15.
    out.sw = static_cast<uint16_t>(SW_ENROLL_MORE | (std::min(presses, 15) << 4));
    return;
  }
  // Setting -1 means a new Init is needed before the next enrolment press.
  presses = -1;
  // Enrolling the same finger for the same user type replaces the old record; the new one starts
  // with a zero descriptor and zero trailing fields.
  std::erase_if(a.fingers, [&](const auto& f) { return f.finger == finger && f.user_type == c.p2; });
  a.fingers.push_back({finger, c.p2, bytes(DESCRIPTOR_SIZE, 0), 0, 0});
}

void verify(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  application_record& a = app_of(t, in);
  const uint8_t mode = in.u8();
  in.finish();
  if (c.p1 == 1) return verification_init(t, out);
  // The mode byte is read even on an Init, where it is not used; only 0 to 2 are accepted for the
  // final step.
  if (mode > 2) throw token_error(SW_WRONG_DATA);
  finish_verification(t, a, c.p2, {}, -1, static_cast<verify_mode>(mode), out);
}

void verify_listed(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  application_record& a = app_of(t, in);
  // A count byte is followed by that many finger numbers, any of which may match.
  const auto allowed = in.take(in.u8());
  in.finish();
  if (c.p1 == 1) return verification_init(t, out);
  finish_verification(t, a, c.p2, allowed, -1, verify_mode::verify, out);
}

void verify_for_container(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  application_record& a = app_of(t, in);
  const uint16_t container = in.u16();
  // Exactly one finger number follows the container id, so only that finger in that container can
  // match.
  const auto finger = in.take(1);
  in.finish();
  if (c.p1 == 1) return verification_init(t, out);
  finish_verification(t, a, c.p2, finger, container, verify_mode::verify, out);
}

void delete_finger(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  application_record& a = app_of(t, in);
  in.finish();
  const size_t removed = std::erase_if(a.fingers, [&](const auto& f) {
    // P1 0xFF removes every finger of user type P2, otherwise only finger P1; removing none is an
    // error.
    return f.user_type == c.p2 && (c.p1 == ALL_FINGERS || f.finger == c.p1);
  });
  if (removed == 0) throw token_error(SW_NOTHING_TO_DELETE);
}

// P1 0: enabled, enrolled count, maximum and remaining retries, then one byte
// per finger slot (1 when enrolled). P1 n: the descriptor of the n-th finger.
void get_info(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  application_record& a = app_of(t, in);
  in.finish();
  std::vector<const fingerprint_record*> mine;
  for (const auto& f : a.fingers)
    if (f.user_type == c.p2) mine.push_back(&f);
  if (c.p1 == 0) {
    out.data = {a.finger_enabled, static_cast<uint8_t>(mine.size()), a.finger_max_retries, a.finger_remaining};
    bytes slots(10, 0);
    // There are 10 slots, one per finger number 0 to 9; a finger numbered 10 or more counts in the
    // total but marks no slot.
    for (const auto* f : mine)
      if (f->finger < slots.size()) slots[f->finger] = 1;
    put_bytes(out.data, slots);
    return;
  }
  // P1 n is one-based over this user type's fingers in stored order, so P1 1 is the first; past
  // the last gives SW_NOTHING_TO_DELETE.
  const size_t index = c.p1 - 1u;
  if (index >= mine.size()) throw token_error(SW_NOTHING_TO_DELETE);
  put_bytes(out.data, mine[index]->descriptor);
  put_u16(out.data, mine[index]->container_id);
  out.data.push_back(mine[index]->value);
}

void configure(token& t, const command_unit& c, answer&) {
  // The clean-all form is P1 0 with no data and P2 0; P1 0 with data falls through to the default
  // branch and is refused.
  if (c.p1 == 0 && c.data.empty()) {  // clean every finger of every application
    if (c.p2 != 0) throw token_error(SW_WRONG_P1P2);
    require_sensor(t);
    for (auto& a : t.device.apps) a.fingers.clear();
    return;
  }
  data_reader in(c.data);
  application_record& a = app_of(t, in);
  if (c.p1 != 4) in.finish();  // only the descriptor record follows the application
  switch (c.p1) {
    case 1:
      if (!(t.security(a.id) & ADMIN_VERIFIED)) throw token_error(SW_SECURITY_NOT_SATISFIED);
      a.finger_remaining = a.finger_max_retries;
      return;
    case 2:
    case 3:
      // P1 2 enables and P1 3 disables fingerprint verification for the application.
      a.finger_enabled = c.p1 == 2;
      return;
    case 4: {
      const uint8_t finger = in.u8();
      auto f = std::find_if(a.fingers.begin(), a.fingers.end(),
                            [&](const auto& r) { return r.finger == finger && r.user_type == c.p2; });
      if (f == a.fingers.end()) throw token_error(SW_NOTHING_TO_DELETE);
      // The record is a finger number, then a 16-byte descriptor, a 2-byte container id and one
      // value byte, applied to that finger of user type P2.
      f->descriptor = in.copy(DESCRIPTOR_SIZE);
      f->container_id = in.u16();
      f->value = in.u8();
      return;
    }
    default:
      throw token_error(SW_WRONG_P1P2);
  }
}

void cancel(token& t, const command_unit&, answer&) {
  require_sensor(t);
  // Clears every pending Init and enrolment, so a later verify or enrol press fails until a new
  // Init.
  t.session.finger_waits_left = -1;
  t.session.finger_ready = false;
  t.session.enroll_presses_left = -1;
}

const command_route ROUTES[] = {
    {0xC0, 0xB0, ANY, ANY, create_record},    {0xC0, 0xB1, FLAG, FLAG, enroll},
    {0xC0, 0xB2, FLAG, FLAG, verify},         {0xC0, 0xB3, ANY, FLAG, delete_finger},
    {0xC0, 0xB4, ANY, FLAG, get_info},        {0xC0, 0xB5, {0, 4}, FLAG, configure},
    {0xC0, 0xBC, ZERO, ZERO, cancel},         {0xC0, 0xBE, FLAG, FLAG, verify_listed},
    {0xC0, 0xBF, FLAG, FLAG, verify_for_container},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the program's lifetime.
std::span<const command_route> fingerprint_routes() { return ROUTES; }

}  // namespace tokensim
