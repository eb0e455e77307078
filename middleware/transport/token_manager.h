#pragma once
// The library's one device manager, which owns every transport object from
// load to unload, and the access object the upper layers reach it through.
#include "transport/device_access.h"
#include "transport/device_manager.h"

namespace veltrakey {

// Touched only under the library lock.
extern device_manager token_manager;
extern device_access token_access;

}  // namespace veltrakey
