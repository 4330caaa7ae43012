// MIDI learn: messages pushed into an internal input become captured actions and MIDI-learn
// records; handles from the front end are checked against the captured list; the capture
// joins and leaves the MIDI manager's listeners safely and sees messages before a listener of
// its priority that was there first (the engine) could stop them.
#include "actions/qxa_midi_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/qx_gui_callbacks.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"

using Tr::MIDICapture;
using Tr::TTransMidiAction;

namespace {

// The records of one test, in a queue of its own.
class CaptureRecordQueue : public MIDICapture::RecordSource {
public:
    Tr::TGUICallbacks* captureRecordQueue() override { return &queue; }

    struct Record {
        int type, i1, i4;
        uint64_t handle;
        std::string text;
    };
    std::vector<Record> take()
    {
        std::vector<Record> out;
        while (Tr::TCallbackMessage* m = queue.readMessage()) {
            out.push_back({m->type, m->i1, m->i4,
                           (static_cast<uint64_t>(static_cast<uint32_t>(m->i2)) << 32) |
                               static_cast<uint32_t>(m->i3),
                           m->getText()});
            queue.readDone();
        }
        return out;
    }
    Tr::TGUICallbacks queue;
};

// What a MIDI action says: "kind ch v1 v2 [msb lsb]" for a simple one, "raw <bytes>" else.
std::string captureDescribe(TTransMidiAction* a)
{
    if (!a)
        return "none";
    if (a->getType() != 1)
        return "raw " + std::string(a->getRawMIDIString().c_str());
    std::string s = std::to_string(a->getSimpleType()) + " " + a->getSimpleChannel().toString().c_str() + " " +
                    a->getSimpleValue1().toString().c_str() + " " + a->getSimpleValue2().toString().c_str();
    if (TTransMidiAction::SimpleTypeIsRPNorNRPN(a->getSimpleType()))
        s += " " + std::to_string(a->getSimpleParamMSB()) + " " + std::to_string(a->getSimpleParamLSB());
    return s;
}

// A capture of its own (not the process-wide one) listening to one internal input.
struct CaptureBench : public ::testing::Test {
    void SetUp() override
    {
        MIDICapture::setRecordSource(&records);
        pair.open();
        capture.reset(new MIDICapture());
    }
    void TearDown() override
    {
        capture.reset();
        MIDICapture::setRecordSource(nullptr);
    }
    std::vector<std::string> captureAll(const std::vector<std::string>& messages)
    {
        capture->start();
        for (const std::string& m : messages)
            pair.push(m);
        capture->stop();
        std::vector<std::string> out;
        for (const CaptureRecordQueue::Record& r : records.take()) {
            EXPECT_EQ(r.type, 25);
            EXPECT_EQ(r.i1, 0);
            EXPECT_EQ(r.i4, 3);
            TTransMidiAction* captured = capture->findCapturedForTesting(r.handle);
            EXPECT_NE(captured, nullptr);
            if (captured) {
                EXPECT_EQ(r.text, captured->getDisplayText().c_str());
            }
            out.push_back(captureDescribe(captured));
        }
        return out;
    }

    CaptureRecordQueue records;
    qxtest::InternalPair pair{"Capture"};
    std::unique_ptr<MIDICapture> capture;
};

struct CaptureTableCase {
    const char* name;
    int raw;
    int ignoreTiming;
    std::vector<std::string> messages;
    std::vector<std::string> captured;
};

TEST_F(CaptureBench, MessagesBecomeCapturedActionsAndRecords)
{
    const std::vector<CaptureTableCase> cases = {
        {"note on", 0, 0, {"90 3C 64"}, {"2 0 60 100"}},
        {"note on with velocity 0 is a note off", 0, 0, {"91 3C 00"}, {"1 1 60 0"}},
        {"14-bit controller completes on the LSB",
         0,
         0,
         {"B0 07 10", "B0 27 20"},
         {"4 0 7 16", "4 0 39 32", "19 0 7 " + std::to_string(0x10 * 128 + 0x20)}},
        {"NRPN combined from its four controllers",
         0,
         0,
         {"B2 63 01", "B2 62 02", "B2 06 05", "B2 26 07"},
         // The NRPN actions carry the value in value 1 and the parameter in the parameter
         // bytes; data entry 6/38 is also a 14-bit controller pair.
         {"4 2 99 1", "4 2 98 2", "4 2 6 5", "21 2 5 0 1 2", "4 2 38 7", "19 2 6 647", "22 2 647 0 1 2"}},
        {"active sensing is ignored", 0, 0, {"FE"}, {}},
        {"timing clock is captured by default", 0, 0, {"F8"}, {"13 0 0 0"}},
        {"timing clock is ignored when asked", 0, 1, {"F8", "90 3C 64"}, {"2 0 60 100"}},
        {"system exclusive in one message", 0, 0, {"F0 01 02 F7"}, {"raw F0 01 02 F7"}},
        {"raw mode", 1, 0, {"90 3C 64"}, {"raw 90 3C 64"}},
    };
    for (const CaptureTableCase& c : cases) {
        SCOPED_TRACE(c.name);
        capture->setRaw(c.raw);
        capture->setIgnoreTimingClock(c.ignoreTiming);
        EXPECT_EQ(captureAll(c.messages), c.captured);
        capture->close();
    }
}

TEST_F(CaptureBench, RemovingTwiceAndApplyingRemovedOrClosedHandlesAreRefused)
{
    capture->start();
    pair.push("90 3C 64");
    pair.push("80 40 00");
    capture->stop();
    std::vector<CaptureRecordQueue::Record> got = records.take();
    ASSERT_EQ(got.size(), 2u);

    // Applying a simple capture copies its message without the template's set-variables.
    TTransMidiAction target(1);
    Tr::TranslatorLoadParams silent;
    ASSERT_EQ(capture->applyCaptured(got[0].handle, target, silent), 1);
    EXPECT_EQ(captureDescribe(&target), "2 0 60 100");
    EXPECT_EQ(target.getSimpleSetChannelVariableIndex(), -1);
    EXPECT_EQ(target.getSimpleSetValue1VariableIndex(), -1);
    EXPECT_EQ(target.getSimpleSetValue2VariableIndex(), -1);
    EXPECT_EQ(capture->getCapturedCount(), 2) << "the captured action stays";

    EXPECT_EQ(capture->removeCaptured(got[0].handle), 1);
    EXPECT_EQ(capture->removeCaptured(got[0].handle), 0);
    EXPECT_EQ(capture->removeCaptured(0), 0);
    EXPECT_EQ(capture->handleOf(&target), 0u) << "not a captured action";
    EXPECT_EQ(capture->removeCaptured(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&target))), 0)
        << "an address is no handle";

    TTransMidiAction untouched(1);
    EXPECT_EQ(capture->applyCaptured(got[0].handle, untouched, silent), 0);
    EXPECT_EQ(untouched.getType(), 0);
    EXPECT_TRUE(untouched.getRawMIDIString().isEmpty());

    capture->close();
    EXPECT_EQ(capture->applyCaptured(got[1].handle, untouched, silent), 0);
    EXPECT_EQ(capture->removeCaptured(got[1].handle), 0);
    EXPECT_EQ(untouched.getType(), 0);
    EXPECT_EQ(capture->getSlotCapacity(), MIDICapture::InitialCapacity) << "close keeps the storage";
}

// An action removed (or closed) frees its memory, which a newer capture may get again: the old
// handle must not name the newer action, in this capture or a later one.
TEST_F(CaptureBench, AHandleNeverNamesANewerCapturedAction)
{
    capture->setRaw(1);  // one action per message
    capture->start();
    std::vector<uint64_t> old;
    std::vector<uint64_t> all;
    for (int round = 0; round < 50; ++round) {
        pair.push("C0 05");
        std::vector<CaptureRecordQueue::Record> got = records.take();
        ASSERT_EQ(got.size(), 1u);
        for (uint64_t gone : old)
            ASSERT_NE(got[0].handle, gone) << "round " << round << ": a removed action's handle came back";
        all.push_back(got[0].handle);
        EXPECT_EQ(capture->handleOf(capture->findCapturedForTesting(got[0].handle)), got[0].handle);
        if (round % 10 == 9) {
            capture->close();
            capture->start();
        } else {
            ASSERT_EQ(capture->removeCaptured(got[0].handle), 1);
        }
        old.push_back(got[0].handle);
        TTransMidiAction untouched(1);
        Tr::TranslatorLoadParams silent;
        EXPECT_EQ(capture->applyCaptured(got[0].handle, untouched, silent), 0);
        EXPECT_EQ(capture->removeCaptured(got[0].handle), 0);
    }
    capture->stop();
    // A capture made later (the front end's is made again after the shutdown) counts on.
    capture.reset(new MIDICapture());
    capture->start();
    pair.push("C0 07");
    capture->stop();
    std::vector<CaptureRecordQueue::Record> later = records.take();
    ASSERT_EQ(later.size(), 1u);
    for (uint64_t gone : all)
        EXPECT_NE(later[0].handle, gone);
}

TEST_F(CaptureBench, ManyRemovalsCompactTheListKeepingOrderAndShrinkIt)
{
    capture->setRaw(1);  // one action per message
    capture->start();
    const int total = MIDICapture::CompactAfterRemovals + 3;
    std::vector<CaptureRecordQueue::Record> got;
    for (int i = 0; i < total; ++i) {
        pair.push("C0 05");
        if (i % 500 == 0 || i == total - 1) {  // read as the front end would: the ring is bounded
            for (const CaptureRecordQueue::Record& r : records.take())
                got.push_back(r);
        }
    }
    ASSERT_EQ(static_cast<int>(got.size()), total);
    // Keep the first and the last; remove the rest.
    for (int i = 1; i < total - 1; ++i)
        ASSERT_EQ(capture->removeCaptured(got[i].handle), 1);
    EXPECT_EQ(capture->getSlotCount(), total) << "removal leaves null slots";
    pair.push("C0 06");  // the next capture compacts
    capture->stop();
    std::vector<CaptureRecordQueue::Record> last = records.take();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(capture->getSlotCount(), 3);
    EXPECT_EQ(capture->getSlotCapacity(), 3 + MIDICapture::ShrinkKeep);
    TTransMidiAction copy(1);
    Tr::TranslatorLoadParams silent;
    for (uint64_t handle : {got.front().handle, got.back().handle, last[0].handle})
        EXPECT_EQ(capture->applyCaptured(handle, copy, silent), 1);
    // A removed handle stays refused after the compaction moved the others (one whose address
    // the last capture did not take over: a handle is an address, and freed ones are reused).
    const uint64_t removedHandle = got[1].handle != last[0].handle ? got[1].handle : got[2].handle;
    EXPECT_EQ(capture->removeCaptured(removedHandle), 0);
}

TEST_F(CaptureBench, SeesMessagesThatAnEarlierListenerOfItsPriorityStops)
{
    // Like the engine: priority 50, in the list before MIDI learn starts, stopping the message.
    qxtest::RecordingListener engine(50);
    engine.setStop(true);
    pair.manager->addGlobalInputListener(&engine);
    capture->start();
    pair.push("90 3C 64");
    capture->stop();
    pair.manager->removeGlobalInputListener(&engine);
    EXPECT_EQ(engine.texts(), std::vector<std::string>{"90 3C 64"});
    std::vector<CaptureRecordQueue::Record> got = records.take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(captureDescribe(capture->findCapturedForTesting(got[0].handle)), "2 0 60 100");
}

TEST_F(CaptureBench, StartTwiceJoinsOnceAndTheDestructorLeavesTheListeners)
{
    capture->start();
    capture->start();
    EXPECT_TRUE(capture->isStarted());
    pair.push("90 3C 64");
    EXPECT_EQ(records.take().size(), 1u) << "one listener entry, one capture";
    MIDICapture* raw = capture.release();
    delete raw;  // started: must leave the manager's list
    EXPECT_FALSE(pair.manager->hasGlobalInputListener(raw));
    pair.push("90 3C 64");  // would reach freed memory if the capture were still listed
    EXPECT_TRUE(records.take().empty());
}

TEST_F(CaptureBench, WithoutARecordQueueMessagesAreIgnored)
{
    MIDICapture::setRecordSource(nullptr);
    capture->start();
    pair.push("90 3C 64");
    capture->stop();
    EXPECT_EQ(capture->getCapturedCount(), 0);
}

TEST(MidiCaptureThreads, HandlesRemovedWhileMessagesArriveAreNeverUsed)
{
    CaptureRecordQueue records;
    MIDICapture::setRecordSource(&records);
    qxtest::InternalPair pair("Capture threads");
    pair.open();
    {
        MIDICapture capture;
        capture.start();
        const int sent = 2000;
        std::atomic<bool> done{false};
        std::thread sender([&] {
            for (int i = 0; i < sent; ++i)
                pair.push("90 3C 64");
            done.store(true);
        });
        // While messages arrive, each announced handle is found, applied and removed; removed
        // handles stay refused while newer captures take the freed memory.
        int removed = 0;
        std::vector<uint64_t> handles;
        TTransMidiAction target(1);
        Tr::TranslatorLoadParams silent;
        for (;;) {
            const bool finished = done.load();
            std::vector<CaptureRecordQueue::Record> got = records.take();
            for (const CaptureRecordQueue::Record& r : got) {
                EXPECT_EQ(capture.applyCaptured(r.handle, target, silent), 1);
                EXPECT_EQ(capture.removeCaptured(r.handle), 1);
                EXPECT_EQ(capture.removeCaptured(r.handle), 0);
                handles.push_back(r.handle);
                ++removed;
            }
            if (finished && got.empty())
                break;
            std::this_thread::yield();
        }
        sender.join();
        // The ring holds all 2000 records, so none was dropped and every capture was removed.
        EXPECT_EQ(removed, sent);
        EXPECT_EQ(capture.getCapturedCount(), 0);
        for (uint64_t handle : handles) {
            EXPECT_EQ(capture.applyCaptured(handle, target, silent), 0);
            EXPECT_EQ(capture.removeCaptured(handle), 0);
        }
        capture.close();
        EXPECT_FALSE(capture.isStarted());
    }
    MIDICapture::setRecordSource(nullptr);
}

}  // namespace
