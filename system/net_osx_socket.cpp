// The socket core and the datagram socket with its receive thread.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <memory>

#include "system/debugout.h"
#include "system/net_osx.h"

namespace Vesk {

// ---- VSocketImpl ----

VSocketImpl::VSocketImpl() = default;

VSocketImpl::~VSocketImpl() { closeSocket(); }

int VSocketImpl::getDescriptor() const {
    std::lock_guard<std::mutex> hold(m_fdLock);
    return m_fd;
}

void VSocketImpl::adoptDescriptor(int fd) {
    std::lock_guard<std::mutex> hold(m_fdLock);
    m_fd = fd;
}

int VSocketImpl::detachDescriptor() {
    int fd;
    {
        std::lock_guard<std::mutex> hold(m_fdLock);
        fd = m_fd;
        m_fd = -1;
    }
    // Wakes a thread blocked in a receive, accept, connect or send on it, which a close alone
    // does not.
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    return fd;
}

void VSocketImpl::closeDescriptor(int fd) const {
    if (fd < 0)
        return;
    {
        std::lock_guard<std::mutex> hold(m_fdLock);
        for (DescriptorUse& use : m_uses) {
            if (use.fd == fd) {
                use.closing = true;
                return;
            }
        }
    }
    ::close(fd);
}

int VSocketImpl::closeSocket() {
    const int fd = detachDescriptor();
    closeDescriptor(fd);
    return fd >= 0;
}

void VSocketImpl::closeSocketIf(int fd) {
    {
        std::lock_guard<std::mutex> hold(m_fdLock);
        if (fd < 0 || m_fd != fd)
            return;
    }
    closeSocket();
}

int VSocketImpl::acquireDescriptor() const {
    std::lock_guard<std::mutex> hold(m_fdLock);
    if (m_fd < 0)
        return -1;
    for (DescriptorUse& use : m_uses) {
        if (use.fd == m_fd) {
            ++use.users;
            return m_fd;
        }
    }
    m_uses.push_back(DescriptorUse{m_fd, 1, false});
    return m_fd;
}

void VSocketImpl::releaseDescriptor(int fd) const {
    if (fd < 0)
        return;
    bool close = false;
    {
        std::lock_guard<std::mutex> hold(m_fdLock);
        for (size_t i = 0; i < m_uses.size(); ++i) {
            if (m_uses[i].fd == fd) {
                if (--m_uses[i].users == 0) {
                    close = m_uses[i].closing;
                    m_uses.erase(m_uses.begin() + long(i));
                }
                break;
            }
        }
    }
    if (close)
        ::close(fd);
}

int VSocketImpl::ensureSocket() {
    if (hasDescriptor())
        return 1;
    if (!createSocket())
        return 0;
    // The options are read under the lock their setters store them under: a setter running on
    // another thread meanwhile either is seen here or applies its value to this descriptor.
    std::lock_guard<std::mutex> hold(m_fdLock);
    const int fd = m_fd;
    if (fd < 0)
        return 1; // closed meanwhile by another thread: its closing is what the caller sees
    // Linger briefly: the platform's own value would let a close block for minutes.
    linger lingerOption;
    lingerOption.l_onoff = 1;
    lingerOption.l_linger = 1;
    m_lingerAccepted =
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption) == 0;
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (m_sendBufferSize >= 0)
        applyOption(fd, SOL_SOCKET, SO_SNDBUF, m_sendBufferSize);
    if (m_receiveBufferSize >= 0)
        applyOption(fd, SOL_SOCKET, SO_RCVBUF, m_receiveBufferSize);
    if (m_trafficClass >= 0) {
        if (getFamily() == AF_INET)
            applyOption(fd, IPPROTO_IP, IP_TOS, m_trafficClass);
        else
            applyOption(fd, IPPROTO_IPV6, IPV6_TCLASS, m_trafficClass);
    }
    if (m_reuse >= 0)
        applyOption(fd, SOL_SOCKET, SO_REUSEPORT, m_reuse);
    if (m_idleInterval >= 0)
        applyIdleInterval(fd);
    applyStoredOptions(fd);
    return 1;
}

void VSocketImpl::applyStoredOptions(int) {}

void VSocketImpl::applyOption(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);
}

void VSocketImpl::applyIdleInterval(int fd) const {
    timeval tv;
    tv.tv_sec = m_idleInterval / 1000;
    tv.tv_usec = (m_idleInterval % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int VSocketImpl::setIntOption(int level, int name, int value) const {
    std::lock_guard<std::mutex> hold(m_fdLock);
    if (m_fd < 0)
        return 0;
    return setsockopt(m_fd, level, name, &value, sizeof value) == 0;
}

int VSocketImpl::getIntOption(int level, int name, int& value) const {
    std::lock_guard<std::mutex> hold(m_fdLock);
    if (m_fd < 0)
        return 0;
    int v = 0;
    socklen_t length = sizeof v;
    if (getsockopt(m_fd, level, name, &v, &length) != 0)
        return 0;
    value = v;
    return 1;
}

void VSocketImpl::setStoredOption(int& stored, int value, int level, int name) {
    std::lock_guard<std::mutex> hold(m_fdLock);
    stored = value;
    if (m_fd >= 0)
        applyOption(m_fd, level, name, value);
}

int VSocketImpl::getStoredOption(const int& stored, int level, int name) const {
    std::lock_guard<std::mutex> hold(m_fdLock);
    int value = stored;
    if (m_fd >= 0) {
        int v = 0;
        socklen_t length = sizeof v;
        if (getsockopt(m_fd, level, name, &v, &length) == 0)
            value = v;
    }
    return value;
}

int VSocketImpl::perFamilyLevel() const { return getFamily() == AF_INET ? IPPROTO_IP : IPPROTO_IPV6; }

void VSocketImpl::setSendBufferSize(int size) {
    setStoredOption(m_sendBufferSize, size, SOL_SOCKET, SO_SNDBUF);
}

int VSocketImpl::getSendBufferSize() const {
    const int value = getStoredOption(m_sendBufferSize, SOL_SOCKET, SO_SNDBUF);
    return value < 0 ? 0 : value;
}

void VSocketImpl::setReceiveBufferSize(int size) {
    setStoredOption(m_receiveBufferSize, size, SOL_SOCKET, SO_RCVBUF);
}

int VSocketImpl::getReceiveBufferSize() const {
    const int value = getStoredOption(m_receiveBufferSize, SOL_SOCKET, SO_RCVBUF);
    return value < 0 ? 0 : value;
}

void VSocketImpl::setReuseAddress(int reuse) {
    setStoredOption(m_reuse, reuse ? 1 : 0, SOL_SOCKET, SO_REUSEPORT);
}

int VSocketImpl::getReuseAddress() const {
    return getStoredOption(m_reuse, SOL_SOCKET, SO_REUSEPORT) > 0;
}

void VSocketImpl::setMinimumIdleInterval(int ms) {
    std::lock_guard<std::mutex> hold(m_fdLock);
    m_idleInterval = ms;
    if (m_fd >= 0)
        applyIdleInterval(m_fd);
}

int VSocketImpl::getMinimumIdleInterval() const {
    std::lock_guard<std::mutex> hold(m_fdLock);
    if (m_fd >= 0) {
        timeval tv;
        socklen_t length = sizeof tv;
        if (getsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &length) == 0)
            return int(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    }
    return m_idleInterval;
}

void VSocketImpl::setTrafficClass(unsigned char tc) {
    if (getFamily() == AF_INET)
        setStoredOption(m_trafficClass, tc, IPPROTO_IP, IP_TOS);
    else
        setStoredOption(m_trafficClass, tc, IPPROTO_IPV6, IPV6_TCLASS);
}

unsigned char VSocketImpl::getTrafficClass() const {
    const int value = getFamily() == AF_INET
                          ? getStoredOption(m_trafficClass, IPPROTO_IP, IP_TOS)
                          : getStoredOption(m_trafficClass, IPPROTO_IPV6, IPV6_TCLASS);
    return static_cast<unsigned char>((value < 0 ? 0 : value) & 0xFF);
}

int VSocketImpl::sendAll(const unsigned char* data, int length, const sockaddr* to,
                         int toLength) const {
    const Use use(*this);
    if (use.fd() < 0)
        return EBADF;
    int sent = 0;
    do {
        const ssize_t n = ::sendto(use.fd(), data + sent, size_t(length - sent), MSG_NOSIGNAL, to,
                                   to ? socklen_t(toLength) : 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        sent += int(n);
    } while (sent < length && !to);
    return 0;
}

// ---- VSocketUDP::Impl ----

// Threading: see VSocketUDP. The multicast and broadcast options are stored through the core
// (under its descriptor lock); the bound-address cache is guarded by m_addressLock.
class VSocketUDP::Impl : public VSocketImpl, public VThread {
public:
    explicit Impl(VSocketUDP* owner) : VThread(0, owner->getName()), m_owner(owner) {
        SetPriority(0);
    }
    ~Impl() override {
        Terminate();
        Kill();
    }

    VString getSocketName() const override { return m_owner->getName(); }
    void Execute() override;

private:
    friend class VSocketUDP;

    int createSocket() override;
    int ensureSocket() override;
    void applyStoredOptions(int fd) override;
    int multicastLoopName() const { return getFamily() == AF_INET ? IP_MULTICAST_LOOP : IPV6_MULTICAST_LOOP; }
    int multicastHopsName() const { return getFamily() == AF_INET ? IP_MULTICAST_TTL : IPV6_MULTICAST_HOPS; }

    VSocketUDP* m_owner;
    std::atomic<int> m_bound{0};
    VLock m_lock;
    const int m_readBufferSize = 65535;
    mutable std::mutex m_addressLock;
    VMutableNetAddress m_boundAddress;
    std::atomic<int> m_errorCode{0};
    // Stored options: written and read only through setStoredOption, getStoredOption and
    // applyStoredOptions, which hold the descriptor lock.
    int m_multicastTTL = -1;
    int m_multicastLoop = -1;
    int m_broadcast = -1;
    VString m_threadName;
};

int VSocketUDP::Impl::createSocket() {
    const int fd = ::socket(getFamily(), SOCK_DGRAM, 0);
    if (fd < 0) {
        EH_out(EH_ERROR, "Error initializing network (when creating %s socket)",
               m_owner->getLocalAddress().isIP4() ? "IPv4" : "IPv6");
        return 0;
    }
    adoptDescriptor(fd);
    return 1;
}

int VSocketUDP::Impl::ensureSocket() {
    if (hasDescriptor())
        return 1;
    if (!VSocketImpl::ensureSocket())
        return 0;
    m_errorCode = 0;
    return 1;
}

void VSocketUDP::Impl::applyStoredOptions(int fd) {
    if (m_broadcast >= 0)
        applyOption(fd, SOL_SOCKET, SO_BROADCAST, m_broadcast);
    if (m_multicastLoop >= 0)
        applyOption(fd, perFamilyLevel(), multicastLoopName(), m_multicastLoop);
    if (m_multicastTTL >= 0)
        applyOption(fd, perFamilyLevel(), multicastHopsName(), m_multicastTTL);
}

void VSocketUDP::Impl::Execute() {
    setCurrentThreadDebuggerName(m_threadName);
    m_errorCode = 0;
    // The use keeps the number from being closed and reused under the blocked receive.
    const Use use(*this);
    const int fd = use.fd();
    if (fd < 0)
        return;
    if (Listener* l = m_owner->getListener())
        l->onUDPThreadStarted(m_owner);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[m_readBufferSize]);
    int errors = 0;
    for (;;) {
        sockaddr_in6 from;
        std::memset(&from, 0, sizeof from);
        socklen_t fromLength = getFamily() == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        const ssize_t n = ::recvfrom(fd, buffer.get(), size_t(m_readBufferSize), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        const int error = errno;
        if (getDescriptor() != fd)
            break;
        if (n > 0) {
            errors = 0;
            if (Listener* l = m_owner->getListener()) {
                const VNetAddress sender(reinterpret_cast<sockaddr*>(&from), int(fromLength));
                l->onUDPReceived(m_owner, buffer.get(), int(n), sender);
            }
            continue;
        }
        if (n == 0)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINTR) {
            if (Listener* l = m_owner->getListener())
                l->onUDPIdle(m_owner);
            continue;
        }
        if (error == ECONNRESET || error == ECONNREFUSED) {
            sleepMillis(1);
            continue;
        }
        if (error == EBADF || ++errors > 100) {
            m_errorCode = error == EBADF ? 4 : 1;
            m_owner->close(1);
            break;
        }
    }
    buffer.reset();
    if (Listener* l = m_owner->getListener())
        l->onUDPThreadEnded(m_owner);
}

// ---- VSocketUDP ----

VSocketUDP::VSocketUDP(const VString& name)
    : m_localAddress(VNetAddress::ALL_INTERFACES_IP4, 0), m_name(name), m_impl(new Impl(this)) {}

VSocketUDP::~VSocketUDP() {
    close(1);
    delete m_impl;
}

void VSocketUDP::setLocalAddress(const VNetAddress& address) {
    if (!isBound() && (address.isIP4() != m_localAddress.isIP4()))
        close(0);
    m_localAddress.setAddress(address);
    if (address.isIP4())
        m_impl->setFamily(AF_INET);
    else if (address.isIP6())
        m_impl->setFamily(AF_INET6);
    else
        m_impl->setFamily(AF_UNSPEC);
}

int VSocketUDP::isBound() const { return m_impl->hasDescriptor() && m_impl->m_bound; }

VNetAddress VSocketUDP::getBoundAddress() const {
    const int bound = isBound();
    std::lock_guard<std::mutex> hold(m_impl->m_addressLock);
    VMutableNetAddress& cache = m_impl->m_boundAddress;
    if (bound) {
        if (!cache.isValid() || cache.hasNoPort()) {
            const VSocketImpl::Use use(*m_impl);
            sockaddr_in6 address;
            socklen_t length = sizeof address;
            if (use.fd() >= 0 &&
                getsockname(use.fd(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
                cache.setSockAddr(reinterpret_cast<sockaddr*>(&address), int(length));
        }
        return cache;
    }
    cache.setAddress(m_impl->getFamily() == AF_INET ? VNetAddress::ALL_INTERFACES_IP4
                                                    : VNetAddress::ALL_INTERFACES_IP6);
    return cache;
}

int VSocketUDP::isIP4() const {
    return isBound() ? getBoundAddress().isIP4() : m_localAddress.isIP4();
}

int VSocketUDP::isIP6() const {
    return isBound() ? getBoundAddress().isIP6() : m_localAddress.isIP6();
}

int VSocketUDP::bind(int noThread) {
    if (isBound()) {
        if (!m_impl->isTerminated())
            return 3;
        close(1);
    }
    m_impl->resetTerminated();
    VLockHolder hold(m_impl->m_lock);
    if (m_impl->isTerminated())
        return 4;
    m_impl->m_bound = 0;
    if (!m_localAddress.isValid())
        return 5;
    if (!m_impl->ensureSocket())
        return 2;
    m_impl->setMinimumIdleInterval(500);
    {
        std::lock_guard<std::mutex> addressHold(m_impl->m_addressLock);
        m_impl->m_boundAddress.setAddress(m_impl->getFamily() == AF_INET
                                              ? VNetAddress::ALL_INTERFACES_IP4
                                              : VNetAddress::ALL_INTERFACES_IP6);
    }
    {
        const VSocketImpl::Use use(*m_impl);
        if (::bind(use.fd(), m_localAddress.getRawSockAddr(),
                   socklen_t(m_localAddress.getRawSockAddrSize())) != 0) {
            const int error = errno;
            EH_out(EH_ERROR, "Cannot initialize network (UDP socket, errno=%d)", error);
            return 1;
        }
    }
    if (!noThread) {
        m_impl->m_threadName = m_name + " Thread";
        m_impl->Start();
    }
    m_impl->m_bound = 1;
    m_impl->m_errorCode = 0;
    return 0;
}

int VSocketUDP::send(const VNetAddress& to, const unsigned char* data, int length) const {
    if (!isBound())
        return 4;
    // An address that names nothing (an unresolved host) is refused rather than sent to.
    if (!to.isValid())
        return 1;
    const int error = m_impl->sendAll(data, length, to.getRawSockAddr(), to.getRawSockAddrSize());
    return error == 0 ? 0 : error == EBADF ? 4 : 1;
}

namespace {

int changeMembership(int fd, const VNetAddress& bound, const VNetAddress& group,
                     int join) {
    if (bound.isIP4() && group.isIP4()) {
        ip_mreq request;
        request.imr_multiaddr.s_addr = htonl(group.getIP4packed());
        request.imr_interface.s_addr = htonl(bound.getIP4packed());
        return setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                          sizeof request) == 0 ? 0 : 6;
    }
    if (bound.isIP6() && group.isIP6()) {
        ipv6_mreq request;
        const VNetAddress::RawIP6Data raw = group.getRawIP6Data();
        std::memcpy(&request.ipv6mr_multiaddr, raw.groups, sizeof raw.groups);
        request.ipv6mr_interface = 0;
        return setsockopt(fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request,
                          sizeof request) == 0 ? 0 : 6;
    }
    return 5;
}

}  // namespace

int VSocketUDP::joinMulticastGroup(const VNetAddress& group) {
    if (!isBound())
        return 4;
    const VNetAddress bound = getBoundAddress();
    const VSocketImpl::Use use(*m_impl);
    return use.fd() < 0 ? 4 : changeMembership(use.fd(), bound, group, 1);
}

int VSocketUDP::leaveMulticastGroup(const VNetAddress& group) {
    if (!isBound())
        return 4;
    const VNetAddress bound = getBoundAddress();
    const VSocketImpl::Use use(*m_impl);
    return use.fd() < 0 ? 4 : changeMembership(use.fd(), bound, group, 0);
}

void VSocketUDP::close(int wait) {
    m_impl->m_lock.Enter();
    bool locked = true;
    const int fd = m_impl->detachDescriptor();
    m_impl->Terminate();
    m_impl->closeDescriptor(fd);
    m_impl->m_bound = 0;
    if (wait && m_impl->isActive() && !m_impl->isCurrentThread()) {
        m_impl->m_lock.Leave();
        locked = false;
        m_impl->Kill();
    }
    const int code = m_impl->m_errorCode.exchange(0);
    if (locked)
        m_impl->m_lock.Leave();
    if (Listener* l = m_listener) {
        if (code != 0)
            l->onUDPError(this, code);
        else
            l->onUDPClosed(this);
    }
}

// ---- options ----

void VSocketUDP::setMulticastTimeToLive(unsigned char ttl) {
    m_impl->setStoredOption(m_impl->m_multicastTTL, ttl, m_impl->perFamilyLevel(),
                            m_impl->multicastHopsName());
}

unsigned char VSocketUDP::getMulticastTimeToLive() const {
    const int value = m_impl->getStoredOption(m_impl->m_multicastTTL, m_impl->perFamilyLevel(),
                                              m_impl->multicastHopsName());
    return static_cast<unsigned char>((value < 0 ? 0 : value) & 0xFF);
}

void VSocketUDP::disableMulticastLoopbackMode(int disable) {
    m_impl->setStoredOption(m_impl->m_multicastLoop, disable ? 0 : 1, m_impl->perFamilyLevel(),
                            m_impl->multicastLoopName());
}

int VSocketUDP::isMulticastLoopbackModeDisabled() const {
    return m_impl->getStoredOption(m_impl->m_multicastLoop, m_impl->perFamilyLevel(),
                                   m_impl->multicastLoopName()) <= 0;
}

void VSocketUDP::setSendBufferSize(int size) { m_impl->setSendBufferSize(size); }
int VSocketUDP::getSendBufferSize() const { return m_impl->getSendBufferSize(); }
void VSocketUDP::setReceiveBufferSize(int size) { m_impl->setReceiveBufferSize(size); }
int VSocketUDP::getReceiveBufferSize() const { return m_impl->getReceiveBufferSize(); }
void VSocketUDP::setReuseAddress(int reuse) { m_impl->setReuseAddress(reuse); }
int VSocketUDP::getReuseAddress() const { return m_impl->getReuseAddress(); }
void VSocketUDP::setMinimumIdleInterval(int ms) { m_impl->setMinimumIdleInterval(ms); }
int VSocketUDP::getMinimumIdleInterval() const { return m_impl->getMinimumIdleInterval(); }
void VSocketUDP::setTrafficClass(unsigned char tc) { m_impl->setTrafficClass(tc); }
unsigned char VSocketUDP::getTrafficClass() const { return m_impl->getTrafficClass(); }

void VSocketUDP::setBroadcast(int on) {
    m_impl->setStoredOption(m_impl->m_broadcast, on ? 1 : 0, SOL_SOCKET, SO_BROADCAST);
}

int VSocketUDP::getBroadcast() const {
    return m_impl->getStoredOption(m_impl->m_broadcast, SOL_SOCKET, SO_BROADCAST) > 0;
}

}  // namespace Vesk
