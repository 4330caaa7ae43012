#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/captured_lines.h"
#include "tests/support/eventually.h"
#include "tests/support/net_test_util.h"
#include "tests/support/thread_test_util.h"
#include "system/net_osx.h"

using Vesk::VNetAddress;
using Vesk::VSocketUDP;
using qxtest::eventually;

namespace {

// Records every listener call in order; any thread may call it.
class Recorder : public VSocketUDP::Listener, public qxtest::EventLog {
public:
    void onUDPClosed(VSocketUDP*) override { add("closed"); }
    void onUDPError(VSocketUDP*, int code) override { add("error" + std::to_string(code)); }
    void onUDPReceived(VSocketUDP*, const unsigned char* data, int length,
                       const VNetAddress& sender) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_data.emplace_back(reinterpret_cast<const char*>(data), size_t(length));
        m_senderPort = sender.getPort();
        m_threadName = qxtest::currentThreadName();
    }
    void onUDPIdle(VSocketUDP*) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_idles;
    }
    void onUDPThreadStarted(VSocketUDP*) override {
        m_threadTid.store(qxtest::currentTid());
        add("started");
    }
    void onUDPThreadEnded(VSocketUDP*) override { add("ended"); }

    std::vector<std::string> data() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_data;
    }
    int idles() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_idles;
    }
    int senderPort() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_senderPort;
    }
    std::string threadName() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_threadName;
    }
    // The kernel's id of the receive thread, once it started.
    pid_t threadTid() const { return m_threadTid.load(); }

private:
    std::atomic<pid_t> m_threadTid{0};
    std::mutex m_mutex;
    std::vector<std::string> m_data;
    int m_idles = 0;
    int m_senderPort = 0;
    std::string m_threadName;
};

const unsigned char kHello[] = {'h', 'e', 'l', 'l', 'o'};

}  // namespace

TEST(VSocketUDP, NewSocketIsUnboundIP4WithDefaults) {
    VSocketUDP s("Fresh");
    EXPECT_TRUE(s.isIP4());
    EXPECT_TRUE(s.getLocalAddress().toString() == "0.0.0.0");
    EXPECT_EQ(s.isBound(), 0);
    EXPECT_EQ(s.send(VNetAddress::getLocalHostIP4(9), kHello, 5), 4);
    EXPECT_EQ(s.getMinimumIdleInterval(), 500);
    EXPECT_FALSE(s.getBroadcast());
    EXPECT_TRUE(s.isMulticastLoopbackModeDisabled());
    EXPECT_EQ(s.joinMulticastGroup(VNetAddress("239.1.2.3")), 4);
}

TEST(VSocketUDP, ClosingAnUnboundSocketNotifiesOnce) {
    Recorder r;
    {
        VSocketUDP s("Never");
        s.setListener(&r);
        s.close(1);
        EXPECT_EQ(r.events(), std::vector<std::string>{"closed"});
        s.setListener(nullptr);
    }
}

TEST(VSocketUDP, EmptyLocalAddressGivesBindCode5) {
    VSocketUDP s("Empty");
    s.setLocalAddress(VNetAddress::ALL_INTERFACES_IP4);
    EXPECT_EQ(s.bind(1), 5);
}

TEST(VSocketUDP, TakenPortGivesCode1AndRetryReusesDescriptor) {
    VSocketUDP a("A");
    a.setLocalAddress(VNetAddress::getLocalHostIP4(0));
    ASSERT_EQ(a.bind(1), 0);
    const unsigned short port = a.getBoundAddress().getPort();
    ASSERT_NE(port, 0);
    VSocketUDP b("B");
    b.setLocalAddress(VNetAddress::getLocalHostIP4(port));
    {
        CapturedLines lines;
        EXPECT_EQ(b.bind(1), 1);
        EXPECT_EQ(lines.count("Cannot initialize network (UDP socket, errno="), 1);
    }
    EXPECT_EQ(b.isBound(), 0);
    a.close(1);
    EXPECT_EQ(b.bind(1), 0);
    EXPECT_EQ(b.getBoundAddress().getPort(), port);
}

TEST(VSocketUDP, MulticastCodes) {
    VSocketUDP s("Multi");
    s.setLocalAddress(VNetAddress(VNetAddress::ALL_INTERFACES_IP4, 0));
    ASSERT_EQ(s.bind(1), 0);
    EXPECT_EQ(s.joinMulticastGroup(VNetAddress::getLocalHostIP6()), 5);
    s.setMulticastTimeToLive(3);
    EXPECT_EQ(s.getMulticastTimeToLive(), 3);
    s.setBroadcast(1);
    EXPECT_TRUE(s.getBroadcast());
}

TEST(VSocketUDP, LoopbackOffBeforeBindAppliesToNewDescriptor) {
    VSocketUDP s("Loop");
    s.disableMulticastLoopbackMode(1);
    s.setLocalAddress(VNetAddress::getLocalHostIP4(0));
    ASSERT_EQ(s.bind(1), 0);
    EXPECT_TRUE(s.isMulticastLoopbackModeDisabled());
    s.disableMulticastLoopbackMode(0);
    EXPECT_FALSE(s.isMulticastLoopbackModeDisabled());
}

// A datagram to an unresolved name would otherwise go to 0.0.0.0, i.e. to this host.
TEST(VSocketUDP, SendToUnresolvedHostFails) {
    VSocketUDP s("Unresolved");
    s.setLocalAddress(VNetAddress::getLocalHostIP4(0));
    ASSERT_EQ(s.bind(1), 0);
    EXPECT_EQ(s.send(VNetAddress("no-such-host.invalid", 9), kHello, 5), 1);
}

TEST(VSocketUDPThreads, SendsAndReceivesOnLoopback) {
    struct Family {
        VNetAddress local;
    } families[] = {{VNetAddress::getLocalHostIP4(0)}, {VNetAddress::getLocalHostIP6(0)}};
    for (const Family& f : families) {
        Recorder r;
        VSocketUDP receiver("Sensor");
        receiver.setLocalAddress(f.local);
        receiver.setListener(&r);
        ASSERT_EQ(receiver.bind(0), 0);
        VSocketUDP sender("Out");
        sender.setLocalAddress(f.local);
        ASSERT_EQ(sender.bind(1), 0);
        const VNetAddress to(f.local, receiver.getBoundAddress().getPort());
        EXPECT_EQ(sender.send(to, kHello, 5), 0);
        ASSERT_TRUE(eventually([&] { return r.data().size() == 1; }));
        EXPECT_EQ(r.data()[0], "hello");
        EXPECT_EQ(r.senderPort(), sender.getBoundAddress().getPort());
        EXPECT_EQ(r.threadName(), "Sensor Thread");
        // Bound again after a close, the thread keeps its name.
        receiver.close(1);
        EXPECT_EQ(receiver.bind(0), 0);
        const VNetAddress again(f.local, receiver.getBoundAddress().getPort());
        EXPECT_EQ(sender.send(again, kHello, 3), 0);
        ASSERT_TRUE(eventually([&] { return r.data().size() == 2; }));
        EXPECT_EQ(r.data()[1], "hel");
        EXPECT_EQ(r.threadName(), "Sensor Thread");
        receiver.close(1);
        EXPECT_EQ(r.count("started"), 2);
        EXPECT_EQ(r.count("ended"), 2);
        EXPECT_EQ(r.count("closed"), 2);
        receiver.setListener(nullptr);
    }
}

TEST(VSocketUDPThreads, SecondBindWhileRunningGives3) {
    Recorder r;
    VSocketUDP s("Twice");
    s.setListener(&r);
    s.setLocalAddress(VNetAddress::getLocalHostIP4(0));
    ASSERT_EQ(s.bind(0), 0);
    const unsigned short port = s.getBoundAddress().getPort();
    EXPECT_EQ(s.bind(0), 3);
    EXPECT_EQ(s.getBoundAddress().getPort(), port);
    s.close(1);
    s.setListener(nullptr);
}

TEST(VSocketUDPThreads, IdleIntervalReportsIdleAndReadsBack) {
    Recorder r;
    VSocketUDP s("Idle");
    s.setListener(&r);
    s.setLocalAddress(VNetAddress::getLocalHostIP4(0));
    ASSERT_EQ(s.bind(0), 0);
    s.setMinimumIdleInterval(1500);
    EXPECT_EQ(s.getMinimumIdleInterval(), 1500);
    s.setMinimumIdleInterval(20);
    EXPECT_TRUE(eventually([&] { return r.idles() >= 3; }));
    s.close(1);
    s.setListener(nullptr);
}

// Closing from another thread wakes the blocked receive at once, long before the idle time-out
// of a minute; close waits as long as it takes for the thread to end.
TEST(VSocketUDPThreads, CloseWakesBlockedReceiverAndEndsThread) {
    qxtest::ScopedEndWait patient(3600 * 1000);
    Recorder r;
    VSocketUDP s("Blocked");
    s.setListener(&r);
    s.setLocalAddress(VNetAddress::getLocalHostIP4(0));
    s.setMinimumIdleInterval(60000);
    ASSERT_EQ(s.bind(0), 0);
    ASSERT_TRUE(eventually([&] { return r.count("started") == 1; }));
    ASSERT_TRUE(eventually([&] { return qxtest::sleepsInSyscall(r.threadTid(), SYS_recvfrom); }));
    const unsigned long long start = Vesk::getHighResolutionTime();
    s.close(1);
    EXPECT_LT(qxtest::msSince(start), qxtest::BoundMs);
    EXPECT_EQ(r.count("ended"), 1);
    EXPECT_EQ(r.events().back(), "closed");
    EXPECT_EQ(s.isBound(), 0);
    s.setListener(nullptr);
}

TEST(VSocketUDPThreads, ConcurrentSendsAndCloseStaySafe) {
    VSocketUDP s("Race");
    s.setLocalAddress(VNetAddress::getLocalHostIP4(0));
    ASSERT_EQ(s.bind(0), 0);
    const VNetAddress to(VNetAddress::getLocalHostIP4(s.getBoundAddress().getPort()));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < 100000 && !stop; ++i) {
            s.send(to, kHello, 5);
            sent.fetch_add(1);
        }
    });
    // Closed while the sends go on.
    EXPECT_TRUE(eventually([&] { return sent.load() >= 10; }));
    s.close(1);
    stop = true;
    sender.join();
    EXPECT_EQ(s.send(to, kHello, 5), 4);
}

namespace {

// Closes its socket from inside the receive callback, as listeners may.
class ClosingRecorder : public Recorder {
public:
    void onUDPReceived(VSocketUDP* socket, const unsigned char* data, int length,
                       const VNetAddress& sender) override {
        Recorder::onUDPReceived(socket, data, length, sender);
        socket->close(1);
    }
};

}  // namespace

TEST(VSocketUDPThreads, ListenerMayCloseFromTheReceiveThread) {
    ClosingRecorder r;
    VSocketUDP s("SelfClose");
    s.setLocalAddress(VNetAddress::getLocalHostIP4(0));
    s.setListener(&r);
    ASSERT_EQ(s.bind(0), 0);
    VSocketUDP out("Out");
    out.setLocalAddress(VNetAddress::getLocalHostIP4(0));
    ASSERT_EQ(out.bind(1), 0);
    EXPECT_EQ(out.send(VNetAddress::getLocalHostIP4(s.getBoundAddress().getPort()), kHello, 5), 0);
    ASSERT_TRUE(eventually([&] { return r.count("ended") == 1; }));
    EXPECT_EQ(r.count("closed"), 1);
    EXPECT_EQ(s.isBound(), 0);
    // The socket binds again after closing itself.
    EXPECT_EQ(s.bind(0), 0);
    s.close(1);
    s.setListener(nullptr);
}
