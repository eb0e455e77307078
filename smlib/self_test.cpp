// Self-test driver and report helpers.
#include "self_test.h"

#include <cstring>

#include "internal.h"

namespace quillon::self_test {

void dump(const report &rep, const char *label, const unsigned char *bytes, size_t n)
{
    // Verbosity 0 or 1 prints no bytes; only 2 and above show them.
    if (rep.verbosity <= 1)
        return;
    std::fputs(label, rep.out);
    for (size_t i = 0; i < n; ++i) {
        std::fprintf(rep.out, "%02X", bytes[i]);
        const size_t done = i + 1;
        // The separator is skipped after the last byte, so 8 bytes print as two groups of eight
        // digits with one space between them, then the closing line break.
        if (done == n)
            break;
        if (done % 32 == 0)
            std::fputc('\n', rep.out);
        else if (done % 4 == 0)
            std::fputc(' ', rep.out);
    }
    std::fputc('\n', rep.out);
}

uint32_t expect_bytes(const report &rep, const unsigned char *got, const unsigned char *expected, size_t n)
{
    dump(rep, "  output:           ", got, n);
    dump(rep, "  output should be: ", expected, n);
    // Both buffers are dumped before the comparison, so a verbose run shows them even on a match;
    // any difference gives 1.
    return std::memcmp(got, expected, n) == 0 ? 0 : 1;
}

std::vector<unsigned char> from_hex(const char *hex)
{
    std::vector<unsigned char> out;
    // Two characters are read per step, stopping when either is the terminator, so an odd trailing
    // digit is dropped: "ABC" gives one byte, 10 * 16 + 11 = 0xAB.
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
        out.push_back(static_cast<unsigned char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
    }
    return out;
}

uint32_t run_group(const report &rep, const char *name, const sub_test *tests, size_t count,
                   failure_format failed)
{
    const bool talk = rep.verbosity >= 1;
    if (talk)
        std::fprintf(rep.out, "%s BEGIN!\n", name);
    uint32_t result = 0;
    for (size_t i = 0; i < count; ++i) {
        if (talk)
            std::fprintf(rep.out, "  %s BEGIN!\n", tests[i].name);
        const uint32_t r = tests[i].run(rep);
        if (talk) {
            // A group's own format is asked for only on failure; if it returns null, the default
            // line is used, and either string is a printf format taking the test name.
            const char *own = r != 0 && failed != nullptr ? failed(i, r) : nullptr;
            std::fprintf(rep.out, r == 0 ? "  %s PASS!\n" : own != nullptr ? own : "  %s FAILED!\n", tests[i].name);
        }
        // Results are ORed, so the group fails if any sub-test returns non-zero.
        result |= r;
    }
    if (talk) {
        if (result == 0)
            std::fprintf(rep.out, "%s PASS!\n", name);
        else
            std::fprintf(rep.out, "%s FAILED!...................X\n", name);
    }
    return result;
}

namespace {

struct table_row {
    uint32_t (*run)(const report &rep);
    char name[64];
};

// Up to eight rows; the run stops at the first empty one.
const table_row tests[8] = {
    {test_kdf, "qv_sm_self_test_kdf"},
    {test_sm2, "qv_sm_self_test_sm2"},
    {test_sm3, "qv_sm_self_test_sm3"},
    {test_sm4, "qv_sm_self_test_sm4"},
    {test_sm9, "qv_sm_self_test_sm9"},
    {test_sm9_tp, "qv_sm_self_test_sm9_tp"},
    {test_sm2_tp, "qv_sm_self_test_sm2_tp"},
};

// OR of the non-zero results of the current run.
uint32_t accumulated = 0;

} // namespace
} // namespace quillon::self_test

extern "C" QV_API uint32_t qv_sm_self_test(FILE *stream, int32_t verbosity)
{
    using namespace quillon::self_test;
    accumulated = 0;
    // A null stream forces verbosity 0, so nothing below writes to it.
    const report rep{stream, stream == nullptr ? 0 : verbosity};
    // The eighth row is zero-initialized, so its null run ends the loop even when all seven tests
    // are listed.
    for (const table_row &row : tests) {
        if (row.run == nullptr)
            break;
        accumulated |= row.run(rep);
        if (rep.verbosity != 0)
            std::fputs("\n", rep.out);
    }
    return accumulated != 0 ? QV_ERR_SELF_TEST : QV_OK;
}
