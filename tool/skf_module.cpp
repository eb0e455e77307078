/*
 * Holds one dlopen handle for one library path and binds the SKF entry points through the shared
 * X-macro list. It clears them before the handle is closed.
 */
#include "skf_module.h"

#include <dlfcn.h>

namespace {

template <class F>
void bind(void* handle, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

bool SkfModule::load() {
  if (handle_) return true;
  // RTLD_LOCAL: two SKF libraries in one process must not share symbols.
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "cannot load " + path_;
  }
  return handle_ != nullptr;
}

void SkfModule::resolve() {
  if (!handle_) return;
// Each slot name gets the "SKF_" prefix, so EnumDev is looked up as "SKF_EnumDev".
#define TESSALOOM_BIND_SLOT(name) bind(handle_, entries_.name, "SKF_" #name);
  TESSALOOM_SKF_ENTRY_POINTS(TESSALOOM_BIND_SLOT)
#undef TESSALOOM_BIND_SLOT
}

void SkfModule::unload() {
  // The slots are cleared first, so no entry point outlives the mapping it points into.
  entries_ = SkfEntryPoints{};
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}
