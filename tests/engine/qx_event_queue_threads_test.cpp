// The front end's records under load: many writers and one reader of the ring, MIDI records
// switched on and off while messages flow, and activity bits set from many threads between
// ticks.
#include "engine/qx_event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiDeviceRequester.h"
#include "model/TrTransMsg.h"
#include "tests/engine/event_queue_fixture.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"

using qxtest::QueueRecord;
using Tr::TCallbackMessage;
using Tr::TGUICallbacks;
using Tr::TQVEventType;

namespace {

constexpr int Writers = 8;

// The text of record `sequence` of writer `writer`: its length and bytes follow from both, now
// and then a long one, so that the ring wraps and fills.
std::string recordText(int writer, int sequence)
{
    const int length = sequence % 6 == 0 ? 9000 : (sequence * 7 + writer * 13) % 200;
    std::string text(static_cast<size_t>(length), ' ');
    for (int i = 0; i < length; ++i)
        text[static_cast<size_t>(i)] = static_cast<char>('!' + (writer * 31 + sequence * 7 + i) % 90);
    return text;
}

// What a reader checks of every record: the writer's records come in the order written, each
// whole (integers and text as written).
struct Checker {
    std::vector<int> last = std::vector<int>(Writers, -1);
    std::vector<int> received = std::vector<int>(Writers, 0);
    bool corrupt = false;

    void check(const TCallbackMessage* m)
    {
        const int writer = m->i1;
        const int sequence = m->i2;
        if (corrupt)
            return;
        if (writer < 0 || writer >= Writers || sequence <= last[writer] || m->i3 != -sequence ||
            m->i4 != writer * 1000 || m->i5 != 77) {
            ADD_FAILURE() << "torn or out of order: writer " << writer << " sequence " << sequence;
            corrupt = true;
            return;
        }
        const std::string expected = m->type == 10 ? std::string() : recordText(writer, sequence);
        if (m->type != 10 && expected != m->getText()) {
            ADD_FAILURE() << "text of writer " << writer << " sequence " << sequence << " differs";
            corrupt = true;
            return;
        }
        if (m->type == 10 && std::strcmp(m->getText(), "90 3C 7F") != 0) {
            ADD_FAILURE() << "MIDI text of writer " << writer << " sequence " << sequence;
            corrupt = true;
            return;
        }
        last[writer] = sequence;
        ++received[writer];
    }
};

void writeRecord(TGUICallbacks& queue, int writer, int sequence)
{
    static const unsigned char note[] = {0x90, 0x3C, 0x7F};
    if (sequence % 5 == 4) {
        queue.enqueueMIDI(10, note, 3, writer, sequence, -sequence, writer * 1000, 77);
    } else {
        const std::string text = recordText(writer, sequence);
        queue.enqueue(6, writer, sequence, -sequence, writer * 1000, 77, text.c_str(), static_cast<int>(text.size()));
    }
}

}  // namespace

TEST(TGUICallbacksThreads, ManyWritersOneReaderNeverSeeATornOrReorderedRecord)
{
    constexpr int Burst = 40;     // written before the reader starts: more than the ring holds
    constexpr int PerWriter = 800;
    auto queue = std::make_unique<TGUICallbacks>();
    std::atomic<int> burstDone{0};
    std::atomic<bool> readerStarted{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < Writers; ++w) {
        writers.emplace_back([w, &queue = *queue, &burstDone, &readerStarted] {
            for (int seq = 0; seq < PerWriter; ++seq) {
                if (seq == Burst) {
                    ++burstDone;
                    while (!readerStarted.load())
                        std::this_thread::yield();
                }
                writeRecord(queue, w, seq);
            }
        });
    }

    Checker checker;
    // The burst alone is larger than the ring: the records that did not fit were dropped, and
    // those that did are intact and in order.
    ASSERT_TRUE(qxtest::eventually([&] { return burstDone.load() == Writers; }));
    readerStarted.store(true);
    std::atomic<int> finished{0};
    std::thread watcher([&] {
        for (auto& writer : writers)
            writer.join();
        finished.store(1);
    });
    for (;;) {
        const bool done = finished.load() == 1;
        TCallbackMessage* m = queue->readMessage();
        if (!m) {
            if (done)
                break;
            std::this_thread::yield();
            continue;
        }
        checker.check(m);
        ASSERT_EQ(queue->readDone(), 1);
        if (checker.corrupt)
            break;
    }
    watcher.join();
    ASSERT_FALSE(checker.corrupt);
    // The first record of all went into an empty ring; the full ring dropped some of the burst.
    int total = 0;
    for (int w = 0; w < Writers; ++w)
        total += checker.received[w];
    EXPECT_GT(total, 0);
    EXPECT_LT(total, Writers * PerWriter);
}

// A MIDI input thread floods the ring while the front end leaves it alone, round after round;
// each round, once the flood has written more than the ring holds, another thread reports an
// error and a state change, and only then does the reader take everything out. Both reports of
// every round arrive whole: the flood never takes the part of the ring kept for them.
TEST(TGUICallbacksThreads, AFloodOfMidiRecordsNeverStarvesTheReportsOfOtherThreads)
{
    constexpr int Rounds = 8;
    // More than the whole ring holds of three-byte MIDI records (48 bytes each).
    constexpr long long FloodPerRound = TGUICallbacks::RingBytes / 48 + 500;
    // The most records the ring can hold (the shortest take 32 bytes).
    constexpr int MostRecords = TGUICallbacks::RingBytes / 32;
    auto queue = std::make_unique<TGUICallbacks>();
    std::atomic<long long> flooded{0};
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        static const unsigned char note[] = {0x90, 0x3C, 0x7F};
        while (!stop.load()) {
            queue->enqueueMIDI(10, note, 3, -1, 0, 0, 0, 0);
            flooded.fetch_add(1);
        }
    });
    std::atomic<int> reported{0};  // rounds whose reports were written
    std::atomic<int> released{0};  // rounds the reader has taken out
    std::thread reporter([&] {
        for (int round = 0; round < Rounds; ++round) {
            qxtest::eventually([&] { return released.load() == round || stop.load(); }, 60000);
            const long long from = flooded.load();
            qxtest::eventually([&] { return flooded.load() >= from + FloodPerRound || stop.load(); }, 60000);
            if (stop.load())
                return;
            const std::string error = "error of round " + std::to_string(round);
            queue->enqueue(Tr::qvError, 0, round, 0, 0, 0, error.c_str());
            queue->enqueue(Tr::qvMasterState, Tr::qvmProjectLoaded, round, 0, 0, 0, "/p/project.vqxp");
            reported.store(round + 1);
        }
    });

    std::vector<std::string> arrived;
    for (int round = 0; round < Rounds; ++round) {
        if (!qxtest::eventually([&] { return reported.load() == round + 1; }, 60000)) {
            arrived.push_back("round " + std::to_string(round) + " never reported");
            break;
        }
        // The ring held at most MostRecords records when the reports were written, and the
        // reader takes them in order: the state record, when it went in, is among the first
        // MostRecords read (what the flood writes meanwhile comes after it).
        bool stateSeen = false;
        for (int read = 0; !stateSeen; ++read) {
            TCallbackMessage* m = read <= MostRecords ? queue->readMessage() : nullptr;
            if (!m) {
                arrived.push_back("round " + std::to_string(round) + ": no state record");
                break;
            }
            if (m->type == Tr::qvError) {
                arrived.push_back(std::to_string(m->i2) + " error " + m->getText());
            } else if (m->type == Tr::qvMasterState) {
                arrived.push_back(std::to_string(m->i2) + " state " + std::to_string(m->i1) + " " + m->getText());
                stateSeen = m->i2 == round;
            } else if (m->type != 10 || std::strcmp(m->getText(), "90 3C 7F") != 0) {
                arrived.push_back("torn record of type " + std::to_string(m->type));
            }
            queue->readDone();
        }
        if (!stateSeen)
            break;
        released.store(round + 1);
    }
    stop.store(true);
    flood.join();
    reporter.join();

    std::vector<std::string> expected;
    for (int round = 0; round < Rounds; ++round) {
        expected.push_back(std::to_string(round) + " error error of round " + std::to_string(round));
        expected.push_back(std::to_string(round) + " state 5 /p/project.vqxp");
    }
    EXPECT_EQ(arrived, expected);
}

// ---- The queue with its sources ----

namespace {

class EventQueueThreads : public qxtest::EventQueueFixture {
protected:
    void SetUp() override
    {
        EventQueueFixture::SetUp();
        ASSERT_EQ(pair.manager->open(pair.inAlias(), &requester), 1);
        pair.open();
        pair.manager->addGlobalInputListener(&after);
    }
    void TearDown() override
    {
        pair.manager->removeGlobalInputListener(&after);
        pair.manager->closeAll(&requester);
        EventQueueFixture::TearDown();
    }

    Tr::MIDIDeviceRequester requester;
    qxtest::InternalPair pair{"Event Queue Threads Port"};
    qxtest::RecordingListener after{2};  // sees every message right after the queue's turn
};

TQVEventType T(int type)
{
    return static_cast<TQVEventType>(type);
}

}  // namespace

TEST_F(EventQueueThreads, MidiRecordsSwitchedOnAndOffWhileMessagesFlowAndTheQueueGoesAway)
{
    std::atomic<bool> stop{false};
    std::atomic<int> pushed{0};
    std::thread sender([&] {
        while (!stop.load()) {
            pair.push("90 3C 7F");
            ++pushed;
        }
    });
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(queue->SetEventTypeEnabled(T(10), 1), 1);
        const int seen = pushed.load();
        ASSERT_TRUE(qxtest::eventually([&] { return pushed.load() > seen + 2; }));
        ASSERT_EQ(queue->SetEventTypeEnabled(T(10), 0), 1);
        // Once the switch is off, no walk can call the queue: nothing more arrives from here.
        qxtest::drainRecords(queue->getCallbacks());
        const size_t heard = after.texts().size();
        ASSERT_TRUE(qxtest::eventually([&] { return after.texts().size() > heard + 2; }));
        for (const QueueRecord& r : qxtest::drainRecords(queue->getCallbacks()))
            ADD_FAILURE() << "record after removal: " << r;
    }
    // Switched on, then the queue closes and goes while messages still flow.
    ASSERT_EQ(queue->SetEventTypeEnabled(T(10), 1), 1);
    queue->Close();
    queue.reset();
    const size_t heard = after.texts().size();
    ASSERT_TRUE(qxtest::eventually([&] { return after.texts().size() > heard + 2; }));
    stop.store(true);
    sender.join();
}

TEST_F(EventQueueThreads, ActivityBitsFromManyThreadsAllReachTheFrontEnd)
{
    ASSERT_EQ(queue->SetEventTypeEnabled(T(5), 1), 1);
    constexpr int Threads = 8;
    constexpr int Rounds = 200;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < Rounds; ++r)
                params()->fireShowEvents(engine(), 1u << (t * 3 + r % 3));
            ++done;
        });
    }
    // Ticks while the bits arrive: each bit lands in one tick's record or the next.
    unsigned int all = 0;
    while (done.load() < Threads) {
        Vesk::VTimerManager::advanceClockForTesting(Tr::TGUIEventMonitor::IntervalMs);
        for (const QueueRecord& r : qxtest::ofType(records(), 5))
            all |= static_cast<unsigned int>(r.i1);
        std::this_thread::yield();
    }
    for (auto& thread : threads)
        thread.join();
    Vesk::VTimerManager::advanceClockForTesting(Tr::TGUIEventMonitor::IntervalMs);
    const unsigned int expected = (1u << (Threads * 3)) - 1;
    ASSERT_TRUE(qxtest::eventually([&] {
        for (const QueueRecord& r : qxtest::ofType(records(), 5))
            all |= static_cast<unsigned int>(r.i1);
        return all == expected;
    })) << std::hex << all;
}

TEST_F(EventQueueThreads, ErrorsReportedWhileQueuesComeAndGoNeverReachAGoneQueue)
{
    queue->Close();
    queue.reset();
    struct QuietSink : Vesk::ErrorMessageCallback {
        void onMessage(Vesk::ErrorMessageType, const Vesk::VString&) override { ++count; }
        std::atomic<int> count{0};
    } sink;
    Tr::SetGlobalErrorHandler(&sink);
    // The dispatcher's part: errors without a caller, all the time.
    struct Reporter {
        std::atomic<bool> stop{false};
        std::thread thread{[this] {
            while (!stop.load())
                Tr::ErrorMessage(Vesk::VString("Runtime dispatcher queue is full"));
        }};
        ~Reporter()
        {
            stop.store(true);
            thread.join();
            Tr::SetGlobalErrorHandler(nullptr);
        }
    } reporter;
    for (int round = 0; round < 100; ++round) {
        auto passing = std::make_unique<Tr::TQVEventQueue>();  // takes the slot, passes on to the sink
        ASSERT_EQ(Tr::GetGlobalErrorHandler(), static_cast<Vesk::ErrorMessageCallback*>(passing.get()));
        const int seen = sink.count.load();
        ASSERT_TRUE(qxtest::eventually([&] { return sink.count.load() > seen + 1; }));
        // Not drained: the reporter writes faster than any reader would take them out.
        EXPECT_NE(passing->getCallbacks().readMessage(), nullptr);
        passing->Close();  // gives the slot back to the sink
        ASSERT_EQ(Tr::GetGlobalErrorHandler(), static_cast<Vesk::ErrorMessageCallback*>(&sink));
        passing.reset();
    }
}

// The engine hands log lines to the queue on whatever thread logs (the dispatcher, MIDI and
// serial threads): a queue that leaves the engine's log slot and goes must not be called after.
TEST_F(EventQueueThreads, LogLinesWrittenWhileQueuesComeAndGoNeverReachAGoneQueue)
{
    queue->Close();
    queue.reset();
    struct Logger {
        Tr::TGlobalTranslateParams* params;
        std::atomic<bool> stop{false};
        std::thread thread{[this] {
            while (!stop.load())
                params->Log(Vesk::VString("a log line"));
        }};
        ~Logger()
        {
            stop.store(true);
            thread.join();
        }
    } logger{params()};
    for (int round = 0; round < 100; ++round) {
        auto logging = std::make_unique<Tr::TQVEventQueue>();
        logging->Init(0, 1, 0);
        // Closing a queue switches the log lines off: each queue switches them on again.
        ASSERT_EQ(logging->SetEventTypeEnabled(Tr::qvLog, 1), 1);
        ASSERT_TRUE(qxtest::eventually([&] { return logging->getCallbacks().readMessage() != nullptr; }));
        logging->Close();
        logging.reset();
    }
}
