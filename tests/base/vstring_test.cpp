#include "base/vstring.h"

#include <gtest/gtest.h>

#include <cstring>

using Vesk::VString;

namespace {
const char kMixed[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
}

TEST(VString, DefaultConstructionSharesTheEmptyBlock)
{
    VString a;
    VString b;
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), VString::empty.c_str());
    VString fresh("");
    EXPECT_TRUE(fresh.isEmpty());
    EXPECT_NE(fresh.c_str(), a.c_str());
    EXPECT_EQ(fresh.getCapacity(), 0);
}

TEST(VString, CopiesShareUntilChanged)
{
    VString a("hello");
    VString b = a;
    EXPECT_EQ(a.c_str(), b.c_str());
    b.append("!");
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_STREQ(b.c_str(), "hello!");
}

TEST(VString, AppendsItself)
{
    VString s("ab");
    s.append(s);
    EXPECT_STREQ(s.c_str(), "abab");
    s.insert(1, s);
    EXPECT_STREQ(s.c_str(), "aababbab");
}

TEST(VString, ConvertsToUTF16WithSurrogatePair)
{
    VString s(kMixed);
    EXPECT_EQ(s.length(), 10);
    EXPECT_EQ(s.uniLength(), 4);
    const unsigned short* u = s.toUTF16();
    const unsigned short expected[] = {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(u[i], expected[i]) << i;
    EXPECT_STREQ(VString(u).c_str(), kMixed);
}
