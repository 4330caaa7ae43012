#include "base/vjson.h"

#include "base/vstream.h"
#include "tests/support/sample_var.h"
#include "tests/support/scoped_locale.h"
#include "tests/support/small_stack.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <limits>
#include <set>
#include <string>
#include <vector>

using Vesk::CharPointer;
using Vesk::JSONFormatter;
using Vesk::JSONParser;
using Vesk::VJSON;
using Vesk::VMemOutputStream;
using Vesk::VResult;
using Vesk::VString;
using Vesk::VVar;

namespace {

std::string str(const VString& s) { return s.c_str(); }
std::string messageOf(const VResult& r) { return r.getMessage().c_str(); }

// Reads any single value the way the settings store's callers do.
VVar readValue(const char* text)
{
    VVar value;
    const VResult r = VJSON::fromString(text, value);
    EXPECT_TRUE(static_cast<bool>(r)) << text << ": " << messageOf(r);
    return value;
}

std::string readString(const char* text) { return str(readValue(text).toString()); }

std::string dataDir()
{
    const char* env = std::getenv("QX_TEST_DATA");
    return std::string(env ? env : QX_SOURCE_DIR "/tests/data") + "/json";
}

std::vector<std::string> caseFiles(const char* prefix)
{
    std::vector<std::string> names;
    DIR* dir = opendir(dataDir().c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".json") == 0)
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Reads one case file as the system reads its files (byte-order marks recognised) and parses
// it as a single value.
VResult readCase(const std::string& name, VVar& value)
{
    VString text;
    EXPECT_TRUE(text.readFromFile(VString((dataDir() + "/" + name).c_str()))) << name;
    return VJSON::fromString(text, value);
}

// Whatever reads, written in both forms, reads back and writes the same text again.
void expectStableRoundTrip(const VVar& value, const std::string& context)
{
    for (unsigned flags : {0u, 7u}) {
        const VString written = VJSON::toString(value, flags);
        VVar again;
        const VResult r = VJSON::fromString(written, again);
        ASSERT_TRUE(static_cast<bool>(r)) << context << " flags " << flags << ": "
                                          << messageOf(r) << " in " << str(written);
        EXPECT_EQ(str(VJSON::toString(again, flags)), str(written)) << context;
    }
}

} // namespace

// ---- Cursor ------------------------------------------------------------------------------

TEST(VJSONCursor, DecodesLeniently)
{
    struct Case {
        const char* bytes;
        std::vector<unsigned int> codePoints;
    } cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
        {"\x80\x85", {0, 5}},                 // stray continuation bytes: their low 7 bits
        {"\xC3" "a", {3, 'a'}},               // cut short: the bits so far, then the byte
        {"\xE2\x82" "b", {0x82, 'b'}},
        {"\xF8\x80\x80\x80", {0}},            // 0xF8 and above take three bytes as well
        {"\xFF\xBF\xBF\xBF", {0x1FFFFF}},
        {"\xC0\x80" "x", {0, 'x'}},
    };
    for (const Case& c : cases) {
        CharPointer cursor(c.bytes);
        for (unsigned int expected : c.codePoints) {
            EXPECT_EQ(*cursor, expected) << c.bytes;
            EXPECT_EQ(cursor.getAndAdvance(), expected) << c.bytes;
        }
        EXPECT_EQ(*cursor.getAddress(), 0) << c.bytes;
    }
}

TEST(VJSONCursor, StaysAtTheEndAndSkipsOnlyJsonBlanks)
{
    const char text[] = "";
    CharPointer end(text);
    EXPECT_EQ(end.getAndAdvance(), 0u);
    EXPECT_EQ(end.getAndAdvance(), 0u);
    EXPECT_EQ(end.getAddress(), text);

    CharPointer blanks(" \t\n\v\f\r\xC2\xA0x");
    blanks.skipWhitespace();
    EXPECT_EQ(blanks.getAndAdvance(), 0xA0u);
}

// ---- Reading -----------------------------------------------------------------------------

TEST(VJSON, ParseReadsObjectsAndArraysOnly)
{
    VVar value = 5;
    EXPECT_TRUE(static_cast<bool>(VJSON::parse("", value)));
    EXPECT_EQ(value.getType(), VVar::Void);
    value = 5;
    EXPECT_TRUE(static_cast<bool>(VJSON::parse(" \r\n\t", value)));
    EXPECT_EQ(value.getType(), VVar::Void);

    const VResult number = VJSON::parse("42", value);
    EXPECT_FALSE(static_cast<bool>(number));
    EXPECT_EQ(messageOf(number), "Expected '{' or '[': \"2\"");
    EXPECT_TRUE(static_cast<bool>(VJSON::fromString("42", value)));
    EXPECT_EQ(static_cast<int>(value), 42);

    EXPECT_TRUE(static_cast<bool>(VJSON::parse(" {\"a\":1} trailing", value)));
    EXPECT_EQ(static_cast<int>(value["a"]), 1);
    EXPECT_TRUE(VJSON::parse("[1,[2,{\"x\":\"y\"}]]").equalsWithSameType(
        readValue("[1, [2, {\"x\": \"y\"}]]")));
}

TEST(VJSON, ReadsScalarsOfEveryKind)
{
    struct Case {
        const char* text;
        VVar::Type type;
        const char* asText;
    } cases[] = {
        {"2147483647", VVar::Int, "2147483647"},
        {"-2147483647", VVar::Int, "-2147483647"},
        {"2147483648", VVar::Int64, "2147483648"},
        {"-2147483648", VVar::Int64, "-2147483648"},
        {"9223372036854775807", VVar::Int64, "9223372036854775807"},
        {"18446744073709551615", VVar::Int64, "-1"}, // wraps, as stored files expect
        {"007", VVar::Int, "7"},
        {"-0", VVar::Int, "0"},
        {"- 5", VVar::Int, "-5"},
        {"-\t\n5", VVar::Int, "-5"},
        {"1.5e3", VVar::Double, "1500.00000000000000000000"},
        {"-0.5", VVar::Double, "-0.50000000000000000000"},
        {"2.", VVar::Double, "2.00000000000000000000"},
        {"1E2", VVar::Double, "100.00000000000000000000"},
        {"true", VVar::Bool, "1"},
        {"false", VVar::Bool, "0"},
        {"null", VVar::Null, "null"},
        {"\"x\"", VVar::String, "x"},
        {"'x'", VVar::String, "x"},
        {" \v\f\"padded\" \t", VVar::String, "padded"},
    };
    for (const Case& c : cases) {
        const VVar v = readValue(c.text);
        EXPECT_EQ(v.getType(), c.type) << c.text;
        EXPECT_EQ(str(v.toString()), c.asText) << c.text;
    }
}

TEST(VJSON, NumbersEndAtSeparatorsOrFail)
{
    const VVar list = readValue("[1 ,2\t,3\n]");
    EXPECT_EQ(list.size(), 3);
    const VVar object = readValue("{\"a\":1}");
    EXPECT_EQ(static_cast<int>(object["a"]), 1);
}

TEST(VJSON, ReadsStringsWithEscapes)
{
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"\"\\a\\b\\f\\n\\r\\t\"", "\a\b\f\n\r\t"},
        {"\"\\u00e9\\u00C9\"", "\xC3\xA9\xC3\x89"},
        {"\"\\x\\q\\/\\\\\\\"\\'\"", "xq/\\\"'"},
        {"\"a\tb\"", "a\tb"},                 // raw control characters are taken as they are
        {"\"it's\"", "it's"},
        {"'say \"hi\"'", "say \"hi\""},
        {"'\\''", "'"},
        {"\"\\\xC3\xA9\"", "\xC3\xA9"},       // an escaped non-ASCII character stands for itself
        {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"\"\"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readString(c.text), c.value) << c.text;
}

TEST(VJSON, JoinsEscapedSurrogatePairs)
{
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud834\\udd1e\"", "\xF0\x9D\x84\x9E"},
        {"\"\\uDBFF\\uDFFF\"", "\xF4\x8F\xBF\xBF"},
        // Halves that do not form a pair stay apart, each encoded on its own.
        {"\"\\uD83D\"", "\xED\xA0\xBD"},
        {"\"\\uD83Dx\"", "\xED\xA0\xBDx"},
        {"\"\\uD83D\\u0041\"", "\xED\xA0\xBD" "A"},
        {"\"\\uDE00\\uD83D\"", "\xED\xB8\x80\xED\xA0\xBD"},
        {"\"\\uD83D\\uD83D\\uDE00\"", "\xED\xA0\xBD\xF0\x9F\x98\x80"},
        {"\"\\uD83D\\\\uDE00\"", "\xED\xA0\xBD\\uDE00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readString(c.text), c.value) << c.text;
}

TEST(VJSON, AcceptsTrailingCommasAndRepeatedNames)
{
    EXPECT_EQ(readValue("[1,2,]").size(), 2);
    EXPECT_EQ(readValue("[]").size(), 0);
    EXPECT_EQ(readValue("{\"a\":1,}").size(), 1);
    const VVar repeated = readValue("{\"a\":1,\"b\":2,\"a\":3}");
    ASSERT_EQ(repeated.size(), 2);
    EXPECT_EQ(str(repeated.getPropertyName(0)), "a");
    EXPECT_EQ(static_cast<int>(repeated.getPropertyValue(0)), 3);
    EXPECT_EQ(str(repeated.getPropertyName(1)), "b");
}

TEST(VJSON, ReportsEachFailureWithItsText)
{
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[", "Unexpected end-of-input in array declaration"},
        {"[1,", "Unexpected end-of-input in array declaration"},
        {"{", "Unexpected end-of-input in object declaration"},
        {"{\"a\":1,", "Unexpected end-of-input in object declaration"},
        {"[1,2", "Expected object array item, but found: \"\""},
        {"[1 2]", "Expected object array item, but found: \"2]\""},
        {"[true:2]", "Expected object array item, but found: \":2]\""},
        {"[1:2]", "Syntax error in number: \"1:2]\""},
        {"{\"a\"", "Expected ':', but found: \"\""},
        {"{\"a\" 1}", "Expected ':', but found: \"1}\""},
        {"{'a':1}", "Expected object member declaration, but found: \"'a':1}\""},
        {"{a:1}", "Expected object member declaration, but found: \"a:1}\""},
        {"{\"\":1}", "Expected object member declaration, but found: \"\"\":1}\""},
        {"{\"a\":1 \"b\":2}", "Expected object member declaration, but found: \"\"b\":2}\""},
        {"{\"a\":1]", "Expected object member declaration, but found: \"]\""},
        {"[+5]", "Syntax error: \"+5]\""},
        {"[.5]", "Syntax error: \".5]\""},
        {"[,]", "Syntax error: \",]\""},
        {"[tru]", "Syntax error: \"tru]\""},
        {"[nul", "Syntax error: \"nul\""},
        {"[undefined]", "Syntax error: \"undefined]\""},
        {"[- x]", "Syntax error: \"- x]\""},
        {"[12abc]", "Syntax error in number: \"12abc]\""},
        {"[0x1]", "Syntax error in number: \"0x1]\""},
        {"[1 23456789012345678901234567890]",
         "Expected object array item, but found: \"23456789012345678901\""},
        {"[\"\\u12G4\"]", "Syntax error in unicode escape sequence"},
        {"[\"\\u12\"]", "Syntax error in unicode escape sequence"},
        {"[\"abc", "Unexpected end-of-input in string constant"},
        {"[\"a\\u0000b\"]", "Unexpected end-of-input in string constant"},
        {"[\"a\\", "Unexpected end-of-input in string constant"},
        {"[\"\x80\"]", "Unexpected end-of-input in string constant"},
        {"xyz", "Expected '{' or '[': \"yz\""},
        {"\xC3\xA9!", "Expected '{' or '[': \"!\""},
    };
    for (const Case& c : cases) {
        VVar value;
        const VResult r = VJSON::parse(c.text, value);
        EXPECT_FALSE(static_cast<bool>(r)) << c.text;
        EXPECT_EQ(messageOf(r), c.message) << c.text;
    }
}

TEST(VJSON, FailureKeepsWhatWasReadBefore)
{
    VVar value;
    EXPECT_FALSE(static_cast<bool>(VJSON::parse("[1,2,x]", value)));
    ASSERT_EQ(value.getType(), VVar::Array);
    ASSERT_EQ(value.size(), 3);
    EXPECT_EQ(static_cast<int>(value[1]), 2);
    EXPECT_EQ(value[2].getType(), VVar::Void);
    EXPECT_FALSE(static_cast<bool>(VJSON::parse("{\"a\":{\"b\":1,\"c\":}}", value)));
    EXPECT_EQ(static_cast<int>(value["a"]["b"]), 1);
    EXPECT_TRUE(value["a"].hasProperty("c"));

    EXPECT_EQ(VJSON::parse("[1,2,x]").getType(), VVar::Void);
    EXPECT_EQ(VJSON::parse("[1]").size(), 1);
}

TEST(VJSON, FromStringReadsOneValueAndRefusesTrailingText)
{
    VVar value;
    EXPECT_TRUE(static_cast<bool>(VJSON::fromString(" [1] \r\n", value)));
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"1 2", "unexpected trailing text: \"2\""},
        {"{} x", "unexpected trailing text: \"x\""},
        {"true1", "unexpected trailing text: \"1\""},
        {"[1]]]]]]]]]]]]]]]]]]]]]]]]]", "unexpected trailing text: \"]]]]]]]]]]]]]]]]]]]]\""},
        {"", "Syntax error: \"\""},
        {"   ", "Syntax error: \"\""},
        {"undefined", "Syntax error: \"undefined\""},
    };
    for (const Case& c : cases) {
        const VResult r = VJSON::fromString(c.text, value);
        EXPECT_FALSE(static_cast<bool>(r)) << c.text;
        EXPECT_EQ(messageOf(r), c.message) << c.text;
    }
}

TEST(VJSON, ParseQuotedStringNeedsAQuoteAtTheCursor)
{
    VVar value;
    CharPointer single("'ab\"c' rest");
    EXPECT_TRUE(static_cast<bool>(VJSON::parseQuotedString(single, value)));
    EXPECT_EQ(str(value.toString()), "ab\"c");
    EXPECT_EQ(std::string(single.getAddress()), " rest");

    CharPointer bare("abc");
    const VResult r = VJSON::parseQuotedString(bare, value);
    EXPECT_FALSE(static_cast<bool>(r));
    EXPECT_EQ(messageOf(r), "not a quoted string");
    CharPointer blank(" \"x\"");
    EXPECT_FALSE(static_cast<bool>(VJSON::parseQuotedString(blank, value)));
}

TEST(VJSON, StepsLeaveTheCursorAfterWhatTheyRead)
{
    VVar value;
    CharPointer literal("true, 1");
    EXPECT_TRUE(static_cast<bool>(JSONParser::parseAny(literal, value)));
    EXPECT_EQ(std::string(literal.getAddress()), ", 1");
    CharPointer number("123]");
    EXPECT_TRUE(static_cast<bool>(JSONParser::parseNumber(number, value, true)));
    EXPECT_EQ(static_cast<int>(value), -123);
    EXPECT_EQ(std::string(number.getAddress()), "]");
    CharPointer real("2.5e1x");
    EXPECT_TRUE(static_cast<bool>(JSONParser::parseNumber(real, value, false)));
    EXPECT_EQ(static_cast<double>(value), 25.0);
    EXPECT_EQ(std::string(real.getAddress()), "x");
    CharPointer array("1, 2] tail");
    EXPECT_TRUE(static_cast<bool>(JSONParser::parseArray(array, value)));
    EXPECT_EQ(value.size(), 2);
    EXPECT_EQ(std::string(array.getAddress()), " tail");
    CharPointer object("\"k\": 'v'}");
    EXPECT_TRUE(static_cast<bool>(JSONParser::parseObject(object, value)));
    EXPECT_EQ(str(value["k"].toString()), "v");
    CharPointer string("a'b\" rest");
    EXPECT_TRUE(static_cast<bool>(JSONParser::parseString('"', string, value)));
    EXPECT_EQ(str(value.toString()), "a'b");
    EXPECT_EQ(messageOf(JSONParser::createFail("oops", nullptr)), "oops");
    CharPointer at("0123456789012345678901234");
    EXPECT_EQ(messageOf(JSONParser::createFail("oops", &at)), "oops: \"01234567890123456789\"");
}

TEST(VJSON, RefusesNestingDeeperThanTheLimit)
{
    runOnSmallStack([] {
        const int limit = JSONParser::MaxDepth;
        const std::string fits = std::string(limit, '[') + std::string(limit, ']');
        VVar value;
        EXPECT_TRUE(static_cast<bool>(VJSON::parse(fits.c_str(), value)));
        EXPECT_TRUE(static_cast<bool>(VJSON::fromString(fits.c_str(), value)));

        const std::string deeper = std::string(limit + 1, '[') + std::string(limit + 1, ']');
        const VResult r = VJSON::parse(deeper.c_str(), value);
        EXPECT_FALSE(static_cast<bool>(r));
        EXPECT_EQ(messageOf(r), "Syntax error: \"[]]]]]]]]]]]]]]]]]]]\"");

        std::string members;
        for (int i = 0; i < limit; ++i)
            members += "{\"k\":";
        const std::string closers(limit, '}');
        EXPECT_TRUE(static_cast<bool>(VJSON::parse((members + "1" + closers).c_str(), value)));
        members += "{\"k\":";
        EXPECT_FALSE(static_cast<bool>(VJSON::parse((members + "1}" + closers).c_str(), value)));
        EXPECT_FALSE(static_cast<bool>(VJSON::fromString(std::string(200000, '[').c_str(), value)));
    });
}

// ---- Writing -----------------------------------------------------------------------------

TEST(VJSON, WritesOneLineAndMultiLineForms)
{
    const VVar v = sampleObject();
    EXPECT_EQ(str(VJSON::toString(v, 7)), "{\"a\":1,\"b\":[2,3]}");
    EXPECT_EQ(str(VJSON::toString(v, 1)), "{\"a\":1,\"b\":[2,3]}");
    const char* multiLine = "{\r\n"
                            "  \"a\" : 1,\r\n"
                            "  \"b\" : [\r\n"
                            "    2,\r\n"
                            "    3\r\n"
                            "  ]\r\n"
                            "}";
    EXPECT_EQ(str(VJSON::toString(v, 0)), multiLine);
    EXPECT_EQ(str(VJSON::toString(v, 2)), multiLine);
    EXPECT_EQ(str(VJSON::toString(v, 4)), "{\r\n"
                                          "  \"a\":1,  \"b\":[\r\n"
                                          "    2,    3\r\n"
                                          "  ]\r\n"
                                          "}");
}

TEST(VJSON, WritesEmptyContainersClosedAtOnce)
{
    VVar v(VVar::Object);
    v.setProperty("list", VVar(VVar::Array));
    v.setProperty("map", VVar(VVar::Object));
    EXPECT_EQ(str(VJSON::toString(v, 7)), "{\"list\":[],\"map\":{}}");
    EXPECT_EQ(str(VJSON::toString(v, 0)), "{\r\n  \"list\" : [],\r\n  \"map\" : {}\r\n}");
    EXPECT_EQ(str(VJSON::toString(VVar(VVar::Array), 0)), "[]");
    EXPECT_EQ(str(VJSON::toString(VVar(VVar::Object), 0)), "{}");
}

TEST(VJSON, WritesScalarsByKind)
{
    struct Case {
        VVar value;
        const char* json;
    } cases[] = {
        {VVar(), "null"},
        {VVar(VVar::Null), "null"},
        {VVar(VVar::Undefined), "undefined"},
        {VVar(true), "true"},
        {VVar(false), "false"},
        {VVar(-12), "-12"},
        {VVar(-9223372036854775807LL - 1), "-9223372036854775808"},
        {VVar(1.0), "1.00000000000000000000"},
        {VVar(0.5), "0.50000000000000000000"},
        {VVar(std::numeric_limits<double>::quiet_NaN()), "null"},
        {VVar(std::numeric_limits<double>::infinity()), "null"},
        {VVar(-std::numeric_limits<double>::infinity()), "null"},
        {VVar("a\"b"), "\"a\\\"b\""},
        {VVar("\xC3\xA9"), "\"\\u00E9\""},
        {VVar("\xF0\x9F\x98\x80"), "\"\\uD83D\\uDE00\""},
        {VVar("a/b\\c"), "\"a/b\\\\c\""},
        {VVar("\a\b\t\n\f\r"), "\"\\a\\b\\t\\n\\f\\r\""},
        {VVar("\x01\x0B\x1F\x7F~ "), "\"\\u0001\\u000B\\u001F\\u007F~ \""},
        {VVar("\xEF\xBF\xBF"), "\"\\uFFFF\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(VJSON::toString(c.value, 0)), c.json);
        EXPECT_EQ(str(VJSON::toString(c.value, 7)), c.json);
    }
}

TEST(VJSON, NonFiniteDoublesReadBackAsNull)
{
    VVar v(VVar::Array);
    v.append(std::numeric_limits<double>::quiet_NaN());
    v.append(-std::numeric_limits<double>::infinity());
    v.append(1.5);
    VVar back;
    ASSERT_TRUE(static_cast<bool>(VJSON::parse(VJSON::toString(v, 7), back)));
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0].getType(), VVar::Null);
    EXPECT_EQ(back[1].getType(), VVar::Null);
    EXPECT_EQ(static_cast<double>(back[2]), 1.5);
}

TEST(VJSON, EscapeStringWritesTheInsideOfAString)
{
    EXPECT_EQ(str(VJSON::escapeString("")), "");
    EXPECT_EQ(str(VJSON::escapeString("say \"\xC3\xA9\"\n")), "say \\\"\\u00E9\\\"\\n");
    // Long text goes out in chunks; nothing may be lost at their borders.
    std::string longText, expected;
    for (int i = 0; i < 300; ++i) {
        longText += "ab\xF0\x9F\x98\x80\"";
        expected += "ab\\uD83D\\uDE00\\\"";
    }
    EXPECT_EQ(str(VJSON::escapeString(longText.c_str())), expected);
}

TEST(VJSON, FormatterStepsWriteIntoTheStream)
{
    VMemOutputStream stream;
    JSONFormatter::write(stream, sampleObject(), 4, 0);
    EXPECT_EQ(str(stream.GetText()), "{\r\n"
                                     "      \"a\" : 1,\r\n"
                                     "      \"b\" : [\r\n"
                                     "        2,\r\n"
                                     "        3\r\n"
                                     "      ]\r\n"
                                     "    }");
    VMemOutputStream array;
    JSONFormatter::writeArray(array, *sampleObject()["b"].getArray(), 0, 7);
    EXPECT_EQ(str(array.GetText()), "[2,3]");
    VMemOutputStream object;
    JSONFormatter::writeObject(object, sampleObject(), 0, 1);
    EXPECT_EQ(str(object.GetText()), "{\"a\":1,\"b\":[2,3]}");
    VMemOutputStream text;
    JSONFormatter::writeString(text, CharPointer("\t\xC3\xA9"));
    EXPECT_EQ(str(text.GetText()), "\\t\\u00E9");
}

TEST(VJSON, WrittenValuesReadBackEqual)
{
    VVar v(VVar::Object);
    v.setProperty("na\"me", "quote");
    v.setProperty("text", "tab\there \xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC \a");
    v.setProperty("int", -7);
    v.setProperty("big", 1LL << 40);
    v.setProperty("double", 0.25);
    v.setProperty("yes", true);
    v.setProperty("none", VVar(VVar::Null));
    VVar list(VVar::Array);
    list.append("a");
    list.append(VVar(VVar::Object));
    list.append(sampleObject());
    v.setProperty("list", list);
    for (unsigned flags : {0u, 1u, 4u, 7u}) {
        VVar back;
        const VResult r = VJSON::parse(VJSON::toString(v, flags), back);
        ASSERT_TRUE(static_cast<bool>(r)) << messageOf(r);
        EXPECT_TRUE(back.equalsWithSameType(v)) << flags;
        EXPECT_EQ(str(back.getPropertyName(0)), "na\"me");
    }
}

TEST(VJSON, WritesDeepTreesWithoutRecursion)
{
    runOnSmallStack([] {
        auto nested = [](int depth) {
            VVar root(VVar::Array);
            VVar* level = &root;
            for (int i = 1; i < depth; ++i) {
                level->append(VVar(VVar::Array));
                level = &(*level)[0];
            }
            return root;
        };
        const int depth = 50000;
        EXPECT_EQ(str(VJSON::toString(nested(depth), 7)),
                  std::string(depth, '[') + std::string(depth, ']'));
        // Multi-line, every level but the innermost takes two line ends and its indentation.
        const long long levels = 999;
        EXPECT_EQ(VJSON::toString(nested(levels + 1), 0).length(),
                  2 * levels * levels + 6 * levels + 2);
    });
}

// ---- Files and locale --------------------------------------------------------------------

class VJSONFile : public TempFolderTest {};

TEST_F(VJSONFile, ParseFileReadsTheFileOrReportsIt)
{
    writeBytes("settings.json", "\xEF\xBB\xBF{\"a\": [1, \"\xC3\xA9\"]}");
    const VString file(path("settings.json").c_str());
    VVar value;
    EXPECT_TRUE(static_cast<bool>(VJSON::parseFile(file, value)));
    EXPECT_EQ(str(value["a"][1].toString()), "\xC3\xA9");
    EXPECT_EQ(VJSON::parseFile(file)["a"].size(), 2);

    writeBytes("broken.json", "{\"a\": [1,");
    EXPECT_EQ(VJSON::parseFile(VString(path("broken.json").c_str())).getType(), VVar::Void);

    value = 5;
    const VString missing(path("missing.json").c_str());
    const VResult r = VJSON::parseFile(missing, value);
    EXPECT_FALSE(static_cast<bool>(r));
    EXPECT_EQ(messageOf(r), "error reading file: " + path("missing.json"));
    EXPECT_EQ(static_cast<int>(value), 5);
    EXPECT_EQ(VJSON::parseFile(missing).getType(), VVar::Void);
}

TEST(VJSON, NumbersUseTheCLocaleWhateverTheProcessLocale)
{
    ScopedLocale german(LC_ALL, "de_DE.UTF-8");
    if (!german.active())
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    EXPECT_EQ(static_cast<double>(readValue("1.5")), 1.5);
    EXPECT_EQ(static_cast<double>(readValue("[2.5e1]")[0]), 25.0);
    EXPECT_EQ(str(VJSON::toString(VVar(0.5), 7)), "0.50000000000000000000");
    EXPECT_EQ(static_cast<double>(VVar("0.25")), 0.25);
}

// ---- Case files --------------------------------------------------------------------------

// Files a strict reader accepts but the reader refuses by its own rules, with the reason.
const std::set<std::string> kRefusedByOwnRules = {
    "y_object_empty_key.json",           // empty member names are refused
    "y_object_escaped_null_in_key.json", // \u0000 ends a string
    "y_string_null_escape.json",
};

// Files a strict reader refuses but the lenient reader accepts.
const std::set<std::string> kAcceptedLeniently = {
    "n_array_extra_comma.json",          // trailing commas
    "n_array_number_and_comma.json",
    "n_object_trailing_comma.json",
    "n_number_-01.json",                 // leading zeros
    "n_number_neg_int_starting_with_zero.json",
    "n_number_with_leading_zero.json",
    "n_number_minus_space_1.json",       // blanks after the minus
    "n_number_-2..json",                 // fractions read by strtod
    "n_number_0.e1.json",
    "n_number_2.e+3.json",
    "n_number_real_without_fractional_part.json",
    "n_string_escape_x.json",            // any escaped character stands for itself
    "n_string_escaped_emoji.json",
    "n_string_invalid_utf8_after_escape.json",
    "n_string_unicode_CapitalU.json",
    "n_string_single_quote.json",        // single-quoted values
    "n_string_unescaped_newline.json",   // raw control characters
    "n_string_unescaped_tab.json",
    "n_structure_whitespace_formfeed.json", // 11 and 12 are blanks
};

TEST(VJSONSuite, AcceptsEveryMustAcceptFile)
{
    const std::vector<std::string> files = caseFiles("y_");
    ASSERT_GE(files.size(), 80u) << dataDir();
    for (const std::string& name : files) {
        VVar value;
        const VResult r = readCase(name, value);
        if (kRefusedByOwnRules.count(name)) {
            EXPECT_FALSE(static_cast<bool>(r)) << name;
            continue;
        }
        EXPECT_TRUE(static_cast<bool>(r)) << name << ": " << messageOf(r);
        expectStableRoundTrip(value, name);
    }
}

TEST(VJSONSuite, RefusesMustRejectFilesUnlessALenientRuleAccepts)
{
    const std::vector<std::string> files = caseFiles("n_");
    ASSERT_GE(files.size(), 80u) << dataDir();
    std::set<std::string> accepted;
    for (const std::string& name : files) {
        VVar value;
        const VResult r = readCase(name, value);
        if (r) {
            accepted.insert(name);
            expectStableRoundTrip(value, name);
        } else {
            EXPECT_FALSE(messageOf(r).empty()) << name;
        }
    }
    EXPECT_EQ(accepted, kAcceptedLeniently);
}

TEST(VJSONSuite, ReadsImplementationDefinedFilesSafely)
{
    const std::vector<std::string> files = caseFiles("i_");
    ASSERT_GE(files.size(), 10u) << dataDir();
    for (const std::string& name : files) {
        VVar value;
        const VResult r = readCase(name, value);
        if (r)
            expectStableRoundTrip(value, name);
        else
            EXPECT_FALSE(messageOf(r).empty()) << name;
    }
    VVar value;
    EXPECT_TRUE(static_cast<bool>(readCase("i_structure_500_nested_arrays.json", value)));
    EXPECT_TRUE(static_cast<bool>(readCase("i_structure_UTF-8_BOM_empty_object.json", value)));
    EXPECT_TRUE(static_cast<bool>(readCase("i_string_UTF-16LE_with_BOM.json", value)));
    EXPECT_EQ(str(value[0].toString()), "\xC3\xA9");
    EXPECT_TRUE(static_cast<bool>(readCase("i_number_huge_exp.json", value)));
    EXPECT_EQ(str(VJSON::toString(value, 7)), "[null]");
}
