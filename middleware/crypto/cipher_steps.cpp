/*
 * Runs a session key's symmetric operations on the token. A cipher_run wraps the found key for one
 * call and picks one of two paths. The command path sends pieces in update and final commands. The
 * bulk path, used when the device limit exceeds max_data, moves pieces through the transport and
 * pads or unpads on the host. Input collects in the key's stream_buffer through append().
 * send_pieces() sends whole blocks up to the piece limit, finish() deals with the rest, and end()
 * wipes the buffer and clears the initialised flag. init_cipher() and running_key() open and check
 * the key's operation.
 */
#include "crypto/cipher_steps.h"

#include <string.h>

#include <algorithm>

#include "core/algorithms.h"
#include "device/command_writer.h"
#include "device/token_steps.h"
#include "protocol/execute_command.h"
#include "transport/token_manager.h"

namespace veltrakey {
namespace {

// Taken off max_data, so a piece plus these identifiers fits one command.
constexpr size_t key_ids_size = 6;  // application, container and key identifiers
constexpr size_t default_block = 16;
// The transport moves bulk blocks in whole 512-byte units, each length
// told in 16 bits.
constexpr size_t bulk_unit = 512;
// Rounded down to 512-byte units, this makes the largest bulk piece 0xFE00 = 65024 bytes.
constexpr size_t bulk_length_limit = 0xFFFF;
// One answer, status word included, fits the receive area.
constexpr size_t answer_limit = receive_area_size - 2;

constexpr ULONG ecb_mode = 1;
constexpr ULONG cbc_mode = 2;
constexpr ULONG block_padding = 1;
// The standard CBC, CFB and OFB ciphers, whose IV must be one block.
constexpr ULONG iv_one_block[] = {SGD_SM1_CBC,   SGD_SM1_CFB,  SGD_SM1_OFB,  SGD_SSF33_CBC, SGD_SSF33_CFB,
                                  SGD_SSF33_OFB, SGD_SM4_CBC, SGD_SM4_CFB, SGD_SM4_OFB};

// The mode is the low four bits of the algorithm. Only ECB and CBC work on whole blocks, so only
// they pad or need aligned lengths.
bool block_mode(ULONG algorithm) {
  const ULONG mode = algorithm & 0x0F;
  return mode == ecb_mode || mode == cbc_mode;
}

// For example, round_down(1000, 16) = 992.
size_t round_down(size_t n, size_t unit) { return n / unit * unit; }

// Wipes all the storage a vector holds, used or not.
void wipe(std::vector<uint8_t>& bytes) {
  if (bytes.capacity()) explicit_bzero(bytes.data(), bytes.capacity());
}

// Bytes taken from the front of a buffer that may hold plain text: the
// moved-out tail is wiped.
void drop_front(std::vector<uint8_t>& buffer, size_t n) {
  const size_t old_size = buffer.size();
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  // erase moves the kept bytes forward, but their old places past the new size still hold data.
  // For example, with 40 bytes and 32 dropped, 8 remain and bytes 8 to 39 of the storage are
  // zeroed.
  explicit_bzero(buffer.data() + buffer.size(), old_size - buffer.size());
}

// Padding of the block cipher modes: c bytes of value c, 1 <= c <= b.
bool remove_padding(std::vector<uint8_t>& data, size_t block) {
  if (data.empty() || data.size() % block) return false;
  const size_t c = data.back();
  // With a 16-byte block and a last byte of 0x05, the last five bytes must all be 5 and five are
  // removed. A last byte of 0x00 or 0x11 is refused.
  if (c < 1 || c > block) return false;
  if (!std::all_of(data.end() - static_cast<std::ptrdiff_t>(c), data.end(), [c](uint8_t v) { return v == c; }))
    return false;
  data.resize(data.size() - c);
  return true;
}

}  // namespace

// Algorithms that are not found fall back to 16-byte blocks.
size_t key_block_size(ULONG algorithm) {
  const auto known = find_symmetric_algorithm(algorithm);
  return known ? known->block_bytes : default_block;
}

cipher_run::cipher_run(const found_session_key& found)
    : found_(found), block_(key_block_size(found.key->algorithm)), limit_(0), bulk_(false) {
  const gm_sc_dev& device = *found.device;
  bulk_ = device.device_limit > device.max_data;
  // On the command path, max_data 1024 leaves 1018, unless the receive area is smaller, and a
  // 16-byte block rounds that to 1008. If max_data is 6 or less, the limit is zero.
  const size_t limit = bulk_ ? round_down(std::min<size_t>(device.device_limit, bulk_length_limit), bulk_unit)
                             : std::min<size_t>(device.max_data > key_ids_size ? device.max_data - key_ids_size : 0,
                                                answer_limit);
  limit_ = round_down(limit, block_);
}

bool cipher_run::pads() const {
  return key().cipher_param.PaddingType == block_padding && block_mode(key().algorithm);
}

bool cipher_run::block_cipher_mode() const { return block_mode(key().algorithm); }

bool cipher_run::needs_whole_blocks() const {
  return key().cipher_param.PaddingType != block_padding && block_mode(key().algorithm);
}

// When padding, the room is one block beyond whole_length(n), which a full padding block can need.
// Otherwise n is rounded up, so 20 bytes with a 16-byte block gives 32.
size_t cipher_run::padded_length(size_t n) const {
  if (pads()) return whole_length(n) + block_;
  return (n + block_ - 1) / block_ * block_;
}

// hold_back keeps the last whole block in the buffer, so with padding the block that may hold it
// reaches Final. For example, 48 whole bytes give 32.
size_t cipher_run::pieces_output(size_t n, bool hold_back) const {
  const size_t whole = whole_length(n);
  if (!hold_back) return whole;
  return whole >= block_ ? whole - block_ : 0;
}

// Capped at limit_, so send_pieces loops over pieces of at most that size.
size_t cipher_run::ready_length(size_t n, bool hold_back) const { return std::min(pieces_output(n, hold_back), limit_); }

void cipher_run::append(std::span<const uint8_t> input) {
  std::vector<uint8_t>& buffer = key().stream_buffer;
  if (buffer.size() + input.size() > buffer.capacity()) {
    // Grown by hand, so that no copy of earlier plain text stays behind.
    std::vector<uint8_t> larger;
    // The extra limit_ bytes of room keep the next few appends from growing the buffer again.
    larger.reserve(buffer.size() + input.size() + limit_);
    larger.assign(buffer.begin(), buffer.end());
    wipe(buffer);
    buffer.swap(larger);
  }
  buffer.insert(buffer.end(), input.begin(), input.end());
}

ULONG cipher_run::send_pieces(bool hold_back, std::vector<uint8_t>& out) {
  // With a zero limit nothing could ever be sent, so the call fails rather than leaving all input
  // pending.
  if (limit_ == 0) return SAR_FAIL;
  std::vector<uint8_t>& buffer = key().stream_buffer;
  // The ready length is worked out again after each piece. A piece leaves the buffer only after it
  // succeeds, so on failure the unsent bytes stay for end() to wipe.
  for (size_t r = ready_length(buffer.size(), hold_back); r > 0; r = ready_length(buffer.size(), hold_back)) {
    if (const ULONG rc = send_piece({buffer.data(), r}, r, out); rc != SAR_OK) return rc;
    drop_front(buffer, r);
  }
  return SAR_OK;
}

ULONG cipher_run::finish(std::vector<uint8_t>& out) {
  if (bulk_) return finish_on_host(out);
  std::vector<uint8_t>& rest = key().stream_buffer;
  // When encrypting, the answer may grow by padding. When decrypting, it is at most the rest.
  const size_t capacity = key().encrypting ? padded_length(rest.size()) : rest.size();
  return send_final(rest, capacity, out);
}

void cipher_run::end() {
  std::vector<uint8_t>& buffer = key().stream_buffer;
  wipe(buffer);
  // Swapping with an empty vector frees the wiped storage, so the next append starts fresh.
  std::vector<uint8_t>().swap(buffer);
  key().cipher_initialised = false;
}

ULONG cipher_run::send_piece(std::span<const uint8_t> piece, size_t capacity, std::vector<uint8_t>& out) {
  gm_sc_key& k = key();
  if (!bulk_) {
    command_writer data(key_ids_size + piece.size());
    put_ids(data, *found_.container).be16(k.key_id).bytes(piece);
    std::vector<uint8_t> answer;
    const cmd id = k.encrypting ? cmd::encrypt_update : cmd::decrypt_update;
    if (const ULONG rc = send_token_command(found_.device->transport, id, {.data = data.view()}, &answer,
                                            {.capacity = capacity});
        rc != SAR_OK)
      return rc;
    // The answer is copied into out and then wiped, since it may be plain text.
    out.insert(out.end(), answer.begin(), answer.end());
    wipe(answer);
    return SAR_OK;
  }
  // Ciphered output has the input's length, so the area is sized to the piece.
  std::vector<uint8_t> area(piece.size());
  size_t produced = 0;
  const bulk_block block{.algorithm = k.algorithm,
                         .direction = k.encrypting ? 1u : 0u,
                         .application_id = found_.container->application_id,
                         .container_id = found_.container->container_id,
                         .key_id = k.key_id,
                         .first_block = k.first_block,
                         .iv = k.cipher_param.IV,
                         .iv_length = k.cipher_param.IVLen,
                         .input = piece.data(),
                         .length = piece.size(),
                         .output = area.data(),
                         .output_capacity = area.size(),
                         .output_length = &produced};
  // Cleared once the first block is built, so only the first bulk piece after Init is marked
  // first.
  k.first_block = false;
  const int rc = token_access.bulk_transfer(found_.device->transport, block);
  // Every byte given must come back ciphered: a part is never a success.
  if (rc == 0 && produced == piece.size()) out.insert(out.end(), area.begin(), area.end());
  wipe(area);
  return rc == 0 && produced == piece.size() ? SAR_OK : SAR_FAIL;
}

ULONG cipher_run::send_final(std::span<const uint8_t> rest, size_t capacity, std::vector<uint8_t>& out) {
  gm_sc_key& k = key();
  command_writer data(key_ids_size + rest.size());
  put_ids(data, *found_.container).be16(k.key_id).bytes(rest);
  std::vector<uint8_t> answer;
  const cmd id = k.encrypting ? cmd::encrypt_final : cmd::decrypt_final;
  if (const ULONG rc =
          send_token_command(found_.device->transport, id, {.data = data.view()}, &answer, {.capacity = capacity});
      rc != SAR_OK)
    return rc;
  out.insert(out.end(), answer.begin(), answer.end());
  wipe(answer);
  return SAR_OK;
}

// The bulk path's final step: the host pads before encrypting the last
// piece and checks and removes the padding after decrypting it.
ULONG cipher_run::finish_on_host(std::vector<uint8_t>& out) {
  std::vector<uint8_t>& rest = key().stream_buffer;
  if (key().encrypting && pads()) {
    // With 20 bytes left and a 16-byte block, c is 12 and the data grows to 32. With an aligned 32
    // bytes, c is 16, a whole padding block.
    const size_t c = block_ - rest.size() % block_;
    const std::vector<uint8_t> padding(c, static_cast<uint8_t>(c));
    append(padding);
  }
  // An empty rest sends nothing.
  if (!rest.empty())
    if (const ULONG rc = send_piece(rest, rest.size(), out); rc != SAR_OK) return rc;
  if (key().encrypting || !pads()) return SAR_OK;
  // out holds this call's whole output, so the padding is checked at its end. Bad padding gives
  // SAR_INDATAERR.
  return remove_padding(out, block_) ? SAR_OK : SAR_INDATAERR;
}

ULONG init_cipher(const found_session_key& found, const BLOCKCIPHERPARAM& param, bool encrypt) {
  gm_sc_key& key = *found.key;
  const size_t block = key_block_size(key.algorithm);
  if (param.IVLen > max_iv_length) return SAR_INVALIDPARAMERR;
  const bool standard_iv = std::find(std::begin(iv_one_block), std::end(iv_one_block), key.algorithm) !=
                           std::end(iv_one_block);
  // Only encryption checks that the standard CBC, CFB and OFB ciphers get an IV of exactly one
  // block.
  if (encrypt && standard_iv && param.IVLen != block) return SAR_INVALIDPARAMERR;
  if (encrypt) token_access.bulk_mode(found.device->transport, true);

  // The bulk path runs the key and IV of the last Init too.
  command_writer data(key_ids_size + 2 + param.IVLen + 8);
  put_ids(data, *found.container)
      .be16(key.key_id)
      .be16(param.IVLen)
      .bytes({param.IV, param.IVLen})
      .be32(param.PaddingType)
      .be32(param.FeedBitLen);
  if (const ULONG rc = send_token_command(found.device->transport, encrypt ? cmd::encrypt_init : cmd::decrypt_init,
                                          {.data = data.view()});
      rc != SAR_OK)
    return rc;

  // The earlier operation's buffer is wiped only after the token accepts Init. A refused Init
  // leaves the old state as it was.
  cipher_run run(found);
  run.end();
  key.cipher_param = param;
  key.encrypting = encrypt;
  key.first_block = true;
  key.cipher_initialised = true;
  return SAR_OK;
}

ULONG running_key(HANDLE h, bool encrypt, found_session_key& found) {
  found = find_session_key(h);
  if (!found.key) return SAR_INVALIDHANDLEERR;
  // Also refused when the directions differ, as with EncryptUpdate after DecryptInit.
  if (!found.key->cipher_initialised || found.key->encrypting != encrypt) return SAR_NOTINITIALIZEERR;
  return SAR_OK;
}

}  // namespace veltrakey
