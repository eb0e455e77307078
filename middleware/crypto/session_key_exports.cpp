// Session keys: generated in the token or set from a key value, in a
// container or, through a device, in the container of the MAC
// application. The token keeps the key; the host keeps a handle.
#include "core/export_frame.h"
#include "crypto/session_key_steps.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/object_handles.h"

namespace veltrakey {
namespace {

ULONG generate_session_key(HCONTAINER hContainer, ULONG algorithm_id, HANDLE* handle) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    const auto algorithm = symmetric_for(algorithm_id);
    if (!algorithm || !handle) return SAR_INVALIDPARAMERR;
    command_writer data;
    put_ids(data, *found.container).be32(algorithm->id);
    return create_session_key(*found.device, *found.container, cmd::generate_session_key, data.view(), algorithm->id,
                              handle);
  });
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenerateSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                                          HANDLE* phSessionKey) {
  return generate_session_key(hContainer, ulAlgId, phSessionKey);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenerateKey(HCONTAINER hContainer, ULONG ulAlgId, HANDLE* phSessionKey) {
  return generate_session_key(hContainer, ulAlgId, phSessionKey);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_SetSessionKey(HCONTAINER hContainer, BYTE* pbKey, ULONG ulAlgId,
                                                     HANDLE* phSessionKey) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    const auto algorithm = symmetric_for(ulAlgId);
    if (!algorithm || !pbKey || !phSessionKey) return SAR_INVALIDPARAMERR;
    return set_session_key_value(*found.device, *found.container, *algorithm, pbKey, phSessionKey);
  });
}

// The key joins the container of the MAC application, which is opened
// (with its application) the first time and reused afterwards.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgId, HANDLE* phKey) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device) return SAR_INVALIDHANDLEERR;
    const auto algorithm = symmetric_for(ulAlgId);
    if (!algorithm || !pbKey || !phKey) return SAR_INVALIDPARAMERR;
    gm_sc_cont* container = nullptr;
    if (const ULONG rc = mac_container(*device, &container); rc != SAR_OK) return rc;
    return set_session_key_value(*device, *container, *algorithm, pbKey, phKey);
  });
}
