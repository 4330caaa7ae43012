// The socket core's stored options under threads: a descriptor made on one thread (a receive
// thread reconnecting, a bind) reads the options that setters on other threads store.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/net_test_util.h"
#include "system/net_osx.h"

using Vesk::VSocketUDP;
using Vesk::VTCPClientStream;
using Vesk::VTCPStream;
using qxtest::eventually;

namespace {

// Shortens the reconnect interval for a test and restores the default afterwards.
class ShortReconnects {
public:
    explicit ShortReconnects(int ms) { VTCPStream::setReconnectIntervalMs(ms); }
    ~ShortReconnects() { VTCPStream::setReconnectIntervalMs(2000); }
};

// Runs body(i) over and over on its own thread until the object goes.
class Hammer {
public:
    template <typename F>
    explicit Hammer(F body)
        : m_thread([this, body] {
              for (int i = 0; !m_stop.load(); ++i) {
                  body(i);
                  std::this_thread::yield();
              }
          }) {}
    ~Hammer() {
        m_stop.store(true);
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A traffic class Linux keeps as it is on a stream socket (the two ECN bits clear).
constexpr unsigned char kTrafficClass = 0x20;

}  // namespace

// Every refused attempt of an auto-reconnecting stream makes a new descriptor on the receive
// thread and applies the stored options to it while another thread keeps setting them.
TEST(VSocketOptionsThreads, SettersRaceAReconnectingReceiveThread) {
    ShortReconnects shortly(1);
    const unsigned short port = qxtest::freePort(AF_INET);
    qxtest::StreamRecorder r;
    VTCPClientStream s("Options race");
    s.setListener(&r);
    s.setAutoReconnect(1);
    ASSERT_EQ(s.connect(qxtest::loopbackAddress(AF_INET, port), 0, 0), 0);
    {
        Hammer setters([&s](int i) {
            s.setSendBufferSize(16384 + (i % 2) * 8192);
            s.setReceiveBufferSize(16384 + (i % 3) * 8192);
            s.setTrafficClass(static_cast<unsigned char>((i % 2) * kTrafficClass));
            s.setNoDelay(i % 2);
            s.setMinimumIdleInterval(400 + i % 2);
            s.setReuseAddress(i % 2);
        });
        const int before = r.count("failed1:7");
        ASSERT_TRUE(eventually([&] { return r.count("failed1:7") >= before + 100; }, 30000));
    }
    // The last values set are the ones the next descriptor gets.
    s.setSendBufferSize(32768);
    s.setReceiveBufferSize(32768);
    s.setTrafficClass(kTrafficClass);
    s.setNoDelay(1);
    s.setMinimumIdleInterval(1500);
    s.setReuseAddress(1);
    qxtest::Peer peer(AF_INET, port);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(eventually([&] { return r.count("reconnected") == 1; }, 30000));
    EXPECT_GE(s.getSendBufferSize(), 32768);
    EXPECT_GE(s.getReceiveBufferSize(), 32768);
    EXPECT_EQ(s.getTrafficClass(), kTrafficClass);
    EXPECT_EQ(s.getNoDelay(), 1);
    EXPECT_EQ(s.getMinimumIdleInterval(), 1500);
    EXPECT_EQ(s.getReuseAddress(), 1);
    s.close(1);
    s.setListener(nullptr);
}

// The datagram socket's own options (broadcast, multicast) set while another thread binds
// and closes it again and again.
TEST(VSocketOptionsThreads, DatagramSettersRaceBinding) {
    VSocketUDP s("Options race");
    {
        Hammer setters([&s](int i) {
            s.setBroadcast(i % 2);
            s.setMulticastTimeToLive(static_cast<unsigned char>(1 + i % 7));
            s.disableMulticastLoopbackMode(i % 2);
            s.setSendBufferSize(16384 + (i % 2) * 8192);
            s.setTrafficClass(static_cast<unsigned char>((i % 2) * kTrafficClass));
        });
        for (int round = 0; round < 100; ++round) {
            ASSERT_EQ(s.bind(1), 0);
            s.close(1);
        }
    }
    s.setBroadcast(1);
    s.setMulticastTimeToLive(5);
    s.disableMulticastLoopbackMode(1);
    ASSERT_EQ(s.bind(1), 0);
    EXPECT_TRUE(s.getBroadcast());
    EXPECT_EQ(s.getMulticastTimeToLive(), 5);
    EXPECT_TRUE(s.isMulticastLoopbackModeDisabled());
    s.close(1);
}
