#include "base/thashstringset.h"

#include <gtest/gtest.h>

#include <vector>

using Vesk::THashStringSet;
using Vesk::VString;

TEST(THashStringSet, GivesConsecutiveIdsFromTheSharedCounter) {
    THashStringSet set;
    const unsigned int next = THashStringSet::IDCounter;
    EXPECT_GE(next, 1u);
    EXPECT_EQ(set.getID("Timer1", 1), next);
    EXPECT_EQ(set.getID("Timer2", 1), next + 1);
    EXPECT_EQ(set.getID("Timer1", 1), next);
    EXPECT_EQ(THashStringSet::IDCounter, next + 2);
}

TEST(THashStringSet, IgnoresAsciiCaseOnly) {
    THashStringSet set;
    const unsigned int id = set.getID("Timer1", 1);
    EXPECT_EQ(set.getID("TIMER1", 0), id);
    EXPECT_EQ(set.getID("timer1", 1), id);
    // Non-ASCII letters are distinct texts: ä and Ä differ.
    const unsigned int lower = set.getID("\xC3\xA4", 1);
    const unsigned int upper = set.getID("\xC3\x84", 1);
    EXPECT_NE(lower, upper);
    EXPECT_NE(lower, 0u);
}

TEST(THashStringSet, AskingWithoutAddingReturnsZeroAndUsesNoId) {
    THashStringSet set;
    const unsigned int next = THashStringSet::IDCounter;
    EXPECT_EQ(set.getID("unknown", 0), 0u);
    EXPECT_EQ(THashStringSet::IDCounter, next);
    EXPECT_EQ(set.getID("unknown", 0), 0u);
    EXPECT_EQ(set.getID("unknown", 1), next);
}

TEST(THashStringSet, ClearForgetsTextsButNeverReusesIds) {
    THashStringSet set;
    const unsigned int first = set.getID("a", 1);
    set.clear();
    EXPECT_EQ(set.getID("a", 0), 0u);
    const unsigned int second = set.getID("a", 1);
    EXPECT_GT(second, first);
}

TEST(THashStringSet, TwoRegistriesNeverShareAnId) {
    THashStringSet one, two;
    const unsigned int a = one.getID("same", 1);
    const unsigned int b = two.getID("same", 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(one.getID("same", 0), a);
    EXPECT_EQ(two.getID("same", 0), b);
}

// Many names share slots of the table and make it grow several times: each keeps its own id,
// asked in any ASCII case, and names that are prefixes of others or differ in one byte are
// distinct.
TEST(THashStringSet, ManyNamesKeepTheirIdsThroughGrowthAndSharedSlots) {
    THashStringSet set;
    std::vector<unsigned int> ids;
    for (int i = 0; i < 2000; ++i)
        ids.push_back(set.getID(VString::format("timer %d", i), 1));
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(set.getID(VString::format("TIMER %d", i), 0), ids[i]);
        EXPECT_EQ(set.getID(VString::format("Timer %d", i), 1), ids[i]);
    }
    for (int i = 1; i < 2000; ++i)
        EXPECT_EQ(ids[i], ids[i - 1] + 1);
    EXPECT_EQ(set.getID("timer 20000", 0), 0u);
    EXPECT_EQ(set.getID("timer ", 0), 0u);
    EXPECT_EQ(set.getID("timer", 0), 0u);
}

TEST(THashStringSet, TextsThatDifferOnlyOutsideAsciiLettersAreDistinct) {
    struct Case {
        const char* a;
        const char* b;
    };
    const Case cases[] = {
        {"T1", "T10"},              // prefix
        {"", " "},                  // empty text is a name of its own
        {"a[", "A{"},               // '[' and '{' are not a case pair
        {"x@", "x`"},               // nor '@' and '`'
        {"\xC3\xA4", "\xC3\x84"},   // nor a non-ASCII pair
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        THashStringSet set;
        const unsigned int a = set.getID(c.a, 1);
        const unsigned int b = set.getID(c.b, 1);
        EXPECT_NE(a, 0u);
        EXPECT_NE(b, 0u);
        EXPECT_NE(a, b);
        EXPECT_EQ(set.getID(c.a, 0), a);
        EXPECT_EQ(set.getID(c.b, 0), b);
    }
}
