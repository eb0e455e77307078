/*
 * Implements the module frame: the process-wide module object, the test that it is initialised in
 * this process, and the mapping of SKF codes to Cryptoki codes. The module_state methods tie
 * sessions to slots: a session whose slot lost its token or moved to another generation is
 * forgotten on first use, and token_failure turns a lost token into CKR_DEVICE_REMOVED after
 * closing that slot's sessions. Ending an operation closes its token handles and wipes its
 * buffered bytes. The output helpers carry the Cryptoki length protocol that give_output builds
 * on.
 */
#include "module.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vk_pkcs11 {
namespace {

// SKF codes with a Cryptoki counterpart; everything else is a device error.
constexpr std::pair<ULONG, CK_RV> code_table[] = {
    {SAR_OK, CKR_OK},
    {SAR_PIN_INCORRECT, CKR_PIN_INCORRECT},
    {SAR_PIN_LOCKED, CKR_PIN_LOCKED},
    {SAR_PIN_INVALID, CKR_PIN_INVALID},
    {SAR_PIN_LEN_RANGE, CKR_PIN_LEN_RANGE},
    {SAR_USER_NOT_LOGGED_IN, CKR_USER_NOT_LOGGED_IN},
    {XAR_USER_NOT_VERIFIED, CKR_USER_NOT_LOGGED_IN},
    {SAR_USER_ALREADY_LOGGED_IN, CKR_USER_ALREADY_LOGGED_IN},
    {SAR_USER_PIN_NOT_INITIALIZED, CKR_USER_PIN_NOT_INITIALIZED},
    {SAR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
    {SAR_BUFFER_TOO_SMALL, CKR_BUFFER_TOO_SMALL},
    {SAR_INDATALENERR, CKR_DATA_LEN_RANGE},
    {SAR_INDATAERR, CKR_DATA_INVALID},
    {SAR_MEMORYERR, CKR_HOST_MEMORY},
    {SAR_NO_ROOM, CKR_DEVICE_MEMORY},
    {SAR_REACH_MAX_CONTAINER_COUNT, CKR_DEVICE_MEMORY},
    {SAR_NOTSUPPORTYETERR, CKR_FUNCTION_NOT_SUPPORTED},
    {SAR_KEYNOTFOUNTERR, CKR_KEY_HANDLE_INVALID},
    {SAR_HASHNOTEQUALERR, CKR_SIGNATURE_INVALID},
    {SAR_DECRYPTPADERR, CKR_ENCRYPTED_DATA_INVALID},
    {SAR_RSAMODULUSLENERR, CKR_KEY_SIZE_RANGE},
    {SAR_MODULUSLENERR, CKR_KEY_SIZE_RANGE},
    {SAR_FILE_ALREADY_EXIST, CKR_ATTRIBUTE_VALUE_INVALID},
};

}  // namespace

// Function-local static: built on first use with initialisation the language makes thread-safe,
// destroyed at process exit.
module& the_module() {
  static module m;
  return m;
}

module::~module() {
  // A process that exits without C_Finalize: the SKF library's own statics
  // may be gone already, so nothing of it is called now.
  if (state) (void)state.release();
}

// Also false in a forked child, whose pid differs from owner, and while C_Finalize runs, so
// module_call then answers CKR_CRYPTOKI_NOT_INITIALIZED.
bool initialised(const module& m) { return m.state != nullptr && m.owner == getpid() && !m.finalizing; }

// Linear scan of code_table; any code not listed becomes CKR_DEVICE_ERROR.
CK_RV ckr_of(ULONG sar) {
  for (const auto& [from, to] : code_table)
    if (from == sar) return to;
  return CKR_DEVICE_ERROR;
}

CK_RV module_state::session_of(CK_SESSION_HANDLE handle, session*& out, slot*& owner) {
  out = sessions.find(handle);
  if (out == nullptr) return CKR_SESSION_HANDLE_INVALID;
  owner = slots.find(out->slot_id);
  // A session whose slot is gone, empty, or at another generation than the session recorded is
  // dropped here with its operations and objects, so later calls on the handle also fail.
  if (owner == nullptr || !owner->present() || owner->generation != out->generation) {
    if (owner) forget_session(*out, *owner);
    else sessions.close(handle);
    return CKR_SESSION_HANDLE_INVALID;
  }
  return CKR_OK;
}

CK_RV module_state::token_failure(slot& s, ULONG sar) {
  // When lost_token judges the token gone, every session of the slot is forgotten before
  // CKR_DEVICE_REMOVED is returned; otherwise the SKF code is only mapped.
  if (slots.lost_token(s)) {
    close_sessions(s.id);
    return CKR_DEVICE_REMOVED;
  }
  return ckr_of(sar);
}

void module_state::end(crypto_operation& op) {
  // Each token handle is closed only if set and if the library bound SKF_CloseHandle; input data
  // and any cached result are zeroed before the operation is replaced by a default one.
  for (HANDLE h : {op.hash, op.cipher_key})
    if (h && skf.SKF_CloseHandle) skf.SKF_CloseHandle(h);
  if (!op.data.empty()) explicit_bzero(op.data.data(), op.data.size());
  if (op.result && !op.result->empty()) explicit_bzero(op.result->data(), op.result->size());
  op = crypto_operation{};
}

void module_state::forget_session(session& s, slot& owner) {
  for (crypto_operation* op : s.operations())
    if (op->active) end(*op);
  // Only session objects this session created go; token objects stay.
  owner.drop_session_objects([&](const token_object& o) { return o.creator == s.handle; });
  sessions.close(s.handle);
}

void module_state::close_sessions(CK_SLOT_ID id) {
  slot* owner = slots.find(id);
  for (const CK_SESSION_HANDLE handle : sessions.of_slot(id)) forget_session(*sessions.find(handle), *owner);
}

CK_RV module_state::ensure_objects(slot& s) {
  // Once objects_loaded is set the token is not read again here.
  if (s.objects_loaded) return CKR_OK;
  const ULONG rc = load_objects(skf, s, slots.next_object_handle());
  return rc == SAR_OK ? CKR_OK : token_failure(s, rc);
}

void put_text(CK_UTF8CHAR* field, size_t width, const std::string& text) {
  size_t length = std::min(width, text.size());
  // Never cut a UTF-8 character in two.
  while (length < text.size() && length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
  memset(field, ' ', width);
  memcpy(field, text.data(), length);
}

// The needed length is written back unless the length pointer is null. A null buffer is a query
// and succeeds; a buffer with less room gets CKR_BUFFER_TOO_SMALL. Example: room 64, needed 128
// leaves *out_length at 128 and copies nothing.
CK_RV give_length(CK_BYTE* out, CK_ULONG* out_length, size_t needed) {
  if (out_length == nullptr) return CKR_ARGUMENTS_BAD;
  const CK_ULONG room = *out_length;
  *out_length = needed;
  if (out == nullptr) return CKR_OK;
  return room < needed ? CKR_BUFFER_TOO_SMALL : CKR_OK;
}

CK_RV give_bytes(const bytes& value, CK_BYTE* out, CK_ULONG* out_length) {
  // Copies only after give_length returned CKR_OK for a real buffer; a query or a short buffer
  // returns once the length is set.
  if (const CK_RV rv = give_length(out, out_length, value.size()); rv != CKR_OK || out == nullptr) return rv;
  if (!value.empty()) memcpy(out, value.data(), value.size());
  return CKR_OK;
}

}  // namespace vk_pkcs11
