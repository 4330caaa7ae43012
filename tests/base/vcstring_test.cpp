#include "base/vcstring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

using namespace Vesk;

namespace {

// Switches LC_CTYPE to a UTF-8 locale for one test and back afterwards.
class Utf8Locale {
public:
    Utf8Locale() : m_previous(std::setlocale(LC_CTYPE, nullptr))
    {
        m_active = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    }
    ~Utf8Locale() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
    bool active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active;
};

} // namespace

TEST(VCString, LengthsTolerateNullAndBounds)
{
    struct Case {
        const char* s;
        int max;
        int expected;
    } cases[] = {
        {nullptr, 5, 0}, {"hello", 3, 3}, {"hello", 10, 5}, {"he\0llo", 10, 2}, {"hello", 0, 0}, {"hello", -4, -4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vstrlen(c.s, c.max), c.expected) << (c.s ? c.s : "null") << " max " << c.max;
    EXPECT_EQ(vstrlen(nullptr), 0);
    EXPECT_EQ(vstrlen("abc"), 3);
}

TEST(VCString, BoundedLengthStopsAtTheNulOfAShortBuffer)
{
    // A three-byte allocation: looking 1000 bytes ahead must not read past it (ASan checks).
    char* s = new char[3]{'a', 'b', 0};
    EXPECT_EQ(vstrlen(s, 1000), 2);
    delete[] s;
}

TEST(VCString, SearchesReturnNullForNullTexts)
{
    const char* s = "a/b/c";
    EXPECT_EQ(vstrstr(s, "b/"), s + 2);
    EXPECT_EQ(vstrstr(s, "x"), nullptr);
    EXPECT_EQ(vstrstr(nullptr, "a"), nullptr);
    EXPECT_EQ(vstrstr(s, nullptr), nullptr);
    EXPECT_EQ(vstrchr(s, '/'), s + 1);
    EXPECT_EQ(vstrrchr(s, '/'), s + 3);
    EXPECT_EQ(vstrchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(vstrrchr(nullptr, 'a'), nullptr);
}

TEST(VCString, BoundedCopyAlwaysTerminates)
{
    struct Case {
        int size;
        const char* expected;
    } cases[] = {{1, ""}, {0, ""}, {4, "abc"}, {7, "abcdef"}, {50, "abcdef"}};
    for (const Case& c : cases) {
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        vstrncpy(buffer, "abcdef", c.size);
        EXPECT_STREQ(buffer, c.expected) << "size " << c.size;
    }
    char untouched[2] = {'x', 'y'};
    vstrncpy(untouched, nullptr, 2);
    EXPECT_EQ(untouched[0], 'x');
    EXPECT_EQ(vstrncpy(nullptr, "a", 2), nullptr);
}

TEST(VCString, ComparesUnsignedBytes)
{
    EXPECT_LT(vstrcmp("abc", "abd"), 0);
    EXPECT_GT(vstrcmp("\xC3\xA9", "z"), 0);
    EXPECT_EQ(vstrncmp("abcx", "abcy", 3), 0);
    EXPECT_LT(vstrncmp("abcx", "abcy", 4), 0);
    EXPECT_EQ(vstrncmp("a", "b", 0), 0);
    EXPECT_EQ(vstrncmp("a", "b", -1), 0);
    char buffer[16];
    EXPECT_STREQ(vstrcat(vstrcpy(buffer, "ab"), "cd"), "abcd");
}

TEST(VCString, MemoryPrimitivesIgnoreEmptyRanges)
{
    // Null pointers with a zero length prove that nothing is touched.
    EXPECT_EQ(vmemcmp(nullptr, nullptr, 0), 0);
    EXPECT_EQ(vmemcmp(nullptr, nullptr, -3), 0);
    EXPECT_EQ(vmemchr(static_cast<const void*>(nullptr), 'a', 0), nullptr);
    EXPECT_EQ(vmemchr(static_cast<void*>(nullptr), 'a', -1), nullptr);

    char data[] = "hello";
    EXPECT_EQ(vmemchr(static_cast<const void*>(data), 'l', 5), data + 2);
    EXPECT_EQ(vmemchr(static_cast<void*>(data), 'z', 5), nullptr);
    EXPECT_LT(vmemcmp("abc", "abd", 3), 0);
    EXPECT_EQ(vmemcmp("abc", "abd", 2), 0);
    char target[6] = {};
    EXPECT_EQ(vmemcpy(target, data, 5), target);
    EXPECT_STREQ(target, "hello");
    EXPECT_EQ(vmemset(target, 'z', 2), target);
    EXPECT_STREQ(target, "zzllo");
}

TEST(VCString, SortsWithTheComparison)
{
    int items[] = {5, -1, 3, 3, 0};
    vsort(items, 5, sizeof(int), [](const void* a, const void* b) {
        int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
        return (x > y) - (x < y);
    });
    const int expected[] = {-1, 0, 3, 3, 5};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(items[i], expected[i]);
}

TEST(VCString, ByteCaseMappingChangesAsciiLettersOnly)
{
    Utf8Locale locale; // a UTF-8 locale must not change single bytes either
    struct Case {
        char in, lower, upper;
    } cases[] = {{'A', 'a', 'A'}, {'z', 'z', 'Z'}, {'5', '5', '5'}, {'@', '@', '@'}, {'[', '[', '['},
                 {'\xC4', '\xC4', '\xC4'}, {'\xE4', '\xE4', '\xE4'}, {'\xFF', '\xFF', '\xFF'}};
    for (const Case& c : cases) {
        EXPECT_EQ(vtolower(c.in), c.lower) << int(static_cast<unsigned char>(c.in));
        EXPECT_EQ(vtoupper(c.in), c.upper) << int(static_cast<unsigned char>(c.in));
    }
    char text[] = "Stra\xC3\x9F" "e 1";
    EXPECT_STREQ(vtoupper(text), "STRA\xC3\x9F" "E 1");
    EXPECT_STREQ(vtolower(text), "stra\xC3\x9F" "e 1");
    EXPECT_EQ(vtolower(static_cast<char*>(nullptr)), nullptr);
}

TEST(VCString, WideCaseMappingReachesBeyondLatin1)
{
    Utf8Locale locale;
    ASSERT_TRUE(locale.active());
    struct Case {
        wchar_t in, lower, upper;
    } cases[] = {
        {L'A', L'a', L'A'},
        {0xE9, 0xE9, 0xC9},       // é
        {0x416, 0x436, 0x416},    // Cyrillic Zhe
        {0x3B1, 0x3B1, 0x391},    // Greek alpha
        {0x1F600, 0x1F600, 0x1F600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vtolower(c.in), c.lower) << std::hex << c.in;
        EXPECT_EQ(vtoupper(c.in), c.upper) << std::hex << c.in;
    }
    wchar_t text[] = {L'a', 0x436, 0x3B1, 0};
    vtoupper(text);
    EXPECT_EQ(text[0], L'A');
    EXPECT_EQ(text[1], 0x416);
    EXPECT_EQ(text[2], 0x391);
    vtolower(text);
    EXPECT_EQ(text[1], 0x436);
}

TEST(VCString, WideAlphanumericClassification)
{
    Utf8Locale locale;
    ASSERT_TRUE(locale.active());
    struct Case {
        wchar_t c;
        int expected;
    } cases[] = {{L'a', 1}, {L'Z', 1}, {L'7', 1}, {L'_', 0}, {L' ', 0}, {0x7F, 0},
                 {0xE9, 1}, {0x416, 1}, {0x2003, 0}, {0x20AC, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(viswalnum(c.c), c.expected) << std::hex << c.c;
}
