#pragma once
// A slot: one application of one token, with its login state and the
// objects it shows. Slots outlive their token: unplugged, a slot stays in
// the list without a token, and gets it back when the same token returns.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "attributes.h"
#include "public_keys.h"
#include "skf.h"

namespace vk_pkcs11 {

class skf_binding;

// A connected token, shared by the slots of its applications.
struct token_device {
  std::string name;  // as the SKF library lists it
  DEVHANDLE handle = nullptr;
  DEVINFO info{};
};

enum class login_state { none, user, so };

// Where an object lives: on the token, or (secret keys) in the module for
// the session that made it.
enum class object_kind { certificate, public_key, private_key, data, secret_key };

struct token_object {
  CK_OBJECT_HANDLE handle = 0;
  object_kind kind = object_kind::data;
  std::string container;  // keys and certificates
  bool sign_pair = true;  // keys and certificates: the signing or the encryption pair
  std::string file;       // data objects
  std::optional<public_key> key;
  bytes secret;                  // a secret key's value
  CK_SESSION_HANDLE creator = 0;  // the session of a session object
  attribute_set attributes;
  std::set<CK_ATTRIBUTE_TYPE> sensitive;
  bool is_private() const { return attributes.bool_of(CKA_PRIVATE).value_or(false); }
};

struct slot {
  CK_SLOT_ID id = 0;
  std::string serial;    // the token's serial number, from its information
  std::string app_name;  // the application this slot shows
  std::shared_ptr<token_device> device;  // null while the token is away
  HAPPLICATION app = nullptr;
  login_state login = login_state::none;
  unsigned generation = 0;  // counts the token's arrivals; sessions of an earlier one are gone
  std::string so_pin;  // kept while the administrator is logged in, for C_InitPIN
  std::vector<token_object> objects;
  bool objects_loaded = false;
  std::vector<token_object> session_objects;
  // Object handles stay the same for the same object across reloads.
  std::map<std::string, CK_OBJECT_HANDLE> handles;

  bool present() const { return device != nullptr && app != nullptr; }
  void forget_login();
  // A token or session object by its handle.
  const token_object* object(CK_OBJECT_HANDLE handle) const;
  // Forgets session objects (all of a session, or one), wiping their values.
  void drop_session_objects(const std::function<bool(const token_object&)>& which);
};

// A container of the slot's application, open for one operation.
class open_container {
public:
  open_container(skf_binding& skf, HAPPLICATION app, const std::string& name);
  ~open_container();
  open_container(const open_container&) = delete;
  open_container& operator=(const open_container&) = delete;
  ULONG status() const { return rc_; }
  HCONTAINER handle() const { return handle_; }

private:
  skf_binding& skf_;
  HCONTAINER handle_ = nullptr;
  ULONG rc_;
};

// The bytes of CKA_ID for a container, and back: names of the form "#hex"
// carry binary IDs.
bytes container_id(const std::string& container);
std::optional<std::string> container_name_for_id(const bytes& id);

// Reads what the slot's application holds into slot.objects: certificates,
// keys and the files readable in the current login state. SAR_OK or the
// SKF code of the failure that stopped it.
ULONG load_objects(skf_binding& skf, slot& s, CK_OBJECT_HANDLE& next_handle);

// Name lists of the SKF library ("a\0b\0\0"), asked for by size first.
ULONG read_name_list(const std::function<ULONG(char*, ULONG*)>& enumerate, std::vector<std::string>& names);

// The text of a fixed-width, zero-filled field of an SKF structure.
std::string field_text(const char* field, size_t size);

// Names the module keeps out of sight: the token's own MAC application and
// container.
bool is_internal_name(const std::string& name);

}  // namespace vk_pkcs11
