#pragma once
// Applications and containers opened on the token become host objects: each
// successful open or create adds a new handle object under its owner.
#include <string_view>
#include <vector>

#include "core/handles.h"
#include "protocol/command_table.h"
#include "skf.h"

namespace veltrakey {

// "OpenApplication" with the name; its 10-byte answer (the identifier in
// bytes 8 and 9) becomes a new application object of the device.
ULONG open_application_object(gm_sc_dev& device, std::string_view name, gm_sc_app** opened);

// "CreateContainer" or "OpenContainer" with the name; the 2-byte container
// identifier it answers becomes a new container object of the application.
ULONG open_container_object(gm_sc_dev& device, gm_sc_app& app, cmd create_or_open, std::string_view name,
                            gm_sc_cont** opened);

// "GetContainerInfo": the container's 11-byte record (its type first).
ULONG read_container_info(gm_sc_dev& device, const gm_sc_app& app, const gm_sc_cont& container,
                          std::vector<uint8_t>& info);

// The application and the container, both of this name, that every token
// carries for keys loaded by value through a device (the PIN MAC keys and
// the symmetric keys set on a device).
inline constexpr char mac_application[] = "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7";

// The container of the MAC application, opened on the device (with its
// application) when no earlier call left it open.
ULONG mac_container(gm_sc_dev& device, gm_sc_cont** container);

}  // namespace veltrakey
