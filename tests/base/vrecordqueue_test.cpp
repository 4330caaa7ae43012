#include "base/vrecordqueue.h"

#include "system/debugout.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using Vesk::VQueueSyncVarSize;

namespace {

using Byte = unsigned char;

// Counts the debug lines written while it lives.
class CapturedLines {
public:
    CapturedLines() { Vesk::EH_set_output_func(&count); }
    ~CapturedLines() { Vesk::EH_set_output_func(nullptr); }
    int lines() const { return s_lines.load(); }

private:
    static void count(char*) { ++s_lines; }
    static std::atomic<int> s_lines;
};
std::atomic<int> CapturedLines::s_lines{0};

// The payload size the record frame holds in front of a payload.
int frameSize(const Byte* payload)
{
    int size;
    std::memcpy(&size, payload - 4, sizeof size);
    return size;
}

// Writes one record of `size` bytes, each `fill`; its payload address or null when dropped.
template <class Queue>
Byte* put(Queue& queue, int size, Byte fill = 0xAB)
{
    Byte* payload = queue.beginWrite(size);
    if (payload)
        std::memset(payload, fill, static_cast<size_t>(size));
    queue.endWrite();
    return payload;
}

// Reads and releases the oldest record; its payload address (null when empty).
template <class Queue>
Byte* take(Queue& queue)
{
    Byte* payload = queue.read();
    if (payload) {
        EXPECT_EQ(queue.readDone(), 1);
    }
    return payload;
}

using Small = VQueueSyncVarSize<Byte, 64>;

thread_local int t_yields = 0;

}  // namespace

// Counts the yields of each thread of this program (std::this_thread::yield comes here), so that
// a test can tell a call that waits for another thread from one that returns at once; a yield
// counts as a wait because on a loaded core it may give the core away for a whole time slice.
extern "C" int sched_yield() noexcept
{
    ++t_yields;
    return static_cast<int>(::syscall(SYS_sched_yield));
}

TEST(VQueueSyncVarSize, RecordTakesPayloadPlusFourRoundedUpToEight)
{
    const struct {
        int payload;
        long ringBytes;
    } cases[] = {{0, 8}, {1, 8}, {4, 8}, {5, 16}, {28, 32}, {29, 40}};
    for (const auto& c : cases) {
        Small queue;
        Byte* first = put(queue, c.payload);
        Byte* second = put(queue, 1);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second - first, c.ringBytes) << "payload " << c.payload;
        EXPECT_EQ(frameSize(first), c.payload);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(first - 4) % 8, 0u);
    }
}

TEST(VQueueSyncVarSize, EmptyQueueTakesItsNextRecordAtTheStart)
{
    Small queue;
    Byte* a = put(queue, 10, 1);
    Byte* b = put(queue, 10, 2);
    ASSERT_EQ(take(queue), a);
    // Not empty yet: the next record follows b.
    Byte* c = put(queue, 10, 3);
    EXPECT_EQ(c - b, 16);
    EXPECT_EQ(take(queue), b);
    EXPECT_EQ(take(queue), c);
    EXPECT_EQ(put(queue, 10, 4), a);
    EXPECT_EQ(take(queue), a);
    EXPECT_EQ(a[0], 4);
}

TEST(VQueueSyncVarSize, ReadAndReadDoneOnAnEmptyQueueChangeNothing)
{
    Small queue;
    EXPECT_EQ(queue.read(), nullptr);
    EXPECT_EQ(queue.readDone(), 0);
    Byte* a = put(queue, 3);
    ASSERT_EQ(take(queue), a);
    EXPECT_EQ(queue.read(), nullptr);
    EXPECT_EQ(queue.readDone(), 0);
    EXPECT_EQ(put(queue, 3), a);
}

TEST(VQueueSyncVarSize, RecordThatCanNeverFitIsDroppedEvenInAnEmptyQueue)
{
    const struct {
        int payload;
        bool fits;
    } cases[] = {{64 - 4, true}, {64 - 3, false}, {-1, false}, {INT_MIN, false}, {INT_MAX, false},
                 {INT_MAX - 3, false}};
    for (const auto& c : cases) {
        Small queue;
        Byte* payload = queue.beginWrite(c.payload);
        EXPECT_EQ(payload != nullptr, c.fits) << "payload " << c.payload;
        queue.endWrite();
        EXPECT_EQ(queue.read() != nullptr, c.fits) << "payload " << c.payload;
    }
}

TEST(VQueueSyncVarSize, RecordIsDroppedWhileTheOldestUnreadLiesAtTheStartAndFitsOnceReleased)
{
    Small queue;
    Byte* a = put(queue, 20, 1);  // 0..24
    Byte* b = put(queue, 20, 2);  // 24..48
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(put(queue, 20, 3), nullptr);  // 16 bytes left at the end; a blocks the start
    EXPECT_EQ(queue.read(), a);             // the drop left the queue as it was

    ASSERT_EQ(take(queue), a);
    EXPECT_EQ(put(queue, 20, 4), a);  // wraps behind a marker, ending where b begins
    EXPECT_EQ(put(queue, 0), nullptr);  // full: b is unread

    Byte* first = take(queue);
    ASSERT_EQ(first, b);
    EXPECT_EQ(first[0], 2);
    Byte* second = take(queue);
    ASSERT_EQ(second, a);  // found behind the marker
    EXPECT_EQ(second[0], 4);
    EXPECT_EQ(queue.read(), nullptr);
}

TEST(VQueueSyncVarSize, RecordEndingAtTheRingsEndIsFollowedByOneAtTheStart)
{
    CapturedLines log;
    Small queue;
    Byte* a = put(queue, 28, 1);  // 0..32
    Byte* b = put(queue, 28, 2);  // 32..64: the write position is the end
    ASSERT_EQ(b - a, 32);
    ASSERT_EQ(take(queue), a);
    EXPECT_EQ(put(queue, 28, 3), a);  // no room for a marker: straight to the start
    EXPECT_EQ(take(queue), b);
    Byte* c = take(queue);
    EXPECT_EQ(c, a);
    EXPECT_EQ(c[0], 3);
    EXPECT_EQ(queue.read(), nullptr);
    EXPECT_EQ(log.lines(), 0);
}

// A ring whose unread records fill it to the byte has equal read and write positions, as an
// empty one would have. A writer then drops its record at once: waiting for the reader would hold
// every other writer behind the write lock, on a loaded machine for many time slices per record.
TEST(VQueueSyncVarSize, WriterDropsItsRecordIntoAFullRingWithoutWaitingForTheReader)
{
    const struct {
        const char* name;
        int payload;  // of three records: the first is read, the third wraps onto its place
    } cases[] = {{"wrapped behind a marker", 20}, {"wrapped from the very end", 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Small queue;
        Byte* a = put(queue, c.payload, 1);
        Byte* b = put(queue, c.payload, 2);
        ASSERT_EQ(take(queue), a);
        ASSERT_EQ(put(queue, c.payload, 3), a);  // ends where b begins: full

        const int yieldsBefore = t_yields;
        EXPECT_EQ(put(queue, 0), nullptr);
        EXPECT_EQ(t_yields - yieldsBefore, 0) << "the writer waited";

        EXPECT_EQ(take(queue), b);  // the drop left the queue as it was
        Byte* wrapped = take(queue);
        ASSERT_EQ(wrapped, a);
        EXPECT_EQ(wrapped[0], 3);
        EXPECT_EQ(queue.read(), nullptr);
    }
}

// The limit counts every unread byte, the end of the ring that a wrap leaves unused included; a
// record that would go beyond it is dropped and leaves the queue as it was.
TEST(VQueueSyncVarSize, RecordIsDroppedWhenTheUnreadRecordsWouldTakeMoreThanItsLimit)
{
    const struct {
        const char* name;
        std::vector<int> before;  // payloads written first
        int taken;                // of those, read and released
        int payload;
        int limit;
        bool fits;
    } cases[] = {
        {"empty, exactly the limit", {}, 0, 12, 16, true},
        {"empty, eight bytes over", {}, 0, 13, 16, false},
        {"behind one record, exactly the limit", {12}, 0, 12, 32, true},
        {"behind one record, over", {12}, 0, 12, 31, false},
        {"read records count no more", {12, 12}, 2, 12, 16, true},
        // 0..24 read, 24..48 unread: the next 24 bytes wrap and leave 16 unused at the end.
        {"a wrap counts the end it leaves", {20, 20}, 1, 20, 63, false},
        {"a wrap within the limit", {20, 20}, 1, 20, 64, true},
        {"without a limit the whole ring", {12, 12, 12}, 0, 12, 64, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Small queue;
        std::vector<Byte*> written;
        for (int size : c.before)
            written.push_back(put(queue, size, 1));
        for (Byte* payload : written)
            ASSERT_NE(payload, nullptr);
        for (int i = 0; i < c.taken; ++i)
            ASSERT_EQ(take(queue), written[static_cast<size_t>(i)]);
        Byte* payload = queue.beginWrite(c.payload, c.limit);
        if (payload)
            std::memset(payload, 2, static_cast<size_t>(c.payload));
        queue.endWrite();
        EXPECT_EQ(payload != nullptr, c.fits);
        // What was unread is still there, in order, and the new record only when it fitted.
        for (size_t i = static_cast<size_t>(c.taken); i < written.size(); ++i)
            EXPECT_EQ(take(queue), written[i]);
        Byte* last = take(queue);
        EXPECT_EQ(last != nullptr, c.fits);
        if (last) {
            EXPECT_EQ(last[0], 2);
            EXPECT_EQ(frameSize(last), c.payload);
        }
        EXPECT_EQ(queue.read(), nullptr);
    }
}

namespace {

// Random writes and reads against a model, in one thread: every record taken is the oldest one
// accepted, intact, and an empty queue accepts every record that fits the ring at all.
template <int N>
void checkAgainstModel(unsigned int seed)
{
    SCOPED_TRACE(testing::Message() << "ring " << N << " seed " << seed);
    CapturedLines log;
    VQueueSyncVarSize<Byte, N> queue;
    std::mt19937 random(seed);
    std::deque<std::pair<int, Byte>> model;  // size, fill
    Byte nextFill = 0;
    for (int step = 0; step < 4000; ++step) {
        if (random() % 100 < 55) {
            int size = static_cast<int>(random() % (N / 2));
            if (random() % 50 == 0)
                size = N - 4 + static_cast<int>(random() % 3);  // at and past the limit
            const bool wasEmpty = model.empty();
            const Byte fill = ++nextFill;
            Byte* payload = put(queue, size, fill);
            if (payload) {
                model.emplace_back(size, fill);
            } else {
                const long ringBytes = (size + 4L + 7) / 8 * 8;
                ASSERT_FALSE(wasEmpty && ringBytes <= N) << "dropped into an empty queue: " << size;
            }
        } else {
            Byte* payload = queue.read();
            if (model.empty()) {
                ASSERT_EQ(payload, nullptr);
                ASSERT_EQ(queue.readDone(), 0);
                continue;
            }
            ASSERT_NE(payload, nullptr);
            const auto [size, fill] = model.front();
            ASSERT_EQ(frameSize(payload), size);
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(payload[i], fill) << "byte " << i;
            ASSERT_EQ(queue.readDone(), 1);
            model.pop_front();
        }
    }
    EXPECT_EQ(log.lines(), 0);
}

}  // namespace

TEST(VQueueSyncVarSize, KeepsRecordsInOrderAndIntactAcrossManyWraps)
{
    for (unsigned int seed = 1; seed <= 5; ++seed) {
        checkAgainstModel<64>(seed);
        checkAgainstModel<256>(seed);
        checkAgainstModel<100>(seed);  // the last record position has room for a marker only
        checkAgainstModel<98>(seed);   // the last record position has no room for a marker
    }
}

namespace {

// A stress record: who wrote it, its number, and a body whose bytes follow from both.
struct StressHeader {
    int writer;
    int sequence;
};

int bodyLength(int writer, int sequence)
{
    // Mostly small, now and then large enough to force drops and wraps.
    return sequence % 53 == 0 ? 900 : (sequence * 7 + writer * 13) % 120;
}

Byte bodyByte(int writer, int sequence, int i)
{
    return static_cast<Byte>(writer * 31 + sequence * 7 + i);
}

// One round of a thread's wait for another: at first the caller only looks again, for a tight
// race on an idle core; then short sleeps. Never a yield: on a loaded core it may hand the core
// to the load for a whole time slice, while a thread that wakes from a sleep gets it back at once.
void pause(int& rounds)
{
    if (rounds++ >= 64)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace

TEST(VQueueSyncVarSizeThreads, ManyWritersOneReaderLoseNothingThatWasAccepted)
{
    constexpr int Writers = 6;
    constexpr int PerWriter = 4000;
    using Queue = VQueueSyncVarSize<Byte, 4096>;
    auto queue = std::make_unique<Queue>();  // 4 KiB ring: wraps and drops all the time

    CapturedLines log;
    std::atomic<bool> start{false};
    std::atomic<bool> readerGone{false};  // so that no writer retries for ever after a failure
    std::vector<int> dropped(Writers, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.emplace_back([w, &queue = *queue, &start, &readerGone, &dropped] {
            while (!start.load())
                std::this_thread::yield();
            for (int seq = 0; seq < PerWriter; ++seq) {
                const int length = bodyLength(w, seq);
                const int size = static_cast<int>(sizeof(StressHeader)) + length;
                // The last record is retried until it is in: the reader stops at it.
                for (int rounds = 0;;) {
                    Byte* payload = queue.beginWrite(size);
                    if (payload) {
                        const StressHeader header{w, seq};
                        std::memcpy(payload, &header, sizeof header);
                        for (int i = 0; i < length; ++i)
                            payload[sizeof header + i] = bodyByte(w, seq, i);
                    }
                    queue.endWrite();
                    if (payload)
                        break;
                    if (seq != PerWriter - 1 || readerGone.load()) {
                        ++dropped[w];
                        break;
                    }
                    pause(rounds);
                }
            }
        });
    }

    std::vector<int> received(Writers, 0);
    std::vector<int> lastSequence(Writers, -1);
    int finished = 0;
    bool corrupt = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    start.store(true);
    for (int rounds = 0;
         finished < Writers && !corrupt && std::chrono::steady_clock::now() < deadline;) {
        Byte* payload = queue->read();
        if (!payload) {
            pause(rounds);
            continue;
        }
        rounds = 0;
        StressHeader header;
        std::memcpy(&header, payload, sizeof header);
        const int w = header.writer;
        if (w < 0 || w >= Writers || header.sequence <= lastSequence[w] ||
            header.sequence >= PerWriter) {
            ADD_FAILURE() << "record out of order or garbled: writer " << w << " sequence "
                          << header.sequence;
            corrupt = true;
            break;
        }
        const int length = bodyLength(w, header.sequence);
        EXPECT_EQ(frameSize(payload), static_cast<int>(sizeof header) + length);
        for (int i = 0; i < length && !corrupt; ++i) {
            if (payload[sizeof header + i] != bodyByte(w, header.sequence, i)) {
                ADD_FAILURE() << "writer " << w << " sequence " << header.sequence << " byte " << i;
                corrupt = true;
            }
        }
        lastSequence[w] = header.sequence;
        ++received[w];
        if (header.sequence == PerWriter - 1)
            ++finished;
        EXPECT_EQ(queue->readDone(), 1);
    }
    readerGone.store(true);
    for (auto& writer : writers)
        writer.join();

    ASSERT_FALSE(corrupt);
    ASSERT_EQ(finished, Writers) << "timed out";
    EXPECT_EQ(queue->read(), nullptr);  // nothing after the last records
    for (int w = 0; w < Writers; ++w)
        EXPECT_EQ(received[w] + dropped[w], PerWriter) << "writer " << w;
    EXPECT_EQ(log.lines(), 0);
}

// A ring the reader keeps almost empty is never full, so no record may be dropped: the writer
// waits while a few records are unread, and the reader releases each as it comes. The moment a
// reader releases the last record (its read position already equal to the write position, its
// count not yet zero) must not look like a full ring. A fixed number of records, so that a slow
// flavour on a loaded machine checks as much as a fast one; only a wait of a minute for the
// reader ends the writing early, and fails.
TEST(VQueueSyncVarSizeThreads, ARingThatNeverFillsDropsNothing)
{
    constexpr int Records = 20000;
    using Queue = VQueueSyncVarSize<Byte, 4096>;
    auto queue = std::make_unique<Queue>();
    std::atomic<int> unread{0};
    std::atomic<int> written{0};
    std::atomic<int> dropped{0};
    std::atomic<bool> writerDone{false};
    bool timedOut = false;  // the writer's; read after join
    std::thread writer([&] {
        for (int seq = 0; seq < Records && !timedOut; ++seq) {
            // The reader takes every record it sees, so this wait ends unless records were lost.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (int rounds = 0; unread.load() >= 4 && !timedOut;) {
                pause(rounds);
                timedOut = std::chrono::steady_clock::now() > limit;
            }
            if (timedOut)
                break;
            Byte* payload = queue->beginWrite(static_cast<int>(sizeof seq));
            if (payload)
                std::memcpy(payload, &seq, sizeof seq);
            queue->endWrite();
            if (payload)
                unread.fetch_add(1);
            else
                ++dropped;
            written.store(seq + 1);
        }
        writerDone.store(true);
    });
    int received = 0;
    int expected = 0;
    bool ordered = true;
    for (int rounds = 0;;) {
        const bool done = writerDone.load();
        Byte* payload = queue->read();
        if (!payload) {
            if (done)
                break;
            pause(rounds);
            continue;
        }
        rounds = 0;
        int seq = -1;
        std::memcpy(&seq, payload, sizeof seq);
        ordered = ordered && seq >= expected;
        expected = seq + 1;
        ++received;
        unread.fetch_sub(1);
        EXPECT_EQ(queue->readDone(), 1);
    }
    writer.join();
    EXPECT_FALSE(timedOut) << "the reader left records unread for a minute";
    EXPECT_TRUE(ordered);
    EXPECT_EQ(dropped.load(), 0);
    EXPECT_EQ(received, written.load());
    EXPECT_EQ(written.load(), Records);
}
