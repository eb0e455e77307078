/*
 * Builds a slot's PKCS #11 object list from what its SKF application holds, and supplies helpers
 * for container IDs, SKF name lists and slot state. load_objects lists the containers and then the
 * files. Each container gives, for its signing pair and then its encryption pair, a certificate
 * object when certificate fields were read and a public key object when a key is known. A private
 * key object appears only when the token itself exports the public key. Files readable in the
 * current login become data objects. object_builder keeps one handle per identity string in
 * slot.handles, so reloads give the same object the same handle.
 */
#include "token.h"

#include <string.h>

#include <algorithm>

#include "skf_binding.h"

namespace vk_pkcs11 {
namespace {

// A container name made of this mark followed by hex digits stands for a binary CKA_ID.
constexpr char binary_id_mark = '#';
// Appended to a container's ID, so the encryption pair's objects differ from the signing pair's.
constexpr uint8_t encryption_pair_mark = 0x01;
// container_name_for_id refuses any name longer than this.
constexpr size_t max_container_name = 39;
// A certificate larger than this is not read.
constexpr size_t max_certificate = 65536;
// The container types whose exported public key blobs can be parsed.
constexpr ULONG rsa_container = 1, sm2_container = 2;
// Attributes of a private key that never leave the token.
const std::set<CK_ATTRIBUTE_TYPE> private_parts = {CKA_VALUE,      CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                                   CKA_PRIME_2,    CKA_EXPONENT_1,       CKA_EXPONENT_2,
                                                   CKA_COEFFICIENT};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads a variable-size value by the size-query convention.
ULONG read_sized(const std::function<ULONG(BYTE*, ULONG*)>& read, size_t limit, bytes& out) {
  // The first call, with a null buffer, learns the size. The second reads into a buffer of that
  // size. A size above `limit` stops with SAR_INDATALENERR before anything is allocated.
  ULONG size = 0;
  if (const ULONG rc = read(nullptr, &size); rc != SAR_OK) return rc;
  if (size > limit) return SAR_INDATALENERR;
  out.assign(size, 0);
  if (const ULONG rc = read(out.data(), &size); rc != SAR_OK) return rc;
  // The second call may report fewer bytes than the first. A larger count is clipped to the
  // buffer.
  out.resize(std::min<size_t>(size, out.size()));
  return SAR_OK;
}

// Appends read-only token objects to slot.objects. A new identity takes next_handle and advances
// it.
class object_builder {
public:
  object_builder(slot& s, CK_OBJECT_HANDLE& next_handle) : slot_(s), next_(next_handle) {}

  token_object& add(object_kind kind, CK_OBJECT_CLASS cls, const std::string& identity, const std::string& label,
                    bool is_private) {
    token_object object;
    object.kind = kind;
    // An identity seen before keeps its handle. For example, with next_ at 7, a new
    // "c/sign/public" gets 7 and next_ becomes 8, and a reload gives it 7 again.
    auto [at, fresh] = slot_.handles.try_emplace(identity, next_);
    if (fresh) ++next_;
    object.handle = at->second;
    object.attributes.set_ulong(CKA_CLASS, cls);
    object.attributes.set_bool(CKA_TOKEN, true);
    object.attributes.set_bool(CKA_PRIVATE, is_private);
    object.attributes.set_bool(CKA_MODIFIABLE, false);
    object.attributes.set_bool(CKA_COPYABLE, false);
    object.attributes.set_bool(CKA_DESTROYABLE, false);
    object.attributes.set_text(CKA_LABEL, label);
    slot_.objects.push_back(std::move(object));
    // The returned reference points into slot.objects and is valid only until the next push_back
    // there.
    return slot_.objects.back();
  }

private:
  slot& slot_;
  CK_OBJECT_HANDLE& next_;
};

// Sets the attributes common to a pair's public and private key objects. The key itself must
// already be set, because add_public_attributes reads it.
void add_key_attributes(token_object& object, const std::string& container, bool sign_pair, const bytes& id,
                        const bytes& subject) {
  object.container = container;
  object.sign_pair = sign_pair;
  attribute_set& a = object.attributes;
  a.set(CKA_ID, id);
  a.set(CKA_SUBJECT, subject);
  a.set(CKA_START_DATE, {});
  a.set(CKA_END_DATE, {});
  a.set_bool(CKA_DERIVE, false);
  a.set_bool(CKA_LOCAL, false);
  a.set_ulong(CKA_KEY_GEN_MECHANISM, CK_UNAVAILABLE_INFORMATION);
  add_public_attributes(*object.key, a);
}

struct pair_contents {
  bytes certificate;
  std::optional<certificate_fields> fields;
  std::optional<public_key> key;  // from the token when it tells, else from the certificate
  bool private_key_present = false;
};

// Gives no key when the library lacks the export entry point, when the export fails, or when the
// blob size does not match the container type. The read is capped at the RSA blob's size.
std::optional<public_key> exported_public_key(skf_binding& skf, HCONTAINER container, ULONG type, bool sign) {
  if (skf.SKF_ExportPublicKey == nullptr) return std::nullopt;
  bytes blob;
  const ULONG rc = read_sized(
      [&](BYTE* out, ULONG* size) { return skf.SKF_ExportPublicKey(container, sign ? TRUE : FALSE, out, size); },
      sizeof(RSAPUBLICKEYBLOB), blob);
  if (rc != SAR_OK) return std::nullopt;
  if (type == rsa_container && blob.size() == sizeof(RSAPUBLICKEYBLOB)) {
    RSAPUBLICKEYBLOB rsa;
    memcpy(&rsa, blob.data(), sizeof rsa);
    return from_rsa_blob(rsa);
  }
  if (type == sm2_container && blob.size() == sizeof(ECCPUBLICKEYBLOB)) {
    ECCPUBLICKEYBLOB ecc;
    memcpy(&ecc, blob.data(), sizeof ecc);
    return from_ecc_blob(ecc);
  }
  return std::nullopt;
}

ULONG read_pair(skf_binding& skf, HCONTAINER container, ULONG type, bool sign, pair_contents& pair) {
  const ULONG rc = read_sized(
      [&](BYTE* out, ULONG* size) { return skf.SKF_ExportCertificate(container, sign ? TRUE : FALSE, out, size); },
      max_certificate, pair.certificate);
  // Only removal aborts the load. Any other failure just means this place holds no certificate.
  if (rc == SAR_DEVICE_REMOVED) return rc;
  if (rc != SAR_OK) pair.certificate.clear();  // no certificate in this place
  if (!pair.certificate.empty()) pair.fields = read_certificate(pair.certificate);
  pair.key = exported_public_key(skf, container, type, sign);
  // A private key is taken as present only when the token exports the public key. A key taken from
  // the certificate alone gives no private key object.
  pair.private_key_present = pair.key.has_value();
  if (!pair.key && pair.fields) pair.key = pair.fields->key;
  return SAR_OK;
}

void add_pair_objects(object_builder& builder, const std::string& container, bool sign, const pair_contents& pair) {
  // For example, container "alice" gives signing ID "alice", and encryption ID "alice" plus byte
  // 01 with the label "alice (encryption)".
  bytes id = container_id(container);
  std::string label = container;
  if (!sign) {
    id.push_back(encryption_pair_mark);
    label += " (encryption)";
  }
  // The identity prefix under which slot.handles keeps this pair's handles.
  const std::string place = container + (sign ? "/sign/" : "/exchange/");
  const bytes subject = pair.fields ? pair.fields->subject : bytes();
  if (pair.fields) {
    token_object& cert = builder.add(object_kind::certificate, CKO_CERTIFICATE, place + "certificate", label, false);
    cert.container = container;
    cert.sign_pair = sign;
    attribute_set& a = cert.attributes;
    a.set_ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    a.set_ulong(CKA_CERTIFICATE_CATEGORY, 0);
    a.set_bool(CKA_TRUSTED, false);
    a.set(CKA_ID, id);
    a.set(CKA_SUBJECT, pair.fields->subject);
    a.set(CKA_ISSUER, pair.fields->issuer);
    a.set(CKA_SERIAL_NUMBER, pair.fields->serial);
    a.set(CKA_VALUE, pair.certificate);
    a.set(CKA_START_DATE, {});
    a.set(CKA_END_DATE, {});
  }
  // Without a key from the token or the certificate, only the certificate object, if any, is made.
  if (!pair.key) return;
  token_object& pub = builder.add(object_kind::public_key, CKO_PUBLIC_KEY, place + "public", label, false);
  pub.key = pair.key;
  add_key_attributes(pub, container, sign, id, subject);
  pub.attributes.set_bool(CKA_VERIFY, sign);
  pub.attributes.set_bool(CKA_ENCRYPT, !sign);
  pub.attributes.set_bool(CKA_VERIFY_RECOVER, false);
  pub.attributes.set_bool(CKA_WRAP, false);
  pub.attributes.set_bool(CKA_TRUSTED, false);
  if (!pair.private_key_present) return;
  token_object& priv = builder.add(object_kind::private_key, CKO_PRIVATE_KEY, place + "private", label, true);
  priv.key = pair.key;
  priv.sensitive = private_parts;
  add_key_attributes(priv, container, sign, id, subject);
  attribute_set& a = priv.attributes;
  a.set_bool(CKA_SIGN, sign);
  a.set_bool(CKA_DECRYPT, !sign);
  a.set_bool(CKA_SIGN_RECOVER, false);
  a.set_bool(CKA_UNWRAP, false);
  a.set_bool(CKA_SENSITIVE, true);
  a.set_bool(CKA_EXTRACTABLE, false);
  // Whether the key was ever outside the token is not known here.
  a.set_bool(CKA_ALWAYS_SENSITIVE, false);
  a.set_bool(CKA_NEVER_EXTRACTABLE, false);
  a.set_bool(CKA_WRAP_WITH_TRUSTED, false);
  a.set_bool(CKA_ALWAYS_AUTHENTICATE, false);
}

ULONG load_container(skf_binding& skf, slot& s, object_builder& builder, const std::string& name) {
  // The container closes when `container` leaves scope, on every return path.
  open_container container(skf, s.app, name);
  if (container.status() != SAR_OK) return container.status();
  ULONG type = 0;
  if (const ULONG rc = skf.SKF_GetContainerType(container.handle(), &type); rc != SAR_OK) return rc;
  // The signing pair is read first, then the encryption pair. A failure in either stops the whole
  // load.
  for (const bool sign : {true, false}) {
    pair_contents pair;
    if (const ULONG rc = read_pair(skf, container.handle(), type, sign, pair); rc != SAR_OK) return rc;
    add_pair_objects(builder, name, sign, pair);
  }
  return SAR_OK;
}

// Whether the current login may read a file with these read rights.
bool readable(ULONG rights, login_state login) {
  // Files readable by anyone need no login. Otherwise the user bit is checked before the
  // administrator bit, so rights carrying both need a user login.
  if (rights == SECURE_ANYONE_ACCOUNT) return true;
  if (rights & SECURE_USER_ACCOUNT) return login == login_state::user;
  if (rights & SECURE_ADM_ACCOUNT) return login == login_state::so;
  return false;
}

ULONG load_file(skf_binding& skf, slot& s, object_builder& builder, const std::string& name) {
  std::string copy = name;
  FILEATTRIBUTE info{};
  if (const ULONG rc = skf.SKF_GetFileInfo(s.app, copy.data(), &info); rc != SAR_OK) return rc;
  // A file the current login cannot read is skipped without error, so logging in and reloading can
  // reveal it.
  if (!readable(info.ReadRights, s.login)) return SAR_OK;
  bytes content(info.FileSize);
  ULONG got = info.FileSize;
  // An empty file is not read but still becomes a data object with an empty value.
  if (info.FileSize != 0) {
    if (const ULONG rc = skf.SKF_ReadFile(s.app, copy.data(), 0, info.FileSize, content.data(), &got); rc != SAR_OK)
      return rc;
    content.resize(std::min<size_t>(got, content.size()));
  }
  token_object& data =
      builder.add(object_kind::data, CKO_DATA, "file/" + name, name, info.ReadRights != SECURE_ANYONE_ACCOUNT);
  data.file = name;
  data.attributes.set_text(CKA_APPLICATION, s.app_name);
  data.attributes.set(CKA_OBJECT_ID, {});
  data.attributes.set(CKA_VALUE, std::move(content));
  return SAR_OK;
}

}  // namespace

open_container::open_container(skf_binding& skf, HAPPLICATION app, const std::string& name) : skf_(skf) {
  // A copy is made because the SKF call takes a writable name.
  std::string copy = name;
  rc_ = skf.SKF_OpenContainer(app, copy.data(), &handle_);
}

open_container::~open_container() {
  // The container is closed only if it was opened; on failure the handle was never valid.
  if (rc_ == SAR_OK) skf_.SKF_CloseContainer(handle_);
}

void slot::forget_login() {
  login = login_state::none;
  // The administrator PIN is wiped before its memory is released.
  if (!so_pin.empty()) explicit_bzero(so_pin.data(), so_pin.size());
  so_pin.clear();
}

const token_object* slot::object(CK_OBJECT_HANDLE handle) const {
  // Token objects are searched before session objects.
  for (const auto* list : {&objects, &session_objects})
    for (const token_object& o : *list)
      if (o.handle == handle) return &o;
  return nullptr;
}

void slot::drop_session_objects(const std::function<bool(const token_object&)>& which) {
  // A secret key's value is wiped before its object is erased.
  std::erase_if(session_objects, [&](token_object& o) {
    if (!which(o)) return false;
    if (!o.secret.empty()) explicit_bzero(o.secret.data(), o.secret.size());
    return true;
  });
}

bytes container_id(const std::string& container) {
  // Binary form means a '#' followed by an even, nonzero number of hex digits. For example,
  // "#0a1B" gives bytes 0a 1b, while "#abc" and "#" stay text.
  const bool binary = container.size() >= 3 && container[0] == binary_id_mark && container.size() % 2 == 1 &&
                      std::all_of(container.begin() + 1, container.end(), is_hex);
  // Any other name is used byte for byte as the ID.
  if (!binary) return bytes(container.begin(), container.end());
  bytes id;
  for (size_t i = 1; i < container.size(); i += 2) id.push_back(static_cast<uint8_t>(std::stoul(container.substr(i, 2), nullptr, 16)));
  return id;
}

std::optional<std::string> container_name_for_id(const bytes& id) {
  // Printable IDs that do not start with '#' become the same text. Anything else becomes '#' and
  // lowercase hex, so bytes 0a 1b give "#0a1b".
  const bool text = !id.empty() && id[0] != binary_id_mark &&
                    std::all_of(id.begin(), id.end(), [](uint8_t b) { return b > 0x20 && b < 0x7F; });
  std::string name;
  if (text) {
    name.assign(id.begin(), id.end());
  } else {
    static const char digits[] = "0123456789abcdef";
    name = binary_id_mark;
    for (uint8_t b : id) {
      name += digits[b >> 4];
      name += digits[b & 15];
    }
  }
  // An empty ID, or a name over 39 characters (for example, binary IDs over 19 bytes), gives no
  // name.
  if (id.empty() || name.size() > max_container_name) return std::nullopt;
  return name;
}

ULONG read_name_list(const std::function<ULONG(char*, ULONG*)>& enumerate, std::vector<std::string>& names) {
  ULONG size = 0;
  if (const ULONG rc = enumerate(nullptr, &size); rc != SAR_OK) return rc;
  // Two extra zero bytes keep the scan below inside the buffer even if the library's list lacks
  // its terminating zeros.
  std::vector<char> list(size + 2, '\0');
  if (const ULONG rc = enumerate(list.data(), &size); rc != SAR_OK) return rc;
  names.clear();
  // Scanning stops at the reported size or at the first empty name, whichever comes first.
  const char* end = list.data() + std::min<size_t>(size, list.size() - 1);
  for (const char* p = list.data(); p < end && *p; p += strlen(p) + 1) names.emplace_back(p);
  return SAR_OK;
}

// Stops at the first zero byte, or at the field's width if there is none.
std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

bool is_internal_name(const std::string& name) { return name == "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7"; }

ULONG load_objects(skf_binding& skf, slot& s, CK_OBJECT_HANDLE& next_handle) {
  // Cleared and marked unloaded first, so a failure midway leaves objects_loaded false with only
  // part of the objects loaded.
  s.objects.clear();
  s.objects_loaded = false;
  object_builder builder(s, next_handle);
  std::vector<std::string> containers, files;
  if (const ULONG rc = read_name_list([&](char* list, ULONG* size) { return skf.SKF_EnumContainer(s.app, list, size); },
                                      containers);
      rc != SAR_OK)
    return rc;
  // The internal container is kept out of the object list.
  for (const std::string& name : containers)
    if (!is_internal_name(name))
      if (const ULONG rc = load_container(skf, s, builder, name); rc != SAR_OK) return rc;
  if (const ULONG rc =
          read_name_list([&](char* list, ULONG* size) { return skf.SKF_EnumFiles(s.app, list, size); }, files);
      rc != SAR_OK)
    return rc;
  for (const std::string& name : files)
    if (const ULONG rc = load_file(skf, s, builder, name); rc != SAR_OK) return rc;
  // Set only once every container and file has loaded.
  s.objects_loaded = true;
  return SAR_OK;
}

}  // namespace vk_pkcs11
