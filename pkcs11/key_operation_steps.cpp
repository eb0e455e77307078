#include "key_operation_steps.h"

#include <string.h>

#include <algorithm>

#include "host_public_ops.h"

namespace vk_pkcs11 {
namespace {

// Data gathered for a mechanism that works on the whole of it at once.
constexpr size_t max_gathered = 64 * 1024;
constexpr size_t sm2_value = 32;
constexpr size_t sm2_point = 65, sm2_check = 32;
constexpr size_t max_sm2_identity = 8191;
constexpr uint8_t sign_selector = 1, exchange_selector = 0;
const char default_identity[] = CK_VK_SM2_DEFAULT_ID;

// What each use asks of the key and of the mechanism, and where the session
// keeps it.
struct use_rule {
  key_use use;
  CK_ATTRIBUTE_TYPE permission;
  CK_FLAGS mechanism_flag;
  crypto_operation session::*operation;
};
constexpr use_rule use_rules[] = {
    {key_use::sign, CKA_SIGN, CKF_SIGN, &session::sign},
    {key_use::verify, CKA_VERIFY, CKF_VERIFY, &session::verify},
    {key_use::encrypt, CKA_ENCRYPT, CKF_ENCRYPT, &session::encrypt},
    {key_use::decrypt, CKA_DECRYPT, CKF_DECRYPT, &session::decrypt},
};

const use_rule& rule_of(key_use use) {
  for (const use_rule& r : use_rules)
    if (r.use == use) return r;
  return use_rules[0];
}

// The signer identity of the SM2 hash-and-sign mechanism.
CK_RV sm2_identity(const CK_MECHANISM& given, bytes& id) {
  if (given.pParameter == nullptr && given.ulParameterLen == 0) {
    id.assign(default_identity, default_identity + sizeof default_identity - 1);
    return CKR_OK;
  }
  if (given.pParameter == nullptr || given.ulParameterLen != sizeof(CK_VK_SM2_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
  const auto* params = static_cast<const CK_VK_SM2_PARAMS*>(given.pParameter);
  if (params->pID == nullptr || params->ulIDLen == 0 || params->ulIDLen > max_sm2_identity)
    return CKR_MECHANISM_PARAM_INVALID;
  id.assign(params->pID, params->pID + params->ulIDLen);
  return CKR_OK;
}

bytes left_padded(const bytes& value, size_t length) {
  bytes out(length - std::min(length, value.size()), 0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

CK_RV container_failure(module_state& state, slot& owner, ULONG rc) { return state.token_failure(owner, rc); }

}  // namespace

crypto_operation& operation_for(session& s, key_use use) { return s.*rule_of(use).operation; }

CK_RV init_key_operation(CK_SESSION_HANDLE handle, const CK_MECHANISM* given, CK_OBJECT_HANDLE key, key_use use) {
  return session_call(handle, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    if (operation_for(s, use).active) return CKR_OPERATION_ACTIVE;
    return start_key_operation(state, owner, given, key, use, operation_for(s, use));
  });
}

CK_RV update_key_operation(CK_SESSION_HANDLE handle, const CK_BYTE* part, CK_ULONG length, key_use use) {
  return session_call(handle, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    crypto_operation& op = operation_for(s, use);
    if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
    return finish(state, op, add_data(state, owner, op, part, length), false);
  });
}

CK_RV start_key_operation(module_state& state, slot& owner, const CK_MECHANISM* given, CK_OBJECT_HANDLE key,
                          key_use use, crypto_operation& op) {
  const mechanism* m = nullptr;
  if (const CK_RV rv = offered_mechanism(state, owner, given,
                                         {mechanism_family::rsa_pkcs, mechanism_family::rsa_raw,
                                          mechanism_family::sm2_sign, mechanism_family::sm2_encrypt},
                                         m);
      rv != CKR_OK)
    return rv;
  if (!(m->flags & rule_of(use).mechanism_flag)) return CKR_MECHANISM_INVALID;
  if (given->pParameter != nullptr && m->type != CKM_VK_SM2_SM3_SIGN) return CKR_MECHANISM_PARAM_INVALID;
  if (const CK_RV rv = state.ensure_objects(owner); rv != CKR_OK) return rv;
  const token_object* o = owner.object(key);
  const bool private_use = use == key_use::sign || use == key_use::decrypt;
  const object_kind wanted = private_use ? object_kind::private_key : object_kind::public_key;
  if (o == nullptr || o->kind != wanted || (o->is_private() && owner.login != login_state::user))
    return CKR_KEY_HANDLE_INVALID;
  if (o->key->type != m->key_type) return CKR_KEY_TYPE_INCONSISTENT;
  if (!o->attributes.bool_of(rule_of(use).permission).value_or(false)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  crypto_operation started;
  started.mechanism = m->type;
  started.container = o->container;
  started.sign_pair = o->sign_pair;
  started.key = o->key;
  if (m->digest) {
    bytes id;
    if (m->type == CKM_VK_SM2_SM3_SIGN)
      if (const CK_RV rv = sm2_identity(*given, id); rv != CKR_OK) return rv;
    ECCPUBLICKEYBLOB signer = o->key->type == CKK_EC ? to_ecc_blob(*o->key) : ECCPUBLICKEYBLOB{};
    if (const CK_RV rv =
            start_token_digest(state, owner, started, m->digest, id.empty() ? nullptr : &signer, id);
        rv != CKR_OK)
      return rv;
  }
  started.active = true;
  op = started;
  return CKR_OK;
}

CK_RV add_data(module_state& state, slot& owner, crypto_operation& op, const CK_BYTE* part, CK_ULONG length) {
  if (!data_ok(part, length)) return CKR_ARGUMENTS_BAD;
  if (op.hash) {
    const ULONG rc = state.skf.SKF_DigestUpdate(op.hash, const_cast<CK_BYTE*>(part), static_cast<ULONG>(length));
    return rc == SAR_OK ? CKR_OK : state.token_failure(owner, rc);
  }
  if (op.data.size() + length > max_gathered) return CKR_DATA_LEN_RANGE;
  if (length) op.data.insert(op.data.end(), part, part + length);
  return CKR_OK;
}

CK_RV finish_input(module_state& state, slot& owner, crypto_operation& op, bytes& input) {
  if (!op.hash) {
    input = op.data;
    return CKR_OK;
  }
  input.assign(find_mechanism(op.mechanism)->digest_length, 0);
  ULONG length = static_cast<ULONG>(input.size());
  const ULONG rc = state.skf.SKF_DigestFinal(op.hash, input.data(), &length);
  state.skf.SKF_CloseHandle(op.hash);
  op.hash = nullptr;
  if (rc != SAR_OK) return state.token_failure(owner, rc);
  input.resize(std::min<size_t>(length, input.size()));
  return CKR_OK;
}

size_t output_length(const crypto_operation& op, key_use use, size_t input_length) {
  const mechanism* m = find_mechanism(op.mechanism);
  if (m->family == mechanism_family::sm2_sign) return 2 * sm2_value;
  if (m->family == mechanism_family::sm2_encrypt)
    return use == key_use::encrypt ? sm2_point + sm2_check + input_length
                                   : input_length - std::min(input_length, sm2_point + sm2_check);
  return op.key->modulus.size();
}

CK_RV token_sign(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& signature) {
  const mechanism* m = find_mechanism(op.mechanism);
  open_container container(state.skf, owner.app, op.container);
  if (container.status() != SAR_OK) return container_failure(state, owner, container.status());
  const size_t k = op.key->modulus.size();
  bytes block = input;
  ULONG rc;
  if (m->family == mechanism_family::sm2_sign) {
    if (input.size() != sm2_value) return CKR_DATA_LEN_RANGE;
    ECCSIGNATUREBLOB blob{};
    rc = state.skf.SKF_ECCSignData(container.handle(), block.data(), sm2_value, &blob);
    if (rc == SAR_OK) {
      signature.assign(blob.r + sizeof blob.r - sm2_value, blob.r + sizeof blob.r);
      signature.insert(signature.end(), blob.s + sizeof blob.s - sm2_value, blob.s + sizeof blob.s);
    }
  } else {
    signature.assign(k, 0);
    ULONG length = static_cast<ULONG>(k);
    if (m->family == mechanism_family::rsa_raw) {
      if (input.size() > k) return CKR_DATA_LEN_RANGE;
      block = left_padded(input, k);
      rc = state.skf.SKF_RSAPrivateOperation(container.handle(), op.sign_pair ? sign_selector : exchange_selector,
                                             block.data(), static_cast<ULONG>(k), signature.data(), &length);
    } else {
      block = digest_info_prefix(m->digest);
      block.insert(block.end(), input.begin(), input.end());
      if (block.size() + 11 > k) return CKR_DATA_LEN_RANGE;
      rc = state.skf.SKF_RSASignData(container.handle(), block.data(), static_cast<ULONG>(block.size()),
                                     signature.data(), &length);
    }
    if (rc == SAR_OK) signature = left_padded(bytes(signature.begin(), signature.begin() + std::min<size_t>(length, k)), k);
  }
  return rc == SAR_OK ? CKR_OK : container_failure(state, owner, rc);
}

CK_RV host_verify(const crypto_operation& op, const bytes& input, const bytes& signature) {
  const mechanism* m = find_mechanism(op.mechanism);
  if (signature.size() != output_length(op, key_use::verify, 0)) return CKR_SIGNATURE_LEN_RANGE;
  bool good;
  if (m->family == mechanism_family::sm2_sign) {
    if (input.size() != sm2_value) return CKR_DATA_LEN_RANGE;
    good = sm2_verify_digest(*op.key, input, signature);
  } else if (m->family == mechanism_family::rsa_raw) {
    if (input.size() > op.key->modulus.size()) return CKR_DATA_LEN_RANGE;
    good = rsa_raw_public(*op.key, signature) == left_padded(input, op.key->modulus.size());
  } else {
    bytes block = digest_info_prefix(m->digest);
    block.insert(block.end(), input.begin(), input.end());
    good = rsa_pkcs1_verify(*op.key, block, signature);
  }
  return good ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV encrypt_with(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& output) {
  const mechanism* m = find_mechanism(op.mechanism);
  const size_t k = op.key->type == CKK_RSA ? op.key->modulus.size() : 0;
  if (m->family == mechanism_family::rsa_pkcs) {
    if (input.size() + 11 > k) return CKR_DATA_LEN_RANGE;
    output = rsa_pkcs1_encrypt(*op.key, input);
    return output.empty() ? CKR_FUNCTION_FAILED : CKR_OK;
  }
  if (m->family == mechanism_family::rsa_raw) {
    if (input.size() > k) return CKR_DATA_LEN_RANGE;
    output = rsa_raw_public(*op.key, left_padded(input, k));
    return output.empty() ? CKR_DATA_INVALID : CKR_OK;
  }
  if (input.empty()) return CKR_DATA_LEN_RANGE;
  // The SM2 cipher text of the token's structure, turned into C1 || C3 || C2.
  bytes area(sizeof(ECCCIPHERBLOB) + input.size());
  auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(area.data());
  ECCPUBLICKEYBLOB recipient = to_ecc_blob(*op.key);
  bytes plain = input;
  const ULONG rc = state.skf.SKF_ExtECCEncrypt(owner.device->handle, &recipient, plain.data(),
                                               static_cast<ULONG>(plain.size()), blob);
  if (rc != SAR_OK) return state.token_failure(owner, rc);
  if (blob->CipherLen != input.size()) return CKR_DEVICE_ERROR;
  output = {0x04};
  output.insert(output.end(), blob->XCoordinate + 32, blob->XCoordinate + 64);
  output.insert(output.end(), blob->YCoordinate + 32, blob->YCoordinate + 64);
  output.insert(output.end(), blob->HASH, blob->HASH + sm2_check);
  output.insert(output.end(), blob->Cipher, blob->Cipher + blob->CipherLen);
  return CKR_OK;
}

CK_RV token_decrypt(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& output) {
  const mechanism* m = find_mechanism(op.mechanism);
  open_container container(state.skf, owner.app, op.container);
  if (container.status() != SAR_OK) return container_failure(state, owner, container.status());
  const uint8_t selector = op.sign_pair ? sign_selector : exchange_selector;
  ULONG rc;
  if (m->family == mechanism_family::sm2_encrypt) {
    if (input.size() <= sm2_point + sm2_check || input[0] != 0x04) return CKR_ENCRYPTED_DATA_INVALID;
    const size_t cipher_length = input.size() - sm2_point - sm2_check;
    bytes area(sizeof(ECCCIPHERBLOB) + cipher_length, 0);
    auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(area.data());
    memcpy(blob->XCoordinate + 32, input.data() + 1, 32);
    memcpy(blob->YCoordinate + 32, input.data() + 33, 32);
    memcpy(blob->HASH, input.data() + sm2_point, sm2_check);
    blob->CipherLen = static_cast<ULONG>(cipher_length);
    memcpy(blob->Cipher, input.data() + sm2_point + sm2_check, cipher_length);
    output.assign(cipher_length, 0);
    ULONG length = static_cast<ULONG>(cipher_length);
    rc = state.skf.SKF_ECCPrvKeyDecrypt(container.handle(), blob, output.data(), &length);
    output.resize(std::min<size_t>(length, output.size()));
  } else {
    const size_t k = op.key->modulus.size();
    if (input.size() != k) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    bytes in = input;
    output.assign(k, 0);
    ULONG length = static_cast<ULONG>(k);
    rc = m->family == mechanism_family::rsa_raw
             ? state.skf.SKF_RSAPrivateOperation(container.handle(), selector, in.data(), static_cast<ULONG>(k),
                                                 output.data(), &length)
             : state.skf.SKF_RSADecrypt(container.handle(), selector, in.data(), static_cast<ULONG>(k), output.data(),
                                        &length);
    output.resize(std::min<size_t>(length, output.size()));
  }
  if (rc == SAR_OK) return CKR_OK;
  const CK_RV rv = container_failure(state, owner, rc);
  return rv == CKR_DATA_LEN_RANGE ? CKR_ENCRYPTED_DATA_LEN_RANGE : rv == CKR_DATA_INVALID ? CKR_ENCRYPTED_DATA_INVALID : rv;
}

}  // namespace vk_pkcs11
