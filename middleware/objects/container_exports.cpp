// Key containers: create, open, close, delete and list them, read their type
// and information record, write their extended information and delete their
// key pairs.
#include <vector>

#include "core/export_frame.h"
#include "device/session_keys.h"
#include "device/token_session.h"
#include "objects/object_frame.h"
#include "device/object_handles.h"

namespace veltrakey {
namespace {

// Names of new containers are shorter than this.
constexpr size_t create_name_limit = 39;
// Container names arrive in portions of up to 1024 bytes, with at most 2048 bytes in all.
constexpr size_t list_portion = 1024;
constexpr size_t list_capacity = 2048;
// The selector travels as P1, so it must fit one byte.
constexpr ULONG max_selector = 0xFF;
// A tag is split across P1 and P2 in two bytes; for example, 0x1234 goes out as P1 0x12 and P2
// 0x34.
constexpr ULONG max_tag = 0xFFFF;
// The ids put_ids writes ahead of the extended information; they count against the token's
// max_data.
constexpr size_t ids_size = 4;

// The caller must supply at least at+4 bytes; for example, bytes 00 00 01 00 give 256.
uint32_t be32_at(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Opens or creates the container and hands out a new handle for it.
ULONG container_handle(HAPPLICATION hApplication, const char* text, size_t name_limit, cmd id,
                       HCONTAINER* handle) {
  const found_application found = find_application(hApplication);
  if (!found.application) return SAR_INVALIDHANDLEERR;
  const std::string_view name = name_within(text, name_limit);
  if (name.empty() || !handle) return SAR_INVALIDPARAMERR;
  // Creating needs the user login of the application, while opening does not; the name limit also
  // differs between the two.
  if (id == cmd::create_container && !login_holds(*found.device, found.application->user_login))
    return SAR_USER_NOT_LOGGED_IN;
  gm_sc_cont* container = nullptr;
  // open_container_object gets the command id, so one path serves both create and open.
  if (const ULONG rc = open_container_object(*found.device, *found.application, id, name, &container); rc != SAR_OK)
    return rc;
  *handle = container->as_handle();
  return SAR_OK;
}

// A key pair or certificate of the container, deleted by its selector.
ULONG delete_in_container(HCONTAINER hContainer, cmd id, ULONG selector) {
  const found_container found = find_container(hContainer);
  if (!found.container) return SAR_INVALIDHANDLEERR;
  // The range is checked before the login, so an oversized selector gives SAR_INVALIDPARAMERR even
  // without a login.
  if (selector > max_selector) return SAR_INVALIDPARAMERR;
  if (!login_holds(*found.device, found.application->user_login)) return SAR_USER_NOT_LOGGED_IN;
  command_writer ids;
  put_ids(ids, *found.container);
  // The selector goes to the token as P1, and the container's ids go as data.
  return run_command(*found.device, id, {.p1 = static_cast<uint8_t>(selector), .data = ids.view()});
}

// Every host object of the container, in each opened copy of the
// application on the device: the container is gone from the token.
void drop_container_objects(gm_sc_dev& device, uint16_t application_id, std::string_view name) {
  // Several opened copies of one application can share an application_id, so the container's host
  // objects are removed from each of them.
  for (gm_handle* payload : device.applications) {
    auto* app = static_cast<gm_sc_app*>(payload);
    if (app->application_id == application_id) app->containers.delete_by_name(name);
  }
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                                       HCONTAINER* phContainer) {
  return locked_export([&]() -> ULONG {
    return container_handle(hApplication, szContainerName, create_name_limit, cmd::create_container, phContainer);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                                     HCONTAINER* phContainer) {
  return locked_export([&]() -> ULONG {
    return container_handle(hApplication, szContainerName, gm_sc_cont::name_capacity, cmd::open_container,
                            phContainer);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    command_writer ids;
    put_ids(ids, *found.container);
    // As with applications, the host object and its keys survive when the token refuses to close.
    if (const ULONG rc = run_command(*found.device, cmd::close_container, {.data = ids.view()}); rc != SAR_OK) return rc;
    destroy_container_keys(*found.device, *found.container);
    return found.application->containers.remove_by_handle(found.container->handle_id());
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    // The name is limited to name_capacity, the open limit, not the shorter create limit.
    const std::string_view name = name_within(szContainerName, gm_sc_cont::name_capacity);
    if (name.empty()) return SAR_INVALIDPARAMERR;
    if (!login_holds(*found.device, found.application->user_login)) return SAR_USER_NOT_LOGGED_IN;
    command_writer data;
    put_ids(data, *found.application).text(name);
    if (const ULONG rc = run_command(*found.device, cmd::delete_container, {.data = data.view()}); rc != SAR_OK) return rc;
    // Host objects are dropped only after the token has confirmed the delete.
    drop_container_objects(*found.device, found.application->application_id, name);
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                                     ULONG* pulSize) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    if (!pulSize) return SAR_INVALIDPARAMERR;
    command_writer ids;
    put_ids(ids, *found.application);
    std::vector<uint8_t> names;
    const ULONG rc = collect_portions(
        [&](const operation_options& options, std::vector<uint8_t>* portion) {
          return token_operation(found.device->transport, cmd::enum_containers, {.data = ids.view()}, portion,
                                 options);
        },
        {.portion = list_portion, .total = list_capacity}, names);
    if (rc != SAR_OK) return rc;
    return copy_sized_output(names, reinterpret_cast<BYTE*>(szContainerName), pulSize);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (!pulContainerType) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> info;
    // The container type is the first byte of the information record.
    if (const ULONG rc = read_container_info(*found.device, *found.application, *found.container, info); rc != SAR_OK) return rc;
    *pulContainerType = info[0];
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GetContainerInfo(HCONTAINER hContainer, BYTE* pbType, ULONG* pulValue1,
                                                        ULONG* pulValue2, BYTE* pbByte1, BYTE* pbByte2) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (!pbType || !pulValue1 || !pulValue2 || !pbByte1 || !pbByte2) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> info;
    // The record is laid out as one type byte, two big-endian 32-bit values at offsets 1 and 5,
    // and single bytes at offsets 9 and 10.
    if (const ULONG rc = read_container_info(*found.device, *found.application, *found.container, info); rc != SAR_OK) return rc;
    *pbType = info[0];
    *pulValue1 = be32_at(info, 1);
    *pulValue2 = be32_at(info, 5);
    *pbByte1 = info[9];
    *pbByte2 = info[10];
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_SetContainerExInfo(HCONTAINER hContainer, ULONG ulTag, ULONG ulLen,
                                                          BYTE* pbInfo) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    // A length of zero with a null pointer is allowed, and sends only the ids.
    if (ulTag > max_tag || (ulLen != 0 && !pbInfo)) return SAR_INVALIDPARAMERR;
    // The sum is taken in size_t, so a length near the ULONG maximum cannot wrap. With max_data
    // 255, a length of 251 passes, while 252 needs 256 bytes and is refused.
    if (size_t{ulLen} + ids_size > found.device->max_data) return SAR_INDATALENERR;
    command_writer data(ids_size + ulLen);
    put_ids(data, *found.container).bytes(bytes_of(pbInfo, ulLen));
    const command_args args{.p1 = static_cast<uint8_t>(ulTag >> 8), .p2 = static_cast<uint8_t>(ulTag),
                            .data = data.view()};
    return run_command(*found.device, cmd::set_container_ext_info, args);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DeleteKeyPair(HCONTAINER hContainer, ULONG ulKeySpec) {
  // ulKeySpec is the selector sent to the token; it must fit one byte.
  return locked_export([&]() -> ULONG { return delete_in_container(hContainer, cmd::delete_key_pair, ulKeySpec); });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DeleteCertificate(HCONTAINER hContainer, ULONG ulCertSpec) {
  // ulCertSpec goes the same way as a key pair's selector.
  return locked_export(
      [&]() -> ULONG { return delete_in_container(hContainer, cmd::delete_certificate, ulCertSpec); });
}
