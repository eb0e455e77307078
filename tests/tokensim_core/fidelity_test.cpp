// The virtual token against the command table: for every command, a
// well-formed unit gets the token's answer, and the malformed variants of it
// (a header byte the table does not give, a byte too many, a byte too few)
// get the status a real token gives. The token's strictness is under test
// here, so that the library cannot come to rely on a lenient token.
#include <gtest/gtest.h>

#include <functional>

#include "token_client.h"

namespace {

using namespace test;
using tokensim::token_interpreter;

// Status words named for the malformed variant that expects them; 0x9000 is the answer to a
// well-formed unit.
constexpr uint16_t OK = 0x9000, WRONG_LENGTH = 0x6700, WRONG_P1P2 = 0x6A86, WRONG_DATA = 0x6A80;
// The fixture's session key uses this algorithm, as do the records built below.
constexpr uint16_t SM4_ECB = 0x0401;
// Marks a row with no wrong P1 or P2 to try. Being outside 0–255, it never equals a real header
// byte.
constexpr int NONE = -1;

// Little-endian 32-bit value for the fields that records keep in host order. For example,
// le32(256) gives 00 01 00 00.
bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Left-pads with zeros to width bytes, e.g. {1} in 128 gives 127 zeros then 01. width must be at
// least value.size().
bytes right_in(const bytes& value, size_t width) {
  bytes out(width - value.size(), 0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
// Copy of n bytes starting at from; from + n must not pass b.size().
bytes slice(const bytes& b, size_t from, size_t n) { return bytes(b.begin() + long(from), b.begin() + long(from + n)); }

// A token with a logged-in application (both PINs verified), an SM2
// container "keys" with a signing pair, an RSA container "rsa" (keyed on
// demand), a 64-byte file "f" and an SM4 session key.
class table_token {
public:
  table_token() {
    // With no waits, the interactive signature rows are answered at once rather than with the
    // waiting status.
    token.config().interactive_waits = 0;
    EXPECT_TRUE(token.configure("fingerprint=on"));
    const opened o = host.logged_in();
    app = o.app;
    EXPECT_EQ(app, 2);  // after the MAC application: the file rows address it in P1 P2
    container = o.container;
    EXPECT_EQ(host.verify_pin(app, 0, "admin123").sw, OK);
    const reply pair = host.send(cmd::gen_ecc_key_pair, {.data = cat({ids(), be32(256)})});
    EXPECT_EQ(pair.sw, OK);
    sm2_public = pair.data;
    rsa_container = host.create_container(app, "rsa");
    key = host.set_session_key(app, container, SM4_ECB, bytes(16, 0x2B));
    // The file command addresses the application in P1 (high byte) and P2 (low byte). Application
    // 2 gives P1 0, P2 2, the values the file rows of ROWS are written with.
    EXPECT_EQ(host.send(cmd::create_file, {.p1 = uint8_t(app >> 8), .p2 = uint8_t(app), .data = file_record("f")}).sw,
              OK);
    host.authenticate_device();
  }

  // Four bytes: application handle, then container handle, both big-endian.
  bytes ids() const { return cat({be16(app), be16(container)}); }
  bytes rsa_ids() const { return cat({be16(app), be16(rsa_container)}); }
  // Six bytes: ids() followed by the session key's handle.
  bytes key_ids() const { return cat({ids(), be16(key)}); }
  // The container's SM2 public key in the form the commands take: bit length 256, then 64 bytes.
  bytes sm2_form() const { return cat({be32(256), sm2_public}); }
  reply send(cmd id, command_args args = {}) { return host.send(id, args); }

  static bytes file_record(const std::string& name) {
    // Name zero-padded to 32 bytes, a big-endian size of 64, then two little-endian words of 0xFF,
    // 44 bytes in all. The name must fit in 32 bytes.
    bytes r(32, 0);
    std::copy(name.begin(), name.end(), r.begin());
    return cat({r, be32(64), le32(0xFF), le32(0xFF)});
  }
  static bytes application_record(const std::string& name) {
    // Name in 32 bytes, then two 16-byte PIN fields, each holding '1' then zeros and each followed
    // by a big-endian 3. A little-endian 0xFF and a big-endian 0 close it: 80 bytes.
    bytes n(32, 0), admin(16, 0), user(16, 0);
    std::copy(name.begin(), name.end(), n.begin());
    admin[0] = user[0] = '1';
    return cat({n, admin, be32(3), user, be32(3), le32(0xFF), be32(0)});
  }
  // app, offset 0, [length,] name length, name
  bytes file_access(bool with_length) const {
    // With the length the access is 9 bytes (four 16-bit fields and the one-byte name); without
    // it, 7.
    return cat({be16(app), be16(0), with_length ? be16(16) : bytes(), be16(1), text("f")});
  }

  // The RSA container's signing pair, 1024 bits; its public form A.
  bytes rsa_form() {
    // The pair is generated once per fixture; later calls reuse rsa_public, so repeated calls send
    // no command.
    if (rsa_public.empty()) {
      const reply r = send(cmd::gen_rsa_key_pair, {.data = cat({rsa_ids(), be16(1024)})});
      EXPECT_EQ(r.sw, OK);
      rsa_public = r.data;
    }
    return cat({be32(1024), rsa_public});
  }
  // An RSAPRIVATEKEYBLOB made by the token's external pair.
  bytes rsa_blob() {
    // Every call generates a new external pair and builds the blob from it. The blob is a
    // little-endian header of 0x00010000 and 1024, the 260 public bytes from offset 8 of the
    // export, then the private export.
    const reply priv = send(cmd::gen_ext_rsa_key_pair, {.p1 = 1, .p2 = 1, .data = be16(1024)});
    const reply pub = send(cmd::export_ext_rsa_pub_key, {.p1 = 1});
    EXPECT_EQ(priv.sw, OK);
    EXPECT_EQ(pub.sw, OK);
    return cat({le32(0x00010000), le32(1024), slice(pub.data, 8, 260), priv.data});
  }
  // The external pair in the token's memory, sent as the host does: 268
  // bytes chained, then the other 896.
  void rsa_to_ram() {
    // The split at 268 is the 8-byte header plus the 260 public bytes. The remaining 896 are taken
    // to be exactly the private part.
    const bytes blob = rsa_blob();
    auto first = build_command(cmd::import_ext_rsa_key_pair_to_ram, {.p1 = 1, .data = slice(blob, 0, 268)});
    // Only the first unit carries the chaining bit; the unchained second unit completes the
    // import.
    first->set_chaining();
    EXPECT_EQ(host.send(*first).sw, OK);
    EXPECT_EQ(send(cmd::import_ext_rsa_key_pair_to_ram, {.p1 = 1, .data = slice(blob, 268, 896)}).sw, OK);
  }
  // A pair made by the token as an external one: private scalar, x, y.
  struct sm2_pair {
    bytes d, x, y;
  };
  sm2_pair ext_sm2() {
    const reply priv = send(cmd::gen_ext_sm2_key_pair, {.p1 = 2, .p2 = 1, .data = be16(256)});
    const reply pub = send(cmd::export_ext_sm2_pub_key, {.p1 = 2});
    EXPECT_EQ(priv.sw, OK);
    EXPECT_EQ(pub.sw, OK);
    // Each value is the low 32 bytes of a 64-byte field. d is at bytes 32–63 of the private
    // export. After the 8-byte header of the public export, x is at 40–71 and y at 104–135.
    return {slice(priv.data, 32, 32), slice(pub.data, 8 + 32, 32), slice(pub.data, 8 + 64 + 32, 32)};
  }
  // The cipher form of plain under the container's signing key.
  bytes sm2_cipher(const bytes& plain) {
    // The length field is the plaintext length L, and the reply is the cipher form, 105 + L bytes.
    const reply r = send(cmd::ex_ecc_encrypt, {.data = cat({sm2_form(), be32(uint32_t(plain.size())), plain})});
    EXPECT_EQ(r.sw, OK);
    return r.data;
  }
  bytes sm2_signature(const bytes& digest) {
    const reply r = send(cmd::ecc_sign_data, {.p1 = 2, .data = cat({ids(), digest})});
    EXPECT_EQ(r.sw, OK);
    // Drops the 4-byte prefix of the 68-byte reply and keeps r ‖ s.
    return slice(r.data, 4, 64);
  }
  // Opens an encryption or decryption with the fixture key: IV length 0 and no IV, padding field
  // 0, then a final 0.
  void cipher_init(cmd init) { EXPECT_EQ(send(init, {.data = cat({key_ids(), be16(0), be32(0), be32(0)})}).sw, OK); }
  // The MAC is opened with a 16-byte IV of ones.
  void mac_init() { EXPECT_EQ(send(cmd::mac_init, {.data = cat({key_ids(), be16(16), bytes(16, 1), be32(0), be32(0)})}).sw, OK); }
  // Stores a 3-byte certificate with type byte 1, so the export and delete rows have one to act
  // on.
  void import_certificate() { EXPECT_EQ(send(cmd::import_certificate, {.data = cat({ids(), {1}, be32(3), text("abc")})}).sw, OK); }

  token_interpreter token{""};
  token_client host{token};
  uint16_t app = 0, container = 0, rsa_container = 0, key = 0;
  bytes sm2_public, rsa_public;
};

using data_fn = std::function<bytes(table_token&)>;

struct row {
  cmd id;
  // Header bytes of the well-formed unit; each wrong P1 or P2 variant changes only one of them.
  uint8_t p1, p2;
  data_fn data;              // may send what the command needs first
  uint16_t accepted;         // the answer to the well-formed unit
  int wrong_p1 = NONE;       // a P1 the table does not give the command
  int wrong_p2 = NONE;
  uint16_t longer = 0;       // with one byte appended; 0: the command takes any length
  uint16_t shorter = 0;      // with the last byte cut
  // 0 sends the unit whole. Otherwise the first unit holds this many bytes and the rest follows in
  // units of at most 1000.
  size_t chain_at = 0;       // sent chained, the opening piece this long
  // Expected length handed to build_command, e.g. 8 for gen_random or 16 for read_file.
  int32_t le = 0;
};

bytes none(table_token&) { return {}; }
bytes app_id(table_token& t) { return be16(t.app); }
bytes container_ids(table_token& t) { return t.ids(); }
// ids() followed by a 32-byte digest of 0x5C: 36 bytes.
bytes digest32(table_token& t) { return cat({t.ids(), bytes(32, 0x5C)}); }

// Fresh random before a command that answers a challenge.
data_fn after_random(uint8_t p1, data_fn data) {
  // Asks for 16 random bytes with the given P1 before building the data, so the command that
  // answers a challenge finds one on the token. The zero-filled answers below are expected to get
  // a 0x63Cx status rather than a format status.
  return [p1, data](table_token& t) {
    EXPECT_EQ(t.send(cmd::gen_random, {.p1 = p1, .le = 16}).sw, OK);
    return data(t);
  };
}

// Positional fields: id, P1, P2, data, accepted, then optionally wrong P1, wrong P2, longer,
// shorter, chain_at and Le. The gen_random row {…, OK, 2, 1, 0, 0, 0, 8} tries P1 2 and P2 1 and
// has no length variants. It is not chained and uses Le 8. Rows must follow the order of cmd.
const row ROWS[] = {
    // device
    {cmd::set_label, 0, 0, [](table_token&) { return text("label"); }, OK, 1, 1},
    {cmd::get_dev_info, 0, 0, none, OK, 2, 1},
    {cmd::get_short_dev_info, 1, 0, none, OK, NONE, 1},
    {cmd::dev_auth, 0, 0, after_random(0, [](table_token&) { return bytes(16, 0); }), 0x63C9, 1},
    {cmd::change_dev_auth_key_ex, 0, 0, [](table_token&) { return bytes(16, 3); }, OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::gen_random, 0, 0, none, OK, 2, 1, 0, 0, 0, 8},
    {cmd::get_fs_max_cap, 0, 0, none, OK, 1, 1},
    {cmd::get_raw_hwsn, 0, 0, none, OK, 1, 1},
    {cmd::read_oem_info, 0, 0x10, none, OK, NONE, NONE, 0, 0, 0, 16},
    {cmd::write_oem_info, 0, 0x10, [](table_token&) { return bytes(8, 1); }, OK},
    // PIN
    {cmd::get_pin_info, 0, 1, app_id, OK, 1, 2, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::change_pin, 0, 1, after_random(0, [](table_token& t) { return cat({app_id(t), bytes(20, 0)}); }), 0x63C2,
     NONE, 2},
    {cmd::verify_pin, 0, 1, after_random(0, [](table_token& t) { return cat({app_id(t), bytes(16, 0)}); }), 0x63C2,
     NONE, 2},
    {cmd::change_pin_ms, 1, 1,
     after_random(0, [](table_token& t) { return cat({app_id(t), bytes(16, 0), text("5678")}); }), 0x63C2, NONE, 2},
    {cmd::verify_pin_ms, 1, 1, [](table_token& t) { return cat({app_id(t), pin_key("user1234", false)}); }, OK, NONE,
     2, 0x63C2, 0x63C1},
    {cmd::unblock_pin, 0, 0, after_random(0, [](table_token& t) { return cat({app_id(t), bytes(20, 0)}); }), 0x63C2,
     2},
    {cmd::unblock_pin_ms, 0, 1,
     after_random(0, [](table_token& t) { return cat({app_id(t), bytes(16, 0), text("5678")}); }), 0x63C2, 2, 2},
    {cmd::remote_unblock_pin, 1, 0, after_random(1, [](table_token& t) { return cat({app_id(t), bytes(20, 0)}); }),
     0x63C2, 2, 1},
    {cmd::clear_secure_state, 0, 0, app_id, OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    // application
    {cmd::create_application, 0, 0, [](table_token&) { return table_token::application_record("other"); }, OK, 1, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::update_application, 0, 0,
     [](table_token& t) { return cat({app_id(t), table_token::application_record("bank")}); }, OK, 1, 1, WRONG_LENGTH,
     WRONG_LENGTH},
    {cmd::enum_application, 0, 0, none, OK, 1, 1},
    {cmd::delete_application, 0, 0, [](table_token&) { return text("bank"); }, OK, 1, 1, 0x6A88, 0x6A88},
    {cmd::open_application, 0, 0, [](table_token&) { return text("bank"); }, OK, 1, 1, 0x6A88, 0x6A88},
    {cmd::close_application, 0, 0, app_id, OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::get_app_extended_info, 0, 0, app_id, OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    // file (P1 P2: the application)
    {cmd::create_file, 0, 2, [](table_token&) { return table_token::file_record("g"); }, OK, NONE, NONE, WRONG_LENGTH,
     WRONG_LENGTH},
    {cmd::delete_file, 0, 2, [](table_token&) { return text("f"); }, OK, NONE, NONE, 0x6A93},
    {cmd::enum_files, 0, 2, none, OK},
    {cmd::get_file_info, 0, 2, [](table_token&) { return text("f"); }, OK, NONE, NONE, 0x6A93},
    {cmd::read_file, 0, 0, [](table_token& t) { return t.file_access(true); }, OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH, 0,
     16},
    {cmd::write_file, 0, 0, [](table_token& t) { return cat({t.file_access(false), be16(4), bytes(4, 9)}); }, OK, 1, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::set_mfs_cursor, 0, 0, none, OK},
    {cmd::crypt_read_file, 1, 0, [](table_token& t) { return cat({t.file_access(true), t.key_ids()}); }, OK, 2, 1,
     WRONG_LENGTH, WRONG_LENGTH, 0, 16},
    {cmd::crypt_write_file, 1, 0,
     [](table_token& t) { return cat({t.file_access(false), be16(4), t.key_ids(), bytes(4, 9)}); }, OK, 2, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    // container and certificate
    {cmd::create_container, 0, 0, [](table_token& t) { return cat({app_id(t), text("new")}); }, OK, 1, 1, 0, 0, 0, 2},
    {cmd::open_container, 0, 0, [](table_token& t) { return cat({app_id(t), text("keys")}); }, OK, 1, 1, 0x6A88,
     0x6A88, 0, 2},
    {cmd::close_container, 0, 0, container_ids, OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::enum_containers, 0, 0, app_id, OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::delete_container, 0, 0, [](table_token& t) { return cat({app_id(t), text("keys")}); }, OK, 1, 1, 0x6A88,
     0x6A88},
    {cmd::get_container_info, 0, 0, [](table_token& t) { return cat({app_id(t), text("keys")}); }, OK, 1, 1, 0x6A88,
     0x6A88, 0, 11},
    {cmd::get_container_name, 0, 0, container_ids, OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::import_certificate, 0, 0, [](table_token& t) { return cat({t.ids(), {1}, be32(3), text("abc")}); }, OK, 1, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::export_certificate, 1, 0,
     [](table_token& t) {
       // The export needs a stored certificate; the row's data is only the handles.
       t.import_certificate();
       return t.ids();
     },
     OK, 2, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::set_container_ext_info, 0, 1, [](table_token& t) { return cat({t.ids(), text("info")}); }, OK},
    {cmd::delete_key_pair, 1, 0, container_ids, OK, 2, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::delete_certificate, 1, 0,
     [](table_token& t) {
       // Deletion likewise needs a certificate present to remove.
       t.import_certificate();
       return t.ids();
     },
     OK, 2, 1, WRONG_LENGTH, WRONG_LENGTH},
    // RSA
    {cmd::gen_rsa_key_pair, 0, 0, [](table_token& t) { return cat({t.rsa_ids(), be16(1024)}); }, OK, 1, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::import_rsa_key_pair, 0, 0,
     [](table_token& t) {
       // Called only so the RSA container holds a pair. The zero-filled key material is then
       // answered with 0x6984. With chain_at 148 the opening unit runs to the end of the 1168
       // length field: 4 + 4 + 4 + 128 + 4 + 4. The 1168 bytes follow as units of 1000 and 168.
       t.rsa_form();
       return cat({t.rsa_ids(), be32(SM4_ECB), be32(128), bytes(128, 0), be32(0), be32(1168), bytes(1168, 0)});
     },
     0x6984, 1, 1, 0, 0, 148},
    {cmd::rsa_sign_data, 2, 0x80,
     [](table_token& t) {
       // The row's header is P1 2, P2 0x80, and 0x55 is the P1 the table does not give.
       t.rsa_form();
       return cat({t.rsa_ids(), bytes(20, 1)});
     },
     OK, 0x55, 1},
    {cmd::rsa_export_session_key, 0, 0,
     [](table_token& t) { return cat({t.ids(), be32(SM4_ECB), t.rsa_form()}); }, OK, 1, 1, WRONG_LENGTH,
     WRONG_LENGTH},
    {cmd::rsa_export_session_key_ex, 0, 0, [](table_token& t) { return cat({t.key_ids(), t.rsa_form()}); }, OK, 1, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::rsa_verify, 2, 0x80,
     [](table_token& t) { return cat({t.rsa_form(), be32(20), bytes(20, 1), be16(128), bytes(128, 0)}); }, 0x6A98,
     0x55, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ex_rsa_pub_key_operation, 0, 0,
     [](table_token& t) { return cat({t.rsa_form(), be32(128), right_in({1}, 128)}); }, OK, 2, 1, WRONG_LENGTH,
     WRONG_LENGTH},
    {cmd::ex_rsa_pub_key_encrypt, 1, 0, [](table_token& t) { return cat({t.rsa_form(), be32(16), bytes(16, 1)}); }, OK,
     2, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::rsa_public, 1, 0,
     [](table_token& t) {
       // Each row that uses the container's private or public key makes sure the pair exists
       // first. The 128-byte input is the value 1 right-aligned.
       t.rsa_form();
       return cat({t.rsa_ids(), right_in({1}, 128)});
     },
     OK, 2, 1},
    {cmd::rsa_private, 1, 0,
     [](table_token& t) {
       t.rsa_form();
       return cat({t.rsa_ids(), right_in({1}, 128)});
     },
     OK, 2, 1},
    {cmd::rsa_encrypt, 1, 0,
     [](table_token& t) {
       t.rsa_form();
       return cat({t.rsa_ids(), bytes(16, 1)});
     },
     OK, 2, 1},
    {cmd::rsa_decrypt, 1, 0,
     [](table_token& t) {
       // For 128 zero bytes the answer to the well-formed unit is 0x6984, not 0x9000.
       t.rsa_form();
       return cat({t.rsa_ids(), bytes(128, 0)});
     },
     0x6984, 2, 1},
    {cmd::rsa_sign_ex, 1, 0x80,
     [](table_token& t) {
       t.rsa_form();
       return cat({t.rsa_ids(), bytes(20, 1)});
     },
     OK, 2, 0x81},
    {cmd::rsa_verify_ex, 1, 0x80,
     [](table_token& t) {
       t.rsa_form();
       // An all-zero signature gives 0x6A98, the status of a failed verification.
       return cat({t.rsa_ids(), be32(20), bytes(20, 1), bytes(128, 0)});
     },
     0x6A98, 2, 0x81},
    {cmd::import_ext_rsa_key_pair, 1, 0, [](table_token& t) { return cat({t.rsa_ids(), t.rsa_blob()}); }, OK, 2, 1, 0,
     WRONG_LENGTH, 4},
    {cmd::gen_rsa_key_pair_ex, 1, 0, [](table_token& t) { return cat({t.rsa_ids(), be16(1024)}); }, OK, 2, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::gen_ext_rsa_key_pair, 1, 1, [](table_token&) { return be16(1024); }, OK, 3, 0, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::export_ext_rsa_pub_key, 1, 0,
     [](table_token& t) {
       // Building a blob leaves an external RSA pair on the token for the export to read; the
       // export itself sends no data.
       t.rsa_blob();
       return bytes();
     },
     OK, 3, 1},
    {cmd::import_ext_rsa_key_pair_to_ram, 1, 0, [](table_token& t) { return t.rsa_blob(); }, OK, 3, 1, 0, WRONG_LENGTH,
     268},
    {cmd::rsa_operation, 1, 0,
     [](table_token& t) {
       // rsa_operation works on the pair imported into the token's memory, so rsa_to_ram runs
       // first.
       t.rsa_to_ram();
       return right_in({1}, 128);
     },
     OK, 2, 1},
    {cmd::rsa_sign_interactive, 1, 0x80,
     [](table_token& t) {
       t.rsa_form();
       // The same leading 16-bit zero as the interactive SM2 request.
       return cat({be16(0), t.rsa_ids(), bytes(20, 1)});
     },
     OK, 2},
    {cmd::rsa_sign_interactive_cancel, 1, 0x80, none, OK, 2},
    // ECC
    {cmd::gen_ecc_key_pair, 0, 0, [](table_token& t) { return cat({t.ids(), be32(256)}); }, OK, 1, 1, WRONG_LENGTH,
     WRONG_LENGTH},
    {cmd::import_ecc_key_pair, 0, 0,
     [](table_token& t) {
       // A 16-byte session key is wrapped under the container's public key, and the external
       // scalar d is encrypted under that session key with SM4-ECB. The record reuses pieces of
       // the cipher form: byte 0x04 with its 96 bytes from offset 5, and the 16 cipher bytes from
       // offset 105.
       const table_token::sm2_pair pair = t.ext_sm2();
       const bytes session(16, 0x6E);
       const bytes form = t.sm2_cipher(session);
       return cat({t.ids(), be32(0x00020400), be32(SM4_ECB), be32(256), {0x04}, slice(form, 5, 96), be32(16),
                   slice(form, 105, 16), be32(256), pair.x, pair.y, be32(32), sm4_ecb(session, pair.d, true)});
     },
     OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ecc_sign_data, 2, 0, digest32, OK, 0x55, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ecc_verify, 0, 0,
     [](table_token& t) {
       const bytes digest(32, 0x5C);
       return cat({t.sm2_form(), be32(32), digest, t.sm2_signature(digest)});
     },
     OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ecc_export_session_key, 0, 0, [](table_token& t) { return cat({t.ids(), t.sm2_form(), be32(SM4_ECB)}); }, OK,
     1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ex_ecc_encrypt, 0, 0, [](table_token& t) { return cat({t.sm2_form(), be32(16), bytes(16, 1)}); }, OK, 1, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ecc_export_session_key_ex, 0, 0, [](table_token& t) { return cat({t.key_ids(), t.sm2_form()}); }, OK, 2, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::generate_agreement_data_with_ecc, 0, 0,
     [](table_token& t) { return cat({t.ids(), be32(SM4_ECB), be32(4), text("1234")}); }, OK, 1, 1, WRONG_LENGTH,
     WRONG_LENGTH},
    {cmd::generate_agreement_data_and_key_with_ecc, 0, 0,
     [](table_token& t) {
       return cat({t.ids(), be32(SM4_ECB), t.sm2_form(), t.sm2_form(), be32(2), text("ab"), be32(2), text("cd")});
     },
     OK, 2, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::generate_key_with_ecc, 0, 0,
     [](table_token& t) {
       // A fresh initiator step supplies the agreement id, read from bytes 68–71 of its 72-byte
       // reply.
       const reply r = t.send(cmd::generate_agreement_data_with_ecc,
                              {.data = cat({t.ids(), be32(SM4_ECB), be32(2), text("ab")})});
       EXPECT_EQ(r.sw, OK);
       return cat({t.ids(), slice(r.data, 68, 4), t.sm2_form(), t.sm2_form(), be32(2), text("cd")});
     },
     OK, 2, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::export_public_key, 1, 0, container_ids, OK, 2, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ecc_pri_decrypt, 1, 0,
     [](table_token& t) { return cat({t.ids(), be32(16), t.sm2_cipher(bytes(16, 4))}); }, OK, 2, 1, WRONG_LENGTH,
     WRONG_LENGTH},
    {cmd::ecc_sign_data_ex, 2, 1, digest32, OK, 1, 2, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::import_ext_ecc_key_pair, 0, 0,
     [](table_token& t) {
       const table_token::sm2_pair pair = t.ext_sm2();
       // x, y and d are right-aligned in 64-byte fields after a little-endian bit length.
       return cat({t.ids(), le32(256), right_in(pair.x, 64), right_in(pair.y, 64), right_in(pair.d, 64)});
     },
     OK, 2, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::gen_ext_sm2_key_pair, 2, 1, [](table_token&) { return be16(256); }, OK, 3, 0, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::export_ext_sm2_pub_key, 2, 0,
     [](table_token& t) {
       // Called only so an external SM2 pair exists on the token for the export.
       t.ext_sm2();
       return bytes();
     },
     OK, 3, 1},
    {cmd::import_ext_ecc_key_pair_to_ram, 2, 0,
     [](table_token& t) { return cat({le32(0x00020100), le32(256), bytes(128, 0), right_in(t.ext_sm2().d, 64)}); }, OK,
     3, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ecc_operation, 0, 0,
     [](table_token& t) {
       // ecc_operation works on the pair in the token's memory, so one is imported there first.
       // The record's public part is 128 zero bytes.
       EXPECT_EQ(t.send(cmd::import_ext_ecc_key_pair_to_ram,
                        {.p1 = 2, .data = cat({le32(0x00020100), le32(256), bytes(128, 0), right_in(t.ext_sm2().d, 64)})})
                     .sw,
                 OK);
       return bytes(32, 7);
     },
     OK, 2, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ecc_sign_data_interactive, 2, 1, [](table_token& t) { return cat({be16(0), digest32(t)}); }, OK, 1, 2,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::ecc_sign_data_interactive_cancel, 2, 1, none, OK, 1, 2},
    // session key and cipher
    {cmd::import_session_key, 1, 0,
     [](table_token& t) {
       const bytes form = t.sm2_cipher(bytes(16, 8));
       // Here the length field is the whole cipher form, 105 + 16 = 121 bytes, followed by the
       // form.
       return cat({t.ids(), be32(SM4_ECB), be32(uint32_t(form.size())), form});
     },
     OK, 2, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::destroy_session_key, 0, 0, [](table_token& t) { return t.key_ids(); }, OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::generate_session_key, 0, 0, [](table_token& t) { return cat({t.ids(), be32(SM4_ECB)}); }, OK, 1, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::set_session_key, 0, 0, [](table_token& t) { return cat({t.ids(), be32(SM4_ECB), bytes(32, 1)}); }, OK, 2, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::set_session_key_from_file, 1, 0,
     [](table_token& t) { return cat({t.ids(), be32(SM4_ECB), be16(1), be16(1), text("f")}); }, OK, 2, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::encrypt_init, 0, 0, [](table_token& t) { return cat({t.key_ids(), be16(0), be32(1), be32(0)}); }, OK, 1, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::encrypt_update, 0, 0,
     [](table_token& t) {
       // Update and final need an operation of their direction open. cipher_init opens it once,
       // before every variant, so each refused variant must leave it open for the well-formed unit
       // sent last.
       t.cipher_init(cmd::encrypt_init);
       return cat({t.key_ids(), bytes(16, 1)});
     },
     OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::encrypt_final, 0, 0,
     [](table_token& t) {
       t.cipher_init(cmd::encrypt_init);
       return cat({t.key_ids(), bytes(16, 1)});
     },
     OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::decrypt_init, 0, 0, [](table_token& t) { return cat({t.key_ids(), be16(0), be32(0), be32(0)}); }, OK, 1, 1,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::decrypt_update, 0, 0,
     [](table_token& t) {
       t.cipher_init(cmd::decrypt_init);
       return cat({t.key_ids(), bytes(16, 1)});
     },
     OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::decrypt_final, 0, 0,
     [](table_token& t) {
       t.cipher_init(cmd::decrypt_init);
       return cat({t.key_ids(), bytes(16, 1)});
     },
     OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    // digest and MAC
    {cmd::digest_init, 0, 1, none, OK, 2, 9},
    {cmd::digest, 0, 0,
     [](table_token& t) {
       // P2 1 with no data: a digest without an identity value.
       EXPECT_EQ(t.send(cmd::digest_init, {.p2 = 1}).sw, OK);
       return bytes(10, 1);
     },
     OK, 1, 1},
    {cmd::digest_update, 0, 0,
     [](table_token& t) {
       EXPECT_EQ(t.send(cmd::digest_init, {.p2 = 1}).sw, OK);
       return bytes(10, 1);
     },
     OK, 2, 1},
    {cmd::digest_final, 0, 0,
     [](table_token& t) {
       // The final comes straight after init, with nothing hashed.
       EXPECT_EQ(t.send(cmd::digest_init, {.p2 = 2}).sw, OK);
       return bytes();
     },
     OK, 1, 1},
    {cmd::digest_file_update, 0, 0,
     [](table_token& t) {
       EXPECT_EQ(t.send(cmd::digest_init, {.p2 = 1}).sw, OK);
       // Hashes file bytes addressed as read_file does: offset 0, length 16.
       return t.file_access(true);
     },
     OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH, 0, 16},
    {cmd::mac_init, 0, 0, [](table_token& t) { return cat({t.key_ids(), be16(16), bytes(16, 1), be32(0), be32(0)}); },
     OK, 1, 1, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::mac_update, 0, 0,
     [](table_token& t) {
       t.mac_init();
       // 20 bytes are not a whole number of 16-byte blocks. The row has no length variants, so any
       // length is taken.
       return cat({t.key_ids(), bytes(20, 1)});
     },
     OK, 1, 1},
    {cmd::mac_final, 0, 0,
     [](table_token& t) {
       t.mac_init();
       // The MAC final carries only the key handles.
       return t.key_ids();
     },
     OK, 1, 1},
    // fingerprint
    {cmd::create_fingerprint_record, 0, 0, [](table_token& t) { return cat({app_id(t), be16(1), {1, 1, 1}}); }, OK},
    {cmd::enroll_fingerprint, 1, 1, [](table_token& t) { return cat({app_id(t), {1}}); }, OK, 2, 2, WRONG_LENGTH,
     WRONG_LENGTH},
    {cmd::verify_fingerprint, 1, 1, [](table_token& t) { return cat({app_id(t), {0}}); }, OK, 2, 2, WRONG_LENGTH,
     WRONG_LENGTH},
    {cmd::delete_fingerprint, 0xFF, 1, app_id, 0x6A8B, NONE, 2, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::get_fingerprint_info, 0, 1, app_id, OK, NONE, 2, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::get_finger_descriptor, 1, 1, app_id, 0x6A8B, NONE, 2, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::set_fingerprint_formation, 4, 1,
     [](table_token& t) { return cat({app_id(t), {1}, bytes(16, 0), be16(1), {0}}); }, 0x6A8B, 5, 2},
    {cmd::clean_fingerprint, 0, 0, none, OK},
    {cmd::unblock_fingerprint, 1, 1, app_id, OK, 5, 2, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::enable_disable_fingerprint_cfg, 2, 1, app_id, OK, 5, 2, WRONG_LENGTH, WRONG_LENGTH},
    {cmd::enroll_verify_cancel, 0, 0, none, OK, 1, 1},
    {cmd::verify_fingerprint_ex1, 1, 1, [](table_token& t) { return cat({app_id(t), {1}, {1}}); }, OK, 2, 2,
     WRONG_LENGTH, WRONG_LENGTH},
    {cmd::verify_fingerprint_ex2, 1, 1, [](table_token& t) { return cat({t.ids(), {1}}); }, OK, 2, 2, WRONG_LENGTH,
     WRONG_LENGTH},
};

// One unit as the library would build it, then given the header bytes asked
// for (the builder keeps the table's fixed values).
std::unique_ptr<gm_apdu> build_unit(const row& r, uint8_t p1, uint8_t p2, std::span<const uint8_t> data) {
  // The library builder supplies kind, CLA, INS, name and Le. A fresh unit then takes the P1 and
  // P2 asked for, so a wrong-header variant reaches the token as given.
  const auto built = build_command(r.id, {.p1 = p1, .p2 = p2, .data = data, .le = r.le});
  auto unit = std::make_unique<gm_apdu>(built->kind(), built->cla(), built->ins(), p1, p2, built->name());
  // An empty data field is not set on the unit at all.
  if (!data.empty()) unit->set_data(data.data(), data.size());
  if (built->le()) unit->set_le(built->le());
  return unit;
}

reply send_unit(table_token& t, const row& r, uint8_t p1, uint8_t p2, const bytes& data) {
  // Unchained when the row has no chain_at or the data fits in the opening piece.
  if (r.chain_at == 0 || data.size() <= r.chain_at) return t.host.send(*build_unit(r, p1, p2, data));
  // the opening piece, then the rest in pieces, the chaining bit on all but the last
  auto piece = [&](size_t from, size_t n, bool more) {
    auto unit = build_unit(r, p1, p2, std::span(data).subspan(from, n));
    if (more) unit->set_chaining();
    return t.host.send(*unit);
  };
  reply last = piece(0, r.chain_at, true);
  // Stops at the first status other than 0x9000. For 1316 bytes with chain_at 148, the units are
  // 148 and 1000 with the chaining bit, then 168 without it.
  for (size_t at = r.chain_at; at < data.size() && last.sw == OK; at += 1000) {
    const size_t n = std::min<size_t>(1000, data.size() - at);
    last = piece(at, n, at + n < data.size());
  }
  return last;
}

TEST(TokenFidelity, EveryCommandOfTheTable) {
  // The table must have exactly one row per command, in the order of cmd.
  ASSERT_EQ(std::size(ROWS), static_cast<size_t>(cmd::count_)) << "one row per command";
  for (size_t i = 0; i < std::size(ROWS); ++i) {
    const row& r = ROWS[i];
    ASSERT_EQ(static_cast<size_t>(r.id), i) << "rows in the order of the table";
    SCOPED_TRACE(veltrakey::command_info(r.id).name);
    // A fresh fixture per row, so no row sees what another left behind.
    table_token t;
    // data runs once, before all the variants, and its preparatory commands with it. The same
    // bytes are then reused for each variant.
    const bytes data = r.data(t);
    if (r.wrong_p1 != NONE) {
      EXPECT_EQ(send_unit(t, r, uint8_t(r.wrong_p1), r.p2, data).sw, WRONG_P1P2) << "P1";
    }
    if (r.wrong_p2 != NONE) {
      const uint16_t expected = r.id == cmd::digest_init ? WRONG_DATA : WRONG_P1P2;  // P2 names the digest
      EXPECT_EQ(send_unit(t, r, r.p1, uint8_t(r.wrong_p2), data).sw, expected) << "P2";
    }
    if (r.longer) {
      EXPECT_EQ(send_unit(t, r, r.p1, r.p2, cat({data, {0}})).sw, r.longer) << "a byte too many";
    }
    if (r.shorter) {
      EXPECT_EQ(send_unit(t, r, r.p1, r.p2, slice(data, 0, data.size() - 1)).sw, r.shorter) << "short";
    }
    // Sent last: a malformed variant that had changed the token's state shows up here as a wrong
    // answer.
    EXPECT_EQ(send_unit(t, r, r.p1, r.p2, data).sw, r.accepted) << "well-formed";
  }
}

}  // namespace

namespace {

// Length fields, bit lengths and byte orders inside the records: each case
// changes one field of a well-formed unit.
TEST(TokenFidelity, FieldsInsideTheRecords) {
  // One fixture serves every case, and the cases run in array order. The CBC-key case's
  // set_session_key is sent while the array is being built.
  table_token t;
  const bytes form = t.sm2_cipher(bytes(16, 4));
  const bytes digest(32, 0x5C);
  const bytes signature = t.sm2_signature(digest);
  const bytes rsa = t.rsa_form();
  struct field_case {
    const char* what;
    cmd id;
    uint8_t p1, p2;
    bytes data;
    uint16_t sw;
  };
  // The first two cases differ only in the length field: 16 is the plaintext length L, while 121 =
  // 105 + 16 is the length of the whole form.
  const field_case cases[] = {
      {"cipher length L", cmd::ecc_pri_decrypt, 1, 0, cat({t.ids(), be32(16), form}), OK},
      {"the whole form's length instead of L", cmd::ecc_pri_decrypt, 1, 0, cat({t.ids(), be32(121), form}),
       WRONG_LENGTH},
      {"SM2 BitLen 256", cmd::ecc_verify, 0, 0, cat({t.sm2_form(), be32(32), digest, signature}), OK},
      {"SM2 BitLen in host order", cmd::ecc_verify, 0, 0,
       cat({le32(256), t.sm2_public, be32(32), digest, signature}), WRONG_DATA},
      {"SM2 BitLen 255", cmd::ecc_verify, 0, 0, cat({be32(255), t.sm2_public, be32(32), digest, signature}),
       WRONG_DATA},
      {"RSA form A in host order", cmd::rsa_export_session_key, 0, 0,
       cat({t.ids(), be32(SM4_ECB), le32(1024), slice(rsa, 4, 132)}), WRONG_DATA},
      {"RSA form A of 1536 bits", cmd::rsa_export_session_key, 0, 0,
       cat({t.ids(), be32(SM4_ECB), be32(1536), slice(rsa, 4, 132)}), WRONG_DATA},
      {"IV shorter than the block of a CBC key", cmd::encrypt_init, 0, 0,
       cat({t.ids(), be16(t.host.set_session_key(t.app, t.container, 0x402, bytes(16, 1))), be16(8), bytes(8, 0),
            be32(0), be32(0)}),
       WRONG_LENGTH},
      {"padding type 2", cmd::encrypt_init, 0, 0, cat({t.key_ids(), be16(0), be32(2), be32(0)}), WRONG_DATA},
      {"unknown algorithm", cmd::generate_session_key, 0, 0, cat({t.ids(), be32(0x405)}), WRONG_DATA},
      {"RAM record of another algorithm", cmd::import_ext_ecc_key_pair_to_ram, 2, 0,
       cat({le32(0x00020200), le32(256), bytes(128, 0), bytes(64, 1)}), WRONG_DATA},
  };
  // Each case goes through the library builder with its own P1 and P2 and must get exactly the
  // listed status.
  for (const field_case& c : cases)
    EXPECT_EQ(t.send(c.id, {.p1 = c.p1, .p2 = c.p2, .data = c.data}).sw, c.sw) << c.what;
}

TEST(TokenFidelity, ChainsEndWhereTheyAnnounce) {
  table_token t;
  auto opening = [&](uint32_t length) {
    // The opening unit holds the handles, type byte 1 and the announced certificate length, but no
    // certificate bytes.
    auto unit = build_command(cmd::import_certificate, {.data = cat({t.ids(), {1}, be32(length)})});
    unit->set_chaining();
    return t.host.send(*unit).sw;
  };
  auto piece = [&](const bytes& data, bool more) {
    auto unit = build_command(cmd::import_certificate, {.data = data});
    if (more) unit->set_chaining();
    return t.host.send(*unit).sw;
  };
  // a certificate of length zero opens no chain
  EXPECT_EQ(opening(0), WRONG_LENGTH);
  // the announced length is what completes the chain
  EXPECT_EQ(opening(6), OK);
  EXPECT_EQ(piece(text("abc"), true), OK);
  EXPECT_EQ(piece(text("def"), false), OK);
  // The export answers the stored length as a big-endian 32-bit value, then the certificate.
  EXPECT_EQ(t.send(cmd::export_certificate, {.p1 = 1, .data = t.ids()}).data, cat({be32(6), text("abcdef")}));
  // a last piece short of the announced length is refused
  EXPECT_EQ(opening(6), OK);
  // An unchained piece that brings only 3 of the 6 announced bytes ends the chain with 0x6700.
  EXPECT_EQ(piece(text("abc"), false), WRONG_LENGTH);
  // an unfinished chain does not swallow the next command, even one of its kind
  EXPECT_EQ(opening(6), OK);
  EXPECT_EQ(piece(text("abc"), true), OK);
  // While a chain is open, a command of another kind is still answered normally.
  EXPECT_EQ(t.send(cmd::get_container_name, {.data = t.ids()}).data, text("keys"));
  EXPECT_EQ(opening(6), OK);
  EXPECT_EQ(piece(text("ab"), true), OK);
  EXPECT_EQ(opening(2), OK);  // more than the first chain had room for: a new chain
  EXPECT_EQ(piece(text("xy"), false), OK);
  EXPECT_EQ(t.send(cmd::export_certificate, {.p1 = 1, .data = t.ids()}).data, cat({be32(2), text("xy")}));
  // commands that are never chained refuse the chaining bit
  auto chained_label = build_command(cmd::set_label, {.data = text("a")});
  chained_label->set_chaining();
  // set_label carrying the chaining bit gets 0x6884.
  EXPECT_EQ(t.host.send(*chained_label).sw, 0x6884);
}

// A continuation request names what it continues: asking for another
// container's certificate starts that export afresh.
TEST(TokenFidelity, ContinuationsMatchTheirOperation) {
  table_token t;
  const uint16_t other = t.host.create_container(t.app, "other");
  const bytes big(1500, 0x42), small = text("tiny");
  // Each certificate goes in as three units: an opening with the announced length, the first half
  // chained, then the rest unchained. For 1500 bytes that is 750 and 750.
  for (const auto& [container, cert] : {std::pair{t.container, big}, std::pair{other, small}}) {
    auto first = build_command(cmd::import_certificate,
                               {.data = cat({be16(t.app), be16(container), {1}, be32(uint32_t(cert.size()))})});
    first->set_chaining();
    ASSERT_EQ(t.host.send(*first).sw, OK);
    const size_t half = cert.size() / 2;
    auto middle = build_command(cmd::import_certificate, {.data = slice(cert, 0, half)});
    middle->set_chaining();
    ASSERT_EQ(t.host.send(*middle).sw, OK);
    ASSERT_EQ(t.send(cmd::import_certificate, {.data = slice(cert, half, cert.size() - half)}).sw, OK);
  }
  const reply part = t.send(cmd::export_certificate, {.p1 = 1, .data = t.ids()});
  // Asking for the 1500-byte certificate does not give it whole: the answer is 0x6A9E.
  EXPECT_EQ(part.sw, 0x6A9E);
  const reply elsewhere = t.send(cmd::export_certificate, {.p1 = 1, .data = cat({be16(t.app), be16(other)})});
  EXPECT_EQ(elsewhere.sw, OK);
  // The export for the other container is answered in full, its 4 bytes behind their length, not
  // as a continuation of the first.
  EXPECT_EQ(elsewhere.data, cat({be32(4), small}));
}

// An answer longer than the expected length is not given: 0x6Cxx names its
// length, and the command leaves nothing behind.
TEST(TokenFidelity, ExpectedLengthIsHonoured) {
  table_token t;
  auto unit = build_command(cmd::create_container, {.data = cat({be16(t.app), text("brief")})});
  unit->set_le(1);
  // The answer is 2 bytes, so Le 1 is refused with 0x6C02.
  EXPECT_EQ(t.host.send(*unit).sw, 0x6C02);
  // The refused unit created nothing: opening the name finds no container.
  EXPECT_EQ(t.send(cmd::open_container, {.data = cat({be16(t.app), text("brief")})}).sw, 0x6A88);
  unit->set_le(2);
  // With Le 2 the same unit succeeds, and the container can then be opened.
  EXPECT_EQ(t.host.send(*unit).sw, OK);
  EXPECT_EQ(t.send(cmd::open_container, {.data = cat({be16(t.app), text("brief")})}).sw, OK);
}

}  // namespace
