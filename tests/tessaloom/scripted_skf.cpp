// A scripted SKF library for the tool's tests: tokens, files, certificates,
// PINs and device events are set by the tests through the scripted_ control
// functions. Token calls are counted, and calls on a forbidden thread (the
// window thread) are counted apart.
#include <string.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "skf.h"

// C linkage and default visibility let dlsym find each export by its plain name, even when the
// library is built with hidden visibility.
#define SCRIPTED_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Bytes = std::vector<BYTE>;

// State of one scripted token. The defaults give one application, one container and the PIN
// "123456" with 6 tries.
struct Token {
  DEVINFO info{};
  std::string application = "APP1";
  std::string container = "CON1";
  Bytes certificates[2];  // [0] encryption, [1] signing
  std::map<std::string, Bytes> files;
  std::string pin = "123456";
  // Reset to 6 by every correct PIN.
  ULONG triesLeft = 6;
  // Set by a correct PIN and cleared only by SKF_ClearSecureState; the tests read it through
  // scripted_verified.
  bool verified = false;
};

// A handle given to callers is the address of one of these. It names the token, so it stops
// working once that token is removed, even while it stays open.
struct Handle {
  std::string token;
};

// Guards all of the state below; every export takes it before touching anything.
std::mutex mutex;
// Wakes blocked calls in enter and waiters in SKF_WaitForDevEvent on a new event, a release, a
// cancel or a changed wait result.
std::condition_variable changed;
std::map<std::string, Token> tokens;  // present tokens, by name
// SKF_EnumDev lists the tokens in this order.
std::vector<std::string> order;       // in plug order
// Event kind and token name pairs, taken oldest first by SKF_WaitForDevEvent.
std::deque<std::pair<ULONG, std::string>> events;
// A code per function name, returned in place of the function's normal work.
std::map<std::string, ULONG> failures;
std::map<std::string, int> calls;
// Name of the one function that hangs; empty means none.
std::string blocked;
// Any value other than SAR_OK makes SKF_WaitForDevEvent return it at once and wakes the waiters
// already inside.
ULONG waitResult = SAR_OK;
int waiters = 0;
// Set by a cancel only while someone waits, and consumed by the first waiter that wakes.
bool cancelPending = false;
bool released = false;
// A default id matches no thread until scripted_forbid_thread sets it.
std::thread::id forbidden;
int forbiddenCalls = 0;
// These vectors own the handles. A handle stays valid until closed, and closing one destroys its
// Handle.
std::vector<std::unique_ptr<Handle>> devices, applications, containers;
std::string lastPin;

// Counts the call and answers the failure set for it, if any.
ULONG enter(const char* function, std::unique_lock<std::mutex>& hold) {
  ++calls[function];
  // SKF_CancelWaitForDevEvent is not counted, so the window thread may call it without failing
  // cleanup's check.
  if (std::this_thread::get_id() == forbidden && strcmp(function, "SKF_CancelWaitForDevEvent") != 0) ++forbiddenCalls;
  // released stays true after a release, so later calls pass straight through until scripted_block
  // is called again.
  if (blocked == function) changed.wait(hold, [] { return released; });
  const auto failure = failures.find(function);
  return failure == failures.end() ? SAR_OK : failure->second;
}

// The pointer stays usable only while the lock is held and the token is not erased.
Token* find(const std::string& name) {
  const auto it = tokens.find(name);
  return it == tokens.end() ? nullptr : &it->second;
}

template <class H>
Handle* lookup(std::vector<std::unique_ptr<Handle>>& list, H handle) {
  for (auto& entry : list)
    if (entry.get() == handle) return entry.get();
  return nullptr;
}

Handle* open(std::vector<std::unique_ptr<Handle>>& list, const std::string& token) {
  list.push_back(std::make_unique<Handle>(Handle{token}));
  return list.back().get();
}

// An unknown handle is ignored.
void close(std::vector<std::unique_ptr<Handle>>& list, HANDLE handle) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == handle) {
      list.erase(it);
      return;
    }
}

// A name list (names, each NUL-terminated, then an empty name) with the
// size-query convention.
ULONG copyList(const std::vector<std::string>& names, LPSTR out, ULONG* size) {
  std::string list;
  for (const auto& name : names) list += name + '\0';
  list += '\0';
  if (!size) return SAR_INVALIDPARAMERR;
  if (!out) {
    *size = ULONG(list.size());
    return SAR_OK;
  }
  if (*size < list.size()) {
    *size = ULONG(list.size());
    return SAR_BUFFER_TOO_SMALL;
  }
  memcpy(out, list.data(), list.size());
  *size = ULONG(list.size());
  return SAR_OK;
}

// The same size-query convention as copyList, for raw bytes with no terminator.
ULONG copyBytes(const Bytes& data, BYTE* out, ULONG* length) {
  if (!length) return SAR_INVALIDPARAMERR;
  if (!out) {
    *length = ULONG(data.size());
    return SAR_OK;
  }
  if (*length < data.size()) {
    *length = ULONG(data.size());
    return SAR_BUFFER_TOO_SMALL;
  }
  memcpy(out, data.data(), data.size());
  *length = ULONG(data.size());
  return SAR_OK;
}

// A fresh token with fixed device information. Adding a name that already exists resets that
// token's data and appends the name to the order a second time.
void addToken(const std::string& name) {
  Token token;
  strcpy(token.info.Manufacturer, "Scripted Tokens");
  strcpy(token.info.SerialNumber, "SN0001");
  token.info.Version = {1, 0};
  token.info.HWVersion = {1, 0};
  token.info.FirmwareVersion = {2, 3};
  token.info.DevAuthAlgId = SGD_SM4_ECB;
  token.info.TotalSpace = 65536;
  token.info.FreeSpace = 40960;
  tokens[name] = token;
  order.push_back(name);
}

void removeToken(const std::string& name) {
  tokens.erase(name);
  // Removes every occurrence of the name from the order.
  std::erase(order, name);
}

}  // namespace

// --- control ---

SCRIPTED_EXPORT void scripted_insert(const char* token) {
  // Adds the token without queuing an event, for tokens that are present before any wait starts.
  std::lock_guard<std::mutex> hold(mutex);
  addToken(token);
}

SCRIPTED_EXPORT void scripted_plug(const char* token) {
  std::lock_guard<std::mutex> hold(mutex);
  addToken(token);
  // An arrival event is queued for the token and any waiter is woken.
  events.emplace_back(DEV_EVENT_ARRIVAL, token);
  changed.notify_all();
}

SCRIPTED_EXPORT void scripted_unplug(const char* token) {
  std::lock_guard<std::mutex> hold(mutex);
  // The token is removed before its event is queued, so a woken waiter already finds it gone, and
  // handles still open on it answer SAR_INVALIDHANDLEERR.
  removeToken(token);
  events.emplace_back(DEV_EVENT_REMOVAL, token);
  changed.notify_all();
}

// Queues any event kind and name without changing the tokens.
SCRIPTED_EXPORT void scripted_event(ULONG event, const char* names) {
  std::lock_guard<std::mutex> hold(mutex);
  events.emplace_back(event, names);
  changed.notify_all();
}

SCRIPTED_EXPORT void scripted_set_devinfo(const char* token, const DEVINFO* info) {
  std::lock_guard<std::mutex> hold(mutex);
  // This setter and the ones after it ignore a token name that is not present.
  if (Token* t = find(token)) t->info = *info;
}

SCRIPTED_EXPORT void scripted_set_application(const char* token, const char* name) {
  std::lock_guard<std::mutex> hold(mutex);
  if (Token* t = find(token)) t->application = name;
}

SCRIPTED_EXPORT void scripted_set_container(const char* token, const char* name) {
  std::lock_guard<std::mutex> hold(mutex);
  if (Token* t = find(token)) t->container = name;
}

SCRIPTED_EXPORT void scripted_set_cert(const char* token, int sign, const BYTE* der, ULONG len) {
  std::lock_guard<std::mutex> hold(mutex);
  // A nonzero sign fills slot 1, the signing certificate.
  if (Token* t = find(token)) t->certificates[sign ? 1 : 0].assign(der, der + len);
}

SCRIPTED_EXPORT void scripted_set_file(const char* token, const char* name, const BYTE* data, ULONG len) {
  std::lock_guard<std::mutex> hold(mutex);
  if (Token* t = find(token)) t->files[name].assign(data, data + len);
}

SCRIPTED_EXPORT void scripted_remove_file(const char* token, const char* name) {
  std::lock_guard<std::mutex> hold(mutex);
  if (Token* t = find(token)) t->files.erase(name);
}

SCRIPTED_EXPORT void scripted_set_pin(const char* token, const char* pin, ULONG tries) {
  std::lock_guard<std::mutex> hold(mutex);
  if (Token* t = find(token)) {
    t->pin = pin;
    t->triesLeft = tries;
  }
}

SCRIPTED_EXPORT void scripted_fail(const char* function, ULONG code) {
  std::lock_guard<std::mutex> hold(mutex);
  // SAR_OK removes the function's failure, so it runs normally again.
  if (code == SAR_OK)
    failures.erase(function);
  else
    failures[function] = code;
}

SCRIPTED_EXPORT void scripted_wait_result(ULONG code) {
  std::lock_guard<std::mutex> hold(mutex);
  waitResult = code;
  changed.notify_all();
}

// The named function hangs until released: a library that does not answer.
SCRIPTED_EXPORT void scripted_block(const char* function) {
  std::lock_guard<std::mutex> hold(mutex);
  // released is reset so the next call of this function waits again; setting a new name replaces
  // the previous one.
  blocked = function;
  released = false;
}

SCRIPTED_EXPORT void scripted_release() {
  std::lock_guard<std::mutex> hold(mutex);
  released = true;
  changed.notify_all();
}

SCRIPTED_EXPORT int scripted_calls(const char* function) {
  std::lock_guard<std::mutex> hold(mutex);
  // operator[] inserts a zero count for a name that was never called.
  return calls[function];
}

SCRIPTED_EXPORT int scripted_open_devices() {
  std::lock_guard<std::mutex> hold(mutex);
  return int(devices.size());
}

SCRIPTED_EXPORT int scripted_waiters() {
  std::lock_guard<std::mutex> hold(mutex);
  return waiters;
}

// Events reported by the control functions and not yet taken by a wait.
SCRIPTED_EXPORT int scripted_pending_events() {
  std::lock_guard<std::mutex> hold(mutex);
  return int(events.size());
}

SCRIPTED_EXPORT void scripted_forbid_thread() {
  std::lock_guard<std::mutex> hold(mutex);
  forbidden = std::this_thread::get_id();
}

SCRIPTED_EXPORT int scripted_forbidden_calls() {
  std::lock_guard<std::mutex> hold(mutex);
  return forbiddenCalls;
}

SCRIPTED_EXPORT void scripted_last_pin(char* out, ULONG room) {
  std::lock_guard<std::mutex> hold(mutex);
  // snprintf cuts the PIN to room - 1 characters and always terminates the buffer.
  snprintf(out, room, "%s", lastPin.c_str());
}

SCRIPTED_EXPORT int scripted_verified(const char* token) {
  std::lock_guard<std::mutex> hold(mutex);
  const Token* t = find(token);
  return t && t->verified;
}

// --- the SKF interface ---

namespace {

// Runs an export's body with the token its handle names, under the lock.
template <class Body>
ULONG withToken(const char* function, std::vector<std::unique_ptr<Handle>>& list, HANDLE handle, Body body) {
  std::unique_lock<std::mutex> hold(mutex);
  if (ULONG code = enter(function, hold)) return code;
  Handle* found = lookup(list, handle);
  Token* token = found ? find(found->token) : nullptr;
  if (!token) return SAR_INVALIDHANDLEERR;
  return body(*token, found->token);
}

// An empty name stands for no entry, so clearing a token's application or container makes
// enumeration return only the terminator.
std::vector<std::string> namesOf(const std::string& name) {
  return name.empty() ? std::vector<std::string>{} : std::vector<std::string>{name};
}

// A user PIN check as a token counts it.
ULONG checkPin(Token& token, ULONG type, LPSTR pin, ULONG* retries) {
  if (type != USER_TYPE || !pin || !retries) return SAR_INVALIDPARAMERR;
  lastPin = pin;
  if (token.triesLeft == 0) {
    *retries = 0;
    return SAR_PIN_LOCKED;
  }
  if (token.pin != pin) {
    *retries = --token.triesLeft;
    return token.triesLeft == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
  }
  token.triesLeft = 6;
  token.verified = true;
  return SAR_OK;
}

}  // namespace

SCRIPTED_EXPORT ULONG SKF_EnumDev(BOOL, LPSTR list, ULONG* size) {
  std::unique_lock<std::mutex> hold(mutex);
  // The BOOL argument is ignored; every present token is listed.
  if (ULONG code = enter(__func__, hold)) return code;
  return copyList(order, list, size);
}

SCRIPTED_EXPORT ULONG SKF_ConnectDev(LPSTR name, DEVHANDLE* device) {
  std::unique_lock<std::mutex> hold(mutex);
  if (ULONG code = enter(__func__, hold)) return code;
  if (!name || !device) return SAR_INVALIDPARAMERR;
  // A name that is not present answers SAR_DEVICE_REMOVED and opens no handle.
  if (!find(name)) return SAR_DEVICE_REMOVED;
  *device = open(devices, name);
  return SAR_OK;
}

SCRIPTED_EXPORT ULONG SKF_DisConnectDev(DEVHANDLE device) {
  std::unique_lock<std::mutex> hold(mutex);
  if (ULONG code = enter(__func__, hold)) return code;
  if (!lookup(devices, device)) return SAR_INVALIDHANDLEERR;
  close(devices, device);
  return SAR_OK;
}

SCRIPTED_EXPORT ULONG SKF_GetDevInfo(DEVHANDLE device, DEVINFO* info) {
  return withToken(__func__, devices, device, [&](Token& token, const std::string&) {
    *info = token.info;
    return ULONG(SAR_OK);
  });
}

SCRIPTED_EXPORT ULONG SKF_EnumApplication(DEVHANDLE device, LPSTR list, ULONG* size) {
  return withToken(__func__, devices, device,
                   [&](Token& token, const std::string&) { return copyList(namesOf(token.application), list, size); });
}

SCRIPTED_EXPORT ULONG SKF_OpenApplication(DEVHANDLE device, LPSTR name, HAPPLICATION* application) {
  return withToken(__func__, devices, device, [&](Token& token, const std::string& tokenName) {
    // An empty application name can never be opened.
    if (token.application.empty() || token.application != name) return ULONG(SAR_APPLICATION_NOT_EXISTS);
    *application = open(applications, tokenName);
    return ULONG(SAR_OK);
  });
}

SCRIPTED_EXPORT ULONG SKF_EnumContainer(HAPPLICATION application, LPSTR list, ULONG* size) {
  return withToken(__func__, applications, application,
                   [&](Token& token, const std::string&) { return copyList(namesOf(token.container), list, size); });
}

SCRIPTED_EXPORT ULONG SKF_OpenContainer(HAPPLICATION application, LPSTR name, HCONTAINER* container) {
  return withToken(__func__, applications, application, [&](Token& token, const std::string& tokenName) {
    // A container name that does not match answers SAR_FAIL.
    if (token.container != name) return ULONG(SAR_FAIL);
    *container = open(containers, tokenName);
    return ULONG(SAR_OK);
  });
}

SCRIPTED_EXPORT ULONG SKF_CloseContainer(HCONTAINER container) {
  std::unique_lock<std::mutex> hold(mutex);
  if (ULONG code = enter(__func__, hold)) return code;
  // The handle is not checked; an unknown one is ignored and still answers SAR_OK.
  close(containers, container);
  return SAR_OK;
}

SCRIPTED_EXPORT ULONG SKF_ExportCertificate(HCONTAINER container, BOOL sign, BYTE* out, ULONG* length) {
  return withToken(__func__, containers, container, [&](Token& token, const std::string&) {
    const Bytes& certificate = token.certificates[sign ? 1 : 0];
    // An empty slot answers SAR_CERTNOTFOUNTERR rather than returning zero bytes.
    return certificate.empty() ? ULONG(SAR_CERTNOTFOUNTERR) : copyBytes(certificate, out, length);
  });
}

SCRIPTED_EXPORT ULONG SKF_GetFileInfo(HAPPLICATION application, LPSTR name, FILEATTRIBUTE* info) {
  return withToken(__func__, applications, application, [&](Token& token, const std::string&) {
    const auto file = token.files.find(name);
    if (file == token.files.end()) return ULONG(SAR_FILE_NOT_EXIST);
    // The structure is zeroed before the name is copied, and a name longer than the field is cut
    // to fit.
    memset(info, 0, sizeof *info);
    snprintf(info->FileName, sizeof info->FileName, "%s", name);
    info->FileSize = ULONG(file->second.size());
    return ULONG(SAR_OK);
  });
}

SCRIPTED_EXPORT ULONG SKF_ReadFile(HAPPLICATION application, LPSTR name, ULONG offset, ULONG size, BYTE* out,
                                   ULONG* length) {
  return withToken(__func__, applications, application, [&](Token& token, const std::string&) {
    const auto file = token.files.find(name);
    if (file == token.files.end()) return ULONG(SAR_FILE_NOT_EXIST);
    // An offset equal to the file size is allowed and reads nothing.
    if (offset > file->second.size()) return ULONG(SAR_INDATALENERR);
    // A 100-byte file read at offset 60 with size 64 gives 40 bytes.
    const size_t count = std::min<size_t>(size, file->second.size() - offset);
    // Unlike the other reads there is no size query here: the caller's length must already hold
    // the count.
    if (!length || *length < count) return ULONG(SAR_BUFFER_TOO_SMALL);
    memcpy(out, file->second.data() + offset, count);
    *length = ULONG(count);
    return ULONG(SAR_OK);
  });
}

SCRIPTED_EXPORT ULONG SKF_VerifyPIN(HAPPLICATION application, ULONG type, LPSTR pin, ULONG* retries) {
  return withToken(__func__, applications, application,
                   [&](Token& token, const std::string&) { return checkPin(token, type, pin, retries); });
}

SCRIPTED_EXPORT ULONG SKF_ChangePIN(HAPPLICATION application, ULONG type, LPSTR oldPin, LPSTR newPin,
                                    ULONG* retries) {
  return withToken(__func__, applications, application, [&](Token& token, const std::string&) {
    if (!newPin) return ULONG(SAR_INVALIDPARAMERR);
    // The old PIN is counted like a verify, so success also marks the token verified before the
    // new PIN is stored.
    const ULONG code = checkPin(token, type, oldPin, retries);
    if (code == SAR_OK) token.pin = newPin;
    return code;
  });
}

SCRIPTED_EXPORT ULONG SKF_ClearSecureState(HAPPLICATION application) {
  return withToken(__func__, applications, application, [&](Token& token, const std::string&) {
    token.verified = false;
    return ULONG(SAR_OK);
  });
}

SCRIPTED_EXPORT ULONG SKF_WaitForDevEvent(LPSTR names, ULONG* size, ULONG* event) {
  std::unique_lock<std::mutex> hold(mutex);
  if (ULONG code = enter(__func__, hold)) return code;
  if (waitResult != SAR_OK) return waitResult;
  ++waiters;
  // The mutex is released while waiting. The call wakes on an event, a pending cancel or a changed
  // wait result.
  changed.wait(hold, [] { return !events.empty() || cancelPending || waitResult != SAR_OK; });
  --waiters;
  // A cancel or a wait result wins over queued events, which stay queued for the next call.
  if (cancelPending || waitResult != SAR_OK) {
    cancelPending = false;
    return waitResult != SAR_OK ? waitResult : SAR_NOT_EVENTERR;
  }
  // One event per call, oldest first. It is removed before its name is copied, so a buffer too
  // small for the name plus two NULs loses that event.
  const auto [kind, name] = events.front();
  events.pop_front();
  *event = kind;
  return copyList({name}, names, size);
}

// As a real library's cancel: it wakes a waiter, and is lost when none waits.
SCRIPTED_EXPORT ULONG SKF_CancelWaitForDevEvent() {
  std::unique_lock<std::mutex> hold(mutex);
  if (ULONG code = enter(__func__, hold)) return code;
  if (waiters > 0) {
    // There is only one pending flag. All waiters wake, but only the first to take the lock
    // returns, and the others go back to waiting.
    cancelPending = true;
    changed.notify_all();
  }
  return SAR_OK;
}

// Looked up by the tool and never called: present so that a table test can
// see every slot bound.
SCRIPTED_EXPORT ULONG SKF_EnumFiles(HAPPLICATION, LPSTR, ULONG*) { return SAR_NOTSUPPORTYETERR; }
// Each of these answers SAR_NOTSUPPORTYETERR without taking the lock or counting the call.
SCRIPTED_EXPORT ULONG SKF_CreateFile(HAPPLICATION, LPSTR, ULONG, ULONG, ULONG) { return SAR_NOTSUPPORTYETERR; }
SCRIPTED_EXPORT ULONG SKF_DeleteFile(HAPPLICATION, LPSTR) { return SAR_NOTSUPPORTYETERR; }
SCRIPTED_EXPORT ULONG SKF_WriteFile(HAPPLICATION, LPSTR, ULONG, BYTE*, ULONG) { return SAR_NOTSUPPORTYETERR; }

