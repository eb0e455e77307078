/*
 * Implements steps the cryptographic entry points share: choosing a mechanism the slot's token
 * offers, ending an operation once a code lets it go no further, starting a digest on the token,
 * and handing out an output that is computed once and kept in op.result until a large enough
 * buffer takes it.
 */
#include "operation_steps.h"

#include <algorithm>

namespace vk_pkcs11 {

CK_RV offered_mechanism(module_state& state, const slot& owner, const CK_MECHANISM* given,
                        std::initializer_list<mechanism_family> families, const mechanism*& out) {
  if (given == nullptr) return CKR_ARGUMENTS_BAD;
  out = find_mechanism(given->mechanism);
  if (out == nullptr || std::find(families.begin(), families.end(), out->family) == families.end() ||
      !offers(state.skf, owner.device->info, *out))
    return CKR_MECHANISM_INVALID;
  return CKR_OK;
}

CK_RV finish(module_state& state, crypto_operation& op, CK_RV rv, bool last_part) {
  // A too-short buffer, or success of a part that is not the last, keeps the operation; any other
  // code, success of the last part included, ends it.
  const bool goes_on = rv == CKR_BUFFER_TOO_SMALL || (rv == CKR_OK && !last_part);
  if (!goes_on) state.end(op);
  return rv;
}

CK_RV start_token_digest(module_state& state, slot& owner, crypto_operation& op, ULONG algorithm,
                         ECCPUBLICKEYBLOB* key, const bytes& id) {
  // The ID is handed over through a local copy; an empty one goes as a null pointer with length 0.
  bytes id_copy = id;
  const ULONG rc = state.skf.SKF_DigestInit(owner.device->handle, algorithm, key,
                                            id_copy.empty() ? nullptr : id_copy.data(),
                                            static_cast<ULONG>(id_copy.size()), &op.hash);
  if (rc != SAR_OK) {
    // Cleared so that end, which closes a set op.hash, does not close what the failed call left
    // there.
    op.hash = nullptr;
    return state.token_failure(owner, rc);
  }
  return CKR_OK;
}

}  // namespace vk_pkcs11

namespace vk_pkcs11 {

CK_RV give_output(module_state& state, crypto_operation& op, size_t length, bool exact, CK_BYTE* out,
                  CK_ULONG* out_length, const std::function<CK_RV(bytes&)>& compute) {
  if (out_length == nullptr) return finish(state, op, CKR_ARGUMENTS_BAD, true);
  if (!op.result) {
    // Nothing is computed for a query, nor for an exact-length output with too short a buffer; the
    // operation stays as it was.
    if (out == nullptr || (exact && *out_length < length)) return give_length(out, out_length, length);
    bytes computed;
    if (const CK_RV rv = compute(computed); rv != CKR_OK) return finish(state, op, rv, true);
    op.result = std::move(computed);
  }
  const CK_RV rv = give_bytes(*op.result, out, out_length);
  // A query after the result exists leaves it in place; otherwise finish ends the operation unless
  // give_bytes reported CKR_BUFFER_TOO_SMALL.
  return out == nullptr ? rv : finish(state, op, rv, true);
}

}  // namespace vk_pkcs11
