// Finding objects and reading their attributes.
#include "module.h"

using namespace vk_pkcs11;

namespace {

// Private objects show only to the logged-in user.
bool visible(const token_object& o, const slot& owner) { return !o.is_private() || owner.login == login_state::user; }

// Loads the slot's objects if needed, then looks the handle up. An unknown handle and a private
// object without user login both give CKR_OBJECT_HANDLE_INVALID, so hidden objects look absent.
CK_RV visible_object(module_state& state, slot& owner, CK_OBJECT_HANDLE handle, const token_object*& out) {
  if (const CK_RV rv = state.ensure_objects(owner); rv != CKR_OK) return rv;
  out = owner.object(handle);
  return out && visible(*out, owner) ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

}  // namespace

extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    // One search per session at a time; a second init before C_FindObjectsFinal is refused and the
    // running search stays.
    if (s.find.active) return CKR_OPERATION_ACTIVE;
    attribute_set wanted;
    // The template is parsed and the objects loaded before the old search state is touched, so a
    // failure here changes nothing.
    if (const CK_RV rv = read_template(pTemplate, ulCount, wanted); rv != CKR_OK) return rv;
    if (const CK_RV rv = state.ensure_objects(owner); rv != CKR_OK) return rv;
    // The matching handles are gathered at once, token objects first and then session objects;
    // this list stays as it is for the rest of the search.
    s.find = find_operation{};
    for (const auto* list : {&owner.objects, &owner.session_objects})
      for (const token_object& o : *list)
        if (visible(o, owner) && o.attributes.matches(wanted)) s.find.found.push_back(o.handle);
    s.find.active = true;
    return CKR_OK;
  });
}

extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                               CK_ULONG_PTR pulObjectCount) {
  return session_call(hSession, [&](module_state&, session& s, slot&) -> CK_RV {
    if (!s.find.active) return CKR_OPERATION_NOT_INITIALIZED;
    // A null output array is accepted only when zero handles are asked for.
    if (pulObjectCount == nullptr || (phObject == nullptr && ulMaxObjectCount != 0)) return CKR_ARGUMENTS_BAD;
    CK_ULONG given = 0;
    while (given < ulMaxObjectCount && s.find.next < s.find.found.size()) phObject[given++] = s.find.found[s.find.next++];
    *pulObjectCount = given;
    return CKR_OK;
  });
}

extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  return session_call(hSession, [&](module_state&, session& s, slot&) -> CK_RV {
    if (!s.find.active) return CKR_OPERATION_NOT_INITIALIZED;
    // Resetting to a default find_operation drops the gathered handles and the position.
    s.find = find_operation{};
    return CKR_OK;
  });
}

extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
  return session_call(hSession, [&](module_state& state, session&, slot& owner) -> CK_RV {
    const token_object* o = nullptr;
    if (const CK_RV rv = visible_object(state, owner, hObject, o); rv != CKR_OK) return rv;
    return copy_attributes(o->attributes, o->sensitive, pTemplate, ulCount);
  });
}

extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
  return session_call(hSession, [&](module_state& state, session&, slot& owner) -> CK_RV {
    const token_object* o = nullptr;
    if (const CK_RV rv = visible_object(state, owner, hObject, o); rv != CKR_OK) return rv;
    if (pulSize == nullptr) return CKR_ARGUMENTS_BAD;
    *pulSize = CK_UNAVAILABLE_INFORMATION;
    return CKR_OK;
  });
}

// The token's objects are changed only through the SKF functions that make
// them; their attributes are not editable.
extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
  return session_call(hSession, [&](module_state& state, session&, slot& owner) -> CK_RV {
    const token_object* o = nullptr;
    if (const CK_RV rv = visible_object(state, owner, hObject, o); rv != CKR_OK) return rv;
    attribute_set given;
    // A malformed template still reports its own error; a well-formed one is always refused.
    if (const CK_RV rv = read_template(pTemplate, ulCount, given); rv != CKR_OK) return rv;
    return CKR_ACTION_PROHIBITED;
  });
}

extern "C" CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR, CK_ULONG,
                              CK_OBJECT_HANDLE_PTR) {
  return session_call(hSession, [&](module_state& state, session&, slot& owner) -> CK_RV {
    const token_object* o = nullptr;
    if (const CK_RV rv = visible_object(state, owner, hObject, o); rv != CKR_OK) return rv;
    // Copying is refused, but only once the object is found and visible, so an unknown handle
    // still gives CKR_OBJECT_HANDLE_INVALID.
    return CKR_ACTION_PROHIBITED;
  });
}
