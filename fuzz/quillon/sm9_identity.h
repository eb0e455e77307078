// An SM9 identity that owns its text, as the targets hand it to Quillon.
#ifndef QUILLON_FUZZ_SM9_IDENTITY_H
#define QUILLON_FUZZ_SM9_IDENTITY_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "quillon.h"

struct sm9_identity {
    std::vector<unsigned char> text;
    qv_sm9_data d;
    explicit sm9_identity(const char *s) : text(s, s + std::strlen(s)), d{uint32_t(text.size()), text.data()} {}
};

#endif
