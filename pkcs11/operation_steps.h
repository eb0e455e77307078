#pragma once
// Steps the cryptographic entry points share.
#include <functional>

#include "mechanisms.h"
#include "module.h"

namespace vk_pkcs11 {

// The mechanism a caller names, if the slot's token offers it in `family`.
CK_RV offered_mechanism(module_state& state, const slot& owner, const CK_MECHANISM* given,
                        std::initializer_list<mechanism_family> families, const mechanism*& out);

// Data the caller passes: a null pointer only with length zero, and a
// length the SKF interface can carry.
inline bool data_ok(const void* data, CK_ULONG length) {
  return (data != nullptr || length == 0) && length <= 0xFFFFFFFFUL;
}

// Ends `op` unless `rv` lets it go on: success of a part, or a length asked
// for or refused (the caller tries again with room).
CK_RV finish(module_state& state, crypto_operation& op, CK_RV rv, bool last_part);

// Starts a token digest for the operation; the code of a failure.
CK_RV start_token_digest(module_state& state, slot& owner, crypto_operation& op, ULONG algorithm,
                         ECCPUBLICKEYBLOB* key, const bytes& id);

}  // namespace vk_pkcs11

namespace vk_pkcs11 {

// The output step of an operation: a length query (null buffer) gets
// `length` and leaves the operation as it is; so does a buffer shorter than
// `length` when `length` is exact. Otherwise `compute` runs once; its output
// waits in the operation while the caller's buffer is too short for it.
CK_RV give_output(module_state& state, crypto_operation& op, size_t length, bool exact, CK_BYTE* out,
                  CK_ULONG* out_length, const std::function<CK_RV(bytes&)>& compute);

}  // namespace vk_pkcs11
