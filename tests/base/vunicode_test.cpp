#include "base/vunicode.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

using Vesk::VUnicodeUtils;

namespace {

using Bytes = std::vector<unsigned char>;
using Units16 = std::vector<unsigned short>;
using Units32 = std::vector<unsigned int>;

// Converts with a generous buffer and checks that the count without output agrees.
Units32 to32(const Bytes& in, int n = 0x7fffffff)
{
    Bytes src = in;
    src.push_back(0);
    int counted = VUnicodeUtils::convert8to32(src.data(), nullptr, n);
    Units32 out(src.size() + 1, 0xAAAAAAAA);
    int written = VUnicodeUtils::convert8to32(src.data(), out.data(), n);
    EXPECT_EQ(counted, written);
    EXPECT_EQ(out[written], 0u);
    out.resize(written);
    return out;
}

Units16 to16(const Bytes& in, int n = 0x7fffffff)
{
    Bytes src = in;
    src.push_back(0);
    int counted = VUnicodeUtils::convert8to16(src.data(), nullptr, n);
    Units16 out(2 * src.size() + 1, 0xAAAA);
    int written = VUnicodeUtils::convert8to16(src.data(), out.data(), n);
    EXPECT_EQ(counted, written);
    EXPECT_EQ(out[written], 0u);
    out.resize(written);
    return out;
}

template <typename Unit>
Bytes to8(std::vector<Unit> src, int (*convert)(const Unit*, unsigned char*, int), int n = 0x7fffffff)
{
    src.push_back(0);
    int counted = convert(src.data(), nullptr, n);
    Bytes out(4 * src.size() + 1, 0xAA);
    int written = convert(src.data(), out.data(), n);
    EXPECT_EQ(counted, written);
    EXPECT_EQ(out[written], 0u);
    out.resize(written);
    return out;
}

} // namespace

TEST(VUnicodeUtils, DecodesUtf8ByTheForgivingRules)
{
    struct Case {
        const char* name;
        Bytes in;
        Units32 expected;
    } cases[] = {
        {"ascii", {'a', 'b'}, {'a', 'b'}},
        {"two bytes", {0xC3, 0xA9}, {0xE9}},
        {"three bytes", {0xE2, 0x82, 0xAC}, {0x20AC}},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, {0x1F600}},
        {"latin-1 text read as utf-8", {0x41, 0xE9, 0x42}, {0x41, 0x9080}},
        {"stray continuation byte", {0x80}, {0x80}},
        {"invalid lead bytes", {0xF8, 0xFF}, {0xF8, 0xFF}},
        {"lead then terminator", {0xC3}, {0xC3}},
        {"cut after two of four", {0xF0, 0x9F}, {0x1F000}},
        {"cut after three of four", {0xF0, 0x9F, 0x98}, {0x1F600 & ~0x3Fu}},
        {"continuation bits unchecked", {0xC3, 0x29}, {0xE9}},
        {"encoded surrogate", {0xED, 0xA0, 0x80}, {0xD800}},
        {"largest four-byte value", {0xF7, 0xBF, 0xBF, 0xBF}, {0x1FFFFF}},
        {"overlong zero", {0xC0, 0x80, 'x'}, {0, 'x'}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to32(c.in), c.expected) << c.name;
}

TEST(VUnicodeUtils, DecodesOneCodePoint)
{
    unsigned int cp = 0xDEAD;
    const unsigned char euro[] = {0xE2, 0x82, 0xAC, 0};
    EXPECT_EQ(VUnicodeUtils::convert8to32(euro, 3, &cp), 3);
    EXPECT_EQ(cp, 0x20ACu);
    cp = 0xDEAD;
    EXPECT_EQ(VUnicodeUtils::convert8to32(euro, 2, &cp), 0); // sequence longer than allowed
    EXPECT_EQ(cp, 0xDEADu);
    const unsigned char nul[] = {0};
    EXPECT_EQ(VUnicodeUtils::convert8to32(nul, 5, &cp), 0);
    EXPECT_EQ(cp, 0u);
    const unsigned char cut[] = {0xE2, 0x82, 0};
    EXPECT_EQ(VUnicodeUtils::convert8to32(cut, 10, &cp), 2);
    EXPECT_EQ(cp, 0x2080u);
}

TEST(VUnicodeUtils, EncodesUtf8)
{
    struct Case {
        unsigned int cp;
        Bytes expected;
    } cases[] = {
        {0x41, {0x41}},
        {0x80, {0xC2, 0x80}},
        {0x7FF, {0xDF, 0xBF}},
        {0x800, {0xE0, 0xA0, 0x80}},
        {0xD800, {0xED, 0xA0, 0x80}},
        {0xFFFF, {0xEF, 0xBF, 0xBF}},
        {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
        {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
        {0x200000, {0xF8, 0x80, 0x80, 0x80}}, // the lead byte is cut to 8 bits
    };
    for (const Case& c : cases) {
        unsigned char out[4] = {};
        int n = VUnicodeUtils::convert32to8(c.cp, out);
        EXPECT_EQ(Bytes(out, out + n), c.expected) << std::hex << c.cp;
        EXPECT_EQ(n, VUnicodeUtils::utf32_len8(c.cp)) << std::hex << c.cp;
    }
    unsigned char untouched[1] = {0x55};
    EXPECT_EQ(VUnicodeUtils::convert32to8(0u, untouched), 0);
    EXPECT_EQ(untouched[0], 0x55);
}

TEST(VUnicodeUtils, ConvertsUtf8ToUtf16WithSurrogatePairs)
{
    EXPECT_EQ(to16({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}),
              (Units16{0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(to16({0xE2, 0x82, 0xAC}, 2), Units16{}); // limit inside the sequence
    EXPECT_EQ(to16({'a', 'b', 'c'}, 2), (Units16{'a', 'b'}));
    EXPECT_EQ(to16({'a'}, 0), Units16{});
    EXPECT_EQ(to16({'a'}, -5), Units16{});
    EXPECT_EQ(to16({0xC0, 0x80, 'x'}), (Units16{0, 'x'}));
}

TEST(VUnicodeUtils, DecodesUtf16)
{
    struct Case {
        const char* name;
        Units16 in;
        Units32 expected;
    } cases[] = {
        {"bmp", {0x41, 0x20AC}, {0x41, 0x20AC}},
        {"pair", {0xD83D, 0xDE00}, {0x1F600}},
        {"lone high surrogate at the end", {0x41, 0xD83D}, {0x41}},
        {"reversed pair joins anyway", {0xDE00, 0xD83D}, {(0xDE00u << 10) + 0xD83D - 0x35FDC00}},
        {"high surrogate then ordinary unit", {0xD800, 0x41}, {(0xD800u << 10) + 0x41 - 0x35FDC00}},
    };
    for (const Case& c : cases) {
        Units16 src = c.in;
        src.push_back(0);
        Units32 out(src.size() + 1, 0xAAAAAAAA);
        int n = VUnicodeUtils::convert16to32(src.data(), out.data(), 0x7fffffff);
        EXPECT_EQ(n, VUnicodeUtils::convert16to32(src.data(), nullptr, 0x7fffffff)) << c.name;
        EXPECT_EQ(out[n], 0u) << c.name;
        out.resize(n);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(VUnicodeUtils::uniLen(src.data()), static_cast<int>(c.expected.size())) << c.name;
    }
    // A pair cut by the unit limit drops its first half.
    const unsigned short pair[] = {0x41, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(VUnicodeUtils::convert16to32(pair, nullptr, 2), 1);
}

TEST(VUnicodeUtils, ConvertsUtf16AndUtf32ToUtf8)
{
    EXPECT_EQ(to8<unsigned short>({0xD83D, 0xDE00}, VUnicodeUtils::convert16to8), (Bytes{0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(to8<unsigned short>({0x41, 0xE9}, VUnicodeUtils::convert16to8), (Bytes{0x41, 0xC3, 0xA9}));
    EXPECT_EQ(to8<unsigned short>({0x41, 0xD83D}, VUnicodeUtils::convert16to8), (Bytes{0x41}));
    EXPECT_EQ(to8<unsigned int>({0x41, 0x20AC, 0x1F600}, VUnicodeUtils::convert32to8),
              (Bytes{0x41, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(to8<unsigned int>({0x41, 0x42, 0x43}, VUnicodeUtils::convert32to8, 2), (Bytes{0x41, 0x42}));
    EXPECT_EQ(to8<unsigned int>({0x41, 0, 0x43}, VUnicodeUtils::convert32to8), (Bytes{0x41}));
}

TEST(VUnicodeUtils, ConvertsUtf32ToUtf16)
{
    const unsigned int src[] = {0x41, 0x1F600, 0x10FFFF, 0xD800, 0};
    unsigned short out[8];
    int n = VUnicodeUtils::convert32to16(src, out, 0x7fffffff);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(n, VUnicodeUtils::convert32to16(src, nullptr, 0x7fffffff));
    const unsigned short expected[] = {0x41, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF, 0xD800, 0};
    for (int i = 0; i <= n; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(VUnicodeUtils, NullSourcesGiveEmptyTerminatedOutput)
{
    unsigned char out8[2] = {0x55, 0x55};
    unsigned short out16[2] = {0x55, 0x55};
    unsigned int out32[2] = {0x55, 0x55};
    EXPECT_EQ(VUnicodeUtils::convert16to8(nullptr, out8, 10), 0);
    EXPECT_EQ(out8[0], 0);
    EXPECT_EQ(VUnicodeUtils::convert8to16(nullptr, out16, 10), 0);
    EXPECT_EQ(out16[0], 0);
    EXPECT_EQ(VUnicodeUtils::convert8to32(nullptr, out32, 10), 0);
    EXPECT_EQ(out32[0], 0u);
    EXPECT_EQ(VUnicodeUtils::convert32to16(nullptr, nullptr, 10), 0);
}

TEST(VUnicodeUtils, MeasuresLengths)
{
    const unsigned char text[] = {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0};
    EXPECT_EQ(VUnicodeUtils::len(text), 10);
    EXPECT_EQ(VUnicodeUtils::uniLen(text), 4);
    EXPECT_EQ(VUnicodeUtils::len(text, 4), 4);
    EXPECT_EQ(VUnicodeUtils::len(text, 50), 10);
    EXPECT_EQ(VUnicodeUtils::len(text, 0), 0);
    EXPECT_EQ(VUnicodeUtils::len(text, -2), -2);
    EXPECT_EQ(VUnicodeUtils::len(static_cast<const unsigned char*>(nullptr)), 0);
    EXPECT_EQ(VUnicodeUtils::len(static_cast<const unsigned char*>(nullptr), 3), 0);

    const unsigned short units16[] = {0x41, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(VUnicodeUtils::len(units16), 3);
    EXPECT_EQ(VUnicodeUtils::len(units16, 2), 2);
    EXPECT_EQ(VUnicodeUtils::uniLen(units16), 2);
    const unsigned int units32[] = {0x41, 0x1F600, 0};
    EXPECT_EQ(VUnicodeUtils::len(units32), 2);
    EXPECT_EQ(VUnicodeUtils::len(units32, 1), 1);
    EXPECT_EQ(VUnicodeUtils::uniLen(units32), 2);
    const wchar_t wide[] = {L'x', L'y', 0};
    EXPECT_EQ(VUnicodeUtils::len(wide, 10), 2);
    EXPECT_EQ(VUnicodeUtils::uniLen(wide), 2);
    EXPECT_EQ(VUnicodeUtils::uniLen(static_cast<const unsigned short*>(nullptr)), 0);
}

TEST(VUnicodeUtils, SequenceLengths)
{
    struct Case {
        unsigned int value;
        int len8, len16, lead;
    } cases[] = {
        // value, utf32_len8, utf32_len16, utf8_len8 of (value & 0xFF)
        {0x00, 0, 0, 0},    {0x01, 1, 1, 1},     {0x7F, 1, 1, 1},     {0x80, 2, 1, 1},
        {0xBF, 2, 1, 1},    {0xC0, 2, 1, 2},     {0xDF, 2, 1, 2},     {0xE0, 2, 1, 3},
        {0xEF, 2, 1, 3},    {0xF0, 2, 1, 4},     {0xF7, 2, 1, 4},     {0xF8, 2, 1, 1},
        {0xFF, 2, 1, 1},    {0x7FF, 2, 1, 1},    {0x800, 3, 1, 0},    {0xFFFF, 3, 1, 1},
        {0x10000, 4, 2, 0}, {0x10FFFF, 4, 2, 1}, {0x200000, 4, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VUnicodeUtils::utf32_len8(c.value), c.len8) << std::hex << c.value;
        EXPECT_EQ(VUnicodeUtils::utf32_len16(c.value), c.len16) << std::hex << c.value;
        EXPECT_EQ(VUnicodeUtils::utf8_len8(static_cast<unsigned char>(c.value)), c.lead) << std::hex << c.value;
    }
}

TEST(VUnicodeUtils, ClassifiesCodePoints)
{
    std::string previous = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Case {
        unsigned int cp;
        bool digit, letter, space;
    } cases[] = {
        {'0', true, false, false},     {'9', true, false, false},     {'a', false, true, false},
        {'Z', false, true, false},     {' ', false, false, true},     {'\t', false, false, true},
        {'\r', false, false, true},    {'\v', false, false, true},    {'_', false, false, false},
        {0x0, false, false, false},    {0xE9, false, true, false},    {0x416, false, true, false},
        {0x2003, false, false, true},  {0x1F600, false, false, false},
        {0xB2, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VUnicodeUtils::isDigit(c.cp), c.digit) << std::hex << c.cp;
        EXPECT_EQ(VUnicodeUtils::isLetter(c.cp), c.letter) << std::hex << c.cp;
        EXPECT_EQ(VUnicodeUtils::isWhitespace(c.cp), c.space) << std::hex << c.cp;
    }
    std::setlocale(LC_CTYPE, previous.c_str());
}
