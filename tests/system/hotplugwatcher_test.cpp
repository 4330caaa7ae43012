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

using namespace Tr;
using qxtest::eventually;

namespace {

// Shortened second notification and polling interval; the first notification keeps 200 ms.
constexpr int RepeatMs = 400;
constexpr int PollMs = 150;
// Long enough for any due timer to have fired several times over.
constexpr unsigned QuietMs = 700;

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

TEST_F(HotplugWatcherThreads, BurstGivesOneCallAfterTheLastAndOneRepeatLater) {
    HotplugWatcherApple watcher;
    RecordingListener listener(HotplugWatcher::TypeSerialPort);
    watcher.addListener(&listener);
    ASSERT_TRUE(eventually(nativeReady));
    unsigned last = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            Vesk::sleepMillis(50);
        last = Vesk::getMilliTime();
        qxplatform::deviceNotifyAnnounceSerialPort(i != 1);
    }
    ASSERT_TRUE(eventually([&] { return listener.count(false, 2) == 1; }));
    Vesk::sleepMillis(QuietMs);
    const std::vector<Call> calls = listener.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].occurred);
    EXPECT_EQ(calls[0].type, 2);
    EXPECT_GE(calls[0].at - last, 199u);
    EXPECT_FALSE(calls[1].occurred);
    EXPECT_EQ(calls[1].type, 2);
    EXPECT_GE(calls[1].at - last, static_cast<unsigned>(RepeatMs - 1));
    watcher.removeListener(&listener);
    EXPECT_TRUE(eventually(nativeGone));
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
    Vesk::sleepMillis(QuietMs);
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
    Vesk::sleepMillis(QuietMs);
    EXPECT_EQ(midi.total(), after);
}

TEST_F(HotplugWatcherThreads, ListenerHearsOnlyItsTypesAndAllSevenAsOneCall) {
    FakeWatcher watcher;
    RecordingListener all(127);
    RecordingListener some(3);
    watcher.addListener(&all);
    watcher.addListener(&some);
    watcher.onHotplugEvent(127, 10);
    ASSERT_TRUE(eventually([&] { return all.count(true, -1) == 1 && some.total() == 2; }));
    EXPECT_EQ(some.count(true, 1), 1);
    EXPECT_EQ(some.count(true, 2), 1);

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
    watcher.onHotplugEvent(2, 0);
    ASSERT_TRUE(eventually([&] { return first.total() == 1 && second.total() == 1; }));
    watcher.suspend();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 1);
    watcher.removeListener(&first);
    watcher.removeListener(&second);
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
    Vesk::sleepMillis(QuietMs);
    EXPECT_EQ(serial.total() + midi.total(), before);
    watcher.removeListener(&serial);
}

TEST_F(HotplugWatcherThreads, SuspendedWatcherDropsNotificationsAndResumeRestartsOnlyPolling) {
    FakeWatcher watcher(1);
    RecordingListener listener(3);
    watcher.addListener(&listener);
    watcher.onHotplugEvent(2, 50);
    watcher.suspend();
    EXPECT_EQ(watcher.isSuspended(), 1);
    EXPECT_EQ(watcher.isRunning(), 0);
    watcher.onHotplugEvent(2, 0);
    Vesk::sleepMillis(QuietMs);
    EXPECT_EQ(listener.total(), 0);

    watcher.resume();
    ASSERT_TRUE(eventually([&] { return listener.count(false, 1) >= 1; }));
    watcher.suspend();
    EXPECT_EQ(listener.count(true, 2), 0);
    EXPECT_EQ(listener.count(false, 2), 0);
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
