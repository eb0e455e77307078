// Sessions and logins: CKU_USER is the application's user PIN, CKU_SO its
// administrator PIN.
#include <cstring>

#include "module.h"

using namespace vk_pkcs11;

namespace {

// Upper bound for a new PIN only; a PIN given to C_Login, or as the old PIN to C_SetPIN, is not
// length-checked here.
constexpr size_t max_new_pin = 16;

// A PIN as the SKF library takes it: text without a zero inside.
CK_RV pin_text(CK_UTF8CHAR_PTR pin, CK_ULONG length, std::string& out) {
  if (pin == nullptr) return CKR_ARGUMENTS_BAD;
  // The PIN is copied by its length since it need not be zero-terminated; the SKF calls take it as
  // bare text, so a zero inside would cut it short and such a PIN is refused.
  out.assign(reinterpret_cast<const char*>(pin), length);
  return out.find('\0') == std::string::npos ? CKR_OK : CKR_PIN_INVALID;
}

CK_RV new_pin_text(CK_UTF8CHAR_PTR pin, CK_ULONG length, std::string& out) {
  if (const CK_RV rv = pin_text(pin, length, out); rv != CKR_OK) return rv;
  // An empty PIN, or one longer than max_new_pin (for example 17 bytes), fails with
  // CKR_PIN_LEN_RANGE before reaching the token.
  return out.empty() || out.size() > max_new_pin ? CKR_PIN_LEN_RANGE : CKR_OK;
}

void wipe(std::string& secret) {
  // explicit_bzero is not removed by the optimiser as a plain memset before clear() could be.
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

CK_STATE session_state(const session& s, const slot& owner) {
  // An SO login always shows the read-write SO state, because C_OpenSession and C_Login keep
  // read-only sessions out of an SO login.
  switch (owner.login) {
    case login_state::so:
      return CKS_RW_SO_FUNCTIONS;
    case login_state::user:
      return s.read_write() ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    default:
      return s.read_write() ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
  }
}

// The slot's login ends with its last session.
void logout(module_state& state, slot& s) {
  if (s.login == login_state::none) return;
  // The token's secure state is cleared only while the token is present; the login record and the
  // loaded objects are dropped either way, so the object list is read again under the next login.
  if (s.present()) state.skf.SKF_ClearSecureState(s.app);
  s.forget_login();
  s.objects_loaded = false;
}

void close_session(module_state& state, session& s, slot& owner) {
  // The count is taken after this session is forgotten, so closing the last session of a slot ends
  // its login.
  state.forget_session(s, owner);
  if (state.sessions.of_slot(owner.id).empty()) logout(state, owner);
}

}  // namespace

extern "C" CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession) {
  return module_call([&](module_state& state) -> CK_RV {
    slot* s = state.slots.find(slotID);
    if (s == nullptr) return CKR_SLOT_ID_INVALID;
    if (!s->present()) return CKR_TOKEN_NOT_PRESENT;
    if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    // A read-only session cannot join a slot where the SO is logged in.
    if (s->login == login_state::so && !(flags & CKF_RW_SESSION)) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    *phSession = state.sessions.open(*s, flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION));
    return CKR_OK;
  });
}

extern "C" CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    close_session(state, s, owner);
    return CKR_OK;
  });
}

extern "C" CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  return module_call([&](module_state& state) -> CK_RV {
    slot* s = state.slots.find(slotID);
    if (s == nullptr) return CKR_SLOT_ID_INVALID;
    if (!s->present()) return CKR_TOKEN_NOT_PRESENT;
    // The handles are copied before any session closes, so the loop does not walk a list it is
    // changing; the last close also logs the slot out.
    for (const CK_SESSION_HANDLE handle : state.sessions.of_slot(slotID)) close_session(state, *state.sessions.find(handle), *s);
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  return session_call(hSession, [&](module_state&, session& s, slot& owner) -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    pInfo->slotID = owner.id;
    pInfo->state = session_state(s, owner);
    pInfo->flags = s.flags;
    pInfo->ulDeviceError = 0;
    return CKR_OK;
  });
}

extern "C" CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return session_call(hSession, [&](module_state& state, session&, slot& owner) -> CK_RV {
    // Context-specific login is never accepted: it reports not logged in when nobody is, and no
    // operation waiting for it otherwise.
    if (userType == CKU_CONTEXT_SPECIFIC)
      return owner.login == login_state::none ? CKR_USER_NOT_LOGGED_IN : CKR_OPERATION_NOT_INITIALIZED;
    if (userType != CKU_USER && userType != CKU_SO) return CKR_USER_TYPE_INVALID;
    const login_state wanted = userType == CKU_SO ? login_state::so : login_state::user;
    if (owner.login == wanted) return CKR_USER_ALREADY_LOGGED_IN;
    if (owner.login != login_state::none) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    // An SO login needs every session of the slot to be read-write, which is what session_state
    // relies on.
    if (wanted == login_state::so)
      for (const CK_SESSION_HANDLE h : state.sessions.of_slot(owner.id))
        if (!state.sessions.find(h)->read_write()) return CKR_SESSION_READ_ONLY_EXISTS;
    std::string pin;
    if (const CK_RV rv = pin_text(pPin, ulPinLen, pin); rv != CKR_OK) {
      wipe(pin);
      // A PIN with a zero inside cannot match, so it is reported as incorrect rather than invalid.
      return rv == CKR_PIN_INVALID ? CKR_PIN_INCORRECT : rv;
    }
    ULONG retries = 0;
    const ULONG rc = state.skf.SKF_VerifyPIN(owner.app, wanted == login_state::so ? ADMIN_TYPE : USER_TYPE,
                                             pin.data(), &retries);
    if (rc != SAR_OK) {
      wipe(pin);
      // Wrong and locked PINs map to their own return values; any other failure goes through
      // token_failure.
      return rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED ? ckr_of(rc) : state.token_failure(owner, rc);
    }
    owner.login = wanted;
    // The SO PIN is kept because C_InitPIN and later PIN changes hand it to the token.
    if (wanted == login_state::so) owner.so_pin = pin;
    wipe(pin);
    // Clearing this makes the object list be read again under the new login.
    owner.objects_loaded = false;
    return CKR_OK;
  });
}

extern "C" CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  return session_call(hSession, [&](module_state& state, session&, slot& owner) -> CK_RV {
    if (owner.login == login_state::none) return CKR_USER_NOT_LOGGED_IN;
    logout(state, owner);
    return CKR_OK;
  });
}

// Sets a new user PIN with the administrator PIN given at login: the token
// unblocks the user PIN with it.
extern "C" CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    if (!s.read_write()) return CKR_SESSION_READ_ONLY;
    if (owner.login != login_state::so) return CKR_USER_NOT_LOGGED_IN;
    std::string pin;
    CK_RV rv = new_pin_text(pPin, ulPinLen, pin);
    if (rv == CKR_OK) {
      ULONG retries = 0;
      // The new user PIN is set by unblocking the user PIN with the stored SO PIN.
      const ULONG rc = state.skf.SKF_UnblockPIN(owner.app, owner.so_pin.data(), pin.data(), &retries);
      rv = rc == SAR_OK ? CKR_OK : state.token_failure(owner, rc);
    }
    wipe(pin);
    return rv;
  });
}

extern "C" CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
                          CK_ULONG ulNewLen) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    if (!s.read_write()) return CKR_SESSION_READ_ONLY;
    std::string old_pin, new_pin;
    CK_RV rv = pin_text(pOldPin, ulOldLen, old_pin);
    if (rv == CKR_PIN_INVALID) rv = CKR_PIN_INCORRECT;
    // The old PIN is checked only for a zero inside; length limits apply to the new one alone.
    if (rv == CKR_OK) rv = new_pin_text(pNewPin, ulNewLen, new_pin);
    if (rv == CKR_OK) {
      // Without an SO login the user PIN is changed, even when nobody is logged in; the token
      // checks the old PIN itself.
      const ULONG type = owner.login == login_state::so ? ADMIN_TYPE : USER_TYPE;
      ULONG retries = 0;
      const ULONG rc = state.skf.SKF_ChangePIN(owner.app, type, old_pin.data(), new_pin.data(), &retries);
      // The stored SO PIN follows a successful change so that a later C_InitPIN uses the current
      // one.
      if (rc == SAR_OK && type == ADMIN_TYPE) owner.so_pin = new_pin;
      rv = rc == SAR_OK ? CKR_OK
           : rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED ? ckr_of(rc)
                                                             : state.token_failure(owner, rc);
    }
    wipe(old_pin);
    wipe(new_pin);
    return rv;
  });
}

extern "C" CK_RV C_GetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG_PTR) {
  // The session handle is still looked up through session_call, so a bad handle fails on its own
  // before the not-supported answer.
  return session_call(hSession, [](module_state&, session&, slot&) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}

extern "C" CK_RV C_SetOperationState(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                                     CK_OBJECT_HANDLE) {
  return session_call(hSession, [](module_state&, session&, slot&) -> CK_RV { return CKR_FUNCTION_NOT_SUPPORTED; });
}
