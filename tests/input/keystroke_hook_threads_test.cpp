// The road of a key: injected into the capture stand-in, delivered on its thread to the global
// keystroke hook, handed to the engine, matched by an incoming keystroke action, and typed by an
// outgoing one through the key simulator into the HID stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "engine/TrEngine.h"
#include "input/keystroke_hook.h"
#include "input/qxa_keystroke.h"
#include "model/TrPreset.h"
#include "model/TrTransMsg.h"
#include "platform/event_loop.h"
#include "platform/input_events.h"
#include "system/errormessages.h"
#include "system/input_capture_mac.h"
#include "tests/support/eventually.h"
#include "tests/support/input_monitors.h"
#include "tests/support/fresh_process.h"
#include "tests/support/keysim_support.h"
#include "tests/support/thread_test_util.h"

using namespace Tr;
using Vesk::VString;
using qxtest::eventually;
using Strings = std::vector<std::string>;

namespace {

// Incoming: A pressed (Physical); A pressed (Key Down); A released (Key Up).
const char* const kInPhysicalA = "KAM10000KSQ10002041241";
const char* const kInDownA = "KAM11000KSQ10001041";
const char* const kInUpA = "KAM12000KSQ10001041";
// Outgoing: Ctrl+B; C; D (macOS key codes 11, 8, 2).
const char* const kOutCtrlB = "KAM10000KSQ10004011042242211";
const char* const kOutC = "KAM10000KSQ10002043243";
const char* const kOutD = "KAM10000KSQ10002044244";
// What typing Ctrl+B posts.
const Strings kPostedCtrlB = {"flags 40101", "down 11", "up 11", "flags 100"};

std::string projectText(const std::vector<std::pair<std::string, std::string>>& translators)
{
    std::string text = "[Project]\nVersion=2\n[Preset.0]\nName=keys\nActive=1\n";
    for (size_t i = 0; i < translators.size(); ++i) {
        const std::string n = std::to_string(i);
        text += "Name" + n + "=t" + n + "\nIncoming" + n + "=" + translators[i].first + "\nOutgoing" + n + "=" +
                translators[i].second + "\nOptions" + n + "=Actv01Stop00OutO00\n";
    }
    return text;
}

// Both key monitors are in, so that a pushed key is delivered.
bool keyMonitorsInstalled() { return qxtest::inputMonitorsWatch(qxtest::kKeyEventTypes); }
bool noKeyMonitorInstalled() { return qxtest::noInputMonitorWatches(qxtest::kKeyEventTypes); }

void pushKey(unsigned macKeyCode, bool down, unsigned short character)
{
    qxplatform::InputEvent event;
    event.type = down ? qxplatform::kKeyDown : qxplatform::kKeyUp;
    event.keyKind = down ? qxplatform::kRawKeyDown : qxplatform::kRawKeyUp;
    event.keyCode = macKeyCode;
    event.unicode = character;
    qxplatform::pushInputEventForTesting(event);
}

// A started engine whose project comes from project-file text; the macOS simulator and its
// HID record start clean.
class KeystrokeHookThreads : public ::testing::Test {
protected:
    // Key capture starts the message-queue thread: on a loaded machine it may take longer than
    // the product's start limit.
    qxtest::ScopedMsgQueueStartWait startWait;
    void SetUp() override
    {
        // A capture stopped before (the last test's engine) removes its monitors on its own
        // thread: until it has, they would pass for this test's, and go with its first keys.
        if (!captureRuns()) {
            ASSERT_TRUE(eventually(noKeyMonitorInstalled));
        }
        qxtest::resetAppleKeySim();
        engine = std::make_unique<TTransEngine>();
    }

    void TearDown() override
    {
        engine.reset();
        KeySimManager::instance()->getQueue().thawClockForTesting();
        qxtest::resetAppleKeySim();
    }

    void load(const std::string& text)
    {
        Vesk::VIniFile ini{VString("keys.vqxp")};
        ini.load(Vesk::VStringList(VString(text.c_str())));
        Vesk::ErrorMessageCollector problems;
        project()->LoadFromIni(ini, &problems, 0, 1);
        EXPECT_FALSE(problems.hasErrors()) << problems.getText().c_str();
    }

    // Capture runs and its monitor is installed, so that an injected key is delivered.
    void waitForCapture()
    {
        ASSERT_TRUE(hook()->isCaptureStarted());
        ASSERT_TRUE(eventually(keyMonitorsInstalled));
    }

    // Exactly these events were posted (waits for them, then checks that no others came first).
    static bool postedAre(const Strings& expected)
    {
        eventually([&] { return qxtest::postedEvents().size() >= expected.size(); });
        return qxtest::postedEvents() == expected;
    }

    TPresetHandler* project() { return engine->GetPresetHandler(); }
    static GlobalKeystrokeHookManager* hook() { return GlobalKeystrokeHookManager::instance(); }
    static bool captureRuns() { return MsgCaptureManager::instance()->isStarted(MsgCaptureManager::KEYBOARD); }

    std::unique_ptr<TTransEngine> engine;
};

TEST_F(KeystrokeHookThreads, AnInjectedKeyTriggersATranslatorWhoseKeysAreTypedInOrder)
{
    load(projectText({{kInPhysicalA, kOutCtrlB}}));
    waitForCapture();
    EXPECT_EQ(hook()->getEngine(), engine.get());
    pushKey(0, true, 'a');
    pushKey(0, false, 'a');
    EXPECT_TRUE(postedAre(kPostedCtrlB)) << testing::PrintToString(qxtest::postedEvents());
}

TEST_F(KeystrokeHookThreads, ARepeatedPressRecordReachesTheEngineOnce)
{
    load(projectText({{kInDownA, kOutC}, {kInUpA, kOutD}}));
    waitForCapture();
    // The second press record is the same key reported twice; press, release, press is three
    // keys.
    pushKey(0, true, 'a');
    pushKey(0, true, 'a');
    pushKey(0, false, 'a');
    pushKey(0, true, 'a');
    EXPECT_TRUE(postedAre({"down 8", "up 8", "down 2", "up 2", "down 8", "up 8"}))
        << testing::PrintToString(qxtest::postedEvents());
}

// A key held while capture was stopped never had its release captured: the next press, once
// capture runs again, is a new key and not a duplicate of the one before.
TEST_F(KeystrokeHookThreads, APressBeforeCaptureRestartsDoesNotSwallowTheNextOne)
{
    load(projectText({{kInDownA, kOutC}}));
    waitForCapture();
    pushKey(0, true, 'a');
    ASSERT_TRUE(postedAre({"down 8", "up 8"}));

    TTransList* preset = project()->GetPreset(0);
    TTransMsg* translator = preset->GetTransMsg(0);
    ASSERT_NE(translator, nullptr);
    translator->SetInActionDirect(CreateTransAction(VString("None"), 1), TTransMsg::rtDrop, 1);
    ASSERT_FALSE(captureRuns());
    // The monitors go on the capture's own thread: until then a restart would find the old ones
    // still in place, and a key pushed meanwhile would be lost with them.
    ASSERT_TRUE(eventually(noKeyMonitorInstalled));
    auto* trigger = new TTransKeyAction(1);
    TranslatorLoadParams params;
    ASSERT_GT(trigger->importFromString(VString(kInDownA), params), 0);
    translator->SetInActionDirect(trigger, TTransMsg::rtDrop, 1);
    waitForCapture();

    pushKey(0, true, 'a');
    EXPECT_TRUE(postedAre({"down 8", "up 8", "down 8", "up 8"})) << testing::PrintToString(qxtest::postedEvents());
}

TEST_F(KeystrokeHookThreads, SlowKeysGoThroughTheKeyQueueOneDelayApart)
{
    TTransKeyAction slow(0);
    {
        TranslatorLoadParams params;
        ASSERT_GT(slow.importFromString(VString(kOutCtrlB), params), 0);
    }
    slow.setSlowness(TVarOrNumber(50));
    const std::string slowText = slow.exportToString().c_str();
    ASSERT_EQ(slowText.substr(0, 4), "KAM3");

    KeyQueue& queue = KeySimManager::instance()->getQueue();
    queue.freezeClockForTesting(100000);
    queue.reset();  // the spacing starts at the frozen now
    load(projectText({{kInDownA, slowText}}));
    waitForCapture();
    pushKey(0, true, 'a');
    ASSERT_TRUE(eventually([&] { return queue.getCount() == 4; })) << queue.getCount() << " " << slowText << testing::PrintToString(qxtest::postedEvents());
    EXPECT_TRUE(qxtest::postedEvents().empty());

    // Each key comes due 50 ms after the one before it, on the test's clock.
    queue.advanceClockForTesting(50);
    EXPECT_TRUE(postedAre({kPostedCtrlB[0]}));
    queue.advanceClockForTesting(100);
    EXPECT_TRUE(postedAre({kPostedCtrlB[0], kPostedCtrlB[1], kPostedCtrlB[2]}));
    queue.advanceClockForTesting(50);
    EXPECT_TRUE(postedAre(kPostedCtrlB)) << testing::PrintToString(qxtest::postedEvents());
}

TEST_F(KeystrokeHookThreads, CaptureRunsExactlyWhileAProjectHasKeystrokeTriggers)
{
    // Outgoing keystrokes alone need no capture.
    load(projectText({{"None", kOutC}}));
    EXPECT_FALSE(hook()->isCaptureStarted());
    EXPECT_FALSE(captureRuns());
    EXPECT_EQ(hook()->getEngine(), engine.get());

    TTransList* preset = project()->GetPreset(0);
    ASSERT_NE(preset, nullptr);
    auto* translator = new TTransMsg();
    auto* trigger = new TTransKeyAction(1);
    {
        TranslatorLoadParams params;
        ASSERT_GT(trigger->importFromString(VString(kInDownA), params), 0);
    }
    translator->SetInActionDirect(trigger, TTransMsg::rtDrop, 0);
    const int index = preset->Add(translator);
    ASSERT_GE(index, 0);
    EXPECT_TRUE(hook()->isCaptureStarted());
    EXPECT_TRUE(captureRuns());

    preset->Delete(index, 1);
    EXPECT_FALSE(hook()->isCaptureStarted());
    EXPECT_FALSE(captureRuns());

    preset->Add(translator = new TTransMsg());
    translator->SetInActionDirect(new TTransKeyAction(1), TTransMsg::rtDrop, 1);
    EXPECT_TRUE(captureRuns());

    // Closing the project forgets it and its engine; keys are dropped from then on.
    project()->Close();
    EXPECT_FALSE(captureRuns());
    EXPECT_EQ(hook()->getEngine(), nullptr);
    EXPECT_EQ(hook()->getKnownProjectCount(), 0);
}

// Another listener of the key capture whose callback closes the project: the hook stops the
// capture from inside that callback, on the capture's thread.
class ClosingKeyListener : public MsgCapture_KeyListener {
public:
    explicit ClosingKeyListener(TPresetHandler* project) : project(project) {}
    void OnGlobalKey(const TKeyData&) override
    {
        if (calls.fetch_add(1) == 0)
            project->Close();
    }
    TPresetHandler* project;
    std::atomic<int> calls{0};
};

TEST_F(KeystrokeHookThreads, ACaptureCallbackThatStopsTheCaptureIsSafe)
{
    load(projectText({{kInPhysicalA, kOutCtrlB}}));
    waitForCapture();
    ClosingKeyListener listener(project());
    // Registered after the hook: called first, and the hook leaves the capture meanwhile.
    ASSERT_TRUE(MsgCaptureManager::instance()->start(MsgCaptureManager::KEYBOARD,
                                                     static_cast<MsgCapture_KeyListener*>(&listener)));
    pushKey(0, true, 'a');
    ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting(qxtest::BoundMs));
    // The listener heard the key once, the hook (gone) did not hand it on.
    EXPECT_EQ(listener.calls.load(), 1);
    EXPECT_EQ(hook()->getEngine(), nullptr);
    EXPECT_TRUE(qxtest::postedEvents().empty());
    MsgCaptureManager::instance()->stop(MsgCaptureManager::KEYBOARD, static_cast<MsgCapture_KeyListener*>(&listener));
    EXPECT_FALSE(captureRuns());
}

TEST_F(KeystrokeHookThreads, KeysFlowWhileKeystrokeTriggersComeAndGo)
{
    load(projectText({{"None", kOutC}}));
    ASSERT_FALSE(captureRuns());
    std::atomic<bool> done{false};
    std::thread typist([&] {
        while (!done.load()) {
            pushKey(0, true, 'a');
            pushKey(0, false, 'a');
            qxplatform::waitForCaptureIdleForTesting(qxtest::BoundMs);
        }
    });
    TTransList* preset = project()->GetPreset(0);
    for (int round = 0; round < 50; ++round) {
        auto* translator = new TTransMsg();
        auto* trigger = new TTransKeyAction(1);
        TranslatorLoadParams params;
        trigger->importFromString(VString(kInPhysicalA), params);
        translator->SetInActionDirect(trigger, TTransMsg::rtDrop, 0);
        translator->SetOutActionDirect(CreateTransAction(VString("None"), 0), TTransMsg::rtDrop, 0);
        const int index = preset->Add(translator);
        EXPECT_TRUE(captureRuns());
        preset->Delete(index, 1);
        EXPECT_FALSE(captureRuns());
    }
    done.store(true);
    typist.join();
    EXPECT_FALSE(hook()->isCaptureStarted());
    EXPECT_TRUE(eventually(noKeyMonitorInstalled));
}

}  // namespace

// Key capture cannot start while its message thread cannot come up (the system refuses the
// thread's event handler). The hook says so once, with the text that fits the accessibility
// permission, however often it tries again; once the thread can come up, the next try starts
// the capture. In a fresh process: the message thread must not be running already.
TEST(KeystrokeHookStartThreads, ACaptureThatCannotStartIsReportedOnceAndALaterStartSucceeds)
{
    const struct {
        bool trusted;
        int failedStarts;
        const char* report;
    } cases[] = {
        {true, 3, "Error registering keystroke incoming action."},
        {false, 2, "Global keystroke capture not available. To enable it, go to System Preferences, Universal Access, "
                   "and check 'access for assistive devices'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        qxtest::inFreshProcess([&c] {
            struct Errors : Vesk::ErrorMessageCallback {
                std::mutex mutex;
                Strings lines;
                void onMessage(Vesk::ErrorMessageType, const VString& text) override
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    lines.push_back(text.c_str());
                }
            } errors;
            SetGlobalErrorHandler(&errors);
            qxplatform::setAccessibilityTrustedForTesting(c.trusted);
            {
                GlobalKeystrokeHookManager hook;
                qxplatform::setHandlerInstallFailsForTesting(true);
                for (int attempt = 0; attempt < c.failedStarts; ++attempt) {
                    hook.startKeyboardHook();
                    EXPECT_FALSE(hook.isCaptureStarted()) << attempt;
                    EXPECT_FALSE(MsgCaptureManager::instance()->isStarted(MsgCaptureManager::KEYBOARD)) << attempt;
                }
                qxplatform::setHandlerInstallFailsForTesting(false);
                hook.startKeyboardHook();
                EXPECT_TRUE(hook.isCaptureStarted());
                EXPECT_TRUE(eventually(keyMonitorsInstalled));
                hook.stopKeyboardHook();
                EXPECT_TRUE(eventually(noKeyMonitorInstalled));
            }
            SetGlobalErrorHandler(nullptr);
            qxplatform::setAccessibilityTrustedForTesting(true);
            EXPECT_EQ(errors.lines, Strings{c.report});
        });
    }
}
