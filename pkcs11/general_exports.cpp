// Initialisation, module information and the function lists.
#include <unistd.h>

#include <chrono>

#include "module.h"

using namespace vk_pkcs11;

namespace {

constexpr CK_VERSION cryptoki_version = {2, 40};
constexpr CK_VERSION module_version = {VK_PKCS11_VERSION_MAJOR, VK_PKCS11_VERSION_MINOR};

// The caller's locking arguments: none, or all four mutex functions, which
// the module cannot use, so it needs leave to lock with the system's own.
CK_RV check_init_args(const CK_C_INITIALIZE_ARGS* args) {
  if (args == nullptr) return CKR_OK;
  if (args->pReserved != nullptr) return CKR_ARGUMENTS_BAD;
  const int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) + (args->LockMutex != nullptr) +
                    (args->UnlockMutex != nullptr);
  if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
  // All four mutex functions with CKF_OS_LOCKING_OK are accepted, and the module uses the system's
  // locks; without the flag the call returns CKR_CANT_LOCK.
  if (given == 4 && !(args->flags & CKF_OS_LOCKING_OK)) return CKR_CANT_LOCK;
  return CKR_OK;
}

}  // namespace

extern "C" CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  try {
    if (const CK_RV rv = check_init_args(static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs)); rv != CKR_OK) return rv;
    module& m = the_module();
    std::lock_guard guard(m.lock);
    if (initialised(m)) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // A child of an initialised process starts afresh; the parent's
    // connections are the parent's.
    if (m.state) (void)m.state.release();
    auto state = std::make_unique<module_state>(skf_library_path());
    // A library that failed to load returns before m.state changes.
    if (!state->skf.loaded()) return CKR_GENERAL_ERROR;
    state->slots.refresh();
    // next_event is called until it returns false, so events pending at start are consumed before
    // the state is published.
    while (state->slots.next_event()) {
    }
    // The state becomes visible only once it is fully built, along with the process that owns it.
    m.state = std::move(state);
    m.owner = getpid();
    m.finalizing = false;
    return CKR_OK;
  } catch (const std::bad_alloc&) {
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

extern "C" CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
  try {
    module& m = the_module();
    std::unique_lock guard(m.lock);
    if (!initialised(m)) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // Setting finalizing first marks the module as going before the waiters are woken.
    m.finalizing = true;
    // Wake every thread waiting for a slot event, and let it leave.
    while (m.waiters > 0) {
      m.state->skf.SKF_CancelWaitForDevEvent();
      m.waiters_gone.wait_for(guard, std::chrono::milliseconds(50));
    }
    // The state is destroyed only after no thread still waits on it.
    m.state.reset();
    m.finalizing = false;
    return CKR_OK;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

extern "C" CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  return module_call([&](module_state&) -> CK_RV {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    *pInfo = CK_INFO{};
    pInfo->cryptokiVersion = cryptoki_version;
    put_text(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Veltrakey");
    put_text(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "Veltrakey token PKCS #11 module");
    pInfo->libraryVersion = module_version;
    return CKR_OK;
  });
}

#include "function_list.inc"

namespace {

CK_UTF8CHAR interface_name[] = "PKCS 11";
// One interface with flags 0, which is why C_GetInterface accepts no requested flags.
CK_INTERFACE interfaces[] = {{interface_name, &function_list, 0}};

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
  *ppFunctionList = &function_list;
  return CKR_OK;
}

// The Cryptoki 3.0 way to the same list; the module offers only the 2.40
// interface.
extern "C" __attribute__((visibility("default"))) CK_RV C_GetInterfaceList(CK_INTERFACE_PTR pInterfacesList,
                                                                           CK_ULONG_PTR pulCount) {
  if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
  // The count is written before the room is checked, so a caller told CKR_BUFFER_TOO_SMALL still
  // learns it needs 1.
  const CK_ULONG count = sizeof interfaces / sizeof interfaces[0];
  const CK_ULONG room = *pulCount;
  *pulCount = count;
  // A null list asks only for the count.
  if (pInterfacesList == nullptr) return CKR_OK;
  if (room < count) return CKR_BUFFER_TOO_SMALL;
  for (CK_ULONG i = 0; i < count; ++i) pInterfacesList[i] = interfaces[i];
  return CKR_OK;
}

extern "C" __attribute__((visibility("default"))) CK_RV C_GetInterface(CK_UTF8CHAR_PTR pInterfaceName,
                                                                       CK_VERSION_PTR pVersion,
                                                                       CK_INTERFACE_PTR_PTR ppInterface,
                                                                       CK_FLAGS flags) {
  if (ppInterface == nullptr) return CKR_ARGUMENTS_BAD;
  *ppInterface = nullptr;
  // A null name takes the default interface; only "PKCS 11" is accepted by name.
  if (pInterfaceName != nullptr && std::string(reinterpret_cast<char*>(pInterfaceName)) != "PKCS 11")
    return CKR_ARGUMENTS_BAD;
  // A version, if given, must be exactly 2.40.
  if (pVersion != nullptr &&
      (pVersion->major != cryptoki_version.major || pVersion->minor != cryptoki_version.minor))
    return CKR_ARGUMENTS_BAD;
  // Requested flags must be a subset of the interface's flags, which are 0, so asking for
  // CKF_INTERFACE_FORK_SAFE fails.
  if ((flags & interfaces[0].flags) != flags) return CKR_ARGUMENTS_BAD;
  *ppInterface = &interfaces[0];
  return CKR_OK;
}
