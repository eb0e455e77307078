// SM2 encryption with any public key and decryption with a container's key
// pair, both in the token. The plain text of an SM2 cipher is as long as its
// cipher, so every length is known before the token is asked.
#include "core/export_frame.h"
#include "crypto/ecc_steps.h"

namespace veltrakey {
namespace {

// Public-key form and plain length before the plain text.
constexpr size_t encrypt_overhead = public_key_form_size + 4;
// Container ids and the cipher length before the cipher form.
constexpr size_t decrypt_overhead = 2 + 2 + 4 + cipher_form_header;
constexpr size_t prv_key_decrypt_limit = 2048;

// Whether a cipher of this length, with the data around it, fits one
// command of the device.
bool fits_one_command(const gm_sc_dev& device, size_t overhead, ULONG length) {
  return device.max_data >= overhead && length <= device.max_data - overhead;
}

// The decryption of a container: the caller's room is checked before the
// token decrypts, and the plain text must be as long as the cipher.
ULONG decrypt_in_container(const found_container& found, uint8_t p1, const ECCCIPHERBLOB& cipher, size_t limit,
                           BYTE* plain, ULONG* plain_length) {
  const ULONG length = cipher.CipherLen;
  if (length == 0 || length > limit || !fits_one_command(*found.device, decrypt_overhead, length))
    return SAR_INDATALENERR;
  if (!plain || *plain_length < length) {
    *plain_length = length;
    return plain ? SAR_BUFFER_TOO_SMALL : SAR_OK;
  }
  command_writer data(decrypt_overhead + length);
  put_ids(data, *found.container).be32(length);
  put_cipher_form(data, cipher);
  wiped_answer answer;
  if (const ULONG rc = send_token_command(found.device->transport, cmd::ecc_pri_decrypt,
                                          {.p1 = p1, .data = data.view()}, &answer.bytes, {.capacity = limit});
      rc != SAR_OK)
    return rc;
  if (answer.bytes.size() != length) return SAR_FAIL;
  return copy_sized_output(answer.bytes, plain, plain_length);
}

// The frame the decryptions share; `login` asks for the verified user PIN.
ULONG decrypt_export(HCONTAINER hContainer, bool login, uint8_t p1, const ECCCIPHERBLOB* cipher, size_t limit,
                     BYTE* plain, ULONG* plain_length) {
  return locked_export([&]() -> ULONG {
    if (!cipher || !plain_length) return SAR_INVALIDPARAMERR;
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (login && !login_holds(*found.device, found.application->user_login)) return SAR_USER_NOT_LOGGED_IN;
    return decrypt_in_container(found, p1, *cipher, limit, plain, plain_length);
  });
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                                     BYTE* pbPlainText, ULONG ulPlainTextLen,
                                                     PECCCIPHERBLOB pCipherText) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device || !pECCPubKeyBlob || !pbPlainText || !pCipherText) return SAR_INVALIDPARAMERR;
    if (ulPlainTextLen == 0 || !fits_one_command(*device, encrypt_overhead, ulPlainTextLen)) return SAR_INDATALENERR;
    command_writer data(encrypt_overhead + ulPlainTextLen);
    put_public_key_form(data, *pECCPubKeyBlob).be32(ulPlainTextLen).bytes({pbPlainText, ulPlainTextLen});
    std::vector<uint8_t> answer;
    if (const ULONG rc = send_token_command(device->transport, cmd::ex_ecc_encrypt, {.data = data.view()}, &answer,
                                            {.capacity = cipher_form_header + ulPlainTextLen});
        rc != SAR_OK)
      return rc;
    // The caller made room for a cipher as long as the plain text, and SM2
    // gives no other: any other answer is refused before the blob is written.
    cipher_form form;
    if (parse_cipher_form(answer, 0, ulPlainTextLen, form) != SAR_OK || form.cipher.size() != ulPlainTextLen)
      return SAR_FAIL;
    fill_cipher_blob(form, *pCipherText);
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCPrvKeyDecrypt(HCONTAINER hContainer, PECCCIPHERBLOB pCipherText,
                                                        BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return decrypt_export(hContainer, true, 0, pCipherText, sm2_decrypt_limit, pbPlainText, pulPlainTextLen);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCPrvKeyDecryptEx(HCONTAINER hContainer, ULONG ulKeySpec,
                                                          PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                                                          ULONG* pulPlainTextLen) {
  return decrypt_export(hContainer, false, static_cast<uint8_t>(ulKeySpec), pCipherText, sm2_decrypt_limit, pbPlainText,
                        pulPlainTextLen);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCDecrypt(HCONTAINER hContainer, PECCCIPHERBLOB pCipherText,
                                                  BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return SKF_ECCPrvKeyDecryptEx(hContainer, 0, pCipherText, pbPlainText, pulPlainTextLen);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeyType,
                                                     PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                                                     ULONG* pulPlainTextLen) {
  // Key types 0 and 2 name the signing pair.
  const uint8_t p1 = ulKeyType == 0 || ulKeyType == 2 ? 1 : 0;
  return decrypt_export(hContainer, true, p1, pCipherText, prv_key_decrypt_limit, pbPlainText, pulPlainTextLen);
}
