// QUILLON_TEST_FIELD_KERNELS=NAME runs the whole suite on the named SM2
// field kernels instead of the ones chosen for this processor, so that the
// published examples and the OpenSSL cross-checks run on every path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "sm2/field.h"

namespace {

class field_kernels_choice : public testing::Environment {
public:
    void SetUp() override
    {
        const char *wanted = std::getenv("QUILLON_TEST_FIELD_KERNELS");
        if (wanted == nullptr)
            return;
        using namespace quillon::sm2;
        for (const field_kernels *const *k = field_usable_kernels(); *k != nullptr; ++k)
            if (std::strcmp((*k)->name, wanted) == 0) {
                field_chosen_kernels = *k;
                return;
            }
        FAIL() << "no usable field kernels named " << wanted;
    }
};

testing::Environment *const registered = testing::AddGlobalTestEnvironment(new field_kernels_choice);

} // namespace
