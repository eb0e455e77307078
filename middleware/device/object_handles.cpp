/*
 * Sends the open and create commands for applications and containers and wraps each answer in a
 * new host object appended to its owner's list. exact_answer rejects answers of the wrong length
 * before any byte is indexed. Ownership passes from the unique_ptr to the owner's list through
 * release, after the out pointer is set. mac_container reuses objects already open under the MAC
 * name, opening the application and then the container only when they are missing.
 */
#include "device/object_handles.h"

#include <memory>
#include <vector>

#include "device/command_writer.h"
#include "device/token_steps.h"

namespace veltrakey {
namespace {
constexpr size_t container_answer_size = 2;
constexpr size_t container_info_size = 11;
}  // namespace

ULONG open_application_object(gm_sc_dev& device, std::string_view name, gm_sc_app** opened) {
  command_writer data;
  data.text(name);
  std::vector<uint8_t> answer;
  if (const ULONG rc = exact_answer(device, cmd::open_application, {.data = data.view()}, gm_sc_app::open_answer_size,
                                    answer);
      rc != SAR_OK)
    return rc;
  // Bytes 8 and 9 form the identifier big-endian: 0x00, 0x05 gives 5.
  auto app = std::make_unique<gm_sc_app>(name, static_cast<uint16_t>(answer[8] << 8 | answer[9]));
  // The whole answer is kept with the object, not just the identifier.
  std::copy(answer.begin(), answer.end(), app->open_answer.begin());
  *opened = app.get();
  device.applications.append(app.release());
  return SAR_OK;
}

ULONG open_container_object(gm_sc_dev& device, gm_sc_app& app, cmd create_or_open, std::string_view name,
                            gm_sc_cont** opened) {
  command_writer data;
  // The application's ids go first, then the container name.
  put_ids(data, app).text(name);
  std::vector<uint8_t> answer;
  if (const ULONG rc = exact_answer(device, create_or_open, {.data = data.view()}, container_answer_size, answer);
      rc != SAR_OK)
    return rc;
  auto container =
      std::make_unique<gm_sc_cont>(name, static_cast<uint16_t>(answer[0] << 8 | answer[1]), app.application_id);
  *opened = container.get();
  app.containers.append(container.release());
  return SAR_OK;
}

ULONG read_container_info(gm_sc_dev& device, const gm_sc_app& app, const gm_sc_cont& container,
                          std::vector<uint8_t>& info) {
  command_writer data;
  put_ids(data, app).text(container.name());
  return exact_answer(device, cmd::get_container_info, {.data = data.view()}, container_info_size, info);
}

ULONG mac_container(gm_sc_dev& device, gm_sc_cont** container) {
  gm_sc_app* app = find_application_by_name(&device, mac_application);
  if (app == nullptr)
    if (const ULONG rc = open_application_object(device, mac_application, &app); rc != SAR_OK) return rc;
  *container = find_container_by_name(app, mac_application);
  if (*container) return SAR_OK;
  // This is "OpenContainer", not create, so a token lacking the container returns its refusal
  // here.
  return open_container_object(device, *app, cmd::open_container, mac_application, container);
}

}  // namespace veltrakey
