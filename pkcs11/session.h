#pragma once
// Sessions and the operations a session has under way.
#include <array>
#include <map>
#include <vector>

#include <optional>
#include <string>

#include "attributes.h"
#include "public_keys.h"
#include "skf.h"

namespace vk_pkcs11 {

struct slot;

// A signature, verification, cipher or digest under way. The token's digest
// handle (when the mechanism hashes) takes the data as it comes; other
// mechanisms gather it for one token operation at the end.
struct crypto_operation {
  bool active = false;
  CK_MECHANISM_TYPE mechanism = 0;
  // The key, as it was when the operation started.
  std::string container;
  bool sign_pair = true;
  std::optional<public_key> key;
  HANDLE hash = nullptr;
  HANDLE cipher_key = nullptr;  // the token's key of a symmetric cipher
  bytes data;  // gathered, or for a symmetric cipher the bytes short of a block
  std::optional<bytes> result;  // an output computed but not yet taken (short buffer)
};

struct find_operation {
  bool active = false;
  std::vector<CK_OBJECT_HANDLE> found;
  size_t next = 0;
};

struct session {
  CK_SESSION_HANDLE handle = 0;
  CK_SLOT_ID slot_id = 0;
  unsigned generation = 0;  // of the token it was opened on
  CK_FLAGS flags = 0;
  find_operation find;
  crypto_operation digest, sign, verify, encrypt, decrypt;
  std::array<crypto_operation*, 5> operations() { return {&digest, &sign, &verify, &encrypt, &decrypt}; }
  bool read_write() const { return (flags & CKF_RW_SESSION) != 0; }
};

class session_table {
public:
  CK_SESSION_HANDLE open(const slot& s, CK_FLAGS flags);
  session* find(CK_SESSION_HANDLE handle) { return sessions_.count(handle) ? &sessions_[handle] : nullptr; }
  void close(CK_SESSION_HANDLE handle) { sessions_.erase(handle); }
  // The sessions of a slot (all, or only the read-write ones).
  std::vector<CK_SESSION_HANDLE> of_slot(CK_SLOT_ID id, bool read_write_only = false) const;
  std::map<CK_SESSION_HANDLE, session>& all() { return sessions_; }

private:
  std::map<CK_SESSION_HANDLE, session> sessions_;
  CK_SESSION_HANDLE next_ = 1;
};

}  // namespace vk_pkcs11
