#pragma once
// Steps the SM2 exports share: the container a key-pair call names, with the
// login rule of key-pair generation and import, and the few commands more
// than one family sends.
#include <cstdint>
#include <vector>

#include "core/handles.h"
#include "crypto/ecc_forms.h"
#include "device/live_handles.h"
#include "device/token_session.h"
#include "device/token_steps.h"
#include "skf.h"

namespace veltrakey {

// SM2 signs a 32-byte digest.
inline constexpr size_t sm2_digest_size = 32;
// The longest plain text an SM2 decryption in the token answers.
inline constexpr size_t sm2_decrypt_limit = 256;
// The most answer bytes the signing commands are taken to bring.
inline constexpr size_t signature_answer_limit = 256;

// Generation and import of container key pairs need the application's user
// PIN verified on this library's handle.
inline ULONG key_pair_login(const found_container& found) {
  return login_holds(*found.device, found.application->user_login) ? SAR_OK : XAR_USER_NOT_VERIFIED;
}

// One signing command: its answer becomes the signature blob.
ULONG sign_command(gm_sc_dev& device, cmd id, const command_args& args, ECCSIGNATUREBLOB& signature);

}  // namespace veltrakey
