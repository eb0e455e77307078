/*
 * Loads the SKF library at run time and fills each entry-point pointer by name from the two
 * X-macro lists. A missing required entry leaves the binding unloaded with a message, while a
 * missing optional one only stays null. skf_library_path chooses which file is loaded.
 */
#include "skf_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace vk_pkcs11 {
namespace {

constexpr char skf_file[] = "libVeltrakeySKF.so";

template <class F>
bool bind(void* handle, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
  return slot != nullptr;
}

}  // namespace

skf_binding::skf_binding(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why ? why : "cannot load " + path;
    return;
  }
  loaded_ = true;
#define VK_SKF_BIND_REQUIRED(name)   \
  if (!bind(handle_, name, #name)) { \
    loaded_ = false;                 \
    error_ = "missing " #name;       \
  }
  // Each missing required entry clears loaded_ and overwrites error_, so binding goes on through
  // the list and error_ names the last one missing.
  VK_SKF_REQUIRED(VK_SKF_BIND_REQUIRED)
#undef VK_SKF_BIND_REQUIRED
#define VK_SKF_BIND_OPTIONAL(name) bind(handle_, name, #name);
  VK_SKF_OPTIONAL(VK_SKF_BIND_OPTIONAL)
#undef VK_SKF_BIND_OPTIONAL
}

skf_binding::~skf_binding() {
  if (handle_) dlclose(handle_);
}

std::string skf_library_path() {
  if (const char* chosen = getenv("VELTRAKEY_SKF_LIBRARY"); chosen && *chosen) return chosen;
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&skf_library_path), &self) && self.dli_fname) {
    const std::string module(self.dli_fname);
    const auto slash = module.rfind('/');
    // Installed, the module sits in the pkcs11/ folder of the library folder.
    for (const char* relative : {"/", "/../"}) {
      // For a module at /opt/lib/pkcs11/m.so this tries /opt/lib/pkcs11/ and then
      // /opt/lib/pkcs11/../; a module path without a slash tries neither.
      const std::string candidate = module.substr(0, slash == std::string::npos ? 0 : slash) + relative + skf_file;
      if (slash != std::string::npos && access(candidate.c_str(), R_OK) == 0) return candidate;
    }
  }
  return skf_file;
}

}  // namespace vk_pkcs11
