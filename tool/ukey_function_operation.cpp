/*
 * Wraps one SKF library for one worker. Start-up loads and binds the library and attaches to the
 * first present token; event waits and resyncs then attach or detach as tokens come and go. The
 * token calls below need the device and application handles that attach opens; detach clears all
 * handles and names together. List calls use the size-then-data pattern through nameList, and PIN
 * calls wipe their buffers and clear the verified state afterwards.
 */
#include "ukey_function_operation.h"

#include <string.h>

#include <algorithm>
#include <array>

#include <QDebug>

namespace {

// Asks a name-list function for its size, then for the list. `call` takes
// (buffer, &size).
template <class Call>
ULONG nameList(Call call, std::vector<std::string>& names) {
  names.clear();
  ULONG size = 0;
  // A null buffer asks only for the size; a zero size means an empty list, and the call returns
  // with names empty.
  ULONG code = call(nullptr, &size);
  if (code != SAR_OK || size == 0) return code;
  // Two extra NUL bytes beyond the reported size end the list even when the library writes no
  // terminator.
  std::vector<char> list(size + 2, '\0');
  code = call(list.data(), &size);
  if (code != SAR_OK) return code;
  // The second call may report a different size, so the parse is capped at the buffer's size.
  names = splitNameList(list.data(), std::min<size_t>(size, list.size()));
  return SAR_OK;
}

// The first name of the list, or empty.
template <class Call>
ULONG firstName(Call call, std::string& name) {
  std::vector<std::string> names;
  const ULONG code = nameList(call, names);
  // After a failed call names is empty, so name is cleared as well.
  name = names.empty() ? std::string() : names.front();
  return code;
}

// Copies a PIN into a zeroed fixed buffer; false when it does not fit.
bool fillPin(std::array<char, UkeyFunctionOperation::pinBuffer>& buffer, const std::string& pin) {
  buffer.fill('\0');
  // Refusing a PIN as long as the buffer keeps at least one NUL at the end. A PIN with an embedded
  // NUL is refused because only the part before the NUL would reach the library.
  if (pin.size() >= buffer.size() || pin.find('\0') != std::string::npos) return false;
  memcpy(buffer.data(), pin.data(), pin.size());
  return true;
}

}  // namespace

// Splits a NUL-separated list that ends at an empty name or at length. For "a\0bc\0\0" with length
// 6, "a" ends at 1, "bc" ends at 4, and the NUL at 5 stops the loop, giving {"a", "bc"}.
std::vector<std::string> splitNameList(const char* list, size_t length) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < length && list[at] != '\0') {
    const size_t end = std::find(list + at, list + length, '\0') - list;
    names.emplace_back(list + at, end - at);
    at = end + 1;
  }
  return names;
}

UkeyFunctionOperation::UkeyFunctionOperation(std::string libPath) : module_(std::move(libPath)) {}

UkeyFunctionOperation::~UkeyFunctionOperation() {
  // Detaching before unload disconnects the device while the library's functions are still mapped.
  detach();
  module_.unload();
}

ULONG UkeyFunctionOperation::startUp() {
  // A library that fails to load leaves loaded_ false, which also keeps cancelWait from calling
  // into it.
  if (!module_.load()) {
    qDebug("%s cannot be loaded: %s", module_.path().c_str(), module_.error().c_str());
    return kNotAvailable;
  }
  module_.resolve();
  loaded_ = true;
  return enumDevice();
}

ULONG UkeyFunctionOperation::presentNames(std::vector<std::string>& names) {
  if (!skf().EnumDev) return kNotAvailable;
  // TRUE asks the library to list only present devices.
  return nameList([this](char* buffer, ULONG* size) { return skf().EnumDev(TRUE, buffer, size); }, names);
}

ULONG UkeyFunctionOperation::enumDevice() {
  std::vector<std::string> names;
  const ULONG code = presentNames(names);
  // Only the first present token is attached; any other token of this library is ignored until the
  // attached one leaves.
  if (code == SAR_OK && !names.empty()) attach(names.front());
  return code;
}

void UkeyFunctionOperation::resync(bool& changed) {
  changed = false;
  std::vector<std::string> names;
  if (presentNames(names) != SAR_OK) return;
  // A device that has dropped out of the list is detached, and that counts as a change.
  if (!devName_.empty() && std::find(names.begin(), names.end(), devName_) == names.end()) {
    detach();
    changed = true;
  }
  if (devName_.empty() && !names.empty()) {
    attach(names.front());
    // An attach counts as a change only when it leaves the record present, so a failed connect
    // does not.
    changed = changed || isPresent();
  }
}

void UkeyFunctionOperation::attach(const std::string& name) {
  detach();
  if (!skf().ConnectDev) return;
  // ConnectDev takes a non-const name, so it gets a copy.
  std::string connectName = name;
  // A success code that comes with a null handle is treated as a failure too.
  if (skf().ConnectDev(connectName.data(), &hDev_) != SAR_OK || !hDev_) {
    hDev_ = nullptr;
    return;
  }
  devName_ = name;
  // A connected token without an application is kept, in the noApplication state.
  state_ = openApplication() ? TokenState::ready : TokenState::noApplication;
}

bool UkeyFunctionOperation::openApplication() {
  if (!skf().EnumApplication || !skf().OpenApplication) return false;
  const ULONG code = firstName(
      [this](char* buffer, ULONG* size) { return skf().EnumApplication(hDev_, buffer, size); }, appName_);
  if (code != SAR_OK || appName_.empty()) return false;
  hApp_ = nullptr;
  if (skf().OpenApplication(hDev_, appName_.data(), &hApp_) != SAR_OK || !hApp_) {
    hApp_ = nullptr;
    return false;
  }
  return true;
}

// Closing the device closes its applications in the library as well.
void UkeyFunctionOperation::detach() {
  if (hContainer_ && skf().CloseContainer) skf().CloseContainer(hContainer_);
  if (hDev_ && skf().DisConnectDev) skf().DisConnectDev(hDev_);
  hContainer_ = hApp_ = hDev_ = nullptr;
  devName_.clear();
  appName_.clear();
  containerName_.clear();
  state_ = TokenState::absent;
}

ULONG UkeyFunctionOperation::waitDevEvent(bool& changed) {
  changed = false;
  if (!skf().WaitForDevEvent) return kNotAvailable;
  // The same two-NUL margin as in nameList is used, and the reported size is capped at
  // eventNameBuffer before parsing.
  std::vector<char> names(eventNameBuffer + 2, '\0');
  ULONG size = eventNameBuffer;
  ULONG event = DEV_EVENT_NONE;
  const ULONG code = skf().WaitForDevEvent(names.data(), &size, &event);
  if (code != SAR_OK) return code;
  const auto list = splitNameList(names.data(), std::min<size_t>(size, eventNameBuffer));
  // An arrival attaches the named token and replaces any current one. A removal counts only when
  // it names the attached token.
  if (event == DEV_EVENT_ARRIVAL && !list.empty()) {
    qDebug("%s has insert.", list.front().c_str());
    attach(list.front());
    changed = true;
  } else if (event == DEV_EVENT_REMOVAL && !devName_.empty() &&
             std::find(list.begin(), list.end(), devName_) != list.end()) {
    qDebug("%s has pull out.", devName_.c_str());
    detach();
    enumDevice();  // another token of this library may still be present
    changed = true;
  }
  return SAR_OK;
}

void UkeyFunctionOperation::cancelWait() {
  if (loaded_ && skf().CancelWaitForDevEvent) skf().CancelWaitForDevEvent();
}

ULONG UkeyFunctionOperation::getDevInfo(DEVINFO& info) {
  // The info is zeroed first, so callers see zeros when there is no device or no entry point.
  memset(&info, 0, sizeof info);
  if (!hDev_ || !skf().GetDevInfo) return kNotAvailable;
  return skf().GetDevInfo(hDev_, &info);
}

ULONG UkeyFunctionOperation::openFirstContainer() {
  if (!hApp_ || !skf().EnumContainer || !skf().OpenContainer) return kNotAvailable;
  // Any container already open is closed first, so at most one is held.
  if (hContainer_ && skf().CloseContainer) skf().CloseContainer(hContainer_);
  hContainer_ = nullptr;
  ULONG code = firstName(
      [this](char* buffer, ULONG* size) { return skf().EnumContainer(hApp_, buffer, size); }, containerName_);
  if (code != SAR_OK) return code;
  // A success that comes with no container name is reported as SAR_FAIL.
  if (containerName_.empty()) return SAR_FAIL;
  code = skf().OpenContainer(hApp_, containerName_.data(), &hContainer_);
  if (code != SAR_OK) hContainer_ = nullptr;
  return code;
}

ULONG UkeyFunctionOperation::exportCert(bool sign, std::vector<uint8_t>& certificate) {
  certificate.clear();
  if (!skf().ExportCertificate) return kNotAvailable;
  ULONG code = openFirstContainer();
  if (code != SAR_OK) return code;
  ULONG length = 0;
  // The first call, with a null buffer, gets the length. A length of zero or above maxCertificate
  // is refused before anything is allocated.
  code = skf().ExportCertificate(hContainer_, sign ? TRUE : FALSE, nullptr, &length);
  if (code != SAR_OK) return code;
  if (length == 0 || length > maxCertificate) return SAR_FAIL;
  certificate.resize(length);
  code = skf().ExportCertificate(hContainer_, sign ? TRUE : FALSE, certificate.data(), &length);
  // If the second call reports a length larger than the buffer, the output is emptied and the
  // result is SAR_FAIL.
  if (code != SAR_OK || length > certificate.size()) {
    certificate.clear();
    return code != SAR_OK ? code : SAR_FAIL;
  }
  certificate.resize(length);
  return SAR_OK;
}

ULONG UkeyFunctionOperation::readFile(const std::string& name, std::vector<uint8_t>& content) {
  content.clear();
  if (!hApp_ || !skf().GetFileInfo || !skf().ReadFile) return kNotAvailable;
  std::string fileName = name;
  FILEATTRIBUTE attribute;
  memset(&attribute, 0, sizeof attribute);
  ULONG code = skf().GetFileInfo(hApp_, fileName.data(), &attribute);
  if (code != SAR_OK) return code;
  // The size from GetFileInfo sets the buffer, and a file above maxFile is refused with
  // SAR_BUFFER_TOO_SMALL. The read starts at offset 0.
  if (attribute.FileSize > maxFile) return SAR_BUFFER_TOO_SMALL;
  content.resize(attribute.FileSize);
  ULONG length = attribute.FileSize;
  code = skf().ReadFile(hApp_, fileName.data(), 0, attribute.FileSize, content.data(), &length);
  if (code != SAR_OK || length > content.size()) {
    content.clear();
    return code != SAR_OK ? code : SAR_FAIL;
  }
  content.resize(length);
  return SAR_OK;
}

ULONG UkeyFunctionOperation::verifyPin(const std::string& pin, ULONG& retries) {
  if (!hApp_ || !skf().VerifyPIN) return kNotAvailable;
  std::array<char, pinBuffer> buffer;
  if (!fillPin(buffer, pin)) return SAR_INVALIDPARAMERR;
  const ULONG code = skf().VerifyPIN(hApp_, USER_TYPE, buffer.data(), &retries);
  // The buffer is wiped whether or not the call succeeded.
  explicit_bzero(buffer.data(), buffer.size());
  clearVerifiedState();
  return code;
}

ULONG UkeyFunctionOperation::changePin(const std::string& oldPin, const std::string& newPin, ULONG& retries) {
  if (!hApp_ || !skf().ChangePIN) return kNotAvailable;
  std::array<char, pinBuffer> oldBuffer, newBuffer;
  // If either PIN does not fit, code stays SAR_INVALIDPARAMERR and the library is not called; both
  // buffers are wiped either way.
  ULONG code = SAR_INVALIDPARAMERR;
  if (fillPin(oldBuffer, oldPin) && fillPin(newBuffer, newPin))
    code = skf().ChangePIN(hApp_, USER_TYPE, oldBuffer.data(), newBuffer.data(), &retries);
  explicit_bzero(oldBuffer.data(), oldBuffer.size());
  explicit_bzero(newBuffer.data(), newBuffer.size());
  clearVerifiedState();
  return code;
}

// The page only checks the PIN; it does not leave the token open to other
// programs afterwards.
void UkeyFunctionOperation::clearVerifiedState() {
  if (hApp_ && skf().ClearSecureState) skf().ClearSecureState(hApp_);
}
