#include "engine/qx_gui_callbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Tr::TCallbackMessage;
using Tr::TGUICallbacks;

namespace {

// The record length in front of a record as the reader sees it.
int recordLength(const TCallbackMessage* message)
{
    int length;
    std::memcpy(&length, reinterpret_cast<const char*>(message) - 4, sizeof length);
    return length;
}

struct Record {
    int type, i1, i2, i3, i4, i5;
    std::string text;
    int length;
};

// Takes the oldest record out; false when the queue is empty.
bool take(TGUICallbacks& queue, Record& out)
{
    TCallbackMessage* m = queue.readMessage();
    if (!m)
        return false;
    out = {m->type, m->i1, m->i2, m->i3, m->i4, m->i5, m->getText(), recordLength(m)};
    EXPECT_EQ(queue.readDone(), 1);
    return true;
}

std::vector<Record> drain(TGUICallbacks& queue)
{
    std::vector<Record> all;
    Record r;
    while (take(queue, r))
        all.push_back(r);
    return all;
}

std::string repeated(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// The queue is 256 KiB: on the heap, as the facade keeps it inside an object on the heap.
std::unique_ptr<TGUICallbacks> makeQueue()
{
    return std::make_unique<TGUICallbacks>();
}

}  // namespace

TEST(TGUICallbacks, RecordLengthAndRingSpaceFollowTheTextOrMidiData)
{
    const std::string longText = repeated(10001);
    std::vector<unsigned char> midi(4000, 0x5A);
    const unsigned char note[] = {0x90, 0x3C, 0x7F};
    const struct {
        const char* name;
        std::function<void(TGUICallbacks&)> write;
        int length;     // record length, counting its own field
        long ringBytes; // distance to the next record
        size_t textLength;
    } cases[] = {
        {"no text", [](TGUICallbacks& q) { q.enqueue(3, 1, 2, 3, 4, 5); }, 28, 32, 0},
        {"null text", [](TGUICallbacks& q) { q.enqueue(3, 1, 2, 3, 4, 5, nullptr, 5); }, 28, 32, 0},
        {"empty text", [](TGUICallbacks& q) { q.enqueue(3, 1, 2, 3, 4, 5, "abc", 0); }, 28, 32, 0},
        {"one byte", [](TGUICallbacks& q) { q.enqueue(3, 1, 2, 3, 4, 5, "x"); }, 30, 40, 1},
        {"ten bytes", [](TGUICallbacks& q) { q.enqueue(3, 1, 2, 3, 4, 5, "0123456789"); }, 39, 48, 10},
        {"10000 bytes", [&](TGUICallbacks& q) { q.enqueue(3, 1, 2, 3, 4, 5, longText.c_str(), 10000); }, 10029,
         10040, 10000},
        {"10001 bytes cut", [&](TGUICallbacks& q) { q.enqueue(3, 1, 2, 3, 4, 5, longText.c_str(), 10001); },
         10029, 10040, 10000},
        {"three MIDI bytes", [&](TGUICallbacks& q) { q.enqueueMIDI(10, note, 3, 1, 2, 3, 4, 5); }, 37, 48, 8},
        {"no MIDI bytes", [&](TGUICallbacks& q) { q.enqueueMIDI(10, note, 0, 1, 2, 3, 4, 5); }, 28, 32, 0},
        {"null MIDI data", [&](TGUICallbacks& q) { q.enqueueMIDI(10, nullptr, 3, 1, 2, 3, 4, 5); }, 28, 32, 0},
        {"4000 MIDI bytes cut", [&](TGUICallbacks& q) { q.enqueueMIDI(10, midi.data(), 4000, 1, 2, 3, 4, 5); },
         28 + 3 * 3333, 10032, 9998},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = makeQueue();
        c.write(*queue);
        queue->enqueue(1);
        TCallbackMessage* first = queue->readMessage();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(recordLength(first), c.length);
        EXPECT_EQ(std::strlen(first->getText()), c.textLength);
        EXPECT_EQ(first->i1, 1);
        EXPECT_EQ(first->i5, 5);
        ASSERT_EQ(queue->readDone(), 1);
        TCallbackMessage* second = queue->readMessage();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(reinterpret_cast<char*>(second) - reinterpret_cast<char*>(first), c.ringBytes);
    }
}

TEST(TGUICallbacks, TextIsCutToItsFirstTenThousandBytes)
{
    auto queue = makeQueue();
    const std::string text = repeated(10001);
    queue->enqueue(6, 0, 0, 0, 0, 0, text.c_str());
    Record r;
    ASSERT_TRUE(take(*queue, r));
    EXPECT_EQ(r.text, text.substr(0, 10000));
}

TEST(TGUICallbacks, MidiDataBecomesUpperCaseHexadecimalSeparatedByBlanks)
{
    auto queue = makeQueue();
    const unsigned char note[] = {0x90, 0x3C, 0x7F};
    const unsigned char sysex[] = {0xF0, 0x00, 0x20, 0xAB, 0xF7};
    queue->enqueueMIDI(10, note, 3, 4, 0, 0, 1234, 0);
    queue->enqueueMIDI(11, sysex, 5, 0, 0, 0, 0, 0);
    std::vector<unsigned char> many(4000);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = static_cast<unsigned char>(i);
    queue->enqueueMIDI(10, many.data(), 4000, 0, 0, 0, 0, 0);

    const std::vector<Record> records = drain(*queue);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, 10);
    EXPECT_EQ(records[0].i1, 4);
    EXPECT_EQ(records[0].i4, 1234);
    EXPECT_EQ(records[0].text, "90 3C 7F");
    EXPECT_EQ(records[1].text, "F0 00 20 AB F7");
    // The first 3,333 bytes: 0x00 .. 0xFF repeating, the last one 3332 % 256 = 0x04.
    EXPECT_EQ(records[2].text.size(), 9998u);
    EXPECT_EQ(records[2].text.substr(0, 12), "00 01 02 03 ");
    EXPECT_EQ(records[2].text.substr(9998 - 5), "03 04");
}

TEST(TGUICallbacks, EachFormFillsTheIntegersItLacksWithZero)
{
    const Vesk::VString vtext("vs");
    const struct {
        const char* name;
        std::function<void(TGUICallbacks&)> write;
        int i1, i2, i3, i4, i5;
        const char* text;
    } cases[] = {
        {"five and text with length", [](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, 4, 5, "abcdef", 3); }, 1, 2, 3,
         4, 5, "abc"},
        {"five and text", [](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, 4, 5, "t5"); }, 1, 2, 3, 4, 5, "t5"},
        {"four and text", [](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, 4, "t4"); }, 1, 2, 3, 4, 0, "t4"},
        {"five and VString", [&](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, 4, 5, vtext); }, 1, 2, 3, 4, 5, "vs"},
        {"four and VString", [&](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, 4, vtext); }, 1, 2, 3, 4, 0, "vs"},
        {"four and text with length", [](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, 4, "xyz", 2); }, 1, 2, 3, 4, 0,
         "xy"},
        {"three and text with length", [](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, "xyz", 1); }, 1, 2, 3, 0, 0,
         "x"},
        {"three and text", [](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, "t3"); }, 1, 2, 3, 0, 0, "t3"},
        {"three and VString", [&](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, vtext); }, 1, 2, 3, 0, 0, "vs"},
        {"two and VString", [&](TGUICallbacks& q) { q.enqueue(9, 1, 2, vtext); }, 1, 2, 0, 0, 0, "vs"},
        {"one and VString", [&](TGUICallbacks& q) { q.enqueue(9, 1, vtext); }, 1, 0, 0, 0, 0, "vs"},
        {"five", [](TGUICallbacks& q) { q.enqueue(9, 1, 2, 3, 4, 5); }, 1, 2, 3, 4, 5, ""},
        {"type only", [](TGUICallbacks& q) { q.enqueue(9); }, 0, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = makeQueue();
        // Garbage first, so that a form that leaves a field unwritten shows it.
        queue->enqueue(0, -1, -1, -1, -1, -1, "garbage garbage");
        Record r;
        ASSERT_TRUE(take(*queue, r));
        c.write(*queue);
        ASSERT_TRUE(take(*queue, r));
        EXPECT_EQ(r.type, 9);
        EXPECT_EQ((std::vector<int>{r.i1, r.i2, r.i3, r.i4, r.i5}), (std::vector<int>{c.i1, c.i2, c.i3, c.i4, c.i5}));
        EXPECT_EQ(r.text, c.text);
    }
}

TEST(TGUICallbacks, ReadingTwiceWithoutReleasingGivesTheSameRecordAndAnEmptyQueueReleasesNothing)
{
    auto queue = makeQueue();
    EXPECT_EQ(queue->readMessage(), nullptr);
    EXPECT_EQ(queue->readDone(), 0);
    queue->enqueue(2, 1, 0, 0, 0, 0);
    queue->enqueue(2, 2, 0, 0, 0, 0);
    TCallbackMessage* first = queue->readMessage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(queue->readMessage(), first);
    EXPECT_EQ(first->i1, 1);
    EXPECT_EQ(queue->readDone(), 1);
    ASSERT_NE(queue->readMessage(), nullptr);
    EXPECT_EQ(queue->readMessage()->i1, 2);
    EXPECT_EQ(queue->readDone(), 1);
    EXPECT_EQ(queue->readDone(), 0);
    EXPECT_EQ(queue->readMessage(), nullptr);
}

namespace {

constexpr int LargeSlot = 10040;  // a record with 10,000 text bytes
constexpr int LargeFitting = TGUICallbacks::RingBytes / LargeSlot;  // 26, leaving 1,104 bytes

// An error record: errors may use the whole ring.
void writeLarge(TGUICallbacks& queue, int number)
{
    const std::string text(10000, static_cast<char>('A' + number % 26));
    queue.enqueue(1, number, 0, 0, 0, 0, text.c_str(), 10000);
}

}  // namespace

TEST(TGUICallbacks, RecordThatDoesNotFitBeforeTheEndWrapsBehindAMarker)
{
    auto queue = makeQueue();
    for (int n = 0; n < LargeFitting; ++n)
        writeLarge(*queue, n);
    TCallbackMessage* start = queue->readMessage();
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(queue->readDone(), 1);  // frees exactly the room of one large record at the start

    writeLarge(*queue, LargeFitting);
    // The used part ends with the marker where the next record would have gone.
    const char* end = reinterpret_cast<const char*>(start) - 4 + LargeFitting * LargeSlot;
    int marker;
    std::memcpy(&marker, end, sizeof marker);
    EXPECT_EQ(marker, 0x6fffffff);

    const std::vector<Record> records = drain(*queue);
    ASSERT_EQ(records.size(), static_cast<size_t>(LargeFitting));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].i1, static_cast<int>(i) + 1);
        EXPECT_EQ(records[i].text, std::string(10000, static_cast<char>('A' + (i + 1) % 26)));
    }
}

TEST(TGUICallbacks, FullRingDropsNewRecordsWholeAndKeepsTheQueuedOnesInOrder)
{
    auto queue = makeQueue();
    for (int n = 0; n < LargeFitting; ++n)
        writeLarge(*queue, n);
    // 1,104 bytes are left at the end: 34 records of 32 bytes, then 16 bytes.
    constexpr int SmallFitting = (TGUICallbacks::RingBytes - LargeFitting * LargeSlot) / 32;
    for (int n = 0; n < SmallFitting; ++n)
        queue->enqueue(1, 1000 + n, 0, 0, 0, 0);
    // The oldest record lies at the start: nothing fits anywhere.
    queue->enqueue(1, 100, 0, 0, 0, 0);
    writeLarge(*queue, 101);
    TCallbackMessage* oldest = queue->readMessage();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->i1, 0);
    ASSERT_EQ(queue->readDone(), 1);

    // One released: a small record fits at the start, behind a marker; a large one does not.
    queue->enqueue(1, 102, 0, 0, 0, 0);
    writeLarge(*queue, 103);

    const std::vector<Record> records = drain(*queue);
    std::vector<int> numbers;
    for (const Record& r : records)
        numbers.push_back(r.i1);
    std::vector<int> expected;
    for (int n = 1; n < LargeFitting; ++n)
        expected.push_back(n);
    for (int n = 0; n < SmallFitting; ++n)
        expected.push_back(1000 + n);
    expected.push_back(102);
    EXPECT_EQ(numbers, expected);
    for (int n = 1; n < LargeFitting; ++n)
        EXPECT_EQ(records[n - 1].text, std::string(10000, static_cast<char>('A' + n % 26))) << n;
}

TEST(TGUICallbacks, EmptyQueueWritesItsNextRecordAtTheStartWhereverItsPositionsWere)
{
    auto queue = makeQueue();
    queue->enqueue(1, 0, 0, 0, 0, 0);
    TCallbackMessage* start = queue->readMessage();
    ASSERT_EQ(queue->readDone(), 1);
    // Move both positions to 1,104 bytes before the end, then read everything.
    for (int n = 0; n < LargeFitting; ++n)
        writeLarge(*queue, n);
    for (int n = 0; n < LargeFitting; ++n)
        ASSERT_EQ(queue->readDone(), 1);
    ASSERT_EQ(queue->readMessage(), nullptr);
    writeLarge(*queue, 7);
    TCallbackMessage* next = queue->readMessage();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next, start);
    EXPECT_EQ(next->i1, 7);
}

// A flood of MIDI records while the front end does not read fills the ring only up to the MIDI
// share; the reserve still takes the other records, the longest ones included, and the reader
// gets everything that went in, in order.
TEST(TGUICallbacks, MidiRecordsLeaveTheReserveToTheOtherRecords)
{
    auto queue = makeQueue();
    const unsigned char note[] = {0x90, 0x3C, 0x7F};
    constexpr int MidiSlot = 48;  // three MIDI bytes
    constexpr int MidiFitting = TGUICallbacks::MidiTrafficBytes / MidiSlot;
    for (int n = 0; n < MidiFitting + 100; ++n)
        queue->enqueueMIDI(n % 2 == 0 ? 10 : 11, note, 3, n, 0, 0, 0, 0);
    // MIDI traffic is held to its share whichever form writes it.
    queue->enqueue(10, -1, 0, 0, 0, 0, "90 3C 7F");
    queue->enqueue(11, -1, 0, 0, 0, 0);
    constexpr int LongInReserve = TGUICallbacks::ReservedBytes / LargeSlot;
    for (int n = 0; n < LongInReserve; ++n)
        queue->enqueue(1, 5000 + n, 0, 0, 0, 0, std::string(10000, 'e').c_str(), 10000);
    queue->enqueue(27, 6000, 0, 0, 0, 0, "/projects/a.vqxp");

    const std::vector<Record> records = drain(*queue);
    std::vector<int> numbers;
    for (const Record& r : records)
        numbers.push_back(r.i1);
    std::vector<int> expected;
    for (int n = 0; n < MidiFitting; ++n)
        expected.push_back(n);
    for (int n = 0; n < LongInReserve; ++n)
        expected.push_back(5000 + n);
    expected.push_back(6000);
    EXPECT_EQ(numbers, expected);
    ASSERT_EQ(records.size(), expected.size());
    EXPECT_EQ(records[MidiFitting].text, std::string(10000, 'e'));
    EXPECT_EQ(records.back().type, 27);
    EXPECT_EQ(records.back().text, "/projects/a.vqxp");
}

// The engine's log writes its lines on the MIDI thread, one or more per message translated:
// with logging on, a flood of MIDI input floods the log records as much as the MIDI records.
// Those too are held to the MIDI share, so an error and a state change written after the flood
// still go in while the front end does not read.
TEST(TGUICallbacks, PerMessageLogLinesLeaveTheReserveToErrorsAndStateChanges)
{
    struct Case {
        int type;
        const char* name;
    };
    const Case cases[] = {{6, "log line"}, {7, "incoming log"}, {8, "outgoing log"}, {9, "rule log"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = makeQueue();
        const std::string line = "Note On ch 1 C3 vel 127 -> Control Change ch 2 #7 127";
        // More than the whole ring would take.
        for (int n = 0; n < TGUICallbacks::RingBytes / 64; ++n)
            queue->enqueue(c.type, n, 0, 0, 0, 0, line.c_str());
        queue->enqueue(1, -1, 0, 0, 0, 0, "MIDI input port lost");
        queue->enqueue(27, -2, 0, 0, 0, 0, "/projects/a.vqxp");

        const std::vector<Record> records = drain(*queue);
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records[records.size() - 2].type, 1);
        EXPECT_EQ(records[records.size() - 2].text, "MIDI input port lost");
        EXPECT_EQ(records.back().type, 27);
        EXPECT_EQ(records.back().i1, -2);
        // The log lines that went in came first, in order and intact.
        for (size_t i = 0; i + 2 < records.size(); ++i) {
            ASSERT_EQ(records[i].type, c.type);
            ASSERT_EQ(records[i].i1, static_cast<int>(i));
            ASSERT_EQ(records[i].text, line);
        }
    }
}
