#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/captured_lines.h"
#include "tests/support/net_test_util.h"
#include "tests/support/thread_test_util.h"
#include "system/net_osx.h"

using Vesk::VNetAddress;
using Vesk::VTCPClientStream;
using Vesk::VTCPStream;
using qxtest::eventually;
using qxtest::Peer;
using qxtest::StreamRecorder;

namespace {

using Events = std::vector<std::string>;

const int kFamilies[] = {AF_INET, AF_INET6};

// Shortens the reconnect interval for a test and restores the default afterwards.
class ShortReconnects {
public:
    explicit ShortReconnects(int ms) { VTCPStream::setReconnectIntervalMs(ms); }
    ~ShortReconnects() { VTCPStream::setReconnectIntervalMs(2000); }
};

void useFamily(VTCPClientStream& s, int family) {
    if (family == AF_INET)
        s.setIP4();
    else
        s.setIP6();
}

// The receive thread starts before onTCPConnected is called, so "started" may come before or
// after it; the other calls keep their order.
Events withoutStarted(const Events& events) {
    Events out;
    for (const std::string& e : events)
        if (e != "started")
            out.push_back(e);
    return out;
}

std::string bytes(int n) {
    std::string s(size_t(n), '\0');
    for (int i = 0; i < n; ++i)
        s[size_t(i)] = char('a' + i % 26);
    return s;
}

const unsigned char* raw(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

TEST(VTCPClientStream, NewStreamDefaults) {
    StreamRecorder r;
    VTCPClientStream s("Fresh");
    s.setListener(&r);
    EXPECT_TRUE(s.isIP4());
    EXPECT_EQ(s.isConnected(), 0);
    EXPECT_EQ(s.isConnecting(), 0);
    EXPECT_EQ(s.send(raw("x"), 1), 4);
    EXPECT_EQ(s.getMinimumIdleInterval(), 500);
    EXPECT_FALSE(s.getNoDelay());
    EXPECT_EQ(s.isVoIPMode(), 0);
    s.setVoIPMode(5);
    EXPECT_EQ(s.isVoIPMode(), 1);
    unsigned char buffer[4];
    int length = 0;
    EXPECT_EQ(s.receive(buffer, length, 0), 6);
    EXPECT_EQ(length, 0);
    length = -3;
    EXPECT_EQ(s.receive(buffer, length, 1), 6);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(s.getConnectedLocalAddress().isValid());
    // A stream that never connected and has no thread reports nothing when closed.
    s.close(1);
    EXPECT_TRUE(r.events().empty());
    s.setListener(nullptr);
}

TEST(VTCPClientStream, ConnectCodes) {
    for (int family : kFamilies) {
        SCOPED_TRACE(family);
        StreamRecorder r;
        VTCPClientStream s("Codes");
        s.setListener(&r);
        useFamily(s, family);
        // The other family's address.
        const int other = family == AF_INET ? AF_INET6 : AF_INET;
        EXPECT_EQ(s.connect(qxtest::loopbackAddress(other, 80), 1, 0), 5);
        EXPECT_EQ(s.connect(qxtest::loopbackAddress(family, qxtest::freePort(family)), 1, 0), 7);
        EXPECT_EQ(r.events(), (Events{"connecting0", "connecting0", "failed0:7"}));
        // Refused once, the stream still connects afterwards.
        Peer peer(family);
        ASSERT_TRUE(peer.ok());
        EXPECT_EQ(s.connect(peer.address(), 1, 0), 0);
        EXPECT_EQ(s.isConnected(), 1);
        EXPECT_EQ(s.connect(peer.address(), 1, 0), 3);
        s.close(1);
        s.setListener(nullptr);
    }
}

TEST(VTCPClientStream, OptionsApplyToTheNewDescriptor) {
    Peer peer(AF_INET);
    VTCPClientStream s("Options");
    s.setNoDelay(1);
    s.setSendBufferSize(32768);
    ASSERT_EQ(s.connect(peer.address(), 1, 0), 0);
    EXPECT_TRUE(s.getNoDelay());
    EXPECT_GE(s.getSendBufferSize(), 32768);
    s.setMinimumIdleInterval(1500);
    EXPECT_EQ(s.getMinimumIdleInterval(), 1500);
    s.close(1);
}

TEST(VTCPClientStream, ReceiveWithWaitAllCollectsEveryByte) {
    Peer peer(AF_INET);
    VTCPClientStream s("WaitAll");
    ASSERT_EQ(s.connect(peer.address(), 1, 0), 0);
    const int fd = peer.accept();
    ASSERT_GE(fd, 0);
    // The rest comes only once the read has taken the first part and waits for more.
    const pid_t readerTid = qxtest::currentTid();
    std::thread writer([&] {
        qxtest::sendText(fd, "abc");
        EXPECT_TRUE(eventually([&] { return qxtest::sleepsInSyscall(readerTid, SYS_recvfrom); }));
        qxtest::sendText(fd, "de");
    });
    unsigned char buffer[5];
    int length = 5;
    EXPECT_EQ(s.receive(buffer, length, 1), 0);
    writer.join();
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "abcde");
    // The peer closes: the read reports the connection gone and the stream closes.
    peer.closeConnection(fd);
    length = 5;
    EXPECT_EQ(s.receive(buffer, length, 0), 4);
    EXPECT_EQ(s.isConnected(), 0);
}

// Without the no-signal flag on every write, a write to a vanished peer raises SIGPIPE and
// ends the host process; here it must come back as code 4 with the stream closed.
TEST(VTCPClientStream, SendToVanishedPeerReturns4WithoutSignal) {
    StreamRecorder r;
    Peer peer(AF_INET);
    VTCPClientStream s("Vanished");
    s.setListener(&r);
    ASSERT_EQ(s.connect(peer.address(), 1, 0), 0);
    const int fd = peer.accept();
    ASSERT_GE(fd, 0);
    peer.closeConnection(fd, true);
    const std::string block = bytes(1024);
    int result = 0;
    for (int i = 0; i < 1000 && result == 0; ++i) {
        result = s.send(raw(block), int(block.size()));
        if (result == 0)
            Vesk::sleepMillis(1);
    }
    EXPECT_EQ(result, 4);
    EXPECT_EQ(s.isConnected(), 0);
    EXPECT_EQ(r.count("closed"), 1);
    s.setListener(nullptr);
}

TEST(VTCPClientStreamThreads, ConnectsReceivesAndSendsOnBothFamilies) {
    for (int family : kFamilies) {
        SCOPED_TRACE(family);
        StreamRecorder r;
        Peer peer(family);
        ASSERT_TRUE(peer.ok());
        VTCPClientStream s("Client");
        useFamily(s, family);
        s.setListener(&r);
        ASSERT_EQ(s.connect(peer.address(), 0, 0), 0);
        const int fd = peer.accept();
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(s.getConnectedRemoteAddress().equals(peer.address()));
        // The local endpoint is the one the peer sees.
        sockaddr_storage seen;
        socklen_t seenLength = sizeof seen;
        getpeername(fd, reinterpret_cast<sockaddr*>(&seen), &seenLength);
        EXPECT_TRUE(s.getConnectedLocalAddress().equals(
            VNetAddress(reinterpret_cast<sockaddr*>(&seen), int(seenLength))));
        ASSERT_TRUE(qxtest::sendText(fd, "hello"));
        ASSERT_TRUE(eventually([&] { return r.data() == "hello"; }));
        EXPECT_EQ(r.threadName(), "Client Thread");
        const std::string block = bytes(100000);
        EXPECT_EQ(s.send(raw(block), int(block.size())), 0);
        EXPECT_EQ(qxtest::readBytes(fd, block.size()), block);
        s.close(1);
        EXPECT_EQ(withoutStarted(r.events()),
                  (Events{"connecting0", "connected0", "ended", "closed"}));
        EXPECT_EQ(r.count("started"), 1);
        s.setListener(nullptr);
    }
}

TEST(VTCPClientStreamThreads, ConnectingElsewhereClosesTheOldConnection) {
    StreamRecorder r;
    Peer first(AF_INET);
    Peer second(AF_INET);
    VTCPClientStream s("Move");
    s.setListener(&r);
    ASSERT_EQ(s.connect(first.address(), 0, 0), 0);
    const int fd = first.accept();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(s.connect(second.address(), 0, 0), 0);
    // The first peer sees its connection end.
    EXPECT_EQ(qxtest::readBytes(fd, 1), "");
    EXPECT_TRUE(s.getConnectedRemoteAddress().equals(second.address()));
    EXPECT_EQ(r.count("closed"), 1);
    EXPECT_EQ(r.count("connected0"), 2);
    s.close(1);
    s.setListener(nullptr);
}

TEST(VTCPClientStreamThreads, PeerCloseWithoutAutoReconnectReportsClosedThenError4) {
    StreamRecorder r;
    Peer peer(AF_INET);
    VTCPClientStream s("Ends");
    s.setListener(&r);
    ASSERT_EQ(s.connect(peer.address(), 0, 0), 0);
    const int fd = peer.accept();
    ASSERT_GE(fd, 0);
    peer.closeConnection(fd);
    ASSERT_TRUE(eventually([&] { return r.count("ended") == 1; }));
    EXPECT_EQ(withoutStarted(r.events()),
              (Events{"connecting0", "connected0", "closed", "error4", "ended"}));
    EXPECT_EQ(s.isConnected(), 0);
    s.close(1);
    s.setListener(nullptr);
}

TEST(VTCPClientStreamThreads, IdleIsReportedWhileNoDataArrives) {
    StreamRecorder r;
    Peer peer(AF_INET);
    VTCPClientStream s("Idle");
    s.setListener(&r);
    ASSERT_EQ(s.connect(peer.address(), 0, 0), 0);
    s.setMinimumIdleInterval(20);
    EXPECT_TRUE(eventually([&] { return r.idles() >= 3; }));
    s.close(1);
    s.setListener(nullptr);
}

TEST(VTCPClientStreamThreads, AutoReconnectRetriesUntilTheServerListens) {
    ShortReconnects shortly(50);
    const unsigned short port = qxtest::freePort(AF_INET);
    StreamRecorder r;
    VTCPClientStream s("Retry");
    s.setListener(&r);
    s.setAutoReconnect(1);
    EXPECT_EQ(s.connect(qxtest::loopbackAddress(AF_INET, port), 0, 0), 0);
    ASSERT_TRUE(eventually([&] { return r.count("failed1:7") >= 2; }));
    Peer peer(AF_INET, port);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(eventually([&] { return r.count("reconnected") == 1; }));
    EXPECT_EQ(s.isConnected(), 1);
    const Events e = r.events();
    ASSERT_GE(e.size(), 8u);
    EXPECT_EQ(Events(e.begin(), e.begin() + 6),
              (Events{"connecting0", "failed0:7", "started", "reconnecting", "connecting1",
                      "failed1:7"}));
    EXPECT_EQ(Events(e.end() - 2, e.end()), (Events{"connected1", "reconnected"}));
    // Every try in between reports the same three calls.
    for (size_t i = 3; i + 3 < e.size(); i += 3)
        EXPECT_EQ(Events(e.begin() + long(i), e.begin() + long(i) + 3),
                  (Events{"reconnecting", "connecting1",
                          i + 4 == e.size() ? "connected1" : "failed1:7"}));
    s.close(1);
    s.setListener(nullptr);
}

// A server that goes away and comes back on its port: the stream reconnects by itself rather
// than ending its thread.
TEST(VTCPClientStreamThreads, AutoReconnectSurvivesThePeerClosing) {
    ShortReconnects shortly(50);
    StreamRecorder r;
    auto peer = std::make_unique<Peer>(AF_INET);
    const unsigned short port = peer->port();
    VTCPClientStream s("Back");
    s.setListener(&r);
    s.setAutoReconnect(1);
    ASSERT_EQ(s.connect(peer->address(), 0, 0), 0);
    ASSERT_GE(peer->accept(), 0);
    peer.reset();
    ASSERT_TRUE(eventually([&] { return r.count("reconnecting") >= 1; }));
    peer = std::make_unique<Peer>(AF_INET, port);
    ASSERT_TRUE(peer->ok());
    ASSERT_TRUE(eventually([&] { return r.count("reconnected") == 1; }));
    const int fd = peer->accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(qxtest::sendText(fd, "again"));
    EXPECT_TRUE(eventually([&] { return r.data() == "again"; }));
    EXPECT_EQ(r.count("closed"), 0);
    EXPECT_EQ(r.count("ended"), 0);
    s.close(1);
    s.setListener(nullptr);
}

TEST(VTCPClientStreamThreads, ReconnectHandsANewConnectionToTheThread) {
    StreamRecorder r;
    Peer peer(AF_INET);
    VTCPClientStream s("Again");
    s.setListener(&r);
    ASSERT_EQ(s.connect(peer.address(), 0, 0), 0);
    const int first = peer.accept();
    ASSERT_GE(first, 0);
    EXPECT_EQ(s.reconnect(), 1);
    const int second = peer.accept();
    ASSERT_GE(second, 0);
    ASSERT_TRUE(eventually([&] { return r.count("reconnected") == 1; }));
    EXPECT_EQ(qxtest::readBytes(first, 1), "");
    ASSERT_TRUE(qxtest::sendText(second, "new"));
    EXPECT_TRUE(eventually([&] { return r.data() == "new"; }));
    EXPECT_EQ(withoutStarted(r.events()), (Events{"connecting0", "connected0", "reconnecting",
                                                  "connecting1", "connected1", "reconnected"}));
    s.close(1);
    s.setListener(nullptr);
}

TEST(VTCPClientStreamThreads, AsyncConnectRefusedEndsWithError7) {
    StreamRecorder r;
    VTCPClientStream s("Async");
    s.setListener(&r);
    EXPECT_EQ(s.connectAsync(qxtest::loopbackAddress(AF_INET, qxtest::freePort(AF_INET))), 0);
    ASSERT_TRUE(eventually([&] { return r.count("ended") == 1; }));
    EXPECT_EQ(r.events(), (Events{"connecting0", "started", "reconnecting", "failed1:7",
                                  "error7", "ended"}));
    EXPECT_EQ(s.isConnected(), 0);
    EXPECT_EQ(s.isConnecting(), 0);
    s.close(1);
    s.setListener(nullptr);
}

TEST(VTCPClientStreamThreads, AsyncConnectSucceedsOnTheThread) {
    StreamRecorder r;
    Peer peer(AF_INET6);
    VTCPClientStream s("Async6");
    s.setIP6();
    s.setListener(&r);
    EXPECT_EQ(s.connectAsync(peer.address()), 0);
    ASSERT_TRUE(eventually([&] { return r.count("reconnected") == 1; }));
    EXPECT_EQ(s.isConnected(), 1);
    EXPECT_EQ(r.events(),
              (Events{"connecting0", "started", "reconnecting", "connected1", "reconnected"}));
    s.close(1);
    s.setListener(nullptr);
}

// Closing from another thread wakes a thread blocked in a read or a write on the stream at
// once, so that close never has to give up on it and free the stream under it.
TEST(VTCPClientStreamThreads, CloseWakesBlockedReadAndWrite) {
    Peer peer(AF_INET);
    VTCPClientStream reader("Reader");
    ASSERT_EQ(reader.connect(peer.address(), 1, 0), 0);
    reader.setMinimumIdleInterval(60000);
    VTCPClientStream writer("Writer");
    ASSERT_EQ(writer.connect(peer.address(), 1, 0), 0);
    ASSERT_GE(peer.accept(), 0);
    ASSERT_GE(peer.accept(), 0);
    std::atomic<int> readResult{-1};
    std::atomic<int> writeResult{-1};
    std::atomic<pid_t> readerTid{0}, writerTid{0};
    std::thread blockedReader([&] {
        readerTid = qxtest::currentTid();
        unsigned char buffer[16];
        int length = 16;
        readResult = reader.receive(buffer, length, 0);
    });
    // The peer never reads: the write fills the buffers and blocks.
    const std::string huge(64 * 1024 * 1024, 'x');  // more than every buffer on the way holds
    std::thread blockedWriter([&] {
        writerTid = qxtest::currentTid();
        writeResult = writer.send(raw(huge), int(huge.size()));
    });
    // Closed only once both sleep in their calls.
    EXPECT_TRUE(eventually([&] { return qxtest::sleepsInSyscall(readerTid, SYS_recvfrom); }));
    EXPECT_TRUE(eventually([&] { return qxtest::sleepsInSyscall(writerTid, SYS_sendto); }));
    const unsigned long long start = Vesk::getHighResolutionTime();
    reader.close(1);
    writer.close(1);
    blockedReader.join();
    blockedWriter.join();
    EXPECT_LT(qxtest::msSince(start), qxtest::BoundMs);
    EXPECT_EQ(readResult.load(), 4);
    EXPECT_EQ(writeResult.load(), 4);
}

TEST(VTCPClientStreamThreads, ListenerMayCloseFromTheReceiveThread) {
    struct Closer : StreamRecorder {
        void onTCPReceived(VTCPStream* s, const unsigned char* d, int n) override {
            StreamRecorder::onTCPReceived(s, d, n);
            s->close(1);
        }
    } r;
    Peer peer(AF_INET);
    VTCPClientStream s("SelfClose");
    s.setListener(&r);
    ASSERT_EQ(s.connect(peer.address(), 0, 0), 0);
    const int fd = peer.accept();
    ASSERT_TRUE(qxtest::sendText(fd, "bye"));
    ASSERT_TRUE(eventually([&] { return r.count("ended") == 1; }));
    EXPECT_EQ(r.count("closed"), 1);
    EXPECT_EQ(s.isConnected(), 0);
    // The same object connects again.
    EXPECT_EQ(s.connect(peer.address(), 0, 0), 0);
    s.close(1);
    s.setListener(nullptr);
}

TEST(VTCPClientStreamThreads, ConcurrentSendsAndCloseStaySafe) {
    Peer peer(AF_INET);
    VTCPClientStream s("Race");
    ASSERT_EQ(s.connect(peer.address(), 0, 0), 0);
    const int fd = peer.accept();
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        while (!stop && qxtest::readBytes(fd, 65536, 50).size() > 0) {
        }
    });
    std::atomic<int> sent{0};
    std::thread sender([&] {
        const std::string block = bytes(512);
        for (int i = 0; i < 100000 && !stop; ++i) {
            if (s.send(raw(block), int(block.size())) == 4)
                break;
            sent.fetch_add(1);
        }
    });
    // Closed while the sends go on.
    EXPECT_TRUE(eventually([&] { return sent.load() >= 10; }));
    s.close(1);
    sender.join();
    stop = true;
    drain.join();
    EXPECT_EQ(s.send(raw("x"), 1), 4);
}
