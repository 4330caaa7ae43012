// Recording typed keys into a keystroke action: keys injected into the capture stand-in reach
// the recorder on the capture's thread and edit the watched action by the rules of its key
// type; the front end deletes the action or closes its project while keys keep arriving, with
// no deadlock and no access to a deleted action (run under ThreadSanitizer and AddressSanitizer).
#include "frontend/keyaction_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "com_vesk_qx_jni_TTransKeyAction.h"
#include "engine/TrEngine.h"
#include "input/qxa_keystroke.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "platform/input_events.h"
#include "system/input_capture_mac.h"
#include "tests/support/eventually.h"
#include "tests/support/input_monitors.h"
#include "tests/support/thread_test_util.h"

using namespace Tr;
using qxtest::eventually;

namespace {

// macOS key codes.
constexpr unsigned kMacA = 0, kMacB = 11, kMacTab = 48, kMacBackspace = 51;
// Modifier flags of a flags-changed event: left Shift.
constexpr unsigned kFlagShift = 0x200;

// One injected key: a key press or release, or the new modifier flags.
struct Key {
    enum Kind { Down, Up, Repeat, Flags } kind;
    unsigned code;  // mac key code, or the flags
    unsigned short character;
};

void push(const Key& key)
{
    qxplatform::InputEvent event;
    if (key.kind == Key::Flags) {
        event.type = qxplatform::kFlagsChanged;
        event.keyKind = qxplatform::kRawModifiersChanged;
        event.modifiers = key.code;
    } else {
        event.type = key.kind == Key::Up ? qxplatform::kKeyUp : qxplatform::kKeyDown;
        event.keyKind = key.kind == Key::Down ? qxplatform::kRawKeyDown
                        : key.kind == Key::Up ? qxplatform::kRawKeyUp
                                              : qxplatform::kRawKeyRepeat;
        event.keyCode = key.code;
        event.unicode = key.character;
    }
    qxplatform::pushInputEventForTesting(event);
}

// Both key monitors are in, so that a pushed key is delivered.
bool keyMonitorsInstalled() { return qxtest::inputMonitorsWatch(qxtest::kKeyEventTypes); }
bool noKeyMonitorInstalled() { return qxtest::noInputMonitorWatches(qxtest::kKeyEventTypes); }

bool captureRuns() { return MsgCaptureManager::instance()->isStarted(MsgCaptureManager::KEYBOARD); }

// Runs work on a thread of its own and fails the whole program when it has not finished within
// a minute: a deadlock would otherwise hang the test until the runner kills it, without a word.
void finishesWithoutDeadlock(const std::function<void()>& work)
{
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "the front end's work did not finish within a minute: deadlock\n");
        std::abort();
    }
    runner.join();
    done.get();
}

// A started engine whose project has one translator: no incoming action, and an outgoing
// keystroke action to record into.
class KeyRecordingThreads : public ::testing::Test {
protected:
    // Key capture starts the message-queue thread: on a loaded machine it may take longer than
    // the product's start limit.
    qxtest::ScopedMsgQueueStartWait startWait;
    void SetUp() override
    {
        engine = std::make_unique<TTransEngine>();
        addTranslator();
    }

    void addTranslator()
    {
        project()->AddPreset("Main");
        auto* translator = new TTransMsg;
        translator->MakeDefaultOptions();
        translator->SetInActionDirect(new TTransNoneAction(1), TTransMsg::rtDrop, 0);
        translator->SetOutActionDirect(new TTransKeyAction(0), TTransMsg::rtDrop, 0);
        project()->GetPreset(0)->Add(translator);
    }

    void TearDown() override
    {
        KeyActionKeyListener::stopCapture(keyActionKeyListener ? keyActionKeyListener->getWatchedAction() : nullptr);
        EXPECT_TRUE(qxplatform::waitForCaptureIdleForTesting());
        engine.reset();
    }

    TPresetHandler* project() { return engine->GetPresetHandler(); }
    TTransMsg* translator() { return project()->GetPreset(0)->GetTransMsg(0); }
    TTransKeyAction* action() { return static_cast<TTransKeyAction*>(translator()->GetAction(0)); }

    // Replaces the translator's outgoing action by a new keystroke action of that type; the old
    // one is deleted under the structure lock, as the editor's natives do.
    // With keysTyped, the lock is held until two more keys were typed: they reach the capture's
    // thread, which then waits for the lock while the old action goes.
    TTransKeyAction* replaceAction(TTransKeyActionType type, const std::atomic<int>* keysTyped = nullptr)
    {
        auto* made = new TTransKeyAction(0);
        made->SetKeyType(type);
        {
            TStructureWriteLock hold(project());
            if (keysTyped) {
                const int typed = keysTyped->load();
                EXPECT_TRUE(eventually([&] { return keysTyped->load() >= typed + 2; }));
            }
            translator()->SetActionDirect(made, TTransMsg::rtDrop, 0);
        }
        translator()->fireNotification();
        return made;
    }

    int storedKeys(TTransKeyAction* recorded)
    {
        TStructureReadLock hold(project());
        return recorded->GetKeySequence().getStoredCount();
    }

    std::string keysText(TTransKeyAction* recorded)
    {
        TStructureReadLock hold(project());
        return recorded->getKeySequenceDisplayText().c_str();
    }

    void startRecording(TTransKeyAction* recorded)
    {
        // A stop before this one removes the monitors on the capture's own thread: until it has,
        // the old monitors would pass for the new ones, and keys pushed meanwhile go with them.
        if (!captureRuns()) {
            ASSERT_TRUE(eventually(noKeyMonitorInstalled));
        }
        KeyActionKeyListener::startCapture(recorded);
        ASSERT_TRUE(captureRuns());
        ASSERT_TRUE(eventually(keyMonitorsInstalled));
    }

    std::unique_ptr<TTransEngine> engine;
};

// Keys typed while an editor records, by key type: what the action holds afterwards.
TEST_F(KeyRecordingThreads, RecordedKeysFollowTheRulesOfTheKeyType)
{
    const Key aDown{Key::Down, kMacA, 'a'}, aUp{Key::Up, kMacA, 'a'}, aRepeat{Key::Repeat, kMacA, 'a'};
    const Key bDown{Key::Down, kMacB, 'b'}, bUp{Key::Up, kMacB, 'b'};
    const Key tabDown{Key::Down, kMacTab, 9}, tabUp{Key::Up, kMacTab, 9};
    const Key backDown{Key::Down, kMacBackspace, 8}, backUp{Key::Up, kMacBackspace, 8};
    const Key shiftDown{Key::Flags, kFlagShift, 0}, shiftUp{Key::Flags, 0, 0};
    struct Case {
        const char* what;
        TTransKeyActionType type;
        std::vector<Key> keys;
        const char* expected;
    } cases[] = {
        {"physical keys are recorded as pressed", tkPhysical, {aDown, aUp, bDown, bUp}, "A B"},
        {"Tab without a modifier and auto-repeats change nothing", tkPhysical,
         {aDown, aRepeat, aRepeat, aUp, tabDown, tabUp}, "A"},
        {"Backspace removes the last key", tkPhysical, {aDown, aUp, bDown, bUp, backDown, backUp}, "A"},
        {"text keys are their characters", tkText, {aDown, aUp, bDown, bUp}, "ab"},
        {"Key Down keeps the last key pressed", tkKeyDown, {aDown, aUp, bDown, bUp}, "B"},
        {"a shortcut is its modifiers around the key", tkShortcut, {shiftDown, aDown, aUp, shiftUp}, "Shift+A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTransKeyAction* recorded = replaceAction(c.type);
        startRecording(recorded);
        for (const Key& key : c.keys)
            push(key);
        ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
        EXPECT_EQ(keysText(recorded), c.expected);
        KeyActionKeyListener::stopCapture(recorded);
        EXPECT_EQ(keyActionKeyListener, nullptr);
        EXPECT_FALSE(captureRuns());
    }
}

// A Shortcut's old modifiers go at the first modifier key of a recording, not at a later one.
TEST_F(KeyRecordingThreads, AShortcutDropsItsOldModifiersOnlyAtTheFirstModifierKey)
{
    TTransKeyAction* recorded = replaceAction(tkShortcut);
    {
        TStructureWriteLock hold(project());
        recorded->setShortcutModifiers(VModifier::Ctrl);
    }
    startRecording(recorded);
    push({Key::Down, kMacA, 'a'});
    push({Key::Up, kMacA, 'a'});
    ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
    EXPECT_EQ(keysText(recorded), "Ctrl+A") << "a key that is no modifier keeps them";
    push({Key::Flags, kFlagShift, 0});
    push({Key::Flags, 0, 0});
    ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
    EXPECT_EQ(recorded->getShortcutModifiers(1), static_cast<uint32_t>(VModifier::Shift));
}

// The front end replaces the recorded action (deleting it under the structure lock, whose
// destroy notice reaches the recorder) while keys arrive on the capture's thread, which needs
// that lock for every key; each new action is recorded into until keys have reached it.
TEST_F(KeyRecordingThreads, DeletingTheRecordedActionWhileKeysArrive)
{
    std::atomic<bool> stop{false};
    std::atomic<int> typed{0};
    std::thread typist([&] {
        while (!stop.load()) {
            push({Key::Down, kMacA, 'a'});
            push({Key::Up, kMacA, 'a'});
            typed.fetch_add(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    finishesWithoutDeadlock([&] {
        for (int round = 0; round < 20; ++round) {
            TTransKeyAction* recorded = replaceAction(tkPhysical, &typed);
            EXPECT_EQ(keyActionKeyListener ? keyActionKeyListener->getWatchedAction() : nullptr, nullptr)
                << "the deleted action is forgotten";
            KeyActionKeyListener::startCapture(recorded);
            EXPECT_TRUE(eventually([&] { return storedKeys(recorded) > 0; })) << "round " << round;
        }
    });
    stop.store(true);
    typist.join();
    ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
    EXPECT_TRUE(captureRuns()) << "only the editor stops the recording";
    KeyActionKeyListener::stopCapture(action());
    EXPECT_EQ(keyActionKeyListener, nullptr);
    EXPECT_FALSE(captureRuns());
}

// The editor reads the action it records into (its keys, type and modifiers, through the
// natives that take its handle) while typed keys grow its sequence on the capture's thread.
TEST_F(KeyRecordingThreads, TheEditorReadsTheRecordedActionWhileKeysArrive)
{
    TTransKeyAction* recorded = replaceAction(tkPhysical);
    startRecording(recorded);
    const jlong handle = static_cast<jlong>(reinterpret_cast<intptr_t>(recorded));
    std::atomic<bool> stop{false};
    std::thread typist([&] {
        while (!stop.load()) {
            push({Key::Down, kMacA, 'a'});
            push({Key::Up, kMacA, 'a'});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Without a Java environment the natives return nothing, but they read the action all the
    // same.
    EXPECT_TRUE(eventually([&] {
        Java_com_vesk_qx_jni_TTransKeyAction_nGetKeyStroke(nullptr, nullptr, handle);
        EXPECT_EQ(Java_com_vesk_qx_jni_TTransKeyAction_nGetKeyType(nullptr, nullptr, handle), tkPhysical);
        Java_com_vesk_qx_jni_TTransKeyAction_nGetModifierFlags(nullptr, nullptr, handle);
        return storedKeys(recorded) >= 200;
    }));
    stop.store(true);
    typist.join();
    ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
    KeyActionKeyListener::stopCapture(recorded);
}

// Closing the project deletes its actions after releasing the structure lock; a key that takes
// the lock meanwhile must find the action gone rather than edit it.
TEST_F(KeyRecordingThreads, ClosingTheProjectWhileKeysArrive)
{
    std::atomic<bool> stop{false};
    std::thread typist([&] {
        while (!stop.load()) {
            push({Key::Down, kMacA, 'a'});
            push({Key::Up, kMacA, 'a'});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    finishesWithoutDeadlock([&] {
        for (int round = 0; round < 10; ++round) {
            if (project()->GetCount() == 0)
                addTranslator();  // the closed project gets its preset and translator again
            TTransKeyAction* recorded = action();
            KeyActionKeyListener::startCapture(recorded);
            EXPECT_TRUE(eventually([&] { return storedKeys(recorded) > 0; })) << "round " << round;
            project()->Close();
            EXPECT_EQ(keyActionKeyListener->getWatchedAction(), nullptr) << "round " << round;
            // The editor closes with the handle it had: the stale one ends the recording.
            KeyActionKeyListener::stopCapture(recorded);
            EXPECT_EQ(keyActionKeyListener, nullptr);
        }
    });
    stop.store(true);
    typist.join();
    EXPECT_FALSE(captureRuns());
}

}  // namespace
