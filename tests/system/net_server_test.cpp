#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/net_test_util.h"
#include "tests/support/thread_test_util.h"
#include "tests/support/timer_test_util.h"
#include "system/net_osx.h"

using Vesk::VList;
using Vesk::VNetAddress;
using Vesk::VNetWatcher;
using Vesk::VOwnedList;
using Vesk::VTCPServer;
using Vesk::VTCPServerStream;
using Vesk::VTCPStream;
using qxtest::eventually;
using qxtest::StreamRecorder;

namespace {

using Events = std::vector<std::string>;

// The stream recorder, which also keeps the kernel's id of the last receive thread that ended.
class EndingStreamRecorder : public StreamRecorder {
public:
    void onTCPThreadEnded(VTCPStream* stream) override {
        m_endedTid.store(qxtest::currentTid());
        StreamRecorder::onTCPThreadEnded(stream);
    }
    pid_t endedTid() const { return m_endedTid.load(); }

private:
    std::atomic<pid_t> m_endedTid{0};
};

// Records the server's listener calls in order and gives every accepted stream the stream
// recorder as its listener.
class ServerRecorder : public VTCPServer::Listener, public qxtest::EventLog {
public:
    void onTCPServerClosed(VTCPServer*) override { add("closed"); }
    void onTCPServerStreamAccepted(VTCPServer*, VTCPServerStream* stream) override {
        stream->setListener(&streams);
        add("accepted");
        std::lock_guard<std::mutex> hold(m_mutex);
        m_accepted.push_back(stream);
        m_names.push_back(stream->getName().c_str());
    }
    void onTCPServerStreamRemoved(VTCPServer*, VTCPServerStream*) override { add("removed"); }
    void onTCPServerRestarting(VTCPServer*) override { add("restarting"); }
    void onTCPServerRestarted(VTCPServer*) override { add("restarted"); }
    void onTCPServerThreadStarted(VTCPServer*) override { add("started"); }
    void onTCPServerThreadEnded(VTCPServer*) override { add("ended"); }

    VTCPServerStream* accepted(size_t i) {
        std::lock_guard<std::mutex> hold(m_mutex);
        return i < m_accepted.size() ? m_accepted[i] : nullptr;
    }
    std::string name(size_t i) {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_names[i];
    }

    EndingStreamRecorder streams;

private:
    std::mutex m_mutex;
    std::vector<VTCPServerStream*> m_accepted;
    std::vector<std::string> m_names;
};

// A plain client connection closed at the end of the scope.
class Client {
public:
    Client(int family, unsigned short port) : m_fd(qxtest::connectTo(family, port)) {}
    ~Client() { closeNow(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    int fd() const { return m_fd; }
    void closeNow() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    unsigned short localPort() const {
        sockaddr_storage a;
        socklen_t length = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
        return VNetAddress(reinterpret_cast<sockaddr*>(&a), int(length)).getPort();
    }

private:
    int m_fd;
};

int streamCount(const VTCPServer& server) {
    VList<VTCPServerStream*> list;
    return server.getStreams(list);
}

const unsigned char* raw(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

TEST(VTCPServer, StartCodesWithoutListening) {
    ServerRecorder r;
    VTCPServer server("Codes");
    server.setListener(&r);
    EXPECT_TRUE(server.isIP4());
    EXPECT_EQ(server.start(70000), 3);
    EXPECT_EQ(server.start(-1), 3);
    EXPECT_EQ(server.restart(), 0);
    EXPECT_EQ(server.isStarted(), 0);
    EXPECT_EQ(server.getConnectedLocalPort(), 0);
    EXPECT_TRUE(server.setIP6().isIP6());
    EXPECT_TRUE(r.events().empty());
    server.setListener(nullptr);
}

TEST(VTCPServerThreads, PortInUseGives5AndReportsClosed) {
    VTCPServer first("First");
    ASSERT_EQ(first.start(0), 0);
    ServerRecorder r;
    VTCPServer second("Second");
    second.setListener(&r);
    EXPECT_EQ(second.start(first.getConnectedLocalPort()), 5);
    EXPECT_EQ(r.events(), Events{"closed"});
    EXPECT_EQ(second.isStarted(), 0);
    EXPECT_EQ(second.getConnectedLocalPort(), 0);
    second.setListener(nullptr);
}

TEST(VTCPServerThreads, AcceptsStreamsNamedAfterTheServerOnBothFamilies) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family);
        ServerRecorder r;
        VTCPServer server("Srv");
        if (family == AF_INET6)
            server.setIP6();
        server.setListener(&r);
        ASSERT_EQ(server.start(0), 0);
        EXPECT_EQ(server.isStarted(), 1);
        EXPECT_EQ(server.start(0), 1);
        const unsigned short port = server.getConnectedLocalPort();
        ASSERT_NE(port, 0);
        Client client(family, port);
        ASSERT_GE(client.fd(), 0);
        ASSERT_TRUE(eventually([&] { return r.count("accepted") == 1; }));
        EXPECT_EQ(r.name(0), "Srv Stream");
        VTCPServerStream* stream = r.accepted(0);
        EXPECT_EQ(stream->getServer(), &server);
        EXPECT_EQ(stream->getConnectedRemoteAddress().getPort(), client.localPort());
        EXPECT_EQ(streamCount(server), 1);
        ASSERT_TRUE(qxtest::sendText(client.fd(), "ping"));
        ASSERT_TRUE(eventually([&] { return r.streams.data() == "ping"; }));
        EXPECT_EQ(r.streams.threadName(), "Srv Stream");
        EXPECT_EQ(stream->send(raw("pong"), 4), 0);
        EXPECT_EQ(qxtest::readBytes(client.fd(), 4), "pong");
        server.close(1, 1);
        EXPECT_EQ(r.events(), (Events{"started", "accepted", "ended", "removed", "closed"}));
        EXPECT_EQ(streamCount(server), 0);
        server.setListener(nullptr);
    }
}

TEST(VTCPServerThreads, RestartListensOnTheSamePortAndKeepsStreams) {
    ServerRecorder r;
    VTCPServer server("Again");
    server.setListener(&r);
    ASSERT_EQ(server.start(0), 0);
    const unsigned short port = server.getConnectedLocalPort();
    Client first(AF_INET, port);
    ASSERT_TRUE(eventually([&] { return r.count("accepted") == 1; }));
    EXPECT_EQ(server.restart(), 1);
    ASSERT_TRUE(eventually([&] { return r.count("restarted") == 1; }));
    EXPECT_EQ(server.getConnectedLocalPort(), port);
    Client second(AF_INET, port);
    ASSERT_GE(second.fd(), 0);
    ASSERT_TRUE(eventually([&] { return r.count("accepted") == 2; }));
    // The first connection lived through the restart.
    ASSERT_TRUE(qxtest::sendText(first.fd(), "still"));
    EXPECT_TRUE(eventually([&] { return r.streams.data() == "still"; }));
    EXPECT_EQ(r.events(), (Events{"started", "accepted", "restarting", "restarted", "accepted"}));
    EXPECT_EQ(server.isStarting(), 0);
    server.close(1, 1);
    EXPECT_EQ(r.count("removed"), 2);
    server.setListener(nullptr);
}

TEST(VTCPServerThreads, StartsAgainAfterClose) {
    ServerRecorder r;
    VTCPServer server("Twice");
    server.setListener(&r);
    ASSERT_EQ(server.start(0), 0);
    server.close(1, 1);
    EXPECT_EQ(server.isStarted(), 0);
    ASSERT_EQ(server.start(0), 0);
    Client client(AF_INET, server.getConnectedLocalPort());
    EXPECT_TRUE(eventually([&] { return r.count("accepted") == 1; }));
    server.close(1, 1);
    EXPECT_EQ(r.count("started"), 2);
    EXPECT_EQ(r.count("closed"), 2);
    server.setListener(nullptr);
}

TEST(VTCPServerThreads, AutoDeleteRemovesStreamsWhosePeerLeft) {
    for (int autoDelete : {1, 0}) {
        SCOPED_TRACE(autoDelete);
        ServerRecorder r;
        VTCPServer server("Clean");
        server.setListener(&r);
        server.setAutoDeleteStreams(autoDelete);
        ASSERT_EQ(server.start(0), 0);
        Client client(AF_INET, server.getConnectedLocalPort());
        ASSERT_TRUE(eventually([&] { return r.count("accepted") == 1; }));
        VTCPServerStream* stream = r.accepted(0);
        client.closeNow();
        ASSERT_TRUE(eventually([&] { return r.streams.count("ended") == 1; }));
        if (autoDelete) {
            EXPECT_TRUE(eventually([&] { return r.count("removed") == 1; }));
            EXPECT_EQ(streamCount(server), 0);
        } else {
            // A cleanup would be armed as the stream's thread leaves, due 1 ms later on the
            // default timer thread: let that thread end and the timer thread come round.
            const pid_t ended = r.streams.endedTid();
            EXPECT_TRUE(eventually([&] { return ended != 0 && qxtest::threadGone(ended); }));
            ASSERT_TRUE(qxtest::serveTimers(1));
            EXPECT_EQ(r.count("removed"), 0);
            EXPECT_EQ(streamCount(server), 1);
            EXPECT_EQ(stream->isConnected(), 0);
        }
        server.close(1, 1);
        EXPECT_EQ(r.count("removed"), 1);
        server.setListener(nullptr);
    }
}

TEST(VTCPServerThreads, CloseWithStreamsDeletesThemAndWithoutLeavesThemConnected) {
    ServerRecorder r;
    auto server = std::make_unique<VTCPServer>("Shut");
    server->setListener(&r);
    ASSERT_EQ(server->start(0), 0);
    const unsigned short port = server->getConnectedLocalPort();
    Client a(AF_INET, port);
    Client b(AF_INET, port);
    ASSERT_TRUE(eventually([&] { return r.count("accepted") == 2; }));

    server->close(1, 0);
    EXPECT_EQ(r.events().back(), "closed");
    EXPECT_EQ(streamCount(*server), 2);
    EXPECT_EQ(r.accepted(0)->isConnected(), 1);
    EXPECT_EQ(r.accepted(1)->send(raw("up"), 2), 0);
    EXPECT_EQ(qxtest::readBytes(b.fd(), 2), "up");
    // Nothing listens any more.
    EXPECT_LT(qxtest::connectTo(AF_INET, port), 0);

    server->close(1, 1);
    const Events e = r.events();
    EXPECT_EQ(Events(e.end() - 3, e.end()), (Events{"removed", "removed", "closed"}));
    EXPECT_EQ(streamCount(*server), 0);
    EXPECT_EQ(qxtest::readBytes(a.fd(), 1), "");
    EXPECT_EQ(qxtest::readBytes(b.fd(), 1), "");
    server->setListener(nullptr);
}

TEST(VTCPServerThreads, DestroyingARunningServerEndsItsStreams) {
    ServerRecorder r;
    auto server = std::make_unique<VTCPServer>("Gone");
    server->setListener(&r);
    ASSERT_EQ(server->start(0), 0);
    Client client(AF_INET, server->getConnectedLocalPort());
    ASSERT_TRUE(eventually([&] { return r.count("accepted") == 1; }));
    server.reset();
    EXPECT_EQ(r.count("removed"), 1);
    EXPECT_EQ(r.events().back(), "closed");
    EXPECT_EQ(qxtest::readBytes(client.fd(), 1), "");
}

namespace {

// The interface addresses the watcher reads, set by the test.
std::mutex fakeLock;
std::vector<unsigned int> fakeAddresses;

void readFakeAddresses(VOwnedList<VNetAddress*>& list, int, int, int) {
    std::lock_guard<std::mutex> hold(fakeLock);
    list.clear();
    for (unsigned int ip : fakeAddresses)
        list.add(new VNetAddress(ip, 0));
}

void setFakeAddresses(const std::vector<unsigned int>& ips) {
    std::lock_guard<std::mutex> hold(fakeLock);
    fakeAddresses = ips;
}

}  // namespace

TEST(VTCPServerThreads, NetworkChangeMakesTheListeningSocketAnew) {
    setFakeAddresses({0xC0A80114});
    VNetWatcher::setAddressReaderForTesting(&readFakeAddresses);
    VNetWatcher::setCheckIntervalMs(20);
    ServerRecorder r;
    {
        VTCPServer server("Moved");
        server.setListener(&r);
        ASSERT_EQ(server.start(0), 0);
        const unsigned short port = server.getConnectedLocalPort();
        Client client(AF_INET, port);
        ASSERT_TRUE(eventually([&] { return r.count("accepted") == 1; }));
        setFakeAddresses({0xC0A80115});
        ASSERT_TRUE(eventually([&] { return r.count("restarted") == 1; }));
        EXPECT_EQ(r.count("restarting"), 1);
        EXPECT_EQ(server.getConnectedLocalPort(), port);
        ASSERT_TRUE(qxtest::sendText(client.fd(), "kept"));
        EXPECT_TRUE(eventually([&] { return r.streams.data() == "kept"; }));
        server.close(1, 1);
        server.setListener(nullptr);
    }
    VNetWatcher::setCheckIntervalMs(8000);
    VNetWatcher::setAddressReaderForTesting(nullptr);
}
