// Digests, computed by the token.
#include "operation_steps.h"

using namespace vk_pkcs11;

extern "C" CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    // A session holds one digest at a time, so a second init while one runs is refused.
    if (s.digest.active) return CKR_OPERATION_ACTIVE;
    const mechanism* m = nullptr;
    // The mechanism must be one the slot offers and of the digest family.
    if (const CK_RV rv = offered_mechanism(state, owner, pMechanism, {mechanism_family::digest}, m); rv != CKR_OK)
      return rv;
    crypto_operation op;
    // The token's hash starts before anything is stored, so a failed start leaves the session with
    // no active digest.
    if (const CK_RV rv = start_token_digest(state, owner, op, m->digest, nullptr, {}); rv != CKR_OK) return rv;
    op.active = true;
    op.mechanism = m->type;
    // Stored only after the start succeeds, which marks the digest active for the later calls.
    s.digest = op;
    return CKR_OK;
  });
}

extern "C" CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                          CK_ULONG_PTR pulDigestLen) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    if (!s.digest.active) return CKR_OPERATION_NOT_INITIALIZED;
    // Bad data goes to finish with true, the same flag a completed digest passes.
    if (!data_ok(pData, ulDataLen)) return finish(state, s.digest, CKR_ARGUMENTS_BAD, true);
    // The output length comes from the mechanism's table entry, not from the token.
    const size_t length = find_mechanism(s.digest.mechanism)->digest_length;
    // A null pDigest only asks for the length, and that query, like a short buffer, passes false
    // to finish.
    if (const CK_RV rv = give_length(pDigest, pulDigestLen, length); rv != CKR_OK || pDigest == nullptr)
      return finish(state, s.digest, rv, false);
    // out starts as the expected length and takes the token's reported length, which is then given
    // back.
    ULONG out = static_cast<ULONG>(length);
    const ULONG rc = state.skf.SKF_Digest(s.digest.hash, pData, static_cast<ULONG>(ulDataLen), pDigest, &out);
    *pulDigestLen = out;
    // A token error code is turned into a Cryptoki code through token_failure for the owning slot.
    return finish(state, s.digest, rc == SAR_OK ? CKR_OK : state.token_failure(owner, rc), true);
  });
}

extern "C" CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    if (!s.digest.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (!data_ok(pPart, ulPartLen)) return finish(state, s.digest, CKR_ARGUMENTS_BAD, true);
    const ULONG rc = state.skf.SKF_DigestUpdate(s.digest.hash, pPart, static_cast<ULONG>(ulPartLen));
    // A successful update passes false to finish, so the digest stays open for more data.
    return finish(state, s.digest, rc == SAR_OK ? CKR_OK : state.token_failure(owner, rc), false);
  });
}

extern "C" CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    if (!s.digest.active) return CKR_OPERATION_NOT_INITIALIZED;
    const size_t length = find_mechanism(s.digest.mechanism)->digest_length;
    if (const CK_RV rv = give_length(pDigest, pulDigestLen, length); rv != CKR_OK || pDigest == nullptr)
      return finish(state, s.digest, rv, false);
    ULONG out = static_cast<ULONG>(length);
    const ULONG rc = state.skf.SKF_DigestFinal(s.digest.hash, pDigest, &out);
    *pulDigestLen = out;
    return finish(state, s.digest, rc == SAR_OK ? CKR_OK : state.token_failure(owner, rc), true);
  });
}

// Keys never leave the token, not even into a digest.
extern "C" CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE) {
  // Always refuses: CKR_KEY_INDIGESTIBLE while a digest runs, otherwise
  // CKR_OPERATION_NOT_INITIALIZED.
  return session_call(hSession, [&](module_state&, session& s, slot&) -> CK_RV {
    return s.digest.active ? CKR_KEY_INDIGESTIBLE : CKR_OPERATION_NOT_INITIALIZED;
  });
}

extern "C" CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
  return session_call(hSession, [&](module_state& state, session&, slot& owner) -> CK_RV {
    if (!data_ok(pRandomData, ulRandomLen)) return CKR_ARGUMENTS_BAD;
    // A zero length succeeds without calling the token.
    if (ulRandomLen == 0) return CKR_OK;
    // Random bytes come from the slot's device handle, since no session state is involved.
    const ULONG rc = state.skf.SKF_GenRandom(owner.device->handle, pRandomData, static_cast<ULONG>(ulRandomLen));
    return rc == SAR_OK ? CKR_OK : state.token_failure(owner, rc);
  });
}

extern "C" CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG) {
  // Seeding is never supported, but the session handle is still checked through session_call
  // first.
  return session_call(hSession, [](module_state&, session&, slot&) -> CK_RV { return CKR_RANDOM_SEED_NOT_SUPPORTED; });
}
