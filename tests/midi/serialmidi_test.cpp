#include "midi/serialmidi.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "base/vxml.h"
#include "midi/MidiManager.h"
#include "platform/serial_ports.h"
#include "system/hotplugwatcher.h"
#include "tests/support/eventually.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/pseudo_terminal.h"

using namespace Tr;
using qxtest::descriptorsOn;
using qxtest::eventually;
using qxtest::PseudoTerminal;
using qxtest::RecordingListener;
using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VXmlElement;

namespace {

// The hotplug watcher these tests start through the serial-port manager has to end before the
// platform stand-in's statics go away at exit.
class HotplugWatcherCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (HotplugWatcher::isInstanceAllocated())
            delete HotplugWatcher::instance();
    }
};
::testing::Environment* const hotplugWatcherCleanup =
    ::testing::AddGlobalTestEnvironment(new HotplugWatcherCleanup);

std::string messageOf(const std::string& hex)
{
    const qxtest::Bytes bytes = qxtest::hexBytes(hex);
    return std::string(bytes.begin(), bytes.end());
}

// The running MIDI manager, the registry's serial-port manager listing only the test's
// pseudo-terminals, and the serial MIDI factory with nothing exposed.
class SerialMIDITest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isOpen());
        qxplatform::serialPortResetForTesting();
        qxplatform::serialPortIncludeSystemForTesting(false);
        qxplatform::serialPortAddForTesting(pty.path);
        devices = DeviceTypes::instance()->getDeviceManager(SerialPortTypeCode);
        ASSERT_NE(devices, nullptr);
        devices->refresh(1);
        port = SerialPort::cast(devices->getDevice(VString(pty.path.c_str()), 1, 0, 0));
        ASSERT_NE(port, nullptr);
        factory = SerialMIDIFactory::instance();
        // A manager made after the factory (other suites delete theirs) learns of it through
        // the initializer only while the registry of initializers lives; add it as
        // RunningManager adds the internal factory.
        manager->AddFactory(factory, 0);
        factory->removeAll();
        manager->addGlobalInputListener(&heard);
    }

    void TearDown() override
    {
        manager->removeGlobalInputListener(&heard);
        closeAllSerialPorts();
        factory->removeAll();
        for (Device* alias : aliases)
            alias->deleteThis();
        qxplatform::serialPortResetForTesting();
        devices->refresh(1);
    }

    // The registry's serial-port manager lives as long as the process and keeps the hotplug
    // watcher watching serial ports; suites after these expect no watcher, as they found it.
    static void TearDownTestSuite()
    {
        if (HotplugWatcher::isInstanceAllocated())
            delete HotplugWatcher::instance();
    }

    void closeAllSerialPorts()
    {
        manager->closeAll(&requester);
        for (int isIn = 0; isIn <= 1; ++isIn) {
            for (int i = 0; i < manager->GetDevCount(isIn); ++i) {
                MidiManagerDev* record = manager->GetDevDescriptor(i, isIn);
                if (record && record->GetType() == SerialMIDITypeCode)
                    isIn ? manager->CloseInDevice(i, 1) : manager->CloseOutDevice(i, 1);
            }
        }
    }

    // A second pseudo-terminal, listed from now on.
    SerialPort* addTerminal(PseudoTerminal& terminal)
    {
        EXPECT_TRUE(terminal.isOpen());
        qxplatform::serialPortAddForTesting(terminal.path);
        devices->refresh(1);
        return SerialPort::cast(devices->getDevice(VString(terminal.path.c_str()), 1, 0, 0));
    }

    Device* makeAlias(const char* stem, Device* target)
    {
        const std::string name = qxtest::uniquePortName(stem);
        Device* alias = devices->createAlias(VString(name.c_str()), target);
        if (alias)
            aliases.push_back(alias);
        return alias;
    }

    int inIndex(const std::string& name)
    {
        return manager->GetInDevIndexByName(VString(name.c_str()), SerialMIDITypeCode);
    }
    int outIndex(const std::string& name)
    {
        return manager->GetOutDevIndexByName(VString(name.c_str()), SerialMIDITypeCode);
    }
    // Whether the manager lists the port now; after a change, wait for it: the change's own
    // refresh returns at once when a pass is already running, which then runs once more.
    bool listed(const std::string& name, int isIn)
    {
        const int index = isIn ? inIndex(name) : outIndex(name);
        MidiManagerDev* record = index >= 0 ? manager->GetDevDescriptor(index, isIn) : nullptr;
        return record && record->Exists();
    }

    // Requests both MIDI ports of the exposed device name through their aliases, as the
    // project does, so that the manager keeps them open across its refreshes.
    void openBoth(const std::string& name, int& in, int& out)
    {
        // A refresh already running on the timer thread lists new ports when it runs again.
        ASSERT_TRUE(eventually([&] { return listed(name, 1) && listed(name, 0); }));
        in = inIndex(name);
        out = outIndex(name);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        manager->open(manager->GetDeviceAlias(in, 1), &requester);
        manager->open(manager->GetDeviceAlias(out, 0), &requester);
        // A refresh running on the timer thread may be the one that opens them.
        ASSERT_TRUE(eventually([&] { return isOpen(in, 1) && isOpen(out, 0); }));
    }
    // Closing may finish on another thread: a refresh pass running meanwhile holds an update of
    // the alias manager, and the ports close when it ends. Waits until both have closed.
    void closeBoth(int in, int out)
    {
        manager->close(manager->GetDeviceAlias(in, 1), &requester);
        manager->close(manager->GetDeviceAlias(out, 0), &requester);
        EXPECT_TRUE(eventually([&] { return !isOpen(in, 1) && !isOpen(out, 0); }));
    }
    bool isOpen(int index, int isIn)
    {
        MidiManagerDev* record = manager->GetDevDescriptor(index, isIn);
        return record && record->IsOpen();
    }

    int sendTo(int out, const std::string& hex)
    {
        const qxtest::Bytes bytes = qxtest::hexBytes(hex);
        const MIDIMessage message(bytes.data(), static_cast<int>(bytes.size()));
        return manager->sendMessage(manager->GetDeviceAlias(out, 0), message);
    }

    std::vector<std::string> exposedNames(int direction)
    {
        std::vector<std::string> names;
        for (int i = 0; i < factory->getExposedCount(direction); ++i) {
            Device* device = factory->getExposedDevice(direction, i);
            names.push_back(device ? device->getName().c_str() : "<null>");
        }
        return names;
    }

    qxtest::RunningManager running;
    MidiManager* manager = running.manager;
    PseudoTerminal pty;
    DeviceManager* devices = nullptr;
    SerialPort* port = nullptr;
    SerialMIDIFactory* factory = nullptr;
    RecordingListener heard{1};
    MIDIDeviceRequester requester;
    std::vector<Device*> aliases;
};

// ---- Exposure ----------------------------------------------------------------------------------

TEST_F(SerialMIDITest, ExposingAPortListsOneInputAndOneOutputNamedAfterIt)
{
    EXPECT_TRUE(factory->addDevice(port, VString()));
    EXPECT_TRUE(eventually([&] { return listed(pty.path, 1); }));
    EXPECT_TRUE(eventually([&] { return listed(pty.path, 0); }));
    MidiManagerDev* in = manager->GetDevDescriptor(inIndex(pty.path), 1);
    MidiManagerDev* out = manager->GetDevDescriptor(outIndex(pty.path), 0);
    EXPECT_STREQ(in->GetTypeName().c_str(), "SerialMIDI IN");
    EXPECT_STREQ(out->GetTypeName().c_str(), "SerialMIDI OUT");
    EXPECT_TRUE(port->hasProperty(Device::PropExposedAsMidi));
    EXPECT_GE(port->getUserCount(), 1);
    EXPECT_TRUE(factory->isListening());

    // The same device again under its own name changes nothing.
    EXPECT_FALSE(factory->addDevice(port, VString()));
    EXPECT_FALSE(factory->addDevice(port, VString(pty.path.c_str())));
    EXPECT_EQ(factory->getExposedCount(1), 1);
    EXPECT_EQ(factory->getExposedCount(0), 1);
}

TEST_F(SerialMIDITest, DescriptorCarriesTheDeviceIdentity)
{
    ASSERT_TRUE(factory->addDevice(port, VString()));
    SerialMIDIPortDescriptor descriptor(1, port, VString());
    EXPECT_EQ(descriptor.getFactory(), factory);
    EXPECT_EQ(descriptor.getDeviceId(), port->getIndex());
    EXPECT_STREQ(descriptor.getSerial().c_str(), VString::format("%08X", port->getIndex()).c_str());
    EXPECT_STREQ(descriptor.getManufacturer().c_str(), SerialMIDIManufacturer);
    EXPECT_STREQ(descriptor.GetName().c_str(), pty.path.c_str());
    EXPECT_EQ(descriptor.hasCustomName(), 0);
    EXPECT_EQ(descriptor.getResolvedSerialPort(), port);

    std::unique_ptr<MidiDeviceDescriptor> clone(descriptor.Clone());
    auto* copy = dynamic_cast<SerialMIDIPortDescriptor*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getDevice(), port);
    EXPECT_TRUE(copy->isEqual(&descriptor));

    SerialMIDIPortDescriptor named(0, port, VString("Synth"));
    EXPECT_EQ(named.hasCustomName(), 1);
    EXPECT_EQ(named.isInput(), 0);
}

TEST_F(SerialMIDITest, ExposingUnderAnotherNameReplacesBothPortsButTheProjectKeepsTheDevice)
{
    ASSERT_TRUE(factory->addDevice(port, VString()));
    EXPECT_TRUE(factory->addDevice(port, VString("Synth Cable")));
    EXPECT_EQ(factory->getExposedCount(1), 1);
    EXPECT_EQ(factory->getExposedCount(0), 1);
    EXPECT_STREQ(factory->getExposedName(port, 1).c_str(), "Synth Cable");
    EXPECT_TRUE(eventually([&] { return listed("Synth Cable", 1); }));
    EXPECT_TRUE(eventually([&] { return listed("Synth Cable", 0); }));
    EXPECT_TRUE(eventually([&] { return !listed(pty.path, 1); }));

    VIniFile ini;
    factory->saveToIniFile(ini);
    const std::string expected = "<SerialMIDI><Device Name=\"" + pty.path + "\"/></SerialMIDI>";
    EXPECT_STREQ(ini.getString(VString("SerialMIDI"), VString("Ports"), VString()).c_str(),
                 expected.c_str());
}

TEST_F(SerialMIDITest, OnlySerialDevicesAreExposed)
{
    EXPECT_FALSE(factory->addDevice(nullptr, VString()));
    EXPECT_FALSE(factory->removeDevice(nullptr));
    EXPECT_FALSE(factory->removeDevice(port));  // not exposed
    EXPECT_EQ(factory->CreateDevice(nullptr), nullptr);
    MidiDeviceDescriptor foreign(factory, 1, 0, VString("x"), VString(), VString(), VString(), VString());
    foreign.setFactory(nullptr);
    EXPECT_EQ(factory->CreateDevice(&foreign), nullptr);
}

TEST_F(SerialMIDITest, HidingRemovesBothPortsAndTheMark)
{
    ASSERT_TRUE(factory->addDevice(port, VString()));
    EXPECT_TRUE(factory->removeDevice(port));
    EXPECT_FALSE(port->hasProperty(Device::PropExposedAsMidi));
    EXPECT_TRUE(eventually([&] { return !listed(pty.path, 1); }));
    EXPECT_TRUE(eventually([&] { return !listed(pty.path, 0); }));
    EXPECT_FALSE(factory->isListening());
    EXPECT_FALSE(factory->removeDevice(port));
}

// A failed open leaves its request on the serial device so that the port opens once present;
// once the device is hidden nobody wants the port, and it must not open for that request.
TEST_F(SerialMIDITest, HidingWithdrawsTheRequestAFailedOpenLeft)
{
    for (int viaRemoveAll = 0; viaRemoveAll <= 1; ++viaRemoveAll) {
        SCOPED_TRACE(viaRemoveAll ? "removeAll" : "removeDevice");
        ASSERT_TRUE(factory->addDevice(port, VString()));
        ASSERT_TRUE(eventually([&] { return listed(pty.path, 1); }));
        qxplatform::serialPortRemoveForTesting(pty.path);
        devices->refresh(1);
        ASSERT_EQ(port->getState(), Device::Unplugged);
        const int in = inIndex(pty.path);
        manager->open(manager->GetDeviceAlias(in, 1), &requester);
        ASSERT_TRUE(eventually([&] { return port->getRequestCount() == 1; }));
        EXPECT_FALSE(isOpen(in, 1));

        if (viaRemoveAll)
            factory->removeAll();
        else
            EXPECT_TRUE(factory->removeDevice(port));
        EXPECT_EQ(port->getRequestCount(), 0);
        manager->closeAll(&requester);
        qxplatform::serialPortAddForTesting(pty.path);
        devices->refresh(1);
        EXPECT_EQ(port->getState(), Device::Closed);
        EXPECT_EQ(descriptorsOn(pty.path), 0);
    }
}

TEST_F(SerialMIDITest, RemoveAllHidesEverythingButDevicesThatKeepTheirExposure)
{
    PseudoTerminal second;
    SerialPort* other = addTerminal(second);
    ASSERT_NE(other, nullptr);
    Device* alias = makeAlias("Keeper", port);
    ASSERT_NE(alias, nullptr);
    ASSERT_TRUE(factory->addDevice(port, VString()));
    ASSERT_TRUE(factory->addDevice(other, VString()));
    ASSERT_TRUE(factory->addDevice(alias, VString()));
    alias->setProperty(Device::PropKeepMidiExposure, 1, 0);

    EXPECT_FALSE(factory->removeDevice(alias));
    factory->removeAll();
    EXPECT_EQ(exposedNames(1), std::vector<std::string>{alias->getName().c_str()});
    EXPECT_EQ(exposedNames(0), std::vector<std::string>{alias->getName().c_str()});
    EXPECT_FALSE(port->hasProperty(Device::PropExposedAsMidi));
    EXPECT_FALSE(other->hasProperty(Device::PropExposedAsMidi));
    EXPECT_TRUE(alias->hasProperty(Device::PropExposedAsMidi));
    EXPECT_TRUE(eventually([&] { return !listed(pty.path, 1); }));
    EXPECT_TRUE(eventually([&] { return !listed(second.path, 0); }));
    EXPECT_TRUE(eventually([&] { return listed(alias->getName().c_str(), 1); }));
    EXPECT_TRUE(factory->isListening());

    alias->setProperty(Device::PropKeepMidiExposure, 0, 0);
    factory->removeAll();
    EXPECT_EQ(factory->getExposedCount(1) + factory->getExposedCount(0), 0);
    EXPECT_FALSE(factory->isListening());
    EXPECT_TRUE(eventually([&] { return !listed(alias->getName().c_str(), 1); }));
    closeAllSerialPorts();
    qxplatform::serialPortRemoveForTesting(second.path);
}

TEST_F(SerialMIDITest, RenamedDeviceRenamesItsPortsUnlessTheyHaveANameOfTheirOwn)
{
    Device* plain = makeAlias("Plain", port);
    Device* named = makeAlias("Named", port);
    ASSERT_TRUE(plain && named);
    ASSERT_TRUE(factory->addDevice(plain, VString()));
    ASSERT_TRUE(factory->addDevice(named, VString("My Own")));
    const std::string renamed = qxtest::uniquePortName("Renamed");
    ASSERT_TRUE(plain->setName(VString(renamed.c_str())));
    ASSERT_TRUE(named->setName(VString(qxtest::uniquePortName("Other").c_str())));

    EXPECT_TRUE(eventually([&] { return listed(renamed, 1) && listed(renamed, 0); }));
    EXPECT_STREQ(factory->getExposedName(plain, 1).c_str(), renamed.c_str());
    EXPECT_STREQ(factory->getExposedName(named, 1).c_str(), "My Own");
    EXPECT_TRUE(eventually([&] { return listed("My Own", 1); }));
}

TEST_F(SerialMIDITest, DestroyedDeviceIsHidden)
{
    Device* alias = makeAlias("Doomed", port);
    ASSERT_NE(alias, nullptr);
    ASSERT_TRUE(factory->addDevice(alias, VString()));
    const std::string name = alias->getName().c_str();
    ASSERT_TRUE(alias->deleteThis());
    EXPECT_EQ(factory->getExposedCount(1), 0);
    EXPECT_EQ(factory->getExposedCount(0), 0);
    EXPECT_FALSE(factory->isListening());
    EXPECT_TRUE(eventually([&] { return !listed(name, 1) && !listed(name, 0); }));
}

// ---- MIDI through the manager --------------------------------------------------------------------

TEST_F(SerialMIDITest, BytesFromTheTerminalArriveAsMessagesAtTheInputListener)
{
    ASSERT_TRUE(factory->addDevice(port, VString()));
    int in, out;
    openBoth(pty.path, in, out);
    EXPECT_EQ(port->getState(), Device::Open);

    // A message split over two reads, then running status.
    ASSERT_TRUE(pty.send(messageOf("90 3C")));
    ASSERT_TRUE(eventually([&] { return descriptorsOn(pty.path) == 1; }));
    ASSERT_TRUE(pty.send(messageOf("40")));
    ASSERT_TRUE(eventually([&] { return heard.texts().size() >= 1; }));
    ASSERT_TRUE(pty.send(messageOf("3E 41 F0 01 02 F7")));
    ASSERT_TRUE(eventually([&] { return heard.texts().size() >= 3; }));
    EXPECT_EQ(heard.texts(), (std::vector<std::string>{"90 3C 40", "90 3E 41", "F0 01 02 F7"}));
    EXPECT_EQ(heard.lastAlias(), manager->GetDeviceAlias(in, 1));
}

TEST_F(SerialMIDITest, MessageSentToTheOutputArrivesOnTheTerminal)
{
    ASSERT_TRUE(factory->addDevice(port, VString()));
    int in, out;
    openBoth(pty.path, in, out);
    EXPECT_NE(sendTo(out, "B0 07 64"), 0);
    EXPECT_NE(sendTo(out, "F0 7E 7F 06 01 F7"), 0);
    EXPECT_EQ(pty.receive(9), messageOf("B0 07 64 F0 7E 7F 06 01 F7"));
}

TEST_F(SerialMIDITest, AliasPortsCarryMIDIThroughTheirRealPort)
{
    Device* alias = makeAlias("Cable", port);
    ASSERT_NE(alias, nullptr);
    ASSERT_TRUE(factory->addDevice(alias, VString()));
    int in, out;
    openBoth(alias->getName().c_str(), in, out);
    EXPECT_NE(sendTo(out, "C0 05"), 0);
    EXPECT_EQ(pty.receive(2), messageOf("C0 05"));
    ASSERT_TRUE(pty.send(messageOf("80 3C 00")));
    EXPECT_TRUE(eventually([&] { return heard.texts() == std::vector<std::string>{"80 3C 00"}; }));

    closeBoth(in, out);
    EXPECT_TRUE(eventually([&] { return port->getState() == Device::Closed && alias->getRequestCount() == 0; }));
    EXPECT_EQ(descriptorsOn(pty.path), 0);
    EXPECT_FALSE(port->isRequestedBy(nullptr));
}

TEST_F(SerialMIDITest, ClosedOutputSendsNothing)
{
    ASSERT_TRUE(factory->addDevice(port, VString()));
    ASSERT_TRUE(eventually([&] { return listed(pty.path, 0); }));
    const int out = outIndex(pty.path);
    EXPECT_EQ(sendTo(out, "90 3C 40"), 0);
}

// Hang-up: the serial layer keeps the port's requests and reopens it when it is listed again;
// the MIDI ports stay open meanwhile, but nothing sent while the line is down counts as sent.
TEST_F(SerialMIDITest, HangUpWhileOpenFailsSendsAndLeavesTheRequestsForTheReturn)
{
    ASSERT_TRUE(factory->addDevice(port, VString()));
    int in, out;
    openBoth(pty.path, in, out);
    pty.closeMaster();
    ASSERT_TRUE(eventually([&] { return port->getState() == Device::Pending; }));
    EXPECT_EQ(descriptorsOn(pty.path), 0);
    EXPECT_EQ(sendTo(out, "90 3C 40"), 0);
    EXPECT_EQ(port->getRequestCount(), 2);

    closeBoth(in, out);
    EXPECT_TRUE(eventually([&] { return port->getRequestCount() == 0; }));
    EXPECT_EQ(descriptorsOn(pty.path), 0);
}

TEST_F(SerialMIDITest, PortThatGoesAndComesBackCarriesMIDIAgain)
{
    ASSERT_TRUE(factory->addDevice(port, VString()));
    int in, out;
    openBoth(pty.path, in, out);
    qxplatform::serialPortRemoveForTesting(pty.path);
    devices->refresh(1);
    EXPECT_EQ(port->getState(), Device::Pending);
    EXPECT_EQ(sendTo(out, "90 3C 40"), 0);

    qxplatform::serialPortAddForTesting(pty.path);
    devices->refresh(1);
    EXPECT_EQ(port->getState(), Device::Open);
    EXPECT_TRUE(eventually([&] { return sendTo(out, "90 3C 40") != 0; }));
    EXPECT_EQ(pty.receive(3), messageOf("90 3C 40"));
    ASSERT_TRUE(pty.send(messageOf("B0 01 02")));
    EXPECT_TRUE(eventually([&] { return heard.texts() == std::vector<std::string>{"B0 01 02"}; }));
}

TEST_F(SerialMIDITest, PortClosedUnderneathMakesTheMIDIPortPending)
{
    Device* alias = makeAlias("Vanishing", port);
    ASSERT_NE(alias, nullptr);
    ASSERT_TRUE(factory->addDevice(alias, VString()));
    int in, out;
    openBoth(alias->getName().c_str(), in, out);
    // Deleting the alias withdraws its requests: the real port closes under the MIDI ports.
    ASSERT_TRUE(alias->deleteThis());
    EXPECT_TRUE(eventually([&] {
        MidiManagerDev* record = manager->GetDevDescriptor(in, 1);
        return !record || !record->IsOpen();
    }));
    EXPECT_EQ(port->getState(), Device::Closed);
    EXPECT_EQ(descriptorsOn(pty.path), 0);
}

TEST_F(SerialMIDITest, ReboundAliasMovesTheOpenInputToTheNewPort)
{
    PseudoTerminal second;
    SerialPort* other = addTerminal(second);
    ASSERT_NE(other, nullptr);
    Device* alias = makeAlias("Mover", port);
    ASSERT_NE(alias, nullptr);
    ASSERT_TRUE(factory->addDevice(alias, VString()));
    int in, out;
    openBoth(alias->getName().c_str(), in, out);

    ASSERT_TRUE(alias->setAssignedDevice(other));
    EXPECT_TRUE(eventually([&] { return descriptorsOn(second.path) == 1 && descriptorsOn(pty.path) == 0; }));
    ASSERT_TRUE(eventually([&] {
        MidiManagerDev* record = manager->GetDevDescriptor(in, 1);
        return record && record->IsOpen();
    }));
    ASSERT_TRUE(second.send(messageOf("90 40 7F")));
    EXPECT_TRUE(eventually([&] { return heard.texts() == std::vector<std::string>{"90 40 7F"}; }));
    EXPECT_TRUE(eventually([&] { return sendTo(out, "A0 01 02") != 0; }));
    EXPECT_EQ(second.receive(3), messageOf("A0 01 02"));

    // Bound to nothing: the ports are lost and wait.
    ASSERT_TRUE(alias->setAssignedDevice(static_cast<Device*>(nullptr)));
    EXPECT_TRUE(eventually([&] {
        MidiManagerDev* record = manager->GetDevDescriptor(in, 1);
        return record && !record->IsOpen() && record->IsPending();
    }));
    EXPECT_TRUE(eventually([&] { return descriptorsOn(second.path) == 0; }));
    closeAllSerialPorts();
    qxplatform::serialPortRemoveForTesting(second.path);
}

// The ignore counter is per device: while one serial MIDI port opens its serial port (and drops
// the notifications that causes), the loss of another port is still noticed.
TEST_F(SerialMIDITest, LossOfOnePortIsNoticedWhileAnotherOpens)
{
    PseudoTerminal second;
    SerialPort* other = addTerminal(second);
    ASSERT_NE(other, nullptr);
    Device* busy = makeAlias("Busy", port);
    Device* lost = makeAlias("Lost", other);
    ASSERT_TRUE(busy && lost);
    ASSERT_TRUE(factory->addDevice(busy, VString()));
    ASSERT_TRUE(factory->addDevice(lost, VString()));
    int lostIn, lostOut;
    openBoth(lost->getName().c_str(), lostIn, lostOut);

    // Takes the other port away at the moment the busy port reports its opening.
    class LoseOtherWhileOpening : public DeviceManager::Listener {
    public:
        LoseOtherWhileOpening(Device* watched, Device* victim) : m_watched(watched), m_victim(victim) {}
        void onDeviceStateChanged(Device* device) override
        {
            if (device != m_watched || !device->isIgnoringStateChanges() || fired.exchange(true))
                return;
            m_victim->deleteThis();
        }
        std::atomic<bool> fired{false};

    private:
        Device* m_watched;
        Device* m_victim;
    } saboteur(port, lost);
    struct Registration {
        explicit Registration(DeviceManager::Listener* l) : listener(l)
        {
            DeviceTypes::instance()->addListener(SerialPortTypeCode, listener);
        }
        ~Registration() { DeviceTypes::instance()->removeListener(SerialPortTypeCode, listener); }
        DeviceManager::Listener* listener;
    };
    {
        Registration registration(&saboteur);
        ASSERT_TRUE(eventually([&] { return listed(busy->getName().c_str(), 1); }));
        const int busyIn = inIndex(busy->getName().c_str());
        manager->open(manager->GetDeviceAlias(busyIn, 1), &requester);
        EXPECT_TRUE(eventually([&] { return isOpen(busyIn, 1) && saboteur.fired.load(); }));
    }

    EXPECT_TRUE(eventually([&] { return !isOpen(lostIn, 1) && !isOpen(lostOut, 0); }));
    EXPECT_TRUE(isOpen(inIndex(busy->getName().c_str()), 1));
    EXPECT_EQ(other->getState(), Device::Closed);
    EXPECT_EQ(descriptorsOn(second.path), 0);
    EXPECT_FALSE(factory->ignoresStateOf(port));
    closeAllSerialPorts();
    qxplatform::serialPortRemoveForTesting(second.path);
}

TEST_F(SerialMIDITest, FactoryWideSwitchCountsUpAndDown)
{
    EXPECT_FALSE(factory->isIgnoringStateChanges());
    EXPECT_EQ(factory->ignoreStateChanges(1), 1);
    EXPECT_EQ(factory->ignoreStateChanges(1), 2);
    EXPECT_TRUE(factory->ignoresStateOf(port));
    EXPECT_EQ(factory->ignoreStateChanges(0), 1);
    EXPECT_EQ(factory->ignoreStateChanges(0), 0);
    EXPECT_FALSE(factory->ignoresStateOf(port));
}

// ---- Devices on their own ----------------------------------------------------------------------

class SerialMIDIDeviceTest : public SerialMIDITest {
protected:
    MidiDeviceBase* make(int direction)
    {
        SerialMIDIPortDescriptor descriptor(direction, port, VString());
        return factory->CreateDevice(&descriptor);
    }
};

TEST_F(SerialMIDIDeviceTest, OpeningAnAbsentPortFailsWithItsTextAndOpensOnceItIsListed)
{
    PseudoTerminal absent;
    ASSERT_TRUE(absent.isOpen());
    Device* placeholder = devices->getOrCreate(VString(absent.path.c_str()), 0, 0);
    ASSERT_NE(placeholder, nullptr);
    SerialMIDIPortDescriptor descriptor(1, placeholder, VString());
    std::unique_ptr<MidiDeviceBase> input(factory->CreateDevice(&descriptor));
    ASSERT_NE(input, nullptr);
    Vesk::VStringList errors;
    EXPECT_EQ(input->Open(&errors), 0);
    ASSERT_EQ(errors.getCount(), 1);
    const std::string expected = "cannot open serial MIDI input '" + absent.path + "'.";
    EXPECT_STREQ(errors[0].c_str(), expected.c_str());
    EXPECT_EQ(descriptorsOn(absent.path), 0);
    EXPECT_EQ(placeholder->getRequestCount(), 1);

    // The request stayed: once listed, the serial port opens, and so does the input.
    qxplatform::serialPortAddForTesting(absent.path);
    devices->refresh(1);
    EXPECT_EQ(descriptorsOn(absent.path), 1);
    EXPECT_EQ(input->Open(nullptr), 1);
    input.reset();
    EXPECT_EQ(descriptorsOn(absent.path), 0);
    EXPECT_EQ(placeholder->getRequestCount(), 0);
    qxplatform::serialPortRemoveForTesting(absent.path);
}

TEST_F(SerialMIDIDeviceTest, OutputFailureTextNamesTheDevice)
{
    std::unique_ptr<MidiDeviceBase> output(make(0));
    ASSERT_NE(output, nullptr);
    qxplatform::serialPortRemoveForTesting(pty.path);
    devices->refresh(1);
    Vesk::VStringList errors;
    EXPECT_EQ(output->Open(&errors), 0);
    ASSERT_EQ(errors.getCount(), 1);
    const std::string expected = "cannot open serial MIDI output '" + pty.path + "'.";
    EXPECT_STREQ(errors[0].c_str(), expected.c_str());
}

TEST_F(SerialMIDIDeviceTest, SendCountsOnlyCompleteWrites)
{
    std::unique_ptr<MidiDeviceBase> device(make(0));
    auto* output = dynamic_cast<SerialMIDIOutput*>(device.get());
    ASSERT_NE(output, nullptr);
    const qxtest::Bytes note = qxtest::hexBytes("90 3C 40");
    const MIDIMessage message(note.data(), 3);
    EXPECT_EQ(output->send(message), 0);  // closed
    ASSERT_EQ(output->Open(nullptr), 1);
    EXPECT_EQ(output->send(message), 3);
    EXPECT_EQ(pty.receive(3), messageOf("90 3C 40"));
    EXPECT_EQ(output->send(MIDIMessage(nullptr, 3)), 0);

    // A SysEx far larger than the terminal's buffer: the master reads nothing, then hangs up
    // while the write waits for room. Part of the message went out, so it was not sent.
    std::vector<unsigned char> sysex(1 << 20, 0x01);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::atomic<int> result{-2};
    std::thread sender([&] {
        result.store(output->send(MIDIMessage(sysex.data(), static_cast<int>(sysex.size()))));
    });
    ASSERT_TRUE(eventually([&] {
        pollfd p{pty.master(), POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }));
    pty.closeMaster();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(output->send(message), 0);
}

// ---- The project section -----------------------------------------------------------------------

struct LoadCase {
    const char* what;
    std::string value;          // "Ports"; "@PTY" stands for the terminal's path
    bool hasKey;
    std::vector<std::string> exposed;  // exposed input devices afterwards, "@PTY" as above
};

std::string withPath(const std::string& text, const std::string& path)
{
    std::string out = text;
    for (size_t at; (at = out.find("@PTY")) != std::string::npos;)
        out.replace(at, 4, path);
    return out;
}

TEST_F(SerialMIDITest, ProjectSectionLoadsAsATableOfCases)
{
    const std::vector<LoadCase> cases = {
        {"no key", "", false, {}},
        {"empty value", "", true, {}},
        {"unparseable", "<SerialMIDI><Device Name=", true, {}},
        {"no SerialMIDI element", "<Other><Device Name=\"@PTY\"/></Other>", true, {}},
        {"device", "<SerialMIDI><Device Name=\"@PTY\"/></SerialMIDI>", true, {"@PTY"}},
        {"case of the tag ignored, blanks trimmed", "<serialmidi><Device Name=\"  @PTY \"/></serialmidi>", true, {"@PTY"}},
        {"inside another element", "<root><SerialMIDI><Device Name=\"@PTY\"/></SerialMIDI></root>", true, {"@PTY"}},
        {"unknown tags and empty names skipped",
         "<SerialMIDI><Port Name=\"@PTY\"/><Device Name=\"\"/><Device/></SerialMIDI>", true, {}},
        {"alias made unbound", "<SerialMIDI><Alias Name=\"Project Alias\"/></SerialMIDI>", true, {"Project Alias"}},
        {"added in the file's order",
         "<SerialMIDI><Device Name=\"@PTY\"/><Alias Name=\"Project Alias\"/></SerialMIDI>", true,
         {"@PTY", "Project Alias"}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        factory->removeAll();
        Device* stale = makeAlias("Stale", port);
        ASSERT_TRUE(factory->addDevice(stale, VString()));  // replaced by every load
        VIniFile ini;
        if (c.hasKey)
            ini.setString(VString("SerialMIDI"), VString("Ports"), VString(withPath(c.value, pty.path).c_str()));
        factory->loadFromIniFile(ini);
        std::vector<std::string> expected;
        for (const std::string& name : c.exposed)
            expected.push_back(withPath(name, pty.path));
        EXPECT_EQ(exposedNames(1), expected);
        EXPECT_EQ(exposedNames(0), expected);
        EXPECT_FALSE(stale->hasProperty(Device::PropExposedAsMidi));
    }
    if (Device* alias = devices->getDevice(VString("Project Alias"), 0, 1, 1))
        aliases.push_back(alias);
}

TEST_F(SerialMIDITest, LoadKeepsDevicesThatStayExposed)
{
    ASSERT_TRUE(factory->addDevice(port, VString("Kept Name")));
    VIniFile ini;
    ini.setString(VString("SerialMIDI"), VString("Ports"),
                  VString(withPath("<SerialMIDI><Device Name=\"@PTY\"/></SerialMIDI>", pty.path).c_str()));
    factory->loadFromIniFile(ini);
    EXPECT_STREQ(factory->getExposedName(port, 1).c_str(), "Kept Name");
}

// A name from a project file is a path: it is never opened unless the enumeration lists it.
TEST_F(SerialMIDITest, UnlistedNameFromTheProjectIsExposedButNeverOpened)
{
    char folder[] = "/tmp/qx_serialmidi_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/not-a-port";
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);

    VIniFile ini;
    ini.setString(VString("SerialMIDI"), VString("Ports"),
                  VString(("<SerialMIDI><Device Name=\"" + file + "\"/></SerialMIDI>").c_str()));
    factory->loadFromIniFile(ini);
    EXPECT_EQ(exposedNames(1), std::vector<std::string>{file});
    Device* placeholder = factory->getExposedDevice(1, 0);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->getState(), Device::Unplugged);

    ASSERT_TRUE(eventually([&] { return listed(file, 1) && listed(file, 0); }));
    const int in = inIndex(file);
    const int out = outIndex(file);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    Vesk::VStringList errors;
    EXPECT_EQ(manager->OpenInDevice(in, &errors), 0);
    EXPECT_EQ(manager->OpenOutDevice(out, &errors), 0);
    EXPECT_EQ(sendTo(out, "90 3C 40"), 0);
    devices->refresh(1);
    EXPECT_EQ(descriptorsOn(file), 0);
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
    closeAllSerialPorts();
    unlink(file.c_str());
    rmdir(folder);
}

TEST_F(SerialMIDITest, SaveWritesOneLineInTheOrderOfExposure)
{
    Device* alias = makeAlias("Saved Alias", port);
    Device* hidden = makeAlias("Hidden", port);
    ASSERT_TRUE(alias && hidden);
    hidden->setProperty(Device::PropHidden, 1, 0);
    ASSERT_TRUE(factory->addDevice(alias, VString()));
    ASSERT_TRUE(factory->addDevice(hidden, VString()));
    ASSERT_TRUE(factory->addDevice(port, VString()));
    port->setProperty(Device::PropSaveConfig, 0, 0);

    VIniFile ini;
    factory->saveToIniFile(ini);
    const std::string expected = std::string("<SerialMIDI><Alias Name=\"") + alias->getName().c_str() +
                                 "\"/><Device Name=\"" + pty.path + "\"/></SerialMIDI>";
    EXPECT_STREQ(ini.getString(VString("SerialMIDI"), VString("Ports"), VString()).c_str(), expected.c_str());
    EXPECT_TRUE(port->hasProperty(Device::PropSaveConfig));
    EXPECT_TRUE(alias->hasProperty(Device::PropSaveConfig));
    EXPECT_FALSE(hidden->hasProperty(Device::PropSaveConfig));

    // Saved, hidden and loaded again: the same set in the same order, and saved again the same line.
    factory->removeAll();
    factory->loadFromIniFile(ini);
    EXPECT_EQ(exposedNames(1), (std::vector<std::string>{alias->getName().c_str(), pty.path}));
    VIniFile again;
    factory->saveToIniFile(again);
    EXPECT_STREQ(again.getString(VString("SerialMIDI"), VString("Ports"), VString()).c_str(), expected.c_str());

    // Nothing exposed: the key goes, and loading that hides everything.
    factory->removeAll();
    factory->saveToIniFile(ini);
    EXPECT_FALSE(ini.hasValue(VString("SerialMIDI"), VString("Ports")));
    ASSERT_TRUE(factory->addDevice(port, VString()));
    factory->loadFromIniFile(ini);
    EXPECT_EQ(factory->getExposedCount(1), 0);
}

TEST_F(SerialMIDITest, XmlLoadRefusesWhatIsNoSerialMIDISet)
{
    EXPECT_EQ(factory->xmlLoad(nullptr), 0);
    VXmlElement other(VString("Other"));
    EXPECT_EQ(factory->xmlLoad(&other), 0);
    VXmlElement root(VString("root"));
    VXmlElement* set = factory->xmlSave(root);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(root.getChildByName("SerialMIDI"), set);
    EXPECT_EQ(factory->xmlLoad(&root), 1);
}

// ---- Threads -----------------------------------------------------------------------------------

class SerialMIDIThreads : public SerialMIDITest {};

TEST_F(SerialMIDIThreads, PortsOpenAndCloseWhileDataFlowsBothWays)
{
    ASSERT_TRUE(factory->addDevice(port, VString()));
    ASSERT_TRUE(eventually([&] { return listed(pty.path, 1) && listed(pty.path, 0); }));
    const int in = inIndex(pty.path);
    const int out = outIndex(pty.path);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const std::string note = messageOf("90 3C 40");
        while (!stop.load()) {
            pty.sendSome(note);
            Vesk::sleepMillis(1);
        }
    });
    std::thread drainer([&] {
        while (!stop.load()) {
            pty.drain();
            Vesk::sleepMillis(1);
        }
    });
    std::thread sender([&] {
        while (!stop.load()) {
            sendTo(out, "B0 07 64");
            Vesk::sleepMillis(1);
        }
    });
    for (int round = 0; round < 30; ++round) {
        EXPECT_EQ(manager->OpenInDevice(in, nullptr), 1);
        EXPECT_EQ(manager->OpenOutDevice(out, nullptr), 1);
        Vesk::sleepMillis(2);
        if (round % 3 == 0)
            factory->updateAliasAssignments();
        manager->CloseInDevice(in, 1);
        manager->CloseOutDevice(out, 1);
    }
    stop.store(true);
    feeder.join();
    drainer.join();
    sender.join();

    EXPECT_EQ(port->getRequestCount(), 0);
    EXPECT_EQ(descriptorsOn(pty.path), 0);
    pty.drain();
    ASSERT_EQ(manager->OpenInDevice(in, nullptr), 1);
    ASSERT_EQ(manager->OpenOutDevice(out, nullptr), 1);
    ASSERT_TRUE(pty.send(messageOf("80 3C 00")));
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> texts = heard.texts();
        return !texts.empty() && texts.back() == "80 3C 00";
    }));
}

TEST_F(SerialMIDIThreads, ExposureChangesWhileTheManagerEnumeratesAndPortsCarryData)
{
    Device* alias = makeAlias("Flicker", port);
    ASSERT_NE(alias, nullptr);
    ASSERT_TRUE(factory->addDevice(port, VString()));
    int in, out;
    openBoth(pty.path, in, out);

    std::atomic<bool> stop{false};
    std::thread enumerator([&] {
        while (!stop.load()) {
            manager->RefreshDevList(1, 1);
            Vesk::VStringList names;
            factory->GetDeviceList(1, names);
        }
    });
    std::thread feeder([&] {
        while (!stop.load()) {
            pty.sendSome(messageOf("90 3C 40"));
            pty.drain();
            Vesk::sleepMillis(1);
        }
    });
    for (int round = 0; round < 40; ++round) {
        factory->addDevice(alias, VString());
        factory->addDevice(alias, VString(round % 2 ? "Flicker A" : "Flicker B"));
        sendTo(out, "B0 07 64");
        factory->removeDevice(alias);
    }
    stop.store(true);
    enumerator.join();
    feeder.join();

    EXPECT_FALSE(factory->isExposed(alias));
    EXPECT_TRUE(factory->isExposed(port));
    EXPECT_FALSE(alias->hasProperty(Device::PropExposedAsMidi));
    MidiManagerDev* record = manager->GetDevDescriptor(in, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->IsOpen());
}

// Hiding the last device stops listening to the device model, which waits for the notification
// walks that may still call the factory. A walk that reaches the factory meanwhile runs the same
// reaction; it must not wait for the hiding thread, which waits for it.
TEST_F(SerialMIDIThreads, HidingWhileANotificationRunsNeverBlocks)
{
    // Runs before the factory in the walk: lets the other thread hide the last device, gives it
    // time to start waiting for this walk, then lets the walk go on to the factory.
    class HideDuringWalk : public DeviceManager::Listener {
    public:
        void onDeviceListChanged(unsigned) override
        {
            if (fired.exchange(true))
                return;
            hideNow.store(true);
            eventually([&] { return hiding.load(); });
            Vesk::sleepMillis(50);
        }
        std::atomic<bool> fired{false};
        std::atomic<bool> hideNow{false};
        std::atomic<bool> hiding{false};
    } early;
    DeviceTypes::instance()->addListener(SerialPortTypeCode, &early);
    ASSERT_TRUE(factory->addDevice(port, VString()));
    ASSERT_TRUE(factory->isListening());

    std::atomic<bool> done{false};
    std::thread hider([&] {
        eventually([&] { return early.hideNow.load(); });
        early.hiding.store(true);
        factory->removeDevice(port);
        done.store(true);
    });
    std::thread lister([&] {
        Device* alias = devices->createAlias(VString(qxtest::uniquePortName("Churn").c_str()), port);
        if (alias)
            alias->deleteThis();
    });
    const bool finished = eventually([&] { return done.load(); }, 3 * qxtest::BoundMs);
    if (!finished) {
        // Deadlocked: the threads cannot be joined, so end here with the failure.
        ADD_FAILURE() << "hiding and the notification walk wait for each other";
        fflush(stdout);
        _exit(1);
    }
    hider.join();
    lister.join();
    DeviceTypes::instance()->removeListener(SerialPortTypeCode, &early);
    EXPECT_TRUE(early.fired.load());
    EXPECT_FALSE(factory->isExposed(port));
    EXPECT_TRUE(eventually([&] { return !factory->isListening(); }));
}

}  // namespace
