// Operations with a key pair the caller holds: the token makes one for the
// caller, or takes the caller's private key into its volatile memory for one
// signature or decryption. Every argument is checked before a private key
// leaves the host, and the token's copy is replaced afterwards by a key of
// its own making, so the caller's key does not stay behind.
#include <functional>

#include "core/export_frame.h"
#include "crypto/ecc_steps.h"

namespace veltrakey {
namespace {

constexpr ULONG ram_key_algorithm = 0x00020100;
constexpr size_t ram_key_padding = 128;
constexpr uint8_t operation_sign = 0;
constexpr uint8_t operation_decrypt = 1;
// The private key field the token answers a generation with.
constexpr size_t private_field_size = sizeof(ECCPRIVATEKEYBLOB::PrivateKey);
// Eight bytes, then the two coordinate fields.
constexpr size_t external_public_answer_size = 8 + 2 * sizeof(ECCPUBLICKEYBLOB::XCoordinate);
// The cipher length and the cipher form of a decryption.
constexpr size_t decrypt_overhead = 4 + cipher_form_header;

// "GenExtSM2KeyPair": a new pair in the token's volatile memory, its
// private key field in `answer`.
ULONG generate_ram_key(gm_sc_dev& device, wiped_answer& answer) {
  command_writer data;
  data.be16(sm2_bits);
  return exact_answer(device, cmd::gen_ext_sm2_key_pair, {.data = data.view()}, private_field_size, answer.bytes);
}

// Loads the caller's private key, runs `operation` with it and replaces it
// by a key the token makes, whatever the operation's outcome.
ULONG with_ram_key(gm_sc_dev& device, const ECCPRIVATEKEYBLOB& key, const std::function<ULONG()>& operation) {
  command_writer record;
  record.le32(ram_key_algorithm).le32(key.BitLen).field(std::span<const uint8_t>{}, ram_key_padding);
  record.bytes(key.PrivateKey);
  if (const ULONG rc =
          send_token_command(device.transport, cmd::import_ext_ecc_key_pair_to_ram, {.data = record.view()});
      rc != SAR_OK)
    return rc;
  const ULONG rc = operation();
  wiped_answer replaced;
  generate_ram_key(device, replaced);
  return rc;
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenExtECCKeyPair(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pPubKey,
                                                        ECCPRIVATEKEYBLOB* pPriKey) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device || !pPubKey || !pPriKey) return SAR_INVALIDPARAMERR;
    wiped_answer private_field, public_fields;
    if (const ULONG rc = generate_ram_key(*device, private_field); rc != SAR_OK) return rc;
    if (const ULONG rc = exact_answer(*device, cmd::export_ext_sm2_pub_key, {}, external_public_answer_size,
                                      public_fields.bytes);
        rc != SAR_OK)
      return rc;
    const auto fields = std::span(public_fields.bytes).subspan(8);
    pPubKey->BitLen = sm2_bits;
    std::copy_n(fields.begin(), sizeof pPubKey->XCoordinate, pPubKey->XCoordinate);
    std::copy_n(fields.begin() + sizeof pPubKey->XCoordinate, sizeof pPubKey->YCoordinate, pPubKey->YCoordinate);
    pPriKey->BitLen = sm2_bits;
    std::copy_n(private_field.bytes.begin(), private_field_size, pPriKey->PrivateKey);
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                                                  ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device || !pECCPriKeyBlob || !pbData || !pSignature || pECCPriKeyBlob->BitLen != sm2_bits)
      return SAR_INVALIDPARAMERR;
    if (ulDataLen != sm2_digest_size) return SAR_INDATALENERR;
    return with_ram_key(*device, *pECCPriKeyBlob, [&]() -> ULONG {
      return sign_command(*device, cmd::ecc_operation, {.p1 = operation_sign, .data = {pbData, sm2_digest_size}},
                          *pSignature);
    });
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                                                     PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                                                     ULONG* pulPlainTextLen) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device || !pECCPriKeyBlob || !pCipherText || !pulPlainTextLen || pECCPriKeyBlob->BitLen != sm2_bits)
      return SAR_INVALIDPARAMERR;
    const ULONG length = pCipherText->CipherLen;
    if (length == 0 || length > sm2_decrypt_limit || device->max_data < decrypt_overhead + length)
      return SAR_INDATALENERR;
    // The plain text is as long as the cipher: the room is settled before
    // the key goes to the token.
    if (!pbPlainText || *pulPlainTextLen < length) {
      *pulPlainTextLen = length;
      return pbPlainText ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    }
    wiped_answer plain;
    const ULONG rc = with_ram_key(*device, *pECCPriKeyBlob, [&]() -> ULONG {
      command_writer data(decrypt_overhead + length);
      put_cipher_form(data.be32(length), *pCipherText);
      return send_token_command(device->transport, cmd::ecc_operation, {.p1 = operation_decrypt, .data = data.view()},
                                &plain.bytes, {.capacity = sm2_decrypt_limit});
    });
    if (rc != SAR_OK) return rc;
    if (plain.bytes.size() != length) return SAR_FAIL;
    return copy_sized_output(plain.bytes, pbPlainText, pulPlainTextLen);
  });
}
