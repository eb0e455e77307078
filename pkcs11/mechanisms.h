#pragma once
// The mechanism table: what each mechanism does, the key sizes it takes, the
// token digest it runs, and what the token and the SKF library must offer
// for it to be listed.
#include <vector>

#include "cryptoki.h"
#include "skf_binding.h"

namespace vk_pkcs11 {

enum class mechanism_family { digest, rsa_pkcs, rsa_raw, sm2_sign, sm2_encrypt, key_pair_gen, sm4, key_gen };

struct mechanism {
  CK_MECHANISM_TYPE type;
  mechanism_family family;
  CK_KEY_TYPE key_type;  // for the families that use a key
  CK_ULONG min_key_bits, max_key_bits;
  CK_FLAGS flags;
  ULONG digest;              // SGD_ digest the token runs over the data, 0 for none
  size_t digest_length;      // of that digest, or of the mechanism's output for a digest
  // DEVINFO.AlgSymCap (SM4) or AlgAsymCap bits needed, 0 for none; for SM4
  // the SGD_ identifier of the mode the token runs.
  ULONG capability;
  bool (*bound)(const skf_binding&);  // the SKF functions are there
};

const mechanism* find_mechanism(CK_MECHANISM_TYPE type);
// The mechanisms a token offers through this SKF library, in table order.
std::vector<const mechanism*> offered_mechanisms(const skf_binding& skf, const DEVINFO& info);
bool offers(const skf_binding& skf, const DEVINFO& info, const mechanism& m);

}  // namespace vk_pkcs11
