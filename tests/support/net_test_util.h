// Helpers for tests of the socket classes: a plain POSIX peer on loopback (listening, accepting,
// connecting, reading with a bounded wait), a log of listener calls and a stream recorder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "system/net_osx.h"

namespace qxtest {

// A loopback socket address of the family with the port.
inline sockaddr_storage loopback(int family, unsigned short port, socklen_t& length) {
    sockaddr_storage a;
    std::memset(&a, 0, sizeof a);
    if (family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&a);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    }
    return a;
}

inline Vesk::VNetAddress loopbackAddress(int family, unsigned short port) {
    return family == AF_INET ? Vesk::VNetAddress::getLocalHostIP4(port)
                             : Vesk::VNetAddress::getLocalHostIP6(port);
}

// Waits until fd is readable; false after limitMs.
inline bool readable(int fd, int limitMs = 10000) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, limitMs) == 1;
}

// Reads until n bytes arrived, the peer closed or limitMs passed without data.
inline std::string readBytes(int fd, size_t n, int limitMs = 10000) {
    std::string out;
    char buffer[65536];
    while (out.size() < n && readable(fd, limitMs)) {
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (got <= 0)
            break;
        out.append(buffer, size_t(got));
    }
    return out;
}

inline bool sendText(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

// A plain listening socket on the loopback address of one family.
class Peer {
public:
    // port 0 lets the system choose; a given port is taken with SO_REUSEADDR, as a server
    // that comes back on its old port would.
    explicit Peer(int family, unsigned short port = 0) : m_family(family) {
        m_listener = ::socket(family, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        socklen_t length;
        const sockaddr_storage a = loopback(family, port, length);
        m_ok = ::bind(m_listener, reinterpret_cast<const sockaddr*>(&a), length) == 0 &&
               ::listen(m_listener, 10) == 0;
        sockaddr_storage bound;
        socklen_t boundLength = sizeof bound;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        m_port = Vesk::VNetAddress(reinterpret_cast<sockaddr*>(&bound), int(boundLength)).getPort();
    }
    ~Peer() {
        closeListener();
        for (int fd : m_accepted)
            ::close(fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ok() const { return m_ok; }
    unsigned short port() const { return m_port; }
    Vesk::VNetAddress address() const { return loopbackAddress(m_family, m_port); }
    void closeListener() {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
    }
    // The next connection, or -1 when none came within limitMs. The peer closes it at the end.
    int accept(int limitMs = 10000) {
        if (!readable(m_listener, limitMs))
            return -1;
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd >= 0)
            m_accepted.push_back(fd);
        return fd;
    }
    // Closes an accepted connection now; with reset, abortively.
    void closeConnection(int fd, bool reset = false) {
        if (reset) {
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
        for (size_t i = 0; i < m_accepted.size(); ++i)
            if (m_accepted[i] == fd)
                m_accepted.erase(m_accepted.begin() + long(i));
    }

private:
    int m_family;
    int m_listener = -1;
    bool m_ok = false;
    unsigned short m_port = 0;
    std::vector<int> m_accepted;
};

// A loopback port on which nothing listens (just freed).
inline unsigned short freePort(int family) {
    Peer p(family);
    return p.port();
}

// A plain client connection to a loopback port; -1 on failure.
inline int connectTo(int family, unsigned short port) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    socklen_t length;
    const sockaddr_storage a = loopback(family, port, length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline std::string currentThreadName() {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Listener calls as short texts, in order; any thread may add and read.
class EventLog {
public:
    void add(const std::string& e) {
        std::lock_guard<std::mutex> hold(m_logMutex);
        m_events.push_back(e);
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> hold(m_logMutex);
        return m_events;
    }
    int count(const std::string& e) const {
        int n = 0;
        for (const std::string& s : events())
            n += s == e;
        return n;
    }

private:
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_events;
};

// Records the calls of a stream listener; any thread may call it.
class StreamRecorder : public Vesk::VTCPStream::Listener, public EventLog {
public:
    void onTCPConnecting(Vesk::VTCPStream*, int r) override {
        add("connecting" + std::to_string(r));
    }
    void onTCPConnected(Vesk::VTCPStream*, int r) override { add("connected" + std::to_string(r)); }
    void onTCPConnectFailed(Vesk::VTCPStream*, int r, int result) override {
        add("failed" + std::to_string(r) + ":" + std::to_string(result));
    }
    void onTCPClosed(Vesk::VTCPStream*) override { add("closed"); }
    void onTCPError(Vesk::VTCPStream*, int last) override { add("error" + std::to_string(last)); }
    void onTCPReceived(Vesk::VTCPStream*, const unsigned char* data, int length) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_data.append(reinterpret_cast<const char*>(data), size_t(length));
        m_threadName = currentThreadName();
    }
    void onTCPIdle(Vesk::VTCPStream*) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        ++m_idles;
    }
    void onTCPReconnecting(Vesk::VTCPStream*) override { add("reconnecting"); }
    void onTCPReconnected(Vesk::VTCPStream*) override { add("reconnected"); }
    void onTCPThreadStarted(Vesk::VTCPStream*) override { add("started"); }
    void onTCPThreadEnded(Vesk::VTCPStream*) override { add("ended"); }

    std::string data() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_data;
    }
    int idles() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_idles;
    }
    std::string threadName() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_threadName;
    }

private:
    std::mutex m_mutex;
    std::string m_data;
    int m_idles = 0;
    std::string m_threadName;
};

}  // namespace qxtest
