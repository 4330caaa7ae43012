#include "base/thashstringset.h"

#include <gtest/gtest.h>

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
