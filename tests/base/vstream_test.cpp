#include "base/vstream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

using namespace Vesk;

namespace {

std::string bytesOf(const VMemOutputStream& stream) {
    if (stream.getSize() == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(stream.getData()), stream.getSize());
}

VString V(const std::string& text) {
    return VString(text.c_str());
}

// A sink that accepts a fixed number of writes and refuses the rest.
class FailingStream : public VOutputStream {
public:
    explicit FailingStream(int allowedWrites) : allowed(allowedWrites) {}
    int write(const void* bytes, int count) override {
        if (allowed-- <= 0) return 0;
        received.append(static_cast<const char*>(bytes), count);
        return 1;
    }
    int allowed;
    std::string received;
};

// What the list writer asks of a string list: its count, its entries and their total length.
struct Lines {
    std::vector<VString> entries;
    int getCount() const { return static_cast<int>(entries.size()); }
    const VString& operator[](int index) const { return entries[index]; }
    int getTextLen(int extra) const {
        int total = 0;
        for (const VString& entry : entries) total += entry.length() + extra;
        return total;
    }
};

}  // namespace

TEST(VOutputStream, WriteLineEndsWithCarriageReturnLineFeed) {
    VMemOutputStream stream;
    EXPECT_STREQ(stream.getLineEnd().c_str(), "\r\n");
    EXPECT_EQ(stream.writeLine(VString("ab")), 1);
    EXPECT_EQ(stream.writeLine('c'), 1);
    EXPECT_EQ(stream.writeLine(), 1);
    EXPECT_EQ(bytesOf(stream), "ab\r\nc\r\n\r\n");
}

TEST(VOutputStream, WriteLineUsesTheStreamsOwnLineEnd) {
    VMemOutputStream stream;
    stream.setLineEnd(VString("\n"));
    stream.writeLine(VString("a"));
    stream.writeLine(VString(""));
    EXPECT_EQ(bytesOf(stream), "a\n\n");
}

TEST(VOutputStream, NumbersAreWrittenInTheNamedByteOrder) {
    const struct {
        const char* name;
        std::function<int(VOutputStream&)> write;
        std::string bytes;
    } cases[] = {
        {"writeByte", [](VOutputStream& s) { return s.writeByte(0xAB); }, "\xAB"},
        {"writeInt16BE", [](VOutputStream& s) { return s.writeInt16BE(0x1234); }, "\x12\x34"},
        {"writeInt16LE", [](VOutputStream& s) { return s.writeInt16LE(0x1234); }, "\x34\x12"},
        {"writeInt16", [](VOutputStream& s) { return s.writeInt16(0x1234); }, "\x34\x12"},
        {"writeInt32BE", [](VOutputStream& s) { return s.writeInt32BE(258); },
         std::string("\0\0\1\2", 4)},
        {"writeInt32LE", [](VOutputStream& s) { return s.writeInt32LE(258); },
         std::string("\2\1\0\0", 4)},
        {"writeInt32", [](VOutputStream& s) { return s.writeInt32(258); },
         std::string("\2\1\0\0", 4)},
        {"writeInt64BE", [](VOutputStream& s) { return s.writeInt64BE(258); },
         std::string("\0\0\0\0\0\0\1\2", 8)},
        {"writeInt64LE", [](VOutputStream& s) { return s.writeInt64LE(0x0102030405060708ull); },
         "\x08\x07\x06\x05\x04\x03\x02\x01"},
        {"writeInt32BE", [](VOutputStream& s) { return s.writeInt32BE(0xFEDCBA98u); },
         "\xFE\xDC\xBA\x98"},
    };
    for (const auto& c : cases) {
        VMemOutputStream stream;
        EXPECT_EQ(c.write(stream), 1) << c.name;
        EXPECT_EQ(bytesOf(stream), c.bytes) << c.name;
    }
}

TEST(VOutputStream, NumbersGoOutInOneWrite) {
    FailingStream stream(1);
    EXPECT_EQ(stream.writeInt64BE(1), 1);
    EXPECT_EQ(stream.received.size(), 8u);
    EXPECT_EQ(stream.writeInt16(1), 0);
}

TEST(VOutputStream, WriteStringTakesALengthOrStopsAtTheNul) {
    VMemOutputStream stream;
    EXPECT_EQ(stream.writeString("ab\0cd", 4), 1);
    EXPECT_EQ(stream.writeString("ef\0gh", -1), 1);
    EXPECT_EQ(stream.writeString(VString("ij")), 1);
    EXPECT_EQ(stream.writeString(VString()), 1);
    EXPECT_EQ(bytesOf(stream), std::string("ab\0cefij", 8));
}

TEST(VOutputStream, WriteLineFailsWhenEitherPartFails) {
    FailingStream textRefused(0);
    EXPECT_EQ(textRefused.writeLine(VString("a")), 0);
    EXPECT_EQ(textRefused.received, "");

    FailingStream lineEndRefused(1);
    EXPECT_EQ(lineEndRefused.writeLine(VString("a")), 0);
    EXPECT_EQ(lineEndRefused.received, "a");

    FailingStream byteLineEndRefused(1);
    EXPECT_EQ(byteLineEndRefused.writeLine('x'), 0);
}

TEST(VOutputStream, WriteStringsReservesThenWritesEveryEntryAsALine) {
    const Lines list{{VString("a"), VString("bb"), VString(""), VString("ccc")}};
    VMemOutputStream stream;
    EXPECT_EQ(stream.writeStrings(list), 1);
    EXPECT_EQ(bytesOf(stream), "a\r\nbb\r\n\r\nccc\r\n");
    EXPECT_EQ(stream.getCapacity(), 1 + 2 + 0 + 3 + 4 * 2) << "reserved in one step";
}

TEST(VOutputStream, WriteStringsStopsAtTheFirstFailedWrite) {
    const Lines list{{VString("a"), VString("bb"), VString("ccc")}};
    FailingStream stream(3);
    EXPECT_EQ(stream.writeStrings(list), 0);
    EXPECT_EQ(stream.received, "a\r\nbb");
}

TEST(VMemOutputStream, GrowsExactlyFirstThenByTheStep) {
    VMemOutputStream stream;
    EXPECT_EQ(stream.getCapacity(), 0);
    stream.write("abc", 3);
    EXPECT_EQ(stream.getCapacity(), 3);
    stream.write("d", 1);
    EXPECT_EQ(stream.getCapacity(), 3 + 8192);
    const std::string big(20000, 'x');
    stream.write(big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(stream.getCapacity(), 20004);
    EXPECT_EQ(bytesOf(stream), "abcd" + big);
}

TEST(VMemOutputStream, InitialCapacityAndGrowthStepAreKept) {
    VMemOutputStream stream(10, 4);
    EXPECT_EQ(stream.getCapacity(), 10);
    stream.write("0123456789", 10);
    EXPECT_EQ(stream.getCapacity(), 10);
    stream.write("ab", 2);
    EXPECT_EQ(stream.getCapacity(), 14);
    EXPECT_EQ(bytesOf(stream), "0123456789ab");
}

TEST(VMemOutputStream, SetCapacityReservesForTheWholeText) {
    VMemOutputStream stream;
    stream.setCapacity(100);
    EXPECT_EQ(stream.getCapacity(), 100);
    EXPECT_EQ(stream.assertDataSize(50), 1);
    EXPECT_EQ(stream.getCapacity(), 100);
    stream.write("ab", 2);
    EXPECT_EQ(stream.assertDataSize(101), 1);
    EXPECT_EQ(stream.getCapacity(), 100 + 8192);
    EXPECT_EQ(bytesOf(stream), "ab");
}

TEST(VMemOutputStream, StealDataHandsOverTheBufferAndStartsAfresh) {
    VMemOutputStream stream;
    stream.write("hello", 5);
    unsigned char* data = stream.stealData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "hello");
    delete[] data;
    EXPECT_EQ(stream.getSize(), 0);
    EXPECT_EQ(stream.getCapacity(), 0);
    EXPECT_EQ(stream.getData(), nullptr);
    stream.write("xy", 2);
    EXPECT_EQ(bytesOf(stream), "xy");
}

TEST(VMemOutputStream, ResetForgetsTheBytes) {
    VMemOutputStream stream;
    stream.write("hello", 5);
    stream.reset();
    EXPECT_EQ(stream.getSize(), 0);
    EXPECT_EQ(stream.getCapacity(), 5);
    stream.reset(64);
    EXPECT_EQ(stream.getCapacity(), 64);
    stream.write("ab", 2);
    EXPECT_EQ(bytesOf(stream), "ab");
    stream.reset(0);
    EXPECT_EQ(stream.getCapacity(), 0);
    EXPECT_EQ(stream.getData(), nullptr);
}

TEST(VMemOutputStream, GetTextHoldsTheWrittenBytes) {
    VMemOutputStream stream;
    EXPECT_TRUE(stream.GetText().isEmpty());
    stream.writeString(VString("some text"));
    EXPECT_STREQ(stream.GetText().c_str(), "some text");
}

TEST(VMemOutputStream, WritingNothingSucceedsAndAddsNothing) {
    VMemOutputStream stream;
    EXPECT_EQ(stream.write("x", 0), 1);
    EXPECT_EQ(stream.write("x", -5), 1);
    EXPECT_EQ(stream.getSize(), 0);
}

TEST(VInputStream, NumbersAreReadInTheNamedByteOrder) {
    const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78};
    const struct {
        const char* name;
        std::function<uint32_t(VInputStream&)> read;
        uint32_t value;
    } cases[] = {
        {"readByte", [](VInputStream& s) { return s.readByte(); }, 0x12},
        {"readInt16BE", [](VInputStream& s) { return s.readInt16BE(); }, 0x1234},
        {"readInt16LE", [](VInputStream& s) { return s.readInt16LE(); }, 0x3412},
        {"readInt16", [](VInputStream& s) { return s.readInt16(); }, 0x3412},
        {"readInt32BE", [](VInputStream& s) { return s.readInt32BE(); }, 0x12345678},
        {"readInt32LE", [](VInputStream& s) { return s.readInt32LE(); }, 0x78563412},
        {"readInt32", [](VInputStream& s) { return s.readInt32(); }, 0x78563412},
    };
    for (const auto& c : cases) {
        VMemInputStream stream(bytes, 4);
        EXPECT_EQ(c.read(stream), c.value) << c.name;
    }
}

TEST(VInputStream, AShortReadLeavesTheMissingBytesZero) {
    const unsigned char bytes[] = {0x12, 0x34, 0x56};
    VMemInputStream stream(bytes, 3);
    EXPECT_EQ(stream.readInt16BE(), 0x1234);
    EXPECT_EQ(stream.readInt16BE(), 0x5600);
    EXPECT_EQ(stream.available(), 0);
    EXPECT_EQ(stream.readInt32LE(), 0u);
}

TEST(VMemInputStream, SeekClampsToTheData) {
    const char data[10] = {};
    const struct {
        int start, offset, origin, expected;
    } cases[] = {
        {0, 3, VMemInputStream::SeekFromEnd, 7},
        {5, -5, VMemInputStream::SeekFromBeginning, 0},
        {5, 20, VMemInputStream::SeekFromCurrent, 10},
        {5, -2, VMemInputStream::SeekFromCurrent, 3},
        {5, 4, VMemInputStream::SeekFromBeginning, 4},
        {5, -3, VMemInputStream::SeekFromEnd, 10},
        {5, 20, VMemInputStream::SeekFromEnd, 0},
        {5, 1, 7, 5},
        {5, 0x7fffffff, VMemInputStream::SeekFromCurrent, 10},
        {5, -0x7fffffff - 1, VMemInputStream::SeekFromEnd, 10},
    };
    for (const auto& c : cases) {
        VMemInputStream stream(data, 10);
        stream.seek(c.start, VMemInputStream::SeekFromBeginning);
        EXPECT_EQ(stream.seek(c.offset, c.origin), c.expected)
            << c.start << " " << c.offset << " " << c.origin;
        EXPECT_EQ(stream.available(), 10 - c.expected);
    }
}

TEST(VMemInputStream, ReadsNoMoreThanIsLeft) {
    VMemInputStream stream("abcdef", 6);
    char buffer[8] = {};
    EXPECT_EQ(stream.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(stream.read(buffer, 0), 0);
    EXPECT_EQ(stream.read(buffer, -1), 0);
    EXPECT_EQ(stream.read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(stream.read(buffer, 8), 0);
    EXPECT_EQ(stream.available(), 0);
}

TEST(VMemInputStream, WithoutDataReadsNothing) {
    char buffer[4];
    VMemInputStream none;
    EXPECT_EQ(none.read(buffer, 4), 0);
    VMemInputStream nullData(nullptr, 5);
    EXPECT_EQ(nullData.read(buffer, 4), 0);
    EXPECT_EQ(nullData.available(), 0);
    VMemInputStream zeroLength("abc", 0);
    EXPECT_EQ(zeroLength.read(buffer, 4), 0);
    VMemInputStream negativeLength("abc", -2, true);
    EXPECT_EQ(negativeLength.read(buffer, 4), 0);
    EXPECT_EQ(negativeLength.available(), 0);
}

TEST(VMemInputStream, CopyOrOwnershipDecideWhoseBytesAreRead) {
    char source[] = "abc";
    VMemInputStream copied(source, 3, true);
    VMemInputStream borrowed(source, 3);
    source[0] = 'X';
    char buffer[3];
    ASSERT_EQ(copied.read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    ASSERT_EQ(borrowed.read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "Xbc");

    // Taken over: the stream frees it (a leak checker would see a leak otherwise).
    auto* given = new unsigned char[2]{'h', 'i'};
    VMemInputStream owner(given, 2, false, true);
    EXPECT_EQ(owner.readInt16BE(), ('h' << 8) | 'i');
    owner.setData(new unsigned char[1]{'z'}, 1, false, true);
    EXPECT_EQ(owner.readByte(), 'z');
}

TEST(VMemInputStream, SetDataStartsFromTheBeginning) {
    VMemInputStream stream("abc", 3);
    stream.seek(2, VMemInputStream::SeekFromBeginning);
    stream.setData("xyz", 3);
    EXPECT_EQ(stream.available(), 3);
    EXPECT_EQ(stream.readByte(), 'x');
}

class VFileStream : public TempFolderTest {};

TEST_F(VFileStream, OpenWithoutAppendEmptiesTheFileAndAppendAddsToIt) {
    writeBytes("out", "old");
    VFileOutputStream stream(V(path("out")));
    ASSERT_EQ(stream.open(true), 1);
    EXPECT_EQ(stream.writeString(VString("+more")), 1);
    EXPECT_EQ(stream.close(), 1);
    EXPECT_EQ(readBytes("out"), "old+more");

    ASSERT_EQ(stream.open(false), 1);
    EXPECT_TRUE(stream.isOpen());
    EXPECT_EQ(stream.writeLine(VString("new")), 1);
    EXPECT_EQ(stream.close(), 1);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(readBytes("out"), "new\r\n");
}

TEST_F(VFileStream, OutputStreamRefusesWritesWhileClosed) {
    VFileOutputStream stream;
    EXPECT_EQ(stream.open(), 0) << "no path";
    EXPECT_EQ(stream.write("a", 1), 0);
    stream.setFilename(V(path("missing-dir/out")));
    EXPECT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.write("a", 1), 0);
    stream.setFilename(V(path("out")));
    ASSERT_EQ(stream.open(), 1);
    EXPECT_EQ(stream.write("a", 0), 1);
}

TEST_F(VFileStream, ClosingReportsBytesThatCouldNotBeFlushed) {
    VFileOutputStream stream(V("/dev/full"));
    ASSERT_EQ(stream.open(), 1);
    stream.writeString(VString("buffered until closing"));
    EXPECT_EQ(stream.close(), 0);
    EXPECT_EQ(stream.close(), 1) << "nothing left open";
}

TEST_F(VFileStream, TheNameFollowsThePathUnlessChosenOtherwise) {
    VFileOutputStream stream(V("/a/b/first.txt"));
    EXPECT_STREQ(stream.getName().c_str(), "first.txt");
    stream.setFilename(V("/c/second.txt"));
    EXPECT_STREQ(stream.getName().c_str(), "second.txt");
    EXPECT_STREQ(stream.getFilename().c_str(), "/c/second.txt");
    stream.setName(V("chosen"));
    stream.setFilename(V("/d/third.txt"));
    EXPECT_STREQ(stream.getName().c_str(), "chosen");

    VFileInputStream input;
    EXPECT_TRUE(input.getName().isEmpty());
    input.setFilename(V("/x/in.ini"));
    EXPECT_STREQ(input.getName().c_str(), "in.ini");
}

TEST_F(VFileStream, SetFilenameClosesOnlyForAnotherFile) {
    VFileOutputStream stream(V(path("one")));
    ASSERT_EQ(stream.open(), 1);
    stream.setFilename(V(path("one")));
    EXPECT_TRUE(stream.isOpen());
    stream.setFilename(V(path("two")));
    EXPECT_FALSE(stream.isOpen());

    writeBytes("in", "12345");
    VFileInputStream input(V(path("in")));
    ASSERT_EQ(input.open(), 1);
    input.setFilename(V(path("other")));
    EXPECT_FALSE(input.isOpen());
    EXPECT_EQ(input.getSize(), 0);
}

TEST_F(VFileStream, InputStreamReadsToTheEnd) {
    writeBytes("in", "hello world");
    VFileInputStream stream(V(path("in")));
    char buffer[16];
    EXPECT_EQ(stream.read(buffer, 4), -1) << "not open yet";
    EXPECT_EQ(stream.available(), 0);
    ASSERT_EQ(stream.open(), 1);
    EXPECT_EQ(stream.getSize(), 11);
    EXPECT_EQ(stream.read(buffer, 0), 0);
    EXPECT_EQ(stream.read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(stream.getPosition(), 5);
    EXPECT_EQ(stream.available(), 6);
    EXPECT_EQ(stream.read(buffer, 16), 6);
    EXPECT_EQ(stream.read(buffer, 16), 0);
    EXPECT_EQ(stream.available(), 0);
    stream.close();
    EXPECT_EQ(stream.getSize(), 0);
    EXPECT_EQ(stream.getPosition(), 0);
}

TEST_F(VFileStream, InputStreamOpenFailsWithoutAFile) {
    VFileInputStream noPath;
    EXPECT_EQ(noPath.open(), 0);
    VFileInputStream missing(V(path("missing")));
    EXPECT_EQ(missing.open(), 0);
    EXPECT_FALSE(missing.isOpen());
}

TEST_F(VFileStream, InputStreamReadsAPipeUntilItEnds) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    const std::string content(10000, 'p');
    std::thread writer([&] {
        FILE* out = fopen(path("fifo").c_str(), "wb");
        if (!out) return;
        fwrite(content.data(), 1, content.size(), out);
        fclose(out);
    });
    VFileInputStream stream(V(path("fifo")));
    std::string received;
    if (stream.open()) {
        EXPECT_EQ(stream.getSize(), 0);
        char buffer[4096];
        int n;
        while ((n = stream.read(buffer, sizeof buffer)) > 0) received.append(buffer, n);
        EXPECT_EQ(n, 0);
    }
    writer.join();
    EXPECT_EQ(received, content);
}

TEST_F(VFileStream, FileStreamsRoundTripTypedValues) {
    {
        VFileOutputStream out(V(path("values")));
        ASSERT_EQ(out.open(), 1);
        out.writeInt32BE(0xCAFEBABE);
        out.writeInt16LE(0x1234);
        out.writeByte(7);
    }  // the destructor closes and flushes
    VFileInputStream in(V(path("values")));
    ASSERT_EQ(in.open(), 1);
    EXPECT_EQ(in.readInt32BE(), 0xCAFEBABEu);
    EXPECT_EQ(in.readInt16LE(), 0x1234);
    EXPECT_EQ(in.readByte(), 7);
    EXPECT_EQ(in.available(), 0);
}
