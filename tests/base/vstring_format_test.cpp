#include "base/vstring.h"

#include "tests/support/scoped_locale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using Vesk::VString;

namespace {

std::string str(const VString& s) { return std::string(s.c_str()); }

// What the C library's own snprintf makes of the same format and arguments. Checked as a
// printf format, like VString::format, so the compiler sees each call's literal format.
__attribute__((format(printf, 1, 2))) std::string snprintfOracle(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(size_t(length), '\0');
    vsnprintf(&out[0], size_t(length) + 1, fmt, again);
    va_end(again);
    return out;
}

#define EXPECT_FORMATS_LIKE_SNPRINTF(...) \
    EXPECT_EQ(str(VString::format(__VA_ARGS__)), snprintfOracle(__VA_ARGS__)) << #__VA_ARGS__

VString formatThroughVA(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VString result = VString::formatVA(fmt, args);
    va_end(args);
    return result;
}

}  // namespace

TEST(VStringFormat, FormatsLikeSnprintf) {
    EXPECT_FORMATS_LIKE_SNPRINTF("%d items", 3);
    EXPECT_FORMATS_LIKE_SNPRINTF("%+d|%05d|%-5d|%x|%X|%o", 42, -42, 7, 255u, 0xBEEFu, 8u);
    EXPECT_FORMATS_LIKE_SNPRINTF("%lld %llu", LLONG_MIN, ULLONG_MAX);
    EXPECT_FORMATS_LIKE_SNPRINTF("%6.2f|%e|%g|%10.3e|%.0f", 1.5, 12345.678, 0.0001, -2.5e-9, 2.5);
    EXPECT_FORMATS_LIKE_SNPRINTF("%s|%-8s|%8s|%.3s|%c%%", "abc", "left", "right", "truncate", 'z');
    EXPECT_FORMATS_LIKE_SNPRINTF("%*d|%-*.*f", 6, 12, 9, 3, 3.14159);
    EXPECT_FORMATS_LIKE_SNPRINTF("%s", "");
    EXPECT_FORMATS_LIKE_SNPRINTF("no conversions at all");
}

TEST(VStringFormat, CompletesLongOutputInASecondPass) {
    for (int length : {511, 512, 513, 600, 5000}) {
        const std::string text(size_t(length), 'q');
        const VString result = VString::format("%s", text.c_str());
        EXPECT_EQ(result.length(), length);
        EXPECT_EQ(str(result), text);
    }
}

TEST(VStringFormat, CutsOutputAtOneMebibyteLessOne) {
    const std::string text(2 * 1024 * 1024, 'm');
    const VString result = VString::format("<%s>", text.c_str());
    ASSERT_EQ(result.length(), 0xFFFFF);
    EXPECT_EQ(str(result), "<" + text.substr(0, 0xFFFFF - 1));
}

TEST(VStringFormat, TakesTheFormatFromAStringOrAnArgumentList) {
    const VString fmt("%s=%d");
    EXPECT_EQ(str(VString::format(fmt, "key", 5)), "key=5");
    EXPECT_EQ(str(formatThroughVA("%s-%03d", "id", 7)), "id-007");
}

TEST(VStringFormat, FormatsDatesAndTimes) {
    tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(str(VString::formatDateTime(&t)), "2024-03-05 07:08:09");
    EXPECT_EQ(str(VString::formatDate(&t)), "2024-03-05");
    EXPECT_EQ(str(VString::formatTime(&t)), "07:08:09");
}

TEST(VStringFormat, StampsTheCurrentLocalTime) {
    auto stamp = [](const char* pattern) {
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        char text[32];
        strftime(text, sizeof text, pattern, &local);
        return std::string(text);
    };
    // Stamps of this shape sort chronologically, so the result lies between two taken around it.
    const std::string before = stamp("%Y-%m-%d %H:%M:%S");
    const std::string dateTime = str(VString::formatDateTime());
    const std::string after = stamp("%Y-%m-%d %H:%M:%S");
    EXPECT_GE(dateTime, before);
    EXPECT_LE(dateTime, after);
    EXPECT_EQ(VString::formatDate().length(), 10);
    EXPECT_EQ(VString::formatTime().length(), 8);
}

TEST(VStringFormat, WritesAndReadsNumbersWithAPointUnderAGermanLocale) {
    ScopedLocale german(LC_ALL, "de_DE.UTF-8");
    if (!german.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // The C library itself now writes a decimal comma: the test really runs under that locale.
    ASSERT_EQ(snprintfOracle("%.1f", 0.5), "0,5");

    EXPECT_EQ(str(VString::format("%.1f", 0.5)), "0.5");
    EXPECT_EQ(str(VString::fromDouble(0.5, 0, 1)), "0.5");
    EXPECT_EQ(str(VString::fromFloat(1.25f, 6, 2)), "  1.25");
    double d = 0;
    ASSERT_TRUE(VString("1.5").parseDouble(d, 0));
    EXPECT_EQ(d, 1.5);
    float f = 0;
    ASSERT_TRUE(VString("2.75;x").parseFloat(f, 0));
    EXPECT_EQ(f, 2.75f);
    EXPECT_EQ(VString("0.25").parseDouble(), 0.25);
}

TEST(VStringFormat, WritesDecimalIntegers) {
    EXPECT_EQ(str(VString::fromInt(0)), "0");
    EXPECT_EQ(str(VString::fromInt(-1)), "-1");
    EXPECT_EQ(str(VString::fromInt(INT_MIN)), "-2147483648");
    EXPECT_EQ(str(VString::fromInt(INT_MAX)), "2147483647");
    EXPECT_EQ(str(VString::fromInt(UINT_MAX)), "4294967295");
    EXPECT_EQ(str(VString::fromInt(LLONG_MIN)), "-9223372036854775808");
    EXPECT_EQ(str(VString::fromInt(LLONG_MAX)), "9223372036854775807");
    EXPECT_EQ(str(VString::fromInt(ULLONG_MAX)), "18446744073709551615");
    EXPECT_EQ(VString::fromInt(-12345).getCapacity(), 6);
}

TEST(VStringFormat, WritesFloatsAtWidthAndPrecision) {
    EXPECT_EQ(str(VString::fromFloat(1.5f, 6, 2)), "  1.50");
    EXPECT_EQ(str(VString::fromDouble(-0.125, 0, 3)), "-0.125");
    EXPECT_EQ(str(VString::fromDouble(2.5, -6, 1)), "2.5   ");
    EXPECT_EQ(str(VString::fromDouble(1e20, 0, 0)), "100000000000000000000");
    EXPECT_EQ(VString::fromDouble(1e300, 0, 2).length(), 304);
}

TEST(VStringFormat, WritesUpperCaseHexadecimal) {
    EXPECT_EQ(str(VString::toHex(static_cast<unsigned char>(0x0A))), "0A");
    EXPECT_EQ(str(VString::toHex(static_cast<unsigned char>(0xFF))), "FF");
    EXPECT_EQ(str(VString::toHex(static_cast<unsigned short>(0x1F), 4)), "001F");
    EXPECT_EQ(str(VString::toHex(static_cast<unsigned short>(0x1F), 0)), "1F");
    EXPECT_EQ(str(VString::toHex(static_cast<unsigned short>(0xABCD), 9)), "ABCD");
    EXPECT_EQ(str(VString::toHex(0u, 0)), "0");
    EXPECT_EQ(str(VString::toHex(0xABCu, 12)), "00000ABC");
    EXPECT_EQ(str(VString::toHex(0xFFFFFFFFu)), "FFFFFFFF");
    EXPECT_EQ(str(VString::toHex(0x1234567890ABCDEFull, 0)), "1234567890ABCDEF");
    EXPECT_EQ(str(VString::toHex(0x5ull, 20)), "0000000000000005");
    EXPECT_EQ(VString::toHexChar(0), '0');
    EXPECT_EQ(VString::toHexChar(11), 'B');
    EXPECT_EQ(VString::toHexChar(16), '\0');
    EXPECT_EQ(VString::toHexChar(-1), '\0');
    EXPECT_STREQ(VString::HexDigits, "0123456789ABCDEF");
}

TEST(VStringFormat, DumpsBytesAsHex) {
    const unsigned char bytes[] = {1, 2, 3, 0xAB};
    struct Case {
        const unsigned char* data;
        int size, maximum;
        const char* expected;
    } cases[] = {
        {bytes, 4, 2, "01 02..."}, {bytes, 4, 0, "01 02 03 AB"}, {bytes, 4, 4, "01 02 03 AB"},
        {bytes, 4, 9, "01 02 03 AB"}, {bytes, 1, 0, "01"},      {bytes, 0, 0, ""},
        {bytes, -3, 0, ""},          {nullptr, 4, 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(VString::toHexDump(c.data, c.size, c.maximum)), c.expected) << c.size << "/" << c.maximum;
    EXPECT_EQ(VString::toHexDump(bytes, 4, 2).getCapacity(), 10);
}

TEST(VStringFormat, RecognisesDecimalNumbers) {
    struct Case {
        const char* text;
        bool number;
    } cases[] = {{"-12", true}, {"0", true},     {"-", true},    {"", false}, {" 12", false},
                 {"1.0", false}, {"+1", false}, {"12a", false}, {"--1", false}};
    for (const Case& c : cases) EXPECT_EQ(VString(c.text).isNumber(), c.number) << c.text;
}

TEST(VStringFormat, ParsesDecimalWithDefault) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},  {" -5 x", -5},  {"5x", 7},           {"", 7},           {"   ", 0},
        {"-", 0},    {"+5", 7},      {"1.5", 7},          {"12 abc", 12},    {"\t\n9", 9},
        {"--3", 7},  {"4\xC3\xA9", 7}, {"2147483648", INT_MIN}, {"4294967297", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(VString(c.text).parseIntDef(7), c.expected) << c.text;
    EXPECT_EQ(VString("5x").parseInt(), 0);
    EXPECT_EQ(VString("-9223372036854775808").parseInt64(), LLONG_MIN);
    EXPECT_EQ(VString("9223372036854775808").parseInt64Def(3), LLONG_MIN);
    EXPECT_EQ(VString("x").parseInt64Def(3), 3);
    EXPECT_EQ(VString(" 123456789012").parseInt64(), 123456789012LL);
}

TEST(VStringFormat, ParsesDecimalFromAPositionOverACount) {
    struct Case {
        const char* text;
        int position, count;
        bool ok;
        int value;
    } cases[] = {
        {"ab1234", 2, 2, true, 12}, {"ab1234", 2, -1, true, 1234}, {"ab1234", 2, 0, false, 0},
        {"ab1234", 0, -1, false, 0}, {"ab1234", -1, -1, false, 0}, {"ab1234", 6, -1, false, 0},
        {"ab1234", 400, -1, false, 0}, {"", 0, -1, false, 0},       {"x -7", 1, 5, true, -7},
        {"12", 1, 1, true, 2},
    };
    for (const Case& c : cases) {
        int value = -99;
        EXPECT_EQ(VString(c.text).parseInt(value, c.position, c.count), c.ok) << c.text << "@" << c.position;
        EXPECT_EQ(value, c.ok ? c.value : -99) << c.text << "@" << c.position;
        long long wide = -99;
        EXPECT_EQ(VString(c.text).parseInt64(wide, c.position, c.count), c.ok) << c.text << "@" << c.position;
        EXPECT_EQ(wide, c.ok ? c.value : -99);
    }
}

TEST(VStringFormat, ParsesHexadecimal) {
    EXPECT_EQ(VString(" ff ").parseHex(), 255u);
    EXPECT_EQ(VString("fg").parseHex(), 0u);
    EXPECT_EQ(VString("DeadBeef").parseHex(), 0xDEADBEEFu);
    EXPECT_EQ(VString("123456789").parseHex(), 0x23456789u);
    EXPECT_EQ(VString("").parseHexDef(9), 9u);
    EXPECT_EQ(VString("   ").parseHexDef(9), 0u);
    EXPECT_EQ(VString("0x10").parseHexDef(9), 9u);
    EXPECT_EQ(VString("1F rest").parseHexDef(9), 0x1Fu);

    struct Case {
        const char* text;
        int position, count;
        bool exact, ok;
        unsigned value;
    } cases[] = {
        {"00FF", 0, 4, true, true, 255},    {"0FF", 0, 4, true, false, 0},   {"0FFz", 0, 3, true, true, 255},
        {" 0FF", 0, 3, true, false, 0},     {"0F F", 0, 4, true, false, 0},  {"00FF", 0, -1, true, false, 0},
        {"xx7fyy", 2, 2, false, true, 0x7F}, {"  ab", 0, 3, false, true, 0xA}, {"ab", 0, 0, false, false, 0},
        {"ab", 2, -1, false, false, 0},     {"ab", -1, -1, false, false, 0}, {"a g", 0, -1, false, true, 0xA},
        {"ag", 0, -1, false, false, 0},
    };
    for (const Case& c : cases) {
        unsigned value = 99;
        EXPECT_EQ(VString(c.text).parseHex(value, c.position, c.count, c.exact), c.ok) << c.text << "/" << c.count;
        EXPECT_EQ(value, c.ok ? c.value : 99u) << c.text << "/" << c.count;
    }
}

TEST(VStringFormat, ClassifiesDigitCharacters) {
    const char digits[] = "0123456789abcdefABCDEF";
    for (int i = 0; i < 22; ++i) EXPECT_EQ(VString::parseHexChar(digits[i]), i < 16 ? i : i - 6) << digits[i];
    for (char c : {'g', 'G', ' ', '\0', '/', ':', '@', '`', '\xC3'}) EXPECT_EQ(VString::parseHexChar(c), -1) << c;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(VString::parseIntChar(char('0' + i)), i);
    for (char c : {'a', '/', ':', '\0', '\xB9'}) EXPECT_EQ(VString::parseIntChar(c), -1) << c;
}

TEST(VStringFormat, ParsesHexDumps) {
    struct Case {
        const char* text;
        int size, position, count, result;
        std::vector<unsigned char> stored;
    } cases[] = {
        {"f0 0A x", 8, 0, -1, -1, {0xF0, 0x0A}},
        {"f0 0", 8, 0, -1, 1, {0xF0}},
        {"01\t02\n03\xC2\xA0" "04", 8, 0, -1, 4, {1, 2, 3, 4}},
        {"010203", 2, 0, -1, 2, {1, 2}},
        {"010203", 8, 2, -1, 2, {2, 3}},
        {"010203", 8, -5, 3, 1, {1}},
        {"010203", 8, 0, 0, 0, {}},
        {"010203", 0, 0, -1, 0, {}},
        {"0102", 8, 40, -1, 0, {}},
    };
    for (const Case& c : cases) {
        unsigned char buffer[8] = {};
        EXPECT_EQ(VString(c.text).parseHexDump(buffer, c.size, c.position, c.count), c.result) << c.text;
        EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + c.stored.size()), c.stored) << c.text;
        EXPECT_EQ(buffer[c.stored.size()], 0) << c.text;
    }
}

TEST(VStringFormat, ParsesFloatingPoint) {
    struct Case {
        const char* text;
        int position;
        bool ok;
        double value;
    } cases[] = {
        {"2.5kg", 0, true, 2.5}, {"kg", 0, false, 0},    {"", 0, false, 0},      {"x-0.5", 1, true, -0.5},
        {" 1e3", 0, true, 1000}, {"7", 1, false, 0},     {"7", 300, false, 0},   {"7", -1, false, 0},
    };
    for (const Case& c : cases) {
        double d = 42;
        EXPECT_EQ(VString(c.text).parseDouble(d, c.position), c.ok) << c.text;
        EXPECT_EQ(d, c.ok ? c.value : 42) << c.text;
        float f = 42;
        EXPECT_EQ(VString(c.text).parseFloat(f, c.position), c.ok) << c.text;
        EXPECT_EQ(f, c.ok ? float(c.value) : 42.0f) << c.text;
        EXPECT_EQ(VString(c.text).parseDouble(c.position), c.ok ? c.value : 0.0) << c.text;
        EXPECT_EQ(VString(c.text).parseFloat(c.position), c.ok ? float(c.value) : 0.0f) << c.text;
    }
}

TEST(VStringFormat, FillsWithRepeatedBytes) {
    const VString dashes = VString::fill(5, '-');
    EXPECT_EQ(str(dashes), "-----");
    EXPECT_EQ(dashes.getCapacity(), 5);
    const VString none = VString::fill(7, '\0');
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.getCapacity(), 7);
    EXPECT_TRUE(VString::fill(0, 'x').isEmpty());
}

TEST(VStringFormat, DrawsRandomTextFromTheChosenClasses) {
    auto drawnFrom = [](const VString& text, const std::string& alphabet) {
        for (const char* p = text.c_str(); *p; ++p)
            if (alphabet.find(*p) == std::string::npos) return false;
        return true;
    };
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", lower = "abcdefghijklmnopqrstuvwxyz", digits = "0123456789";
    EXPECT_EQ(VString::random(8, true, true, true).length(), 8);
    const VString mixed = VString::random(4000, true, true, true);
    EXPECT_TRUE(drawnFrom(mixed, upper + lower + digits));
    // 4000 draws over 62 characters: each class shows up unless the draw is broken.
    for (const std::string* alphabet : {&upper, &lower, &digits})
        EXPECT_NE(str(mixed).find_first_of(*alphabet), std::string::npos);
    EXPECT_TRUE(drawnFrom(VString::random(500, false, true, false), lower));
    EXPECT_TRUE(drawnFrom(VString::random(500, false, false, true), digits));
    EXPECT_EQ(str(VString::random(3, false, false, false)), "000");
    EXPECT_TRUE(VString::random(0, true, true, true).isEmpty());
}
