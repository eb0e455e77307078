/*
 * Starts, feeds and finishes digests on the token. start_digest sends a plain "DigestInit" unless
 * the digest is SM3 with a signer and identity given. In that case it reads the device info: newer
 * firmware gets the public-key form and identity in the init and computes Z itself. Older firmware
 * first runs a whole digest over the host's Z input, checks the 32-byte result and restarts the
 * digest with Z as its first data. update_digest cuts data into pieces of the device's data size.
 */
#include "crypto/digest_steps.h"

#include <algorithm>

#include "crypto/ecc_forms.h"
#include "device/command_writer.h"
#include "device/device_info.h"
#include "device/pieces.h"
#include "device/token_steps.h"
#include "hostcrypto/sm2_curve.h"

namespace veltrakey {
namespace {

constexpr ULONG sm3_algorithm = SGD_SM3;
// The blob's coordinate fields are wider than the SM2 field, so only their last sm2_field_size
// bytes are sent.
constexpr size_t coordinate_offset = sizeof(ECCPUBLICKEYBLOB::XCoordinate) - sm2_field_size;
// The SM3 digest of the Z input.
constexpr size_t z_length = 32;
// Room for the Z answer; any answer other than z_length bytes is refused after the final step.
constexpr size_t z_answer_limit = 64;

// Firmware before 1.82 cannot compute Z itself.
bool computes_z(const DEVINFO& info) {
  // 0x52 is 82, so only major 1 with minor below 82 counts as older; every other major computes Z.
  return !(info.FirmwareVersion.major == 1 && info.FirmwareVersion.minor < 0x52);
}

command_writer& put_coordinates(command_writer& out, const ECCPUBLICKEYBLOB& key) {
  return out.bytes(std::span(key.XCoordinate).subspan(coordinate_offset))
      .bytes(std::span(key.YCoordinate).subspan(coordinate_offset));
}

ULONG send_init(gm_sc_dev& device, uint8_t code, bool display, std::span<const uint8_t> data = {}) {
  // P1 of 1 asks the token to show the data; P2 carries the algorithm code.
  return send_token_command(device.transport, cmd::digest_init, {.p1 = display ? uint8_t{1} : uint8_t{0}, .p2 = code, .data = data});
}

// The token computes Z from the public-key form and the identity.
ULONG start_with_token_z(gm_sc_dev& device, uint8_t code, const signer_identity& signer, bool display) {
  command_writer data;
  put_public_key_form(data, *signer.key).be32(static_cast<uint32_t>(signer.identity.size())).bytes(signer.identity);
  return send_init(device, code, display, data.view());
}

// Older firmware: the token hashes the Z input the host assembles, then
// starts the message digest with Z.
ULONG start_with_host_z(gm_sc_dev& device, uint8_t code, const signer_identity& signer, bool display) {
  std::vector<uint8_t> z;
  // The Z digest runs without display, since its input is not the caller's data.
  if (ULONG rc = send_init(device, code, false); rc != SAR_OK) return rc;
  if (ULONG rc = update_digest(device, z_input(signer), false); rc != SAR_OK) return rc;
  if (ULONG rc = finish_digest(device, z, z_answer_limit); rc != SAR_OK) return rc;
  if (z.size() != z_length) return SAR_FAIL;
  // A fresh init replaces the finished Z digest; Z then enters the message digest as its first
  // data.
  if (ULONG rc = send_init(device, code, display); rc != SAR_OK) return rc;
  return update_digest(device, z, display);
}

}  // namespace

// Every identifier but SHA-256 is cast straight to its low byte.
uint8_t token_digest_code(ULONG algorithm) { return static_cast<uint8_t>(algorithm == SGD_SHA256 ? 3 : algorithm); }

std::vector<uint8_t> z_input(const signer_identity& signer) {
  // Room for ENTL's 2 bytes, the identity and six field-size values: a, b, xG, yG, x, y.
  command_writer input(2 + signer.identity.size() + 6 * sm2_field_size);
  // ENTL is the identity length in bits: a 16-byte identity gives 128.
  input.be16(static_cast<uint32_t>(signer.identity.size() * 8)).bytes(signer.identity);
  input.bytes(sm2_curve.a).bytes(sm2_curve.b).bytes(sm2_curve.xg).bytes(sm2_curve.yg);
  put_coordinates(input, *signer.key);
  return {input.view().begin(), input.view().end()};
}

ULONG start_digest(gm_sc_dev& device, uint8_t code, const signer_identity& signer, bool display) {
  // Other algorithms, or SM3 without a key or identity, start with no Z.
  if (code != sm3_algorithm || !signer.given()) return send_init(device, code, display);
  device_info info{};
  if (const ULONG rc = read_device_info(device.transport, info); rc != SAR_OK) return rc;
  return computes_z(info.info) ? start_with_token_z(device, code, signer, display)
                               : start_with_host_z(device, code, signer, display);
}

ULONG update_digest(gm_sc_dev& device, std::span<const uint8_t> data, bool display) {
  return for_each_piece(data.size(), device.max_data, [&](size_t offset, size_t length) {
    return send_token_command(device.transport, cmd::digest_update,
                              {.p1 = display ? uint8_t{1} : uint8_t{0}, .data = data.subspan(offset, length)});
  });
}

ULONG finish_digest(gm_sc_dev& device, std::vector<uint8_t>& digest, size_t capacity) {
  return send_token_command(device.transport, cmd::digest_final, {}, &digest, {.capacity = capacity});
}

}  // namespace veltrakey
