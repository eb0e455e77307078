#pragma once
// What signatures, verification and the public-key ciphers share: starting
// an operation with a key object, gathering or hashing the data, one frame
// for the calls that end an operation, and the token and host steps each
// mechanism family ends with.
#include "operation_steps.h"

namespace vk_pkcs11 {

// Which use of a key an operation makes.
enum class key_use { sign, verify, encrypt, decrypt };

// The session's operation of a kind.
crypto_operation& operation_for(session& s, key_use use);

// The Init and Update entry points of the four kinds. The ciphers' update
// steps give output as the mechanism makes it (nothing for those that take
// the whole data at once).
CK_RV init_key_operation(CK_SESSION_HANDLE handle, const CK_MECHANISM* given, CK_OBJECT_HANDLE key, key_use use);
CK_RV update_key_operation(CK_SESSION_HANDLE handle, const CK_BYTE* part, CK_ULONG length, key_use use);
CK_RV update_cipher(CK_SESSION_HANDLE handle, key_use use, const CK_BYTE* part, CK_ULONG length, CK_BYTE* out,
                    CK_ULONG* out_length);

// The data the call that ends an operation brings: the whole data of a
// one-shot call (C_Sign, C_Encrypt, ...), nothing for the Final forms.
struct last_data {
  const CK_BYTE* data = nullptr;
  CK_ULONG length = 0;
  bool one_shot = false;
};

// Ends a signature, encryption or decryption: the output's length protocol
// (a length query or a short buffer keeps the operation), then the
// mechanism's step over all the data.
CK_RV end_with_output(CK_SESSION_HANDLE handle, key_use use, last_data last, CK_BYTE* out, CK_ULONG* out_length);
// Ends a verification with the signature to check.
CK_RV end_verification(CK_SESSION_HANDLE handle, last_data last, const CK_BYTE* signature, CK_ULONG signature_length);

// Checks the mechanism, the key object and its use; fills `op` (and starts
// the token digest for the hashing mechanisms).
CK_RV start_key_operation(module_state& state, slot& owner, const CK_MECHANISM* given, CK_OBJECT_HANDLE key,
                          key_use use, crypto_operation& op);

// The steps each use ends with, over the whole input (the digest for the
// hashing mechanisms); `check_input_length` has taken its length.
CK_RV token_sign(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& signature);
// CKR_OK, CKR_SIGNATURE_INVALID or CKR_SIGNATURE_LEN_RANGE.
CK_RV host_verify(const crypto_operation& op, const bytes& input, const bytes& signature);
CK_RV encrypt_data(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& output);
CK_RV decrypt_data(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& output);

// Whether `length` bytes of data (before any hashing) suit the operation:
// CKR_OK, CKR_DATA_LEN_RANGE, or CKR_ENCRYPTED_DATA_LEN_RANGE for a cipher
// text.
CK_RV check_input_length(const crypto_operation& op, key_use use, size_t length);

// The length of a signature or cipher text, exact or at most.
struct output_size {
  size_t length;
  bool exact;
};
output_size output_size_of(const crypto_operation& op, key_use use, size_t input_length);

// Zeros on the left up to `length` bytes.
bytes left_padded(const bytes& value, size_t length);

// The SKF key-pair selector of the operation's key: 1 for a container's
// signing pair, 0 for its encryption pair.
inline ULONG key_pair_selector(const crypto_operation& op) { return op.sign_pair ? 1 : 0; }

}  // namespace vk_pkcs11
