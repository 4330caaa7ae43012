#include "system/input_capture_mac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"
#include "tests/support/recording_master_link.h"
#include "tests/support/thread_test_util.h"
#include "platform/displays.h"
#include "platform/input_events.h"
#include "platform/os_version.h"
#include "system/Utils.h"
#include "system/autodelete.h"
#include "system/debugout.h"
#include "system/exception.h"
#include "system/vmonitors.h"
#include "system/vmsgqueue_mac.h"

using namespace Tr;
using qxplatform::InputEvent;

namespace {

struct Recorder : MsgCapture_KeyListener, MsgCapture_MouseListener, MsgCapture_ShellListener {
    std::mutex mutex;
    std::vector<std::string> calls;

    void record(std::string s) {
        std::lock_guard<std::mutex> hold(mutex);
        calls.push_back(std::move(s));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    void OnGlobalKey(const TKeyData& k) override {
        record("key " + std::to_string(k.virtualKey) + " down " + std::to_string(k.down) + " scan " +
               std::to_string(k.scanCode) + " rep " + std::to_string(k.repeat));
    }
    void OnGlobalMouseButton(bool down, int button, int clicks, int x, int y) override {
        record("button " + std::to_string(button) + (down ? " down " : " up ") + std::to_string(clicks) +
               " at " + std::to_string(x) + "," + std::to_string(y));
    }
    void OnGlobalMouseMove(int x, int y) override {
        record("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void OnGlobalMouseWheel(int delta, int horizontal, int x, int y) override {
        record("wheel " + std::to_string(delta) + " h" + std::to_string(horizontal) + " at " +
               std::to_string(x) + "," + std::to_string(y));
    }
    void OnActivateShellWindow(void*, Vesk::VString name) override { record(std::string("shell ") + name.c_str()); }
    void OnWindowActivated(void* h, Vesk::VString name) override {
        record("activated " + std::to_string(reinterpret_cast<intptr_t>(h)) + " " + name.c_str());
    }
    void OnWindowCreated(void*, Vesk::VString name) override { record(std::string("launched ") + name.c_str()); }
    void OnWindowDestroyed(void*, Vesk::VString name) override { record(std::string("terminated ") + name.c_str()); }

    void* key() { return static_cast<MsgCapture_KeyListener*>(this); }
    void* mouse() { return static_cast<MsgCapture_MouseListener*>(this); }
    void* shell() { return static_cast<MsgCapture_ShellListener*>(this); }
};

std::vector<unsigned long long> masks(unsigned long long m) {
    return m ? std::vector<unsigned long long>{m, m} : std::vector<unsigned long long>{};
}

bool monitorsAre(unsigned long long m) {
    return qxtest::eventually([m] { return qxplatform::inputMonitorMasksForTesting() == masks(m); });
}

InputEvent mouse(int type, double x, double y, int clicks = 1, int buttonNumber = 0) {
    InputEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.clickCount = clicks;
    e.buttonNumber = buttonNumber;
    return e;
}

InputEvent key(int kind, unsigned code, unsigned short ch, unsigned modifiers) {
    InputEvent e;
    e.type = kind == qxplatform::kRawKeyUp ? qxplatform::kKeyUp
             : kind == qxplatform::kRawModifiersChanged ? qxplatform::kFlagsChanged
                                                        : qxplatform::kKeyDown;
    e.keyKind = kind;
    e.keyCode = code;
    e.unicode = ch;
    e.modifiers = modifiers;
    return e;
}

std::vector<std::string> deliver(Recorder& r, const std::vector<InputEvent>& events) {
    for (const auto& e : events)
        qxplatform::pushInputEventForTesting(e);
    EXPECT_TRUE(qxplatform::waitForCaptureIdleForTesting());
    return r.take();
}

// One display of 1920 by 1080 points; a fresh manager per test.
class GlobalCaptureThreads : public ::testing::Test {
protected:
    void SetUp() override {
        qxplatform::setScreensForTesting({{{0, 0, 1920, 1080}, 1.0}});
        Vesk::VMonitors::instance()->invalidate();
        manager = new MsgCaptureManagerMac;
    }
    void TearDown() override {
        delete manager;
        EXPECT_TRUE(qxplatform::inputMonitorMasksForTesting().empty());
        EXPECT_EQ(qxplatform::workspaceObserverCountForTesting(), 0);
        qxplatform::setAccessibilityTrustedForTesting(true);
    }
    qxtest::ScopedMsgQueueStartWait startWait;  // captures start the message-queue thread
    MsgCaptureManagerMac* manager = nullptr;
    Recorder r;
};

class MsgCaptureManagerThreads : public ::testing::Test {
protected:
    qxtest::ScopedMsgQueueStartWait startWait;
};

}  // namespace

TEST(MsgCaptureManager, TypeNames) {
    EXPECT_STREQ(MsgCaptureManager::type2String(0), "SHELL");
    EXPECT_STREQ(MsgCaptureManager::type2String(1), "KEYBOARD");
    EXPECT_STREQ(MsgCaptureManager::type2String(2), "MOUSE");
    EXPECT_STREQ(MsgCaptureManager::type2String(3), "(unknown)");
}

TEST(MsgCaptureManager, TranslatesMacKeysIntoWindowsKeys) {
    const struct {
        unsigned code, ch, modifiers;
        int vk, scan, extended;
    } cases[] = {
        {0, 'a', 0, 65, 0, 0},          // lower-case letter
        {18, '1', 0, 49, 0, 0},         // digit
        {83, '1', 0, 45, 0, 1},         // keypad key without Num Lock: the first row of its key
                                        // code, Insert
        {83, '1', 0x10000, 97, 0, 0},   // the same with Num Lock
        {76, 3, 0, 256, 0, 1},          // keypad Enter: its own row, extended
        {123, 28, 0, 37, 0, 1},         // arrow key
        {122, 16, 0, 112, 0, 0},        // function key
        {36, 13, 0, 13, 0, 0},          // Return through the key code
        {200, 0, 0, 0, 200, 0},         // unknown: the Mac key code as scan code
    };
    for (const auto& c : cases) {
        TKeyData k;
        FillKeyDataFromMacKeys(k, c.code, c.ch, c.modifiers);
        EXPECT_EQ(k.virtualKey, c.vk) << c.code;
        EXPECT_EQ(k.scanCode, c.scan) << c.code;
        EXPECT_EQ(k.extended, c.extended) << c.code;
    }
}

TEST_F(GlobalCaptureThreads, OwnersOfATypeShareOneCapture) {
    Recorder second;
    EXPECT_TRUE(manager->start(MsgCaptureManager::KEYBOARD, r.key()));
    EXPECT_TRUE(manager->start(MsgCaptureManager::KEYBOARD, second.key()));
    EXPECT_TRUE(monitorsAre(0x1C00));
    EXPECT_TRUE(manager->stop(MsgCaptureManager::KEYBOARD, r.key()));
    EXPECT_TRUE(manager->isStarted(MsgCaptureManager::KEYBOARD));
    EXPECT_FALSE(manager->stop(MsgCaptureManager::KEYBOARD, r.key()));
    EXPECT_TRUE(monitorsAre(0x1C00));
    EXPECT_TRUE(manager->stop(MsgCaptureManager::KEYBOARD, second.key()));
    EXPECT_FALSE(manager->isStarted(MsgCaptureManager::KEYBOARD));
    EXPECT_TRUE(monitorsAre(0));
}

TEST_F(GlobalCaptureThreads, MonitorMaskFollowsTheStartedTypes) {
    ASSERT_TRUE(manager->start(MsgCaptureManager::MOUSE, r.mouse()));
    ASSERT_TRUE(manager->start(MsgCaptureManager::KEYBOARD, r.key()));
    EXPECT_TRUE(monitorsAre(0xE401CFE));
    manager->stop(MsgCaptureManager::KEYBOARD, r.key());
    EXPECT_TRUE(monitorsAre(0xE4000FE));
    manager->stop(MsgCaptureManager::MOUSE, r.mouse());
    EXPECT_TRUE(monitorsAre(0));
}

TEST_F(GlobalCaptureThreads, MouseButtonsMovesAndWheelInGlobalPositions) {
    ASSERT_TRUE(manager->start(MsgCaptureManager::MOUSE, r.mouse()));
    ASSERT_TRUE(monitorsAre(0xE4000FE));
    using namespace qxplatform;
    InputEvent wheel = mouse(kScrollWheel, 10, 1070);
    wheel.deltaX = 0.5;
    wheel.deltaY = -3;
    EXPECT_EQ(deliver(r, {mouse(kLeftMouseDown, 100, 1000, 2), mouse(kLeftMouseUp, 100, 1000, 2),
                          mouse(kRightMouseDown, 5, 5), mouse(kOtherMouseDown, 7, 1080, 1, 2),
                          mouse(kOtherMouseUp, 7, 1080, 1, 0), mouse(kMouseMoved, 300.7, 880.2),
                          mouse(kRightMouseDragged, 1, 1), wheel}),
              (std::vector<std::string>{"button 0 down 2 at 100,80", "button 0 up 2 at 100,80",
                                        "button 1 down 1 at 5,1075", "button 2 down 1 at 7,0",
                                        "move 300,200", "move 1,1079", "wheel 0 h1 at 10,10",
                                        "wheel -3 h0 at 10,10"}));
}

TEST_F(GlobalCaptureThreads, CommandKeysAreReportedAsPressAndReleaseAtOnce) {
    ASSERT_TRUE(manager->start(MsgCaptureManager::KEYBOARD, r.key()));
    ASSERT_TRUE(monitorsAre(0x1C00));
    using namespace qxplatform;
    EXPECT_EQ(deliver(r, {key(kRawModifiersChanged, 55, 0, 0x100), key(kRawKeyDown, 8, 'c', 0x100),
                          key(kRawKeyRepeat, 8, 'c', 0x100), key(kRawKeyUp, 8, 'c', 0x100),
                          key(kRawModifiersChanged, 55, 0, 0)}),
              (std::vector<std::string>{"key 91 down 1 scan 0 rep 0", "key 67 down 1 scan 0 rep 0",
                                        "key 67 down 0 scan 0 rep 0", "key 91 down 0 scan 0 rep 0"}));
}

TEST_F(GlobalCaptureThreads, PlainKeysModifiersAndRepeats) {
    ASSERT_TRUE(manager->start(MsgCaptureManager::KEYBOARD, r.key()));
    ASSERT_TRUE(monitorsAre(0x1C00));
    using namespace qxplatform;
    InputEvent foreign = key(kRawKeyDown, 0, 'a', 0);
    foreign.keyboardClass = false;
    EXPECT_EQ(deliver(r, {key(kRawModifiersChanged, 56, 0, 0x200), key(kRawModifiersChanged, 56, 0, 0x200),
                          key(kRawKeyDown, 0, 'A', 0x200), key(kRawKeyRepeat, 0, 'A', 0x200),
                          key(kRawKeyUp, 0, 'A', 0x200), key(kRawModifiersChanged, 56, 0, 0), foreign}),
              (std::vector<std::string>{"key 16 down 1 scan 0 rep 0", "key 65 down 1 scan 0 rep 0",
                                        "key 65 down 1 scan 0 rep 1", "key 65 down 0 scan 0 rep 0",
                                        "key 16 down 0 scan 0 rep 0"}));
}

TEST_F(GlobalCaptureThreads, ApplicationEvents) {
    ASSERT_TRUE(manager->start(MsgCaptureManager::SHELL, r.shell()));
    ASSERT_TRUE(qxtest::eventually([] { return qxplatform::workspaceObserverCountForTesting() == 3; }));
    using namespace qxplatform;
    const RunningApp mail{42, "/Applications/Mail.app"};
    const WorkspaceEvent events[] = {
        {kAppLaunched, true, mail}, {kAppActivated, true, mail}, {kAppActivated, true, mail},
        {kAppActivated, false, mail}, {kAppActivated, true, {0, "/Applications/None.app"}},
        {kAppTerminated, true, mail},
    };
    for (const auto& e : events)
        pushWorkspaceEventForTesting(e);
    ASSERT_TRUE(waitForCaptureIdleForTesting());
    // Repeated activations are reported: the option is on from construction.
    EXPECT_EQ(r.take(), (std::vector<std::string>{"launched Mail.app", "activated 42 Mail.app",
                                                  "activated 42 Mail.app", "terminated Mail.app"}));
    manager->stop(MsgCaptureManager::SHELL, r.shell());
    EXPECT_TRUE(qxtest::eventually([] { return qxplatform::workspaceObserverCountForTesting() == 0; }));
}

TEST_F(GlobalCaptureThreads, ProjectStartWarnsWhenKeyCaptureLacksPermission) {
    qxtest::RecordingMasterLink master;
    const std::string head = "2:This Project uses the Keystroke Input Action, but it is disabled:\n";

    MasterAccess::announceProjectStarted("P");  // no key capture: nothing to say
    ASSERT_TRUE(manager->start(MsgCaptureManager::KEYBOARD, r.key()));
    MasterAccess::announceProjectStarted("P");  // trusted on 10.15: fine
    qxplatform::setAccessibilityTrustedForTesting(false);
    MasterAccess::announceProjectStarted("P");
    qxplatform::setOSVersionForTesting(10, 8, 0);
    Vesk::resetOSVersionCacheForTesting();
    MasterAccess::announceProjectStarted("P");
    qxplatform::setOSVersionForTesting(10, 4, 11);
    Vesk::resetOSVersionCacheForTesting();
    qxplatform::setAccessibilityTrustedForTesting(true);
    MasterAccess::announceProjectStarted("P");
    qxplatform::resetOSVersionForTesting();
    Vesk::resetOSVersionCacheForTesting();
    manager->stop(MsgCaptureManager::KEYBOARD, r.key());

    const std::vector<std::string> messages = master.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0],
              head + "You will need to allow \"Vesk Zintra\" to control your computer by selecting it in: "
                     "System Preferences -> Security & Privacy -> Privacy tab -> Accessibility.\nIf you "
                     "cannot find \"Vesk Zintra\" there, make sure it's installed in the Applications folder.");
    EXPECT_EQ(messages[1], head + "You will need to enable \"access for assistive devices\" in the "
                                         "\"Universal Access\" pane in your Mac's System Preferences.");
    EXPECT_EQ(messages[2], head + "Keystroke Input only works on OS X \"Leopard\" (10.5) or higher.");
}

TEST(MsgCaptureManager, SingletonCannotBeCreatedAgainAfterShutdown) {
    qxtest::inFreshProcess([] {
        ASSERT_TRUE(MsgCaptureManager::instance() != nullptr);
        EXPECT_TRUE(MsgCaptureManager::IsInstanceAllocated());
        Vesk::VeskSystem::shutdown();
        EXPECT_FALSE(MsgCaptureManager::IsInstanceAllocated());
        try {
            MsgCaptureManager::instance();
            ADD_FAILURE() << "no exception";
        } catch (const Tr::Exception& e) {
            EXPECT_STREQ(e.what(), "Cannot re-instanciate MsgCaptureManager!");
        }
    });
}

TEST_F(MsgCaptureManagerThreads, DestroyingTheManagerRemovesItsMonitorsFirst) {
    for (int round = 0; round < 20; ++round) {
        Recorder r;
        auto* manager = new MsgCaptureManagerMac;
        ASSERT_TRUE(manager->start(MsgCaptureManager::MOUSE, r.mouse()));
        ASSERT_TRUE(manager->start(MsgCaptureManager::SHELL, r.shell()));
        if (round % 2) {
            ASSERT_TRUE(monitorsAre(0xE4000FE));
        }
        for (int i = 0; i < 20; ++i)
            qxplatform::pushInputEventForTesting(mouse(qxplatform::kMouseMoved, i, i));
        delete manager;  // events may still be in flight: none may reach the manager afterwards
        EXPECT_TRUE(qxplatform::inputMonitorMasksForTesting().empty());
        EXPECT_EQ(qxplatform::workspaceObserverCountForTesting(), 0);
        ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
    }
}

TEST_F(MsgCaptureManagerThreads, OwnersComeAndGoWhileEventsFlow) {
    qxplatform::setScreensForTesting({{{0, 0, 1920, 1080}, 1.0}});
    auto* manager = new MsgCaptureManagerMac;
    Recorder anchor;
    ASSERT_TRUE(manager->start(MsgCaptureManager::MOUSE, anchor.mouse()));
    ASSERT_TRUE(monitorsAre(0xE4000FE));
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        while (!done) {
            qxplatform::pushInputEventForTesting(mouse(qxplatform::kMouseMoved, 1, 1));
            qxplatform::waitForCaptureIdleForTesting();
        }
    });
    // The owners come and go once events flow.
    EXPECT_TRUE(qxtest::eventually([&] { return !anchor.take().empty(); }));
    std::vector<std::thread> owners;
    for (int t = 0; t < 4; ++t) {
        owners.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                Recorder* r = new Recorder;
                manager->start(MsgCaptureManager::MOUSE, r->mouse());
                manager->start(MsgCaptureManager::KEYBOARD, r->key());
                manager->stop(MsgCaptureManager::KEYBOARD, r->key());
                manager->stop(MsgCaptureManager::MOUSE, r->mouse());
                delete r;  // stopped owners are never called again
            }
        });
    }
    for (auto& t : owners)
        t.join();
    // The anchor still receives: waited for while the feeder runs (it used to be checked after
    // the feeder was told to stop, and a feeder not scheduled by then had sent nothing).
    EXPECT_TRUE(qxtest::eventually([&] { return !anchor.take().empty(); }));
    done = true;
    feeder.join();
    EXPECT_TRUE(monitorsAre(0xE4000FE));
    delete manager;
    EXPECT_TRUE(qxplatform::inputMonitorMasksForTesting().empty());
}

namespace {

// A window of the test's own on the message-queue thread: its message holds the thread until
// the test lets it go, so that what the capture posts meanwhile waits behind it.
class HeldMessageThread : public Vesk::TWndMessageListener {
public:
    static constexpr unsigned kHold = 1, kIgnored = 2;
    ~HeldMessageThread() override {
        release();
        end();
    }
    // True once the thread runs the holding message.
    bool hold() {
        m_handle = Vesk::AllocateHwnd(this);
        return m_handle && Vesk::VMsgQueue_Post(m_handle, kHold, 0, 0) && m_inside.wait();
    }
    void release() { m_release.open(); }
    // Destroys the window; with the last window the thread ends.
    void end() {
        Vesk::DestroyHwnd(m_handle);
        m_handle = nullptr;
    }
    // Whether a message-queue thread still runs (a message to this listener, which ignores it,
    // can still be posted).
    bool threadRuns() { return Vesk::VMsgQueue_Post(this, kIgnored, 0, 0); }

    void OnWindowMessage(void*, unsigned message, unsigned long long, unsigned long long, int&) override {
        if (message == kHold) {
            m_inside.open();
            m_release.wait(60000);
        }
    }

private:
    void* m_handle = nullptr;
    qxtest::Gate m_inside, m_release;
};

class ScopedStopWait {
public:
    explicit ScopedStopWait(unsigned ms) : m_saved(MsgCaptureManagerMac::getStopWaitMs()) {
        MsgCaptureManagerMac::setStopWaitMs(ms);
    }
    ~ScopedStopWait() { MsgCaptureManagerMac::setStopWaitMs(m_saved); }

private:
    unsigned m_saved;
};

// A manager capturing the mouse and application events is destroyed while the message-queue
// thread is held: the destructor gives up waiting for its stop-all message and returns, and the
// message runs only when the test releases the thread. It used to name the freed manager (as
// the window it was posted to, and through the state it worked on) and the destructor's stack;
// the monitors left installed meanwhile still called the freed manager.
class LateCaptureStopThreads : public ::testing::Test {
protected:
    void SetUp() override {
        qxplatform::setScreensForTesting({{{0, 0, 1920, 1080}, 1.0}});
        Vesk::VMonitors::instance()->invalidate();
        auto* manager = new MsgCaptureManagerMac;
        ASSERT_TRUE(manager->start(MsgCaptureManager::MOUSE, r.mouse()));
        ASSERT_TRUE(manager->start(MsgCaptureManager::SHELL, r.shell()));
        ASSERT_TRUE(monitorsAre(0xE4000FE));
        ASSERT_TRUE(qxtest::eventually([] { return qxplatform::workspaceObserverCountForTesting() == 3; }));
        ASSERT_TRUE(held.hold());
        delete manager;  // gives up after the stop wait
        // Nothing ran on the held thread: everything waits for the late stop-all.
        ASSERT_EQ(qxplatform::inputMonitorMasksForTesting(), masks(0xE4000FE));
        ASSERT_EQ(qxplatform::workspaceObserverCountForTesting(), 3);
    }

    // The late stop-all removes what was installed and releases the capture's window: the
    // thread ends with the test's own window.
    void expectLateStopRemovesEverything() {
        held.release();
        EXPECT_TRUE(monitorsAre(0));
        EXPECT_TRUE(qxtest::eventually([] { return qxplatform::workspaceObserverCountForTesting() == 0; }));
        held.end();
        EXPECT_TRUE(qxtest::eventually([this] { return !held.threadRuns(); }));
    }

    qxtest::ScopedMsgQueueStartWait startWait;
    ScopedStopWait stopWait{50};
    Recorder r;
    HeldMessageThread held;
};

}  // namespace

TEST_F(LateCaptureStopThreads, ALateStopAllRemovesTheMonitorsAndTouchesNothingFreed) {
    expectLateStopRemovesEverything();
}

TEST_F(LateCaptureStopThreads, EventsBeforeTheLateStopReachNeitherTheFreedManagerNorItsOwners) {
    using namespace qxplatform;
    for (int i = 0; i < 5; ++i)
        pushInputEventForTesting(mouse(kMouseMoved, i, i));
    pushInputEventForTesting(mouse(kLeftMouseDown, 1, 1));
    pushWorkspaceEventForTesting({kAppLaunched, true, {42, "/Applications/Mail.app"}});
    pushWorkspaceEventForTesting({kAppActivated, true, {42, "/Applications/Mail.app"}});
    ASSERT_TRUE(waitForCaptureIdleForTesting());
    EXPECT_TRUE(r.take().empty());
    expectLateStopRemovesEverything();
}

namespace {

// A start that reaches the manager while its destructor still runs (a thread that got the
// instance just before the destructor began): called from the destructor's timeout line, so it
// comes after the stop-all was posted, on a thread of its own.
MsgCaptureManagerMac* g_dyingManager = nullptr;
void* g_lateOwner = nullptr;
std::atomic<int> g_lateStart{-1};

void startFromAnotherThreadOnTimeout(char*) {
    if (MsgCaptureManagerMac* dying = std::exchange(g_dyingManager, nullptr)) {
        std::thread([dying] {
            g_lateStart = dying->start(MsgCaptureManager::KEYBOARD, g_lateOwner) ? 1 : 0;
        }).join();
    }
}

// Its held message deletes the manager on the message-queue thread.
class DeletingMessageThread : public Vesk::TWndMessageListener {
public:
    static constexpr unsigned kHoldThenDelete = 1;
    ~DeletingMessageThread() override {
        m_release.open();
        Vesk::DestroyHwnd(m_handle);
    }
    bool hold(MsgCaptureManagerMac* manager) {
        m_manager = manager;
        m_handle = Vesk::AllocateHwnd(this);
        return m_handle && Vesk::VMsgQueue_Post(m_handle, kHoldThenDelete, 0, 0) && m_inside.wait();
    }
    void release() { m_release.open(); }
    bool deleted() { return m_deleted.wait(); }
    void end() {
        Vesk::DestroyHwnd(m_handle);
        m_handle = nullptr;
    }
    bool threadRuns() { return Vesk::VMsgQueue_Post(this, 99, 0, 0); }

    void OnWindowMessage(void*, unsigned message, unsigned long long, unsigned long long, int&) override {
        if (message != kHoldThenDelete)
            return;
        m_inside.open();
        m_release.wait(60000);
        delete m_manager;
        m_deleted.open();
    }

private:
    MsgCaptureManagerMac* m_manager = nullptr;
    void* m_handle = nullptr;
    qxtest::Gate m_inside, m_release, m_deleted;
};

}  // namespace

TEST(CaptureTeardownThreads, AStartWhileTheDestructorWaitsInstallsNothingThatOutlivesIt) {
    qxtest::ScopedMsgQueueStartWait startWait;  // the manager starts the message-queue thread
    qxplatform::setScreensForTesting({{{0, 0, 1920, 1080}, 1.0}});
    Vesk::VMonitors::instance()->invalidate();
    ScopedStopWait stopWait(50);
    Recorder r;
    HeldMessageThread held;
    auto* manager = new MsgCaptureManagerMac;
    ASSERT_TRUE(manager->start(MsgCaptureManager::MOUSE, r.mouse()));
    ASSERT_TRUE(monitorsAre(0xE4000FE));
    ASSERT_TRUE(held.hold());
    g_dyingManager = manager;
    g_lateOwner = r.key();
    Vesk::EH_set_output_func(&startFromAnotherThreadOnTimeout);
    delete manager;
    Vesk::EH_set_output_func(nullptr);
    ASSERT_NE(g_lateStart.load(), -1);  // the late start ran
    held.release();
    // The late stop-all leaves nothing installed, and the capture's window goes with it.
    EXPECT_TRUE(monitorsAre(0));
    qxplatform::pushInputEventForTesting(key(qxplatform::kRawKeyDown, 0, 'a', 0));
    ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
    EXPECT_TRUE(r.take().empty());
    held.end();
    EXPECT_TRUE(qxtest::eventually([&] { return !held.threadRuns(); }));
}

TEST(CaptureTeardownThreads, ADestructorOnTheMessageThreadLeavesNoQueuedMessageToFreedState) {
    qxtest::ScopedMsgQueueStartWait startWait;  // the manager starts the message-queue thread
    qxplatform::setScreensForTesting({{{0, 0, 1920, 1080}, 1.0}});
    Vesk::VMonitors::instance()->invalidate();
    Recorder r;
    DeletingMessageThread deleting;
    auto* manager = new MsgCaptureManagerMac;
    ASSERT_TRUE(manager->start(MsgCaptureManager::MOUSE, r.mouse()));
    ASSERT_TRUE(monitorsAre(0xE4000FE));  // its start ran on the message thread
    ASSERT_TRUE(deleting.hold(manager));
    // A stop from another thread, queued behind the message that deletes the manager.
    ASSERT_TRUE(manager->stop(MsgCaptureManager::MOUSE, r.mouse()));
    deleting.release();
    ASSERT_TRUE(deleting.deleted());
    EXPECT_TRUE(monitorsAre(0));
    deleting.end();
    EXPECT_TRUE(qxtest::eventually([&] { return !deleting.threadRuns(); }));
}

namespace {

// Holds the message-queue thread twice, at points the test chooses by posting.
class TwiceHeldMessageThread : public Vesk::TWndMessageListener {
public:
    ~TwiceHeldMessageThread() override {
        for (auto& gate : m_release)
            gate.open();
        Vesk::DestroyHwnd(m_handle);
    }
    bool open() { return (m_handle = Vesk::AllocateHwnd(this)) != nullptr; }
    bool post(int hold) { return Vesk::VMsgQueue_Post(m_handle, 1, static_cast<unsigned long long>(hold), 0); }
    bool inside(int hold) { return m_inside[hold].wait(); }
    void release(int hold) { m_release[hold].open(); }
    void end() {
        Vesk::DestroyHwnd(m_handle);
        m_handle = nullptr;
    }
    bool threadRuns() { return Vesk::VMsgQueue_Post(this, 99, 0, 0); }
    void OnWindowMessage(void*, unsigned message, unsigned long long hold, unsigned long long, int&) override {
        if (message != 1 || hold > 2)
            return;
        m_inside[hold].open();
        if (hold < 2)  // 2 only tells that the messages before it have run
            m_release[hold].wait(60000);
    }

private:
    void* m_handle = nullptr;
    qxtest::Gate m_inside[3], m_release[3];
};

}  // namespace

// The capture's window is released by a stop while a start and a stop posted to it are still
// queued (another window keeps the thread); the manager then goes with no window.
TEST(CaptureTeardownThreads, MessagesQueuedBehindTheWindowsReleaseFindNothingFreed) {
    qxtest::ScopedMsgQueueStartWait startWait;  // the manager starts the message-queue thread
    qxplatform::setScreensForTesting({{{0, 0, 1920, 1080}, 1.0}});
    Vesk::VMonitors::instance()->invalidate();
    Recorder r;
    TwiceHeldMessageThread held;
    auto* manager = new MsgCaptureManagerMac;
    ASSERT_TRUE(manager->start(MsgCaptureManager::MOUSE, r.mouse()));
    ASSERT_TRUE(monitorsAre(0xE4000FE));
    ASSERT_TRUE(held.open());
    ASSERT_TRUE(held.post(0));
    ASSERT_TRUE(held.inside(0));
    ASSERT_TRUE(manager->stop(MsgCaptureManager::MOUSE, r.mouse()));   // releases the window
    ASSERT_TRUE(held.post(1));
    ASSERT_TRUE(manager->start(MsgCaptureManager::MOUSE, r.mouse()));  // queued behind hold 1
    ASSERT_TRUE(manager->stop(MsgCaptureManager::MOUSE, r.mouse()));
    held.release(0);
    ASSERT_TRUE(held.inside(1));
    delete manager;
    held.release(1);
    ASSERT_TRUE(held.post(2));
    ASSERT_TRUE(held.inside(2));  // the queued start and stop have run
    EXPECT_TRUE(monitorsAre(0));
    held.end();
    EXPECT_TRUE(qxtest::eventually([&] { return !held.threadRuns(); }));
}
