// Networking of the base library: IPv4/IPv6 endpoint values with name resolution and the host's
// interface lists, and the datagram socket with its own receive thread, built on a socket core
// that owns the descriptor and the stored options. The interface watcher and the TCP streams
// and server (included at the end) rest on the same core.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/vlist.h"
#include "base/vownedlist.h"
#include "base/vstring.h"
#include "system/vclasses.h"
#include "system/vthread.h"

namespace Vesk {

// An IPv4 or IPv6 endpoint: a platform socket address plus the host name it was given as.
// A value: no lock; each object belongs to one thread at a time and is handed over by copy.
// The socket address lives in a 50-byte buffer; this platform's socket addresses carry no
// length byte, so the length is kept beside the buffer.
class VNetAddress {
public:
    static constexpr int RawBufferSize = 50;

    // The 16 bytes of an IPv6 address in network byte order, seen as eight 16-bit groups.
    struct RawIP6Data {
        unsigned short groups[8];
        RawIP6Data();
        bool equals(const RawIP6Data& other) const;
        // None of the eight groups is zero.
        bool isValid() const;
    };

    static const VNetAddress ALL_INTERFACES_IP4;
    static const VNetAddress ALL_INTERFACES_IP6;
    static const VNetAddress ALL_BROADCAST_IP4;

    VNetAddress();
    explicit VNetAddress(const VString& hostOrAddress);
    VNetAddress(const VString& hostOrAddress, unsigned short port);
    VNetAddress(unsigned int packedIP4, unsigned short port);
    VNetAddress(const RawIP6Data& ip6, unsigned short port);
    VNetAddress(const VNetAddress& other);
    VNetAddress(const VNetAddress& other, unsigned short port);
    VNetAddress(const VNetAddress* other, unsigned short port);
    VNetAddress(const sockaddr* address, int length);
    virtual ~VNetAddress();
    VNetAddress& operator=(const VNetAddress& other);

    bool isIP4() const;
    bool isIP6() const;
    bool isValid() const { return isIP4() || isIP6(); }
    bool isUsable() const;
    bool isUsableWithPort() const { return isUsable() && hasPort(); }
    bool hasPort() const { return getPort() != 0; }
    bool hasNoPort() const { return getPort() == 0; }
    unsigned short getPort() const;
    unsigned int getIP4packed() const;
    RawIP6Data getRawIP6Data() const;
    int getRawDataSize() const;
    int getRawSockAddrSize() const { return getRawDataSize(); }
    const sockaddr* getRawSockAddr() const { return reinterpret_cast<const sockaddr*>(m_buffer); }
    // The stored length of the socket address (the BSD length byte).
    unsigned char getRawLength() const { return m_length; }
    const VString& getHost() const { return m_host; }

    VString getAddressString() const;
    VString getHostOrAddressString() const;
    VString getHostOrAddressAndPortString() const;
    VString toString() const { return getHostOrAddressAndPortString(); }
    VString getHostAndAddressString() const;
    VString getHostAndAddressAndPortString() const;
    VString getAddressAndPortString() const;

    bool equalsAddress(const VNetAddress& other) const;
    bool equals(const VNetAddress& other) const;
    bool matches(const VNetAddress& other) const;

    static VNetAddress parseAddressAndPort(const VString& text);
    static VNetAddress parseAddressAndPortWithDefaultPort(const VString& text, int defaultPort);

    static VString getHostName();
    static VNetAddress getLocalHostIP4(unsigned short port = 0);
    static VNetAddress getLocalHostIP6(unsigned short port = 0);
    static void getLocalAddresses(VOwnedList<VNetAddress*>& list);
    static void getLocalAddresses(VOwnedList<VNetAddress*>& list, int includeIP4, int includeIP6,
                                  int includeLoopback);
    static void getBroadcastAddresses(VOwnedList<VNetAddress*>& list, int includeLoopback,
                                      VOwnedList<VNetAddress*>* netmasks);

protected:
    void setAddress(const VNetAddress& other);
    void setPackedIP4(unsigned int ip, unsigned short port);
    void setRawIP6(const RawIP6Data& ip6, unsigned short port);
    void setPort(unsigned short port);
    void setHostOrAddress(const VString& text);
    // Copies a platform socket address of the given length (at most 50 bytes).
    void setSockAddr(const sockaddr* address, int length);
    void setHost(const VString& host) { m_host = host; }

private:
    int family() const;
    unsigned short getPortRaw() const;
    bool sameHost(const VNetAddress& other) const;
    void clearBuffer(int count);

    VString m_host;
    unsigned char m_length = 0;
    alignas(8) unsigned char m_buffer[RawBufferSize];
};

// The same value with chaining setters; the sockets keep their endpoints in it.
class VMutableNetAddress : public VNetAddress {
public:
    VMutableNetAddress();
    explicit VMutableNetAddress(const VString& hostOrAddress);
    VMutableNetAddress(const VString& hostOrAddress, unsigned short port);
    VMutableNetAddress(unsigned int packedIP4, unsigned short port);
    VMutableNetAddress(const RawIP6Data& ip6, unsigned short port);
    VMutableNetAddress(const VNetAddress& other);
    VMutableNetAddress(const VNetAddress* other);
    VMutableNetAddress(const VNetAddress& other, unsigned short port);
    ~VMutableNetAddress() override;
    VMutableNetAddress& operator=(const VNetAddress& other);

    VMutableNetAddress& setAddress(const VNetAddress& other);
    VMutableNetAddress& setHostOrAddress(const VString& text);
    VMutableNetAddress& setPort(unsigned short port);
    VMutableNetAddress& setPackedIP4(unsigned int ip);
    VMutableNetAddress& setRawIP6(const RawIP6Data& ip6);
    VMutableNetAddress& resetIP4();
    VMutableNetAddress& resetIP6();
    // Takes a socket address the platform wrote (getsockname, recvfrom).
    VMutableNetAddress& setSockAddr(const sockaddr* address, int length);
};

// The form built from a platform socket address: IPv4 and IPv6 are copied, anything else
// gives the empty address.
class VNetAddressImpl : public VNetAddress {
public:
    explicit VNetAddressImpl(const sockaddr* address);
};

VString VNetAddress_getAlternativeHostname();

// The socket core: owns the descriptor and the stored options and applies them whenever a
// descriptor is made; the datagram socket, the TCP streams and the TCP server rest on it.
// Threading: the descriptor, the use list and every stored option are private and guarded by
// m_fdLock, a short lock that no blocking call holds, so an option set on one thread and a
// descriptor made on another (a receive thread reconnecting) see each other whole. A thread
// that blocks on the descriptor holds a use of it (Use); closing shuts the socket down first,
// which wakes such a thread, and leaves the close itself to the last user, so a descriptor
// number is never read, written or accepted on after it was closed and reused. The socket
// classes reach the descriptor calls through their implementations, which befriend them.
class VSocketImpl {
public:
    VSocketImpl();
    virtual ~VSocketImpl();
    VSocketImpl(const VSocketImpl&) = delete;
    VSocketImpl& operator=(const VSocketImpl&) = delete;

    virtual VString getSocketName() const = 0;

    int hasDescriptor() const { return getDescriptor() >= 0; }
    int getFamily() const { return m_family.load(); }
    void setFamily(int family) { m_family.store(family); }

    // The options: stored, applied at once when a descriptor exists, read back from it.
    void setSendBufferSize(int size);
    int getSendBufferSize() const;
    void setReceiveBufferSize(int size);
    int getReceiveBufferSize() const;
    void setReuseAddress(int reuse);
    int getReuseAddress() const;
    void setMinimumIdleInterval(int ms);
    int getMinimumIdleInterval() const;
    void setTrafficClass(unsigned char tc);
    unsigned char getTrafficClass() const;

    // Sends every byte (a partial send goes on with the rest), never raising SIGPIPE; with a
    // destination as one datagram. 0, or the system error number (EBADF without descriptor).
    int sendAll(const unsigned char* data, int length, const sockaddr* to = nullptr,
                int toLength = 0) const;

    // A use of the current descriptor for the lifetime of the scope (fd() is -1 without one).
    class Use {
    public:
        explicit Use(const VSocketImpl& core) : m_core(core), m_fd(core.acquireDescriptor()) {}
        ~Use() { m_core.releaseDescriptor(m_fd); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        int fd() const { return m_fd; }

    private:
        const VSocketImpl& m_core;
        const int m_fd;
    };

protected:
    // Makes a descriptor of the family and hands it over with adoptDescriptor; 1 on success.
    virtual int createSocket() = 0;
    // 1 when a descriptor exists afterwards; a new one gets every stored option.
    virtual int ensureSocket();
    // Applies the options a subclass stores (with setStoredOption) to a new descriptor. Called
    // under the descriptor lock: use applyOption, never the locking calls.
    virtual void applyStoredOptions(int fd);
    static void applyOption(int fd, int level, int name, int value);

    // The descriptor now; -1 without one. Only for comparing with a descriptor in use.
    int getDescriptor() const;
    // Hands a new descriptor to the core (under the descriptor lock).
    void adoptDescriptor(int fd);
    // Takes the descriptor out of the core and shuts it down, which wakes a thread blocked in
    // it; the caller then closes it with closeDescriptor.
    int detachDescriptor();
    // Closes a detached descriptor now, or, while a thread still uses it, when that use ends.
    void closeDescriptor(int fd) const;
    // detachDescriptor and closeDescriptor; 1 when there was a descriptor.
    int closeSocket();
    // Closes the descriptor when it is still the core's (a use outlived its closing).
    void closeSocketIf(int fd);
    // A use by hand (Use does this for a scope): -1 without a descriptor; release takes -1.
    int acquireDescriptor() const;
    void releaseDescriptor(int fd) const;
    // An option that is not stored: applied to the descriptor only (0 without one).
    int setIntOption(int level, int name, int value) const;
    // 1 and the value when a descriptor exists and the read succeeds.
    int getIntOption(int level, int name, int& value) const;
    // An option a subclass stores (a field it never touches otherwise): stored and applied
    // under the descriptor lock. The read gives the descriptor's value, or without one (or
    // when the read fails) the stored value, -1 when never set.
    void setStoredOption(int& stored, int value, int level, int name);
    int getStoredOption(const int& stored, int level, int name) const;
    int perFamilyLevel() const;

private:
    void applyIdleInterval(int fd) const;

    mutable std::mutex m_fdLock;
    // Guarded by m_fdLock.
    int m_fd = -1;
    int m_lingerAccepted = 0;
    int m_sendBufferSize = -1;
    int m_receiveBufferSize = -1;
    int m_trafficClass = -1;
    int m_reuse = -1;
    int m_idleInterval = 500;
    // Descriptors in use by blocked threads, with their use counts; closing marks them and the
    // last release closes them.
    struct DescriptorUse {
        int fd;
        int users;
        bool closing;
    };
    mutable std::vector<DescriptorUse> m_uses;

    std::atomic<int> m_family{AF_INET};
};

// A named datagram socket with one listener: binds to a local address, hands every datagram
// and every idle period to the listener on its receive thread ("<name> Thread"), sends to any
// address, joins multicast groups.
// Threading: bind and close are serialised by the socket's lock; send, the options and
// getBoundAddress may be called from any thread. Listener calls are made without the lock, on
// the receive thread except the close notifications, which come on the closing thread.
class VSocketUDP {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onUDPClosed(VSocketUDP* socket) = 0;
        virtual void onUDPError(VSocketUDP* socket, int errorCode) = 0;
        virtual void onUDPReceived(VSocketUDP* socket, const unsigned char* data, int length,
                                   const VNetAddress& sender) = 0;
        virtual void onUDPIdle(VSocketUDP* socket) = 0;
        virtual void onUDPThreadStarted(VSocketUDP* socket) = 0;
        virtual void onUDPThreadEnded(VSocketUDP* socket) = 0;
    };
    class Impl;

    explicit VSocketUDP(const VString& name);
    virtual ~VSocketUDP();
    VSocketUDP(const VSocketUDP&) = delete;
    VSocketUDP& operator=(const VSocketUDP&) = delete;

    void setName(const VString& name) { m_name = name; }
    const VString& getName() const { return m_name; }
    void setListener(Listener* listener) { m_listener = listener; }
    Listener* getListener() const { return m_listener.load(); }

    void setLocalAddress(const VNetAddress& address);
    const VNetAddress& getLocalAddress() const { return m_localAddress; }
    int isBound() const;
    VNetAddress getBoundAddress() const;
    int isIP4() const;
    int isIP6() const;

    int bind(int noThread);
    int send(const VNetAddress& to, const unsigned char* data, int length) const;
    int joinMulticastGroup(const VNetAddress& group);
    int leaveMulticastGroup(const VNetAddress& group);
    void close(int wait);

    void setMulticastTimeToLive(unsigned char ttl);
    unsigned char getMulticastTimeToLive() const;
    void disableMulticastLoopbackMode(int disable);
    int isMulticastLoopbackModeDisabled() const;
    void setSendBufferSize(int size);
    int getSendBufferSize() const;
    void setReceiveBufferSize(int size);
    int getReceiveBufferSize() const;
    void setReuseAddress(int reuse);
    int getReuseAddress() const;
    void setMinimumIdleInterval(int ms);
    int getMinimumIdleInterval() const;
    void setBroadcast(int on);
    int getBroadcast() const;
    void setTrafficClass(unsigned char tc);
    unsigned char getTrafficClass() const;

private:
    VMutableNetAddress m_localAddress;
    VString m_name;
    std::atomic<Listener*> m_listener{nullptr};
    Impl* m_impl;
};

}  // namespace Vesk

#include "system/net_osx_watcher.h"
#include "system/net_osx_tcp.h"
