/*
 * Loads the seal provider with dlopen and binds its entry points by name. It wraps the picture
 * call with a limit on the input size and a check on the returned length.
 */
#include "oes_provider.h"

#include <dlfcn.h>

#include <climits>

namespace {

template <class F>
void bind(void* handle, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
}

constexpr int renderFlag = 1;

}  // namespace

OesProvider::OesProvider(const std::string& path) {
  // RTLD_NOW makes unresolved symbols fail the load here rather than at the first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "cannot load " + path;
    return;
  }
  bind(handle_, getSealList_, "OES_GetSealList");
  bind(handle_, getSeal_, "OES_GetSeal");
  bind(handle_, getSealImage_, "OES_GetSealImage");
}

OesProvider::~OesProvider() {
  if (handle_) dlclose(handle_);
}

OesProvider::Picture OesProvider::sealImage(const std::vector<uint8_t>& seal) const {
  Picture picture;
  if (!getSealImage_) return picture;
  // The entry point takes an int length, so a larger seal is refused before the call.
  if (seal.size() > size_t(INT_MAX)) {
    picture.result = OES_ERR_PARAMETER;
    return picture;
  }
  picture.bytes.assign(pictureRoom, 0);
  int length = pictureRoom;
  picture.result = getSealImage_(seal.data(), int(seal.size()), renderFlag, picture.bytes.data(), &length,
                                 &picture.widthMm, &picture.heightMm);
  // A reported length outside 1..pictureRoom cannot describe the buffer that was handed in, so it
  // becomes a failure and the bytes are dropped.
  if (picture.result == OES_OK && (length <= 0 || length > pictureRoom)) picture.result = OES_ERR_BUFFER_TOO_SMALL;
  picture.bytes.resize(picture.result == OES_OK ? size_t(length) : 0);
  return picture;
}
