#pragma once
// A token file's size and access rights, as "GetFileInfo" answers them: the
// file functions and the functions that feed a file to the token's
// digest both start from it.
#include <string_view>

#include "core/handles.h"
#include "protocol/token_operation.h"
#include "skf.h"

namespace veltrakey {

struct file_info {
  ULONG size, read_rights, write_rights;
};

// P1 P2 of the commands addressed by application: its identifier.
command_args by_application(const gm_sc_app& app, std::span<const uint8_t> data);

// SAR_OK and the file's information; an answer of any other length than
// the 12 bytes of the record carries none and is SAR_FAIL.
ULONG read_file_info(gm_sc_dev& device, const gm_sc_app& app, std::string_view name, file_info& info);

}  // namespace veltrakey
