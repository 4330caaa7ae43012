#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "input/input_sim.h"
#include "input/input_sim_osx.h"
#include "platform/input_events.h"
#include "system/vtimer.h"
#include "tests/support/eventually.h"
#include "tests/support/keysim_support.h"

using namespace Tr;
using Vesk::VString;
using qxtest::eventually;
using qxtest::RecordingKeySim;
using Strings = std::vector<std::string>;

namespace {

const VString kNoWindow;

// A recording simulator whose queue runs on a frozen clock that only the test moves.
class KeyQueueThreads : public ::testing::Test {
protected:
    void SetUp() override {
        queue().freezeClockForTesting(100000);
        queue().reset();  // the last scheduled time becomes the frozen now
    }

    KeyQueue& queue() { return sim.getQueue(); }
    bool sendDelayed(int vk, int delay) { return sim.sendKeyEvent(static_cast<uint16_t>(vk), 0, 0, KSP_VK, 0, kNoWindow, delay); }
    bool sentCountIs(size_t n) {
        return eventually([&] { return sim.sentCount() >= n; }) && sim.sentCount() == n;
    }

    RecordingKeySim sim;
};

}  // namespace

TEST_F(KeyQueueThreads, ABurstIntoAnIdleQueueStartsNowAndIsSpacedOneDelayApart)
{
    queue().advanceClockForTesting(5000);  // idle for a while: the last scheduled time lies behind
    ASSERT_TRUE(sendDelayed(1, 50));
    ASSERT_TRUE(sendDelayed(2, 50));
    ASSERT_TRUE(sendDelayed(3, 50));
    EXPECT_EQ(queue().getLastScheduled(), 105100u);
    ASSERT_TRUE(sentCountIs(1));  // the first one at once
    // The clock stands still: the others cannot be due.
    EXPECT_EQ(queue().getCount(), 2);
    queue().advanceClockForTesting(49);
    EXPECT_EQ(queue().getCount(), 2);
    queue().advanceClockForTesting(1);
    ASSERT_TRUE(sentCountIs(2));
    EXPECT_EQ(queue().getCount(), 1);
    queue().advanceClockForTesting(50);
    ASSERT_TRUE(sentCountIs(3));
    EXPECT_EQ(sim.sent(), (Strings{"1 0 0 1", "2 0 0 1", "3 0 0 1"}));
}

TEST_F(KeyQueueThreads, EventsDueAtTheSameTimeKeepTheirOrder)
{
    for (int vk = 1; vk <= 4; ++vk) {
        auto* event = new KeyQueueEvent();
        event->vk = static_cast<uint16_t>(vk);
        event->kind = KSP_VK;
        event->dueTime = 100000 + (vk == 4 ? 10 : 20);  // 4 is due first, then 1 to 3 together
        queue().addMessage(event);
    }
    queue().advanceClockForTesting(20);
    ASSERT_TRUE(sentCountIs(4));
    EXPECT_EQ(sim.sent(), (Strings{"4 0 0 1", "1 0 0 1", "2 0 0 1", "3 0 0 1"}));
}

TEST_F(KeyQueueThreads, ClearingTheQueueRestartsTheSpacingFromThatMoment)
{
    ASSERT_TRUE(sendDelayed(1, 1000));
    ASSERT_TRUE(sendDelayed(2, 1000));
    EXPECT_EQ(queue().getCount(), 2);
    queue().advanceClockForTesting(10);
    sim.clearQueue();
    EXPECT_EQ(queue().getCount(), 0);
    EXPECT_EQ(queue().getLastScheduled(), 100010u);
    ASSERT_TRUE(sendDelayed(3, 50));
    EXPECT_EQ(queue().getLastScheduled(), 100060u);
    queue().advanceClockForTesting(50);
    ASSERT_TRUE(sentCountIs(1));
    // A reset long past: the next delayed event is due at once.
    sim.clearQueue();
    queue().advanceClockForTesting(500);
    ASSERT_TRUE(sendDelayed(4, 50));
    ASSERT_TRUE(sentCountIs(2));
    EXPECT_EQ(sim.sent(), (Strings{"3 0 0 1", "4 0 0 1"}));
}

TEST_F(KeyQueueThreads, AnIdleThreadEndsAndTheNextDelayedEventStartsItAgain)
{
    queue().setIdleRoundMsForTesting(1);  // twenty idle rounds take some 20 ms
    ASSERT_TRUE(sendDelayed(1, 1));
    queue().advanceClockForTesting(1);
    ASSERT_TRUE(sentCountIs(1));
    ASSERT_TRUE(eventually([&] { return !queue().isThreadRunning(); }));
    EXPECT_EQ(queue().threadStartsForTesting(), 1);
    ASSERT_TRUE(sendDelayed(2, 1));
    queue().advanceClockForTesting(1);
    ASSERT_TRUE(sentCountIs(2));
    EXPECT_EQ(queue().threadStartsForTesting(), 2);
}

TEST_F(KeyQueueThreads, EventsSentWhileTheThreadEndsAreAllDeliveredInOrder)
{
    // The thread ends itself every few milliseconds while events keep coming: each start must
    // wait for the body that is leaving, or two bodies would share the queue.
    queue().thawClockForTesting();
    queue().reset();  // spacing from the running clock's now
    queue().setIdleRoundMsForTesting(1);
    Strings expected;
    for (int i = 0; i < 150; ++i) {
        ASSERT_TRUE(sendDelayed(1 + i, 1));
        expected.push_back(std::to_string(1 + i) + " 0 0 1");
        Vesk::sleepMillis(static_cast<unsigned>(i % 30));
    }
    ASSERT_TRUE(sentCountIs(expected.size()));
    EXPECT_EQ(sim.sent(), expected);
    EXPECT_GE(queue().threadStartsForTesting(), 1);
}

TEST_F(KeyQueueThreads, DelayedModifierSendsReachTheHeldSetWhenSent)
{
    ASSERT_TRUE(sim.sendKeyEvent(16, 0x2A, 0, KSP_VK, 0, kNoWindow, 30));
    EXPECT_EQ(sim.getHeldModifiers(kNoWindow), 0u);  // only queued
    queue().advanceClockForTesting(30);
    ASSERT_TRUE(sentCountIs(1));
    EXPECT_TRUE(eventually([&] { return sim.getHeldModifiers(kNoWindow) == 1u; }));
}

// ---- The event tap that holds simulated modifiers, and its stop timer ----

namespace {

class EventTapThreads : public ::testing::Test {
protected:
    void SetUp() override {
        sim = qxtest::resetAppleKeySim();
        Vesk::VTimerManager::freezeClockForTesting(Vesk::VTimerManager::currentTime());
    }
    void TearDown() override {
        qxtest::resetAppleKeySim();
        Vesk::VTimerManager::thawClockForTesting();
    }
    bool send(int vk, uint32_t flags) { return sim->sendKeyEvent(static_cast<uint16_t>(vk), 0, flags, KSP_VK, 0, kNoWindow, 0); }
    bool tapGone() { return eventually([] { return qxplatform::eventTapCountForTesting() == 0; }); }

    AppleKeySimManager* sim = nullptr;
};

}  // namespace

TEST_F(EventTapThreads, AHeldModifierStartsATapThatAddsItToPassingEvents)
{
    EXPECT_TRUE(send(16, KeySimManager::kFlagHold));
    ASSERT_TRUE(sim->isEventTapStarted());
    EXPECT_EQ(qxplatform::eventTapCountForTesting(), 1);
    EXPECT_EQ(qxplatform::eventTapMaskForTesting(), 0xFC01CFEull);
    EXPECT_EQ(qxplatform::passEventThroughTapsForTesting(qxplatform::kLeftMouseDown, 0), 0x20102u);
    // A second held modifier does not start a second tap.
    EXPECT_TRUE(send(17, KeySimManager::kFlagHold));
    EXPECT_EQ(qxplatform::eventTapCountForTesting(), 1);
    // A press that is not held starts no tap.
    EXPECT_TRUE(send(17, KeySimManager::kFlagRelease));
    EXPECT_TRUE(send(16, KeySimManager::kFlagRelease));
    EXPECT_EQ(qxplatform::passEventThroughTapsForTesting(qxplatform::kLeftMouseDown, 0x40), 0x40u);
    sim->stopEventTap();
    EXPECT_TRUE(send(16, 0));
    EXPECT_FALSE(sim->isEventTapStarted());
}

TEST_F(EventTapThreads, TheTapGoesFiveSecondsAfterTheLastModifierIsReleased)
{
    EXPECT_TRUE(send(16, KeySimManager::kFlagHold));
    EXPECT_TRUE(send(16, KeySimManager::kFlagHold | KeySimManager::kFlagRelease));
    Vesk::VTimerManager::advanceClockForTesting(4999);
    EXPECT_EQ(qxplatform::eventTapCountForTesting(), 1);  // the clock stands: cannot be due yet
    Vesk::VTimerManager::advanceClockForTesting(1);
    ASSERT_TRUE(tapGone());
    EXPECT_FALSE(sim->isEventTapStarted());
    // A later held press starts a new tap.
    EXPECT_TRUE(send(18, KeySimManager::kFlagHold));
    EXPECT_TRUE(sim->isEventTapStarted());
    EXPECT_EQ(qxplatform::eventTapCountForTesting(), 1);
}

TEST_F(EventTapThreads, ClosingTheProjectRemovesTheTap)
{
    EXPECT_TRUE(send(91, KeySimManager::kFlagHold | KeySimManager::kFlagExtended));
    ASSERT_TRUE(sim->isEventTapStarted());
    sim->QXMaster_projectClosed();
    EXPECT_FALSE(sim->isEventTapStarted());
    EXPECT_EQ(qxplatform::eventTapCountForTesting(), 0);
}

TEST_F(EventTapThreads, ATapThatCannotBeMadeLeavesNothingBehind)
{
    qxplatform::setEventTapCreationFailsForTesting(true);
    EXPECT_TRUE(send(16, KeySimManager::kFlagHold));
    EXPECT_FALSE(sim->isEventTapStarted());
    EXPECT_EQ(qxplatform::eventTapCountForTesting(), 0);
    EXPECT_EQ(sim->getHeldFlags(), 0x20002u);  // the modifier is held all the same
}

TEST_F(EventTapThreads, KeysFromSeveralThreadsKeepTheHeldRecordsConsistent)
{
    RecordingKeySim recorder;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const VString window = t % 2 ? VString("W") : VString();
            for (int i = 0; i < 200; ++i) {
                recorder.sendKeyEvent(static_cast<uint16_t>(160 + t), 0, 0, KSP_VK, 0, window, 0);
                recorder.sendKeyEvent(65, 0, KeySimManager::kFlagHold, KSP_VK, 0, window, 0);
                recorder.sendKeyEvent(65, 0, KeySimManager::kFlagHold | KeySimManager::kFlagRelease, KSP_VK, 0,
                                      window, 0);
                recorder.sendKeyEvent(static_cast<uint16_t>(160 + t), 0, KeySimManager::kFlagRelease, KSP_VK, 0,
                                      window, 0);
                send(16 + t % 3, i % 2 ? KeySimManager::kFlagRelease : KeySimManager::kFlagHold);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(recorder.getHeldModifiers(kNoWindow), 0u);
    EXPECT_EQ(recorder.getHeldModifiers(VString("W")), 0u);
    EXPECT_TRUE(recorder.releaseAllHeld());
    EXPECT_EQ(recorder.sentCount(), 4u * 200u * 4u);  // nothing was left to release
}

// ---- Typing while the keyboard layout changes ----

#include "input/keysequence.h"
#include "platform/input_sources.h"

TEST(TextKeyThreads, TypingWhileTheLayoutChangesUsesOneLayoutOrTheOther)
{
    qxtest::resetAppleKeySim();
    qxplatform::setHIDRecordingForTesting(false);
    std::vector<unsigned char> french;
    {
        ASSERT_TRUE(qxplatform::loadKeyboardLayoutForTesting(qxtest::layoutPath("french.uchr")));
        french = qxplatform::currentKeyboardLayoutData();
        qxplatform::resetKeyboardLayoutDataForTesting();
    }
    const std::vector<unsigned char> us = qxplatform::currentKeyboardLayoutData();
    std::atomic<bool> typing{true};
    std::atomic<int> typed{0};
    std::thread typist([&] {
        TKeySequence seq;
        for (uint32_t ch : {0x61u, 0x41u, 0x31u, 0x7Bu, 0x20ACu})
            seq.AddKeyEvent(TKeyEvent::createFromTextChar(ch));
        while (typing.load()) {
            seq.Execute(0);  // a character may be missing on one of the layouts
            typed.fetch_add(1);
        }
    });
    for (int i = 0; i < 60; ++i)
        qxplatform::setKeyboardLayoutDataForTesting(i % 2 ? us : french);
    ASSERT_TRUE(eventually([&] { return typed.load() > 0; }));
    typing.store(false);
    typist.join();
    qxplatform::setHIDRecordingForTesting(true);
    qxtest::resetAppleKeySim();
    // Once the layout stands still, every character types with its keys.
    TKeySequence check;
    check.AddKeyEvent(TKeyEvent::createFromTextChar('a'));
    EXPECT_TRUE(check.Execute(0));
    EXPECT_EQ(qxtest::postedEvents(), (Strings{"down 0", "up 0"}));
}
