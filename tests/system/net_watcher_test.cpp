#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/captured_lines.h"
#include "tests/support/fresh_process.h"
#include "tests/support/thread_test_util.h"
#include "tests/support/timer_test_util.h"
#include "system/autodelete.h"
#include "system/net_osx.h"

using Vesk::VList;
using Vesk::VNetAddress;
using Vesk::VNetWatcher;
using Vesk::VOwnedList;
using qxtest::eventually;

namespace {

// The interface addresses the watcher reads, set by the tests, and how often it read them.
std::mutex fakeLock;
std::vector<VNetAddress> fakeAddresses;
std::atomic<int> readings{0};

void readFakeAddresses(VOwnedList<VNetAddress*>& list, int includeIP4, int includeIP6, int) {
    std::lock_guard<std::mutex> hold(fakeLock);
    list.clear();
    for (const VNetAddress& a : fakeAddresses)
        if ((a.isIP4() && includeIP4) || (a.isIP6() && includeIP6))
            list.add(new VNetAddress(a));
    ++readings;
}

void setFakeAddresses(const std::vector<const char*>& texts) {
    std::lock_guard<std::mutex> hold(fakeLock);
    fakeAddresses.clear();
    for (const char* t : texts)
        fakeAddresses.push_back(VNetAddress(Vesk::VString(t)));
}

// Waits until the watcher has read the addresses n more times.
bool readsMore(int n) {
    const int from = readings.load();
    return eventually([&] { return readings.load() >= from + n; });
}

std::string join(const VList<VNetAddress*>& list) {
    std::string out;
    for (int i = 0; i < list.getCount(); ++i)
        out += std::string(i ? "," : "") + list[i]->toString().c_str();
    return out;
}

// Every change any listener hears, as "<name> +added -removed", in order.
std::mutex logLock;
std::vector<std::string> changeLog;

std::vector<std::string> changes() {
    std::lock_guard<std::mutex> hold(logLock);
    return changeLog;
}

class Named : public VNetWatcher::Listener {
public:
    explicit Named(const char* name) : m_name(name) {}
    void onNetWatcherChanged(const VList<VNetAddress*>& added,
                             const VList<VNetAddress*>& removed) override {
        std::lock_guard<std::mutex> hold(logLock);
        changeLog.push_back(m_name + " +" + join(added) + " -" + join(removed));
    }

private:
    std::string m_name;
};

// Fake addresses, a short interval and a clean log for each test; the watcher is left idle.
class VNetWatcherThreads : public testing::Test {
protected:
    void SetUp() override {
        setFakeAddresses({"192.168.1.20"});
        {
            std::lock_guard<std::mutex> hold(logLock);
            changeLog.clear();
        }
        VNetWatcher::setAddressReaderForTesting(&readFakeAddresses);
        VNetWatcher::setCheckIntervalMs(5);
        watcher = VNetWatcher::instance();
    }
    void TearDown() override {
        watcher->removeListener(&a);
        watcher->removeListener(&b);
        watcher->setIPv6(0);
        watcher->resume();
        VNetWatcher::setCheckIntervalMs(8000);
        VNetWatcher::setAddressReaderForTesting(nullptr);
    }

    VNetWatcher* watcher = nullptr;
    Named a{"A"};
    Named b{"B"};
};

using Changes = std::vector<std::string>;

}  // namespace

TEST_F(VNetWatcherThreads, CallsListenersInRegistrationOrderWhileAnyIsRegistered) {
    EXPECT_EQ(watcher->isWatching(), 0);
    EXPECT_EQ(watcher->isRunning(), 0);
    watcher->addListener(&a);
    watcher->addListener(&b);
    EXPECT_EQ(watcher->isWatching(), 1);
    EXPECT_EQ(watcher->isRunning(), 1);
    setFakeAddresses({"192.168.1.21"});
    ASSERT_TRUE(eventually([] { return changes().size() == 2; }));
    EXPECT_EQ(changes(),
              (Changes{"A +192.168.1.21 -192.168.1.20", "B +192.168.1.21 -192.168.1.20"}));
    watcher->removeListener(&a);
    EXPECT_EQ(watcher->isWatching(), 1);
    setFakeAddresses({"192.168.1.21", "10.0.0.5"});
    ASSERT_TRUE(eventually([] { return changes().size() == 3; }));
    EXPECT_EQ(changes().back(), "B +10.0.0.5 -");
    watcher->removeListener(&b);
    EXPECT_EQ(watcher->isWatching(), 0);
    EXPECT_EQ(watcher->isRunning(), 0);
}

TEST_F(VNetWatcherThreads, UnchangedReadingsCallNobody) {
    watcher->addListener(&a);
    ASSERT_TRUE(readsMore(5));
    EXPECT_TRUE(changes().empty());
}

TEST_F(VNetWatcherThreads, SameAddressesInAnotherOrderCountAsAChange) {
    setFakeAddresses({"10.0.0.1", "10.0.0.2"});
    watcher->addListener(&a);
    setFakeAddresses({"10.0.0.2", "10.0.0.1"});
    ASSERT_TRUE(eventually([] { return changes().size() == 1; }));
    EXPECT_EQ(changes()[0], "A + -");
}

TEST_F(VNetWatcherThreads, IPv6ChangesAreWatchedOnlyWhenAskedFor) {
    setFakeAddresses({"10.0.0.1", "fe80::1"});
    watcher->addListener(&a);
    setFakeAddresses({"10.0.0.1", "fe80::2"});
    ASSERT_TRUE(readsMore(5));
    EXPECT_TRUE(changes().empty());
    watcher->setIPv6(1);
    EXPECT_EQ(watcher->isIPv6(), 1);
    ASSERT_TRUE(eventually([] { return changes().size() == 1; }));
    EXPECT_EQ(changes()[0], "A +fe80::2 -");
}

TEST_F(VNetWatcherThreads, ResumedWatcherComparesWithTheReadingBeforeTheSuspension) {
    watcher->addListener(&a);
    ASSERT_TRUE(readsMore(1));
    watcher->suspend();
    EXPECT_EQ(watcher->isSuspended(), 1);
    // Takes the watcher's lock: a check that began before the suspension has ended.
    EXPECT_EQ(watcher->isRunning(), 0);
    setFakeAddresses({"192.168.1.21"});
    // A suspended watcher reads nothing: let its timer (on the default timer thread) come round
    // a few times, however late that thread runs.
    const int before = readings.load();
    ASSERT_TRUE(qxtest::serveTimers(3 * Vesk::VNetWatcher::getCheckIntervalMs()));
    EXPECT_EQ(readings.load(), before);
    EXPECT_TRUE(changes().empty());
    watcher->resume();
    ASSERT_TRUE(eventually([] { return changes().size() == 1; }));
    EXPECT_EQ(changes()[0], "A +192.168.1.21 -192.168.1.20");
}

TEST_F(VNetWatcherThreads, AListenerAddedTwiceIsCalledOnce) {
    watcher->addListener(&a);
    watcher->addListener(&a);
    EXPECT_EQ(watcher->isWatching(), 1);
    setFakeAddresses({"192.168.1.21"});
    ASSERT_TRUE(eventually([] { return changes().size() == 1; }));
    ASSERT_TRUE(readsMore(3));
    EXPECT_EQ(changes().size(), 1u);
    // One removal takes it out for good.
    watcher->removeListener(&a);
    EXPECT_EQ(watcher->isWatching(), 0);
}

TEST_F(VNetWatcherThreads, AnUnreadableListRemovesEveryAddressAndTheirReturnAddsThem) {
    watcher->addListener(&a);
    setFakeAddresses({});
    ASSERT_TRUE(eventually([] { return changes().size() == 1; }));
    setFakeAddresses({"192.168.1.20"});
    ASSERT_TRUE(eventually([] { return changes().size() == 2; }));
    EXPECT_EQ(changes(), (Changes{"A + -192.168.1.20", "A +192.168.1.20 -"}));
}

namespace {

std::atomic<int> readingsAfterWatcherDeleted{-1};

// Registered between the timer manager and the watcher, so that the shutdown deletes it right
// after the watcher and before the manager: it looks whether the watcher's check still runs.
class ShutdownProbe : public Vesk::AutoDelete {
public:
    ~ShutdownProbe() override {
        const int before = readings.load();
        Vesk::sleepMillis(50);
        readingsAfterWatcherDeleted = readings.load() - before;
    }
};

}  // namespace

TEST(VNetWatcherShutdown, DestroyedWatcherStopsItsTimerAndComesBackWithAComplaint) {
    qxtest::inFreshProcess([] {
        Vesk::VTimerManager::instance(Vesk::VString());
        new ShutdownProbe;
        VNetWatcher::setAddressReaderForTesting(&readFakeAddresses);
        VNetWatcher::setCheckIntervalMs(1);
        Named listener("L");
        VNetWatcher::instance()->addListener(&listener);
        EXPECT_TRUE(readsMore(3));
        Vesk::VeskSystem::shutdown();
        EXPECT_EQ(readingsAfterWatcherDeleted.load(), 0);
        EXPECT_EQ(VNetWatcher::IsInstanceAllocated(), 0);
        CapturedLines lines;
        EXPECT_NE(VNetWatcher::instance(), nullptr);
        EXPECT_EQ(lines.count("Cannot re-instantiate VNetWatcher!"), 1);
        EXPECT_EQ(VNetWatcher::IsInstanceAllocated(), 1);
    });
}
