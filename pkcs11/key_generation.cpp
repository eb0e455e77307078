// Key pairs generated in the token: each in a container named after the
// CKA_ID the caller gives (or its label), as the container's signing pair.
#include <sys/random.h>

#include <algorithm>

#include "operation_steps.h"

using namespace vk_pkcs11;

namespace {

// The only RSA modulus sizes accepted, in bits.
constexpr CK_ULONG rsa_sizes[] = {1024, 2048};
// A CKA_PUBLIC_EXPONENT in the public template must equal these bytes exactly. A template without
// one is accepted.
const bytes rsa_public_exponent = {0x01, 0x00, 0x01};

// The container a new key pair goes to: the CKA_ID given (in either
// template, the same in both), else the label, else a fresh random ID.
CK_RV container_for(const attribute_set& pub, const attribute_set& priv, std::string& name) {
  // The private template's ID wins. When both templates carry an ID, the two must be equal.
  const bytes* id = priv.find(CKA_ID) ? priv.find(CKA_ID) : pub.find(CKA_ID);
  if (pub.find(CKA_ID) && priv.find(CKA_ID) && *pub.find(CKA_ID) != *priv.find(CKA_ID))
    return CKR_TEMPLATE_INCONSISTENT;
  bytes chosen;
  if (id) {
    chosen = *id;
  } else if (const std::string label = priv.text_of(CKA_LABEL).empty() ? pub.text_of(CKA_LABEL) : priv.text_of(CKA_LABEL);
             !label.empty()) {
    chosen.assign(label.begin(), label.end());
  } else {
    // Eight random bytes. getrandom with no flags waits for the kernel pool, and a short read
    // fails the call.
    chosen.assign(8, 0);
    if (getrandom(chosen.data(), chosen.size(), 0) != static_cast<ssize_t>(chosen.size())) return CKR_FUNCTION_FAILED;
  }
  const auto made = container_name_for_id(chosen);
  // An ID or label that container_name_for_id refuses is reported as an invalid attribute value.
  if (!made) return CKR_ATTRIBUTE_VALUE_INVALID;
  name = *made;
  return CKR_OK;
}

// What the templates ask that a token key cannot be: a session object, an
// extractable or readable private key, another key size or curve.
CK_RV check_templates(const mechanism& m, const attribute_set& pub, const attribute_set& priv, CK_ULONG& bits) {
  // bool_of and ulong_of return optionals, so each test refuses only a value that is actually
  // given. An absent CKA_TOKEN, CKA_EXTRACTABLE, CKA_SENSITIVE or CKA_KEY_TYPE passes.
  for (const attribute_set* t : {&pub, &priv})
    if (t->bool_of(CKA_TOKEN) == false) return CKR_ATTRIBUTE_VALUE_INVALID;
  if (priv.bool_of(CKA_EXTRACTABLE) == true || priv.bool_of(CKA_SENSITIVE) == false) return CKR_ATTRIBUTE_VALUE_INVALID;
  for (const attribute_set* t : {&pub, &priv})
    if (const auto type = t->ulong_of(CKA_KEY_TYPE); type && *type != m.key_type) return CKR_TEMPLATE_INCONSISTENT;
  if (m.key_type == CKK_RSA) {
    const auto asked = pub.ulong_of(CKA_MODULUS_BITS);
    // RSA generation needs CKA_MODULUS_BITS in the public template. For example, 2048 passes and
    // 4096 gets CKR_KEY_SIZE_RANGE.
    if (!asked) return CKR_TEMPLATE_INCOMPLETE;
    if (std::find(std::begin(rsa_sizes), std::end(rsa_sizes), *asked) == std::end(rsa_sizes)) return CKR_KEY_SIZE_RANGE;
    if (const bytes* e = pub.find(CKA_PUBLIC_EXPONENT); e && *e != rsa_public_exponent) return CKR_ATTRIBUTE_VALUE_INVALID;
    bits = *asked;
    return CKR_OK;
  }
  const bytes* curve = pub.find(CKA_EC_PARAMS);
  // Only CKM_EC_KEY_PAIR_GEN insists on a curve. Other generators may leave it out, but any curve
  // given must equal the SM2 parameters.
  if (m.type == CKM_EC_KEY_PAIR_GEN && curve == nullptr) return CKR_TEMPLATE_INCOMPLETE;
  if (curve && *curve != sm2_curve_parameters()) return CKR_CURVE_NOT_SUPPORTED;
  bits = 256;
  return CKR_OK;
}

// Generates the signing pair of a container, making the container when it
// is new; a new container is removed again when generation fails, and an
// existing signing pair is never replaced.
CK_RV generate_in(module_state& state, slot& owner, const mechanism& m, const std::string& name, CK_ULONG bits) {
  std::string copy = name;
  HCONTAINER handle = nullptr;
  // A successful create means the container is new. It is closed at once and then reopened below,
  // the same way as an existing container. The name is copied because the call takes a writable
  // string.
  const bool fresh = state.skf.SKF_CreateContainer(owner.app, copy.data(), &handle) == SAR_OK;
  if (fresh) state.skf.SKF_CloseContainer(handle);
  open_container container(state.skf, owner.app, name);
  if (container.status() != SAR_OK) return state.token_failure(owner, container.status());
  BYTE existing[sizeof(RSAPUBLICKEYBLOB)];
  ULONG existing_length = sizeof existing;
  // The export succeeds only when the container already holds a signing pair, and such a pair is
  // refused, never overwritten.
  if (!fresh && state.skf.SKF_ExportPublicKey(container.handle(), TRUE, existing, &existing_length) == SAR_OK)
    return CKR_ATTRIBUTE_VALUE_INVALID;
  ULONG rc;
  if (m.key_type == CKK_RSA) {
    // The public blobs are discarded; the new keys are read back as token objects afterwards.
    RSAPUBLICKEYBLOB blob{};
    rc = state.skf.SKF_GenRSAKeyPair(container.handle(), static_cast<ULONG>(bits), &blob);
  } else {
    ECCPUBLICKEYBLOB blob{};
    rc = state.skf.SKF_GenECCKeyPair(container.handle(), SGD_SM2_1, &blob);
  }
  if (rc == SAR_OK) return CKR_OK;
  const CK_RV rv = state.token_failure(owner, rc);
  // No delete is tried after the device is removed. Otherwise a container this call created is
  // removed, so no empty container stays behind.
  if (fresh && rv != CKR_DEVICE_REMOVED) state.skf.SKF_DeleteContainer(owner.app, copy.data());
  return rv;
}

CK_OBJECT_HANDLE handle_of(const slot& owner, const std::string& container, object_kind kind) {
  // Only signing-pair objects are matched, since generate_in makes the container's signing pair.
  for (const token_object& o : owner.objects)
    if (o.container == container && o.sign_pair && o.kind == kind) return o.handle;
  return CK_INVALID_HANDLE;
}

}  // namespace

extern "C" CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                   CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                   CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                   CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    const mechanism* m = nullptr;
    if (const CK_RV rv = offered_mechanism(state, owner, pMechanism, {mechanism_family::key_pair_gen}, m); rv != CKR_OK)
      return rv;
    if (phPublicKey == nullptr || phPrivateKey == nullptr) return CKR_ARGUMENTS_BAD;
    attribute_set pub, priv;
    if (const CK_RV rv = read_template(pPublicKeyTemplate, ulPublicKeyAttributeCount, pub); rv != CKR_OK) return rv;
    if (const CK_RV rv = read_template(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, priv); rv != CKR_OK) return rv;
    // Write access and a user login are checked only after the mechanism and both templates have
    // been read.
    if (!s.read_write()) return CKR_SESSION_READ_ONLY;
    if (owner.login != login_state::user) return CKR_USER_NOT_LOGGED_IN;
    CK_ULONG bits = 0;
    std::string name;
    if (const CK_RV rv = check_templates(*m, pub, priv, bits); rv != CKR_OK) return rv;
    if (const CK_RV rv = container_for(pub, priv, name); rv != CKR_OK) return rv;
    if (const CK_RV rv = generate_in(state, owner, *m, name, bits); rv != CKR_OK) return rv;
    // Clearing objects_loaded makes ensure_objects read the token again, so the new pair appears
    // as objects with handles.
    owner.objects_loaded = false;
    if (const CK_RV rv = state.ensure_objects(owner); rv != CKR_OK) return rv;
    *phPublicKey = handle_of(owner, name, object_kind::public_key);
    *phPrivateKey = handle_of(owner, name, object_kind::private_key);
    // CK_INVALID_HANDLE is 0, so a key not found after the reload fails the call as a device
    // error.
    return *phPublicKey && *phPrivateKey ? CKR_OK : CKR_DEVICE_ERROR;
  });
}
