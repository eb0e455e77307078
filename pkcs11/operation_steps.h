#pragma once
// Steps the cryptographic entry points share.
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
