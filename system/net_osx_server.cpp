// The TCP server: the listening socket, the accept thread with its restarts, the accepted
// streams and their cleanup.
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "system/net_osx_tcp_impl.h"

namespace Vesk {

namespace {

constexpr int MaxAcceptFailures = 15;
constexpr int AcceptRetryMs = 100;
constexpr int RestartRetryMs = 1000;

}  // namespace

// Threading: see VTCPServer. m_lock guards the listening descriptor's making, the stream list
// and the cleanup; m_listLock is taken only by close, before m_lock, and held while close
// leaves m_lock to close the streams.
class VTCPServer::Impl : public VTCPImpl,
                         public VThread,
                         public VNetWatcher::Listener,
                         public VTimer::Listener {
    friend class VTCPServer;

public:
    explicit Impl(VTCPServer* owner)
        : VThread(0, owner->getName()),
          m_owner(owner),
          m_cleanupTimer(nullptr, 1000, 1, VString(), 0) {
        SetPriority(0);
    }
    ~Impl() override {
        m_cleanupTimer.stop(1);
        Terminate();
        Kill();
    }

    VString getSocketName() const override { return m_owner->getName(); }
    void Execute() override;
    void onNetWatcherChanged(const VList<VNetAddress*>& added,
                             const VList<VNetAddress*>& removed) override;
    void onTimer(VTimer* timer) override;

    // Names the accept thread and starts it.
    void startThread(const VString& name) {
        m_threadName = name;
        setStackSize(0x20000);
        Start();
    }
    int makeSocket(int notify);
    // Makes the listening socket anew until it succeeds or the thread is told to end; fd is
    // the descriptor the accept thread uses.
    void restartListening(int& fd);
    void acceptStream(int fd, const sockaddr* peer, int peerLength);
    void removeStream(VTCPServerStream* stream);
    void armCleanup();

    VTCPServer* const m_owner;
    std::atomic<int> m_port{0};
    VLock m_lock;
    std::atomic<int> m_starting{0};
    VList<VTCPServerStream*> m_streams;
    VLock m_listLock;
    std::atomic<int> m_autoDeleteStreams{0};
    VTimer m_cleanupTimer;
    VString m_threadName;  // set before each start
};

int VTCPServer::Impl::makeSocket(int notify) {
    VLockScope lock(m_lock);
    if (hasDescriptor())
        return 1;
    const int port = m_port.load();
    if (port > 65535)
        return 3;
    ++m_starting;
    struct Count {
        std::atomic<int>& count;
        ~Count() { --count; }
    } counting{m_starting};
    if (!ensureSocket())
        return 2;
    // Without it this platform refuses to bind a port that accepted connections still use, so
    // a restart could not listen again while its streams live; a second listener on the port
    // is still refused.
    setIntOption(SOL_SOCKET, SO_REUSEADDR, 1);
    const VNetAddress any(
        getFamily() == AF_INET ? VNetAddress::ALL_INTERFACES_IP4 : VNetAddress::ALL_INTERFACES_IP6,
        static_cast<unsigned short>(port));
    int rc;
    int error;
    {
        const Use use(*this);
        rc = ::bind(use.fd(), any.getRawSockAddr(), socklen_t(getFamily() == AF_INET ? 16 : 28));
        error = errno;
    }
    if (rc != 0) {
        closeSocket();
        return error == EBADF || error == EINVAL ? 4 : error == EADDRINUSE ? 5 : 6;
    }
    {
        const Use use(*this);
        rc = ::listen(use.fd(), 10);
    }
    if (rc != 0) {
        closeSocket();
        return 7;
    }
    // A restart listens on the same port, also when the system chose it.
    m_port.store(m_owner->getConnectedLocalPort());
    if (notify)
        if (VTCPServer::Listener* l = m_owner->getListener())
            l->onTCPServerRestarted(m_owner);
    return 0;
}

void VTCPServer::Impl::restartListening(int& fd) {
    ++m_starting;
    if (VTCPServer::Listener* l = m_owner->getListener())
        l->onTCPServerRestarting(m_owner);
    closeSocketIf(fd);
    releaseDescriptor(fd);
    fd = -1;
    while (!isTerminated()) {
        if (makeSocket(1) == 0) {
            fd = acquireDescriptor();
            break;
        }
        waitForNotification(*this, RestartRetryMs);
    }
    --m_starting;
}

void VTCPServer::Impl::acceptStream(int fd, const sockaddr* peer, int peerLength) {
    // Held through the listener call, so that no close or cleanup deletes the new stream
    // under it.
    VLockScope lock(m_lock);
    if (isTerminated()) {
        lock.leave();
        ::close(fd);
        return;
    }
    VTCPServerStream* stream = new VTCPServerStream(m_owner->getName() + " Stream", m_owner);
    VTCPStream::Impl* streamImpl = stream->impl();
    streamImpl->adoptAccepted(fd, VNetAddress(peer, peerLength));
    m_streams.add(stream);
    if (VTCPServer::Listener* l = m_owner->getListener())
        if (!streamImpl->isTerminated())
            l->onTCPServerStreamAccepted(m_owner, stream);
    if (isTerminated() || streamImpl->isTerminated())
        return;
    streamImpl->startThread(stream->getName());
}

void VTCPServer::Impl::Execute() {
    setCurrentThreadDebuggerName(m_threadName);
    if (VTCPServer::Listener* l = m_owner->getListener())
        l->onTCPServerThreadStarted(m_owner);
    // The use keeps the listening number from being closed and reused under a blocked accept.
    int fd = acquireDescriptor();
    int failures = 0;
    while (!isTerminated()) {
        sockaddr_storage peer;
        std::memset(&peer, 0, sizeof peer);
        socklen_t peerLength = getFamily() == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        const int accepted = ::accept(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        const int error = errno;
        if (isTerminated()) {
            if (accepted >= 0)
                ::close(accepted);
            break;
        }
        if (accepted < 0) {
            if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINTR)
                continue;
            if (failures >= MaxAcceptFailures || error == EBADF || fd < 0 ||
                getDescriptor() != fd) {
                restartListening(fd);
                failures = 0;
            } else {
                waitForNotification(*this, AcceptRetryMs);
                ++failures;
            }
            continue;
        }
        acceptStream(accepted, reinterpret_cast<sockaddr*>(&peer), int(peerLength));
        failures = 0;
    }
    releaseDescriptor(fd);
    if (VTCPServer::Listener* l = m_owner->getListener())
        l->onTCPServerThreadEnded(m_owner);
}

void VTCPServer::Impl::onNetWatcherChanged(const VList<VNetAddress*>&,
                                           const VList<VNetAddress*>&) {
    // Without the server's lock: close takes it before the watcher's, this runs inside the
    // watcher's. The accept thread's next accept fails and it listens anew.
    closeSocket();
    Notify();
}

void VTCPServer::Impl::armCleanup() {
    if (!m_autoDeleteStreams.load() || isTerminated())
        return;
    m_cleanupTimer.setInterval(1);
    m_cleanupTimer.setRepeating(0);
    m_cleanupTimer.setListener(this);
    m_cleanupTimer.start();
}

void VTCPServer::Impl::onTimer(VTimer*) {
    for (;;) {
        VTCPServerStream* ended = nullptr;
        {
            VLockHolder hold(m_lock);
            if (isTerminated())
                return;
            for (int i = m_streams.getCount() - 1; i >= 0 && !ended; --i) {
                VTCPStream::Impl* streamImpl = m_streams[i]->impl();
                if (!streamImpl->hasDescriptor() || !streamImpl->m_connected.load()) {
                    ended = m_streams[i];
                    m_streams.remove(i, 1);
                }
            }
        }
        if (!ended)
            return;
        // Deleted outside the lock: its destructor waits for its receive thread, whose
        // listener calls may need the server.
        delete ended;
    }
}

void VTCPServer::Impl::removeStream(VTCPServerStream* stream) {
    {
        VLockHolder hold(m_lock);
        m_streams.remove(stream);
    }
    if (VTCPServer::Listener* l = m_owner->getListener())
        l->onTCPServerStreamRemoved(m_owner, stream);
}

// ---- VTCPServerStream ----

VTCPServerStream::VTCPServerStream(const VString& name, VTCPServer* server)
    : VTCPStream(name), m_server(server) {}

VTCPServerStream::~VTCPServerStream() {
    m_server->m_impl->removeStream(this);
    // The receive thread ends before this part of the object goes.
    close(1);
}

void VTCPServerStream::onClose() { m_server->m_impl->armCleanup(); }

// ---- VTCPServer ----

VTCPServer::VTCPServer(const VString& name) : m_impl(nullptr), m_name(name) {
    m_impl = new Impl(this);
}

VTCPServer::~VTCPServer() {
    close(1, 1);
    delete m_impl;
}

void VTCPServer::setName(const VString& name) {
    std::lock_guard<std::mutex> hold(m_nameLock);
    m_name = name;
}

VString VTCPServer::getName() const {
    std::lock_guard<std::mutex> hold(m_nameLock);
    return m_name;
}

VTCPServer& VTCPServer::setIP4() {
    m_impl->setFamily(AF_INET);
    return *this;
}

VTCPServer& VTCPServer::setIP6() {
    m_impl->setFamily(AF_INET6);
    return *this;
}

int VTCPServer::isIP4() const { return m_impl->getFamily() == AF_INET; }
int VTCPServer::isIP6() const { return m_impl->getFamily() == AF_INET6; }

int VTCPServer::start(int port) {
    Impl* impl = m_impl;
    if (impl->isTerminated() && !impl->isActive())
        impl->resetTerminated();
    VLockScope lock(impl->m_lock);
    if (impl->isActive() && !impl->isTerminated())
        return 1;
    if (port < 0 || port > 65535)
        return 3;
    ++impl->m_starting;
    impl->m_port.store(port);
    const int result = impl->makeSocket(0);
    if (result != 0) {
        close(1, 0);
        --impl->m_starting;
        return result;
    }
    impl->startThread(getName());
    VNetWatcher::instance()->addListener(impl);
    --impl->m_starting;
    return 0;
}

void VTCPServer::close(int wait, int closeStreams) {
    Impl* impl = m_impl;
    // The list lock comes first: taken inside the server's lock, two closes at once would each
    // wait for the lock the other holds.
    if (closeStreams)
        impl->m_listLock.Enter();
    VLockScope lock(impl->m_lock);
    impl->Terminate();
    if (VNetWatcher::IsInstanceAllocated())
        VNetWatcher::instance()->removeListener(impl);
    VList<VTCPServerStream*> streams;
    if (closeStreams) {
        for (int i = 0; i < impl->m_streams.getCount(); ++i)
            streams.add(impl->m_streams[i]);
        lock.leave();
        for (int i = 0; i < streams.getCount(); ++i)
            streams[i]->close(0);
        lock.enter();
        impl->m_listLock.Leave();
    }
    impl->closeSocket();
    if (wait && impl->isActive() && !impl->isCurrentThread()) {
        lock.leave();
        impl->Kill();
        lock.enter();
    }
    // Nothing else deletes streams once the accept thread was told to end; they leave the list
    // here and are deleted outside the lock, since their destructors wait for their threads.
    VList<VTCPServerStream*> doomed;
    for (int i = 0; i < streams.getCount(); ++i) {
        if (impl->m_streams.indexOf(streams[i]) >= 0) {
            impl->m_streams.remove(streams[i]);
            doomed.add(streams[i]);
        }
    }
    lock.leave();
    for (int i = 0; i < doomed.getCount(); ++i) {
        if (wait)
            doomed[i]->close(1);
        delete doomed[i];
    }
    if (Listener* l = getListener())
        l->onTCPServerClosed(this);
}

int VTCPServer::restart() {
    Impl* impl = m_impl;
    VLockHolder hold(impl->m_lock);
    if (!impl->isActive() || impl->isTerminated())
        return 0;
    impl->closeSocket();
    impl->Notify();
    return 1;
}

int VTCPServer::isStarted() const { return m_impl->isActive() && !m_impl->isTerminated(); }
int VTCPServer::isStarting() const { return m_impl->m_starting.load(); }

int VTCPServer::getConnectedLocalPort() const {
    const VSocketImpl::Use use(*m_impl);
    if (use.fd() < 0)
        return 0;
    sockaddr_storage address;
    socklen_t length = sizeof address;
    if (getsockname(use.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return VNetAddress(reinterpret_cast<sockaddr*>(&address), int(length)).getPort();
}

int VTCPServer::getStreams(VList<VTCPServerStream*>& list) const {
    VLockHolder hold(m_impl->m_lock);
    list.clear();
    for (int i = 0; i < m_impl->m_streams.getCount(); ++i)
        list.add(m_impl->m_streams[i]);
    return list.getCount();
}

void VTCPServer::setAutoDeleteStreams(int on) { m_impl->m_autoDeleteStreams.store(on ? 1 : 0); }
int VTCPServer::isAutoDeletingStreams() const { return m_impl->m_autoDeleteStreams.load(); }
void VTCPServer::setReuseAddress(int reuse) { m_impl->setReuseAddress(reuse); }
int VTCPServer::getReuseAddress() const { return m_impl->getReuseAddress(); }
void VTCPServer::setNoDelay(int on) { m_impl->setNoDelay(on); }
int VTCPServer::getNoDelay() const { return m_impl->getNoDelay(); }
void VTCPServer::setSendBufferSize(int size) { m_impl->setSendBufferSize(size); }
int VTCPServer::getSendBufferSize() const { return m_impl->getSendBufferSize(); }
void VTCPServer::setReceiveBufferSize(int size) { m_impl->setReceiveBufferSize(size); }
int VTCPServer::getReceiveBufferSize() const { return m_impl->getReceiveBufferSize(); }
void VTCPServer::setTrafficClass(unsigned char tc) { m_impl->setTrafficClass(tc); }
unsigned char VTCPServer::getTrafficClass() const { return m_impl->getTrafficClass(); }

}  // namespace Vesk
