// The manager is built after the access object that refers to it and torn
// down before it. At unload it deletes the transport objects and sends no
// token command; nothing else built at load (the lock, the handle tree)
// touches a transport object while it goes, so their order against this
// file's objects does not matter.
#include "transport/token_manager.h"

namespace veltrakey {

// Holds a reference to the manager below, which it does not use before load ends.
device_access token_access(token_manager);
device_manager token_manager;

}  // namespace veltrakey
