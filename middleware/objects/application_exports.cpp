// Applications: create, update, list, delete, open and close, and their
// extended information and verified state.
#include <string.h>

#include <algorithm>
#include <vector>

#include "device/device_info.h"
#include "core/status_word.h"
#include "core/export_frame.h"
#include "device/session_keys.h"
#include "device/token_session.h"
#include "objects/object_frame.h"
#include "device/object_handles.h"
#include "objects/pin_steps.h"

namespace veltrakey {
namespace {

// Width of the name field that opens the create and update record; the PIN fields and four 4-byte
// words make up the rest of it.
constexpr size_t record_name_field = 32;
// Application names arrive as one portion of at most 1024 bytes, and 1024 is also the total cap; a
// longer list is reported as SAR_BUFFER_TOO_SMALL rather than cut.
constexpr size_t app_list_capacity = 1024;
// Four single info bytes followed by a 4-byte little-endian state word.
constexpr size_t extended_info_size = 8;
constexpr uint8_t all_fingers = 0xFF;
// Status word that delete_fingerprints accepts as "nothing enrolled for this type", so deletion
// goes on instead of failing.
constexpr uint16_t sw_no_fingerprint = 0x6A8B;

// A device handle of a connected token, or null.
gm_sc_dev* connected_device(DEVHANDLE h) {
  // An unknown handle and a known but disconnected device both give null, and every caller maps
  // that to SAR_INVALIDPARAMERR.
  gm_sc_dev* device = find_device(h);
  return device && device->connected ? device : nullptr;
}

// The 80-byte record that creates or updates an application. Texts longer
// than their fields are refused, never cut.
struct application_settings {
  // Each text goes through name_within with its own field width. A text that does not fit comes
  // back empty, and valid() then refuses it.
  application_settings(const char* name_text, const char* admin_text, ULONG admin_retry_count, const char* user_text,
                       ULONG user_retry_count, ULONG create_rights)
      : name(name_within(name_text, gm_sc_app::name_capacity)),
        admin_pin(name_within(admin_text, max_pin_field)),
        user_pin(name_within(user_text, max_pin_field)),
        admin_retries(admin_retry_count),
        user_retries(user_retry_count),
        rights(create_rights) {}

  // These views point into the caller's strings, so a settings object must not outlive the export
  // call that built it.
  std::string_view name, admin_pin, user_pin;
  ULONG admin_retries, user_retries, rights;

  // All three texts must be present and the create rights must pass rights_accepted; retry counts
  // are not checked here.
  bool valid() const { return !name.empty() && !admin_pin.empty() && !user_pin.empty() && rights_accepted(rights); }
  // Field order and byte order are the token's record layout: retry counts go big-endian, the
  // rights little-endian, and a zero word closes the record. For an update, put_ids has already
  // placed the application ids in front.
  void write(command_writer& out) const {
    out.field(name, record_name_field)
        .field(admin_pin, max_pin_field)
        .be32(admin_retries)
        .field(user_pin, max_pin_field)
        .be32(user_retries)
        .le32(rights)
        .le32(0);
  }
};

// Creates or updates, then hands out a new handle for the application.
ULONG write_application(DEVHANDLE hDev, cmd id, const application_settings& settings, HAPPLICATION* handle) {
  gm_sc_dev* device = connected_device(hDev);
  if (!device || !handle || !settings.valid()) return SAR_INVALIDPARAMERR;
  command_writer record;
  // Create sends the record first and then opens the new application by name to get a host object.
  // Update must open first, because its record starts with the ids of the opened application.
  if (id == cmd::create_application) {
    settings.write(record);
    if (const ULONG rc = run_command(*device, id, {.data = record.view()}); rc != SAR_OK) return rc;
  }
  gm_sc_app* app = nullptr;
  if (const ULONG rc = open_application_object(*device, settings.name, &app); rc != SAR_OK) return rc;
  if (id == cmd::update_application) {
    settings.write(put_ids(record, *app));
    if (const ULONG rc = run_command(*device, id, {.data = record.view()}); rc != SAR_OK) {
      // The object opened just above is dropped again, so a failed update leaves no extra host
      // object and hands out no handle.
      device->applications.remove_by_handle(app->handle_id());
      return rc;
    }
  }
  *handle = app->as_handle();
  return SAR_OK;
}

// On tokens with fingerprints, the application's enrolled fingers go first.
ULONG delete_fingerprints(gm_sc_dev& device, std::string_view name) {
  // The application is opened on the token directly, without a host object, only to learn the ids
  // the fingerprint commands need.
  command_writer open_data;
  open_data.text(name);
  std::vector<uint8_t> answer;
  if (const ULONG rc = exact_answer(device, cmd::open_application, {.data = open_data.view()},
                                    gm_sc_app::open_answer_size, answer);
      rc != SAR_OK)
    return rc;
  command_writer ids;
  // exact_answer has already fixed the answer's length, so its last two bytes are always in range.
  ids.bytes(std::span(answer).last(2));
  // User fingers are deleted before admin fingers; the first real failure stops the loop with that
  // type's code.
  for (uint8_t type : {uint8_t{USER_TYPE}, uint8_t{ADMIN_TYPE}}) {
    const int rc = token_operation(device.transport, cmd::delete_fingerprint,
                                   {.p1 = all_fingers, .p2 = type, .data = ids.view()});
    // Success, or the no-fingerprint status, lets the loop go on; any other result becomes the
    // export's error through token_failure.
    if (rc != token_ok && !(rc == token_status_failed && last_sw == sw_no_fingerprint)) return token_failure(rc);
  }
  // Closes the application that was opened above with the same ids, so the delete that follows
  // starts from a closed application.
  return run_command(device, cmd::close_application, {.data = ids.view()});
}

ULONG token_flags(gm_sc_dev& device, uint16_t& flags) {
  std::vector<uint8_t> answer;
  // The answer is capped at device_info_max; a longer one is token_response_too_long, which
  // token_failure turns into SAR_FAIL.
  const int rc = token_operation(device.transport, cmd::get_dev_info, {}, &answer, {.capacity = device_info_max});
  if (rc != token_ok) return token_failure(rc);
  flags = parse_device_info(answer).flags;
  return SAR_OK;
}

// Verified states GetAppExtenedInfo reports for a logged-in user.
bool user_state(ULONG state) { return state == 0x10 || state == 0x11 || state == 0x10000000; }

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                                         DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                                         DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                                         HAPPLICATION* phApplication) {
  // All work happens inside locked_export; the settings object is built from the caller's
  // arguments in place.
  return locked_export([&]() -> ULONG {
    return write_application(hDev, cmd::create_application,
                             {szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount,
                              dwCreateFileRights},
                             phApplication);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_UpdateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                                         DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                                         DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                                         HAPPLICATION* phApplication) {
  return locked_export([&]() -> ULONG {
    // The settings are the same as for create, but write_application takes the path that opens the
    // application before sending the record.
    return write_application(hDev, cmd::update_application,
                             {szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount,
                              dwCreateFileRights},
                             phApplication);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = connected_device(hDev);
    if (!device || !pulSize) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> names;
    const portion_limits limits{.portion = app_list_capacity, .total = app_list_capacity,
                                .overflow = SAR_BUFFER_TOO_SMALL};
    // Portions are gathered whole into `names` before anything is copied out, so the caller never
    // sees a partial list.
    const ULONG rc = collect_portions(
        [&](const operation_options& options, std::vector<uint8_t>* portion) {
          return token_operation(device->transport, cmd::enum_application, {}, portion, options);
        },
        limits, names);
    if (rc != SAR_OK) return rc;
    return copy_sized_output(names, reinterpret_cast<BYTE*>(szAppName), pulSize);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    const std::string_view name = name_within(szAppName, gm_sc_app::name_capacity);
    // Unlike the other application exports, this one finds the device by hand, because it also
    // needs the device's own authentication state.
    if (!device || !device->connected || name.empty()) return SAR_INVALIDPARAMERR;
    // Nothing is deleted, fingerprints included, for a caller who may not.
    if (!login_holds(*device, device->authentication)) return SAR_INVALIDHANDLEERR;
    uint16_t flags = 0;
    if (const ULONG rc = token_flags(*device, flags); rc != SAR_OK) return rc;
    // Fingerprints are removed only on tokens whose device information carries the fingerprint
    // flag, and always before the application itself.
    if (flags & device_flag_fingerprint)
      if (const ULONG rc = delete_fingerprints(*device, name); rc != SAR_OK) return rc;
    if (const ULONG rc = run_command(*device, cmd::delete_application, {.data = bytes_of(name.data(), name.size())});
        rc != SAR_OK)
      return rc;
    // Host objects with this name go only after the token has confirmed the delete; any earlier
    // failure leaves them in place.
    device->applications.delete_by_name(name);
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName,
                                                       HAPPLICATION* phApplication) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = connected_device(hDev);
    const std::string_view name = name_within(szAppName, gm_sc_app::name_capacity);
    if (!device || name.empty() || !phApplication) return SAR_INVALIDPARAMERR;
    gm_sc_app* app = nullptr;
    // Each successful open creates a new host object, so opening the same name twice gives two
    // handles.
    if (const ULONG rc = open_application_object(*device, name, &app); rc != SAR_OK) return rc;
    *phApplication = app->as_handle();
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    command_writer ids;
    put_ids(ids, *found.application);
    // The token must close first; if it refuses, the host object and its keys stay, and the handle
    // remains usable.
    if (const ULONG rc = run_command(*found.device, cmd::close_application, {.data = ids.view()}); rc != SAR_OK) return rc;
    // The session keys are destroyed while the application object still exists, and only then is
    // the object removed.
    destroy_application_keys(*found.device, *found.application);
    // The result of removing the handle is what the export returns.
    return found.device->applications.remove_by_handle(found.application->handle_id());
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GetApplicationInfoEx(HAPPLICATION hApplication, BYTE* pbInfo1, BYTE* pbInfo2,
                                                            BYTE* pbInfo3, BYTE* pbInfo4, ULONG* pulState) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    // The handle is checked before the output pointers, so a bad handle gives SAR_INVALIDHANDLEERR
    // even when the outputs are null.
    if (!found.application) return SAR_INVALIDHANDLEERR;
    if (!pbInfo1 || !pbInfo2 || !pbInfo3 || !pbInfo4 || !pulState) return SAR_INVALIDPARAMERR;
    command_writer ids;
    put_ids(ids, *found.application);
    std::vector<uint8_t> info;
    // The answer must be exactly 8 bytes. Bytes 4 to 7 form the state little-endian: for example,
    // 10 00 00 00 gives 0x10.
    if (const ULONG rc = exact_answer(*found.device, cmd::get_app_extended_info, {.data = ids.view()},
                                      extended_info_size, info);
        rc != SAR_OK)
      return rc;
    *pbInfo1 = info[0], *pbInfo2 = info[1], *pbInfo3 = info[2], *pbInfo4 = info[3];
    *pulState = ULONG{info[4]} | ULONG{info[5]} << 8 | ULONG{info[6]} << 16 | ULONG{info[7]} << 24;
    return SAR_OK;
  });
}

// A truth value, not an error code: whether the token holds the user as
// logged in to the application.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_IsVerifyPIN(HAPPLICATION hApplication, ULONG ulPINType) {
  // Only the user PIN can be queried; any other type gives FALSE without contacting the token.
  if (ulPINType != USER_TYPE) return FALSE;
  BYTE info[4];
  ULONG state = 0;
  // This goes through the exported function, which runs under locked_export on its own; this
  // export therefore takes no lock itself.
  const ULONG rc = SKF_GetApplicationInfoEx(hApplication, &info[0], &info[1], &info[2], &info[3], &state);
  // Any failure reads as FALSE. Success gives TRUE only for the states user_state accepts.
  return rc == SAR_OK && user_state(state) ? TRUE : FALSE;
}

extern "C" SKF_EXPORT ULONG DEVAPI XKF_SetApplicationExtAtttr(HAPPLICATION hApplication, ULONG ulAttr) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    // An unknown handle gives SAR_FAIL here, not SAR_INVALIDHANDLEERR.
    if (!found.application) return SAR_FAIL;
    struct attribute_action {
      ULONG attribute;
      void (*apply)(const gm_sc_dev& device, gm_sc_app& app);
    };
    // Only host state changes: 0x80002003 records the user login, 0x80002004 clears it, and the
    // other two values reset one extended state each. No token command is sent.
    static constexpr attribute_action actions[] = {
        {0x80002003, [](const gm_sc_dev& device, gm_sc_app& app) { record_login(device, app.user_login); }},
        {0x80002004, [](const gm_sc_dev&, gm_sc_app& app) { app.user_login = {}; }},
        {0x80002001, [](const gm_sc_dev&, gm_sc_app& app) { app.ext_state_1 = 0; }},
        {0x80002002, [](const gm_sc_dev&, gm_sc_app& app) { app.ext_state_2 = 0; }},
    };
    // An attribute not in the table changes nothing, and the export still returns SAR_OK.
    for (const attribute_action& action : actions)
      if (action.attribute == ulAttr) action.apply(*found.device, *found.application);
    return SAR_OK;
  });
}
