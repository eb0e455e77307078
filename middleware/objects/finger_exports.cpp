// Fingerprint records of an application: set-up, enrolment, deletion,
// descriptors, information, switches and unblocking.
#include <string.h>

#include <vector>

#include "core/export_frame.h"
#include "device/live_handles.h"
#include "objects/finger_steps.h"
#include "objects/object_frame.h"

namespace veltrakey {
namespace {

// Descriptors are this many bytes wherever they appear: the descriptor answer, the copy to the
// caller and the data of SetFingerDescriptor.
constexpr size_t descriptor_size = 16;
// Descriptor, container identifier and one value byte.
constexpr size_t descriptor_answer_size = descriptor_size + 3;
// Enabled flag, enrolled count, most and remaining tries, then the slots.
constexpr size_t info_head_size = 4;
// An information answer shorter than this is refused with SAR_FAIL before anything is copied, so
// the four head bytes and at least ten more are always there.
constexpr size_t info_least_size = 14;
// The first set-up value travels in two bytes, so anything above 0xFFFF is refused rather than cut
// down to its low bytes.
constexpr ULONG max_record_size = 0xFFFF;
// The Init step sends p1 1 and each later press sends p1 0; both use the same enrol command.
constexpr uint8_t enroll_init_p1 = 1, enroll_p1 = 0;
constexpr uint8_t describe_p1 = 4;
constexpr uint8_t enable_p1 = 2, disable_p1 = 3;
// Any other switch value, 0 or 7 alike, selects disable_p1.
constexpr ULONG switch_on = 1;
// Enrolment goes on: 0x6Fn8 with n presses still to come.
constexpr uint16_t sw_enroll_more_mask = 0xFF0F, sw_enroll_more = 0x6F08;

// Keeps only the low byte, so callers check fits_finger_byte first; 0x1FF would otherwise go out
// as 0xFF.
uint8_t byte_of(ULONG value) { return static_cast<uint8_t>(value); }

// Reads a big-endian pair and needs at+1 inside the vector: bytes 0x01 0x02 give 0x0102.
uint16_t be16_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The record set-up: the first value in two bytes, the rest in one each.
ULONG create_record(HAPPLICATION hApplication, uint8_t p1, uint8_t p2, ULONG wide, std::span<const ULONG> narrow) {
  // The handle is checked before the values, so a bad handle reports SAR_INVALIDHANDLEERR even
  // when the values are out of range too.
  const found_application found = find_application(hApplication);
  if (!found.application) return SAR_INVALIDHANDLEERR;
  // The narrow values are checked one at a time while they are written; the first one over 0xFF
  // ends the call, and nothing has been sent by then.
  if (wide > max_record_size) return SAR_INVALIDPARAMERR;
  command_writer extra;
  extra.be16(wide);
  for (const ULONG value : narrow) {
    if (!fits_finger_byte(value)) return SAR_INVALIDPARAMERR;
    extra.u8(byte_of(value));
  }
  // For wide 300 and narrow {1, 2, 3}, the data after the application identifier is 01 2C 01 02
  // 03.
  return finger_status(found, cmd::create_fingerprint_record, p1, p2, extra.view());
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

// The plain form sends p1 and p2 as zero and treats ulA as the two-byte value.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_InitializeFinger(HAPPLICATION hApplication, ULONG ulA, ULONG ulB, ULONG ulC,
                                                        ULONG ulD) {
  return locked_export([&]() -> ULONG {
    const ULONG narrow[] = {ulB, ulC, ulD};
    return create_record(hApplication, 0, 0, ulA, narrow);
  });
}

// ulA and ulB become p1 and p2, so both must fit a byte; ulC is the two-byte value and ulD to ulF
// the one-byte ones.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_InitializeFingerEx(HAPPLICATION hApplication, ULONG ulA, ULONG ulB,
                                                          ULONG ulC, ULONG ulD, ULONG ulE, ULONG ulF) {
  return locked_export([&]() -> ULONG {
    if (!fits_finger_byte(ulA) || !fits_finger_byte(ulB)) return SAR_INVALIDPARAMERR;
    const ULONG narrow[] = {ulD, ulE, ulF};
    return create_record(hApplication, byte_of(ulA), byte_of(ulB), ulC, narrow);
  });
}

// repeat_init takes the library lock for each send itself, so the call is wrapped only in
// guarded_export; each send finds the application again.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_EnrollFingerInit(HAPPLICATION hApplication, ULONG ulUserType,
                                                        ULONG ulFingerId) {
  return guarded_export([&]() -> ULONG {
    return repeat_init(hApplication, [&]() -> ULONG {
      found_application found;
      if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
      if (!fits_finger_byte(ulFingerId)) return SAR_INVALIDPARAMERR;
      const uint8_t finger[] = {byte_of(ulFingerId)};
      return finger_status(found, cmd::enroll_fingerprint, enroll_init_p1, byte_of(ulUserType), finger);
    });
  });
}

// One press of an enrolment: XAR_TOKEN_WAITING with the presses still to
// come, or SAR_OK (none to come) once the finger is enrolled.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_EnrollFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulFingerId,
                                                    ULONG* pulStep) {
  // Each press is one send under the lock with no waiting, so the caller decides how often to call
  // again.
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
    // The checks are ordered: the handle and PIN type first, then the finger number and pulStep.
    if (!fits_finger_byte(ulFingerId) || !pulStep) return SAR_INVALIDPARAMERR;
    const uint8_t finger[] = {byte_of(ulFingerId)};
    // last_sw is read while this call still holds the lock, straight after the send.
    const int rc = send_finger_command(*found.device, *found.application, cmd::enroll_fingerprint, enroll_p1,
                                       byte_of(ulUserType), finger);
    // Success means the finger is enrolled, and the step count reported is zero.
    if (rc == token_ok) {
      *pulStep = 0;
      return SAR_OK;
    }
    // A failed status counts as waiting only when it matches 0x6Fn8. For 0x6F38 the mask gives
    // 0x6F08, and the step is 3; any other status word goes through token_failure.
    if (rc != token_status_failed || (last_sw & sw_enroll_more_mask) != sw_enroll_more) return token_failure(rc);
    *pulStep = (last_sw >> 4) & 0x0F;
    return XAR_TOKEN_WAITING;
  });
}

// 0xFF names every finger of the PIN type; larger numbers are refused, as
// their low byte would name a different finger, or all of them.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_DeleteFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulFingerId) {
  // The finger number reaches the token as p1 and the PIN type as p2, with no extra data.
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
    if (!fits_finger_byte(ulFingerId)) return SAR_INVALIDPARAMERR;
    return finger_status(found, cmd::delete_fingerprint, byte_of(ulFingerId), byte_of(ulUserType));
  });
}

// The token numbers descriptors from 1; its 0 asks for the information
// record instead, so the last index is 254.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_GetFingerDescriptor(HAPPLICATION hApplication, ULONG ulUserType,
                                                           ULONG ulIndex, BYTE* pbDescriptor, CHAR* szContainerName,
                                                           ULONG* pulValue) {
  // On any failure pbDescriptor and pulValue stay untouched, because they are written only after
  // the name has been found.
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
    // ulIndex 0 is sent as p1 1, and 254 as p1 255.
    if (ulIndex >= max_finger_byte || !pbDescriptor || !szContainerName || !pulValue) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> answer;
    const wiped_on_exit wipe(answer);
    const int rc = send_finger_command(*found.device, *found.application, cmd::get_finger_descriptor,
                                       byte_of(ulIndex + 1), byte_of(ulUserType), {}, &answer);
    if (rc != token_ok) return token_failure(rc);
    // The answer holds the descriptor in bytes 0 to 15, the container identifier in 16 and 17, and
    // the value in byte 18.
    if (answer.size() < descriptor_answer_size) return SAR_FAIL;
    const uint16_t container_id = be16_at(answer, descriptor_size);
    // The name needs a second command to the token, and the field of 64 bytes takes 63 characters
    // plus the terminator.
    if (const ULONG named = container_name_into(*found.device, *found.application, container_id, szContainerName);
        named != SAR_OK)
      return named;
    memcpy(pbDescriptor, answer.data(), descriptor_size);
    *pulValue = answer[descriptor_size + 2];
    return SAR_OK;
  });
}

// The container must belong to this very application, which find_finger_container checks against
// the found device and application identifier.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_SetFingerDescriptor(HAPPLICATION hApplication, ULONG ulUserType,
                                                           ULONG ulFingerId, BYTE* pbDescriptor,
                                                           HCONTAINER hContainer, ULONG ulValue) {
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
    gm_sc_cont* container = nullptr;
    if (const ULONG rc = find_finger_container(hContainer, found, container); rc != SAR_OK) return rc;
    // The handles are checked before the values, so a stranger's container is refused as a handle
    // error first.
    if (!fits_finger_byte(ulFingerId) || !fits_finger_byte(ulValue) || !pbDescriptor) return SAR_INVALIDPARAMERR;
    command_writer extra;
    // After the application identifier come 20 bytes: the finger, 16 descriptor bytes read from
    // pbDescriptor, the container identifier in big-endian order, and the value.
    extra.u8(byte_of(ulFingerId)).bytes(bytes_of(pbDescriptor, descriptor_size)).be16(container->container_id)
        .u8(byte_of(ulValue));
    return finger_status(found, cmd::set_fingerprint_formation, describe_p1, byte_of(ulUserType), extra.view());
  });
}

// Four information bytes (enabled, enrolled, most and remaining tries), then
// the rest of the record by the size-query convention.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_GetFingerInfo(HAPPLICATION hApplication, ULONG ulUserType, ULONG* pulValue1,
                                                     ULONG* pulValue2, ULONG* pulValue3, ULONG* pulValue4,
                                                     BYTE* pbData, ULONG* pulDataLen) {
  // pbData may stay unset because the rest of the record goes through copy_sized_output, and only
  // pulDataLen is demanded.
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
    if (!pulValue1 || !pulValue2 || !pulValue3 || !pulValue4 || !pulDataLen) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> answer;
    const wiped_on_exit wipe(answer);
    const int rc = send_finger_command(*found.device, *found.application, cmd::get_fingerprint_info, 0,
                                       byte_of(ulUserType), {}, &answer);
    if (rc != token_ok) return token_failure(rc);
    if (answer.size() < info_least_size) return SAR_FAIL;
    // Everything after the four head bytes is offered to the caller, so a 14-byte answer offers 10
    // bytes.
    const ULONG copied = copy_sized_output(std::span(answer).subspan(info_head_size), pbData, pulDataLen);
    if (copied != SAR_OK) return copied;
    // The four values are written only once the copy has returned SAR_OK, so a refused copy leaves
    // them untouched.
    ULONG* values[] = {pulValue1, pulValue2, pulValue3, pulValue4};
    for (size_t i = 0; i < info_head_size; ++i) *values[i] = answer[i];
    return SAR_OK;
  });
}

// This takes a device handle rather than an application handle, and an unknown one gives
// SAR_INVALIDPARAMERR. It goes through run_command with no data, so no application identifier is
// sent.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_CleanAllFingers(DEVHANDLE hDev) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (device == nullptr) return SAR_INVALIDPARAMERR;
    return run_command(*device, cmd::clean_fingerprint, {});
  });
}

// After the handle and PIN type have been checked, unblock_finger sends the PIN type as p2 with p1
// 1.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_UnblockFinger(HAPPLICATION hApplication, ULONG ulUserType) {
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
    return unblock_finger(*found.device, *found.application, ulUserType);
  });
}

// Only 1 switches fingerprints on; every other value switches them off.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_EnableFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulSwitch) {
  // Unlike the other calls, this one does not range-check ulSwitch.
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
    const uint8_t p1 = ulSwitch == switch_on ? enable_p1 : disable_p1;
    return finger_status(found, cmd::enable_disable_fingerprint_cfg, p1, byte_of(ulUserType));
  });
}
