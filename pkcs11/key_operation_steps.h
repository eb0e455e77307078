#pragma once
// What signatures, verification and the ciphers share: starting an
// operation with a key object, gathering or hashing the data, and the
// token and host steps each mechanism family ends with.
#include "operation_steps.h"

namespace vk_pkcs11 {

// Which use of a key an operation makes.
enum class key_use { sign, verify, encrypt, decrypt };

// The session's operation of a kind.
crypto_operation& operation_for(session& s, key_use use);

// The Init and Update entry points of the four kinds.
CK_RV init_key_operation(CK_SESSION_HANDLE handle, const CK_MECHANISM* given, CK_OBJECT_HANDLE key, key_use use);
CK_RV update_key_operation(CK_SESSION_HANDLE handle, const CK_BYTE* part, CK_ULONG length, key_use use);

// Checks the mechanism, the key object and its use; fills `op` (and starts
// the token digest for the hashing mechanisms).
CK_RV start_key_operation(module_state& state, slot& owner, const CK_MECHANISM* given, CK_OBJECT_HANDLE key,
                          key_use use, crypto_operation& op);

// Hashes `part` into the operation's digest, or gathers it.
CK_RV add_data(module_state& state, slot& owner, crypto_operation& op, const CK_BYTE* part, CK_ULONG length);
// The operation's input after all parts: the digest, or the gathered data.
CK_RV finish_input(module_state& state, slot& owner, crypto_operation& op, bytes& input);

// The length a signature or cipher text of the operation has, or at most
// has for a decryption.
size_t output_length(const crypto_operation& op, key_use use, size_t input_length);

// The token's signature of the input (a digest for the hashing mechanisms).
CK_RV token_sign(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& signature);
// The host's check of a signature: CKR_OK, CKR_SIGNATURE_INVALID or CKR_SIGNATURE_LEN_RANGE.
CK_RV host_verify(const crypto_operation& op, const bytes& input, const bytes& signature);
CK_RV encrypt_with(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& output);
CK_RV token_decrypt(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& output);

}  // namespace vk_pkcs11
