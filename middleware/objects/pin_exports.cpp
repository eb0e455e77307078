// PIN information, verification, change and unblock, locally, with
// caller-prepared material, and through a remote administrator.
#include <string.h>

#include <vector>

#include "core/export_frame.h"
#include "objects/finger_steps.h"
#include "objects/object_frame.h"
#include "objects/pin_steps.h"

namespace veltrakey {
namespace {

// The PIN information answer: byte 0 is the maximum retry count, byte 1 the remaining count, and
// byte 2 is non-zero for a default PIN.
constexpr size_t pin_info_size = 3;
// The largest challenge a caller may ask for; a length of 0 or above 31 is refused before any
// command is sent.
constexpr size_t max_remote_challenge = 31;
// P1 sent with the remote-unblock GenRandom; the challenge in fetch_challenge is fetched without
// one.
constexpr uint8_t remote_challenge_p1 = 1;

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

// Reads one PIN type's counters: the application identifiers go in the data and the type in P2,
// and the answer must be exactly three bytes. The two counters are required and the default-PIN
// flag is optional.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType,
                                                  ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                                                  BOOL* pbDefaultPin) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    if (!pin_type_valid(ulPINType) || !pulMaxRetryCount || !pulRemainRetryCount) return SAR_INVALIDPARAMERR;
    command_writer data;
    put_ids(data, *found.application);
    std::vector<uint8_t> info;
    const command_args args{.p2 = static_cast<uint8_t>(ulPINType), .data = data.view(), .le = pin_info_size};
    // The reads of info[0] to info[2] below rely on exact_answer succeeding only with the three
    // bytes asked for.
    if (const ULONG rc = exact_answer(*found.device, cmd::get_pin_info, args, pin_info_size, info); rc != SAR_OK)
      return rc;
    *pulMaxRetryCount = info[0];
    *pulRemainRetryCount = info[1];
    if (pbDefaultPin) *pbDefaultPin = info[2] != 0;
    return SAR_OK;
  });
}

// Without PIN text a finger on the token's sensor stands in for the PIN.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                                                 ULONG* pulRetryCount) {
  // A null or empty PIN takes the finger path, which runs under guarded_export rather than
  // locked_export; any other text must be 1 to 32 characters.
  if (szPIN == nullptr || *szPIN == '\0')
    return guarded_export([&] { return verify_pin_by_finger(hApplication, ulPINType, pulRetryCount); });
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    if (!pin_type_valid(ulPINType)) return SAR_INVALIDPARAMERR;
    // A 33-character PIN gives an empty view and is refused, rather than being cut to a prefix
    // that would verify as a different PIN.
    const std::string_view pin = name_within(szPIN, max_pin_length);
    if (pin.empty()) return SAR_INVALIDPARAMERR;
    return verify_pin(*found.device, *found.application, ulPINType, pin, pulRetryCount);
  });
}

// Verifies the old PIN first, so a wrong one is reported with its retry count before any MAC key
// is loaded. It then sends the new PIN under a key derived from the old PIN in change mode.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                                                 LPSTR szNewPin, ULONG* pulRetryCount) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    const std::string_view old_pin = name_within(szOldPin, max_pin_length);
    const std::string_view new_pin = name_within(szNewPin, max_pin_length);
    if (!pin_type_valid(ulPINType) || old_pin.empty() || new_pin.empty()) return SAR_INVALIDPARAMERR;
    gm_sc_dev& device = *found.device;
    if (const ULONG rc = verify_pin(device, *found.application, ulPINType, old_pin, pulRetryCount); rc != SAR_OK)
      return rc;
    const scoped_pin_key key(old_pin, pin_key_mode::change);
    return send_new_pin(device, *found.application, cmd::change_pin, static_cast<uint8_t>(ulPINType), key.bytes(),
                        new_pin, pulRetryCount);
  });
}

// With a new user PIN, the administrator PIN is required and the unblock command is sent. Without
// a new PIN, the fingerprint function is unblocked for the user PIN type.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                                                  ULONG* pulRetryCount) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    // Given text is told apart from absent text because name_within also returns empty for
    // overlong text: non-empty text that yields an empty view is over 32 characters and is
    // refused.
    const bool admin_given = szAdminPIN && *szAdminPIN;
    const bool new_given = szNewUserPIN && *szNewUserPIN;
    const std::string_view admin_pin = name_within(szAdminPIN, max_pin_length);
    const std::string_view new_pin = name_within(szNewUserPIN, max_pin_length);
    if ((admin_given && admin_pin.empty()) || (new_given && new_pin.empty())) return SAR_INVALIDPARAMERR;
    gm_sc_dev& device = *found.device;
    gm_sc_app& app = *found.application;
    if (new_given) {
      if (!admin_given) return SAR_INVALIDPARAMERR;
      const scoped_pin_key key(admin_pin, pin_key_mode::change);
      // P2 is 0 here. The administrator key in change mode both builds the new PIN's block and
      // keys its MAC.
      return send_new_pin(device, app, cmd::unblock_pin, 0, key.bytes(), new_pin, pulRetryCount);
    }
    // Without a new PIN the call unblocks the fingerprint function, after
    // the administrator PIN when one is given.
    if (admin_given)
      if (const ULONG rc = verify_pin(device, app, ADMIN_TYPE, admin_pin, pulRetryCount); rc != SAR_OK) return rc;
    return unblock_finger(device, app, USER_TYPE);
  });
}

// Asks the token to drop the application's security state. Only when the token accepts are both
// logins recorded on the host forgotten; a failing command leaves them as they were.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    command_writer data;
    put_ids(data, *found.application);
    if (const ULONG rc = run_command(*found.device, cmd::clear_secure_state, {.data = data.view()}); rc != SAR_OK)
      return rc;
    found.application->user_login = {};
    found.application->admin_login = {};
    return SAR_OK;
  });
}

// Sends caller-prepared verification material unchanged, 1 to max_data bytes. The login is
// recorded only when the token accepts, and a refusal is mapped by the PIN rule.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_VerifyPinMS(HAPPLICATION hApplication, ULONG ulPINType, BYTE* pbPinData,
                                                   ULONG ulPinLen, ULONG* pulRetryCount) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    if (!pin_type_valid(ulPINType) || pbPinData == nullptr || ulPinLen == 0 || ulPinLen > found.device->max_data)
      return SAR_INVALIDPARAMERR;
    const ULONG rc = send_pin_material(*found.device, *found.application, cmd::verify_pin_ms,
                                       static_cast<uint8_t>(ulPINType), bytes_of(pbPinData, ulPinLen), pulRetryCount);
    if (rc == SAR_OK) mark_verified(*found.device, *found.application, ulPINType);
    return rc;
  });
}

// Sends the old material followed directly by the new, with no length between them. The new part
// is capped at the 16-byte PIN field and the old part at the device's max_data.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_ChangePinMS(HAPPLICATION hApplication, ULONG ulPINType, BYTE* pbOldPin,
                                                   ULONG ulOldLen, BYTE* pbNewPin, ULONG ulNewLen,
                                                   ULONG* pulRetryCount) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    // A new PIN longer than its field would be cut and never match again.
    if (!pin_type_valid(ulPINType) || !pbOldPin || !pbNewPin || ulOldLen == 0 || ulNewLen == 0 ||
        ulNewLen > max_pin_field || ulOldLen > found.device->max_data)
      return SAR_INVALIDPARAMERR;
    // For example, 8 old bytes and 6 new ones give a 14-byte buffer, with the new part starting at
    // offset 8.
    secure_buffer material(ulOldLen + ulNewLen);
    memcpy(material.data(), pbOldPin, ulOldLen);
    memcpy(material.data() + ulOldLen, pbNewPin, ulNewLen);
    return send_pin_material(*found.device, *found.application, cmd::change_pin_ms, static_cast<uint8_t>(ulPINType),
                             {material.data(), material.size()}, pulRetryCount);
  });
}

// Sends the administrator's prepared data followed by the new user PIN as text, without its
// terminator, with P2 0.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_UnblockPinMS(HAPPLICATION hApplication, BYTE* pbAdminData, ULONG ulAdminLen,
                                                    LPSTR szNewUserPIN, ULONG* pulRetryCount) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    // The new PIN is measured against the 16-byte field, not the 32 characters the local unblock
    // allows, so 17 characters are refused here.
    const std::string_view new_pin = name_within(szNewUserPIN, max_pin_field);
    if (!pbAdminData || ulAdminLen == 0 || ulAdminLen > found.device->max_data || new_pin.empty())
      return SAR_INVALIDPARAMERR;
    secure_buffer material(ulAdminLen + new_pin.size());
    memcpy(material.data(), pbAdminData, ulAdminLen);
    memcpy(material.data() + ulAdminLen, new_pin.data(), new_pin.size());
    return send_pin_material(*found.device, *found.application, cmd::unblock_pin_ms, 0,
                             {material.data(), material.size()}, pulRetryCount);
  });
}

// Fetches 1 to 31 random bytes for a remote administrator to answer, asking for exactly the
// caller's length. The caller's buffer is written only on success.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenRemoteUnblockRequest(HAPPLICATION hApplication, BYTE* pbRandom,
                                                               ULONG ulRandomLen) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    if (!pbRandom || ulRandomLen == 0 || ulRandomLen > max_remote_challenge) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> random;
    const command_args args{.p1 = remote_challenge_p1, .le = static_cast<int32_t>(ulRandomLen)};
    const ULONG rc = exact_answer(*found.device, cmd::gen_random, args, ulRandomLen, random);
    if (rc == SAR_OK) memcpy(pbRandom, random.data(), ulRandomLen);
    return rc;
  });
}

// Passes the administrator's answer to the token unchanged, with P2 0; a refusal reports retries
// by the PIN rule.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_RemoteUnblockPIN(HAPPLICATION hApplication, BYTE* pbResponse, ULONG ulLen,
                                                        ULONG* pulRetryCount) {
  return locked_export([&]() -> ULONG {
    const found_application found = find_application(hApplication);
    if (!found.application) return SAR_INVALIDHANDLEERR;
    if (!pbResponse || ulLen == 0 || ulLen > found.device->max_data) return SAR_INVALIDPARAMERR;
    return send_pin_material(*found.device, *found.application, cmd::remote_unblock_pin, 0,
                             bytes_of(pbResponse, ulLen), pulRetryCount);
  });
}
