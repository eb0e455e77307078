#pragma once
// SM4 with the module's session keys: the token runs the cipher over whole
// blocks; the module keeps the bytes short of a block between calls, and
// adds and checks the CBC_PAD padding itself, so every output length is
// known before the token is asked.
#include "key_operation_steps.h"

namespace vk_pkcs11 {

// Sets the key's value in the token for the mechanism's mode and starts the
// token's cipher with the initial value the mechanism parameter gives.
CK_RV start_symmetric(module_state& state, slot& owner, const mechanism& m, const CK_MECHANISM& given,
                      const token_object& key, key_use use, crypto_operation& op);

// C_EncryptUpdate and C_DecryptUpdate: the whole blocks of what is kept and
// `part` go through the token (for CBC_PAD decryption all but the last
// block, which holds the padding); the length protocol keeps the operation.
CK_RV symmetric_update(module_state& state, slot& owner, crypto_operation& op, key_use use, const CK_BYTE* part,
                       CK_ULONG length, CK_BYTE* out, CK_ULONG* out_length);

// The last step over all the data left: padded and encrypted, or decrypted
// and its padding checked and removed.
CK_RV symmetric_finish(module_state& state, slot& owner, const crypto_operation& op, key_use use, const bytes& input,
                       bytes& output);

// CKR_OK, CKR_DATA_LEN_RANGE or CKR_ENCRYPTED_DATA_LEN_RANGE for what the
// last step would take; and the length of its output.
CK_RV symmetric_input_fits(const mechanism& m, key_use use, size_t length);
output_size symmetric_output_size(const mechanism& m, key_use use, size_t input_length);

}  // namespace vk_pkcs11
