#include "base/vstring.h"

#include "tests/support/scoped_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using Vesk::VString;

namespace {

std::string str(const VString& s) { return std::string(s.c_str()); }

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

TEST(VStringCompare, ComparesBytewiseOrIgnoringAsciiCase) {
    struct Case {
        const char *a, *b;
        int exact, ignoringCase;
    } cases[] = {
        {"abc", "abd", -1, -1},       {"abc", "abc", 0, 0},          {"abc", "ABC", 1, 0},
        {"\xC3\xA9", "z", 1, -1},     {"ab", "abc", -1, -1},         {"abc", "ab", 1, 1},
        {"", "", 0, 0},               {"", "a", -1, -1},             {"Port", "PORT", 1, 0},
        {"a_", "A[", 1, 1},           {"\xC3\x84", "\xC3\xA4", -1, -1},
    };
    for (const Case& c : cases) {
        const VString a(c.a);
        EXPECT_EQ(sign(a.compareWith(VString(c.b))), c.exact) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(a.compareWith(c.b)), c.exact) << c.a << " vs " << c.b;
        EXPECT_EQ(a.compareWith(VString(c.b), 1), c.ignoringCase) << c.a << " vs " << c.b;
        EXPECT_EQ(a.compareWith(c.b, 1), c.ignoringCase) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(Vesk::VString_compare(c.a, c.b)), c.exact);
        EXPECT_EQ(a.equals(c.b), c.exact == 0);
        EXPECT_EQ(a.equalsIgnoreCase(VString(c.b)), c.ignoringCase == 0);
        EXPECT_EQ(a.sameAs(c.b, 1), c.ignoringCase == 0);
        EXPECT_EQ(a.sameAs(VString(c.b), 0), c.exact == 0);
        EXPECT_EQ(a == VString(c.b), c.exact == 0);
        EXPECT_EQ(a != c.b, c.exact != 0);
        EXPECT_EQ(a < VString(c.b), c.exact < 0);
        EXPECT_EQ(a > VString(c.b), c.exact > 0);
        EXPECT_EQ(a <= VString(c.b), c.exact <= 0);
        EXPECT_EQ(a >= VString(c.b), c.exact >= 0);
    }
    EXPECT_GT(VString("b").compareFilename(VString("B")), 0);
    EXPECT_FALSE(VString("File").sameFilename(VString("file")));
}

TEST(VStringCompare, ComparesCountedPieces) {
    struct Case {
        const char *a, *b;
        int ignoreCase, count, expected;
    } cases[] = {
        {"", "xyz", 0, 0, 0},   {"a", "xyz", 0, 0, 1},       {"abX", "abY", 0, 2, 0},     {"abX", "abY", 0, 3, -1},
        {"ABx", "aby", 1, 2, 0}, {"ABx", "aby", 1, 3, -1},    {"ab", "ab", 0, 0x7FFFFFFF, 0}, {"ab", "abc", 1, -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sign(Vesk::VString_compare(c.a, c.b, c.ignoreCase, c.count)), c.expected) << c.a << "/" << c.count;
}

TEST(VStringCompare, ComparesWithAPieceOfAnotherText) {
    const VString other("xabcd");
    struct Case {
        const char* text;
        int position, count, ignoreCase;
        bool same;
    } cases[] = {
        {"abc", 1, 3, 0, true},   {"abcd", 1, -1, 0, true}, {"abc", 1, -1, 0, false}, {"ABC", 1, 3, 1, true},
        {"ABC", 1, 3, 0, false}, {"", 5, -1, 0, true},     {"", 99, -1, 0, true},    {"d", 9999, -1, 0, false},
        {"xab", -4, 3, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VString(c.text).sameAsSubstr(other, c.position, c.count, c.ignoreCase), c.same)
            << c.text << "@" << c.position;
    EXPECT_LT(VString("abc").compareWithSubstr(other, 2, 3), 0);
}

TEST(VStringCompare, EqualsPiecesOfAnotherText) {
    const VString other("xabcd");
    EXPECT_TRUE(VString("abc").equalsSubstr(other, 1, 3));
    EXPECT_FALSE(VString("abc").equalsSubstr(other, 1, 0));
    EXPECT_TRUE(VString("").equalsSubstr(other, 1, 0));
    EXPECT_TRUE(VString("abcd").equalsSubstr(other, 1, -1));
    EXPECT_FALSE(VString("abc").equalsSubstr(other, 1, -1));
    // Only the first count bytes of the string are looked at.
    EXPECT_TRUE(VString("abcZZZ").equalsSubstr(other, 1, 3));
    EXPECT_TRUE(VString("ABC").equalsSubstrIgnoreCase(other, 1, 3));
    EXPECT_TRUE(VString("aBcD").equalsSubstrIgnoreCase(other, 1, -1));
    EXPECT_FALSE(VString("aBc").equalsSubstrIgnoreCase(other, 1, -1));
    EXPECT_FALSE(VString("a").equalsSubstrIgnoreCase(other, 1, 0));
    // Positions from outside the text are clamped to it, never read past it.
    EXPECT_TRUE(VString("").equalsSubstr(other, 1000, -1));
    EXPECT_FALSE(VString("d").equalsSubstrIgnoreCase(other, 1000, 1));
    EXPECT_TRUE(VString("xa").equalsSubstr(other, -7, 2));
}

TEST(VStringCompare, OrdersNaturally) {
    struct Case {
        const char *a, *b;
        int ignoreCase, expected;
    } cases[] = {
        {"Track 2", "Track 10", 0, -1}, {"2", "10", 0, -1},          {"10", "9", 0, 1},
        {"a01", "a1", 0, 0},            {"abc", "abd", 0, -1},       {"9 x", "10 x", 0, -1},
        {"Port 2 B", "Port 2 A", 0, 1}, {"port 2", "PORT 10", 1, -1}, {"port 2", "PORT 10", 0, 1},
        {"", "", 0, 0},                 {"", "a", 0, -1},            {"a", "", 0, 1},
        {"x1", "xy1", 0, -1},           {"a1b", "a1", 0, 1},         {"a1", "a1b", 0, -1},
        {"v4294967295", "v1", 0, 1},    {"v1", "v4294967295", 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(VString(c.a).compareIndexed(VString(c.b), c.ignoreCase)), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(VString(c.b).compareIndexed(VString(c.a), c.ignoreCase)), -c.expected) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(VString("Port 12").compareIndexed(VString("Port 2")), 10);

    std::vector<std::string> names = {"Port 10", "Port 2", "Port 1", "Port 1a", "Alpha"};
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return VString(a.c_str()).compareIndexed(VString(b.c_str())) < 0;
    });
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Port 1", "Port 1a", "Port 2", "Port 10"}));
}

TEST(VStringCompare, ComparesWithWideText) {
    EXPECT_TRUE(VString("\xC3\xA9") == L"\u00E9");
    EXPECT_TRUE(VString("a\xE2\x82\xAC\xF0\x9F\x98\x80") == L"a\u20AC\U0001F600");
    EXPECT_FALSE(VString("\xC3\xA9") == L"e");
    EXPECT_FALSE(VString("\xC3") == L"\u00E9");
    EXPECT_FALSE(VString("ab") == L"a");
    EXPECT_FALSE(VString("a") == L"ab");
    EXPECT_TRUE(VString("") == L"");
    EXPECT_TRUE(VString("x") != L"y");
}

TEST(VStringCompare, TestsPrefixesAndSuffixes) {
    const VString text("Hello.TXT");
    struct Case {
        const char* piece;
        int ignoreCase;
        bool starts, ends;
    } cases[] = {
        {"", 0, false, false},     {"Hello", 0, true, false},  {"hello", 0, false, false}, {"hello", 1, true, false},
        {".TXT", 0, false, true}, {".txt", 0, false, false}, {".txt", 1, false, true},   {"Hello.TXT", 0, true, true},
        {"xHello.TXT", 0, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text.startsWith(c.piece, c.ignoreCase), c.starts) << c.piece;
        EXPECT_EQ(text.startsWith(VString(c.piece), c.ignoreCase), c.starts) << c.piece;
        EXPECT_EQ(text.endsWith(c.piece, c.ignoreCase), c.ends) << c.piece;
        EXPECT_EQ(text.endsWith(VString(c.piece), c.ignoreCase), c.ends) << c.piece;
    }
    EXPECT_FALSE(VString("a").startsWith("ab"));
    EXPECT_FALSE(VString().startsWith(""));
    EXPECT_TRUE(text.startsWith('H'));
    EXPECT_TRUE(text.startsWith('h', 1));
    EXPECT_FALSE(text.startsWith('h'));
    EXPECT_TRUE(text.endsWith('t', 1));
    EXPECT_FALSE(VString().startsWith('\0'));
    EXPECT_FALSE(VString().endsWith('\0'));

    EXPECT_TRUE(text.startsWithAtOffset(VString("lo."), 3));
    EXPECT_TRUE(text.startsWithAtOffset(VString("LO."), 3, 1));
    EXPECT_FALSE(text.startsWithAtOffset(VString("LO."), 3));
    EXPECT_TRUE(text.startsWithAtOffset(VString("TXT"), 6));
    EXPECT_FALSE(text.startsWithAtOffset(VString("TXT!"), 6));
    EXPECT_FALSE(text.startsWithAtOffset(VString("H"), -1));
    EXPECT_FALSE(text.startsWithAtOffset(VString("H"), 500));
    EXPECT_FALSE(text.startsWithAtOffset(VString(""), 0));
}

TEST(VStringCompare, SearchesBytes) {
    const VString hello("hello");
    EXPECT_EQ(hello.indexOf('l'), 2);
    EXPECT_EQ(hello.find('o'), 4);
    EXPECT_EQ(hello.lastIndexOf('l'), 3);
    EXPECT_EQ(hello.indexOf('L'), -1);
    EXPECT_EQ(hello.indexOf('L', 1), 2);
    EXPECT_EQ(hello.lastIndexOf('L', 1), 3);
    EXPECT_EQ(hello.indexOf('\0'), -1);
    EXPECT_EQ(hello.lastIndexOf('\0'), -1);
    EXPECT_TRUE(hello.contains('H', 1));
    EXPECT_FALSE(hello.contains('H'));
    EXPECT_EQ(VString("\xC3\xA9").indexOf('\xC3', 1), 0);
    EXPECT_EQ(VString("\xC3\xA9").indexOf('\xE3', 1), -1);
    EXPECT_EQ(VString("a[").indexOf('{', 1), -1);
    EXPECT_TRUE(VString("a\tb").hasControlChars());
    EXPECT_FALSE(VString("a b\xC3\xA9").hasControlChars());
}

TEST(VStringCompare, SearchesPatterns) {
    struct Case {
        const char *text, *pattern;
        int ignoreCase, first, last;
    } cases[] = {
        {"hello", "lo", 0, 3, 3},        {"hello", "l", 0, 2, 3},     {"hello", "", 0, -1, -1},
        {"hello", "LO", 0, -1, -1},      {"hello", "LO", 1, 3, 3},    {"abcabc", "bc", 0, 1, 4},
        {"ab", "abc", 0, -1, -1},        {"", "a", 0, -1, -1},        {"aaa", "aa", 0, 0, 1},
        {"x\xC3\xA9y", "\xC3\xA9", 1, 1, 1}, {"A[a[", "a[", 1, 0, 2}, {"a{", "A[", 1, -1, -1},
    };
    for (const Case& c : cases) {
        const VString text(c.text), pattern(c.pattern);
        EXPECT_EQ(text.indexOf(pattern, c.ignoreCase), c.first) << c.text << " / " << c.pattern;
        EXPECT_EQ(text.lastIndexOf(pattern, c.ignoreCase), c.last) << c.text << " / " << c.pattern;
        EXPECT_EQ(text.contains(pattern, c.ignoreCase), c.first >= 0) << c.text << " / " << c.pattern;
    }
}

TEST(VStringCompare, SearchesFromAnOffset) {
    struct Case {
        const char *text, *pattern;
        int position, ignoreCase, expected;
    } cases[] = {
        {"hello", "l", 3, 0, 3},   {"hello", "l", 5, 0, -1},  {"hello", "l", 4, 0, -1},    {"hello", "lo", 3, 0, 3},
        {"hello", "lo", 4, 0, -1}, {"hello", "L", 1, 1, 2},   {"hello", "l", -1, 0, -1},   {"hello", "", 0, 0, -1},
        {"", "a", 0, 0, -1},       {"hello", "h", 9999, 0, -1}, {"abab", "ab", 1, 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VString(c.text).indexOfAtOffset(VString(c.pattern), c.position, c.ignoreCase), c.expected)
            << c.text << " / " << c.pattern << " @" << c.position;
}

TEST(VStringCompare, MatchesWildcards) {
    struct Case {
        const char *text, *pattern;
        bool exact, ignoringCase;
    } cases[] = {
        {"file.txt", "*.txt", true, true},   {"file.txt", "f?le.*", true, true}, {"file.txt", "*", true, true},
        {"file.txt", "*.TXT", false, true},  {"", "**", true, true},            {"", "", true, true},
        {"", "?", false, false},             {"abc", "ab", false, false},       {"ab", "abc", false, false},
        {"abc", "a*c", true, true},          {"abcbc", "a*bc", true, true},     {"abcbd", "a*bc", false, false},
        {"mississippi", "m*iss*ppi", true, true}, {"mississippi", "m*?ss*?pi", true, true},
        {"\xC3\xA9", "?", false, false},     {"\xC3\xA9", "??", true, true},    {"a*b", "a\\*b", false, false},
        {"Port 10", "port *", false, true},  {"xyz", "*z*", true, true},        {"xyz", "*q*", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VString(c.text).matches(VString(c.pattern)), c.exact) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(VString(c.text).matchesIgnoreCase(VString(c.pattern)), c.ignoringCase)
            << c.text << " ~ " << c.pattern;
    }
}

TEST(VStringCompare, MapsAsciiCaseOnly) {
    EXPECT_EQ(str(VString("stra\xC3\x9F" "e").toUpper()), "STRA\xC3\x9F" "E");
    EXPECT_EQ(str(VString("\xC3\xA9").toUpper()), "\xC3\xA9");
    EXPECT_EQ(str(VString("MiXeD 12 [_]").toLower()), "mixed 12 [_]");
    EXPECT_EQ(str(VString("MiXeD 12 [_]").toUpper()), "MIXED 12 [_]");

    VString source = VString::createEmpty(40);
    source += "AbC";
    const VString lower = source.toLower();
    EXPECT_EQ(str(lower), "abc");
    EXPECT_EQ(lower.getCapacity(), 40);
    EXPECT_EQ(str(source), "AbC");

    EXPECT_EQ(VString::upCase('a'), 'A');
    EXPECT_EQ(VString::loCase('Z'), 'z');
    EXPECT_EQ(VString::upCase('\xE9'), '\xE9');
    EXPECT_EQ(VString::loCase('['), '[');
}

TEST(VStringCompare, MapsUnicodeCaseUnderAUtf8Locale) {
    ScopedLocale utf8(LC_CTYPE, "de_DE.UTF-8");
    if (!utf8.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const VString e("\xC3\xA9");
    EXPECT_EQ(str(e.uniToUpper()), "\xC3\x89");
    EXPECT_EQ(str(VString("\xC3\x89T\xC3\x89").uniToLower()), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(str(VString("a\xE2\x82\xAC").uniToUpper()), "A\xE2\x82\xAC");
    EXPECT_EQ(VString("abc").uniToUpper().getCapacity(), 3);
    EXPECT_EQ(str(e), "\xC3\xA9");
    EXPECT_TRUE(VString::isLetterOrNumberChar(L'\u00E9'));
    EXPECT_FALSE(VString::isLetterOrNumberChar(L'\u20AC'));
}

TEST(VStringCompare, ClassifiesCharacters) {
    for (int c = 0; c < 256; ++c) {
        const char b = char(c);
        const bool digit = c >= '0' && c <= '9';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        EXPECT_EQ(VString::isNumberChar(b), digit) << c;
        EXPECT_EQ(VString::isHexNumberChar(b), digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) << c;
        EXPECT_EQ(VString::isLetterOrNumberChar(b), digit || letter) << c;
        EXPECT_EQ(VString::isWhiteSpace(b), c >= 1 && c <= 0x20) << c;
    }
    EXPECT_TRUE(VString::isLetterOrNumberChar(L'7'));
    EXPECT_FALSE(VString::isLetterOrNumberChar(L' '));
}

namespace {

// The plain recursive definition of a wildcard match, as a reference for the iterative matcher.
bool referenceMatch(const char* text, const char* pattern) {
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*')
        return referenceMatch(text, pattern + 1) || (*text != '\0' && referenceMatch(text + 1, pattern));
    return *text != '\0' && (*pattern == '?' || *pattern == *text) && referenceMatch(text + 1, pattern + 1);
}

}  // namespace

TEST(VStringCompare, MatchesWildcardsLikeTheRecursiveDefinition) {
    unsigned state = 7;
    auto pick = [&state](const char* alphabet, int size) {
        state = state * 1103515245u + 12345u;
        return alphabet[(state >> 16) % unsigned(size)];
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text, pattern;
        for (int i = int(pick("0123456", 7) - '0'); i > 0; --i) text += pick("ab", 2);
        for (int i = int(pick("0123456", 7) - '0'); i > 0; --i) pattern += pick("ab*?", 4);
        const bool expected = referenceMatch(text.c_str(), pattern.c_str());
        ASSERT_EQ(VString(text.c_str()).matches(VString(pattern.c_str())), expected)
            << '"' << text << "\" ~ \"" << pattern << '"';
    }
}
