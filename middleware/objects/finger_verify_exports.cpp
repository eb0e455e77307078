// Fingerprint verification: the Init that waits for a finger, the
// verification itself for any enrolled finger, a container's finger or a
// list of fingers, the test and query forms, and cancellation.
#include <string.h>

#include <functional>
#include <vector>

#include "core/export_frame.h"
#include "device/live_handles.h"
#include "objects/finger_steps.h"
#include "objects/object_frame.h"

namespace veltrakey {
namespace {

constexpr uint8_t init_p1 = 1, read_p1 = 0;
// The mode byte of "VerifyFingerPrint".
constexpr uint8_t mode_verify = 0, mode_test = 1, mode_query = 2;
constexpr size_t descriptor_size = 16;
// Finger, descriptor, container identifier and one value byte.
constexpr size_t query_answer_size = 1 + descriptor_size + 3;

uint8_t byte_of(ULONG value) { return static_cast<uint8_t>(value); }

// The data after the application identifier of one kind of verification,
// built once the handles are found; SAR_OK or the refusal.
using verification_data = std::function<ULONG(const found_application&, command_writer&)>;

ULONG any_finger(const found_application&, command_writer& out) {
  out.u8(mode_verify);
  return SAR_OK;
}

ULONG verification_init(HAPPLICATION application, ULONG type, cmd id, const verification_data& data) {
  return guarded_export([&]() -> ULONG {
    return repeat_init(application, [&]() -> ULONG {
      found_application found;
      if (const ULONG rc = find_finger_application(application, type, found); rc != SAR_OK) return rc;
      command_writer extra;
      if (const ULONG rc = data(found, extra); rc != SAR_OK) return rc;
      return finger_status(found, id, init_p1, byte_of(type), extra.view());
    });
  });
}

ULONG verification(HAPPLICATION application, ULONG type, cmd id, const verification_data& data, ULONG* matched,
                   ULONG* retry_count) {
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(application, type, found); rc != SAR_OK) return rc;
    if (!matched) return SAR_INVALIDPARAMERR;
    command_writer extra;
    if (const ULONG rc = data(found, extra); rc != SAR_OK) return rc;
    std::vector<uint8_t> answer;
    const wiped_on_exit wipe(answer);
    const int rc = send_finger_command(*found.device, *found.application, id, read_p1, byte_of(type), extra.view(),
                                       &answer);
    return finish_finger_verification(*found.device, *found.application, type, rc, answer, matched, retry_count);
  });
}

// The container's identifier and one finger of it.
verification_data container_finger(HCONTAINER handle, ULONG finger) {
  return [=](const found_application& found, command_writer& out) -> ULONG {
    gm_sc_cont* container = nullptr;
    if (const ULONG rc = find_finger_container(handle, found, container); rc != SAR_OK) return rc;
    if (!fits_finger_byte(finger)) return SAR_INVALIDPARAMERR;
    out.be16(container->container_id).u8(byte_of(finger));
    return SAR_OK;
  };
}

// The count, then the low byte of each finger of the list. The count
// travels in one byte.
verification_data listed_fingers(ULONG count, const ULONG* list) {
  return [=](const found_application&, command_writer& out) -> ULONG {
    if (!fits_finger_byte(count) || (count != 0 && list == nullptr)) return SAR_INVALIDPARAMERR;
    out.u8(byte_of(count));
    for (ULONG i = 0; i < count; ++i) out.u8(byte_of(list[i]));
    return SAR_OK;
  };
}

// "VerifyFingerPrint" in a mode that leaves the login state alone; the
// answer must hold at least `least` bytes.
ULONG read_finger(const found_application& found, ULONG type, uint8_t mode, size_t least,
                  std::vector<uint8_t>& answer) {
  const uint8_t extra[] = {mode};
  const int rc = send_finger_command(*found.device, *found.application, cmd::verify_fingerprint, read_p1,
                                     byte_of(type), extra, &answer);
  if (rc != token_ok) return token_failure(rc);
  return answer.size() >= least ? SAR_OK : SAR_FAIL;
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_VerifyFingerInit(HAPPLICATION hApplication, ULONG ulUserType) {
  return verification_init(hApplication, ulUserType, cmd::verify_fingerprint, any_finger);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_VerifyFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG* pulMatched,
                                                    ULONG* pulRetryCount) {
  return verification(hApplication, ulUserType, cmd::verify_fingerprint, any_finger, pulMatched, pulRetryCount);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_VerifyContainerFingerInit(HAPPLICATION hApplication, ULONG ulUserType,
                                                                 HCONTAINER hContainer, ULONG ulFingerId) {
  return verification_init(hApplication, ulUserType, cmd::verify_fingerprint_ex2,
                           container_finger(hContainer, ulFingerId));
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_VerifyContainerFinger(HAPPLICATION hApplication, ULONG ulUserType,
                                                             HCONTAINER hContainer, ULONG ulFingerId,
                                                             ULONG* pulMatched, ULONG* pulRetryCount) {
  return verification(hApplication, ulUserType, cmd::verify_fingerprint_ex2, container_finger(hContainer, ulFingerId),
                      pulMatched, pulRetryCount);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_VerifyFingersInit(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulCount,
                                                         ULONG* pulFingerList) {
  return verification_init(hApplication, ulUserType, cmd::verify_fingerprint_ex1,
                           listed_fingers(ulCount, pulFingerList));
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_VerifyFingers(HAPPLICATION hApplication, ULONG ulUserType, ULONG ulCount,
                                                     ULONG* pulFingerList, ULONG* pulMatched, ULONG* pulRetryCount) {
  return verification(hApplication, ulUserType, cmd::verify_fingerprint_ex1, listed_fingers(ulCount, pulFingerList),
                      pulMatched, pulRetryCount);
}

// The finger on the sensor, without logging in.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_TestFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG* pulResult) {
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
    if (!pulResult) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> answer;
    const wiped_on_exit wipe(answer);
    if (const ULONG rc = read_finger(found, ulUserType, mode_test, 1, answer); rc != SAR_OK) return rc;
    *pulResult = answer[0];
    return SAR_OK;
  });
}

// The finger on the sensor with its descriptor, its container's name and
// its value; the name field holds 64 bytes with the terminator.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_QueryFinger(HAPPLICATION hApplication, ULONG ulUserType, ULONG* pulFingerId,
                                                   BYTE* pbDescriptor, CHAR* szContainerName, ULONG* pulValue) {
  return locked_export([&]() -> ULONG {
    found_application found;
    if (const ULONG rc = find_finger_application(hApplication, ulUserType, found); rc != SAR_OK) return rc;
    if (!pulFingerId || !pbDescriptor || !szContainerName || !pulValue) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> answer;
    const wiped_on_exit wipe(answer);
    if (const ULONG rc = read_finger(found, ulUserType, mode_query, query_answer_size, answer); rc != SAR_OK)
      return rc;
    const uint16_t container_id = static_cast<uint16_t>(answer[1 + descriptor_size] << 8 | answer[2 + descriptor_size]);
    if (const ULONG rc = container_name_into(*found.device, *found.application, container_id, szContainerName);
        rc != SAR_OK)
      return rc;
    *pulFingerId = answer[0];
    memcpy(pbDescriptor, answer.data() + 1, descriptor_size);
    *pulValue = answer[3 + descriptor_size];
    return SAR_OK;
  });
}

// Stops the sensor; every wait for a finger in this process ends too.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_CancelEnrollFinger(HAPPLICATION hApplication) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    finger_cancel.raise();
    return run_command(*found.device, cmd::enroll_verify_cancel, {});
  });
}

// The waits end before the lock is asked for, which a waiting thread may
// hold across calls.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_CancelVerifyFinger(HAPPLICATION hApplication) {
  return guarded_export([&]() -> ULONG {
    finger_cancel.raise();
    SKF_CancelEnrollFinger(hApplication);
    return SAR_OK;
  });
}
