/*
 * Turns each raw command unit into an answer whose last two bytes are the status word. handle
 * refuses everything until the constructor has loaded or created a device record, parses the
 * unit's short or extended lengths, runs execute, and then persists the device record, rolling it
 * back if the write fails. execute gives injected fault rules the first say, then checks the unit
 * against the reported buffer size, finds a route in the ten families, gathers chained pieces in
 * the session, and runs the route's handler. Answers that are too long or exceed Le are replaced
 * by a length status. configure and control edit the config, the fault rules and a few device
 * fields from comma-separated settings text.
 */
#include "core/token_interpreter.h"

#include <array>
#include <charconv>
#include <functional>
#include <sstream>

#include "core/state_file.h"

namespace tokensim {
namespace {

constexpr size_t CHAIN_LIMIT = 70 * 1024;  // the largest chained payload accepted
// 2046 data bytes plus the two status bytes make 2048.
constexpr size_t ANSWER_LIMIT = 2048 - 2;  // one answer, status included, fits the host's receive area
constexpr uint8_t CHAINING_BIT = 0x10;
constexpr long MIN_BUFFER = 256;  // the smallest buffer a token may report

// A unit with neither Lc nor Le is 4 bytes and leaves le at 0, meaning no Le. A 5-byte unit
// carries a short Le, where 0 means 256. A non-zero fifth byte is a short Lc, and the unit must
// end exactly after that data, so a short Lc with a trailing Le is refused. For example, 00 A4 04
// 00 02 3F 00 has n = 7 = 5 + 2 and yields the data 3F 00.
std::optional<command_unit> parse_unit(std::span<const uint8_t> in) {
  if (in.size() < 4) return std::nullopt;
  command_unit c{in[0], in[1], in[2], in[3], {}, 0};
  const size_t n = in.size();
  if (n == 4) return c;
  if (n == 5) {
    c.le = in[4] ? in[4] : 256;
    return c;
  }
  if (in[4] != 0) {  // short form with data; no Le byte follows
    if (n != 5u + in[4]) return std::nullopt;
    c.data = in.subspan(5);
    return c;
  }
  if (n < 7) return std::nullopt;  // an extended length needs its three bytes
  if (n == 7) {
    const uint32_t le = uint32_t{in[5]} << 8 | in[6];
    c.le = le ? le : 65536;
    return c;
  }
  // Extended form: a zero byte, then a two-byte Lc, the data, and an optional two-byte Le. With lc
  // = 3 the unit must be exactly 10 bytes, or 12 with Le; any other length is refused.
  const size_t lc = size_t{in[5]} << 8 | in[6];
  if (lc == 0) return std::nullopt;
  if (n == 7 + lc) {
    c.data = in.subspan(7, lc);
    return c;
  }
  if (n == 9 + lc) {
    c.data = in.subspan(7, lc);
    const uint32_t le = uint32_t{in[7 + lc]} << 8 | in[8 + lc];
    c.le = le ? le : 65536;
    return c;
  }
  return std::nullopt;
}

using route_list = std::span<const command_route> (*)();
// find_route scans the families in this order, and the first route whose CLA, INS, P1 and P2 all
// match wins.
constexpr std::array<route_list, 10> FAMILIES = {
    device_routes, pin_routes, application_routes, file_routes, container_routes,
    session_key_routes, digest_routes, ecc_routes, rsa_routes, fingerprint_routes,
};

// The route of a command, or the status for a command the table lacks: an
// unknown instruction, or P1 and P2 outside what the instruction takes.
const command_route* find_route(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint16_t& refusal) {
  // SW_WRONG_P1P2 replaces the default only when some route had this CLA and INS but refused the
  // parameters. A later route that accepts them still returns a route.
  refusal = SW_INS_NOT_SUPPORTED;
  for (route_list family : FAMILIES)
    for (const command_route& r : family()) {
      if (r.cla != cla || r.ins != ins) continue;
      if (r.p1.holds(p1) && r.p2.holds(p2)) return &r;
      refusal = SW_WRONG_P1P2;
    }
  return nullptr;
}

// single: the unit is not chained. pending: the piece is stored, and execute returns its default
// answer without running the handler. complete: whole holds the joined data.
enum class chain_step { single, pending, complete };

// Chained pieces are gathered and run as one command when the last arrives.
// The opening piece announces the whole length; a piece that does not
// continue the chain (another header, or more data than announced) ends it
// and is taken as a command of its own, so a chain left unfinished never
// swallows the next command.
chain_step gather_chain(chain_state& chain, const command_route& route, const command_unit& unit, uint8_t cla,
                        bytes& whole) {
  const bool more = unit.cla & CHAINING_BIT;
  if (chain.open) {
    // The same CLA (chaining bit cleared), INS, P1 and P2 are required, and the piece must fit in
    // what is still missing. With total 300 and 200 bytes held, a 150-byte piece does not continue
    // the chain; it is taken as a new command.
    const bool continues = chain.cla == cla && chain.ins == unit.ins && chain.p1 == unit.p1 && chain.p2 == unit.p2 &&
                           unit.data.size() <= chain.total - chain.data.size();
    if (continues) {
      put_bytes(chain.data, unit.data);
      const bool full = chain.data.size() == chain.total;
      // Take total 300 with 200 bytes held after this piece. If the chaining bit is clear, the
      // chain ended short. If it is set once all 300 bytes are held, more was promised than
      // announced. Both cases drop the chain.
      if (more == full) {  // more announced than sent, or more sent than announced
        chain = chain_state{};
        throw token_error(SW_WRONG_LENGTH);
      }
      if (more) return chain_step::pending;
      whole = std::move(chain.data);
      chain = chain_state{};
      return chain_step::complete;
    }
    // The old chain is dropped, and the piece falls through to be judged on its own, possibly
    // opening a new chain.
    chain = chain_state{};
  }
  if (!more) return chain_step::single;
  if (!route.chain_total) throw token_error(SW_CHAINING_NOT_SUPPORTED);
  if (unit.data.empty()) throw token_error(SW_WRONG_LENGTH);
  // The route reads the whole length from the opening piece. It must exceed that piece, so every
  // chain has at least two pieces, and it must stay within CHAIN_LIMIT.
  const size_t total = route.chain_total(unit.data);
  if (total <= unit.data.size() || total > CHAIN_LIMIT) throw token_error(SW_WRONG_LENGTH);
  chain = {true, cla, unit.ins, unit.p1, unit.p2, total, bytes(unit.data.begin(), unit.data.end())};
  return chain_step::pending;
}

// The status goes after the data, high byte first: sw 0x6A82 appends 6A 82.
bytes with_status(answer a) {
  a.data.push_back(static_cast<uint8_t>(a.sw >> 8));
  a.data.push_back(static_cast<uint8_t>(a.sw));
  return std::move(a.data);
}

}  // namespace

// If the state file decodes, its image is remembered, so persist does not rewrite it unchanged. If
// it exists but does not decode, ready_ stays false, handle answers SW_UNKNOWN, and persist is
// never reached. Otherwise a new record from serial is written, and ready_ reports whether that
// write succeeded.
token_interpreter::token_interpreter(std::string state_path, const std::string& serial) : path_(std::move(state_path)) {
  if (!path_.empty()) {
    if (auto image = load_state_file(path_)) {
      if (auto device = decode_state(*image)) {
        token_.device = std::move(*device);
        saved_image_ = std::move(*image);
        ready_ = true;
        return;
      }
      return;  // an unreadable state file is kept for inspection, never overwritten
    }
  }
  token_.device = new_device_record(serial);
  ready_ = persist();
}

// path_ stays empty, so persist never writes and this token lives in memory only.
token_interpreter::token_interpreter(device_record device, token_session session) {
  token_.device = std::move(device);
  token_.session = std::move(session);
  ready_ = true;
}

// CLA -1 matches any class. A times count of zero or below is never decremented in fault_answer,
// so such a rule never expires.
void token_interpreter::inject_status(uint8_t ins, uint16_t sw, int times, int16_t p1) {
  token_.faults.push_back({-1, ins, p1, sw, times, {}});
}

namespace {

// The whole text must be consumed and the value must not be negative. "-5" parses but is refused,
// and trailing characters fail.
bool parse_number(const std::string& text, int base, long& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

// Two hex digits per byte. An odd length fails, and an empty text gives no bytes.
std::optional<bytes> parse_hex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    long v = 0;
    if (!parse_number(text.substr(i, 2), 16, v)) return std::nullopt;
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// getline drops a trailing empty field, so one is added back: "a:" gives "a" and "". An empty text
// gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// A rule's header: [CLA/]INS[/P1], hexadecimal.
bool parse_rule_header(const std::string& text, bool with_cla, fault_rule& rule) {
  // With a CLA, two or three parts are allowed; without one, one or two. P1 stays -1, meaning any,
  // when it is not given.
  const auto parts = split(text, '/');
  const size_t first = with_cla ? 1 : 0;
  if (parts.size() < first + 1 || parts.size() > first + 2) return false;
  long cla = -1, ins = 0, p1 = -1;
  if (with_cla && (!parse_number(parts[0], 16, cla) || cla > 0xFF)) return false;
  if (!parse_number(parts[first], 16, ins) || ins > 0xFF) return false;
  if (parts.size() == first + 2 && (!parse_number(parts[first + 1], 16, p1) || p1 > 0xFF)) return false;
  // The chaining bit is cleared because fault_answer compares against the masked CLA: a rule
  // header of 90 stores 0x80.
  rule.cla = static_cast<int16_t>(cla & ~long{CHAINING_BIT});
  rule.ins = static_cast<uint8_t>(ins);
  rule.p1 = static_cast<int16_t>(p1);
  return true;
}

// How many times: a decimal count, or "*" for ever.
bool parse_times(const std::string& text, int& times) {
  // An empty count means once, "*" is stored as -1 (forever), and otherwise 1 to 1000000 is
  // accepted.
  long count = 1;
  if (text == "*") count = -1;
  else if (!text.empty() && (!parse_number(text, 10, count) || count == 0 || count > 1000000)) return false;
  times = static_cast<int>(count);
  return true;
}

// status=INS[/P1]:SW[:TIMES] and answer=CLA/INS[/P1]:SW[:DATA[:TIMES]]
std::optional<fault_rule> parse_rule(const std::string& text, bool answer_form) {
  const auto parts = split(text, ':');
  fault_rule rule{-1, 0, -1, 0, 1, {}};
  long sw = 0;
  if (parts.size() < 2 || parts.size() > (answer_form ? 4u : 3u)) return std::nullopt;
  if (!parse_rule_header(parts[0], answer_form, rule) || !parse_number(parts[1], 16, sw) || sw > 0xFFFF)
    return std::nullopt;
  rule.sw = static_cast<uint16_t>(sw);
  // The count is the last part only when every earlier field is present. "80/CA:9000:0102" has
  // data but no count, while "A4:6A82:3" is a status rule used three times.
  const std::string times = parts.size() > (answer_form ? 3u : 2u) ? parts.back() : "";
  if (!parse_times(times, rule.remaining)) return std::nullopt;
  if (answer_form && parts.size() > 2) {
    auto data = parse_hex(parts[2]);
    if (!data) return std::nullopt;
    rule.data = std::move(*data);
  }
  return rule;
}

constexpr char settings_help[] =
    "error: bad settings; they are buffer=N, keys=N, short-mac=0|1, standins=on|off, firmware=HEX, sign-waits=N, "
    "fingerprint=on|off, finger=N|none, finger-match=0|1, finger-waits=N, verify-waits=N, enroll-presses=N, "
    "status=INS[/P1]:SW[:TIMES], answer=CLA/INS[/P1]:SW[:DATA[:TIMES]]";

}  // namespace

// Every item is checked against copies first, and any bad item returns false before anything
// changes. Repeated keys keep the last value. New fault rules go after existing ones, so older
// rules match first. Only fingerprint, firmware and buffer land in the device record, which is the
// only part persist encodes. An empty item such as ",," has no '=' and fails.
bool token_interpreter::configure(const std::string& settings) {
  token_config config = token_.config;
  std::vector<fault_rule> rules;
  std::optional<bool> sensor;
  std::optional<uint16_t> firmware, buffer;
  std::istringstream items(settings);
  for (std::string item; std::getline(items, item, ',');) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    long n = 0;
    // Most numeric keys are limited to 1000. buffer and firmware are parsed separately to reach
    // 0xFFFF.
    const bool number = parse_number(value, 10, n) && n <= 1000;
    if (key == "keys" && number && n > 0) config.key_store_capacity = static_cast<size_t>(n);
    else if (key == "sign-waits" && number) config.interactive_waits = static_cast<int>(n);
    else if (key == "finger-waits" && number) config.finger_waits = static_cast<int>(n);
    else if (key == "verify-waits" && number) config.verify_waits = static_cast<int>(n);
    else if (key == "short-mac" && number && n <= 1) config.short_mac = n == 1;
    else if (key == "standins" && (value == "on" || value == "off")) config.vendor_standins = value == "on";
    else if (key == "buffer" && parse_number(value, 10, n) && n >= MIN_BUFFER && n <= 0xFFFF) buffer = static_cast<uint16_t>(n);
    else if (key == "enroll-presses" && number && n > 0) config.enroll_presses = static_cast<int>(n);
    else if (key == "finger" && value == "none") config.finger_present = false;
    else if (key == "finger" && number && n < 256) {
      config.finger_on_sensor = static_cast<uint8_t>(n);
      config.finger_present = true;
    }
    else if (key == "finger-match" && number && n <= 1) config.finger_matches = n == 1;
    else if (key == "fingerprint" && (value == "on" || value == "off")) sensor = value == "on";
    else if (key == "firmware" && parse_number(value, 16, n) && n <= 0xFFFF) firmware = static_cast<uint16_t>(n);
    else if (key == "status" || key == "answer") {
      auto rule = parse_rule(value, key == "answer");
      if (!rule) return false;
      rules.push_back(*rule);
    } else {
      return false;
    }
  }
  token_.config = config;
  token_.faults.insert(token_.faults.end(), rules.begin(), rules.end());
  if (sensor) token_.device.has_fingerprint = *sensor;
  if (firmware) token_.device.firmware_version = *firmware;
  if (buffer) token_.device.buffer_size = *buffer;
  return persist();
}

std::string token_interpreter::control(const std::string& request) {
  if (request == "keys") {
    const std::string keys = token_.describe_keys();
    return "keys " + std::to_string(token_.session.keys.size()) + (keys.empty() ? "" : " " + keys);
  }
  if (request.rfind("set ", 0) == 0)
    return configure(request.substr(4)) ? "set " + request.substr(4) : std::string(settings_help);
  return "error: the token takes set SETTINGS and keys";
}

std::optional<bytes> token_interpreter::bulk(uint32_t algorithm, uint8_t direction, std::span<const uint8_t> block) {
  // Directions other than 0 and 1 are refused, and 1 is passed on as true.
  if (!ready_ || direction > 1) return std::nullopt;
  return run_bulk_piece(token_, algorithm, direction == 1, block);
}

bool token_interpreter::set_fingerprint_sensor(bool present) {
  token_.device.has_fingerprint = present;
  return persist();
}

// Only the session is reset, including any open chain and the session keys; the device record and
// fault rules stay.
void token_interpreter::power_cycle() { token_.session = token_session{}; }

bool token_interpreter::persist() {
  // A token in memory only has nothing to write, and encoding its state
  // after every command would cost more than the command.
  if (path_.empty()) return true;
  bytes image = encode_state(token_.device);
  // saved_image_ changes only after a successful save, so a failed write is tried again on the
  // next call.
  if (image == saved_image_) return true;
  if (!save_state_file(path_, image)) return false;
  saved_image_ = std::move(image);
  return true;
}

// The first matching rule answers with its own data and status, and the command is not run.
// Erasing is followed at once by the return, so the invalidated iterator is never used.
std::optional<answer> token_interpreter::fault_answer(const command_unit& unit) {
  const uint8_t cla = unit.cla & static_cast<uint8_t>(~CHAINING_BIT);
  for (auto it = token_.faults.begin(); it != token_.faults.end(); ++it) {
    if ((it->cla >= 0 && it->cla != cla) || it->ins != unit.ins || (it->p1 >= 0 && it->p1 != unit.p1)) continue;
    answer out{it->data, it->sw};
    if (it->remaining > 0 && --it->remaining == 0) token_.faults.erase(it);
    return out;
  }
  return std::nullopt;
}

answer token_interpreter::execute(const command_unit& unit, size_t unit_length) {
  // Faults come before the length and chain checks, so their answers also skip the ANSWER_LIMIT
  // and Le checks below.
  if (auto fault = fault_answer(unit)) return *fault;
  // A unit longer than the buffer the token reports never fits it.
  if (unit_length > token_.device.buffer_size) {
    token_.session.chain = chain_state{};
    return answer{{}, SW_WRONG_LENGTH};
  }
  const uint8_t cla = unit.cla & static_cast<uint8_t>(~CHAINING_BIT);
  uint16_t refusal = 0;
  const command_route* route = find_route(cla, unit.ins, unit.p1, unit.p2, refusal);
  if (!route) {
    token_.session.chain = chain_state{};
    return answer{{}, refusal};
  }
  // A command the host gives an expected length may have to leave no trace.
  std::optional<device_record> before;
  // Only the device record is snapshotted, and only for an Le below 65536. Session changes made by
  // the command are not rolled back.
  if (unit.le && unit.le < 65536) before = token_.device;
  answer out;
  try {
    bytes whole;
    command_unit c = unit;
    c.cla = cla;
    const chain_step step = gather_chain(token_.session.chain, *route, unit, cla, whole);
    if (step == chain_step::pending) return out;
    if (step == chain_step::complete) c.data = whole;
    route->handle(token_, c, out);
  } catch (const token_error& e) {
    out = answer{{}, e.sw};
  } catch (const std::bad_alloc&) {
    // An allocation failure answers with 0x6581, the same status handle gives when a change cannot
    // be saved.
    out = answer{{}, 0x6581};
  }
  if (out.data.size() > ANSWER_LIMIT) out = answer{{}, SW_WRONG_LENGTH};
  // An answer longer than the host expects is not given: the status names
  // the length it would have, and the command leaves no trace.
  if (unit.le && out.data.size() > unit.le) {
    const size_t n = out.data.size();
    out = answer{{}, n <= 0xFF ? static_cast<uint16_t>(SW_WRONG_LE | n) : uint16_t{SW_WRONG_LENGTH}};
    if (before) token_.device = std::move(*before);
  }
  return out;
}

std::vector<uint8_t> token_interpreter::handle(const uint8_t* command, size_t length) {
  answer out;
  if (!ready_) {
    out.sw = SW_UNKNOWN;
    return with_status(std::move(out));
  }
  // The raw length goes on to execute to be compared with the reported buffer size.
  auto unit = command ? parse_unit(std::span(command, length)) : std::nullopt;
  if (!unit) {
    out.sw = SW_WRONG_LENGTH;
    return with_status(std::move(out));
  }
  // The last saved image, not the current device, is the rollback point, so a failed write returns
  // the token to what the file holds.
  const bytes before = saved_image_;
  out = execute(*unit, length);
  if (!persist()) {
    // The change could not be made durable: undo it and say so.
    if (auto device = decode_state(before)) token_.device = std::move(*device);
    out = answer{{}, 0x6581};
  }
  return with_status(std::move(out));
}

}  // namespace tokensim
