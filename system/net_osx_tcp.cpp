// The TCP socket core and the TCP streams: connecting, reconnecting, the receive thread,
// reading, sending and closing.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "system/debugout.h"
#include "system/net_osx_tcp_impl.h"

namespace Vesk {

namespace {

std::atomic<int> reconnectIntervalMs{2000};

// The slice of a notification wait: how late a lost notification may be noticed.
constexpr int WaitSliceMs = 50;

}  // namespace

void waitForNotification(VThread& thread, int ms, const std::atomic<int>* wakeups) {
    const unsigned int start = getMilliTime();
    const int seen = wakeups ? wakeups->load() : 0;
    while (!thread.isTerminated() && (!wakeups || wakeups->load() == seen)) {
        const int elapsed = int(getMilliTime() - start);
        if (elapsed >= ms)
            return;
        thread.getNotifyEvent().WaitMs(std::min(ms - elapsed, WaitSliceMs));
    }
}

// ---- VTCPImpl ----

int VTCPImpl::createSocket() {
    const int family = getFamily();
    const int fd = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        EH_out(EH_ERROR, "Error initializing network (when creating %s TCP socket)",
               family == AF_INET ? "IPv4" : "IPv6");
        return 0;
    }
    adoptDescriptor(fd);
    return 1;
}

void VTCPImpl::applyStoredOptions(int fd) {
    if (m_noDelay >= 0)
        applyOption(fd, IPPROTO_TCP, TCP_NODELAY, m_noDelay);
}

void VTCPImpl::setNoDelay(int on) {
    setStoredOption(m_noDelay, on ? 1 : 0, IPPROTO_TCP, TCP_NODELAY);
}

int VTCPImpl::getNoDelay() const {
    return getStoredOption(m_noDelay, IPPROTO_TCP, TCP_NODELAY) > 0;
}

// ---- VTCPStream::Impl ----

VTCPStream::Impl::Impl(VTCPStream* owner) : VThread(0, owner->getName()), m_owner(owner) {
    SetPriority(0);
}

VTCPStream::Impl::~Impl() {
    Terminate();
    Kill();
}

void VTCPStream::Impl::startThread(const VString& name) {
    m_threadName = name;
    setStackSize(0x40000);
    Start();
}

VNetAddress VTCPStream::Impl::getRemoteAddress() const {
    std::lock_guard<std::mutex> hold(m_addressLock);
    return m_remoteAddress;
}

void VTCPStream::Impl::setRemoteAddress(const VNetAddress& address) {
    std::lock_guard<std::mutex> hold(m_addressLock);
    m_remoteAddress.setAddress(address);
    // A new connection has a new local endpoint.
    m_localAddress.resetIP4();
}

int VTCPStream::Impl::attempt(const VNetAddress& address, int noThread, int reconnect) {
    if (!m_client.load())
        return 7;
    VLockScope lock(m_lock);
    if (isTerminated())
        return 4;
    if (m_connected.load())
        closeSocket();
    ++m_connecting;
    struct Count {
        std::atomic<int>& count;
        bool counted = true;
        void done() {
            if (counted)
                --count;
            counted = false;
        }
        ~Count() { done(); }
    } counting{m_connecting};
    m_connected.store(0);
    if (!m_asyncPending.load())
        if (Listener* l = m_owner->getListener())
            l->onTCPConnecting(m_owner, reconnect);
    if ((address.isIP4() && getFamily() != AF_INET) || (address.isIP6() && getFamily() != AF_INET6))
        return 5;
    // With auto-reconnect the receive thread keeps trying, also when this attempt fails.
    const int keepTrying = m_autoReconnect.load() && !noThread;
    if (!ensureSocket() && !keepTrying)
        return 2;
    const int fd = acquireDescriptor();
    if (fd >= 0) {
        lock.leave();
        const int rc =
            ::connect(fd, address.getRawSockAddr(), socklen_t(address.getRawSockAddrSize()));
        const int error = errno;
        if (isTerminated() || getDescriptor() != fd) {
            closeSocketIf(fd);
            releaseDescriptor(fd);
            return 4;
        }
        releaseDescriptor(fd);
        lock.enter();
        if (rc != 0) {
            const int result = error == EBADF || error == EINVAL ? 4
                               : error == ECONNREFUSED           ? 7
                               : error == EHOSTUNREACH          ? 8
                                                                : 1;
            if (Listener* l = m_owner->getListener())
                l->onTCPConnectFailed(m_owner, reconnect, result);
            if (!keepTrying)
                return result;
            if (!isActive())
                m_reconnectRequested.store(1);
        } else {
            m_connected.store(1);
        }
    }
    setRemoteAddress(address);
    counting.done();
    m_closedByError.store(0);
    if (isTerminated())
        return 4;
    if (!noThread && !isActive())
        startThread(m_owner->getName() + " Thread");
    if (!m_connected.load())
        return 4;
    if (Listener* l = m_owner->getListener())
        l->onTCPConnected(m_owner, reconnect);
    return isConnected() ? 0 : 4;
}

int VTCPStream::Impl::asyncStart(const VNetAddress& address) {
    if (!m_client.load())
        return 7;
    VLockScope lock(m_lock);
    if (isTerminated())
        return 4;
    setRemoteAddress(address);
    m_asyncPending.store(1);
    if (Listener* l = m_owner->getListener())
        l->onTCPConnecting(m_owner, 0);
    // Closed before the thread starts, so that it cannot take the thread's new descriptor.
    closeSocket();
    m_connected.store(0);
    if (!isActive())
        startThread(m_owner->getName() + " Thread");
    return 0;
}

int VTCPStream::Impl::reconnectImpl() {
    if (!m_client.load())
        return 0;
    closeSocket();
    m_connected.store(0);
    if (m_connecting++ == 0)
        if (Listener* l = m_owner->getListener())
            l->onTCPReconnecting(m_owner);
    if (isTerminated()) {
        --m_connecting;
        return 0;
    }
    const int result = attempt(getRemoteAddress(), 0, 1);
    m_lastResult.store(result);
    --m_connecting;
    if (result != 0 || isTerminated())
        return 0;
    if (Listener* l = m_owner->getListener())
        l->onTCPReconnected(m_owner);
    return 1;
}

void VTCPStream::Impl::peerClosed(int fd) {
    // A client stream that reconnects by itself only drops the connection here: closing the
    // stream would end the receive thread, and with it every reconnection.
    if (m_autoReconnect.load() && m_client.load() && isCurrentThread()) {
        VLockScope lock(m_lock);
        if (getDescriptor() == fd)
            m_connected.store(0);
        closeSocketIf(fd);
        return;
    }
    if (isCurrentThread())
        m_peerClosed = true;
    m_owner->close(1);
}

void VTCPStream::Impl::adoptAccepted(int fd, const VNetAddress& peer) {
    adoptDescriptor(fd);
    m_connected.store(1);
    setRemoteAddress(peer);
    m_closedByError.store(0);
}

void VTCPStream::Impl::giveUp() {
    m_closedByError.store(1);
    m_owner->close(1);
}

void VTCPStream::Impl::Execute() {
    setCurrentThreadDebuggerName(m_threadName);
    m_lastResult.store(0);
    if (Listener* l = m_owner->getListener())
        l->onTCPThreadStarted(m_owner);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[m_readBufferSize]);
    int retries = 0;
    while (!isTerminated()) {
        int code = 4;
        if (m_connected.load()) {
            int length = m_readBufferSize;
            m_peerClosed = false;
            code = m_owner->receive(buffer.get(), length, 0);
            m_lastResult.store(code);
            // A close of its own after the peer left still ends in giving up (onTCPError).
            if (isTerminated() && !m_peerClosed)
                break;
            if (code == 0 && hasDescriptor()) {
                if (length > 0)
                    if (Listener* l = m_owner->getListener())
                        l->onTCPReceived(m_owner, buffer.get(), length);
                retries = 0;
                continue;
            }
        } else {
            m_lastResult.store(4);
        }
        if (!m_client.load())
            m_autoReconnect.store(0);
        bool waitFirst = retries > 0;
        if (m_reconnectRequested.load() || m_asyncPending.load()) {
            // reconnect below
        } else if (code == 4) {
            if (!m_autoReconnect.load()) {
                giveUp();
                break;
            }
        } else if (retries < 100) {
            ++retries;
            continue;
        } else if (m_autoReconnect.load()) {
            waitFirst = false;
            retries = 0;
        } else {
            giveUp();
            break;
        }
        if (waitFirst)
            waitForNotification(*this, reconnectIntervalMs.load(), &m_wakeups);
        while (!isTerminated()) {
            if (reconnectImpl())
                break;
            if (m_asyncPending.load() && !m_autoReconnect.load()) {
                giveUp();
                break;
            }
            waitForNotification(*this, reconnectIntervalMs.load(), &m_wakeups);
        }
        m_reconnectRequested.store(0);
        m_asyncPending.store(0);
        ++retries;
    }
    buffer.reset();
    if (Listener* l = m_owner->getListener())
        l->onTCPThreadEnded(m_owner);
    m_owner->onClose();
}

// ---- VTCPStream ----

VTCPStream::VTCPStream(const VString& name) : m_impl(nullptr), m_name(name) {
    m_impl.store(new Impl(this));
}

VTCPStream::~VTCPStream() {
    close(1);
    Impl* impl = m_impl.load();
    impl->m_lock.Enter();
    m_impl.store(nullptr);
    impl->m_lock.Leave();
    delete impl;
}

void VTCPStream::onClose() {}

void VTCPStream::setName(const VString& name) {
    std::lock_guard<std::mutex> hold(m_nameLock);
    m_name = name;
}

VString VTCPStream::getName() const {
    std::lock_guard<std::mutex> hold(m_nameLock);
    return m_name;
}

int VTCPStream::isConnected() const {
    Impl* impl = m_impl.load();
    return impl && impl->isConnected();
}

int VTCPStream::send(const unsigned char* data, int length) const {
    Impl* impl = m_impl.load();
    if (!impl || !impl->isConnected())
        return 4;
    const int error = impl->sendAll(data, length);
    if (error == 0)
        return 0;
    if (error == EBADF || error == EPIPE || error == ECONNRESET || error == ENOTCONN) {
        const_cast<VTCPStream*>(this)->close(1);
        return 4;
    }
    return 1;
}

int VTCPStream::receive(unsigned char* buffer, int& length, int waitAll) const {
    const int wanted = length;
    length = 0;
    if (wanted <= 0)
        return 6;
    Impl* impl = m_impl.load();
    if (!impl)
        return 4;
    const VSocketImpl::Use use(*impl);
    const int fd = use.fd();
    if (fd < 0)
        return 4;
    for (;;) {
        const ssize_t n =
            ::recv(fd, buffer + length, size_t(wanted - length), waitAll ? MSG_WAITALL : 0);
        const int error = errno;
        if (impl->getDescriptor() != fd)
            return 4;
        if (n > 0) {
            length += int(n);
            if (!waitAll || length >= wanted)
                return 0;
            continue;
        }
        if (n == 0) {
            impl->peerClosed(fd);
            return 4;
        }
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT) {
            if (Listener* l = getListener())
                l->onTCPIdle(const_cast<VTCPStream*>(this));
            if (impl->getDescriptor() == fd)
                continue;
            return 4;
        }
        if (error == ECONNRESET)
            return 4;
        length = 0;
        if (error == EBADF || error == ENOTCONN)
            return 4;
        return impl->isConnected() ? 1 : 4;
    }
}

void VTCPStream::close(int wait) {
    Impl* impl = m_impl.load();
    if (!impl)
        return;
    const bool active =
        impl->hasDescriptor() || impl->m_connecting.load() > 0 || impl->isActive();
    VLockScope lock(impl->m_lock);
    // Told to end before the descriptor goes: the shutdown wakes the receive thread, which must
    // then see that it is to end rather than a lost connection.
    impl->Terminate();
    const int fd = impl->detachDescriptor();
    impl->m_connected.store(0);
    impl->m_reconnectRequested.store(0);
    impl->m_asyncPending.store(0);
    impl->closeDescriptor(fd);
    if (wait && impl->isActive() && !impl->isCurrentThread()) {
        lock.leave();
        impl->Kill();
    }
    const int byError = impl->m_closedByError.load();
    if (Listener* l = getListener()) {
        if (active || byError) {
            lock.leave();
            if (byError)
                l->onTCPError(this, impl->m_lastResult.load());
            else
                l->onTCPClosed(this);
        }
    }
    impl->m_closedByError.store(0);
    impl->m_lastResult.store(0);
}

VNetAddress VTCPStream::getConnectedLocalAddress() const {
    Impl* impl = m_impl.load();
    std::lock_guard<std::mutex> hold(impl->m_addressLock);
    VMutableNetAddress& cache = impl->m_localAddress;
    if (impl->isConnected()) {
        if (cache.isValid() && cache.hasPort())
            return cache;
        const VSocketImpl::Use use(*impl);
        sockaddr_storage address;
        socklen_t length = sizeof address;
        if (use.fd() >= 0 &&
            getsockname(use.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            cache.setSockAddr(reinterpret_cast<sockaddr*>(&address), int(length));
            return cache;
        }
    }
    if (impl->getFamily() == AF_INET6)
        cache.resetIP6();
    else
        cache.resetIP4();
    return cache;
}

VNetAddress VTCPStream::getConnectedRemoteAddress() const {
    return m_impl.load()->getRemoteAddress();
}

int VTCPStream::isIP4() const { return m_impl.load()->getFamily() == AF_INET; }
int VTCPStream::isIP6() const { return m_impl.load()->getFamily() == AF_INET6; }
void VTCPStream::setVoIPMode(int on) { m_impl.load()->m_voip.store(on ? 1 : 0); }
int VTCPStream::isVoIPMode() const { return m_impl.load()->m_voip.load(); }

void VTCPStream::setNoDelay(int on) { m_impl.load()->setNoDelay(on); }
int VTCPStream::getNoDelay() const { return m_impl.load()->getNoDelay(); }
void VTCPStream::setSendBufferSize(int size) { m_impl.load()->setSendBufferSize(size); }
int VTCPStream::getSendBufferSize() const { return m_impl.load()->getSendBufferSize(); }
void VTCPStream::setReceiveBufferSize(int size) { m_impl.load()->setReceiveBufferSize(size); }
int VTCPStream::getReceiveBufferSize() const { return m_impl.load()->getReceiveBufferSize(); }
void VTCPStream::setTrafficClass(unsigned char tc) { m_impl.load()->setTrafficClass(tc); }
unsigned char VTCPStream::getTrafficClass() const { return m_impl.load()->getTrafficClass(); }
void VTCPStream::setMinimumIdleInterval(int ms) { m_impl.load()->setMinimumIdleInterval(ms); }
int VTCPStream::getMinimumIdleInterval() const { return m_impl.load()->getMinimumIdleInterval(); }

void VTCPStream::setReconnectIntervalMs(int ms) { reconnectIntervalMs.store(ms); }
int VTCPStream::getReconnectIntervalMs() { return reconnectIntervalMs.load(); }

// ---- VTCPClientStream ----

VTCPClientStream::VTCPClientStream(const VString& name) : VTCPStream(name) {
    impl()->m_client.store(this);
}

VTCPClientStream::~VTCPClientStream() {
    {
        VLockScope lock(impl()->m_lock);
        impl()->m_client.store(nullptr);
    }
    // The receive thread ends before this part of the object goes.
    close(1);
}

VTCPClientStream& VTCPClientStream::setIP4() {
    impl()->setFamily(AF_INET);
    return *this;
}

VTCPClientStream& VTCPClientStream::setIP6() {
    impl()->setFamily(AF_INET6);
    return *this;
}

int VTCPClientStream::connect(const VNetAddress& address, int noThread, int async) {
    Impl* impl = this->impl();
    if (isConnected() && !impl->isTerminated()) {
        const VNetAddress remote = impl->getRemoteAddress();
        if (address.getPort() == remote.getPort() && address.equalsAddress(remote))
            return 3;
    }
    if (isConnected())
        close(1);
    if (impl->isTerminated()) {
        impl->Kill();
        impl->resetTerminated();
    }
    impl->m_reconnectRequested.store(0);
    impl->m_asyncPending.store(0);
    const int result = async ? impl->asyncStart(address) : impl->attempt(address, noThread, 0);
    return result == 4 && impl->m_autoReconnect.load() ? 0 : result;
}

int VTCPClientStream::isConnecting() const {
    return impl()->m_connecting.load() > 0 || impl()->m_asyncPending.load();
}

int VTCPClientStream::reconnect() {
    Impl* impl = this->impl();
    if (!impl->m_client.load())
        return 0;
    if (impl->isActive() && !impl->isTerminated()) {
        {
            VLockScope lock(impl->m_lock);
            impl->m_asyncPending.store(0);
            impl->m_reconnectRequested.store(1);
            impl->closeSocket();
        }
        ++impl->m_wakeups;
        impl->Notify();
        return 1;
    }
    connect(impl->getRemoteAddress(), 0, 0);
    return isConnected();
}

void VTCPClientStream::setAutoReconnect(int on) { impl()->m_autoReconnect.store(on ? 1 : 0); }
int VTCPClientStream::isAutoReconnectEnabled() const { return impl()->m_autoReconnect.load(); }
void VTCPClientStream::setReuseAddress(int reuse) { impl()->setReuseAddress(reuse); }
int VTCPClientStream::getReuseAddress() const { return impl()->getReuseAddress(); }

}  // namespace Vesk
