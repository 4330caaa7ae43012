#include "system/hotplugwatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/device_notify.h"
#include "platform/midi_service.h"
#include "tests/support/captured_lines.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_test_util.h"
#include "tests/support/timer_test_util.h"

using namespace Tr;
using qxtest::eventually;

namespace {

// Shortened second notification and polling interval; the first notification keeps 200 ms.
constexpr int RepeatMs = 400;
constexpr int PollMs = 150;
// Longer than every delay above: whatever a test's notifications scheduled falls due within it.
constexpr int QuietMs = 700;
// A delay no test outlasts: what is scheduled under it is never called during the test.
constexpr int Hour = 3600 * 1000;

// Returns once every call due within QuietMs from now has been made (the watcher's timers run
// on the default timer thread).
void quietPassed() { ASSERT_TRUE(qxtest::serveTimers(QuietMs)); }

struct Call {
    bool occurred;
    int type;
    unsigned at;
};

class RecordingListener : public HotplugWatcher::Listener {
public:
    explicit RecordingListener(int types, std::vector<int>* order = nullptr, int id = 0)
        : types(types), order(order), id(id) {}
    void hotplugOccurred(HotplugWatcher::Type type) override { record(true, type); }
    void hotplugPolling(HotplugWatcher::Type type) override { record(false, type); }
    HotplugWatcher::Type hotplugGetTypes() override { return types.load(); }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> hold(mutex);
        return log;
    }
    int count(bool occurred, int type) {
        std::lock_guard<std::mutex> hold(mutex);
        int n = 0;
        for (const Call& c : log)
            n += c.occurred == occurred && c.type == type;
        return n;
    }
    int total() {
        std::lock_guard<std::mutex> hold(mutex);
        return static_cast<int>(log.size());
    }

    std::atomic<int> types;

private:
    void record(bool occurred, int type) {
        std::lock_guard<std::mutex> hold(mutex);
        log.push_back({occurred, type, Vesk::getMilliTime()});
        if (order)
            order->push_back(id);
    }
    std::mutex mutex;
    std::vector<Call> log;
    std::vector<int>* order;
    int id;
};

// Records the native start and stop calls; types in failing cannot be watched natively.
class FakeWatcher : public HotplugWatcher {
public:
    explicit FakeWatcher(unsigned failing = 0) : failing(failing) {}
    ~FakeWatcher() override { stopTimers(); }
    int startWatching(Type type) override {
        started.push_back(type);
        return (failing & static_cast<unsigned>(type)) == 0;
    }
    int stopWatching(Type type) override {
        stopped.push_back(type);
        return 1;
    }
    unsigned failing;
    std::vector<int> started, stopped;
};

class HotplugWatcherThreads : public ::testing::Test {
protected:
    void SetUp() override {
        HotplugWatcher::setRepeatDelayMs(RepeatMs);
        HotplugWatcher::setPollingIntervalMs(PollMs);
        qxplatform::deviceNotifyFailSteps(0);
        qxplatform::midiTestClearFailures();
    }
    void TearDown() override {
        qxplatform::deviceNotifyFailSteps(0);
        qxplatform::midiTestClearFailures();
        HotplugWatcher::setRepeatDelayMs(4000);
        HotplugWatcher::setPollingIntervalMs(10000);
    }
    // The watcher thread has registered for serial ports and MIDI.
    static int liveMidiClients() { return qxplatform::midiTestLiveClients("HotplugWatcher::MIDI"); }
    static bool nativeReady() {
        return qxplatform::deviceNotifyLivePorts() == 1 && liveMidiClients() == 1;
    }
    static bool nativeGone() {
        return qxplatform::deviceNotifyLivePorts() == 0 &&
               liveMidiClients() == 0 &&
               qxplatform::deviceNotifyLiveIterators() == 0;
    }
};

}  // namespace

TEST(HotplugWatcher, NamesTypes) {
    struct Case { int type; const char* name; };
    const Case cases[] = {{1, "MIDI"},       {2, "SerialPort"}, {4, "QWERTY Keyboard"},
                          {8, "Mouse"},      {16, "Joystick"},  {32, "Display"},
                          {64, "Dark Mode"}, {-1, "All"},       {127, "All"},
                          {3, "unknown"},    {0, "unknown"},    {128, "unknown"}};
    for (const Case& c : cases)
        EXPECT_STREQ(HotplugWatcher::Type2String(c.type), c.name) << c.type;
}

// Every notification moves both calls: a burst gives one call with every type it named after
// the last, and one repeat. The burst is held together by delays no stall of the machine can
// outlast.
TEST_F(HotplugWatcherThreads, BurstGivesOneCallAfterTheLastAndOneRepeatLater) {
    FakeWatcher watcher;
    RecordingListener listener(3);
    watcher.addListener(&listener);
    HotplugWatcher::setRepeatDelayMs(Hour);
    watcher.onHotplugEvent(2, Hour);
    watcher.onHotplugEvent(1, Hour);
    HotplugWatcher::setRepeatDelayMs(RepeatMs);
    const unsigned last = Vesk::getMilliTime();
    watcher.onHotplugEvent(2, 10);
    ASSERT_TRUE(eventually([&] { return listener.count(true, 1) == 1 && listener.count(true, 2) == 1; }));
    ASSERT_TRUE(eventually([&] { return listener.count(false, 1) == 1 && listener.count(false, 2) == 1; }));
    quietPassed();
    EXPECT_EQ(listener.total(), 4);
    for (const Call& call : listener.calls())
        EXPECT_GE(call.at - last, call.occurred ? 10u : static_cast<unsigned>(RepeatMs)) << call.type;
    watcher.removeListener(&listener);
}

// A native serial-port arrival or removal reaches the listener 200 ms after it and once more
// after the repeat delay. (It arrives through one callback per registered driver class, which
// the watcher gathers only while they come within 200 ms of each other: how many calls a burst
// gives is the business of the test above.)
TEST_F(HotplugWatcherThreads, SerialPortChangeGivesACallAfter200MsAndARepeatLater) {
    for (const bool arrived : {true, false}) {
        SCOPED_TRACE(arrived);
        HotplugWatcherApple watcher;
        RecordingListener listener(HotplugWatcher::TypeSerialPort);
        watcher.addListener(&listener);
        ASSERT_TRUE(eventually(nativeReady));
        const unsigned announced = Vesk::getMilliTime();
        qxplatform::deviceNotifyAnnounceSerialPort(arrived);
        ASSERT_TRUE(eventually([&] { return listener.count(true, 2) >= 1 && listener.count(false, 2) >= 1; }));
        for (const Call& call : listener.calls()) {
            EXPECT_EQ(call.type, 2);
            EXPECT_GE(call.at - announced, call.occurred ? 200u : static_cast<unsigned>(RepeatMs));
        }
        watcher.removeListener(&listener);
        EXPECT_TRUE(eventually(nativeGone));
    }
}

TEST_F(HotplugWatcherThreads, MidiAndAppearanceChangesReachTheirListeners) {
    HotplugWatcherApple watcher;
    RecordingListener midi(HotplugWatcher::TypeMIDI);
    RecordingListener dark(HotplugWatcher::TypeDarkMode);
    watcher.addListener(&midi);
    watcher.addListener(&dark);
    ASSERT_TRUE(eventually(nativeReady));
    qxplatform::MidiDeviceInfo keyboard;
    keyboard.properties.name = "Keyboard";
    keyboard.entities.resize(1);
    keyboard.entities[0].sources.resize(1);
    qxplatform::MidiAddedDevice added;
    ASSERT_EQ(qxplatform::midiTestAddDevice(keyboard, &added), qxplatform::kMidiNoError);
    ASSERT_TRUE(eventually([&] { return midi.count(true, 1) == 1; }));
    ASSERT_EQ(qxplatform::midiTestRemoveDevice(added.device), qxplatform::kMidiNoError);
    ASSERT_TRUE(eventually([&] { return midi.count(true, 1) == 2; }));
    qxplatform::deviceNotifyAnnounceAppearance();
    ASSERT_TRUE(eventually([&] { return dark.count(true, 64) == 1; }));
    EXPECT_EQ(midi.count(true, 64), 0);
    EXPECT_EQ(dark.count(true, 1), 0);

    watcher.removeListener(&dark);
    qxplatform::deviceNotifyAnnounceAppearance();  // no longer observed
    watcher.removeListener(&midi);
    EXPECT_TRUE(eventually(nativeGone));
    quietPassed();
    EXPECT_EQ(dark.count(true, 64), 1);
}

TEST_F(HotplugWatcherThreads, ThreadStartsAgainForALaterListener) {
    HotplugWatcherApple watcher;
    RecordingListener listener(HotplugWatcher::TypeSerialPort);
    watcher.addListener(&listener);
    ASSERT_TRUE(eventually(nativeReady));
    watcher.removeListener(&listener);
    ASSERT_TRUE(eventually(nativeGone));
    watcher.addListener(&listener);
    ASSERT_TRUE(eventually(nativeReady));
    qxplatform::deviceNotifyAnnounceSerialPort(true);
    EXPECT_TRUE(eventually([&] { return listener.count(true, 2) == 1; }));
    watcher.removeListener(&listener);
}

TEST_F(HotplugWatcherThreads, FailedSerialPortSetupIsReportedAndPolled) {
    struct Case { unsigned step; const char* line; };
    const Case cases[] = {
        {qxplatform::DeviceStepMasterPort, "HotplugWatcher: cannot get master port."},
        {qxplatform::DeviceStepNotifyPort, "HotplugWatcher: cannot create IONotificationPort"},
        {qxplatform::DeviceStepRunLoopSource,
         "HotplugWatcher: cannot get IONotificationRunLoopSource"},
        {qxplatform::DeviceStepMatching, "HotplugWatcher: cannot get serial device notifications."},
        {qxplatform::DeviceStepRegistration, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        CapturedLines lines;
        qxplatform::deviceNotifyFailSteps(c.step);
        HotplugWatcherApple watcher;
        RecordingListener listener(HotplugWatcher::TypeSerialPort);
        watcher.addListener(&listener);
        ASSERT_TRUE(eventually([&] { return listener.count(false, 2) >= 2; }));
        EXPECT_EQ(listener.count(true, 2), 0);
        EXPECT_EQ(lines.count(
                      "ERROR: HotplugWatcher: cannot register for IOKit serial port notifications."),
                  1);
        if (c.line) {
            EXPECT_EQ(lines.count(std::string("ERROR: ") + c.line), 1);
        }
        EXPECT_EQ(lines.count("MIDI"), 0);
        // A port that is in place is kept even when its registration failed.
        EXPECT_EQ(qxplatform::deviceNotifyLivePorts(),
                  c.step == qxplatform::DeviceStepRegistration ? 1 : 0);
        watcher.removeListener(&listener);
    }
}

TEST_F(HotplugWatcherThreads, FailedMidiClientIsPolledUntilTheLastListenerLeaves) {
    CapturedLines lines;
    qxplatform::midiTestFailNext(qxplatform::MidiFailStep::ClientCreate);
    HotplugWatcherApple watcher;
    RecordingListener midi(HotplugWatcher::TypeMIDI);
    watcher.addListener(&midi);
    ASSERT_TRUE(eventually([&] { return midi.count(false, 1) >= 2; }));
    EXPECT_EQ(lines.count("ERROR: HotplugWatcher: cannot register for MIDI device notifications."),
              1);
    EXPECT_EQ(liveMidiClients(), 0);
    watcher.removeListener(&midi);
    const int after = midi.total();
    quietPassed();
    EXPECT_EQ(midi.total(), after);
}

TEST_F(HotplugWatcherThreads, ListenerHearsOnlyItsTypesAndAllSevenAsOneCall) {
    FakeWatcher watcher;
    RecordingListener all(127);
    RecordingListener some(3);
    watcher.addListener(&all);
    watcher.addListener(&some);
    watcher.onHotplugEvent(127, 10);
    // The repeats of the same types come as polling calls, whenever the timer thread gets to
    // them: only the first calls are counted.
    ASSERT_TRUE(eventually([&] {
        return all.count(true, -1) == 1 && some.count(true, 1) == 1 && some.count(true, 2) == 1;
    }));
    EXPECT_EQ(all.count(true, 1) + all.count(true, 2), 0);
    EXPECT_EQ(some.count(true, -1), 0);

    watcher.onHotplugEvent(2, 10);
    ASSERT_TRUE(eventually([&] { return some.count(true, 2) == 2; }));
    ASSERT_TRUE(eventually([&] { return all.count(true, 2) == 1; }));
    watcher.onHotplugEvent(-1, 10);
    ASSERT_TRUE(eventually([&] { return all.count(true, -1) == 2 && some.count(true, -1) == 1; }));
    watcher.suspend();  // drop the repeats
    watcher.removeListener(&all);
    watcher.removeListener(&some);
}

TEST_F(HotplugWatcherThreads, LastRegisteredListenerIsCalledFirst) {
    FakeWatcher watcher;
    std::vector<int> order;
    RecordingListener first(2, &order, 1), second(2, &order, 2);
    watcher.addListener(&first);
    watcher.addListener(&second);
    HotplugWatcher::setRepeatDelayMs(Hour);  // one call each, nothing more during the test
    watcher.onHotplugEvent(2, 0);
    ASSERT_TRUE(eventually([&] { return first.total() == 1 && second.total() == 1; }));
    watcher.removeListener(&first);
    watcher.removeListener(&second);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
}

TEST_F(HotplugWatcherThreads, AddingAndRemovingKeepsTheWatchedTypes) {
    FakeWatcher watcher(1);  // MIDI cannot be watched natively
    RecordingListener a(3), b(2), stranger(4);
    watcher.addListener(&a);
    watcher.addListener(&a);
    watcher.addListener(nullptr);
    EXPECT_EQ(watcher.hasListener(&a), 1);
    EXPECT_EQ(watcher.started, (std::vector<int>{1, 2}));
    watcher.addListener(&b);
    EXPECT_EQ(watcher.started, (std::vector<int>{1, 2}));
    EXPECT_EQ(watcher.isRunning(), 1);

    watcher.removeListener(&stranger);
    EXPECT_TRUE(watcher.stopped.empty());
    watcher.removeListener(&a);
    // MIDI was only polled: it leaves the polling without a native stop.
    EXPECT_TRUE(watcher.stopped.empty());
    watcher.removeListener(&b);
    EXPECT_EQ(watcher.stopped, (std::vector<int>{2}));
    EXPECT_EQ(watcher.isRunning(), 0);
    EXPECT_EQ(watcher.hasListener(&a), 0);
}

TEST_F(HotplugWatcherThreads, PollingStopsWhenNoPolledTypeIsLeft) {
    FakeWatcher watcher(1);
    RecordingListener midi(1), serial(2);
    watcher.addListener(&serial);
    watcher.addListener(&midi);
    ASSERT_TRUE(eventually([&] { return midi.count(false, 1) >= 2; }));
    EXPECT_EQ(serial.total(), 0);
    watcher.removeListener(&midi);
    const int before = serial.total() + midi.total();
    quietPassed();
    EXPECT_EQ(serial.total() + midi.total(), before);
    watcher.removeListener(&serial);
}

// What is pending when the watcher is suspended, and what is notified while it is, is dropped:
// it comes neither then nor with a later notification. MIDI is polled throughout; the pending
// notification is held back by delays no stall of the machine can outlast.
TEST_F(HotplugWatcherThreads, SuspendedWatcherDropsNotificationsAndResumeRestartsOnlyPolling) {
    FakeWatcher watcher(1);
    RecordingListener listener(7);
    watcher.addListener(&listener);
    HotplugWatcher::setRepeatDelayMs(Hour);
    watcher.onHotplugEvent(2, Hour);
    watcher.suspend();
    EXPECT_EQ(watcher.isSuspended(), 1);
    EXPECT_EQ(watcher.isRunning(), 0);
    // A polling call already under way may still arrive; none starts after it.
    const int polled = listener.count(false, 1);
    HotplugWatcher::setRepeatDelayMs(RepeatMs);
    watcher.onHotplugEvent(2, 0);
    quietPassed();
    EXPECT_EQ(listener.count(true, 2) + listener.count(false, 2), 0);
    EXPECT_LE(listener.count(false, 1), polled + 1);

    watcher.resume();
    EXPECT_EQ(watcher.isSuspended(), 0);
    const int resumed = listener.count(false, 1);
    ASSERT_TRUE(eventually([&] { return listener.count(false, 1) > resumed; }));
    // Types reach a listener in a fixed order, 2 before 4: had type 2 been kept, it would have
    // come in the same calls before type 4.
    watcher.onHotplugEvent(4, 0);
    ASSERT_TRUE(eventually([&] { return listener.count(true, 4) == 1 && listener.count(false, 4) == 1; }));
    EXPECT_EQ(listener.count(true, 2) + listener.count(false, 2), 0);
    watcher.suspend();
    watcher.removeListener(&listener);
}

TEST_F(HotplugWatcherThreads, SwitchingToPollingPollsThatType) {
    FakeWatcher watcher;
    RecordingListener listener(16);
    watcher.addListener(&listener);
    watcher.switchToPolling(0);
    Vesk::sleepMillis(PollMs * 3);
    EXPECT_EQ(listener.total(), 0);
    watcher.switchToPolling(16);
    EXPECT_TRUE(eventually([&] { return listener.count(false, 16) >= 2; }));
    watcher.removeListener(&listener);
}

TEST_F(HotplugWatcherThreads, NoNotifiedTypeIsLostAndRemovedListenersAreNeverCalled) {
    FakeWatcher watcher;
    RecordingListener all(127);
    watcher.addListener(&all);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&watcher, t] {
            for (int i = 0; i < 200; ++i) {
                watcher.onHotplugEvent(1 << t, 0);
                if (i % 20 == 0)
                    Vesk::sleepMillis(1);
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            // Destroyed right after it leaves: it must not be called then.
            auto* passing = new RecordingListener(63);
            watcher.addListener(passing);
            Vesk::sleepMillis(1);
            watcher.removeListener(passing);
            delete passing;
        }
    });
    for (int t = 0; t < 6; ++t)
        threads[t].join();
    stop.store(true);
    threads.back().join();
    for (int t = 0; t < 6; ++t)
        EXPECT_TRUE(eventually([&] { return all.count(true, 1 << t) >= 1; })) << (1 << t);
    watcher.suspend();
    watcher.removeListener(&all);
}

TEST(HotplugWatcherSingleton, ReportsReinstantiationAndCreatesANewWatcher) {
    delete HotplugWatcher::instance();
    EXPECT_FALSE(HotplugWatcher::isInstanceAllocated());
    CapturedLines lines;
    HotplugWatcher* again = HotplugWatcher::instance();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(lines.count("ERROR: Cannot re-instantiate HotplugWatcherApple!"), 1);
    EXPECT_EQ(HotplugWatcher::instance(), again);
    delete again;
}

namespace {

// Names MIDI; the first call after arm() waits at the gate (a call made with the watcher's lock
// held, which keeps the watcher's own notification calls waiting meanwhile).
class HeldListener : public HotplugWatcher::Listener {
public:
    void hotplugOccurred(HotplugWatcher::Type) override {}
    void hotplugPolling(HotplugWatcher::Type) override {}
    HotplugWatcher::Type hotplugGetTypes() override {
        if (armed.exchange(false)) {
            entered.open();
            gate.wait();
        }
        return HotplugWatcher::TypeMIDI;
    }
    void arm() { armed.store(true); }
    std::atomic<bool> armed{false};
    qxtest::Gate entered, gate;
};

}  // namespace

// The watcher's body uses the watcher to its very end (it gives its MIDI client back last), so
// stopping the thread, as the destructor does before the members go, returns only once the body
// has ended, even when a loaded machine holds the body up longer than the usual wait for a
// thread's end (shortened here, with the body held on purpose).
TEST_F(HotplugWatcherThreads, StoppingTheThreadWaitsForABodyHeldUpPastTheUsualEndWait) {
    HotplugWatcherApple watcher;
    RecordingListener midi(HotplugWatcher::TypeMIDI);
    watcher.addListener(&midi);
    ASSERT_TRUE(eventually(nativeReady));
    // Another thread holds the watcher's lock; the MIDI service's notification of a new device
    // then waits in the watcher's MIDI client, and giving that client back waits for it.
    HeldListener held;
    held.arm();
    std::thread adding([&] { watcher.addListener(&held); });
    ASSERT_TRUE(held.entered.wait());
    qxplatform::MidiDeviceInfo keyboard;
    keyboard.properties.name = "Keyboard";
    keyboard.entities.resize(1);
    keyboard.entities[0].sources.resize(1);
    ASSERT_EQ(qxplatform::midiTestAddDevice(keyboard), qxplatform::kMidiNoError);
    // The notification cannot be delivered while the lock is held.
    ASSERT_FALSE(qxplatform::midiTestFlush(1000));
    // The hold ends well after the shortened wait; the body can end only after that.
    std::atomic<bool> released{false};
    std::thread opening([&] {
        Vesk::sleepMillis(1500);
        released.store(true);
        held.gate.open();
    });
    {
        const qxtest::ScopedEndWait shortWait(50);
        watcher.stopThread();
        EXPECT_TRUE(released.load()) << "returned while the body still ran";
        EXPECT_TRUE(nativeGone());
    }
    opening.join();
    adding.join();
    watcher.removeListener(&held);
    watcher.removeListener(&midi);
    EXPECT_TRUE(eventually(nativeGone));
}
