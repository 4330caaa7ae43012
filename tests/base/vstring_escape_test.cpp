#include "base/vstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Vesk::VString;

namespace {

std::string str(const VString& s) { return std::string(s.c_str()); }

bool sharesBlock(const VString& a, const VString& b) { return a.c_str() == b.c_str(); }

}  // namespace

TEST(VStringEscape, EscapesControlBytesQuotesAndHex) {
    struct Case {
        const char* text;
        bool quotes, hex;
        const char* expected;
    } cases[] = {
        {"a\t\"b", true, false, "a\\t\\\"b"},
        {"a\t\"b", false, false, "a\\t\"b"},
        {"\xC3\xA9", false, true, "\\xC3\\xA9"},
        {"\xC3\xA9", false, false, "\xC3\xA9"},
        {"\a\b\t\n\v\f\r", false, false, "\\a\\b\\t\\n\\v\\f\\r"},
        {"back\\slash", false, false, "back\\\\slash"},
        {"\x01x\x1F", false, true, "\\x01x\\x1F"},
        {"\x01x\x1F", false, false, "\x01x\x1F"},
        {"\"\t\\\x7F\xFF", true, true, "\\\"\\t\\\\\x7F\\xFF"},
        {"", true, true, ""},
    };
    for (const Case& c : cases) {
        const VString escaped = VString(c.text).escape(c.quotes, c.hex);
        EXPECT_EQ(str(escaped), c.expected) << c.text;
        // Escaping reserves exactly what it writes.
        if (escaped.length() != int(strlen(c.text))) {
            EXPECT_EQ(escaped.getCapacity(), escaped.length()) << c.text;
        }
        EXPECT_EQ(str(escaped.unescape()), c.text) << c.text;
    }
    const VString plain("abc");
    EXPECT_TRUE(sharesBlock(plain.escape(true, true), plain));
}

TEST(VStringEscape, ResolvesEscapes) {
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"a\\tb", "a\tb"},     {"\\x41\\x42", "AB"},      {"\\x4", "x4"},      {"\\xZZ", "xZZ"},
        {"\\q", "q"},          {"a\\0b", "ab"},           {"\\x4Z", "x4Z"},    {"\\x 7", "\x07"},
        {"\\x7 !", "\x07!"},   {"\\x41A", "AA"},          {"end\\", "end"},    {"\\\"\\'\\?", "\"'?"},
        {"\\\\n", "\\n"},      {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"}, {"\\x00z", "z"},
        {"\\xc3\\xa9", "\xC3\xA9"}, {"", ""},
    };
    for (const Case& c : cases) {
        const VString source(c.text);
        const VString resolved = source.unescape();
        EXPECT_EQ(str(resolved), c.expected) << c.text;
        EXPECT_EQ(resolved.getCapacity(), source.length()) << c.text;
    }
}

TEST(VStringEscape, ResolvesEscapesIntoBytes) {
    struct Case {
        const char* text;
        int size, textMode;
        std::vector<unsigned char> written;
    } cases[] = {
        {"a\\0b", 8, 0, {'a', 0, 'b'}},
        {"a\\0b", 8, 1, {'a', 'b'}},
        {"a\\0b", 2, 0, {'a', 0}},
        {"\\x00\\xFF", 8, 0, {0, 0xFF}},
        {"\\x00\\xFF", 8, 1, {0xFF}},
        {"abc", 0, 0, {}},
        {"", 8, 0, {}},
    };
    for (const Case& c : cases) {
        unsigned char buffer[8];
        memset(buffer, 0xEE, sizeof buffer);
        const int written = VString(c.text).unescapeToBinary(buffer, c.size, c.textMode);
        ASSERT_EQ(written, int(c.written.size())) << c.text;
        EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + written), c.written) << c.text;
        EXPECT_EQ(buffer[written], 0xEE) << c.text;
    }
    EXPECT_EQ(VString("abc").unescapeToBinary(nullptr, 8, 0), 0);
}

TEST(VStringEscape, EncodesQuotedPrintable) {
    struct Case {
        const char* text;
        int lineLength;
        bool crlf;
        const char* expected;
    } cases[] = {
        {"a=b", 0, true, "a=3Db"},
        {"a ", 0, true, "a=20"},
        {"a b", 0, true, "a b"},
        {"a \r\nb", 0, true, "a=20\r\nb"},
        {"a\t\nb", 0, false, "a=09\nb"},
        {"\xC3\xA9", 0, true, "=C3=A9"},
        {"x\ny", 0, true, "x\r\ny"},
        {"x\ry", 0, true, "x\r\ny"},
        {"x\n\ry", 0, true, "x\r\ny"},
        {"x\r\n\r\ny", 0, true, "x\r\n\r\ny"},
        {"x\n\ny", 0, true, "x\r\n\r\ny"},
        {"x\n\ry", 0, false, "x\n\ry"},
        {"\x01\x7F~", 0, true, "=01=7F~"},
        {"abcdefgh", 5, true, "abcd=\r\nefgh"},
        {"abc=", 6, true, "abc=\r\n=3D"},
        {"a=", 6, true, "a=3D"},
        {"ab=", 6, true, "ab=\r\n=3D"},
        {"ab\ncdef", 4, true, "ab\r\ncde=\r\nf"},
        {"abcdefgh", -1, true, "abcdefgh"},
        {"", 76, true, ""},
    };
    for (const Case& c : cases) {
        const VString encoded = VString(c.text).encodeQuotedPrintable(c.lineLength, c.crlf);
        EXPECT_EQ(str(encoded), c.expected) << c.text << " /" << c.lineLength;
        EXPECT_GE(encoded.getCapacity(), encoded.length());
    }
}

TEST(VStringEscape, DecodesQuotedPrintable) {
    struct Case {
        const char *text, *expected;
    } cases[] = {
        {"=C3=A9", "\xC3\xA9"}, {"ab=\r\ncd", "abcd"}, {"ab=\ncd", "abcd"},   {"ab=\rcd", "abcd"},
        {"ab=\n\rcd", "abcd"},  {"=4Z", "=4Z"},        {"=3d=3D", "=="},      {"a=", "a="},
        {"a=4", "a=4"},         {"a=\r\n\r\nb", "a\r\nb"}, {"plain", "plain"}, {"", ""},
    };
    for (const Case& c : cases) {
        const VString source(c.text);
        const VString decoded = source.decodeQuotedPrintable();
        EXPECT_EQ(str(decoded), c.expected) << c.text;
        EXPECT_EQ(decoded.getCapacity(), source.length()) << c.text;
    }
    const VString text("Gr\xC3\xBC\xC3\x9F" "e = \"x\"\tand a long line that has to be broken somewhere");
    EXPECT_EQ(str(text.encodeQuotedPrintable(20, true).decodeQuotedPrintable()), str(text));
}

TEST(VStringEscape, TrimsBlanks) {
    struct Case {
        const char *text, *trimmed, *start, *end;
    } cases[] = {
        {"  a b \t", "a b", "a b \t", "  a b"},
        {"   ", "", "", ""},
        {" a ", "a", "a ", " a"},
        {"\x01x\x1F", "x", "x\x1F", "\x01x"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const VString text(c.text);
        EXPECT_EQ(str(text.trim()), c.trimmed) << c.text;
        EXPECT_EQ(str(text.trimStart()), c.start) << c.text;
        EXPECT_EQ(str(text.trimEnd()), c.end) << c.text;
    }
    const VString clean("a b");
    EXPECT_TRUE(sharesBlock(clean.trim(), clean));
    EXPECT_TRUE(sharesBlock(clean.trimStart(), clean));
    EXPECT_TRUE(sharesBlock(clean.trimEnd(), clean));
    EXPECT_EQ(VString(" ab ").trim().getCapacity(), 2);

    EXPECT_EQ(str(VString(" a\tb\nc\x01 ").removeWhiteSpace()), "abc");
    EXPECT_EQ(VString(" a b ").removeWhiteSpace().getCapacity(), 5);
    const VString solid("abc");
    EXPECT_TRUE(sharesBlock(solid.removeWhiteSpace(), solid));
}

TEST(VStringEscape, AddsAndRemovesQuotes) {
    struct Case {
        const char *text, *quoted;
    } cases[] = {
        {"abc", "\"abc\""}, {"\"abc", "\"abc\""}, {"abc\"", "\"abc\""}, {"\"", "\"\""}, {"", "\"\""},
        {"\"\"", "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(str(VString(c.text).addQuotes('"')), c.quoted) << c.text;
    const VString quoted("\"abc\"");
    EXPECT_TRUE(sharesBlock(quoted.addQuotes('"'), quoted));
    EXPECT_EQ(str(VString("it").addQuotes('\'')), "'it'");
    EXPECT_EQ(VString("abc").addQuotes('"').getCapacity(), 5);

    struct Unquote {
        const char *text, *expected;
    } unquotes[] = {
        {" \"inner\" ", "inner"}, {"\"open'", "\"open'"}, {"\"\"", ""},         {"'single'", "single"},
        {"\"a\"b\"", "a\"b"},     {"\"", "\""},           {"  plain ", "plain"}, {"\"\"x\"\"", "\"x\""},
    };
    for (const Unquote& c : unquotes) EXPECT_EQ(str(VString(c.text).removeQuotes()), c.expected) << c.text;
}

TEST(VStringEscape, RemovesPrefixesAndSuffixes) {
    const VString name("Track.mid");
    EXPECT_EQ(str(name.removePrefix(VString("Track"))), ".mid");
    EXPECT_EQ(str(name.removePrefix(VString("track"))), "Track.mid");
    EXPECT_EQ(str(name.removePrefix(VString("track"), 1)), ".mid");
    EXPECT_EQ(str(name.removeSuffix(VString(".mid"))), "Track");
    EXPECT_EQ(str(name.removeSuffix(VString(".MID"), 1)), "Track");
    EXPECT_EQ(str(name.removeSuffix(VString("Track.mid"))), "");
    EXPECT_TRUE(sharesBlock(name.removePrefix(VString()), name));
    EXPECT_TRUE(sharesBlock(name.removeSuffix(VString(".MID")), name));
    EXPECT_TRUE(sharesBlock(name.removeSuffix(VString("xTrack.mid")), name));
}

TEST(VStringEscape, SplitsAtSeparators) {
    const VString text("a,b,,c");
    int position = 0;
    std::vector<std::string> tokens;
    while (position < text.length()) tokens.push_back(str(text.extractTokenizedString(position, ',')));
    EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(position, 6);

    position = -3;
    EXPECT_TRUE(text.extractTokenizedString(position, ',').isEmpty());
    EXPECT_EQ(position, 6);
    position = 6;
    EXPECT_TRUE(text.extractTokenizedString(position, ',').isEmpty());
    EXPECT_EQ(position, 6);
    position = 4000;
    EXPECT_TRUE(text.extractTokenizedString(position, ',').isEmpty());
    EXPECT_EQ(position, 4000);

    const VString trailing("x;");
    position = 0;
    EXPECT_EQ(str(trailing.extractTokenizedString(position, ';')), "x");
    EXPECT_EQ(position, 2);
}

TEST(VStringEscape, ReplacesOccurrences) {
    struct Case {
        const char *text, *find, *replacement;
        int ignoreCase;
        const char *all, *once;
    } cases[] = {
        {"aaaa", "aa", "b", 0, "bb", "baa"},
        {"abc", "x", "y", 0, "abc", "abc"},
        {"aAa", "A", "-", 1, "---", "-Aa"},
        {"aAa", "A", "-", 0, "a-a", "a-a"},
        {"abc", "", "y", 0, "abc", "abc"},
        {"a.b.c", ".", "::", 0, "a::b::c", "a::b.c"},
        {"a.b.c", ".", "", 0, "abc", "ab.c"},
        {"aaa", "a", "aa", 0, "aaaaaa", "aaaa"},
        {"", "a", "b", 0, "", ""},
        {"Port PORT port", "port", "Out", 1, "Out Out Out", "Out PORT port"},
    };
    for (const Case& c : cases) {
        const VString text(c.text), find(c.find), replacement(c.replacement);
        EXPECT_EQ(str(text.replaceAll(find, replacement, c.ignoreCase)), c.all) << c.text << " " << c.find;
        EXPECT_EQ(str(text.replaceOnce(find, replacement, c.ignoreCase)), c.once) << c.text << " " << c.find;
    }
    const VString text("abc");
    EXPECT_TRUE(sharesBlock(text.replaceAll(VString("x"), VString("y")), text));
    EXPECT_TRUE(sharesBlock(text.replaceOnce(VString(), VString("y")), text));
    const VString replaced = VString("a-b-c").replaceAll(VString("-"), VString("+++"));
    EXPECT_EQ(replaced.getCapacity(), replaced.length());
}

// Any text survives escaping and unescaping, and quoted-printable coding without line-end
// conversion, at any line length: checked over many generated texts of arbitrary bytes.
TEST(VStringEscape, RoundTripsArbitraryBytes) {
    unsigned state = 2024;
    auto nextByte = [&state] {
        state = state * 1103515245u + 12345u;
        return char(1 + (state >> 16) % 255);
    };
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(size_t(round % 40), '\0');
        for (char& b : bytes) b = nextByte();
        const VString text(bytes.c_str());
        for (bool quotes : {false, true})
            for (bool hex : {false, true})
                ASSERT_EQ(str(text.escape(quotes, hex).unescape()), bytes) << round << quotes << hex;
        for (int lineLength : {0, 5, 76})
            ASSERT_EQ(str(text.encodeQuotedPrintable(lineLength, false).decodeQuotedPrintable()), bytes)
                << round << "/" << lineLength;
    }
}
