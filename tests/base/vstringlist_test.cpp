#include "base/vstringlist.h"

#include "base/vmemblock.h"
#include "base/vstream.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using Vesk::VMemBlock;
using Vesk::VString;
using Vesk::VStringList;

namespace {

using Lines = std::vector<std::string>;

Lines linesOf(const VStringList& list)
{
    Lines lines;
    for (int i = 0; i < list.getCount(); ++i)
        lines.emplace_back(list[i].c_str());
    return lines;
}

VStringList listOf(const Lines& lines)
{
    VStringList list;
    for (const std::string& line : lines)
        list.add(VString(line.c_str()));
    return list;
}

std::string bytesOf(const VMemBlock<char>& block)
{
    return std::string(block.getData(), static_cast<size_t>(block.getCount()));
}

std::string show(const std::string& text)
{
    std::string shown;
    for (char c : text) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown;
}

// Splits text fed in chunks through one carry, the way the file and stream loaders do.
Lines appendChunks(const std::vector<std::string>& chunks)
{
    VStringList list;
    char carry = 0;
    for (const std::string& chunk : chunks)
        list.append(chunk.data(), static_cast<int>(chunk.size()), carry);
    return linesOf(list);
}

// A list whose separator is not a line feed, as a derived list may have.
class CommaList : public VStringList {
public:
    CommaList() { m_separator = ","; }
};

} // namespace

TEST(VStringList, SplitsTextAtLfCrAndCrLf)
{
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"w\r\nx\ry\nz", {"w", "x", "y", "z"}},
        {"w\r\nx\ry\nz\n", {"w", "x", "y", "z"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"\n", {""}},
        {"", {}},
        {"\r\n\r\n", {"", ""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"no line end", {"no line end"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linesOf(VStringList(VString(c.text.c_str()))), c.lines) << show(c.text);
        VStringList list(VString("old"));
        list.setText(c.text.data(), static_cast<int>(c.text.size()));
        EXPECT_EQ(linesOf(list), c.lines) << show(c.text);
    }
}

TEST(VStringList, SplitsAnyTextTheSameWhenItArrivesInTwoChunks)
{
    const std::string texts[] = {"ab\r\ncd\ref\n\ngh", "\r\n\r\r\n\n", "x\r", "x\ry\n",
                                 "one\r\ntwo\r\n", "\n\n\r\r", "a\r\n"};
    for (const std::string& text : texts) {
        const Lines whole = linesOf(VStringList(VString(text.c_str())));
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            EXPECT_EQ(appendChunks({text.substr(0, cut), text.substr(cut)}), whole)
                << show(text) << " cut at " << cut;
        }
    }
}

TEST(VStringList, AppendCarriesLinesAcrossChunks)
{
    const struct {
        std::vector<std::string> chunks;
        Lines lines;
    } cases[] = {
        {{"ab", "d\n"}, {"abd"}},
        {{"x\r", "\ny"}, {"x", "y"}},
        {{"x\n", "\ny"}, {"x", "", "y"}},
        // A CR at the end of a chunk already ended its line: the next chunk starts a new one.
        {{"x\r", "y\n"}, {"x", "y"}},
        {{"x\r", "y"}, {"x", "y"}},
        {{"x\r", "\r\n"}, {"x", ""}},
        {{"x\r", "\n", "y"}, {"x", "y"}},
        {{"a", "b", "c"}, {"abc"}},
        {{"a\nb", "c\nd"}, {"a", "bc", "d"}},
        {{"a", "", "b\n"}, {"ab"}},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& chunk : c.chunks)
            joined += show(chunk) + "|";
        EXPECT_EQ(appendChunks(c.chunks), c.lines) << joined;
    }
}

TEST(VStringList, AppendLeavesTheCarryAtTheLastByteOfTheChunk)
{
    VStringList list;
    char carry = 0;
    list.append("ab", 2, carry);
    EXPECT_EQ(carry, 'b');
    list.append("c\r", 2, carry);
    EXPECT_EQ(carry, '\r');
    list.append("\n", 1, carry);
    EXPECT_EQ(carry, 0);
    list.append("d\r\n", 3, carry);
    EXPECT_EQ(carry, '\n');
    EXPECT_EQ(linesOf(list), (Lines{"abc", "d"}));
}

TEST(VStringList, AppendStopsAtNulAndIgnoresEmptyChunks)
{
    VStringList list;
    char carry = 'q';
    list.append("", -1, carry);
    list.append("abc", 0, carry);
    list.append(nullptr, 5, carry);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(carry, 'q');

    carry = 0;
    list.append("ab\0cd\nef", 8, carry);
    EXPECT_EQ(linesOf(list), (Lines{"ab"}));
    EXPECT_EQ(carry, 'b');

    carry = 0;
    list.setText(nullptr, 0);
    list.append("x\ny", -1, carry);
    EXPECT_EQ(linesOf(list), (Lines{"x", "y"}));
}

TEST(VStringList, PartialLineWithoutEntryStartsANewOne)
{
    VStringList list;
    char carry = 'z'; // claims a partial line, but there is no entry to continue
    list.append("a\n", 2, carry);
    EXPECT_EQ(linesOf(list), (Lines{"a"}));
}

TEST(VStringList, ExplodeFromSplitsAtTheSeparatorByte)
{
    const struct {
        std::string text;
        Lines pieces;
    } cases[] = {
        {"a,,b,", {"a", "", "b"}},
        {",a", {"", "a"}},
        {",", {""}},
        {"", {}},
        {"abc", {"abc"}},
        {"a\nb,c", {"a\nb", "c"}},
    };
    for (const auto& c : cases) {
        VStringList list(VString("old"));
        list.explodeFrom(VString(c.text.c_str()), ',');
        EXPECT_EQ(linesOf(list), c.pieces) << c.text;
    }
}

TEST(VStringList, GetTextWritesTheSeparatorAfterEveryEntry)
{
    EXPECT_STREQ(listOf({"a", "b"}).getText().c_str(), "a\nb\n");
    EXPECT_STREQ(listOf({"a", ""}).getText().c_str(), "a\n\n");
    EXPECT_TRUE(VStringList().getText().isEmpty());
    CommaList comma;
    comma.add(listOf({"x", "y"}));
    EXPECT_STREQ(comma.getText().c_str(), "x,y,");
}

TEST(VStringList, ExplodePutsTheSeparatorBetweenEntries)
{
    const struct {
        Lines entries;
        const char* separator;
        const char* joined;
    } cases[] = {
        {{"a", "b"}, ",", "a,b"},
        {{"a", "b"}, "", "ab"},
        {{"a", "b", "c"}, ", ", "a, b, c"},
        {{"a", ""}, ",", "a,"},
        {{"a"}, "--", "a"},
        {{}, ",", ""},
        {{}, "", ""},
    };
    for (const auto& c : cases) {
        VStringList list = listOf(c.entries);
        EXPECT_STREQ(list.explode(VString(c.separator)).c_str(), c.joined) << c.joined;
        EXPECT_EQ(linesOf(list), c.entries);
    }
    // The list's own separator is untouched by explode.
    VStringList list = listOf({"a", "b"});
    list.explode(VString(";"));
    EXPECT_STREQ(list.getText().c_str(), "a\nb\n");
}

TEST(VStringList, GetTextLenCountsEachEntryPlusExtra)
{
    VStringList list = listOf({"abc", "", "de"});
    EXPECT_EQ(list.getTextLen(0), 5);
    EXPECT_EQ(list.getTextLen(2), 11);
    EXPECT_EQ(VStringList().getTextLen(2), 0);
}

TEST(VStringList, ParsesCommandLines)
{
    const struct {
        std::string line;
        Lines arguments;
    } cases[] = {
        {"open  \"My File.ini\" -x", {"open", "My File.ini", "-x"}},
        {"   \"\"  ", {}},
        {"", {}},
        {"a\"b c\"d", {"ab cd"}},
        {"a\tb\nc\rd", {"a", "b", "c", "d"}},
        {"\"a\tb\nc\"", {"a\tb\nc"}},
        {"x \"unclosed tail", {"x", "unclosed tail"}},
        {"C:\\dir\\\"x\"", {"C:\\dir\\x"}},
        {"\xc3\xa9t\xc3\xa9 \x01z", {"\xc3\xa9t\xc3\xa9", "z"}},
        {"a0123456789012345678901234567890 b", {"a0123456789012345678901234567890", "b"}},
    };
    for (const auto& c : cases) {
        VStringList list(VString("old"));
        list.parseCommandLine(VString(c.line.c_str()));
        EXPECT_EQ(linesOf(list), c.arguments) << show(c.line);
    }
}

TEST(VStringList, EscapeMapsBackslashLettersToControlCharacters)
{
    const struct {
        char letter;
        char control;
    } cases[] = {{'a', 7},  {'b', 8},   {'f', 12},  {'n', 10}, {'r', 13},
                 {'t', 9},  {'v', 11},  {'x', 'x'}, {'\\', '\\'}, {'N', 'N'}};
    for (const auto& c : cases)
        EXPECT_EQ(VStringList::escape(c.letter), c.control) << c.letter;
}

TEST(VStringList, InsertSortedKeepsTheOrder)
{
    VStringList list;
    for (const char* word : {"m", "c", "x", "a", "q", "c", "b", "z", "a"})
        list.insertSorted(VString(word), 0, 0);
    EXPECT_EQ(linesOf(list), (Lines{"a", "b", "c", "m", "q", "x", "z"}));

    list.insertSorted(VString("c"), 0, 1);
    EXPECT_EQ(linesOf(list), (Lines{"a", "b", "c", "c", "m", "q", "x", "z"}));

    // Capital letters order before small ones byte-wise.
    list.insertSorted(VString("C"), 0, 0);
    EXPECT_STREQ(list[0].c_str(), "C");
}

TEST(VStringList, InsertSortedIgnoringCaseRefusesCaseVariants)
{
    VStringList list;
    for (const char* word : {"Beta", "alpha", "GAMMA", "ALPHA", "beta"})
        list.insertSorted(VString(word), 1, 0);
    EXPECT_EQ(linesOf(list), (Lines{"alpha", "Beta", "GAMMA"}));
    list.insertSorted(VString("BETA"), 1, 1);
    EXPECT_EQ(list.getCount(), 4);
    EXPECT_EQ(list.indexOfIgnoreCase(VString("beta")), 1);
    EXPECT_EQ(list[2].compareWith(VString("beta"), 1), 0);
}

TEST(VStringList, SearchesByteWiseOrIgnoringCase)
{
    VStringList list = listOf({"Alpha", "beta", "alpha", ""});
    EXPECT_EQ(list.indexOf(VString("alpha")), 2);
    EXPECT_EQ(list.indexOfIgnoreCase(VString("ALPHA")), 0);
    EXPECT_EQ(list.indexOf(VString("")), 3);
    EXPECT_EQ(list.indexOf(VString("gamma")), -1);
    EXPECT_EQ(list.contains(VString("BETA"), 0), 0);
    EXPECT_EQ(list.contains(VString("BETA"), 1), 1);
    // Bytes from 0x80 on equal only themselves.
    EXPECT_EQ(listOf({"\xc3\xa9"}).indexOfIgnoreCase(VString("\xc3\x89")), -1);
}

TEST(VStringList, AddIfNotExistsRefusesEqualEntries)
{
    VStringList list = listOf({"One"});
    EXPECT_EQ(list.addIfNotExists(VString("one"), 1), 0);
    EXPECT_EQ(list.addIfNotExists(VString("one"), 0), 1);
    EXPECT_EQ(list.addIfNotExists(VString("one"), 0), 0);
    EXPECT_EQ(linesOf(list), (Lines{"One", "one"}));
}

TEST(VStringList, RemoveTakesEveryEqualEntry)
{
    VStringList list = listOf({"x", "a", "x", "b", "X", "x"});
    EXPECT_EQ(list.remove(VString("x"), 0), 1);
    EXPECT_EQ(linesOf(list), (Lines{"a", "b", "X"}));
    EXPECT_EQ(list.remove(VString("x"), 0), 0);
    EXPECT_EQ(list.remove(VString("x"), 1), 1);
    EXPECT_EQ(linesOf(list), (Lines{"a", "b"}));

    // The text to remove may be one of the entries themselves.
    VStringList same = listOf({"k", "j", "k", "k"});
    EXPECT_EQ(same.remove(same[2], 0), 1);
    EXPECT_EQ(linesOf(same), (Lines{"j"}));
}

TEST(VStringList, EqualsComparesEntriesInOrderNotSeparators)
{
    CommaList comma;
    comma.add(listOf({"a", "B"}));
    EXPECT_EQ(listOf({"a", "B"}).equals(comma), 1);
    EXPECT_EQ(listOf({"a", "b"}).equals(comma), 0);
    EXPECT_EQ(listOf({"a", "b"}).equalsIgnoreCase(comma), 1);
    EXPECT_EQ(listOf({"B", "a"}).equalsIgnoreCase(comma), 0);
    EXPECT_EQ(listOf({"a"}).equals(comma), 0);
    EXPECT_EQ(VStringList().equals(VStringList()), 1);
}

TEST(VStringList, SortsByteWiseOrIgnoringCase)
{
    VStringList list = listOf({"b", "\xc3\xa9", "B", "a", "A", "ab"});
    EXPECT_EQ(linesOf(list.sort(0)), (Lines{"A", "B", "a", "ab", "b", "\xc3\xa9"}));

    list.sort(1);
    // Ignoring case, bytes from 0x80 on order before ASCII; equal entries in either order.
    EXPECT_STREQ(list[0].c_str(), "\xc3\xa9");
    for (int i = 1; i < list.getCount(); ++i)
        EXPECT_LE(VStringList::compareIgnoreCase(&list[i - 1], &list[i]), 0) << i;
    EXPECT_TRUE(list[4].equalsIgnoreCase(VString("b")));
    EXPECT_TRUE(list[5].equalsIgnoreCase(VString("b")));
}

TEST(VStringList, CompareIsThreeWay)
{
    const VString a("abc"), b("ABD"), c("abc");
    EXPECT_GT(VStringList::compare(&a, &b), 0);
    EXPECT_LT(VStringList::compareIgnoreCase(&a, &b), 0);
    EXPECT_EQ(VStringList::compare(&a, &c), 0);
}

TEST(VStringList, AssignCopiesEntriesAndKeepsTheTargetSeparator)
{
    CommaList comma;
    comma.add(listOf({"a", "b", "c"}));
    VStringList target = listOf({"old"});
    target = comma;
    EXPECT_EQ(linesOf(target), (Lines{"a", "b", "c"}));
    EXPECT_EQ(target.getCapacity(), 3);
    EXPECT_STREQ(target.getText().c_str(), "a\nb\nc\n");

    CommaList commaTarget;
    commaTarget.assign(listOf({"x", "y"}));
    EXPECT_STREQ(commaTarget.getText().c_str(), "x,y,");

    VStringList copy(comma);
    EXPECT_STREQ(copy.getText().c_str(), "a\nb\nc\n");

    VStringList& self = target;
    target = self;
    EXPECT_EQ(linesOf(target), (Lines{"a", "b", "c"}));

    target.assign(VStringList());
    EXPECT_EQ(target.getCount(), 0);
}

TEST(VStringList, AddListReservesExactlyTheSum)
{
    VStringList list = listOf({"a", "b"});
    list.add(listOf({"c", "d", "e"}));
    EXPECT_EQ(linesOf(list), (Lines{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(list.getCapacity(), 5);

    list.add(list);
    EXPECT_EQ(linesOf(list), (Lines{"a", "b", "c", "d", "e", "a", "b", "c", "d", "e"}));

    list.add(VStringList());
    EXPECT_EQ(list.getCount(), 10);
}

TEST(VStringList, CapacityFollowsTheListRules)
{
    EXPECT_EQ(VStringList(5).getCapacity(), 5);
    EXPECT_EQ(VStringList(0).getCapacity(), 0);
    EXPECT_EQ(VStringList(-3).getCapacity(), 0);

    VStringList list;
    list.add(VString("a"));
    EXPECT_EQ(list.getCapacity(), 16);

    list.setCapacity(40);
    EXPECT_EQ(list.getCapacity(), 40);
    list.setCapacity(1); // not above the count: nothing happens
    EXPECT_EQ(list.getCapacity(), 40);
    EXPECT_EQ(linesOf(list), (Lines{"a"}));

    list.clear();
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 40);
    list.add(VString("b"));
    list.clear(4);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 4);
}

TEST(VStringList, WritesDoubleNulBlocks)
{
    const char* quotes = "\"\"";
    const struct {
        Lines entries;
        const char* marker;
        std::string bytes;
    } cases[] = {
        {{}, quotes, std::string("\0\0", 2)},
        {{""}, quotes, std::string("\"\"\0\0", 4)},
        {{"a", "b"}, quotes, std::string("a\0b\0\0", 5)},
        {{"a", "", "b"}, quotes, std::string("a\0\"\"\0b\0\0", 8)},
        {{"a", "", "b"}, nullptr, std::string("a\0b\0\0", 5)},
        {{""}, nullptr, std::string("\0\0", 2)},
        {{"", "x"}, "", std::string("\0x\0\0", 4)},
    };
    for (const auto& c : cases) {
        VMemBlock<char> block;
        EXPECT_TRUE(listOf(c.entries).toDoubleZeroTerminatedList(block, c.marker));
        EXPECT_EQ(bytesOf(block), c.bytes) << show(c.bytes);
    }
}

TEST(VStringList, DoubleNulBlocksAppendToWhatTheBlockHolds)
{
    VMemBlock<char> block;
    block.append("p", 2);
    EXPECT_TRUE(VStringList().toDoubleZeroTerminatedList(block, "\"\""));
    EXPECT_EQ(bytesOf(block), std::string("p\0\0", 3));
}

TEST(VStringList, ReadsDoubleNulBlocks)
{
    const char* quotes = "\"\"";
    const struct {
        std::string bytes;
        const char* marker;
        int result;
        Lines entries;
    } cases[] = {
        {std::string("\0\0", 2), quotes, 1, {""}},
        {std::string("\"\"\0\0", 4), quotes, 1, {""}},
        {std::string("a\0b\0\0", 5), quotes, 1, {"a", "b"}},
        {std::string("a\0\"\"\0b\0\0", 8), quotes, 1, {"a", "", "b"}},
        {std::string("a\0\"\"\0\0", 6), nullptr, 1, {"a", "\"\""}},
        {std::string("a\0b\0", 4), quotes, 0, {}},
        {std::string("ab", 2), quotes, 0, {}},
        {std::string("\0", 1), quotes, 0, {}},
        {std::string(), quotes, 0, {}},
    };
    for (const auto& c : cases) {
        VMemBlock<char> block;
        block.append(c.bytes.data(), static_cast<int>(c.bytes.size()));
        VStringList list = listOf({"old"});
        EXPECT_EQ(list.fromDoubleZeroTerminatedList(block, c.marker), c.result) << show(c.bytes);
        EXPECT_EQ(linesOf(list), c.entries) << show(c.bytes);
    }
}

TEST(VStringList, DoubleNulBlocksRoundTrip)
{
    const Lines entries = {"first", "", "\xc3\xa9t\xc3\xa9", "", "last"};
    VMemBlock<char> block;
    ASSERT_TRUE(listOf(entries).toDoubleZeroTerminatedList(block, "\"\""));
    VStringList back;
    EXPECT_EQ(back.fromDoubleZeroTerminatedList(block, "\"\""), 1);
    EXPECT_EQ(linesOf(back), entries);
}

namespace {

// A stream that hands out its text in pieces of a fixed size and may fail after some reads.
class PieceInputStream : public Vesk::VInputStream {
public:
    PieceInputStream(std::string text, int piece, int failAfter = -1)
        : m_text(std::move(text)), m_piece(piece), m_failAfter(failAfter)
    {
    }
    int read(void* buffer, int count) override
    {
        if (m_failAfter >= 0 && m_reads++ >= m_failAfter)
            return -1;
        const int n = std::min({count, m_piece, available()});
        m_text.copy(static_cast<char*>(buffer), static_cast<size_t>(n), m_pos);
        m_pos += static_cast<size_t>(n);
        return n;
    }
    int available() override { return static_cast<int>(m_text.size() - m_pos); }

private:
    std::string m_text;
    size_t m_pos = 0;
    int m_piece;
    int m_failAfter;
    int m_reads = 0;
};

// A sink that accepts a number of writes and fails every one after them.
class FailingOutputStream : public Vesk::VOutputStream {
public:
    explicit FailingOutputStream(int okWrites) : m_okWrites(okWrites) {}
    int write(const void* bytes, int count) override
    {
        if (m_okWrites-- <= 0)
            return 0;
        written.append(static_cast<const char*>(bytes), static_cast<size_t>(count));
        return 1;
    }
    std::string written;

private:
    int m_okWrites;
};

} // namespace

TEST(VStringList, LoadsStreamsInChunks)
{
    // A CR LF straddles the 4096-byte chunk boundary of the loader.
    std::string text(4095, 'a');
    text += "\r\nsecond\rthird\n";
    VStringList list = listOf({"old"});
    Vesk::VMemInputStream stream(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(list.loadFromStream(stream), 1);
    EXPECT_EQ(linesOf(list), (Lines{std::string(4095, 'a'), "second", "third"}));

    PieceInputStream pieces("ab\r\ncd\r", 1);
    EXPECT_EQ(list.loadFromStream(pieces), 1);
    EXPECT_EQ(linesOf(list), (Lines{"ab", "cd"}));
}

TEST(VStringList, LoadFromStreamKeepsWhatWasReadBeforeAFailure)
{
    PieceInputStream stream("one\ntwo\nthree", 4, 2);
    VStringList list;
    EXPECT_EQ(list.loadFromStream(stream), 0);
    EXPECT_EQ(linesOf(list), (Lines{"one", "two"}));
}

TEST(VStringList, LoadFromStreamEndsTheTextAtANul)
{
    std::string text = "ab\ncd";
    text += '\0';
    text += "lost\n";
    text += std::string(5000, 'z');
    PieceInputStream stream(text, 4096);
    VStringList list;
    EXPECT_EQ(list.loadFromStream(stream), 1);
    EXPECT_EQ(linesOf(list), (Lines{"ab", "cd"}));
}

TEST(VStringList, SaveToStreamWritesTheListSeparatorAndRestoresTheLineEnd)
{
    Vesk::VMemOutputStream stream;
    ASSERT_STREQ(stream.getLineEnd().c_str(), "\r\n");
    EXPECT_EQ(listOf({"a", "", "b"}).saveToStream(stream), 1);
    EXPECT_STREQ(stream.GetText().c_str(), "a\n\nb\n");
    EXPECT_STREQ(stream.getLineEnd().c_str(), "\r\n");

    CommaList comma;
    comma.add(listOf({"x", "y"}));
    Vesk::VMemOutputStream commaStream;
    EXPECT_EQ(comma.saveToStream(commaStream), 1);
    EXPECT_STREQ(commaStream.GetText().c_str(), "x,y,");
}

TEST(VStringList, SaveToStreamStopsAtTheFirstFailedWrite)
{
    FailingOutputStream stream(3); // "a", "\n", "b"; the line end after b fails
    EXPECT_EQ(listOf({"a", "b", "c"}).saveToStream(stream), 0);
    EXPECT_EQ(stream.written, "a\nb");
    EXPECT_STREQ(stream.getLineEnd().c_str(), "\r\n");
}

using VStringListFiles = TempFolderTest;

TEST_F(VStringListFiles, LoadsTheLinesOfAFile)
{
    writeBytes("lines.ini", "[Section]\r\nkey=value\rother=1\n\nlast");
    VStringList list;
    EXPECT_EQ(list.loadFromFile(VString(path("lines.ini").c_str())), 1);
    EXPECT_EQ(linesOf(list), (Lines{"[Section]", "key=value", "other=1", "", "last"}));

    writeBytes("empty.ini", "");
    EXPECT_EQ(list.loadFromFile(VString(path("empty.ini").c_str())), 1);
    EXPECT_EQ(list.getCount(), 0);
}

TEST_F(VStringListFiles, ALoadedFileEndsAtItsFirstNul)
{
    writeBytes("nul.txt", std::string("one\ntw\0o\nthree\n", 15));
    VStringList list;
    EXPECT_EQ(list.loadFromFile(VString(path("nul.txt").c_str())), 1);
    EXPECT_EQ(linesOf(list), (Lines{"one", "tw"}));
}

TEST_F(VStringListFiles, AMissingFileLeavesTheListAlone)
{
    VStringList list = listOf({"kept"});
    EXPECT_EQ(list.loadFromFile(VString(path("missing.txt").c_str())), 0);
    EXPECT_EQ(linesOf(list), (Lines{"kept"}));
}

TEST_F(VStringListFiles, SavesWithLineFeedsAndAppendsOnRequest)
{
    const VString file(path("saved.txt").c_str());
    EXPECT_EQ(listOf({"a", "b"}).saveToFile(file, 0), 1);
    EXPECT_EQ(readBytes("saved.txt"), "a\nb\n");
    EXPECT_EQ(listOf({"c"}).saveToFile(file, 1), 1);
    EXPECT_EQ(readBytes("saved.txt"), "a\nb\nc\n");
    EXPECT_EQ(listOf({"d"}).saveToFile(file, 0), 1);
    EXPECT_EQ(readBytes("saved.txt"), "d\n");

    VStringList back;
    EXPECT_EQ(back.loadFromFile(file), 1);
    EXPECT_EQ(linesOf(back), (Lines{"d"}));
}

TEST_F(VStringListFiles, SaveReportsAFileThatCannotBeOpened)
{
    EXPECT_EQ(listOf({"a"}).saveToFile(VString(path("no/such/dir/x.txt").c_str()), 0), 0);
}

TEST_F(VStringListFiles, SaveReportsAFullDisk)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(listOf({"a", "b"}).saveToFile(VString("/dev/full"), 0), 0);
}
