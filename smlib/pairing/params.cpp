// Constants of the SM9 curve, held as text and read on first use.
#include <cstdlib>

#include "pairing.h"

namespace quillon::pairing {
namespace {

// Parses the text into a constant and aborts on any parse failure, so a malformed constant halts
// the program rather than leaving a zero value in use.
template <class T> T parse_constant(const char *text)
{
    T r{};
    const char *p = text;
    if (!from_text(r, p))
        std::abort();
    return r;
}

} // namespace

const scalar256 group_order = {{0xE56EE19CD69ECF25, 0x49F2934B18EA8BEE, 0xD603AB4FF58EC744, 0xB640000002A3A6F1}};
const scalar256 group_order_minus_one = {
    {0xE56EE19CD69ECF24, 0x49F2934B18EA8BEE, 0xD603AB4FF58EC744, 0xB640000002A3A6F1}};

// The unused parameter only selects the overload by field type; the value is parsed once, on first
// call, as a function-local static, which C++ initializes thread-safely.
const fq &curve_b(const fq &)
{
    static const fq b = parse_constant<fq>("5");
    return b;
}

const fq2 &curve_b(const fq2 &)
{
    static const fq2 b = parse_constant<fq2>("[5,0]");
    return b;
}

const fq2 &field_one(const fq2 &)
{
    static const fq2 one{fq_one, fq_zero};
    return one;
}

const g1_affine &generator_p1()
{
    // The lambda runs once on first call: it reads x after the opening bracket, then needs a
    // comma, then y, then s sitting at the closing bracket, and aborts on any mismatch.
    static const g1_affine p1 = [] {
        // "[x,y ]"
        g1_affine p;
        const char *text = "[93DE051D62BF718FF5ED0704487D01D6E1E4086909DC3280E8C4E4817C66DDDD,"
                           "21FE8DDA4F21E607631065125C395BBC1C1C00CBFA6024350C464CD70A3EA616 ]";
        fq *c[2] = {&p.x, &p.y};
        const char *s = text + 1;
        if (!from_text(*c[0], s) || *s++ != ',' || !from_text(*c[1], s) || *s != ']')
            std::abort();
        return p;
    }();
    return p1;
}

const g2_affine &generator_p2()
{
    static const g2_affine p2 = [] {
        // "[x,y]" with x and y in Fq2, written u-coefficient first.
        g2_affine p;
        const char *s = "[[85AEF3D078640C98597B6027B441A01FF1DD2C190F5E93C454806C11D8806141,"
                        "3722755292130B08D2AAB97FD34EC120EE265948D19C17ABF9B7213BAF82D65B],"
                        "[17509B092E845C1266BA0D262CBEE6ED0736A96FA347C8BD856DC76B84EBEB96,"
                        "A7CF28D519BE3DA65F3170153D278FF247EFBA98A71A08116215BBA5C999A7C7]]";
        ++s;
        // Each from_text leaves s just past the Fq2 it read, which is what lets the comma and the
        // final bracket be checked between and after the two coordinates.
        if (!from_text(p.x, s) || *s++ != ',' || !from_text(p.y, s) || *s != ']')
            std::abort();
        return p;
    }();
    return p2;
}

} // namespace quillon::pairing
