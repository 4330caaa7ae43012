#include "base/vcircularbuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Vesk::VCircularBuffer;

namespace {

using Ring = VCircularBuffer<unsigned char>;

void write(Ring& ring, const std::string& bytes)
{
    ring.write(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The next contiguous run, as text.
std::string run(const Ring& ring)
{
    int length = -1;
    const unsigned char* data = ring.getContiguousData(length);
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Reads everything unread the way a reader does: at most two runs.
std::string readAll(Ring& ring)
{
    std::string first = run(ring);
    ring.skip(static_cast<int>(first.size()));
    std::string second = run(ring);
    ring.skip(static_cast<int>(second.size()));
    EXPECT_EQ(ring.getCount(), 0);
    return first + second;
}

// A ring of size 8 whose read position is 6, holding `unread` bytes from there.
void wrapAt6(Ring& ring, const std::string& unread)
{
    ring.setSize(8, 0);
    write(ring, "......");
    ring.skip(6);
    write(ring, unread);
}

} // namespace

TEST(VCircularBuffer, DropsWhatDoesNotFit)
{
    Ring ring;
    ring.setSize(8, 0);
    write(ring, "0123456789");
    EXPECT_EQ(ring.getCount(), 8);
    EXPECT_EQ(ring.getFreeSpace(), 0);
    write(ring, "x");
    EXPECT_EQ(readAll(ring), "01234567");
    EXPECT_EQ(ring.getFreeSpace(), 8);
}

TEST(VCircularBuffer, IgnoresWritesWithoutSizeOrData)
{
    Ring ring;
    write(ring, "abc");
    EXPECT_EQ(ring.getCount(), 0);
    EXPECT_EQ(ring.getFreeSpace(), 0);
    int length = -1;
    EXPECT_EQ(ring.getContiguousData(length), nullptr);
    EXPECT_EQ(length, 0);

    ring.setSize(4, 0);
    ring.write(nullptr, 2);
    const unsigned char byte = 'a';
    ring.write(&byte, 0);
    ring.write(&byte, -3);
    EXPECT_EQ(ring.getCount(), 0) << "a negative count must not corrupt the ring";
    EXPECT_EQ(ring.getFreeSpace(), 4);
}

TEST(VCircularBuffer, WritesWrapAndReadsTakeTwoRuns)
{
    Ring ring;
    wrapAt6(ring, "ab");
    write(ring, "cdef");
    EXPECT_EQ(ring.getCount(), 6);
    EXPECT_EQ(run(ring), "ab");
    ring.skip(2);
    EXPECT_EQ(run(ring), "cdef");
    ring.skip(4);
    // The write position continues at 4.
    write(ring, "ghijklmn");
    EXPECT_EQ(readAll(ring), "ghijklmn");
}

TEST(VCircularBuffer, SkipConsumesAtMostTheUnread)
{
    Ring ring;
    ring.setSize(8, 0);
    ring.skip(5);
    EXPECT_EQ(ring.getCount(), 0);
    write(ring, "abc");
    ring.skip(-2);
    EXPECT_EQ(ring.getCount(), 3) << "a negative skip must not corrupt the ring";
    ring.skip(100);
    EXPECT_EQ(ring.getCount(), 0);
    write(ring, "de");
    EXPECT_EQ(readAll(ring), "de");
}

TEST(VCircularBuffer, ClearKeepsSizeAndData)
{
    Ring ring;
    wrapAt6(ring, "abcd");
    ring.clear();
    EXPECT_EQ(ring.getCount(), 0);
    EXPECT_EQ(ring.getFreeSpace(), 8);
    write(ring, "xyz");
    EXPECT_EQ(run(ring), "xyz") << "positions restart at 0";
}

TEST(VCircularBuffer, GrowingKeepsTheUnreadInOrder)
{
    Ring ring;
    wrapAt6(ring, "abcd");
    ring.setSize(16, 1);
    EXPECT_EQ(ring.getCount(), 4);
    EXPECT_EQ(ring.getFreeSpace(), 12);
    EXPECT_EQ(run(ring), "abcd") << "one run from position 0";
    write(ring, "ef");
    EXPECT_EQ(run(ring), "abcdef") << "the write position is 4";
}

TEST(VCircularBuffer, ShrinkingKeepsTheOldest)
{
    Ring ring;
    wrapAt6(ring, "abcde");
    ring.setSize(2, 1);
    EXPECT_EQ(ring.getCount(), 2);
    EXPECT_EQ(ring.getFreeSpace(), 0);
    write(ring, "z");
    EXPECT_EQ(readAll(ring), "ab");
    write(ring, "xy");
    EXPECT_EQ(readAll(ring), "xy");
}

TEST(VCircularBuffer, ResizingWithoutKeepEmpties)
{
    Ring ring;
    ring.setSize(8, 0);
    write(ring, "abc");
    int length = 0;
    const unsigned char* array = ring.getContiguousData(length);
    ring.setSize(8, 0);
    EXPECT_EQ(ring.getCount(), 0);
    EXPECT_EQ(ring.getContiguousData(length), array) << "the same size keeps the array";
    ring.setSize(4, 0);
    EXPECT_EQ(ring.getContiguousData(length), nullptr) << "another size releases the array";
    EXPECT_EQ(ring.getFreeSpace(), 4);
    write(ring, "12345");
    EXPECT_EQ(readAll(ring), "1234");
    ring.setSize(-1, 1);
    EXPECT_EQ(ring.getFreeSpace(), 0);
    EXPECT_EQ(ring.getContiguousData(length), nullptr);
}

TEST(VCircularBuffer, KeepingBeforeTheFirstWriteJustResizes)
{
    Ring ring;
    ring.setSize(4, 1);
    EXPECT_EQ(ring.getFreeSpace(), 4);
    write(ring, "abcdef");
    EXPECT_EQ(readAll(ring), "abcd");
}

TEST(VCircularBuffer, PeekReadsUnreadElementsAcrossTheWrap)
{
    Ring ring;
    wrapAt6(ring, "abcde");
    EXPECT_EQ(ring.getSize(), 8);
    std::string peeked;
    for (int i = 0; i < ring.getCount(); ++i)
        peeked += static_cast<char>(ring.peek(i));
    EXPECT_EQ(peeked, "abcde");
    // Peeking consumes nothing.
    EXPECT_EQ(readAll(ring), "abcde");
}
