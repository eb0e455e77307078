#include "mechanisms.h"

namespace vk_pkcs11 {
namespace {

bool digests_bound(const skf_binding& skf) {
  return skf.SKF_DigestInit && skf.SKF_Digest && skf.SKF_DigestUpdate && skf.SKF_DigestFinal && skf.SKF_CloseHandle;
}


const mechanism table[] = {
    {CKM_SHA_1, mechanism_family::digest, 0, 0, 0, CKF_HW | CKF_DIGEST, SGD_SHA1, 20, 0, digests_bound},
    {CKM_SHA256, mechanism_family::digest, 0, 0, 0, CKF_HW | CKF_DIGEST, SGD_SHA256, 32, 0, digests_bound},
    {CKM_VK_SM3, mechanism_family::digest, 0, 0, 0, CKF_HW | CKF_DIGEST, SGD_SM3, 32, 0, digests_bound},
};

}  // namespace

const mechanism* find_mechanism(CK_MECHANISM_TYPE type) {
  for (const mechanism& m : table)
    if (m.type == type) return &m;
  return nullptr;
}

bool offers(const skf_binding& skf, const DEVINFO& info, const mechanism& m) {
  if (!m.bound(skf)) return false;
  if (m.digest && !(info.AlgHashCap & m.digest)) return false;
  return (info.AlgAsymCap & m.asym_capability) == m.asym_capability;
}

std::vector<const mechanism*> offered_mechanisms(const skf_binding& skf, const DEVINFO& info) {
  std::vector<const mechanism*> offered;
  for (const mechanism& m : table)
    if (offers(skf, info, m)) offered.push_back(&m);
  return offered;
}

}  // namespace vk_pkcs11
