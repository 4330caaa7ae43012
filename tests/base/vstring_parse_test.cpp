#include "base/vstring.h"

#include "system/exception.h"
#include "tests/support/scoped_locale.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using Vesk::VString;

namespace {

constexpr int kUntouched = 0x5A5A5A5A;

} // namespace

TEST(ParseNumber, ReadsSignedDecimalAndHexNumbers)
{
    const struct {
        const char* text;
        int position;
        bool allowHex;
        int consumed;
        int value;
    } cases[] = {
        {"42", 1, true, 2, 42},
        {"-17", 1, true, 3, -17},
        {"+5", 1, true, 2, 5},
        {"0x1F", 1, true, 4, 31},
        {"0x1f", 1, true, 4, 31},
        {"-0x10", 1, true, 5, -16},
        {"0x-10", 1, true, 5, -16},
        {"0x+10", 1, true, 5, 16},
        {"-0x-10", 1, true, 0, kUntouched},
        {"+0x+1", 1, true, 0, kUntouched},
        {"0x", 1, true, 1, 0},
        {"0xg", 1, true, 1, 0},
        {"-0x", 1, true, 0, kUntouched},
        {"0x-", 1, true, 0, kUntouched},
        {"0X1F", 1, true, 1, 0},
        {"abc", 1, true, 0, kUntouched},
        {"-", 1, true, 0, kUntouched},
        {"", 1, true, 0, kUntouched},
        {"12ab", 1, true, 2, 12},
        {" 12", 1, true, 0, kUntouched},
        {"0x1F", 1, false, 1, 0},
        {"ab12", 3, true, 2, 12},
        {"ab-12x", 3, true, 3, -12},
        {"42", 0, true, 2, 42},
        {"42", -5, true, 2, 42},
        {"42", 2, true, 1, 2},
        {"42", 3, true, 0, kUntouched},
        {"42", 1000, true, 0, kUntouched},
        {"0xFFFFFFFF", 1, true, 10, -1},
        {"0x80000000", 1, true, 10, INT_MIN},
        {"-0x80000000", 1, true, 11, INT_MIN},
        {"0x123456789", 1, true, 11, 0x23456789},
        {"2147483647", 1, true, 10, INT_MAX},
        {"-2147483648", 1, true, 11, INT_MIN},
        {"4294967297", 1, true, 10, 1},
        {"-0", 1, true, 2, 0},
        {"007", 1, true, 3, 7},
    };
    for (const auto& c : cases) {
        int value = kUntouched;
        EXPECT_EQ(Vesk::parseNumber(VString(c.text), c.position, value, c.allowHex), c.consumed)
            << c.text << " at " << c.position;
        EXPECT_EQ(value, c.value) << c.text << " at " << c.position;
    }
}

TEST(ParseNumber, WholeTextFormAcceptsOnlyNumbersFillingTheText)
{
    const struct {
        const char* text;
        int result;
        int value;
    } cases[] = {
        {"0x7f", 1, 0x7f}, {"-3", 1, -3},     {"12ab", 0, 12},
        {"12 ", 0, 12},    {"abc", 0, kUntouched}, {"0x", 0, 0},
        // The empty text consumes all of its zero characters.
        {"", 1, kUntouched},
    };
    for (const auto& c : cases) {
        int value = kUntouched;
        EXPECT_EQ(Vesk::parseNumber(VString(c.text), value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(ParseNumber, DigitRunsReadFromAnIndexAndWrap)
{
    const struct {
        const char* text;
        int start;
        bool hex;
        int value;
        int count;
    } cases[] = {
        {"&#x41;", 3, true, 0x41, 2},
        {"ffFF", 0, true, 0xFFFF, 4},
        {"123456789", 0, true, 0x23456789, 9},
        {"xyz", 0, true, 0, 0},
        {"-12", 0, false, 0, 0},
        {"&#65;", 2, false, 65, 2},
        {"4294967297", 0, false, 1, 10},
        {"12a", 0, false, 12, 2},
        {"12", 1, true, 2, 1},
        {"12", 2, false, 0, 0},
        {"12", 7, true, 0, 0},
        {"12", -1, false, 0, 0},
        {"", 0, true, 0, 0},
    };
    for (const auto& c : cases) {
        int count = -99;
        const VString text(c.text);
        const int value = c.hex ? Vesk::parseHex(text, c.start, count)
                                : Vesk::parseInt(text, c.start, count);
        EXPECT_EQ(value, c.value) << c.text << " from " << c.start;
        EXPECT_EQ(count, c.count) << c.text << " from " << c.start;
    }
}

TEST(ParseNumber, ParseDoubleReadsTheLongestFloatingPrefix)
{
    EXPECT_EQ(Vesk::parseDouble(VString("1.5")), 1.5);
    EXPECT_EQ(Vesk::parseDouble(VString("  -2.25e2xyz")), -225.0);
    EXPECT_EQ(Vesk::parseDouble(VString("abc")), 0.0);
    EXPECT_EQ(Vesk::parseDouble(VString("")), 0.0);
    EXPECT_EQ(Vesk::parseDouble(VString("7")), 7.0);
}

TEST(ParseNumber, ParseDoubleIgnoresACommaDecimalLocale)
{
    ScopedLocale locale(LC_ALL, "de_DE.UTF-8");
    if (!locale.active())
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(Vesk::parseDouble(VString("1.5")), 1.5);
    EXPECT_EQ(Vesk::parseDouble(VString("0,5")), 0.0);
    int value = 0;
    EXPECT_EQ(Vesk::parseNumber(VString("1.234"), 1, value, true), 1);
    EXPECT_EQ(value, 1);
}

TEST(IniValueEncoding, PrefixesTheLengthInFourHexDigits)
{
    EXPECT_STREQ(Vesk::EncodeStringForIniFile(VString("")).c_str(), "0000");
    EXPECT_STREQ(Vesk::EncodeStringForIniFile(VString("0123456789")).c_str(), "000A0123456789");
    EXPECT_STREQ(Vesk::EncodeStringForIniFile(VString("a=b;[c]")).c_str(), "0007a=b;[c]");
    const std::string long1 = std::string(300, 'q');
    EXPECT_EQ(std::string(Vesk::EncodeStringForIniFile(VString(long1.c_str())).c_str()),
              "012C" + long1);
}

TEST(IniValueEncoding, CutsLongTextsAtACharacterBoundary)
{
    const struct {
        std::string text;
        std::string encoded;
    } cases[] = {
        // Plain bytes: cut at 65535.
        {std::string(65536, 'x'), "FFFF" + std::string(65535, 'x')},
        // A two-byte character ends exactly at the limit: kept whole.
        {std::string(65533, 'x') + "\xc3\xa9" + "yy", "FFFF" + std::string(65533, 'x') + "\xc3\xa9"},
        // A two-byte character straddles the limit: dropped whole.
        {std::string(65534, 'x') + "\xc3\xa9", "FFFE" + std::string(65534, 'x')},
        // A four-byte character straddles the limit by one, two or three bytes.
        {std::string(65532, 'x') + "\xf0\x9f\x98\x80", "FFFC" + std::string(65532, 'x')},
        {std::string(65533, 'x') + "\xf0\x9f\x98\x80", "FFFD" + std::string(65533, 'x')},
        {std::string(65534, 'x') + "\xf0\x9f\x98\x80", "FFFE" + std::string(65534, 'x')},
        {std::string(65531, 'x') + "\xf0\x9f\x98\x80z", "FFFF" + std::string(65531, 'x') + "\xf0\x9f\x98\x80"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const VString encoded = Vesk::EncodeStringForIniFile(VString(cases[i].text.c_str()));
        EXPECT_EQ(std::string(encoded.c_str()), cases[i].encoded) << "case " << i;
        EXPECT_EQ(encoded.getCapacity(), encoded.length()) << "case " << i;
    }
}

TEST(IniValueEncoding, DecodesOneValueAtAPosition)
{
    const struct {
        std::string text;
        int position;
        int consumed;
        std::string decoded;
    } cases[] = {
        {"0003abcXYZ", 0, 7, "abc"},
        {"000aABCDEFGHIJ", 0, 14, "ABCDEFGHIJ"},
        {"000AABCDEFGHIJ", 0, 14, "ABCDEFGHIJ"},
        {"xx0001z", 2, 5, "z"},
        {"0000", 0, 4, ""},
        {"0000rest", 0, 4, ""},
        {"0002\xc3\xa9", 0, 6, "\xc3\xa9"},
    };
    for (const auto& c : cases) {
        VString out("untouched");
        EXPECT_EQ(Vesk::DecodeStringFromIniFile(VString(c.text.c_str()), c.position, out),
                  c.consumed)
            << c.text;
        EXPECT_EQ(std::string(out.c_str()), c.decoded) << c.text;
    }
}

TEST(IniValueEncoding, MalformedValuesThrowAndLeaveTheOutputAlone)
{
    const struct {
        const char* text;
        int position;
    } cases[] = {
        {"0005abc", 0}, {"000g", 0},  {"00 3abc", 0}, {"-003abc", 0}, {"003", 0},
        {"", 0},        {"0003abc", 5}, {"0003abc", 8}, {"0003abc", 1000},
        {"0003abc", -1}, {"x0001z", -1},
    };
    for (const auto& c : cases) {
        VString out("untouched");
        try {
            Vesk::DecodeStringFromIniFile(VString(c.text), c.position, out);
            ADD_FAILURE() << "no exception for " << c.text << " at " << c.position;
        } catch (const Tr::Exception& e) {
            EXPECT_STREQ(e.what(), "illegal ini format");
        }
        EXPECT_STREQ(out.c_str(), "untouched") << c.text;
    }
}

TEST(IniValueEncoding, EncodedValuesFollowingEachOtherDecodeInTurn)
{
    const char* texts[] = {"first", "", "x=y", "\xc3\xa9\xc3\xa9"};
    VString joined;
    for (const char* text : texts)
        joined += Vesk::EncodeStringForIniFile(VString(text));
    int position = 0;
    for (const char* text : texts) {
        VString out;
        position += Vesk::DecodeStringFromIniFile(joined, position, out);
        EXPECT_STREQ(out.c_str(), text);
    }
    EXPECT_EQ(position, joined.length());
}
