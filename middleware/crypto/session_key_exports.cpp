// Session keys: generated in the token, set from a key value or from a
// token file, in a container or, through a device, in the container of the
// MAC application; and all of a device's keys cleared at once. The token
// keeps the key; the host keeps a handle.
#include "core/export_frame.h"
#include "crypto/session_key_steps.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/object_handles.h"
#include "device/session_keys.h"

namespace veltrakey {
namespace {

constexpr size_t key_file_name_field = 32;
// "DestroySessionKey" for these application and container ids: every key.
constexpr uint16_t all_ids = 0xFFFF;

ULONG generate_session_key(HCONTAINER hContainer, ULONG algorithm_id, HANDLE* handle) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    const auto algorithm = symmetric_for(algorithm_id);
    if (!algorithm || !handle) return SAR_INVALIDPARAMERR;
    command_writer data;
    put_ids(data, *found.container).be32(algorithm->id);
    return create_session_key(*found.device, *found.container, cmd::generate_session_key, {.data = data.view()}, algorithm->id,
                              handle);
  });
}

// The container named like the MAC application inside `app`: an open
// object found by name, else opened on the token.
ULONG key_file_container(gm_sc_dev& device, gm_sc_app& app, gm_sc_cont** container) {
  *container = find_container_by_name(&app, mac_application);
  if (*container) return SAR_OK;
  return open_container_object(device, app, cmd::open_container, mac_application, container);
}

// Drops every key and MAC object of the device; the token was told to
// destroy all its keys.
void drop_key_objects(gm_sc_dev& device) {
  for (gm_handle* app : device.applications)
    for (gm_handle* payload : static_cast<gm_sc_app*>(app)->containers) {
      auto* container = static_cast<gm_sc_cont*>(payload);
      container->session_keys.delete_all();
      container->macs.delete_all();
    }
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

// The key value is the token's: the selector names which key of the file.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_SetSessionKeyFromFile(HAPPLICATION hApplication, LPSTR szFileName,
                                                             ULONG ulKeySpec, ULONG /*ulReserved*/, ULONG ulAlgId,
                                                             HANDLE* phSessionKey) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    const auto algorithm = symmetric_for(ulAlgId);
    if (!algorithm || !phSessionKey || !text_fits(szFileName, key_file_name_field) || !*szFileName ||
        ulKeySpec > 0xFFFF)
      return SAR_INVALIDPARAMERR;
    gm_sc_cont* container = nullptr;
    if (const ULONG rc = key_file_container(*found.device, *found.application, &container); rc != SAR_OK) return rc;
    const std::string_view name(szFileName);
    command_writer data;
    put_ids(data, *container).be32(algorithm->id).be16(ulKeySpec).be16(static_cast<uint32_t>(name.size())).text(name);
    return create_session_key(*found.device, *container, cmd::set_session_key_from_file, {.data = data.view()}, algorithm->id,
                              phSessionKey);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ClearSymmKey(DEVHANDLE hDev) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device) return SAR_INVALIDHANDLEERR;
    // Every key of the token; its answer changes nothing here.
    destroy_token_key(*device, all_ids, all_ids, 0);
    drop_key_objects(*device);
    return SAR_OK;
  });
}
