// Slots, tokens, mechanisms and slot events.
#include <chrono>

#include "mechanisms.h"
#include "module.h"

using namespace vk_pkcs11;

namespace {

// Reported as the token's PIN limits; 16 is also the bound the session functions check on new
// PINs.
constexpr CK_ULONG max_pin_length = 16;
constexpr CK_ULONG min_pin_length = 1;

CK_VERSION version_of(const VERSION& v) { return CK_VERSION{v.major, v.minor}; }

// The token flags of one PIN: counted down, last try, locked.
CK_FLAGS pin_flags(skf_binding& skf, HAPPLICATION app, ULONG type, CK_FLAGS count_low, CK_FLAGS final_try,
                   CK_FLAGS locked) {
  ULONG max_retries = 0, remaining = 0;
  BOOL is_default = FALSE;
  // If the token will not report the PIN's state, no flags are set for it.
  if (skf.SKF_GetPINInfo(app, type, &max_retries, &remaining, &is_default) != SAR_OK) return 0;
  // For example, with 10 tries allowed: 10 left gives no flag, 3 gives count-low, 1 gives
  // count-low and final-try, and 0 gives locked alone.
  if (remaining == 0) return locked;
  CK_FLAGS flags = remaining < max_retries ? count_low : 0;
  if (remaining == 1) flags |= final_try;
  return flags;
}

CK_RV present_slot(module_state& state, CK_SLOT_ID id, slot*& out) {
  out = state.slots.find(id);
  if (out == nullptr) return CKR_SLOT_ID_INVALID;
  return out->present() ? CKR_OK : CKR_TOKEN_NOT_PRESENT;
}

// Refreshes the slots, closing the sessions of tokens that left.
void refresh_slots(module_state& state) {
  // Each slot whose token has left has its sessions closed, so no session outlives its token.
  for (const CK_SLOT_ID lost : state.slots.refresh()) state.close_sessions(lost);
}

}  // namespace

extern "C" CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
  return module_call([&](module_state& state) -> CK_RV {
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    // The list is taken afresh when the caller asks for its size.
    if (pSlotList == nullptr) refresh_slots(state);
    std::vector<CK_SLOT_ID> ids;
    for (const auto& s : state.slots.slots())
      if (!tokenPresent || s->present()) ids.push_back(s->id);
    // The caller's room is read before *pulCount is overwritten with the needed count, which is
    // set even when the buffer turns out too small.
    const CK_ULONG room = *pulCount;
    *pulCount = ids.size();
    if (pSlotList == nullptr) return CKR_OK;
    if (room < ids.size()) return CKR_BUFFER_TOO_SMALL;
    std::copy(ids.begin(), ids.end(), pSlotList);
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  return module_call([&](module_state& state) -> CK_RV {
    slot* s = state.slots.find(slotID);
    if (s == nullptr) return CKR_SLOT_ID_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    *pInfo = CK_SLOT_INFO{};
    put_text(pInfo->slotDescription, sizeof pInfo->slotDescription, "Veltrakey token " + s->serial + " " + s->app_name);
    put_text(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Veltrakey");
    // A slot without its token stays listed, with no token-present flag and the zero versions set
    // above.
    pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (s->present() ? CKF_TOKEN_PRESENT : 0);
    if (s->present()) {
      pInfo->hardwareVersion = version_of(s->device->info.HWVersion);
      pInfo->firmwareVersion = version_of(s->device->info.FirmwareVersion);
    }
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  return module_call([&](module_state& state) -> CK_RV {
    slot* s = nullptr;
    if (const CK_RV rv = present_slot(state, slotID, s); rv != CKR_OK) return rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    const DEVINFO& info = s->device->info;
    *pInfo = CK_TOKEN_INFO{};
    put_text(pInfo->label, sizeof pInfo->label, s->app_name);
    put_text(pInfo->manufacturerID, sizeof pInfo->manufacturerID,
             field_text(info.Manufacturer, sizeof info.Manufacturer));
    put_text(pInfo->model, sizeof pInfo->model, field_text(info.Label, sizeof info.Label));
    // The serial field is 16 wide; a longer serial keeps its distinctive end.
    const std::string serial = s->serial.size() > 16 ? s->serial.substr(s->serial.size() - 16) : s->serial;
    put_text(pInfo->serialNumber, sizeof pInfo->serialNumber, serial);
    // These four flags are set without asking the token; the PIN state flags below come from it.
    pInfo->flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    pInfo->flags |= pin_flags(state.skf, s->app, USER_TYPE, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY,
                              CKF_USER_PIN_LOCKED);
    pInfo->flags |=
        pin_flags(state.skf, s->app, ADMIN_TYPE, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED);
    pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    pInfo->ulSessionCount = state.sessions.of_slot(s->id).size();
    pInfo->ulRwSessionCount = state.sessions.of_slot(s->id, true).size();
    pInfo->ulMaxPinLen = max_pin_length;
    pInfo->ulMinPinLen = min_pin_length;
    pInfo->ulTotalPublicMemory = info.TotalSpace;
    pInfo->ulFreePublicMemory = info.FreeSpace;
    pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    pInfo->hardwareVersion = version_of(info.HWVersion);
    pInfo->firmwareVersion = version_of(info.FirmwareVersion);
    // The clock field is left blank, and no on-token clock flag is set.
    put_text(pInfo->utcTime, sizeof pInfo->utcTime, "");
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
  return module_call([&](module_state& state) -> CK_RV {
    slot* s = nullptr;
    if (const CK_RV rv = present_slot(state, slotID, s); rv != CKR_OK) return rv;
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    // The list depends on the token's device info and on which optional SKF entries were bound.
    const auto offered = offered_mechanisms(state.skf, s->device->info);
    const CK_ULONG room = *pulCount;
    *pulCount = offered.size();
    if (pMechanismList == nullptr) return CKR_OK;
    if (room < offered.size()) return CKR_BUFFER_TOO_SMALL;
    for (const mechanism* m : offered) *pMechanismList++ = m->type;
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
  return module_call([&](module_state& state) -> CK_RV {
    slot* s = nullptr;
    if (const CK_RV rv = present_slot(state, slotID, s); rv != CKR_OK) return rv;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    const mechanism* m = find_mechanism(type);
    // A mechanism the module knows but this token cannot run is reported exactly like an unknown
    // one.
    if (m == nullptr || !offers(state.skf, s->device->info, *m)) return CKR_MECHANISM_INVALID;
    pInfo->ulMinKeySize = m->min_key_bits;
    pInfo->ulMaxKeySize = m->max_key_bits;
    pInfo->flags = m->flags;
    return CKR_OK;
  });
}

// Tokens are set up with their applications (skftool app create); the
// module does not re-initialise one.
extern "C" CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
  return module_call([&](module_state& state) -> CK_RV {
    slot* s = nullptr;
    if (const CK_RV rv = present_slot(state, slotID, s); rv != CKR_OK) return rv;
    // Slot and token are still checked, so a missing token gives its own error before
    // not-supported.
    return CKR_FUNCTION_NOT_SUPPORTED;
  });
}

extern "C" CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
  // Arguments are checked before the module state is touched.
  if (pSlot == nullptr || pReserved != nullptr) return CKR_ARGUMENTS_BAD;
  module& m = the_module();
  skf_binding* skf = nullptr;
  // A change seen before, or now, is the answer; else wait outside the lock.
  const auto poll = [&](module_state& state) -> CK_RV {
    refresh_slots(state);
    const auto event = state.slots.next_event();
    if (!event) return CKR_NO_EVENT;
    *pSlot = *event;
    return CKR_OK;
  };
  // The first poll runs under module_call; only when it finds nothing and blocking is allowed is
  // the call counted among the waiters and the binding kept for the wait.
  CK_RV rv = module_call([&](module_state& state) -> CK_RV {
    const CK_RV found = poll(state);
    if (found == CKR_NO_EVENT && !(flags & CKF_DONT_BLOCK)) {
      ++m.waiters;
      skf = &state.skf;
    }
    return found;
  });
  // skf stays null on an event, an error or CKF_DONT_BLOCK, so the first result is returned at
  // once.
  if (skf == nullptr) return rv;
  for (;;) {
    char name[256] = {};
    ULONG length = sizeof name;
    ULONG event = DEV_EVENT_NONE;
    // The wait blocks without the module lock so other calls go on; the device name and event it
    // reports are not used, and the slots are polled again instead.
    const ULONG waited = skf->SKF_WaitForDevEvent(name, &length, &event);
    std::lock_guard guard(m.lock);
    // Finalizing during a wait ends it as not initialised instead of touching state that is going
    // away.
    if (m.finalizing || !initialised(m)) {
      rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    } else {
      try {
        // An exception from the poll becomes CKR_GENERAL_ERROR so it does not leave this C entry
        // point.
        rv = poll(*m.state);
      } catch (...) {
        rv = CKR_GENERAL_ERROR;
      }
      // A wait that fails without an event would fail again at once.
      if (rv == CKR_NO_EVENT && waited != SAR_OK) rv = CKR_FUNCTION_FAILED;
    }
    // Any result but no-event ends the loop; the waiter count drops and threads waiting on
    // waiters_gone are woken. A no-event result waits again.
    if (rv != CKR_NO_EVENT) {
      --m.waiters;
      m.waiters_gone.notify_all();
      return rv;
    }
  }
}
