// SM4 session keys: made from the token's random numbers (C_GenerateKey) or
// from a value the caller gives (C_CreateObject), kept by the module for the
// session that made them and wiped when it ends or the key is destroyed.
#include <string.h>

#include <algorithm>

#include "operation_steps.h"

using namespace vk_pkcs11;

namespace {

constexpr CK_ULONG sm4_key_length = 16;
// What a caller's template may set; every other attribute it names must
// agree with the key's own value.
const CK_ATTRIBUTE_TYPE settable[] = {CKA_LABEL, CKA_ID, CKA_PRIVATE, CKA_ENCRYPT, CKA_DECRYPT, CKA_START_DATE,
                                      CKA_END_DATE};

// The attributes of an SM4 session key before the caller's template.
attribute_set sm4_key_attributes(bool generated) {
  attribute_set a;
  a.set_ulong(CKA_CLASS, CKO_SECRET_KEY);
  a.set_ulong(CKA_KEY_TYPE, CKK_VK_SM4);
  a.set_ulong(CKA_VALUE_LEN, sm4_key_length);
  a.set_ulong(CKA_KEY_GEN_MECHANISM, generated ? CKM_VK_SM4_KEY_GEN : CK_UNAVAILABLE_INFORMATION);
  for (const CK_ATTRIBUTE_TYPE type : {CKA_TOKEN, CKA_MODIFIABLE, CKA_COPYABLE, CKA_EXTRACTABLE, CKA_SIGN, CKA_VERIFY,
                                       CKA_WRAP, CKA_UNWRAP, CKA_DERIVE, CKA_TRUSTED, CKA_WRAP_WITH_TRUSTED})
    a.set_bool(type, false);
  for (const CK_ATTRIBUTE_TYPE type : {CKA_PRIVATE, CKA_DESTROYABLE, CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT})
    a.set_bool(type, true);
  a.set_bool(CKA_LOCAL, generated);
  a.set_bool(CKA_ALWAYS_SENSITIVE, generated);
  a.set_bool(CKA_NEVER_EXTRACTABLE, generated);
  for (const CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID, CKA_START_DATE, CKA_END_DATE}) a.set(type, {});
  return a;
}

// Applies the caller's template; the key's value (CKA_VALUE) goes to `value`
// when `value` is given.
CK_RV apply_template(const attribute_set& given, attribute_set& key, bytes* value) {
  for (const auto& [type, raw] : given.values()) {
    if (type == CKA_VALUE && value) {
      if (raw.size() != sm4_key_length) return CKR_ATTRIBUTE_VALUE_INVALID;
      *value = raw;
      continue;
    }
    if (std::find(std::begin(settable), std::end(settable), type) != std::end(settable)) {
      key.set(type, raw);
      continue;
    }
    if (!key.has(type)) return type == CKA_VALUE ? CKR_TEMPLATE_INCONSISTENT : CKR_ATTRIBUTE_TYPE_INVALID;
    attribute_set one;
    one.set(type, raw);
    if (!key.matches(one))
      return type == CKA_CLASS || type == CKA_KEY_TYPE ? CKR_TEMPLATE_INCONSISTENT : CKR_ATTRIBUTE_VALUE_INVALID;
  }
  return CKR_OK;
}

// Makes the key a session object of `s`; a private key needs the user.
CK_RV add_session_key(module_state& state, session& s, slot& owner, attribute_set attributes, bytes& value,
                      CK_OBJECT_HANDLE* handle) {
  token_object key;
  key.kind = object_kind::secret_key;
  key.attributes = std::move(attributes);
  if (key.is_private() && owner.login != login_state::user) return CKR_USER_NOT_LOGGED_IN;
  key.handle = state.slots.next_object_handle()++;
  key.creator = s.handle;
  key.secret = std::move(value);
  key.sensitive = {CKA_VALUE};
  key.attributes.set(CKA_VALUE, {});
  *handle = key.handle;
  owner.session_objects.push_back(std::move(key));
  return CKR_OK;
}

}  // namespace

extern "C" CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                               CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    const mechanism* m = nullptr;
    if (const CK_RV rv = offered_mechanism(state, owner, pMechanism, {mechanism_family::key_gen}, m); rv != CKR_OK)
      return rv;
    if (pMechanism->pParameter != nullptr || pMechanism->ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    if (phKey == nullptr) return CKR_ARGUMENTS_BAD;
    attribute_set given, key = sm4_key_attributes(true);
    if (const CK_RV rv = read_template(pTemplate, ulCount, given); rv != CKR_OK) return rv;
    if (const CK_RV rv = apply_template(given, key, nullptr); rv != CKR_OK) return rv;
    bytes value(sm4_key_length);
    const ULONG rc = state.skf.SKF_GenRandom(owner.device->handle, value.data(), sm4_key_length);
    const CK_RV rv = rc == SAR_OK ? add_session_key(state, s, owner, std::move(key), value, phKey)
                                  : state.token_failure(owner, rc);
    if (!value.empty()) explicit_bzero(value.data(), value.size());  // the key did not take it
    return rv;
  });
}

extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                CK_OBJECT_HANDLE_PTR phObject) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    if (phObject == nullptr) return CKR_ARGUMENTS_BAD;
    attribute_set given, key = sm4_key_attributes(false);
    if (const CK_RV rv = read_template(pTemplate, ulCount, given); rv != CKR_OK) return rv;
    // Only SM4 session keys are made this way; the token's objects come from
    // its own functions.
    if (given.ulong_of(CKA_CLASS) != CKO_SECRET_KEY || given.ulong_of(CKA_KEY_TYPE) != CKK_VK_SM4)
      return given.has(CKA_CLASS) && given.has(CKA_KEY_TYPE) ? CKR_TEMPLATE_INCONSISTENT : CKR_TEMPLATE_INCOMPLETE;
    const mechanism* gen = find_mechanism(CKM_VK_SM4_KEY_GEN);
    if (!offers(state.skf, owner.device->info, *gen)) return CKR_TEMPLATE_INCONSISTENT;
    bytes value;
    CK_RV rv = apply_template(given, key, &value);
    if (rv == CKR_OK && value.empty()) rv = CKR_TEMPLATE_INCOMPLETE;
    if (rv == CKR_OK) rv = add_session_key(state, s, owner, std::move(key), value, phObject);
    if (!value.empty()) explicit_bzero(value.data(), value.size());
    return rv;
  });
}

// Session keys go; the token's objects stay (they change through the SKF
// functions that make them).
extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  return session_call(hSession, [&](module_state& state, session&, slot& owner) -> CK_RV {
    if (const CK_RV rv = state.ensure_objects(owner); rv != CKR_OK) return rv;
    const token_object* o = owner.object(hObject);
    if (o == nullptr || (o->is_private() && owner.login != login_state::user)) return CKR_OBJECT_HANDLE_INVALID;
    if (o->kind != object_kind::secret_key) return CKR_ACTION_PROHIBITED;
    owner.drop_session_objects([&](const token_object& x) { return x.handle == hObject; });
    return CKR_OK;
  });
}
