#include <gtest/gtest.h>

#include "system/net_osx.h"

using Vesk::VMutableNetAddress;
using Vesk::VNetAddress;
using Vesk::VString;

namespace {

struct ParseCase {
    const char* text;
    const char* address;
    int port;
};

}  // namespace

TEST(VNetAddress, ParsesNumericTextForms) {
    const ParseCase cases[] = {
        {" 10.0.0.1 : 99 ", "10.0.0.1", 99}, {"[::1]:8000", "::1", 8000}, {"::1", "::1", 0},
        {"[::1]", "::1", 0},                  {"1.2.3.4:70000", "1.2.3.4", 4464},
        {"127.0.0.1", "127.0.0.1", 0},
    };
    for (const ParseCase& c : cases) {
        const VNetAddress a = VNetAddress::parseAddressAndPort(c.text);
        EXPECT_EQ(a.getAddressString(), c.address) << c.text;
        EXPECT_EQ(a.getPort(), c.port) << c.text;
        EXPECT_TRUE(a.getHost().isEmpty()) << c.text;
    }
    EXPECT_EQ(VNetAddress::parseAddressAndPort(" 10.0.0.1 : 99 ").toString(), "10.0.0.1:99");
    EXPECT_EQ(VNetAddress::parseAddressAndPort("[::1]:8000").toString(), "::1:8000");
}

TEST(VNetAddress, DefaultPortAppliesOnlyToUsableAddressesWithoutPort) {
    EXPECT_EQ(VNetAddress::parseAddressAndPortWithDefaultPort("1.2.3.4", 9000).getPort(), 9000);
    EXPECT_EQ(VNetAddress::parseAddressAndPortWithDefaultPort("1.2.3.4:80", 9000).getPort(), 80);
    EXPECT_EQ(VNetAddress::parseAddressAndPortWithDefaultPort("0.0.0.0", 9000).getPort(), 0);
}

TEST(VNetAddress, AnyAddressWithPortIsValidButNotUsable) {
    const VNetAddress a(VNetAddress::ALL_INTERFACES_IP4, 5000);
    EXPECT_TRUE(a.isIP4());
    EXPECT_TRUE(a.isValid());
    EXPECT_FALSE(a.isUsable());
    EXPECT_EQ(a.toString(), "0.0.0.0:5000");
    EXPECT_FALSE(VNetAddress::ALL_INTERFACES_IP4.isValid());
    EXPECT_TRUE(VNetAddress::ALL_INTERFACES_IP6.isIP6());
    EXPECT_FALSE(VNetAddress::ALL_INTERFACES_IP6.isUsable());
    EXPECT_EQ(VNetAddress::ALL_BROADCAST_IP4.getAddressString(), "255.255.255.255");
}

TEST(VNetAddress, PrintsPackedAndLocalHostForms) {
    const VNetAddress a(0x7F000001u, 80);
    EXPECT_EQ(a.getAddressString(), "127.0.0.1");
    EXPECT_EQ(a.getIP4packed(), 0x7F000001u);
    EXPECT_EQ(a.getRawSockAddrSize(), 16);
    EXPECT_EQ(VNetAddress::getLocalHostIP4(80).getHostAndAddressAndPortString(),
              "localhost[127.0.0.1]:80");
    const VNetAddress six = VNetAddress::getLocalHostIP6(7);
    EXPECT_EQ(six.getAddressAndPortString(), "::1:7");
    EXPECT_EQ(six.getRawSockAddrSize(), 28);
    EXPECT_FALSE(six.getRawIP6Data().isValid());
    EXPECT_EQ(VNetAddress().getRawSockAddrSize(), 50);
}

TEST(VNetAddress, ZeroIP6IsValidButNotUsable) {
    const VNetAddress a(VNetAddress::RawIP6Data(), 0);
    EXPECT_TRUE(a.isIP6());
    EXPECT_TRUE(a.isValid());
    EXPECT_FALSE(a.isUsable());
}

TEST(VNetAddress, ComparesAddressesAndHosts) {
    EXPECT_FALSE(VNetAddress("0.0.0.0").equalsAddress(VNetAddress("0.0.0.0")));
    VMutableNetAddress printer;
    VMutableNetAddress printer2;
    printer.setAddress(VNetAddress("Printer.invalid", 1));
    printer2.setAddress(VNetAddress("printer.invalid", 2));
    EXPECT_TRUE(printer.equalsAddress(printer2));
    const VNetAddress a(0x0A000001u, 80);
    EXPECT_TRUE(a.matches(VNetAddress(0x0A000001u, 0)));
    EXPECT_FALSE(a.matches(VNetAddress(0x0A000001u, 81)));
    EXPECT_FALSE(a.equalsAddress(VNetAddress::getLocalHostIP6()));
    EXPECT_TRUE(a.equals(VNetAddress("10.0.0.1", 80)));
}

// A name that does not resolve must never become the any-address: a datagram to 0.0.0.0 is
// delivered to this host.
TEST(VNetAddress, UnresolvedHostIsInvalidAndKeepsItsName) {
    const VNetAddress a("no-such-host.invalid", 80);
    EXPECT_EQ(a.getHost(), "no-such-host.invalid");
    EXPECT_FALSE(a.isValid());
    EXPECT_FALSE(a.isUsable());
    EXPECT_EQ(a.getHostAndAddressString(), "no-such-host.invalid");
    VMutableNetAddress m(0x01020304u, 9);
    m.setHostOrAddress("no-such-host.invalid");
    EXPECT_FALSE(m.isValid());
    EXPECT_EQ(VNetAddress::parseAddressAndPort("no-such-host.invalid:abc").getPort(), 0);
}

TEST(VNetAddress, ResolvingNumericTextKeepsHostEmptyAndIP4Port) {
    VMutableNetAddress m(0x01020304u, 77);
    m.setHostOrAddress("10.1.2.3");
    EXPECT_EQ(m.getAddressAndPortString(), "10.1.2.3:77");
    EXPECT_TRUE(m.getHost().isEmpty());
    m.resetIP6().setPort(5);
    EXPECT_TRUE(m.isIP6());
    EXPECT_EQ(m.getPort(), 5);
    m.resetIP4();
    EXPECT_FALSE(m.isValid());
    EXPECT_EQ(m.setPackedIP4(0x7F000001u).setPort(3).toString(), "127.0.0.1:3");
}

TEST(VNetAddress, LocalhostResolvesByName) {
    const VNetAddress a("localhost", 9);
    EXPECT_TRUE(a.isUsable());
    EXPECT_EQ(a.getHost(), "localhost");
    EXPECT_EQ(a.getPort(), 9);
}

TEST(VNetAddress, ListsInterfaceAddresses) {
    Vesk::VOwnedList<VNetAddress*> list;
    VNetAddress::getLocalAddresses(list, 0, 0, 1);
    EXPECT_EQ(list.getCount(), 0);
    VNetAddress::getLocalAddresses(list, 1, 0, 1);
    bool loopback = false;
    for (int i = 0; i < list.getCount(); ++i) {
        EXPECT_TRUE(list[i]->isIP4());
        loopback = loopback || list[i]->getIP4packed() == 0x7F000001u;
    }
    EXPECT_TRUE(loopback);
    VNetAddress::getLocalAddresses(list, 1, 1, 0);
    for (int i = 0; i < list.getCount(); ++i)
        EXPECT_NE(list[i]->getIP4packed(), 0x7F000001u);
    Vesk::VOwnedList<VNetAddress*> broadcast;
    Vesk::VOwnedList<VNetAddress*> masks;
    VNetAddress::getBroadcastAddresses(broadcast, 1, &masks);
    EXPECT_EQ(broadcast.getCount(), masks.getCount());
}

TEST(VNetAddress, ShortHostNameHasNoDomain) {
    const VString name = VNetAddress::getHostName();
    EXPECT_LT(name.indexOf('.'), 0);
    EXPECT_TRUE(Vesk::VNetAddress_getAlternativeHostname().isEmpty());
}
