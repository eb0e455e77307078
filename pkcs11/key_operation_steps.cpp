/*
 * Carries sign, verify, encrypt and decrypt operations from Init to the final call for the RSA,
 * SM2 and SM4 mechanisms. start_key_operation checks the mechanism, the key object and its
 * permission, then fills the session's crypto_operation. add_data then feeds a token digest or
 * gathers the data. Every ending call passes through end_key_operation, which checks the length
 * before take_input builds the whole input. The use_rules table ties each key_use to its
 * permission, mechanism flag, session member and final step.
 */
#include "key_operation_steps.h"

#include <algorithm>

#include "symmetric_steps.h"

namespace vk_pkcs11 {
namespace {

// Data gathered for a mechanism that works on the whole of it at once.
constexpr size_t max_gathered = 64 * 1024;
// The length of the value an SM2 signature is made over, and of each of r and s.
constexpr size_t sm2_value = 32;
// SM2 cipher texts carry at most what the token decrypts in one command.
constexpr size_t max_sm2_plain = 256;
// Bytes of PKCS #1 v1.5 padding, so data plus 11 must fit in the modulus.
constexpr size_t rsa_pkcs1_overhead = 11;
constexpr size_t max_sm2_identity = 8191;
const char default_identity[] = CK_VK_SM2_DEFAULT_ID;

using output_step = CK_RV (*)(module_state&, slot&, const crypto_operation&, const bytes&, bytes&);

// What each use asks of the key and of the mechanism, where the session
// keeps it, and the step that makes its output.
struct use_rule {
  // permission is the key attribute that must be true. operation selects the session member that
  // holds this use's state, and step makes the output.
  key_use use;
  CK_ATTRIBUTE_TYPE permission;
  CK_FLAGS mechanism_flag;
  crypto_operation session::*operation;
  output_step step;
};
// Verification has no output step; end_verification calls host_verify instead.
constexpr use_rule use_rules[] = {
    {key_use::sign, CKA_SIGN, CKF_SIGN, &session::sign, token_sign},
    {key_use::verify, CKA_VERIFY, CKF_VERIFY, &session::verify, nullptr},
    {key_use::encrypt, CKA_ENCRYPT, CKF_ENCRYPT, &session::encrypt, encrypt_data},
    {key_use::decrypt, CKA_DECRYPT, CKF_DECRYPT, &session::decrypt, decrypt_data},
};

const use_rule& rule_of(key_use use) {
  for (const use_rule& r : use_rules)
    if (r.use == use) return r;
  return use_rules[0];
}

// The signer identity of the SM2 hash-and-sign mechanism.
CK_RV sm2_identity(const CK_MECHANISM& given, bytes& id) {
  // A mechanism with no parameter at all selects the default identity, without its terminating
  // NUL.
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

// The length of a DER item's header for a body of `length` bytes.
size_t der_header(size_t length) { return length < 0x80 ? 2 : length < 0x100 ? 3 : 4; }

// The longest DER SM2 cipher text of `plain` bytes: SEQUENCE { INTEGER x,
// INTEGER y, OCTET STRING hash, OCTET STRING cipher }, each coordinate with
// a sign byte.
size_t sm2_der_bound(size_t plain) {
  // Each coordinate takes 2 header bytes plus 33, and the 32-byte hash takes 2 plus 32. For 256
  // plain bytes, der_header(256) is 4, so body = 70 + 34 + 4 + 256 = 364, and the whole is 4 + 364
  // = 368.
  const size_t body = 2 * (2 + 33) + (2 + 32) + der_header(plain) + plain;
  return der_header(body) + body;
}

// Hashes `part` into the operation's digest, or gathers it.
CK_RV add_data(module_state& state, slot& owner, crypto_operation& op, const CK_BYTE* part, CK_ULONG length) {
  if (!data_ok(part, length)) return CKR_ARGUMENTS_BAD;
  // A hashing mechanism streams each part into the token digest, so the host holds none of the
  // data.
  if (op.hash) {
    const ULONG rc = state.skf.SKF_DigestUpdate(op.hash, const_cast<CK_BYTE*>(part), static_cast<ULONG>(length));
    return rc == SAR_OK ? CKR_OK : state.token_failure(owner, rc);
  }
  // Gathered data is capped at 64 KiB, except for operations that have a cipher_key.
  if (!op.cipher_key && op.data.size() + length > max_gathered) return CKR_DATA_LEN_RANGE;
  if (length) op.data.insert(op.data.end(), part, part + length);
  return CKR_OK;
}

// The operation's whole input: the last data taken, then the digest or the
// gathered data.
CK_RV take_input(module_state& state, slot& owner, crypto_operation& op, last_data last, bytes& input) {
  // A one-shot call's data goes through add_data just like an Update, so it is hashed or gathered
  // the same way.
  if (last.one_shot)
    if (const CK_RV rv = add_data(state, owner, op, last.data, last.length); rv != CKR_OK) return rv;
  if (!op.hash) {
    input = op.data;
    return CKR_OK;
  }
  // The buffer is the mechanism's digest length. The token reports how many bytes it wrote, and
  // the result is cut to at most that many.
  input.assign(find_mechanism(op.mechanism)->digest_length, 0);
  ULONG length = static_cast<ULONG>(input.size());
  const ULONG rc = state.skf.SKF_DigestFinal(op.hash, input.data(), &length);
  // The digest handle is closed and cleared whatever DigestFinal returns.
  state.skf.SKF_CloseHandle(op.hash);
  op.hash = nullptr;
  if (rc != SAR_OK) return state.token_failure(owner, rc);
  input.resize(std::min<size_t>(length, input.size()));
  return CKR_OK;
}

// The frame of the calls that end an operation: the operation started, the
// last data readable and of a length the mechanism takes, then `body`.
template <class Body>
CK_RV end_key_operation(CK_SESSION_HANDLE handle, key_use use, last_data last, Body&& body) {
  return session_call(handle, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    crypto_operation& op = operation_for(s, use);
    if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
    // Bad data or a wrong length goes to finish with true before any work is done. For a Final
    // call, the length checked is that of the gathered data.
    if (last.one_shot && !data_ok(last.data, last.length)) return finish(state, op, CKR_ARGUMENTS_BAD, true);
    const size_t input_length = last.one_shot ? last.length : op.data.size();
    if (const CK_RV rv = check_input_length(op, use, input_length); rv != CKR_OK) return finish(state, op, rv, true);
    return body(state, owner, op, input_length);
  });
}

}  // namespace

crypto_operation& operation_for(session& s, key_use use) { return s.*rule_of(use).operation; }

CK_RV init_key_operation(CK_SESSION_HANDLE handle, const CK_MECHANISM* given, CK_OBJECT_HANDLE key, key_use use) {
  return session_call(handle, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    // Each use has its own session member, so only a second Init of the same use is refused.
    if (operation_for(s, use).active) return CKR_OPERATION_ACTIVE;
    return start_key_operation(state, owner, given, key, use, operation_for(s, use));
  });
}

CK_RV update_key_operation(CK_SESSION_HANDLE handle, const CK_BYTE* part, CK_ULONG length, key_use use) {
  return update_cipher(handle, use, part, length, nullptr, nullptr);
}

CK_RV update_cipher(CK_SESSION_HANDLE handle, key_use use, const CK_BYTE* part, CK_ULONG length, CK_BYTE* out,
                    CK_ULONG* out_length) {
  return session_call(handle, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    crypto_operation& op = operation_for(s, use);
    if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (op.cipher_key) return symmetric_update(state, owner, op, use, part, length, out, out_length);
    const bool cipher = use == key_use::encrypt || use == key_use::decrypt;
    if (cipher && out_length == nullptr) return finish(state, op, CKR_ARGUMENTS_BAD, true);
    CK_RV rv = add_data(state, owner, op, part, length);
    // For decryption the gathered data is cipher text, so the length error is reported in those
    // terms.
    if (rv == CKR_DATA_LEN_RANGE && use == key_use::decrypt) rv = CKR_ENCRYPTED_DATA_LEN_RANGE;
    // Public-key ciphers make all their output at the end, so an update reports zero bytes.
    if (rv == CKR_OK && cipher) *out_length = 0;  // the output comes with the final step
    return finish(state, op, rv, false);
  });
}

CK_RV end_with_output(CK_SESSION_HANDLE handle, key_use use, last_data last, CK_BYTE* out, CK_ULONG* out_length) {
  return end_key_operation(handle, use, last, [&](module_state& state, slot& owner, crypto_operation& op, size_t n) {
    // The size depends only on the input length, so give_output can answer a length query or a
    // short buffer before take_input uses up the digest or data.
    const output_size size = output_size_of(op, use, n);
    return give_output(state, op, size.length, size.exact, out, out_length, [&](bytes& output) {
      bytes input;
      const CK_RV rv = take_input(state, owner, op, last, input);
      return rv == CKR_OK ? rule_of(use).step(state, owner, op, input, output) : rv;
    });
  });
}

CK_RV end_verification(CK_SESSION_HANDLE handle, last_data last, const CK_BYTE* signature, CK_ULONG signature_length) {
  return end_key_operation(handle, key_use::verify, last, [&](module_state& state, slot& owner, crypto_operation& op, size_t) {
    if (!data_ok(signature, signature_length)) return finish(state, op, CKR_ARGUMENTS_BAD, true);
    bytes input;
    CK_RV rv = take_input(state, owner, op, last, input);
    if (rv == CKR_OK) rv = host_verify(op, input, bytes(signature, signature + signature_length));
    return finish(state, op, rv, true);
  });
}

CK_RV start_key_operation(module_state& state, slot& owner, const CK_MECHANISM* given, CK_OBJECT_HANDLE key,
                          key_use use, crypto_operation& op) {
  const mechanism* m = nullptr;
  if (const CK_RV rv = offered_mechanism(state, owner, given,
                                         {mechanism_family::rsa_pkcs, mechanism_family::rsa_raw,
                                          mechanism_family::sm2_sign, mechanism_family::sm2_encrypt,
                                          mechanism_family::sm4},
                                         m);
      rv != CKR_OK)
    return rv;
  // The mechanism must carry this use's flag; otherwise, for example, an encrypt-only mechanism
  // given to a sign Init gets CKR_MECHANISM_INVALID.
  if (!(m->flags & rule_of(use).mechanism_flag)) return CKR_MECHANISM_INVALID;
  if (const CK_RV rv = state.ensure_objects(owner); rv != CKR_OK) return rv;
  const token_object* o = owner.object(key);
  const bool private_use = use == key_use::sign || use == key_use::decrypt;
  // SM4 wants a secret key, sign and decrypt want a private key, and verify and encrypt want a
  // public key.
  const object_kind wanted = m->family == mechanism_family::sm4 ? object_kind::secret_key
                             : private_use                     ? object_kind::private_key
                                                               : object_kind::public_key;
  // Certificates, data objects, and private objects without a user login are all answered as if
  // the handle did not exist.
  if (o == nullptr || o->kind == object_kind::certificate || o->kind == object_kind::data ||
      (o->is_private() && owner.login != login_state::user))
    return CKR_KEY_HANDLE_INVALID;
  // Key type is checked before object kind, so an RSA public key given for SM2 signing reports the
  // type mismatch.
  if (o->attributes.ulong_of(CKA_KEY_TYPE) != m->key_type) return CKR_KEY_TYPE_INCONSISTENT;
  if (o->kind != wanted) return CKR_KEY_HANDLE_INVALID;
  if (!o->attributes.bool_of(rule_of(use).permission).value_or(false)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  if (m->family == mechanism_family::sm4) return start_symmetric(state, owner, *m, *given, *o, use, op);
  if (given->pParameter != nullptr && m->type != CKM_VK_SM2_SM3_SIGN) return CKR_MECHANISM_PARAM_INVALID;
  // The operation is built on the side and copied into `op` only on success, so a failed Init
  // leaves the session's operation inactive.
  crypto_operation started;
  started.mechanism = m->type;
  started.container = o->container;
  started.sign_pair = o->sign_pair;
  started.key = o->key;
  if (m->digest) {
    bytes id;
    if (m->type == CKM_VK_SM2_SM3_SIGN)
      if (const CK_RV rv = sm2_identity(*given, id); rv != CKR_OK) return rv;
    // The signer's public key reaches the digest only when an identity was taken, which happens
    // only for CKM_VK_SM2_SM3_SIGN.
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

CK_RV check_input_length(const crypto_operation& op, key_use use, size_t length) {
  const mechanism* m = find_mechanism(op.mechanism);
  if (m->digest) return CKR_OK;  // the data goes into the token's digest
  if (m->family == mechanism_family::sm4) return symmetric_input_fits(*m, use, length);
  // k is 0 for SM2 keys, which are checked against fixed bounds instead.
  const size_t k = op.key->type == CKK_RSA ? op.key->modulus.size() : 0;
  bool fits;
  switch (use) {
    case key_use::decrypt:
      // Under a 2048-bit key, k is 256. RSA decryption then needs exactly 256 bytes, PKCS #1
      // encryption and signing at most 245, and raw at most 256. SM2 decryption takes 1 to 368
      // bytes, SM2 encryption 1 to 256, and SM2 signing exactly 32.
      fits = m->family == mechanism_family::sm2_encrypt ? length > 0 && length <= sm2_der_bound(max_sm2_plain)
                                                        : length == k;
      return fits ? CKR_OK : CKR_ENCRYPTED_DATA_LEN_RANGE;
    case key_use::encrypt:
      fits = m->family == mechanism_family::sm2_encrypt ? length > 0 && length <= max_sm2_plain
             : m->family == mechanism_family::rsa_raw   ? length <= k
                                                        : length + rsa_pkcs1_overhead <= k;
      break;
    default:  // signatures: the digest, the DigestInfo or the block as given
      fits = m->family == mechanism_family::sm2_sign  ? length == sm2_value
             : m->family == mechanism_family::rsa_raw ? length <= k
                                                      : length + rsa_pkcs1_overhead <= k;
  }
  return fits ? CKR_OK : CKR_DATA_LEN_RANGE;
}

output_size output_size_of(const crypto_operation& op, key_use use, size_t input_length) {
  const mechanism* m = find_mechanism(op.mechanism);
  if (m->family == mechanism_family::sm4) return symmetric_output_size(*m, use, input_length);
  if (m->family == mechanism_family::sm2_sign) return {2 * sm2_value, true};
  if (m->family == mechanism_family::sm2_encrypt)
    return {use == key_use::encrypt ? sm2_der_bound(input_length) : input_length, false};
  // RSA output is the modulus length, and it is exact except for decryption.
  return {op.key->modulus.size(), use != key_use::decrypt};
}

bytes left_padded(const bytes& value, size_t length) {
  // A value at least `length` long gets no zeros and is returned whole. For example, length 4 and
  // {1,2} give {0,0,1,2}.
  bytes out(length - std::min(length, value.size()), 0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

}  // namespace vk_pkcs11
