/*
 * Helpers shared by the tool's commands: mapping an SKF result to an exit code, printing failures,
 * checking entry points, parsing decimal numbers and listing tokens. The connection class picks
 * the named token, or the first one listed when none is named, and connects to it. It records an
 * exit status instead of throwing, and disconnects in its destructor only when a device handle is
 * held.
 */
#include "tool_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "text.h"

namespace skftool {

int exit_code_for(ULONG code) {
  switch (code) {
    case SAR_DEVICE_REMOVED:
      return exit_no_token;
    case SAR_PIN_INCORRECT:
    case SAR_PIN_LOCKED:
      return exit_pin;
    case SAR_APPLICATION_NOT_EXISTS:
    case SAR_FILE_NOT_EXIST:
    case SAR_CERTNOTFOUNTERR:
    case SAR_KEYNOTFOUNTERR:
      return exit_not_found;
    default:
      return exit_skf_error;
  }
}

int fail(const char* what, ULONG code) {
  fprintf(stderr, "skftool: %s failed: %s: %s\n", what, describe_result(code).c_str(), explain_result(code));
  return exit_code_for(code);
}

bool has_entry(const void* entry, const char* name) {
  if (entry) return true;
  fprintf(stderr, "skftool: the library does not provide %s\n", name);
  return false;
}

bool parse_number(const std::string& text, unsigned long low, unsigned long high, unsigned long& out) {
  // Accepts digits only, so strtoul never sees a sign or spaces. errno is cleared first so that an
  // overflow shows up as ERANGE.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  out = strtoul(text.c_str(), nullptr, 10);
  return errno == 0 && out >= low && out <= high;
}

std::vector<std::string> token_names(skf_library& skf, ULONG& code) {
  ULONG size = 0;
  // The first call, with a null buffer, only asks for the size of the list; the second call fills
  // it.
  code = skf.EnumDev(TRUE, nullptr, &size);
  if (code != SAR_OK || size == 0) return {};
  std::vector<char> list(size);
  code = skf.EnumDev(TRUE, list.data(), &size);
  if (code != SAR_OK) return {};
  // Caps the length at the buffer's size in case the second call reports more bytes than the
  // first.
  return split_name_list(list.data(), std::min<size_t>(size, list.size()));
}

connection::connection(skf_library& skf, const std::string& wanted) : skf_(skf) {
  if (!SKFTOOL_HAS(skf, EnumDev) || !SKFTOOL_HAS(skf, ConnectDev)) {
    status_ = exit_no_library;
    return;
  }
  name_ = wanted;
  if (name_.empty()) {
    ULONG code = SAR_OK;
    auto names = token_names(skf, code);
    if (names.empty()) {
      // An empty list with SAR_OK or SAR_DEVICE_REMOVED means no token is present, not a library
      // failure.
      if (code == SAR_OK || code == SAR_DEVICE_REMOVED) {
        fprintf(stderr, "skftool: no token present\n");
        status_ = exit_no_token;
      } else {
        status_ = fail("SKF_EnumDev", code);
      }
      return;
    }
    name_ = names.front();
  }
  const ULONG code = skf.ConnectDev(name_.data(), &device_);
  if (code != SAR_OK) {
    fprintf(stderr, "skftool: cannot connect to %s\n", name_.c_str());
    status_ = fail("SKF_ConnectDev", code);
    // Cleared so that the destructor does not disconnect a handle that never connected.
    device_ = nullptr;
  }
}

connection::~connection() {
  if (device_ && skf_.DisConnectDev) skf_.DisConnectDev(device_);
}

}  // namespace skftool
