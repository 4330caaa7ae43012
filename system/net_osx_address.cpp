// Endpoint values: parsing, printing, resolving and the host's interface lists.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "system/net_osx.h"

namespace Vesk {

namespace {

sockaddr_in readIP4(const unsigned char* buffer) {
    sockaddr_in a;
    std::memcpy(&a, buffer, sizeof a);
    return a;
}

sockaddr_in6 readIP6(const unsigned char* buffer) {
    sockaddr_in6 a;
    std::memcpy(&a, buffer, sizeof a);
    return a;
}

VNetAddress makeAllInterfacesIP6() {
    return VNetAddress(VNetAddress::RawIP6Data(), 0);
}

}  // namespace

const VNetAddress VNetAddress::ALL_INTERFACES_IP4;
const VNetAddress VNetAddress::ALL_INTERFACES_IP6 = makeAllInterfacesIP6();
const VNetAddress VNetAddress::ALL_BROADCAST_IP4(0xFFFFFFFFu, 0);

VNetAddress::RawIP6Data::RawIP6Data() { std::memset(groups, 0, sizeof groups); }

bool VNetAddress::RawIP6Data::equals(const RawIP6Data& other) const {
    return std::memcmp(groups, other.groups, sizeof groups) == 0;
}

bool VNetAddress::RawIP6Data::isValid() const {
    for (unsigned short g : groups)
        if (g == 0)
            return false;
    return true;
}

VNetAddress::VNetAddress() { std::memset(m_buffer, 0, sizeof m_buffer); }

VNetAddress::VNetAddress(const VString& hostOrAddress) : VNetAddress() {
    setHostOrAddress(hostOrAddress);
    setPort(0);
}

VNetAddress::VNetAddress(const VString& hostOrAddress, unsigned short port) : VNetAddress() {
    setHostOrAddress(hostOrAddress);
    setPort(port);
}

VNetAddress::VNetAddress(unsigned int packedIP4, unsigned short port) : VNetAddress() {
    setPackedIP4(packedIP4, port);
}

VNetAddress::VNetAddress(const RawIP6Data& ip6, unsigned short port) : VNetAddress() {
    setRawIP6(ip6, port);
}

VNetAddress::VNetAddress(const VNetAddress& other) : VNetAddress() { setAddress(other); }

VNetAddress::VNetAddress(const VNetAddress& other, unsigned short port) : VNetAddress() {
    setAddress(other);
    setPort(port);
}

VNetAddress::VNetAddress(const VNetAddress* other, unsigned short port) : VNetAddress() {
    setAddress(other ? *other : ALL_INTERFACES_IP4);
    setPort(port);
}

VNetAddress::VNetAddress(const sockaddr* address, int length) : VNetAddress() {
    setSockAddr(address, length);
}

VNetAddress::~VNetAddress() = default;

VNetAddress& VNetAddress::operator=(const VNetAddress& other) {
    if (this != &other)
        setAddress(other);
    return *this;
}

int VNetAddress::family() const {
    sa_family_t f;
    std::memcpy(&f, m_buffer, sizeof f);
    return f;
}

bool VNetAddress::isIP4() const { return family() == AF_INET; }

bool VNetAddress::isIP6() const {
    return family() == AF_INET6 && m_length >= sizeof(sockaddr_in6);
}

bool VNetAddress::isUsable() const {
    if (isIP4())
        return getIP4packed() != 0;
    if (isIP6()) {
        const RawIP6Data raw = getRawIP6Data();
        return !raw.equals(RawIP6Data());
    }
    return false;
}

unsigned short VNetAddress::getPort() const {
    if (isIP4())
        return ntohs(readIP4(m_buffer).sin_port);
    if (isIP6())
        return ntohs(readIP6(m_buffer).sin6_port);
    return 0;
}

unsigned int VNetAddress::getIP4packed() const {
    return isIP4() ? ntohl(readIP4(m_buffer).sin_addr.s_addr) : 0;
}

VNetAddress::RawIP6Data VNetAddress::getRawIP6Data() const {
    RawIP6Data raw;
    if (isIP6()) {
        const sockaddr_in6 a = readIP6(m_buffer);
        std::memcpy(raw.groups, &a.sin6_addr, sizeof raw.groups);
    }
    return raw;
}

int VNetAddress::getRawDataSize() const {
    if (isIP4())
        return sizeof(sockaddr_in);
    if (isIP6())
        return sizeof(sockaddr_in6);
    return RawBufferSize;
}

void VNetAddress::clearBuffer(int count) { std::memset(m_buffer, 0, count); }

void VNetAddress::setSockAddr(const sockaddr* address, int length) {
    if (!address || length <= 0)
        return;
    if (length > RawBufferSize)
        length = RawBufferSize;
    std::memcpy(m_buffer, address, length);
    m_length = static_cast<unsigned char>(length);
}

void VNetAddress::setAddress(const VNetAddress& other) {
    m_host = other.m_host;
    const int size = other.isIP4() ? int(sizeof(sockaddr_in))
                     : other.isIP6() ? int(sizeof(sockaddr_in6))
                                     : RawBufferSize;
    std::memcpy(m_buffer, other.m_buffer, size);
    m_length = other.m_length;
}

void VNetAddress::setPackedIP4(unsigned int ip, unsigned short port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    std::memcpy(m_buffer, &a, sizeof a);
    m_length = sizeof a;
}

void VNetAddress::setRawIP6(const RawIP6Data& ip6, unsigned short port) {
    sockaddr_in6 a;
    std::memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    std::memcpy(&a.sin6_addr, ip6.groups, sizeof ip6.groups);
    std::memcpy(m_buffer, &a, sizeof a);
    m_length = sizeof a;
}

void VNetAddress::setPort(unsigned short port) {
    if (isIP4()) {
        sockaddr_in a = readIP4(m_buffer);
        a.sin_port = htons(port);
        std::memcpy(m_buffer, &a, sizeof a);
    } else if (isIP6()) {
        sockaddr_in6 a = readIP6(m_buffer);
        a.sin6_port = htons(port);
        std::memcpy(m_buffer, &a, sizeof a);
    } else if (m_host.isEmpty()) {
        setPackedIP4(0, port);
    }
    // A host name that did not resolve stays invalid: turning it into the any-address would
    // make a send to it a datagram to 0.0.0.0, which this platform delivers locally.
}

void VNetAddress::setHostOrAddress(const VString& text) {
    m_length = 0;
    const VString service = VString::fromInt(isIP4() ? int(getPortRaw()) : 0);
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* results = nullptr;
    bool resolved = false;
    if (getaddrinfo(text.toUTF8(), service.toUTF8(), &hints, &results) == 0) {
        for (addrinfo* r = results; r; r = r->ai_next) {
            if (r->ai_family != AF_INET && r->ai_family != AF_INET6)
                continue;
            clearBuffer(RawBufferSize);
            setSockAddr(r->ai_addr, int(r->ai_addrlen));
            resolved = true;
        }
        freeaddrinfo(results);
    }
    if (!resolved) {
        // An unresolved name leaves no address behind (see setPort).
        clearBuffer(RawBufferSize);
        m_length = 0;
        m_host = text;
        return;
    }
    m_host = getAddressString().equalsIgnoreCase(text) ? VString() : text;
}

unsigned short VNetAddress::getPortRaw() const {
    return ntohs(readIP4(m_buffer).sin_port);
}

VString VNetAddress::getAddressString() const {
    char text[100];
    if (isIP4()) {
        const sockaddr_in a = readIP4(m_buffer);
        if (inet_ntop(AF_INET, &a.sin_addr, text, sizeof text))
            return VString(text);
    } else if (isIP6()) {
        const sockaddr_in6 a = readIP6(m_buffer);
        if (inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text))
            return VString(text);
    }
    return VString();
}

namespace {

VString withPort(VString text, unsigned short port) {
    if (port != 0) {
        text += ":";
        text += VString::fromInt(int(port));
    }
    return text;
}

}  // namespace

VString VNetAddress::getHostOrAddressString() const {
    return m_host.isEmpty() ? getAddressString() : m_host;
}

VString VNetAddress::getHostOrAddressAndPortString() const {
    return withPort(getHostOrAddressString(), getPort());
}

VString VNetAddress::getHostAndAddressString() const {
    if (m_host.isEmpty())
        return getAddressString();
    if (!isUsable())
        return m_host;
    VString text = m_host;
    text += "[";
    text += getAddressString();
    text += "]";
    return text;
}

VString VNetAddress::getHostAndAddressAndPortString() const {
    return withPort(getHostAndAddressString(), getPort());
}

VString VNetAddress::getAddressAndPortString() const {
    return withPort(getAddressString(), getPort());
}

bool VNetAddress::sameHost(const VNetAddress& other) const {
    return !m_host.isEmpty() && m_host.equalsIgnoreCase(other.m_host);
}

bool VNetAddress::equalsAddress(const VNetAddress& other) const {
    if (isUsable() && other.isUsable()) {
        if (isIP4() && other.isIP4())
            return getIP4packed() == other.getIP4packed();
        if (isIP6() && other.isIP6())
            return getRawIP6Data().equals(other.getRawIP6Data());
        return false;
    }
    return sameHost(other);
}

bool VNetAddress::equals(const VNetAddress& other) const {
    return getPort() == other.getPort() && equalsAddress(other);
}

bool VNetAddress::matches(const VNetAddress& other) const {
    if (isValid() && other.isValid()) {
        if (hasPort() && other.hasPort() && getPort() != other.getPort())
            return false;
        if (isUsable() && other.isUsable())
            return equalsAddress(other);
    }
    return sameHost(other);
}

VNetAddress VNetAddress::parseAddressAndPort(const VString& input) {
    VString text = input.removeWhiteSpace();
    const int first = text.indexOf(':');
    const int last = text.lastIndexOf(':');
    unsigned short port = 0;
    if (first >= 0 && first == last) {
        port = static_cast<unsigned short>(text.substr(last + 1).parseIntDef(0));
        text = text.substr(0, last);
    } else if (first >= 0) {
        if (last >= 2 && text[last - 1] == ']') {
            port = static_cast<unsigned short>(text.substr(last + 1).parseIntDef(0));
            text = text.substr(0, last);
        }
        if (!text.isEmpty() && text.startsWith('[') && text.endsWith(']'))
            text = text.substr(1, text.length() - 2);
    }
    return VNetAddress(text, port);
}

VNetAddress VNetAddress::parseAddressAndPortWithDefaultPort(const VString& text,
                                                            int defaultPort) {
    VNetAddress address = parseAddressAndPort(text);
    if (address.isUsable() && address.hasNoPort())
        address.setPort(static_cast<unsigned short>(defaultPort));
    return address;
}

VString VNetAddress::getHostName() {
    char name[1024];
    if (gethostname(name, sizeof name) != 0)
        return VString();
    name[sizeof name - 1] = 0;
    VString text(name);
    const int dot = text.indexOf('.');
    if (dot >= 0)
        text = text.substr(0, dot);
    text = text.trim();
    if (text.isEmpty() || text.indexOf('(') >= 0 || text.indexOf(')') >= 0)
        return VString();
    return text;
}

VNetAddress VNetAddress::getLocalHostIP4(unsigned short port) {
    VNetAddress address(0x7F000001u, port);
    address.m_host = "localhost";
    return address;
}

VNetAddress VNetAddress::getLocalHostIP6(unsigned short port) {
    sockaddr_in6 loopback;
    std::memset(&loopback, 0, sizeof loopback);
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    VNetAddress address(VNetAddressImpl(reinterpret_cast<sockaddr*>(&loopback)), port);
    address.m_host = "localhost";
    return address;
}

void VNetAddress::getLocalAddresses(VOwnedList<VNetAddress*>& list) {
    getLocalAddresses(list, 1, 1, 1);
}

void VNetAddress::getLocalAddresses(VOwnedList<VNetAddress*>& list, int includeIP4,
                                    int includeIP6, int includeLoopback) {
    list.clear();
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return;
    for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
        VNetAddress* address = new VNetAddressImpl(i->ifa_addr);
        const bool loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if (address->isValid() && (address->isIP6() || includeIP4) &&
            (!address->isIP6() || includeIP6) && (!loopback || includeLoopback))
            list.add(address);
        else
            delete address;
    }
    freeifaddrs(interfaces);
}

void VNetAddress::getBroadcastAddresses(VOwnedList<VNetAddress*>& list, int includeLoopback,
                                        VOwnedList<VNetAddress*>* netmasks) {
    list.clear();
    if (netmasks)
        netmasks->clear();
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return;
    for (ifaddrs* i = interfaces; i; i = i->ifa_next) {
        const sockaddr* broadcast = (i->ifa_flags & IFF_BROADCAST) ? i->ifa_broadaddr : nullptr;
        if (!broadcast || broadcast->sa_family != AF_INET)
            continue;
        if ((i->ifa_flags & IFF_LOOPBACK) && !includeLoopback)
            continue;
        VNetAddress* address = new VNetAddressImpl(broadcast);
        if (!address->isValid()) {
            delete address;
            continue;
        }
        list.add(address);
        if (netmasks) {
            const sockaddr* mask =
                i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET ? i->ifa_netmask : nullptr;
            netmasks->add(new VNetAddressImpl(mask));
        }
    }
    freeifaddrs(interfaces);
}

VNetAddressImpl::VNetAddressImpl(const sockaddr* address) {
    if (!address)
        return;
    if (address->sa_family == AF_INET6)
        setSockAddr(address, sizeof(sockaddr_in6));
    else if (address->sa_family == AF_INET)
        setSockAddr(address, sizeof(sockaddr_in));
}

VString VNetAddress_getAlternativeHostname() { return VString(); }

// ---- VMutableNetAddress ----

VMutableNetAddress::VMutableNetAddress() : VNetAddress(ALL_INTERFACES_IP4) {}
VMutableNetAddress::VMutableNetAddress(const VString& hostOrAddress)
    : VNetAddress(hostOrAddress) {}
VMutableNetAddress::VMutableNetAddress(const VString& hostOrAddress, unsigned short port)
    : VNetAddress(hostOrAddress, port) {}
VMutableNetAddress::VMutableNetAddress(unsigned int packedIP4, unsigned short port)
    : VNetAddress(packedIP4, port) {}
VMutableNetAddress::VMutableNetAddress(const RawIP6Data& ip6, unsigned short port)
    : VNetAddress(ip6, port) {}
VMutableNetAddress::VMutableNetAddress(const VNetAddress& other) : VNetAddress(other) {}
VMutableNetAddress::VMutableNetAddress(const VNetAddress* other)
    : VNetAddress(other ? *other : ALL_INTERFACES_IP4) {}
VMutableNetAddress::VMutableNetAddress(const VNetAddress& other, unsigned short port)
    : VNetAddress(other, port) {}
VMutableNetAddress::~VMutableNetAddress() = default;

VMutableNetAddress& VMutableNetAddress::operator=(const VNetAddress& other) {
    return setAddress(other);
}

VMutableNetAddress& VMutableNetAddress::setAddress(const VNetAddress& other) {
    if (this != &other)
        VNetAddress::setAddress(other);
    return *this;
}

VMutableNetAddress& VMutableNetAddress::setHostOrAddress(const VString& text) {
    VNetAddress::setHostOrAddress(text);
    return *this;
}

VMutableNetAddress& VMutableNetAddress::setPort(unsigned short port) {
    VNetAddress::setPort(port);
    return *this;
}

VMutableNetAddress& VMutableNetAddress::setPackedIP4(unsigned int ip) {
    VNetAddress::setPackedIP4(ip, getPort());
    return *this;
}

VMutableNetAddress& VMutableNetAddress::setRawIP6(const RawIP6Data& ip6) {
    VNetAddress::setRawIP6(ip6, getPort());
    return *this;
}

VMutableNetAddress& VMutableNetAddress::resetIP4() { return setAddress(ALL_INTERFACES_IP4); }

VMutableNetAddress& VMutableNetAddress::resetIP6() { return setAddress(ALL_INTERFACES_IP6); }

VMutableNetAddress& VMutableNetAddress::setSockAddr(const sockaddr* address, int length) {
    VNetAddress::setSockAddr(address, length);
    return *this;
}

}  // namespace Vesk
