#pragma once
// The module's state while initialised, and the frame every Cryptoki entry
// point runs in: one lock for the whole module (the SKF library serialises
// its calls anyway), no exception out, the initialisation checked first.
#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "session.h"
#include "skf_binding.h"
#include "slot_manager.h"

namespace vk_pkcs11 {

struct module_state {
  explicit module_state(const std::string& skf_path) : skf(skf_path), slots(skf) {}
  skf_binding skf;
  slot_manager slots;
  session_table sessions;

  // A live session and its slot; CKR_SESSION_HANDLE_INVALID for an unknown
  // session or one whose token has gone (it is forgotten then).
  CK_RV session_of(CK_SESSION_HANDLE handle, session*& out, slot*& owner);
  // The code for a failed SKF call on a slot's token: CKR_DEVICE_REMOVED when
  // the token is gone (its sessions with it), else the mapped code.
  CK_RV token_failure(slot& s, ULONG sar);
  // Ends the operation, giving back what the token holds for it.
  void end(crypto_operation& op);
  // Forgets a session: its operations and the session objects it made.
  void forget_session(session& s, slot& owner);
  // Forgets every session of a slot.
  void close_sessions(CK_SLOT_ID id);
  // Makes sure the slot's objects are read; the code of a failure.
  CK_RV ensure_objects(slot& s);
};

struct module {
  ~module();
  std::mutex lock;
  std::unique_ptr<module_state> state;
  pid_t owner = 0;  // the process that initialised; a forked child starts again
  // C_WaitForSlotEvent waits outside the lock; C_Finalize wakes it and waits
  // for it to leave before the SKF library goes.
  int waiters = 0;
  bool finalizing = false;
  std::condition_variable waiters_gone;
};

module& the_module();
bool initialised(const module& m);

// Runs `body(state)` under the module lock.
template <class Body>
CK_RV module_call(Body&& body) noexcept {
  try {
    module& m = the_module();
    std::lock_guard guard(m.lock);
    if (!initialised(m)) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return body(*m.state);
  } catch (const std::bad_alloc&) {
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// Runs `body(state, session, slot)` for a live session.
template <class Body>
CK_RV session_call(CK_SESSION_HANDLE handle, Body&& body) noexcept {
  return module_call([&](module_state& state) -> CK_RV {
    session* s = nullptr;
    slot* owner = nullptr;
    if (const CK_RV rv = state.session_of(handle, s, owner); rv != CKR_OK) return rv;
    return body(state, *s, *owner);
  });
}

// The Cryptoki code for an SKF code.
CK_RV ckr_of(ULONG sar);

// Copies a fixed-width, blank-padded Cryptoki text field.
void put_text(CK_UTF8CHAR* field, size_t width, const std::string& text);

// The length protocol of Cryptoki outputs: a null buffer gets the length;
// a short one the length and CKR_BUFFER_TOO_SMALL (the operation goes on).
CK_RV give_length(CK_BYTE* out, CK_ULONG* out_length, size_t needed);
// Copies `value` out after give_length allowed it.
CK_RV give_bytes(const bytes& value, CK_BYTE* out, CK_ULONG* out_length);

}  // namespace vk_pkcs11
