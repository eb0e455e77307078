/*
 * Turns the token's device-information answer into a DEVINFO plus the buffer-size, flags and
 * capabilities words. read_device_info sends the command and hands the raw answer to
 * parse_device_info. parse_device_info first copies the answer into a zeroed 288-byte buffer, so
 * every fixed offset reads either answer bytes or zeros. Counters and sizes are read big-endian,
 * while the four algorithm words are copied as they arrive.
 */
#include "device/device_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/token_steps.h"

namespace veltrakey {

namespace {

// Big-endian: the bytes 0x01, 0x20 give 0x0120, which is 288.
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Where each part of the answer lies.
constexpr size_t at_version = 0, at_manufacturer = 4, at_issuer = 68, at_label = 132, at_serial = 164,
                 at_hw_version = 196, at_fw_version = 198, at_raw_caps = 200, at_total = 216, at_free = 220,
                 at_buffer = 224, at_flags = 226, at_capabilities = 228;

}  // namespace

device_info parse_device_info(std::span<const uint8_t> answer) {
  // Zero-filled, so an answer that is too short leaves the trailing fields at zero. A longer
  // answer is cut to 288 bytes, and every offset below plus its width ends by byte 230.
  uint8_t raw[device_info_max] = {};
  std::copy_n(answer.begin(), std::min(answer.size(), sizeof raw), raw);

  device_info out;
  // Only some DEVINFO fields are assigned below, so zeroing first leaves Reserved and any padding
  // at zero.
  memset(&out, 0, sizeof out);
  DEVINFO& info = out.info;
  info.Version = {raw[at_version], raw[at_version + 1]};
  memcpy(info.Manufacturer, raw + at_manufacturer, sizeof info.Manufacturer);
  memcpy(info.Issuer, raw + at_issuer, sizeof info.Issuer);
  memcpy(info.Label, raw + at_label, sizeof info.Label);
  memcpy(info.SerialNumber, raw + at_serial, sizeof info.SerialNumber);
  info.HWVersion = {raw[at_hw_version], raw[at_hw_version + 1]};
  info.FirmwareVersion = {raw[at_fw_version], raw[at_fw_version + 1]};
  // The four algorithm words travel in host order.
  memcpy(&info.AlgSymCap, raw + at_raw_caps, 4);
  memcpy(&info.AlgAsymCap, raw + at_raw_caps + 4, 4);
  memcpy(&info.AlgHashCap, raw + at_raw_caps + 8, 4);
  memcpy(&info.DevAuthAlgId, raw + at_raw_caps + 12, 4);
  info.TotalSpace = be32(raw + at_total);
  info.FreeSpace = be32(raw + at_free);
  out.buffer_size = be16(raw + at_buffer);
  out.flags = be16(raw + at_flags);
  out.capabilities = be16(raw + at_capabilities);
  // A buffer smaller than the overheads leaves nothing, not a wrapped figure.
  info.MaxBufferSize = out.max_data();
  // 1024 gives 923, and any buffer of 101 bytes or fewer gives 0.
  info.MaxECCBufferSize = out.buffer_size > device_info::ecc_overhead ? out.buffer_size - device_info::ecc_overhead : 0;
  return out;
}

ULONG read_device_info(device_base* transport, device_info& out) {
  std::vector<uint8_t> answer;
  // No data is sent, and the answer is bounded by the 288-byte capacity the parser expects.
  const ULONG rc = send_token_command(transport, cmd::get_dev_info, {}, &answer, {.capacity = device_info_max});
  if (rc != SAR_OK) return rc;
  // `out` is written only on success, so on failure the caller's previous contents stay untouched.
  out = parse_device_info(answer);
  return SAR_OK;
}

}  // namespace veltrakey
