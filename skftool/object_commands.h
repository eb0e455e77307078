#pragma once
// The command families on a token's objects; each takes a subcommand.
#include "commands.h"

namespace skftool {

int run_app(skf_library& skf, const invocation& call);
int run_pin(skf_library& skf, const invocation& call);
int run_container(skf_library& skf, const invocation& call);
int run_file(skf_library& skf, const invocation& call);
int run_cert(skf_library& skf, const invocation& call);
int run_finger(skf_library& skf, const invocation& call);

}  // namespace skftool
