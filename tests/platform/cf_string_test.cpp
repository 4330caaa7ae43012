#include "platform/cf_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace qxplatform;

TEST(CFStr, RejectsIllFormedUtf8)
{
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"stray continuation", "a\x80"},
        {"truncated at the end", "a\xC3"},
        {"truncated before ascii", "\xE2\x82z"},
        {"overlong zero", "\xC0\x80"},
        {"overlong slash", "\xE0\x80\xAF"},
        {"encoded surrogate", "\xED\xA0\x80"},
        {"above 0x10FFFF", "\xF4\x90\x80\x80"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80"},
        {"latin-1 byte", "caf\xE9"},
    };
    int live = cfStrLiveCount();
    for (const Case& c : cases)
        EXPECT_EQ(cfStrCreateWithUTF8(c.text), nullptr) << c.name;
    EXPECT_EQ(cfStrCreateWithUTF8(nullptr), nullptr);
    EXPECT_EQ(cfStrLiveCount(), live);
}

TEST(CFStr, RoundTripsTextBeyondTheBasicPlane)
{
    const char text[] = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"; // x é € 😀 U+10FFFF
    const CFStr* s = cfStrCreateWithUTF8(text);
    ASSERT_NE(s, nullptr);
    const unsigned short expected[] = {'x', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF};
    ASSERT_EQ(cfStrLength(s), 7);
    EXPECT_EQ(std::vector<unsigned short>(cfStrUnits(s), cfStrUnits(s) + 7),
              std::vector<unsigned short>(std::begin(expected), std::end(expected)));
    char buffer[32];
    ASSERT_TRUE(cfStrGetUTF8(s, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, text);
    cfStrRelease(s);
}

TEST(CFStr, RefusesBuffersThatAreTooSmall)
{
    const CFStr* s = cfStrCreateWithUTF8("\xE2\x82\xAC");
    ASSERT_NE(s, nullptr);
    char buffer[4] = {'q', 'q', 'q', 'q'};
    EXPECT_FALSE(cfStrGetUTF8(s, buffer, 3)); // three bytes and the NUL need 4
    EXPECT_EQ(buffer[0], 'q');
    EXPECT_TRUE(cfStrGetUTF8(s, buffer, 4));
    EXPECT_STREQ(buffer, "\xE2\x82\xAC");
    EXPECT_FALSE(cfStrGetUTF8(nullptr, buffer, 4));
    cfStrRelease(s);
}

TEST(CFStr, EmptyTextIsAnObjectOfLengthZero)
{
    const CFStr* s = cfStrCreateWithUTF8("");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cfStrLength(s), 0);
    char buffer[1] = {'q'};
    EXPECT_TRUE(cfStrGetUTF8(s, buffer, 1));
    EXPECT_EQ(buffer[0], 0);
    cfStrRelease(s);
    EXPECT_EQ(cfStrLength(nullptr), 0);
}

TEST(CFStr, LastReleaseFreesTheObject)
{
    int live = cfStrLiveCount();
    const CFStr* s = cfStrCreateWithUTF8("abc");
    EXPECT_EQ(cfStrLiveCount(), live + 1);
    EXPECT_EQ(cfStrRetain(s), s);
    cfStrRelease(s);
    EXPECT_EQ(cfStrLiveCount(), live + 1);
    cfStrRelease(s);
    EXPECT_EQ(cfStrLiveCount(), live);
    cfStrRelease(nullptr);
}
