#include "base/vstring.h"

#include "platform/cf_string.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Vesk::VString;

namespace {

const char kMixed[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
const unsigned short kMixed16[] = {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
const unsigned int kMixed32[] = {0x61, 0xE9, 0x20AC, 0x1F600, 0};

bool sameBlock(const VString& a, const VString& b)
{
    return a.c_str() == b.c_str();
}

template <typename Unit>
std::vector<Unit> units(const Unit* p)
{
    std::vector<Unit> out;
    while (*p)
        out.push_back(*p++);
    return out;
}

} // namespace

// ---- Construction ------------------------------------------------------------------------

TEST(VString, DefaultConstructionSharesTheEmptyBlock)
{
    VString a;
    VString b;
    EXPECT_TRUE(a.isEmpty());
    EXPECT_FALSE(a.isNotEmpty());
    EXPECT_EQ(a.length(), 0);
    EXPECT_TRUE(sameBlock(a, b));
    EXPECT_TRUE(sameBlock(a, VString::empty));
    VString fresh("");
    EXPECT_TRUE(fresh.isEmpty());
    EXPECT_FALSE(sameBlock(fresh, a));
    EXPECT_EQ(fresh.getCapacity(), 0);
}

TEST(VString, ConstructsFromBytesWithLengthAndCapacity)
{
    struct Case {
        const char* source;
        int length, minCapacity;
        const char* text;
        int capacity;
    } cases[] = {
        {"abcdef", VString::ToEnd, -1, "abcdef", 6},
        {"abcdef", 3, -1, "abc", 3},
        {"abcdef", 3, 10, "abc", 10},
        {"abcdef", 99, -1, "abcdef", 6},
        {"abcdef", 0, -1, "", 0},
        {"abcdef", -5, -1, "", 0},
        {nullptr, 0, 50, "", 50},
        {nullptr, VString::ToEnd, -1, "", 0},
        {"ab\0cd", 5, -1, "ab", 2},
    };
    for (const Case& c : cases) {
        VString s(c.source, c.length, c.minCapacity);
        EXPECT_STREQ(s.c_str(), c.text) << (c.source ? c.source : "null") << " " << c.length;
        EXPECT_EQ(s.getCapacity(), c.capacity) << (c.source ? c.source : "null") << " " << c.length;
    }
    const unsigned char bytes[] = {'x', 0xC3, 0xA9, 0};
    EXPECT_STREQ(VString(bytes).c_str(), "x\xC3\xA9");
}

TEST(VString, ConstructsFromAnotherString)
{
    VString source("hello");
    VString shared(source, VString::ToEnd);
    EXPECT_TRUE(sameBlock(shared, source));
    VString part(source, 2);
    EXPECT_STREQ(part.c_str(), "he");
    EXPECT_EQ(part.getCapacity(), 2);
    VString roomy(source, VString::ToEnd, 20);
    EXPECT_FALSE(sameBlock(roomy, source));
    EXPECT_STREQ(roomy.c_str(), "hello");
    EXPECT_EQ(roomy.getCapacity(), 20);
}

TEST(VString, ConstructsFromWideText)
{
    VString from16(kMixed16);
    EXPECT_STREQ(from16.c_str(), kMixed);
    EXPECT_EQ(from16.getCapacity(), 10);
    VString from32(kMixed32);
    EXPECT_STREQ(from32.c_str(), kMixed);
    VString fromWide(L"a\u00e9\u20ac\U0001F600");
    EXPECT_STREQ(fromWide.c_str(), kMixed);
    VString firstTwo(kMixed32, 2, 40);
    EXPECT_STREQ(firstTwo.c_str(), "a\xC3\xA9");
    EXPECT_EQ(firstTwo.getCapacity(), 40);
    VString cutPair(kMixed16, 4); // stops inside the surrogate pair: the half is dropped
    EXPECT_STREQ(cutPair.c_str(), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_TRUE(VString(static_cast<const unsigned short*>(nullptr)).isEmpty());
}

TEST(VString, MakesOneCharacterStrings)
{
    VString a = VString::fromChar('a');
    EXPECT_STREQ(a.c_str(), "a");
    EXPECT_EQ(a.getCapacity(), 1);
    VString nul = VString::fromChar('\0');
    EXPECT_TRUE(nul.isEmpty());
    EXPECT_EQ(nul.getCapacity(), 0);
    VString euro = VString::fromChar(static_cast<wchar_t>(0x20AC));
    EXPECT_STREQ(euro.c_str(), "\xE2\x82\xAC");
    EXPECT_EQ(euro.getCapacity(), 3);
    EXPECT_TRUE(VString::fromChar(static_cast<wchar_t>(0)).isEmpty());
    VString reserved = VString::createEmpty(16);
    EXPECT_TRUE(reserved.isEmpty());
    EXPECT_EQ(reserved.getCapacity(), 16);
    EXPECT_EQ(VString::createEmpty(-3).getCapacity(), 0);
}

// ---- Sharing and assignment --------------------------------------------------------------

TEST(VString, CopiesShareUntilOneIsChanged)
{
    VString original("hello");
    struct Edit {
        const char* name;
        void (*apply)(VString&);
        const char* result;
    } edits[] = {
        {"append", [](VString& s) { s.append(" you"); }, "hello you"},
        {"append char", [](VString& s) { s.append('!'); }, "hello!"},
        {"insert", [](VString& s) { s.insert(1, VString("XY")); }, "hXYello"},
        {"erase", [](VString& s) { s.erase(1, 3); }, "ho"},
        {"setLength", [](VString& s) { s.setLength(2); }, "he"},
        {"assign", [](VString& s) { s.assign("other"); }, "other"},
        {"clear", [](VString& s) { s.clear(); }, ""},
        {"makeUnique", [](VString& s) { s.makeUnique(); }, "hello"},
    };
    for (const Edit& e : edits) {
        VString copy = original;
        ASSERT_TRUE(sameBlock(copy, original));
        e.apply(copy);
        EXPECT_STREQ(copy.c_str(), e.result) << e.name;
        EXPECT_STREQ(original.c_str(), "hello") << e.name;
        EXPECT_FALSE(sameBlock(copy, original)) << e.name;
    }
}

TEST(VString, AppendingEmptyTextKeepsTheBlockShared)
{
    VString original("abc");
    VString copy = original;
    copy.append("");
    copy.append(VString());
    copy.append(static_cast<const char*>(nullptr));
    copy.append(static_cast<wchar_t>(0));
    copy.append(L"");
    copy.insert(1, VString());
    copy.erase(1, 0);
    copy.erase(7);
    EXPECT_TRUE(sameBlock(copy, original));
}

TEST(VString, AssignsSharingAndReplacing)
{
    VString a("first");
    VString b("second");
    a = b;
    EXPECT_TRUE(sameBlock(a, b));
    VString& itself = a;  // through a reference: self-assignment on purpose
    a = itself;
    EXPECT_STREQ(a.c_str(), "second");
    a.assign(VString("third"));
    EXPECT_STREQ(a.c_str(), "third");

    VString s;
    s.assign("abcdef", 4);
    EXPECT_STREQ(s.c_str(), "abcd");
    s.assign(kMixed16);
    EXPECT_STREQ(s.c_str(), kMixed);
    s.assign(kMixed32, 2);
    EXPECT_STREQ(s.c_str(), "a\xC3\xA9");
    s.assign(L"w");
    EXPECT_STREQ(s.c_str(), "w");
    s.assign('c');
    EXPECT_STREQ(s.c_str(), "c");
    s.assign(static_cast<wchar_t>(0x1F600));
    EXPECT_STREQ(s.c_str(), "\xF0\x9F\x98\x80");
    s.assign('\0');
    EXPECT_TRUE(s.isEmpty());
    s.assign("x");
    s.assign(static_cast<wchar_t>(0));
    EXPECT_TRUE(s.isEmpty());
}

TEST(VString, AssignsAPieceOfItself)
{
    VString s("hello world");
    s.assign(s.c_str() + 6);
    EXPECT_STREQ(s.c_str(), "world");
    s.assign(s.c_str(), 3);
    EXPECT_STREQ(s.c_str(), "wor");
    s.assign(s.c_str());
    EXPECT_STREQ(s.c_str(), "wor");
}

// ---- Capacity ----------------------------------------------------------------------------

TEST(VString, SetCapacityNeverShrinksAndMakesPrivate)
{
    VString s("hello");
    s.setCapacity(20);
    EXPECT_EQ(s.getCapacity(), 20);
    EXPECT_STREQ(s.c_str(), "hello");
    const char* block = s.c_str();
    s.setCapacity(10);
    EXPECT_EQ(s.getCapacity(), 20);
    EXPECT_EQ(s.c_str(), block); // private and large enough: untouched
    VString copy = s;
    copy.setCapacity(3);
    EXPECT_FALSE(sameBlock(copy, s));
    EXPECT_EQ(copy.getCapacity(), 20);
    copy.makeUnique(30);
    EXPECT_EQ(copy.getCapacity(), 30);
    EXPECT_STREQ(copy.c_str(), "hello");
}

TEST(VString, EraseWithNewCapacity)
{
    VString s("hello");
    s.setCapacity(20);
    const char* block = s.c_str();
    s.eraseWithNewCapacity(10);
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.c_str(), block);
    EXPECT_EQ(s.getCapacity(), 20);
    s.eraseWithNewCapacity(40);
    EXPECT_EQ(s.getCapacity(), 40);
    VString copy = s;
    copy.eraseWithNewCapacity(5);
    EXPECT_FALSE(sameBlock(copy, s));
    EXPECT_EQ(copy.getCapacity(), 5); // exactly what is asked, not the old capacity
    copy.eraseWithNewCapacity(-1);
    EXPECT_EQ(copy.getCapacity(), 5);
}

TEST(VString, Clear)
{
    VString s("hello");
    s.setCapacity(12);
    const char* block = s.c_str();
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_EQ(s.c_str(), block);
    EXPECT_EQ(s.getCapacity(), 12);
    VString a("x");
    VString b = a;
    b.clear();
    EXPECT_TRUE(sameBlock(b, VString::empty));
    EXPECT_STREQ(a.c_str(), "x");
    b.clear(7);
    EXPECT_EQ(b.getCapacity(), 7);
    EXPECT_FALSE(sameBlock(b, VString::empty));
}

TEST(VString, SetLength)
{
    struct Case {
        int length;
        const char* text;
        int minCapacity;
    } cases[] = {{2, "he", 5}, {5, "hello", 5}, {10, "hello", 10}, {0, "", 5}, {-1, "", 5}};
    for (const Case& c : cases) {
        VString s("hello");
        VString copy = s;
        s.setLength(c.length);
        EXPECT_STREQ(s.c_str(), c.text) << c.length;
        EXPECT_GE(s.getCapacity(), c.minCapacity) << c.length;
        EXPECT_STREQ(copy.c_str(), "hello") << c.length;
    }
}

// ---- Appending and editing ---------------------------------------------------------------

TEST(VString, AppendsEveryKindOfText)
{
    VString s("a");
    s += VString("b");
    s += "c";
    s.append("defg", 1);
    s += 'e';
    s += static_cast<wchar_t>(0xE9);
    const unsigned short u16[] = {0x20AC, 0};
    s += u16;
    const unsigned int u32[] = {0x1F600, 0x41, 0};
    s.append(u32, 1);
    s += L"w";
    EXPECT_STREQ(s.c_str(), "abcde\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80w");
}

TEST(VString, AppendGrowsExactly)
{
    VString s("ab");
    s.append("cd");
    EXPECT_EQ(s.getCapacity(), 4);
    s.append('e');
    EXPECT_EQ(s.getCapacity(), 5);
    s.append(static_cast<wchar_t>(0x20AC));
    EXPECT_EQ(s.getCapacity(), 8);
    VString reserved("ab", VString::ToEnd, 10);
    const char* block = reserved.c_str();
    reserved.append("cdefgh");
    EXPECT_EQ(reserved.c_str(), block);
}

TEST(VString, AppendingNulByteMakesPrivateButKeepsText)
{
    VString a("abc");
    VString b = a;
    b.append('\0');
    EXPECT_STREQ(b.c_str(), "abc");
    EXPECT_FALSE(sameBlock(a, b));
}

TEST(VString, AppendsItselfAndPiecesOfItself)
{
    VString s("ab");
    s.append(s);
    EXPECT_STREQ(s.c_str(), "abab");
    s += s;
    EXPECT_STREQ(s.c_str(), "abababab");

    VString t("hello");
    t.append(t.c_str() + 3); // the source lives in the block that must grow
    EXPECT_STREQ(t.c_str(), "hellolo");
    VString roomy("xyz", VString::ToEnd, 10);
    roomy.append(roomy.c_str());
    EXPECT_STREQ(roomy.c_str(), "xyzxyz");

    VString original("12");
    VString copy = original; // shares original's block
    copy.append(original);
    EXPECT_STREQ(copy.c_str(), "1212");
    EXPECT_STREQ(original.c_str(), "12");
    VString alone("ab");
    {
        VString other = alone;
        other.append(other.c_str()); // the other holder may be gone by the time we copy
        EXPECT_STREQ(other.c_str(), "abab");
    }
}

// The wide forms live in buffers owned by the string's block: growing the string replaces
// the block, and the text must still be read from them before they go.
TEST(VString, AppendsItsOwnWideForms)
{
    struct Case {
        const char* name;
        void (*appendOwn)(VString&);
        const char* expected;
    };
    const std::string twice = std::string(kMixed) + kMixed;
    const Case cases[] = {
        {"UTF-16", [](VString& s) { s.append(s.toUTF16()); }, twice.c_str()},
        {"UTF-32", [](VString& s) { s.append(s.toUTF32()); }, twice.c_str()},
        {"wchar_t", [](VString& s) { s.append(s.toWChar()); }, twice.c_str()},
        {"+= UTF-16", [](VString& s) { s += s.toUTF16(); }, twice.c_str()},
        {"+= wchar_t", [](VString& s) { s += s.toWChar(); }, twice.c_str()},
        {"UTF-16 with a length", [](VString& s) { s.append(s.toUTF16(), 3); }, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "a\xC3\xA9\xE2\x82\xAC"},
        {"inside the UTF-32 form", [](VString& s) { s.append(s.toUTF32() + 3); }, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        VString s(kMixed); // capacity exactly the text: the append must grow the block
        c.appendOwn(s);
        EXPECT_STREQ(s.c_str(), c.expected) << c.name;
    }
    VString roomy(kMixed, VString::ToEnd, 64); // room enough: the buffers stay readable too
    roomy.append(roomy.toWChar());
    EXPECT_STREQ(roomy.c_str(), twice.c_str());
}

TEST(VString, AssignsItsOwnWideForms)
{
    // Stray bytes come back as their two-byte forms, so the text outgrows its block.
    VString s16("\xFF\x80");
    s16.assign(s16.toUTF16());
    EXPECT_STREQ(s16.c_str(), "\xC3\xBF\xC2\x80");
    VString s32("\xFF\x80");
    s32.assign(s32.toWChar());
    EXPECT_STREQ(s32.c_str(), "\xC3\xBF\xC2\x80");
    VString same(kMixed);
    same.assign(same.toUTF32());
    EXPECT_STREQ(same.c_str(), kMixed);
}

TEST(VString, Insert)
{
    struct Case {
        int position;
        const char* value;
        const char* result;
    } cases[] = {
        {2, "XY", "heXYllo"}, {0, "XY", "XYhello"}, {5, "XY", "helloXY"},
        {9, "XY", "helloXY"}, {-1, "XY", "hello"},  {2, "", "hello"},
    };
    for (const Case& c : cases) {
        VString s("hello");
        s.insert(c.position, VString(c.value));
        EXPECT_STREQ(s.c_str(), c.result) << c.position << " " << c.value;
    }
}

TEST(VString, InsertsItself)
{
    VString s("abc");
    s.insert(1, s);
    EXPECT_STREQ(s.c_str(), "aabcbc");
    VString roomy("xy", VString::ToEnd, 20);
    roomy.insert(1, roomy);
    EXPECT_STREQ(roomy.c_str(), "xxyy");
    VString grow("hello");
    grow.insert(2, VString("XY"));
    EXPECT_EQ(grow.getCapacity(), 7);
}

TEST(VString, Erase)
{
    struct Case {
        int position, count;
        const char* result;
    } cases[] = {
        {1, 2, "hlo"}, {3, -1, "hel"}, {9, 1, "hello"}, {5, 1, "hello"}, {0, 0, "hello"},
        {-3, 2, "llo"}, {2, 99, "he"}, {0, -1, ""}, {4, 1, "hell"},
    };
    for (const Case& c : cases) {
        VString s("hello");
        s.erase(c.position, c.count);
        EXPECT_STREQ(s.c_str(), c.result) << c.position << " " << c.count;
        EXPECT_EQ(s.getCapacity(), 5);
    }
}

// ---- Concatenation -----------------------------------------------------------------------

TEST(VString, ConcatenationLeavesOperandsUnchanged)
{
    VString a("ab");
    VString b("cd");
    VString ab = a + b;
    EXPECT_STREQ(ab.c_str(), "abcd");
    EXPECT_EQ(ab.getCapacity(), 4);
    EXPECT_STREQ(a.c_str(), "ab");
    EXPECT_STREQ(b.c_str(), "cd");
    EXPECT_STREQ((a + "x").c_str(), "abx");
    EXPECT_STREQ(("x" + a).c_str(), "xab");
    EXPECT_STREQ((a + 'z').c_str(), "abz");
    EXPECT_EQ((a + 'z').getCapacity(), 3);
    EXPECT_STREQ(('z' + a).c_str(), "zab");
    EXPECT_STREQ((a + '\0').c_str(), "ab");
    EXPECT_STREQ(('\0' + a).c_str(), "ab");
    EXPECT_STREQ((a + static_cast<wchar_t>(0xE9)).c_str(), "ab\xC3\xA9");
    EXPECT_EQ((a + static_cast<wchar_t>(0xE9)).getCapacity(), 6);
    EXPECT_STREQ((static_cast<wchar_t>(0xE9) + a).c_str(), "\xC3\xA9" "ab");
    EXPECT_STREQ((a + static_cast<wchar_t>(0)).c_str(), "ab");
    EXPECT_STREQ((a + L"\u20ac").c_str(), "ab\xE2\x82\xAC");
    EXPECT_GE((a + L"\u20ac").getCapacity(), 6);
    EXPECT_STREQ((L"\u20ac" + a).c_str(), "\xE2\x82\xAC" "ab");
    EXPECT_STREQ((a + a).c_str(), "abab");
    VString empty;
    VString joined = empty + empty;
    EXPECT_TRUE(joined.isEmpty());
    EXPECT_FALSE(sameBlock(joined, VString::empty));
}

// ---- Access ------------------------------------------------------------------------------

TEST(VString, ReadsBytesAndCodePoints)
{
    VString s(kMixed);
    EXPECT_EQ(s.length(), 10);
    EXPECT_EQ(s.uniLength(), 4);
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s.charAt(1), '\xC3');
    EXPECT_EQ(s[10], '\0');
    EXPECT_EQ(s.charAt(-1), '\0');
    EXPECT_EQ(s.charAt(11), '\0');
    const unsigned int expected[] = {0x61, 0xE9, 0x20AC, 0x1F600, 0};
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(s.uniCharAt(i), expected[i]) << i;
        EXPECT_EQ(s.wcharAt(i), static_cast<wchar_t>(expected[i])) << i;
    }
    EXPECT_EQ(s.uniCharAt(5), 0u);
    EXPECT_EQ(s.uniCharAt(-1), 0u);
    EXPECT_EQ(s.toUTF8(), s.c_str());
    // A sequence cut short by the terminator counts as the code point it yields.
    EXPECT_EQ(VString("a\xE2\x82").uniLength(), 2);
    EXPECT_EQ(VString("a\xE2\x82").uniCharAt(1), 0x2080u);
}

TEST(VString, Substr)
{
    struct Case {
        int position, length;
        const char* result;
    } cases[] = {
        {2, -1, "llo"}, {5, 1, ""},   {-1, 2, ""},       {0, 0, ""},   {0, 99, "hello"}, {1, 3, "ell"},
        {4, 5, "o"},    {6, -1, ""},  {1000, 1, ""},     {-7, -1, ""}, {0, 1, "h"},      {3, -9, "lo"},
    };
    VString s("hello");
    for (const Case& c : cases) {
        VString piece = s.substr(c.position, c.length);
        EXPECT_STREQ(piece.c_str(), c.result) << c.position << " " << c.length;
        EXPECT_LE(piece.length(), piece.getCapacity());
    }
    EXPECT_TRUE(sameBlock(s.substr(0, -1), s));
    EXPECT_TRUE(sameBlock(s.substr(0), s));
    EXPECT_TRUE(sameBlock(s.substr(9), VString::empty));
    EXPECT_EQ(s.substr(1, 3).getCapacity(), 3);
    VString copy = s.substr(0, 99);
    EXPECT_FALSE(sameBlock(copy, s));
}

TEST(VString, SubstrNeverReadsPastTheText)
{
    // Exactly sized heap block: ASan catches any read past the NUL.
    VString s("abc", VString::ToEnd);
    EXPECT_STREQ(s.substr(2, 0x7ffffffe).c_str(), "c");
    EXPECT_STREQ(s.uniSubstr(2, 0x7ffffffe).c_str(), "c");
    EXPECT_STREQ(s.substr(3, 5).c_str(), "");
    EXPECT_STREQ(s.uniSubstr(3, 5).c_str(), "");
}

TEST(VString, UniSubstr)
{
    struct Case {
        int position, length;
        const char* result;
    } cases[] = {
        {1, 2, "\xC3\xA9\xE2\x82\xAC"},
        {3, -1, "\xF0\x9F\x98\x80"},
        {0, 1, "a"},
        {4, 1, ""},
        {-1, 1, ""},
        {0, 0, ""},
        {2, 99, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    VString s(kMixed);
    for (const Case& c : cases)
        EXPECT_STREQ(s.uniSubstr(c.position, c.length).c_str(), c.result) << c.position << " " << c.length;
    EXPECT_TRUE(sameBlock(s.uniSubstr(0, -1), s));
    EXPECT_EQ(s.uniSubstr(1, 2).getCapacity(), 5);
    // Code points are re-encoded: a stray byte comes back as its two-byte form.
    EXPECT_STREQ(VString("x\x80y").uniSubstr(1, 1).c_str(), "\xC2\x80");
}

// ---- Conversion --------------------------------------------------------------------------

TEST(VString, ConvertsToUtf16AndUtf32)
{
    VString s(kMixed);
    EXPECT_EQ(units(s.toUTF16()), units(kMixed16));
    EXPECT_EQ(units(s.toUTF32()), units(kMixed32));
    EXPECT_EQ(units(s.toWChar()), units(L"a\u00e9\u20ac\U0001F600"));
    VString empty;
    EXPECT_EQ(empty.toUTF16()[0], 0);
    EXPECT_EQ(empty.toUTF32()[0], 0u);
}

TEST(VString, ConversionReflectsTheCurrentText)
{
    VString s("abc");
    const unsigned short* first = s.toUTF16();
    EXPECT_EQ(units(first), (std::vector<unsigned short>{'a', 'b', 'c'}));
    s.setLength(1);
    EXPECT_EQ(units(s.toUTF16()), (std::vector<unsigned short>{'a'}));
    s.append("\xF0\x9F\x98\x80xyz");
    EXPECT_EQ(units(s.toUTF16()), (std::vector<unsigned short>{'a', 0xD83D, 0xDE00, 'x', 'y', 'z'}));
    EXPECT_EQ(units(s.toUTF32()), (std::vector<unsigned int>{'a', 0x1F600, 'x', 'y', 'z'}));
}

TEST(VString, CopiesConvertIntoTheirOwnBuffers)
{
    VString a(kMixed);
    VString b = a;
    const unsigned short* fromA = a.toUTF16();
    const unsigned int* fromA32 = a.toUTF32();
    const unsigned short* fromB = b.toUTF16();
    EXPECT_NE(fromA, fromB);
    b.assign("changed");
    b.toUTF16();
    b.toUTF32();
    // a's buffers were not touched by b's requests.
    EXPECT_EQ(units(fromA), units(kMixed16));
    EXPECT_EQ(units(fromA32), units(kMixed32));
    EXPECT_STREQ(a.c_str(), kMixed);
}

TEST(VString, ConvertsConstStrings)
{
    const VString s("\xE2\x82\xAC");
    const VString copy = s;
    EXPECT_EQ(s.toUTF16()[0], 0x20AC);
    EXPECT_EQ(copy.toWChar()[0], static_cast<wchar_t>(0x20AC));
    EXPECT_STREQ(s.c_str(), copy.c_str());
}

TEST(VString, CopiesToCallerBuffers)
{
    VString s("hello");
    char bytes[8];
    std::memset(bytes, 'x', sizeof bytes);
    s.copyTo(bytes, 4);
    EXPECT_STREQ(bytes, "hel");
    s.copyTo(bytes, 8);
    EXPECT_STREQ(bytes, "hello");
    s.copyTo(bytes, 1);
    EXPECT_STREQ(bytes, "");

    VString mixed(kMixed);
    struct Case {
        int size;
        std::vector<unsigned short> expected16;
        std::vector<unsigned int> expected32;
    } cases[] = {
        {1, {}, {}},
        {3, {0x61, 0xE9}, {0x61, 0xE9}},
        {5, {0x61, 0xE9, 0x20AC, 0xD83D}, {0x61, 0xE9, 0x20AC, 0x1F600}},
        {20, units(kMixed16), units(kMixed32)},
    };
    for (const Case& c : cases) {
        unsigned short u16[20];
        unsigned int u32[20];
        wchar_t w[20];
        std::fill(std::begin(u16), std::end(u16), 0xAAAA);
        std::fill(std::begin(u32), std::end(u32), 0xAAAAAAAA);
        mixed.copyTo(u16, c.size);
        mixed.copyTo(u32, c.size);
        mixed.copyTo(w, c.size);
        EXPECT_EQ(units(u16), c.expected16) << c.size;
        EXPECT_EQ(units(u32), c.expected32) << c.size;
        EXPECT_EQ(units(reinterpret_cast<unsigned int*>(w)), c.expected32) << c.size;
    }
}

TEST(VString, ConvertsToAndFromPlatformStrings)
{
    int liveBefore = qxplatform::cfStrLiveCount();
    VString s(kMixed);
    const qxplatform::CFStr* platform = s.toCFString();
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(qxplatform::cfStrLength(platform), 5);
    VString back(platform);
    EXPECT_STREQ(back.c_str(), kMixed);
    EXPECT_EQ(back.getCapacity(), 4 * 5 + 4);
    qxplatform::cfStrRelease(platform);

    EXPECT_EQ(VString("bad \xC3").toCFString(), nullptr);
    EXPECT_EQ(VString("\xC0\x80").toCFString(), nullptr);
    EXPECT_TRUE(sameBlock(VString(static_cast<const qxplatform::CFStr*>(nullptr)), VString::empty));
    const qxplatform::CFStr* empty = VString("").toCFString();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(sameBlock(VString(empty), VString::empty));
    qxplatform::cfStrRelease(empty);
    EXPECT_EQ(qxplatform::cfStrLiveCount(), liveBefore);
}

// ---- Threads -----------------------------------------------------------------------------

namespace {

// A reusable meeting point: every thread waits until all have arrived, round after round.
class Rendezvous {
public:
    explicit Rendezvous(int threads) : m_threads(threads) {}
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        int generation = m_generation;
        if (++m_arrived == m_threads) {
            m_arrived = 0;
            ++m_generation;
            m_changed.notify_all();
            return;
        }
        m_changed.wait(lock, [&] { return m_generation != generation; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const int m_threads;
    int m_arrived = 0;
    int m_generation = 0;
};

} // namespace

TEST(VStringThreads, CopiesOfOneStringConvertAtTheSameTime)
{
    const VString shared(kMixed);
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    Rendezvous meet(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                meet.arriveAndWait();
                VString mine = shared;
                const unsigned short* u16 = mine.toUTF16();
                const unsigned int* u32 = mine.toUTF32();
                const wchar_t* w = mine.toWChar();
                // Every other thread has converted its own copy now; ours must be intact.
                meet.arriveAndWait();
                if (units(u16) != units(kMixed16) || units(u32) != units(kMixed32) ||
                    units(reinterpret_cast<const unsigned int*>(w)) != units(kMixed32))
                    failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_STREQ(shared.c_str(), kMixed);
    EXPECT_EQ(units(shared.toUTF16()), units(kMixed16));
}

TEST(VStringThreads, CopiesAreMadeChangedAndDroppedOnManyThreads)
{
    VString shared("base text");
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    Rendezvous meet(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            meet.arriveAndWait();
            for (int round = 0; round < kRounds; ++round) {
                VString copy = shared;
                VString whole = copy.substr(0, -1);
                VString assigned;
                assigned = whole;
                copy.append(static_cast<char>('a' + t));
                copy.insert(0, assigned);
                if (std::strcmp(copy.c_str(), ("base textbase text" + std::string(1, char('a' + t))).c_str()) != 0 ||
                    std::strcmp(assigned.c_str(), "base text") != 0)
                    failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_STREQ(shared.c_str(), "base text");
}
