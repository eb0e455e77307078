#pragma once
// The commands on a container's keys: key pairs, signatures, encryption,
// digests and certificate requests.
#include "commands.h"

namespace skftool {

int run_key(skf_library& skf, const invocation& call);
int run_sign(skf_library& skf, const invocation& call);
int run_verify(skf_library& skf, const invocation& call);
int run_encrypt(skf_library& skf, const invocation& call);
int run_decrypt(skf_library& skf, const invocation& call);
int run_digest(skf_library& skf, const invocation& call);
int run_req(skf_library& skf, const invocation& call);

}  // namespace skftool
