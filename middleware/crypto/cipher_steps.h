#pragma once
// The steps of symmetric encryption and decryption with a session key. The
// host keeps, per key, the bytes the caller gave and the token has not yet
// seen, and hands them on in whole blocks, each piece within one token
// command (the command path) or one transport block (the bulk path of disk
// tokens, where the host also adds and removes the block padding). Every
// length a call reports is known before the token is asked, so a caller's
// short buffer is refused before any input is consumed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/handles.h"
#include "device/live_handles.h"
#include "skf.h"

namespace veltrakey {

inline constexpr size_t max_iv_length = MAX_IV_LEN;

// One call's view of a key whose cipher runs.
class cipher_run {
public:
  cipher_run(const found_session_key& found);

  gm_sc_key& key() const { return *found_.key; }
  size_t block() const { return block_; }
  size_t pending() const { return found_.key->stream_buffer.size(); }
  bool bulk() const { return bulk_; }
  // Padding type 1 under ECB or CBC: a whole padding block may be added.
  bool pads() const;
  // ECB or CBC: ciphertext comes in whole blocks.
  bool block_cipher_mode() const;
  // No padding under ECB or CBC: only whole blocks can be ciphered.
  bool needs_whole_blocks() const;

  // Output lengths for `n` bytes: rounded up to blocks (a whole block more
  // when padding and n is a multiple), and the whole blocks alone.
  size_t padded_length(size_t n) const;
  size_t whole_length(size_t n) const { return n / block_ * block_; }
  // What the pieces give back for `n` pending bytes; decryption with
  // padding keeps the last block back for the final step.
  size_t pieces_output(size_t n, bool hold_back) const;

  // Takes the caller's bytes behind the pending ones.
  void append(std::span<const uint8_t> input);
  // Sends ready pieces until fewer than a block (or, holding back, two
  // blocks) remain; the output is appended to `out`.
  ULONG send_pieces(bool hold_back, std::vector<uint8_t>& out);
  // The final step on the remaining bytes: the token's Final command, or
  // on the bulk path one last piece padded or unpadded by the host.
  ULONG finish(std::vector<uint8_t>& out);
  // Ends the operation: the pending bytes are wiped and released, and the
  // key needs a new Init.
  void end();

private:
  size_t ready_length(size_t n, bool hold_back) const;
  ULONG send_piece(std::span<const uint8_t> piece, size_t capacity, std::vector<uint8_t>& out);
  ULONG send_final(std::span<const uint8_t> rest, size_t capacity, std::vector<uint8_t>& out);
  ULONG finish_on_host(std::vector<uint8_t>& out);

  found_session_key found_;
  size_t block_;
  size_t limit_;
  bool bulk_;
};

// "EncryptInit"/"DecryptInit" with the caller's parameters, then a fresh
// operation on the key. The IV must be one block for the standard CBC, CFB
// and OFB ciphers when encrypting, and never longer than its field.
ULONG init_cipher(const found_session_key& found, const BLOCKCIPHERPARAM& param, bool encrypt);

// The key of a running operation in this direction: SAR_INVALIDHANDLEERR
// for an unknown handle, SAR_NOTINITIALIZEERR without an Init.
ULONG running_key(HANDLE h, bool encrypt, found_session_key& found);

// The block size of a key's algorithm: 8 for the 8-byte vendor ciphers,
// 16 for every other identifier.
size_t key_block_size(ULONG algorithm);

}  // namespace veltrakey
