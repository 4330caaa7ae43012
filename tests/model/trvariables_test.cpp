#include "model/TrVariables.h"

#include <gtest/gtest.h>

#include "base/vstringlist.h"
#include "base/vxml.h"
#include "model/TrParams.h"
#include "system/exception.h"

using Tr::TVarOrNumber;
using Vesk::VString;

namespace {

// Message of the exception a call raises, or "(none)".
template <typename F>
std::string thrownMessage(F&& call)
{
    try {
        call();
    } catch (const Tr::Exception& e) {
        return e.what();
    }
    return "(none)";
}

}  // namespace

// ---- Names and indexes ----

TEST(TrVariables, NamesMapToIndexes)
{
    struct Case {
        const char* name;
        int index;
    };
    const Case cases[] = {
        {"oo", 0},   {"pp", 1},   {"xx", 9},   {"OO", 0},   {"Xx", 9},   {"ga", 10},  {"GA", 10},
        {"gz", 35},  {"g0", 36},  {"g9", 45},  {"ha", 46},  {"ow", 320}, {"z9", 729}, {"zz", 719},
        {"ga5", 10}, {"oox", 0},  {"fa", -1},  {"a1", -1},  {"g-", -1},  {"g", -1},   {"", -1},
        {"o1", 10 + 8 * 36 + 27}, {"op", 10 + 8 * 36 + 15},  {"yy", 10 + 18 * 36 + 24},
        {"g ", -1},  {"{a", -1},  {"f9", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tr::getVariableIndex(VString(c.name)), c.index) << c.name;
        EXPECT_EQ(Tr::getVariableIndex(c.name), c.index) << c.name;
    }
    EXPECT_EQ(Tr::getVariableIndex(static_cast<const char*>(nullptr)), -1);
}

TEST(TrVariables, ExactNameNeedsTwoCharacters)
{
    EXPECT_EQ(Tr::TVariables_getIndex(VString("ga"), 0), 10);
    EXPECT_EQ(Tr::TVariables_getIndex(VString("ga5"), 1), -1);
    EXPECT_EQ(Tr::TVariables_getIndex(VString("g"), 0), -1);
    EXPECT_EQ(Tr::TVariables_getIndex(VString("xX"), 0), 9);
}

TEST(TrVariables, NameAtAPositionCountsFromOneOrZero)
{
    const VString text("a=ga+pp");
    EXPECT_EQ(Tr::getVariableIndexStr(text, 3), 10);
    EXPECT_EQ(Tr::getVariableIndexStr(text, 6), 1);
    EXPECT_EQ(Tr::getVariableIndexStr(text, 7), -1);  // only one character left
    EXPECT_EQ(Tr::getVariableIndexStr(text, 0), -1);
    EXPECT_EQ(Tr::getVariableIndexStr(text, 99), -1);
    EXPECT_EQ(Tr::getVariableIndexStr0(text, 2), 10);
    EXPECT_EQ(Tr::getVariableIndexStr0(text, 5), 1);
    EXPECT_EQ(Tr::getVariableIndexStr0(text, 0), -1);
}

TEST(TrVariables, IndexesMapToLowerCaseNames)
{
    struct Case {
        int index;
        const char* name;
    };
    const Case cases[] = {
        {0, "oo"}, {9, "xx"}, {10, "ga"}, {35, "gz"}, {36, "g0"}, {45, "g9"}, {46, "ha"},
        {320, "ow"}, {729, "z9"}, {730, ""}, {-1, ""}, {100000, ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Tr::getVariableNameFromIndex(c.index).c_str(), c.name) << c.index;
}

TEST(TrVariables, TheTenDoubledGlobalIndexesHaveNoName)
{
    for (int n = 0; n < 10; ++n) {
        const int index = 312 + 37 * n;
        EXPECT_STREQ(Tr::getVariableNameFromIndex(index).c_str(), "") << index;
        EXPECT_TRUE(Tr::isGlobalVariableIndex(index));
    }
    // Every other index round-trips through its name.
    int named = 0;
    for (int index = 0; index < Tr::VariableCount; ++index) {
        const VString name = Tr::getVariableNameFromIndex(index);
        if (name.isEmpty())
            continue;
        ++named;
        EXPECT_EQ(Tr::getVariableIndex(name), index) << name.c_str();
        EXPECT_EQ(Tr::getVariableIndex(name.toUpper()), index) << name.c_str();
    }
    EXPECT_EQ(named, Tr::VariableCount - 10);
    for (int index = -2; index <= Tr::VariableCount + 1; ++index)
        EXPECT_EQ(Tr::hasVariableName(index), Tr::getVariableNameFromIndex(index).isNotEmpty()) << index;
}

TEST(TrVariables, ClassifiesIndexesAndNames)
{
    EXPECT_TRUE(Tr::isLocalVariableIndex(0));
    EXPECT_TRUE(Tr::isLocalVariableIndex(9));
    EXPECT_FALSE(Tr::isLocalVariableIndex(10));
    EXPECT_FALSE(Tr::isLocalVariableIndex(-1));
    EXPECT_TRUE(Tr::isGlobalVariableIndex(10));
    EXPECT_TRUE(Tr::isGlobalVariableIndex(729));
    EXPECT_FALSE(Tr::isGlobalVariableIndex(730));
    EXPECT_TRUE(Tr::isValidVariableIndex(0));
    EXPECT_FALSE(Tr::isValidVariableIndex(730));
    EXPECT_TRUE(Tr::isLocalVariable(VString("qq")));
    EXPECT_FALSE(Tr::isLocalVariable(VString("ga")));
    EXPECT_TRUE(Tr::isGlobalVariable(VString("ga")));
    EXPECT_FALSE(Tr::isGlobalVariable(VString("qq")));
    EXPECT_FALSE(Tr::isGlobalVariable(VString("12")));
}

// ---- Reading and writing ----

TEST(TrVariables, ReadsAndWritesLocalsAndGlobals)
{
    Tr::TLocalVariables locals{};
    Tr::TGlobalVariables globals{};
    Tr::SetVariable(0, 5, locals, globals);
    Tr::SetVariable(9, -9, locals, globals);
    Tr::SetVariable(10, 100, locals, globals);
    Tr::SetVariable(729, 729, locals, globals);
    EXPECT_EQ(locals[0], 5);
    EXPECT_EQ(locals[9], -9);
    EXPECT_EQ(globals[0], 100);
    EXPECT_EQ(globals[719], 729);
    EXPECT_EQ(Tr::GetVariable(0, locals, globals), 5);
    EXPECT_EQ(Tr::GetVariable(10, locals, globals), 100);
    EXPECT_EQ(Tr::GetVariable(729, &locals, globals), 729);
    EXPECT_EQ(Tr::GetVariable(9, &locals, &globals), -9);
}

TEST(TrVariables, MissingArraysReadZeroAndDropWrites)
{
    Tr::TLocalVariables locals{};
    Tr::TGlobalVariables globals{};
    Tr::SetVariable(1, 7, nullptr, globals);
    Tr::SetVariable(11, 7, &locals, nullptr);
    EXPECT_EQ(Tr::GetVariable(1, nullptr, globals), 0);
    EXPECT_EQ(Tr::GetVariable(11, &locals, nullptr), 0);
    for (int v : locals)
        EXPECT_EQ(v, 0);
    for (int v : globals)
        EXPECT_EQ(v, 0);
}

// Indexes outside 0..729 would address memory beyond both arrays: they read 0 and writes to
// them are dropped (the invalid value's index -1 included).
TEST(TrVariables, IndexesOutsideTheSpaceReadZeroAndDropWrites)
{
    struct Guarded {
        int before[4];
        Tr::TLocalVariables locals;
        Tr::TGlobalVariables globals;
        int after[4];
    } g{};
    for (int index : {-1, -11, 730, 731, 100000, -2147483647 - 1, 2147483647}) {
        Tr::SetVariable(index, 42, g.locals, g.globals);
        Tr::SetVariable(index, 42, &g.locals, &g.globals);
        EXPECT_EQ(Tr::GetVariable(index, g.locals, g.globals), 0) << index;
        EXPECT_EQ(TVarOrNumber(TVarOrNumber::Variable, index).getValue(g.locals, g.globals), 0) << index;
    }
    TVarOrNumber invalid = TVarOrNumber::invalid;
    EXPECT_EQ(invalid.getValue(g.locals, g.globals), 0);
    EXPECT_EQ(Tr::GetVariableOrNumber(invalid, g.locals, g.globals), 0);
    for (int v : g.before)
        EXPECT_EQ(v, 0);
    for (int v : g.after)
        EXPECT_EQ(v, 0);
    for (int v : g.locals)
        EXPECT_EQ(v, 0);
    for (int v : g.globals)
        EXPECT_EQ(v, 0);
}

// ---- TVarOrNumber ----

TEST(TrVarOrNumber, ConstructorsAndSettersStoreNumberOrVariable)
{
    EXPECT_TRUE(TVarOrNumber().equalsNumber(0));
    EXPECT_TRUE(TVarOrNumber(7).equalsNumber(7));
    const TVarOrNumber v(5, 12);  // any kind but 0 is a variable
    EXPECT_TRUE(v.isVar());
    EXPECT_EQ(v.getKind(), 1);
    EXPECT_EQ(v.getVarIndex(), 12);
    TVarOrNumber x;
    x.init(0, -3);
    EXPECT_TRUE(x.equalsNumber(-3));
    x.setVariable(10);
    EXPECT_TRUE(x.isVar());
    EXPECT_EQ(x.getNumberOrVarIndex(), 10);
    EXPECT_FALSE(x.equalsNumber(10));
    x.invalidate();
    EXPECT_FALSE(x.isValid());
    EXPECT_TRUE(x.equals(TVarOrNumber::invalid));
    x.clear();
    EXPECT_TRUE(x.equals(TVarOrNumber::empty));
    EXPECT_TRUE(TVarOrNumber::empty.isNumber());
    EXPECT_EQ(TVarOrNumber::invalid.getVarIndex(), -1);
}

TEST(TrVarOrNumber, EqualityTreatsAllInvalidValuesAlike)
{
    EXPECT_TRUE(TVarOrNumber(1, -1).equals(TVarOrNumber(1, -5)));
    EXPECT_FALSE(TVarOrNumber(1, -1).equals(TVarOrNumber(0, -1)));
    EXPECT_FALSE(TVarOrNumber(5).equals(TVarOrNumber(1, 5)));
    EXPECT_TRUE(TVarOrNumber(1, 5).equals(TVarOrNumber(1, 5)));
    EXPECT_TRUE(TVarOrNumber(-1).equals(TVarOrNumber(-1)));  // a negative number is valid
}

TEST(TrVarOrNumber, ReadsTextsAsVariableOrNumber)
{
    struct Case {
        const char* text;
        int kind;
        int value;
    };
    const Case cases[] = {
        {"0x1F", 0, 31}, {"-12", 0, -12}, {"gb", 1, 11},  {"ff", 0, 0},     {"", 0, 0},
        {"QQ", 1, 2},    {"42abc", 0, 42}, {"+7", 0, 7},  {"x", 0, 0},      {"ga5", 1, 10},
        {"0x", 0, 0},    {"-0x10", 0, -16}, {"ab", 0, 0}, {"2147483648", 0, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        for (const TVarOrNumber& v : {TVarOrNumber(VString(c.text)), TVarOrNumber(c.text)}) {
            EXPECT_EQ(v.getKind(), c.kind) << c.text;
            EXPECT_EQ(v.getNumberOrVarIndex(), c.value) << c.text;
        }
    }
    EXPECT_TRUE(TVarOrNumber(static_cast<const char*>(nullptr)).equalsNumber(0));
}

TEST(TrVarOrNumber, ParsesAtAPositionAndCountsCharacters)
{
    struct Case {
        const char* text;
        int pos;  // 1-based
        bool hex;
        int taken;
        int kind;
        int value;
    };
    const Case cases[] = {
        {"pp=qq", 4, true, 2, 1, 2},    {"=0x10;", 2, true, 4, 0, 16}, {"=0x10;", 2, false, 1, 0, 0},
        {"a-5", 2, true, 2, 0, -5},     {"abc", 1, true, 0, 0, 0},     {"12", 3, true, 0, 0, 0},
        {"12", 0, true, 0, 0, 0},       {"z9", 1, false, 2, 1, 729},
    };
    for (const Case& c : cases) {
        TVarOrNumber out(1, 99);
        EXPECT_EQ(Tr::parseVarOrNumber(VString(c.text), c.pos, out, c.hex), c.taken) << c.text << " " << c.pos;
        EXPECT_EQ(out.getKind(), c.kind) << c.text;
        EXPECT_EQ(out.getNumberOrVarIndex(), c.value) << c.text;
        if (c.pos >= 1 && c.hex) {
            TVarOrNumber zeroBased(1, 99);
            EXPECT_EQ(zeroBased.parse(VString(c.text), c.pos - 1), c.taken) << c.text;
            EXPECT_TRUE(zeroBased.equals(out)) << c.text;
        }
    }
    TVarOrNumber v(3);
    EXPECT_EQ(v.parse(VString("12"), -1), 0);
    EXPECT_TRUE(v.equalsNumber(0));
}

TEST(TrVarOrNumber, TextFormsOfNumbersAndVariables)
{
    Tr::TGlobalTranslateParams globals;
    Tr::TLocalVariables locals{};
    locals[2] = -7;
    Tr::storeGlobal(globals.globals[1], 300);
    Tr::_TOutgoingActionParams params{};
    params.globalParams = &globals;
    params.locals = &locals;

    struct Case {
        TVarOrNumber value;
        const char* plain;      // varOrNumberToString
        const char* noParams;   // toString()
        const char* withParams; // toString(&params)
        const char* multi;      // toStringMultiNumberFormat(&params)
        const char* encoded2;   // EncodeVarOrNumber(value, 2)
    };
    const Case cases[] = {
        {TVarOrNumber(10), "10", "10", "10", "10 (0x0A)", "0A"},
        {TVarOrNumber(0), "0", "0", "0", "0 (0x00)", "00"},
        {TVarOrNumber(-1), "-1", "-1", "-1", "-1 (0xFFFFFFFF)", "FFFFFFFF"},
        {TVarOrNumber(0x1234), "4660", "4660", "4660", "4660 (0x1234)", "1234"},
        {TVarOrNumber(1, 2), "qq", "qq", "-7", "-7 (0xFFFFFFF9)", "qq"},
        {TVarOrNumber(1, 11), "gb", "gb", "300", "300 (0x12C)", "gb"},
        {TVarOrNumber(1, 312), "", "", "0", "0 (0x00)", ""},
        {TVarOrNumber::invalid, "", "", "0", "0 (0x00)", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Tr::varOrNumberToString(c.value).c_str(), c.plain);
        EXPECT_STREQ(c.value.toString().c_str(), c.noParams);
        EXPECT_STREQ(c.value.toString(&params).c_str(), c.withParams);
        EXPECT_STREQ(c.value.toStringMultiNumberFormat(&params).c_str(), c.multi);
        EXPECT_STREQ(Tr::EncodeVarOrNumber(c.value, 2).c_str(), c.encoded2);
    }
    EXPECT_STREQ(TVarOrNumber(1, 2).toStringMultiNumberFormat().c_str(), "qq");
    EXPECT_STREQ(TVarOrNumber(10).toStringMultiNumberFormat().c_str(), "10 (0x0A)");
    EXPECT_STREQ(Tr::EncodeVarOrNumber(TVarOrNumber(5), 4).c_str(), "0005");
    EXPECT_EQ(TVarOrNumber(1, 2).getValue(params), -7);
    EXPECT_EQ(TVarOrNumber(1, 11).getValue(params), 300);
    params.locals = nullptr;
    EXPECT_EQ(TVarOrNumber(1, 2).getValue(params), 0);
}

TEST(TrVarOrNumber, DecodesTheCompactField)
{
    struct Case {
        const char* text;
        int pos;
        int digits;
        int signExtend;
        int result;
        int kind;
        int value;
    };
    const Case cases[] = {
        {"FF", 0, 2, 1, 2, 0, -1},        {"7F", 0, 2, 1, 2, 0, 127},     {"80", 0, 2, 1, 2, 0, -128},
        {"FF", 0, 2, 0, 2, 0, 255},       {"ga", 0, 2, 1, 2, 1, 10},      {"xxga", 2, 4, 0, 2, 1, 10},
        {"ff10", 0, 4, 0, 4, 0, 0xFF10}, {"A ", 0, 2, 0, 2, 0, 10},       {" A", 0, 2, 0, 2, 0, 10},
        {"1", 0, 1, 0, 0, 0, 0},          {"7FFF", 0, 4, 1, 4, 0, 32767}, {"8000", 0, 4, 1, 4, 0, -32768},
        {"FFFFFFFF", 0, 8, 1, 8, 0, -1},  {"FFFFFFF", 0, 7, 1, 7, 0, -1}, {"12zz", 0, 2, 0, 2, 0, 0x12},
    };
    for (const Case& c : cases) {
        if (c.result == 0) {
            TVarOrNumber out;
            EXPECT_EQ(thrownMessage([&] { Tr::DecodeVarOrNumber(VString(c.text), c.pos, out, c.digits, c.signExtend); }),
                      "Wrong number format")
                << c.text;
            continue;
        }
        TVarOrNumber out(1, 99);
        EXPECT_EQ(Tr::DecodeVarOrNumber(VString(c.text), c.pos, out, c.digits, c.signExtend), c.result) << c.text;
        EXPECT_EQ(out.getKind(), c.kind) << c.text;
        EXPECT_EQ(out.getNumberOrVarIndex(), c.value) << c.text;
    }
    TVarOrNumber out;
    for (const char* bad : {"H-", "1G", "-1", "", "A"}) {
        EXPECT_EQ(thrownMessage([&] { Tr::DecodeVarOrNumber(VString(bad), 0, out, 2, 0); }), "Wrong number format")
            << bad;
    }
    EXPECT_EQ(thrownMessage([&] { Tr::DecodeVarOrNumber(VString("12"), 1, out, 2, 0); }), "Wrong number format");
    EXPECT_EQ(thrownMessage([&] { Tr::DecodeVarOrNumber(VString("12"), -1, out, 2, 0); }), "Wrong number format");
}

TEST(TrVarOrNumber, EncodedValuesDecodeBack)
{
    for (int n : {0, 1, 127, -128, -1, 0x7FFF}) {
        const TVarOrNumber value(n);
        const VString text = Tr::EncodeVarOrNumber(value, n < 0 ? 8 : 4);
        TVarOrNumber out;
        Tr::DecodeVarOrNumber(text, 0, out, text.length(), 0);
        EXPECT_TRUE(out.equals(value)) << n;
    }
}

TEST(TrVarOrNumber, XmlFormRoundTripsAndReportsWhatItRead)
{
    Vesk::VXmlElement root("Root");
    TVarOrNumber(1, 11).xmlSave(root, VString("a"), 0);
    TVarOrNumber(-5).xmlSave(root, VString("b"), 0);
    TVarOrNumber(10).xmlSave(root, VString("c"), 1);
    EXPECT_STREQ(root.getChildByName("a")->getStringAttribute("var").c_str(), "gb");
    EXPECT_STREQ(root.getChildByName("b")->getStringAttribute("num").c_str(), "-5");
    EXPECT_STREQ(root.getChildByName("c")->getStringAttribute("num").c_str(), "0x0A");

    Vesk::VXmlElement* child = nullptr;
    TVarOrNumber v;
    EXPECT_EQ(v.xmlLoad(root, VString("a"), &child), 1);
    EXPECT_EQ(child, root.getChildByName("a"));
    EXPECT_TRUE(v.equals(TVarOrNumber(1, 11)));
    EXPECT_EQ(v.xmlLoad(root, VString("b"), nullptr), 1);
    EXPECT_TRUE(v.equalsNumber(-5));
    EXPECT_EQ(v.xmlLoad(root, VString("c"), nullptr), 1);
    EXPECT_TRUE(v.equalsNumber(10));

    // A missing child or one without attributes leaves the value as it was.
    EXPECT_EQ(v.xmlLoad(root, VString("zz"), &child), 0);
    EXPECT_EQ(child, nullptr);
    EXPECT_TRUE(v.equalsNumber(10));
    Vesk::VXmlElement bare("bare");
    EXPECT_EQ(v.xmlLoad(&bare), 0);
    EXPECT_TRUE(v.equalsNumber(10));

    struct Case {
        const char* attribute;
        const char* value;
        int result;
        TVarOrNumber expected;
    };
    const Case cases[] = {
        {"num", "12", 1, TVarOrNumber(12)},          {"num", "12x", 0, TVarOrNumber(12)},
        {"num", "0x1F", 1, TVarOrNumber(31)},        {"num", "abc", 0, TVarOrNumber(0)},
        {"var", "QQ", 1, TVarOrNumber(1, 2)},        {"var", "qq9", 1, TVarOrNumber(1, 2)},
        {"var", "f1", 0, TVarOrNumber::invalid},     {"other", "1", 0, TVarOrNumber::invalid},
    };
    for (const Case& c : cases) {
        Vesk::VXmlElement e("e");
        e.setAttribute(c.attribute, c.value);
        TVarOrNumber loaded(500);
        EXPECT_EQ(loaded.xmlLoad(&e), c.result) << c.attribute << "=" << c.value;
        EXPECT_TRUE(loaded.equals(c.expected)) << c.attribute << "=" << c.value;
    }
}

// ---- Length-prefixed texts ----

TEST(TrStrings, EncodesLengthThenBytes)
{
    EXPECT_STREQ(Tr::EncodeString(VString("abc")).c_str(), "0003abc");
    EXPECT_STREQ(Tr::EncodeString(VString()).c_str(), "0000");
    EXPECT_STREQ(Tr::EncodeString(VString("a\nb")).c_str(), "0003a\nb");
    const VString big = VString::fill(70000, 'q');
    const VString encoded = Tr::EncodeString(big);
    EXPECT_EQ(encoded.length(), 4 + 65535);
    EXPECT_TRUE(encoded.startsWith("FFFF"));
    const VString tenBytes = VString::fill(0x1A, 'z');
    EXPECT_TRUE(Tr::EncodeString(tenBytes).startsWith("001A"));
}

TEST(TrStrings, DecodesAtAOneBasedPosition)
{
    struct Case {
        const char* text;
        int pos;
        int consumed;
        const char* out;
    };
    const Case cases[] = {
        {"0003abcXYZ", 1, 7, "abc"}, {"xx0002hi", 3, 6, "hi"},  {"0000", 1, 4, ""},
        {"000aabcdefghij", 1, 14, "abcdefghij"}, {"000Aabcdefghij", 1, 14, "abcdefghij"},
        {" 002ab", 1, 6, "ab"},      {"zzzzrest", 1, 4, ""},   {"0x12rest", 1, 4, ""},
    };
    for (const Case& c : cases) {
        VString out("unchanged");
        EXPECT_EQ(Tr::DecodeString(VString(c.text), c.pos, out), c.consumed) << c.text;
        EXPECT_STREQ(out.c_str(), c.out) << c.text;
    }
}

TEST(TrStrings, ShortFieldsRaiseWrongStringFormat)
{
    struct Case {
        const char* text;
        int pos;
    };
    const Case cases[] = {
        {"0005abc", 1}, {"000", 1}, {"", 1}, {"0003abc", 2}, {"0003abc", 0}, {"0003abc", -3}, {"FFFF", 1},
    };
    for (const Case& c : cases) {
        VString out("unchanged");
        EXPECT_EQ(thrownMessage([&] { Tr::DecodeString(VString(c.text), c.pos, out); }), "Wrong string format")
            << c.text << " at " << c.pos;
        EXPECT_STREQ(out.c_str(), "unchanged");
    }
}

TEST(TrStrings, EncodedTextsDecodeBackWhole)
{
    for (const char* text : {"", "a", "line\r\nbreak", "0004", "\xC3\xA4\xC3\xB6"}) {
        const VString encoded = Tr::EncodeString(VString(text)) + "tail";
        VString out;
        EXPECT_EQ(Tr::DecodeString(encoded, 1, out), encoded.length() - 4);
        EXPECT_STREQ(out.c_str(), text);
    }
}

// ---- Variable references in texts ----

class TrFormatVariables : public ::testing::Test {
protected:
    TrFormatVariables()
    {
        locals[0] = 65;   // oo
        locals[1] = 300;  // pp
        globals[0] = 10;  // ga
        globals[1] = -5;  // gb
    }

    VString format(const char* text, Vesk::VStringList* warnings)
    {
        return Tr::FormatVariables(VString(text), locals, globals, warnings);
    }

    Tr::TLocalVariables locals{};
    Tr::TGlobalVariables globals{};
};

TEST_F(TrFormatVariables, ExpandsSectionsWithTheirFormats)
{
    struct Case {
        const char* text;
        const char* expected;
        const char* warnings;  // each followed by '\n'
    };
    const Case cases[] = {
        {"%ga%", "10", ""},
        {"%d ga%", "10", ""},
        {"%x ga%", "a", ""},
        {"%X ga%", "A", ""},
        {"%04X ga%", "000A", ""},
        {"%5d ga%", "   10", ""},
        {"%c oo%", "A", ""},
        {"%%", "%", ""},
        {"%65%", "65", ""},
        {"%0x10%", "16", ""},
        {"%04d gb%", "00-5", ""},
        {"%x gb%", "fffffffb", ""},
        {"%2d pp%", "300", ""},
        {"a %ga% b %% c %pp%!", "a 10 b % c 300!", ""},
        {"%GA%", "10", ""},
        {"%ga5%", "10", ""},
        {"%  d   ga  %", "", "syntax error: 'ga'\nnot a variable: 'd'\nUnknown format specifier:  \n"},
        {"plain", "plain", ""},
        {"", "", ""},
        {"100%", "100", "unterminated % section. Specify %% for a single percent character.\n"},
        {"a %ga", "a ", "unterminated % section. Specify %% for a single percent character.\n"},
        {"%q%", "0", "not a variable: 'q'\n"},
        {"%c pp%", "?", "ANSI value out of range: pp=300. Using ?.\n"},
        {"%c gc%", "?", "ANSI value out of range: gc=0. Using ?.\n"},
        {"%s ga%", "", "Unknown format specifier: s\n"},
        {"%2c oo%", "", "Unknown format specifier: 2c\n"},
        {"%0d ga%", "10", "Warning: malformed format: length 0 is ignored.\n"},
        {"%-4d ga%", "10", "Unknown extra format specifiers: -4d\n"},
        {"%4.2d ga%", "10", "Unknown extra format specifiers: 4.2d\n"},
        {"%d ga x%", "10", "syntax error: 'x'\n"},
        {"%d ga x y%", "10", "syntax error: 'y'\n"},
    };
    for (const Case& c : cases) {
        Vesk::VStringList warnings;
        EXPECT_STREQ(format(c.text, &warnings).c_str(), c.expected) << c.text;
        EXPECT_STREQ(warnings.getText().c_str(), c.warnings) << c.text;
        // Without a list the same text comes out, silently.
        EXPECT_STREQ(format(c.text, nullptr).c_str(), c.expected) << c.text;
    }
}

// A blank before the closing sign or after a third token must not turn the section's name
// into an empty token: the last token given is what the warning and the name use.
TEST_F(TrFormatVariables, TrailingBlanksDoNotEmptyTheName)
{
    struct Case {
        const char* text;
        const char* expected;
        const char* warnings;
    };
    const Case cases[] = {
        {"%ga %", "10", ""},
        {"%d ga %", "10", ""},
        {"%04X ga  %", "000A", ""},
        {"%d ga x %", "10", "syntax error: 'x'\n"},
    };
    for (const Case& c : cases) {
        Vesk::VStringList warnings;
        EXPECT_STREQ(format(c.text, &warnings).c_str(), c.expected) << c.text;
        EXPECT_STREQ(warnings.getText().c_str(), c.warnings) << c.text;
    }
}

// Widths are capped at 256 and their digits cannot overflow, so a crafted format can neither
// make a huge text nor wrap the width negative.
TEST_F(TrFormatVariables, CapsTheFieldWidth)
{
    struct Case {
        const char* text;
        int length;
    };
    const Case cases[] = {
        {"%256d ga%", 256},
        {"%257d ga%", 256},
        {"%999999999999999999999d ga%", 256},
        {"%04294967306d ga%", 256},
        {"%2147483648X ga%", 256},
    };
    for (const Case& c : cases) {
        Vesk::VStringList warnings;
        const VString out = format(c.text, &warnings);
        EXPECT_EQ(out.length(), c.length) << c.text;
        EXPECT_TRUE(out.endsWith("10") || out.endsWith("A")) << c.text;
        EXPECT_EQ(warnings.getCount(), 0) << c.text;
    }
}
