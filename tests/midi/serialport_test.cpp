#include "midi/serialport.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/vinifile.h"
#include "base/vxml.h"
#include "platform/serial_ports.h"
#include "tests/support/captured_lines.h"
#include "tests/support/eventually.h"
#include "tests/support/pseudo_terminal.h"

using namespace Tr;
using qxtest::eventually;
using qxtest::PseudoTerminal;
using qxtest::descriptorsOn;
using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VXmlElement;

namespace {

int entriesIn(const char* folder) {
    int count = 0;
    DIR* dir = opendir(folder);
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

class Requester : public Device::Requester {};

// The serial-port managers of these tests start the hotplug watcher; its thread has to end
// before the platform stand-in's statics go away at exit.
class HotplugWatcherCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        if (HotplugWatcher::isInstanceAllocated())
            delete HotplugWatcher::instance();
    }
};
::testing::Environment* const hotplugWatcherCleanup =
    ::testing::AddGlobalTestEnvironment(new HotplugWatcherCleanup);

// Collects the bytes it is handed.
class DataCollector : public SerialPort::Listener {
public:
    void onSerialData(SerialPort&, const unsigned char* data, int length) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    }
    std::string bytes() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_bytes;
    }
    bool waitFor(size_t count) {
        return eventually([&] { return bytes().size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::string m_bytes;
};

// A serial-port manager that lists only the test's pseudo-terminals.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isOpen());
        qxplatform::serialPortResetForTesting();
        qxplatform::serialPortIncludeSystemForTesting(false);
        qxplatform::serialPortAddForTesting(pty.path);
        manager = new SerialPortManager();
        manager->refresh(1);
        port = SerialPort::cast(manager->getDevice(VString(pty.path.c_str()), 1, 0, 0));
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->getState(), Device::Closed);
    }
    void TearDown() override {
        delete manager;
        qxplatform::serialPortResetForTesting();
    }

    PseudoTerminal pty;
    SerialPortManager* manager = nullptr;
    SerialPort* port = nullptr;
    Requester a, b;
};

// ---- Configuration ------------------------------------------------------------------------------

TEST_F(SerialPortTest, ParametersReachTheTerminal) {
    termios initial;
    ASSERT_TRUE(pty.slaveSettings(initial));
    struct Case {
        int baudRate;
        int dataBits;
        SerialPort::Parity parity;
        SerialPort::StopBits stopBits;
        speed_t speed;
    } cases[] = {
        {9600, 7, SerialPort::ParityEven, SerialPort::StopBitsTwo, B9600},
        {115200, 8, SerialPort::ParityNone, SerialPort::StopBitsOne, B115200},
        {1200, 5, SerialPort::ParityOdd, SerialPort::StopBitsOne, B1200},
        {50, 6, SerialPort::ParityEven, SerialPort::StopBitsTwo, B50},
        {230400, 8, SerialPort::ParityNone, SerialPort::StopBitsOne, B230400},
    };
    for (const Case& c : cases) {
        port->setPortParams(c.baudRate, c.dataBits, c.parity, c.stopBits, 512, 0);
        ASSERT_EQ(port->open(&a, Device::ModeBoth), 1) << c.baudRate;
        termios t;
        ASSERT_TRUE(pty.slaveSettings(t));
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baudRate;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baudRate;
        // A pseudo-terminal always keeps 8 data bits without parity (the driver resets CSIZE and
        // PARENB), so the size and the parity switch cannot be read back here; the odd/even
        // choice and the stop bits can.
        if (c.parity != SerialPort::ParityNone) {
            EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == SerialPort::ParityOdd) << c.baudRate;
        }
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits == SerialPort::StopBitsTwo) << c.baudRate;
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        port->close(&a, Device::ModeBoth);
    }

    // 31250 baud (MIDI) keeps the speed the terminal had.
    PseudoTerminal fresh;
    ASSERT_TRUE(fresh.isOpen());
    qxplatform::serialPortAddForTesting(fresh.path);
    manager->refresh(1);
    SerialPort* midi = SerialPort::cast(manager->getDevice(VString(fresh.path.c_str()), 1, 0, 0));
    ASSERT_NE(midi, nullptr);
    midi->setPortParams(31250, 8, SerialPort::ParityNone, SerialPort::StopBitsOne, 512, 0);
    ASSERT_EQ(midi->open(&a, Device::ModeBoth), 1);
    termios t;
    ASSERT_TRUE(fresh.slaveSettings(t));
    EXPECT_EQ(cfgetospeed(&t), cfgetospeed(&initial));
    midi->close(&a, Device::ModeBoth);
}

TEST_F(SerialPortTest, IllegalParametersLeaveThePortClosed) {
    struct Case {
        int baudRate;
        int dataBits;
        int parity;
        int stopBits;
        const char* line;
    } cases[] = {
        {14400, 8, 0, 0, "Illegal baud rate 14400"},
        {9600, 9, 0, 0, "Illegal data bits 9"},
        {9600, 8, 0, 1, "Illegal stop bits 1"},
        {9600, 8, 3, 0, "Illegal parity 3"},
        {9600, 8, 4, 0, "Illegal parity 4"},
    };
    for (const Case& c : cases) {
        CapturedLines lines;
        port->setPortParams(c.baudRate, c.dataBits, static_cast<SerialPort::Parity>(c.parity),
                            static_cast<SerialPort::StopBits>(c.stopBits), 512, 0);
        EXPECT_EQ(port->open(&a, Device::ModeBoth), 0) << c.line;
        EXPECT_EQ(port->getState(), Device::Closed) << c.line;
        EXPECT_EQ(lines.count(c.line), 1) << c.line;
        EXPECT_FALSE(port->isPortOpen());
        EXPECT_EQ(descriptorsOn(pty.path), 0) << c.line;
        port->close(&a, Device::ModeBoth);
    }
}

TEST_F(SerialPortTest, PortThatCannotBeOpenedReportsIt) {
    PseudoTerminal other;
    const std::string path = other.path;
    qxplatform::serialPortAddForTesting(path);
    manager->refresh(1);
    Device* device = manager->getDevice(VString(path.c_str()), 1, 0, 0);
    ASSERT_NE(device, nullptr);
    other.closeMaster();  // the slave path goes with it
    CapturedLines lines;
    EXPECT_EQ(device->open(&a, Device::ModeBoth), 0);
    EXPECT_EQ(lines.count("Unable to open serial port " + path + ", errno"), 1);
    EXPECT_EQ(device->open(&a, Device::ModeBoth | Device::ModePendingOnFailure), 1);
    EXPECT_EQ(device->getState(), Device::Pending);
}

// ---- Data -------------------------------------------------------------------------------------------

TEST_F(SerialPortTest, BytesTravelBothWays) {
    DataCollector collector;
    port->addListener(&collector);
    ASSERT_EQ(port->open(&a, Device::ModeBoth), 1);
    EXPECT_EQ(port->getState(), Device::Open);

    const std::string in("\x90\x3C\x40\x00\xFF\n\r", 7);
    ASSERT_TRUE(pty.send(in));
    ASSERT_TRUE(collector.waitFor(in.size()));
    EXPECT_EQ(collector.bytes(), in);

    const std::string out("\xF0\x7E\x00\xF7\n", 5);
    EXPECT_EQ(port->write(reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size())), 5);
    EXPECT_EQ(port->write(VString("text")), 4);
    EXPECT_EQ(port->flush(), 0);
    EXPECT_EQ(pty.receive(9), out + "text");
    port->removeListener(&collector);
}

TEST_F(SerialPortTest, LongWritesArriveWholeAndInOrder) {
    ASSERT_EQ(port->open(&a, Device::ModeOutput), 1);
    std::string message;
    for (int i = 0; i < 300000; ++i)
        message += static_cast<char>('a' + i % 26);
    std::string received;
    std::thread reader([&] { received = pty.receive(message.size(), 60000); });
    // Far more than the terminal buffers: the write goes out in parts.
    EXPECT_EQ(port->write(reinterpret_cast<const unsigned char*>(message.data()), static_cast<int>(message.size())),
              static_cast<int>(message.size()));
    reader.join();
    EXPECT_TRUE(received == message);
}

TEST_F(SerialPortTest, SecondSideReusesTheOpenDescriptor) {
    DataCollector collector;
    port->addListener(&collector);
    ASSERT_EQ(port->open(&a, Device::ModeOutput), 1);
    EXPECT_EQ(port->getState(), Device::OutputOpen);
    ASSERT_EQ(port->open(&b, Device::ModeInput), 1);
    EXPECT_EQ(port->getState(), Device::Open);
    EXPECT_EQ(descriptorsOn(pty.path), 1);

    // Closing the output while the input stays only stops writing.
    ASSERT_EQ(port->close(&a, Device::ModeBoth), 1);
    EXPECT_EQ(port->getState(), Device::InputOpen);
    EXPECT_EQ(descriptorsOn(pty.path), 1);
    EXPECT_EQ(port->write(VString("x")), 0);
    ASSERT_TRUE(pty.send("still"));
    EXPECT_TRUE(collector.waitFor(5));

    ASSERT_EQ(port->close(&b, Device::ModeBoth), 1);
    EXPECT_EQ(port->getState(), Device::Closed);
    EXPECT_EQ(descriptorsOn(pty.path), 0);
    port->removeListener(&collector);
}

TEST_F(SerialPortTest, AliasesWriteThroughTheirRealPort) {
    Device* alias = manager->createAlias(VString("Printer"), port);
    Device* unbound = manager->createAlias(VString("Nothing"), nullptr);
    SerialPort* aliasPort = SerialPort::cast(alias);
    ASSERT_NE(aliasPort, nullptr);
    ASSERT_EQ(alias->open(&a, Device::ModeOutput), 1);
    EXPECT_EQ(port->getState(), Device::OutputOpen);
    EXPECT_EQ(aliasPort->write(VString("via alias")), 9);
    EXPECT_EQ(pty.receive(9), "via alias");
    EXPECT_EQ(SerialPort::cast(unbound)->write(VString("lost")), 0);

    // Listeners belong on the real port.
    DataCollector collector;
    aliasPort->addListener(&collector);
    ASSERT_EQ(alias->open(&a, Device::ModeBoth), 1);
    ASSERT_TRUE(pty.send("abc"));
    DataCollector onPort;
    port->addListener(&onPort);
    ASSERT_TRUE(pty.send("def"));
    EXPECT_TRUE(onPort.waitFor(3));
    EXPECT_EQ(collector.bytes(), "");
    port->removeListener(&onPort);
    alias->close(&a, Device::ModeBoth);
}

TEST_F(SerialPortTest, ListenerMayCloseThePortFromTheReaderThread) {
    class Closing : public SerialPort::Listener {
    public:
        explicit Closing(Device::Requester* requester) : requester(requester) {}
        void onSerialData(SerialPort& port, const unsigned char*, int) override {
            port.close(requester, Device::ModeBoth);
        }
        Device::Requester* requester;
    } closing(&a);
    port->addListener(&closing);
    ASSERT_EQ(port->open(&a, Device::ModeBoth), 1);
    ASSERT_TRUE(pty.send("go"));
    EXPECT_TRUE(eventually([&] { return port->getState() == Device::Closed; }));
    EXPECT_TRUE(eventually([&] { return descriptorsOn(pty.path) == 0; }));
    port->removeListener(&closing);
}

// ---- Losing the port ------------------------------------------------------------------------------

TEST_F(SerialPortTest, HangUpMakesTheOpenPortPending) {
    Device* alias = manager->createAlias(VString("Modem"), port);
    ASSERT_EQ(port->open(&a, Device::ModeBoth), 1);
    pty.closeMaster();
    EXPECT_TRUE(eventually([&] { return port->getState() == Device::Pending; }));
    EXPECT_EQ(alias->getState(), Device::Pending);
    EXPECT_FALSE(port->isPortOpen());
    EXPECT_EQ(descriptorsOn(pty.path), 0);
    EXPECT_EQ(port->write(VString("x")), 0);
    EXPECT_TRUE(port->isRequestedBy(&a));
}

TEST_F(SerialPortTest, HangUpOfAnInputOnlyPortLeavesItPendingForInput) {
    ASSERT_EQ(port->open(&a, Device::ModeInput), 1);
    pty.closeMaster();
    EXPECT_TRUE(eventually([&] { return port->getState() == Device::PendingInput; }));
}

TEST_F(SerialPortTest, PortThatGoesAndComesBackIsReopened) {
    DataCollector collector;
    port->addListener(&collector);
    ASSERT_EQ(port->open(&a, Device::ModeBoth), 1);
    qxplatform::serialPortRemoveForTesting(pty.path);
    manager->refresh(1);
    EXPECT_EQ(port->getState(), Device::Pending);
    EXPECT_EQ(descriptorsOn(pty.path), 0);

    qxplatform::serialPortAddForTesting(pty.path);
    manager->refresh(1);
    EXPECT_EQ(port->getState(), Device::Open);
    EXPECT_EQ(descriptorsOn(pty.path), 1);
    ASSERT_TRUE(pty.send("back"));
    EXPECT_TRUE(collector.waitFor(4));
    port->removeListener(&collector);
}

TEST_F(SerialPortTest, FailedEnumerationKeepsOpenPortsOpen) {
    ASSERT_EQ(port->open(&a, Device::ModeBoth), 1);
    CapturedLines lines;
    qxplatform::serialPortFailForTesting(true);
    manager->refresh(1);
    qxplatform::serialPortFailForTesting(false);
    EXPECT_EQ(lines.count("IOServiceGetMatchingServices failed"), 1);
    EXPECT_EQ(port->getState(), Device::Open);
    EXPECT_EQ(port->write(VString("ok")), 2);
    EXPECT_EQ(pty.receive(2), "ok");
}

TEST_F(SerialPortTest, NamesFromFilesAreNotOpenedUntilEnumerated) {
    PseudoTerminal unlisted;
    ASSERT_TRUE(unlisted.isOpen());
    VIniFile ini;
    ini.setString(VString("Serial Port Aliases"), VString("Name0"), VString("Sneaky"));
    ini.setString(VString("Serial Port Aliases"), VString("Device0"), VString(unlisted.path.c_str()));
    manager->loadAliasDefinitionsFromIniFile(ini, 1);
    Device* alias = manager->getDevice(VString("Sneaky"), 0, 1, 0);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->open(&a, 0x1D), 1);
    EXPECT_EQ(alias->getState(), Device::PendingInput);
    manager->refresh(1);
    EXPECT_EQ(descriptorsOn(unlisted.path), 0);

    qxplatform::serialPortAddForTesting(unlisted.path);
    manager->refresh(1);
    EXPECT_EQ(alias->getState(), Device::InputOpen);
    EXPECT_EQ(descriptorsOn(unlisted.path), 1);
    alias->close(&a, Device::ModeBoth);
    EXPECT_EQ(descriptorsOn(unlisted.path), 0);
}

TEST_F(SerialPortTest, ChangingTheRateOfAnOpenPortReopensItWithTheNewRate) {
    ASSERT_EQ(port->open(&a, Device::ModeInput), 1);
    EXPECT_TRUE(port->setPortParams(4800, 8, SerialPort::ParityNone, SerialPort::StopBitsOne, 512, 1));
    EXPECT_EQ(port->getState(), Device::InputOpen);
    EXPECT_TRUE(port->isRequestedBy(&a));
    termios t;
    ASSERT_TRUE(pty.slaveSettings(t));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B4800));
    EXPECT_FALSE(port->setPortParams(4800, 8, SerialPort::ParityNone, SerialPort::StopBitsOne, 512, 1));
}

// ---- Configuration attributes and sections --------------------------------------------------------------

TEST_F(SerialPortTest, ConfigElementHoldsOnlyValuesOffTheDefaults) {
    VXmlElement defaults("Config");
    EXPECT_EQ(port->saveConfig(defaults), 0);
    EXPECT_EQ(defaults.getNumAttributes(), 0);

    port->setPortParams(9600, 8, SerialPort::ParityNone, SerialPort::StopBitsOne, 512, 0);
    VXmlElement element("Config");
    EXPECT_EQ(port->saveConfig(element), 1);
    EXPECT_EQ(element.createDocument(VString(), true, false),
              VString("<Config BaudRate=\"9600\" DataBits=\"8\" Parity=\"None\" StopBits=\"1\"/>"));

    port->setPortParams(9600, 7, SerialPort::ParityMark, SerialPort::StopBitsTwo, 64, 0);
    VXmlElement full("Config");
    EXPECT_EQ(port->saveConfig(full), 1);
    EXPECT_EQ(full.createDocument(VString(), true, false),
              VString("<Config BaudRate=\"9600\" DataBits=\"7\" Parity=\"Mark\" StopBits=\"2\" BufferSize=\"64\"/>"));

    // An unconfigured alias writes nothing; a bound one writes its port's values.
    Device* alias = manager->createAlias(VString("Bound"), nullptr);
    VXmlElement unbound("Config");
    EXPECT_EQ(alias->saveConfig(unbound), 0);
    alias->setAssignedDevice(port);
    VXmlElement bound("Config");
    EXPECT_EQ(alias->saveConfig(bound), 1);
    EXPECT_EQ(bound.getStringAttribute("BaudRate"), VString("9600"));
}

TEST_F(SerialPortTest, ConfigElementIsReadLeniently) {
    struct Case {
        const char* xml;
        int result;
        int baudRate;
        SerialPort::Parity parity;
        SerialPort::StopBits stopBits;
        int bufferSize;
    } cases[] = {
        {"<Config BaudRate=\"2400\" Parity=\"EVEN\" StopBits=\"2\"/>", 1, 2400, SerialPort::ParityEven,
         SerialPort::StopBitsTwo, 512},
        {"<Config BaudRate=\"2400\" Parity=\"3\" StopBits=\"1.50\"/>", 1, 2400, SerialPort::ParityMark,
         SerialPort::StopBitsOne, 512},
        {"<Config BaudRate=\"2400\" Parity=\"sideways\" StopBits=\"1.5\" BufferSize=\"16\"/>", 1, 2400,
         SerialPort::ParityNone, SerialPort::StopBitsOneAndHalf, 16},
        {"<Config DataBits=\"7\"/>", 0, 19200, SerialPort::ParityNone, SerialPort::StopBitsOne, 512},
    };
    int n = 0;
    for (const Case& c : cases) {
        SerialPort* target = SerialPort::cast(manager->createAlias(VString::format("Reader%d", n++), nullptr));
        ASSERT_NE(target, nullptr);
        Vesk::XmlDocument document;
        document.setInputText(VString(c.xml));
        std::unique_ptr<VXmlElement> element(document.getDocumentElement(false));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(target->loadConfig(*element, 0), c.result) << c.xml;
        EXPECT_EQ(target->getBaudRate(), c.baudRate) << c.xml;
        EXPECT_EQ(target->getParity(), c.parity) << c.xml;
        EXPECT_EQ(target->getStopBits(), c.stopBits) << c.xml;
        EXPECT_EQ(target->getBufferSize(), c.bufferSize) << c.xml;
        EXPECT_EQ(target->isConfigured(), c.result == 1) << c.xml;
    }
}

TEST_F(SerialPortTest, SettingsSectionsRoundTrip) {
    PseudoTerminal second;
    qxplatform::serialPortAddForTesting(second.path);
    manager->refresh(1);
    SerialPort* other = SerialPort::cast(manager->getDevice(VString(second.path.c_str()), 1, 0, 0));
    ASSERT_NE(other, nullptr);
    manager->createAlias(VString("Synth"), port);
    manager->createAlias(VString("Loose"), nullptr);
    SerialPort* configuredAlias = SerialPort::cast(manager->createAlias(VString("Later"), nullptr));
    configuredAlias->setPortParams(57600, 8, SerialPort::ParityOdd, SerialPort::StopBitsOne, 512, 0);
    port->setPortParams(9600, 8, SerialPort::ParityNone, SerialPort::StopBitsOne, 512, 0);

    // The settings save marks every real port and the configured aliases it keeps.
    manager->setPropertyAllDevices(Device::PropSaveConfig, 1, 0, 1);
    VIniFile ini;
    manager->saveAliasDefinitionsToIniFile(ini);
    manager->saveDeviceConfigToIniFile(ini);
    EXPECT_EQ(ini.getString(VString("Serial Port Aliases"), VString("Name0")), VString("Synth"));
    EXPECT_EQ(ini.getString(VString("Serial Port Aliases"), VString("Device0")), VString(pty.path.c_str()));
    EXPECT_FALSE(ini.hasValue(VString("Serial Port Aliases"), VString("Name1")));
    // The second port has the defaults and writes nothing.
    EXPECT_EQ(ini.getString(VString("Serial Port Config"), VString("0")),
              VString::format("<Config Device=\"%s\" BaudRate=\"9600\" DataBits=\"8\" Parity=\"None\" StopBits=\"1\"/>",
                              pty.path.c_str()));
    // A bound alias stores its port's values; an unconfigured unbound one nothing.
    EXPECT_EQ(ini.getString(VString("Serial Port Config"), VString("1")),
              VString("<Config Alias=\"Synth\" BaudRate=\"9600\" DataBits=\"8\" Parity=\"None\" StopBits=\"1\"/>"));
    EXPECT_EQ(ini.getString(VString("Serial Port Config"), VString("2")),
              VString("<Config Alias=\"Later\" BaudRate=\"57600\" DataBits=\"8\" Parity=\"Odd\" StopBits=\"1\"/>"));
    EXPECT_FALSE(ini.hasValue(VString("Serial Port Config"), VString("3")));

    SerialPortManager restored;
    restored.refresh(1);
    restored.loadAliasDefinitionsFromIniFile(ini, 1);
    restored.loadDeviceConfigFromIniFile(ini);
    SerialPort* again = SerialPort::cast(restored.getDevice(VString(pty.path.c_str()), 1, 0, 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getBaudRate(), 9600);
    Device* synth = restored.getDevice(VString("Synth"), 0, 1, 0);
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->getAssignedDevice(), again);
    SerialPort* later = SerialPort::cast(restored.getDevice(VString("Later"), 0, 1, 0));
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->getBaudRate(), 57600);
    EXPECT_EQ(later->getParity(), SerialPort::ParityOdd);
    // Binding the configured alias hands its values to the port.
    ASSERT_TRUE(later->setAssignedDevice(again));
    EXPECT_EQ(again->getBaudRate(), 57600);
    EXPECT_FALSE(later->isConfigured());
}

TEST(SerialPortText, NamesOfParametersAndDescription) {
    EXPECT_EQ(SerialPort::parity2string(SerialPort::ParityEven), VString("Even"));
    EXPECT_EQ(SerialPort::parity2string(static_cast<SerialPort::Parity>(9)), VString("None"));
    EXPECT_EQ(SerialPort::string2parity(VString("SPACE")), SerialPort::ParitySpace);
    EXPECT_EQ(SerialPort::string2parity(VString("1")), SerialPort::ParityOdd);
    EXPECT_EQ(SerialPort::string2parity(VString(" odd")), SerialPort::ParityNone);
    EXPECT_EQ(SerialPort::stopbits2string(SerialPort::StopBitsOneAndHalf), VString("1.5"));
    EXPECT_EQ(SerialPort::stopbits2string(static_cast<SerialPort::StopBits>(7)), VString("1"));
    EXPECT_EQ(SerialPort::string2stopbits(VString("2")), SerialPort::StopBitsTwo);
    EXPECT_EQ(SerialPort::string2stopbits(VString("2.0")), SerialPort::StopBitsOne);

    qxplatform::serialPortResetForTesting();
    qxplatform::serialPortIncludeSystemForTesting(false);
    SerialPortManager manager;
    EXPECT_EQ(manager.getName(), VString("Serial Port"));
    EXPECT_EQ(manager.getRouter(), nullptr);
    SerialPort* alias = SerialPort::cast(manager.createAlias(VString("Desk"), nullptr));
    ASSERT_NE(alias, nullptr);
    EXPECT_TRUE(alias->hasProperty(Device::PropInput | Device::PropOutput));
    alias->setPortParams(9600, 7, static_cast<SerialPort::Parity>(6), static_cast<SerialPort::StopBits>(5), 512, 0);
    EXPECT_EQ(alias->toString(), VString("Serial Port Alias 'Desk': 9600bit/s, 7 data bits, 2 stop bits, parity space"));
    EXPECT_EQ(alias->getDescription(), VString("Serial Port Desk:unassigned"));
    qxplatform::serialPortResetForTesting();
}

// ---- Threads ---------------------------------------------------------------------------------------

class SerialPortThreads : public SerialPortTest {};

TEST_F(SerialPortThreads, OpenCloseCyclesFromAnotherThreadLeaveNothingBehind) {
    const int descriptorsBefore = entriesIn("/proc/self/fd");
    DataCollector collector;
    port->addListener(&collector);
    std::atomic<bool> done{false};
    std::atomic<int> opened{0};
    std::thread cycler([&] {
        for (int i = 0; i < 1000; ++i) {
            opened += port->open(&a, Device::ModeBoth);
            port->close(&a, Device::ModeBoth);
        }
        done = true;
    });
    // Data and writes keep the reader and the writers busy while the port comes and goes.
    std::thread traffic([&] {
        while (!done.load()) {
            pty.sendSome("\x90\x3C\x40");
            port->write(VString("w"));
            pty.drain();
        }
    });
    EXPECT_TRUE(eventually([&] { return done.load(); }, 120000));
    cycler.join();
    traffic.join();
    EXPECT_EQ(opened.load(), 1000);
    EXPECT_EQ(port->getState(), Device::Closed);
    EXPECT_FALSE(port->isPortOpen());
    EXPECT_EQ(descriptorsOn(pty.path), 0);
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptorsBefore);
    port->removeListener(&collector);
}

TEST_F(SerialPortThreads, ConcurrentWritesNeverInterleave) {
    ASSERT_EQ(port->open(&a, Device::ModeOutput), 1);
    constexpr int Writers = 4;
    constexpr int Messages = 20;
    constexpr int Size = 8192;  // more than the terminal takes at once
    std::string received;
    std::thread reader([&] { received = pty.receive(size_t(Writers) * Messages * Size, 60000); });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < Writers; ++w) {
        writers.emplace_back([&, w] {
            const std::string message(Size, static_cast<char>('A' + w));
            for (int i = 0; i < Messages; ++i) {
                if (port->write(reinterpret_cast<const unsigned char*>(message.data()), Size) != Size)
                    ++failures;
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(received.size(), size_t(Writers) * Messages * Size);
    // Every message arrives as one run of its writer's letter.
    int perWriter[Writers] = {};
    for (size_t at = 0; at < received.size(); at += Size) {
        const std::string message = received.substr(at, Size);
        ASSERT_EQ(message.find_first_not_of(message[0]), std::string::npos) << "message at " << at;
        ++perWriter[message[0] - 'A'];
    }
    for (int w = 0; w < Writers; ++w)
        EXPECT_EQ(perWriter[w], Messages) << w;
}

TEST_F(SerialPortThreads, ClosingWakesAWriterWaitingForRoom) {
    ASSERT_EQ(port->open(&a, Device::ModeOutput), 1);
    std::atomic<int> result{-2};
    // Nobody reads the master: the write fills the terminal and waits for room.
    std::thread writer([&] {
        const std::string message(1 << 20, 'x');
        result = port->write(reinterpret_cast<const unsigned char*>(message.data()), 1 << 20);
    });
    EXPECT_TRUE(eventually([&] { return descriptorsOn(pty.path) == 1; }));
    port->close(&a, Device::ModeBoth);
    EXPECT_TRUE(eventually([&] { return result.load() != -2; }));
    writer.join();
    EXPECT_GE(result.load(), 0);
    EXPECT_LT(result.load(), 1 << 20);
    EXPECT_EQ(descriptorsOn(pty.path), 0);
}

TEST_F(SerialPortThreads, RemovedListenerIsNotCalledAfterRemovalReturns) {
    ASSERT_EQ(port->open(&a, Device::ModeInput), 1);
    std::atomic<bool> done{false};
    std::thread traffic([&] {
        while (!done.load())
            pty.sendSome("data");
    });
    for (int i = 0; i < 50; ++i) {
        class Guarded : public SerialPort::Listener {
        public:
            void onSerialData(SerialPort&, const unsigned char*, int) override {
                EXPECT_FALSE(removed.load());
                calls.fetch_add(1);
            }
            std::atomic<bool> removed{false};
            std::atomic<int> calls{0};
        } listener;
        port->addListener(&listener);
        EXPECT_TRUE(eventually([&] { return listener.calls.load() > 0; }));
        port->removeListener(&listener);
        listener.removed = true;
    }
    done = true;
    traffic.join();
}

// The reader gives up after a hang-up while a writer still waits for room; closing the port at
// that moment must neither close the descriptors twice nor free the session under the reader.
TEST_F(SerialPortThreads, HangUpWhileAWriterWaitsAndTheOwnerClosesLeavesNothingBehind) {
    for (int round = 0; round < 20; ++round) {
        PseudoTerminal terminal;
        ASSERT_TRUE(terminal.isOpen());
        qxplatform::serialPortAddForTesting(terminal.path);
        manager->refresh(1);
        SerialPort* line = SerialPort::cast(manager->getDevice(VString(terminal.path.c_str()), 1, 0, 0));
        ASSERT_NE(line, nullptr);
        ASSERT_EQ(line->open(&a, Device::ModeBoth), 1);
        std::thread writer([&] {
            const std::string message(1 << 20, 'x');
            line->write(reinterpret_cast<const unsigned char*>(message.data()), 1 << 20);
        });
        ASSERT_TRUE(eventually([&] {
            pollfd p{terminal.master(), POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        }));
        terminal.closeMaster();
        if (round % 2)
            Vesk::sleepMillis(1);
        line->close(&a, Device::ModeBoth);
        writer.join();
        EXPECT_TRUE(eventually([&] { return descriptorsOn(terminal.path) == 0; }));
        EXPECT_FALSE(line->isPortOpen());
        qxplatform::serialPortRemoveForTesting(terminal.path);
    }
}

}  // namespace
