// Work on a connected token as a whole: label, information, locking, raw
// commands, authentication, random bytes and the OEM area.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/export_frame.h"
#include "core/library_config.h"
#include "device/command_writer.h"
#include "device/device_info.h"
#include "device/live_handles.h"
#include "device/pieces.h"
#include "device/token_session.h"
#include "device/token_steps.h"
#include "hostcrypto/secure_buffer.h"
#include "transport/token_manager.h"

namespace veltrakey {
namespace {

// The limit passed to text_fits for SetLabel.
constexpr size_t max_label = 31;
// The most random bytes asked of the token in one command; the lambda copies each piece into place
// at the offset it is handed.
constexpr size_t random_piece = 1024;
// The answer capacity for the raw hardware serial.
constexpr size_t raw_hwsn_max = 256;
// Offsets of the OEM area travel in P1 P2.
constexpr uint64_t oem_area_end = 0x10000;
// Room for the longest answer a transport delivers.
constexpr size_t transmit_capacity = 0x10000 + 2;

// An authentication command with the caller's bytes unchanged; a refusal
// reports the tries left.
ULONG send_auth_command(gm_sc_dev& device, cmd id, const BYTE* data, ULONG length) {
  command_args args;
  args.data = bytes_of(data, length);
  const int rc = token_operation(device.transport, id, args);
  return rc == token_ok ? SAR_OK : auth_failure(rc);
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (device == nullptr || !text_fits(szLabel, max_label)) return SAR_INVALIDPARAMERR;
    command_args args;
    // The label goes out without its terminating zero, since the length comes from strlen.
    args.data = bytes_of(szLabel, strlen(szLabel));
    return send_token_command(device->transport, cmd::set_label, args);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (device == nullptr || pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
    device_info parsed;
    if (const ULONG rc = read_device_info(device->transport, parsed); rc != SAR_OK) return rc;
    // Only this export adds the fingerprint hash bits; XKF_GetDeviceCaps copies the info unchanged
    // and hands the flags out raw instead.
    if (parsed.flags & device_flag_fingerprint) parsed.info.AlgHashCap |= fingerprint_hash_caps;
    memcpy(pDevInfo, &parsed.info, sizeof(DEVINFO));
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI XKF_GetDeviceCaps(DEVHANDLE hDev, BYTE* pbDevInfo, ULONG* pulCaps,
                                                     ULONG* pulFlags) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (device == nullptr || pbDevInfo == nullptr || pulCaps == nullptr || pulFlags == nullptr)
      return SAR_INVALIDPARAMERR;
    device_info parsed;
    if (const ULONG rc = read_device_info(device->transport, parsed); rc != SAR_OK) return rc;
    memcpy(pbDevInfo, &parsed.info, sizeof(DEVINFO));
    *pulCaps = parsed.capabilities;
    *pulFlags = parsed.flags;
    return SAR_OK;
  });
}

// Holds the library lock across calls of this thread until SKF_UnlockDev.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_LockDev(DEVHANDLE /*hDev*/, ULONG ulTimeOut) {
  // Uses guarded_export, not locked_export, because this call takes the library mutex itself and
  // leaves it held on return.
  return guarded_export([&]() -> ULONG {
    // A lock that was not obtained is reported, never passed off as held.
    return library_mutex.lock(library_lock_name, ulTimeOut) ? SAR_OK : SAR_TIMEOUTERR;
  });
}

// hDev is not looked at, because the lock is library-wide.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_UnlockDev(DEVHANDLE /*hDev*/) {
  return guarded_export([&]() -> ULONG {
    library_mutex.unlock();
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_Transmit(DEVHANDLE hDev, BYTE* pbCommand, ULONG ulCommandLen, BYTE* pbData,
                                                ULONG* pulDataLen) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (device == nullptr || pbCommand == nullptr || ulCommandLen == 0 || pbData == nullptr || pulDataLen == nullptr)
      return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> answer(transmit_capacity);
    size_t length = answer.size();
    // length goes in as the buffer size and comes back as the answer length; a length beyond the
    // buffer is handled like a failed send.
    if (token_access.transmit_raw(device->transport, pbCommand, ulCommandLen, answer.data(), &length) != 0 ||
        length > answer.size()) {
      // Setting last_sw lets sw_to_sar map this the same way as any other failed send.
      last_sw = sw_send_failed;
      return sw_to_sar();
    }
    // The whole answer, status word included, whatever the status.
    if (*pulDataLen < length) {
      *pulDataLen = static_cast<ULONG>(length);
      return SAR_BUFFER_TOO_SMALL;
    }
    memcpy(pbData, answer.data(), length);
    *pulDataLen = static_cast<ULONG>(length);
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    // connected is set by SKF_ConnectDev and XKF_AddConnectedDev once the transport is opened or
    // adopted.
    if (device == nullptr || pbAuthData == nullptr || !device->connected) return SAR_INVALIDPARAMERR;
    const ULONG rc = send_auth_command(*device, cmd::dev_auth, pbAuthData, ulLen);
    // The recorded login is what SKF_ChangeDevAuthKey checks through login_holds.
    if (rc == SAR_OK) record_login(*device, device->authentication);
    return rc;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    // Without a successful SKF_DevAuth first, a key change is refused as a parameter error and
    // nothing is sent.
    if (device == nullptr || pbKeyValue == nullptr || !login_holds(*device, device->authentication))
      return SAR_INVALIDPARAMERR;
    return send_auth_command(*device, cmd::change_dev_auth_key_ex, pbKeyValue, ulKeyLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (device == nullptr || pbRandom == nullptr) return SAR_INVALIDPARAMERR;
    // Gathered privately: the caller sees the bytes only once all arrived.
    secure_buffer collected(ulRandomLen);
    std::vector<uint8_t> piece;
    const ULONG rc = for_each_piece(ulRandomLen, random_piece, [&](size_t offset, size_t wanted) -> ULONG {
      command_args args;
      args.p1 = 0;
      // le asks for exactly the piece's length, and capacity caps the answer at the same size.
      args.le = static_cast<int32_t>(wanted);
      const int result = token_operation(device->transport, cmd::gen_random, args, &piece, {.capacity = wanted});
      if (result != token_ok) return token_failure(result);
      // A short answer would leave predictable bytes behind.
      if (piece.size() != wanted) return SAR_FAIL;
      std::copy(piece.begin(), piece.end(), collected.data() + offset);
      // piece is reused for every command, so each batch of random bytes is wiped before the next
      // one arrives.
      explicit_bzero(piece.data(), piece.size());
      return SAR_OK;
    });
    if (rc != SAR_OK) return rc;
    // With ulRandomLen 0 the copy is skipped.
    if (ulRandomLen) memcpy(pbRandom, collected.data(), ulRandomLen);
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI XKF_GetRawHWSN(DEVHANDLE hDev, BYTE* pbData, ULONG* pulLen) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (device == nullptr || pulLen == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> answer;
    const ULONG rc = send_token_command(device->transport, cmd::get_raw_hwsn, {}, &answer, {.capacity = raw_hwsn_max});
    if (rc != SAR_OK) return rc;
    return copy_sized_output(answer, pbData, pulLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI XKF_WriteOemInfo(DEVHANDLE hDev, ULONG ulOffset, ULONG ulLen, BYTE* pbData) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    // A zero-length write may pass a null pbData.
    if (device == nullptr || (ulLen != 0 && pbData == nullptr)) return SAR_INVALIDPARAMERR;
    // Offsets travel in two bytes; data past them would wrap onto the start.
    if (uint64_t{ulOffset} + ulLen > oem_area_end) return SAR_INVALIDPARAMERR;
    // A max_apdu_data of zero falls back to the default piece size.
    const size_t piece_size = max_apdu_data ? max_apdu_data : default_max_apdu_data;
    return for_each_piece(ulLen, piece_size, [&](size_t done, size_t n) -> ULONG {
      // Each piece carries its own absolute offset: 0x1234 goes out as p1 0x12 and p2 0x34.
      const size_t offset = ulOffset + done;
      command_args args;
      args.p1 = static_cast<uint8_t>(offset >> 8);
      args.p2 = static_cast<uint8_t>(offset);
      args.data = bytes_of(pbData + done, n);
      return send_token_command(device->transport, cmd::write_oem_info, args);
    });
  });
}
