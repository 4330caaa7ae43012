// The input parser fed by several senders at once: each sender's messages keep their order, a
// sender that outpaces the parse waits for room instead of losing messages, and only a thread
// that must never wait loses chunks to the bounded queue.
#include "midi/MidiBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiDeviceFactory.h"
#include "tests/support/midi_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_test_util.h"

using namespace Tr;
using namespace Vesk;

namespace {

// Every sender numbers its notes on its own channel; the sequence number rides in the two data
// bytes (14 bits, compared modulo 2^14). Note On and Note Off alternate, so an overtaking shows
// as a Note Off before its Note On.
constexpr int SequenceModulus = 1 << 14;

void encodeNote(unsigned char* at, int channel, int sequence)
{
    at[0] = static_cast<unsigned char>((sequence & 1 ? 0x80 : 0x90) | channel);
    at[1] = static_cast<unsigned char>(sequence & 0x7F);
    at[2] = static_cast<unsigned char>((sequence >> 7) & 0x7F);
}

// Checks, per channel, that notes arrive in the order they were numbered.
class SequenceChecker : public MidiInputBase::DataListener {
public:
    static constexpr int Channels = 16;
    std::atomic<int> received[Channels] = {};
    std::atomic<int> outOfOrder[Channels] = {};
    std::atomic<int> malformed{0};

    void onMidiDeviceMessage(MidiInputBase*, const MIDIMessage& m) override
    {
        if (m.length != 3 || ((m.data[0] & 0xE0) != 0x80)) {
            malformed.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const int channel = m.data[0] & 0x0F;
        const int sequence = m.data[1] | (m.data[2] << 7);
        const int expected = received[channel].fetch_add(1, std::memory_order_relaxed);
        const bool noteOn = (m.data[0] & 0xF0) == 0x90;
        if (sequence != expected % SequenceModulus || noteOn != ((expected & 1) == 0))
            outOfOrder[channel].fetch_add(1, std::memory_order_relaxed);
    }
};

// Several threads each send their own numbered notes into one input, one or two notes per
// chunk. Whatever the interleaving between senders, no sender's note may overtake an earlier
// one of the same sender, and nothing may be lost (the traffic stays far below the queue's
// bound). The order between senders is not guaranteed and not checked.
TEST(MidiParserSendersThreads, EachSenderKeepsItsOrderWhenSeveralFeedOneInput)
{
    qxtest::HeardErrors errors;
    qxtest::TestInput input;
    SequenceChecker checker;
    input.setDataListener(&checker);
    constexpr int Senders = 4;
    constexpr int PerSender = 30000;
    static_assert(Senders * PerSender * 3 < MidiInputBase::PendingLimit,
                  "the test's traffic must fit the queue");
    qxtest::Gate start;
    std::vector<std::thread> senders;
    for (int channel = 0; channel < Senders; ++channel) {
        senders.emplace_back([&, channel] {
            start.wait();
            unsigned char chunk[6];
            for (int sequence = 0; sequence < PerSender;) {
                encodeNote(chunk, channel, sequence++);
                int length = 3;
                if (sequence % 5 == 0 && sequence < PerSender) {
                    encodeNote(chunk + 3, channel, sequence++);
                    length = 6;
                }
                input.parseAndDispatch(MIDIMessage(chunk, length));
            }
        });
    }
    start.open();
    for (std::thread& t : senders)
        t.join();
    for (int channel = 0; channel < Senders; ++channel) {
        EXPECT_EQ(checker.outOfOrder[channel].load(), 0) << "sender " << channel;
        EXPECT_EQ(checker.received[channel].load(), PerSender) << "sender " << channel;
    }
    EXPECT_EQ(checker.malformed.load(), 0);
    EXPECT_EQ(input.getNestingDepth(), 0);
    EXPECT_TRUE(errors.lines().empty());
}

// Holds the parsing call inside the listener on its first note of channel 0, so that every
// other call finds the parser busy and queues; records the rest.
class HoldingListener : public MidiInputBase::DataListener {
public:
    qxtest::Gate* inside = nullptr;
    qxtest::Gate* release = nullptr;
    std::mutex mutex;
    std::vector<std::string> heard;  // guarded by mutex

    void onMidiDeviceMessage(MidiInputBase*, const MIDIMessage& m) override
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            heard.push_back(qxtest::hexText(m.data, m.length));
        }
        if ((m.data[0] & 0x0F) == 0 && inside) {
            inside->open();
            release->wait();
        }
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> out;
        out.swap(heard);
        return out;
    }
};

// Eight senders, each far faster than a parse that hands every note to a listener, together
// send more than the queue's bound: each is slowed while the queue is crowded, and nothing is
// lost, overtaken or broken; the queue never holds more than the senders' share.
TEST(MidiParserSendersThreads, ManySendersOutpacingTheParseAreSlowedAndLoseNothing)
{
    qxtest::HeardErrors errors;
    qxtest::TestInput input;
    SequenceChecker checker;
    input.setDataListener(&checker);
    constexpr int Senders = 8;
    constexpr int PerSender = 50000;
    static_assert(Senders * PerSender * 3 > MidiInputBase::PendingLimit, "the traffic must exceed the bound");
    qxtest::Gate start;
    std::vector<std::thread> senders;
    for (int channel = 0; channel < Senders; ++channel) {
        senders.emplace_back([&, channel] {
            start.wait();
            unsigned char note[3];
            for (int sequence = 0; sequence < PerSender; ++sequence) {
                encodeNote(note, channel, sequence);
                input.parseAndDispatch(MIDIMessage(note, 3));
            }
        });
    }
    start.open();
    for (std::thread& t : senders)
        t.join();
    for (int channel = 0; channel < Senders; ++channel) {
        EXPECT_EQ(checker.outOfOrder[channel].load(), 0) << "sender " << channel;
        EXPECT_EQ(checker.received[channel].load(), PerSender) << "sender " << channel;
    }
    EXPECT_EQ(checker.malformed.load(), 0);
    EXPECT_EQ(input.getDroppedChunks(), 0);
    EXPECT_LE(input.getPeakPendingBytes(), MidiInputBase::SenderWaitLimit);
    EXPECT_EQ(input.getNestingDepth(), 0);
    EXPECT_TRUE(errors.lines().empty());
}

// A sender keeps sending while the parsing call is held inside the listener: once the queue is
// crowded the sender waits inside its call (it would otherwise have queued twice the bound and
// lost half), and when the parse goes on every note arrives in order.
TEST(MidiParserSendersThreads, ASenderWaitsForRoomWhileTheParseIsHeldInsteadOfLosingChunks)
{
    qxtest::HeardErrors errors;
    qxtest::TestInput input;
    HoldingListener listener;
    input.setDataListener(&listener);
    qxtest::Gate inside, release;
    listener.inside = &inside;
    listener.release = &release;
    std::thread parsing([&] { input.feed(qxtest::hexBytes("90 00 00")); });
    ASSERT_TRUE(inside.wait());

    constexpr int NotesPerChunk = 100;
    constexpr int Chunks = 2 * MidiInputBase::PendingLimit / (3 * NotesPerChunk);
    std::atomic<int> accepted{0};
    std::thread sender([&] {
        qxtest::Bytes chunk(3 * NotesPerChunk);
        for (int c = 0; c < Chunks; ++c) {
            for (int n = 0; n < NotesPerChunk; ++n)
                encodeNote(chunk.data() + 3 * n, 1, (c * NotesPerChunk + n) % SequenceModulus);
            accepted += input.feed(chunk) >= 3 * NotesPerChunk;
        }
    });
    // The queue fills to the senders' share; the sender is then inside its call, waiting.
    EXPECT_TRUE(qxtest::eventually([&] {
        return input.getPeakPendingBytes() > MidiInputBase::SenderWaitLimit - 3 * NotesPerChunk &&
               input.getNestingDepth() == 2;
    }));
    EXPECT_LT(accepted.load(), Chunks);
    listener.inside = nullptr;
    release.open();
    parsing.join();
    sender.join();

    EXPECT_EQ(accepted.load(), Chunks);
    EXPECT_EQ(input.getDroppedChunks(), 0);
    EXPECT_LE(input.getPeakPendingBytes(), MidiInputBase::SenderWaitLimit);
    const std::vector<std::string> heard = listener.take();
    ASSERT_EQ(heard.size(), 1u + static_cast<size_t>(Chunks) * NotesPerChunk);
    int wrong = 0;
    for (size_t i = 1; i < heard.size(); ++i) {
        unsigned char expected[3];
        encodeNote(expected, 1, static_cast<int>(i - 1) % SequenceModulus);
        wrong += heard[i] != qxtest::hexText(expected, 3);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(errors.lines().empty());
}

// A thread that must never wait (a real-time callback) is not slowed: when the pending queue is
// full it loses its chunk whole (never a part of it, which would reach the listener as a broken
// message); the loss is counted, reported once per overload, and what was queued before arrives
// in order once the parser is free. Later data flows again, and the next overload is reported
// again.
TEST(MidiParserSendersThreads, AFullQueueDropsWholeChunksCountsThemAndReportsOncePerOverload)
{
    MidiInputBase::setRealTimeThread(1);
    struct Unmark {
        ~Unmark() { MidiInputBase::setRealTimeThread(0); }
    } unmark;
    qxtest::HeardErrors errors;
    qxtest::TestInput input(new MidiDeviceDescriptor(nullptr, 1, 0, "Keys", "", "", "", ""));
    HoldingListener listener;
    input.setDataListener(&listener);
    // 341 notes per chunk: 1023 bytes, so the chunk that meets the bound partly fits.
    constexpr int NotesPerChunk = 341;
    constexpr int ChunkBytes = NotesPerChunk * 3;
    constexpr int Fitting = MidiInputBase::PendingLimit / ChunkBytes;
    static_assert(MidiInputBase::PendingLimit % ChunkBytes != 0, "the last chunk must partly fit");
    auto chunkOf = [](int channel, int first) {
        qxtest::Bytes bytes(ChunkBytes);
        for (int n = 0; n < NotesPerChunk; ++n)
            encodeNote(bytes.data() + 3 * n, channel, (first + n) % SequenceModulus);
        return bytes;
    };
    const qxtest::Bytes holdNote = qxtest::hexBytes("90 00 00");
    const qxtest::Bytes laterNote = qxtest::hexBytes("93 01 02");

    for (int overload = 1; overload <= 2; ++overload) {
        SCOPED_TRACE("overload " + std::to_string(overload));
        qxtest::Gate inside, release;
        listener.inside = &inside;
        listener.release = &release;
        int parsed = -1;
        std::thread parsing([&] { parsed = input.feed(holdNote); });
        ASSERT_TRUE(inside.wait());

        int accepted = 0;
        for (int c = 0; c < Fitting; ++c)
            accepted += input.feed(chunkOf(1, c * NotesPerChunk)) == ChunkBytes;
        EXPECT_EQ(accepted, Fitting);
        constexpr int Refused = 3;
        for (int c = 0; c < Refused; ++c)
            EXPECT_EQ(input.feed(chunkOf(2, 0)), 0) << "chunk " << c << " past the bound";
        EXPECT_EQ(input.getDroppedChunks(), overload * Refused);
        std::vector<std::string> expectedErrors(overload, "0:Keys: MIDI input queue full (data lost)");
        EXPECT_EQ(errors.lines(), expectedErrors);

        listener.inside = nullptr;
        release.open();
        parsing.join();
        // The held note and every note queued before the bound, in order; nothing of the
        // dropped chunks.
        EXPECT_EQ(parsed, 3 + Fitting * ChunkBytes);
        const std::vector<std::string> heard = listener.take();
        ASSERT_EQ(heard.size(), 1u + static_cast<size_t>(Fitting) * NotesPerChunk);
        EXPECT_EQ(heard[0], "90 00 00");
        int wrong = 0;
        for (size_t i = 1; i < heard.size(); ++i) {
            unsigned char expected[3];
            encodeNote(expected, 1, static_cast<int>(i - 1) % SequenceModulus);
            wrong += heard[i] != qxtest::hexText(expected, 3);
        }
        EXPECT_EQ(wrong, 0);

        // Data flows again at once.
        EXPECT_EQ(input.feed(laterNote), 3);
        EXPECT_EQ(listener.take(), (std::vector<std::string>{"93 01 02"}));
        EXPECT_EQ(input.getDroppedChunks(), overload * Refused);
    }
    EXPECT_EQ(input.getNestingDepth(), 0);
}

} // namespace
