// A program of its own that names the MIDI manager and the device model but no unit of a port
// kind: it shows that the port kinds (the platform ports, serial MIDI and with it the
// serial-port device type) register in every statically linked program that uses the MIDI
// manager, not only in those that happen to name them.
#include <gtest/gtest.h>

#include "midi/MidiManager.h"
#include "midi/device_lists.h"
#include "system/hotplugwatcher.h"

namespace {

// The serial-port manager starts the hotplug watcher; its thread has to end before the
// platform stand-in's statics go away at exit.
class HotplugWatcherCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (Tr::HotplugWatcher::isInstanceAllocated())
            delete Tr::HotplugWatcher::instance();
    }
};
::testing::Environment* const hotplugWatcherCleanup =
    ::testing::AddGlobalTestEnvironment(new HotplugWatcherCleanup);

TEST(MidiManagerLinking, PortFactoriesAreAddedWithoutBeingNamed)
{
    Tr::MidiManager* manager = Tr::MidiManager::instance();
    Tr::MidiDeviceFactory* factory = manager->GetFactory(Tr::MidiManager::TypeCoreMIDI);
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(factory->GetTypeName(1).c_str(), "MIDI Input");
    EXPECT_STREQ(factory->GetTypeName(0).c_str(), "MIDI Output");
    EXPECT_NE(manager->GetFactory(Tr::MidiManager::TypeInternal), nullptr);
    EXPECT_NE(manager->GetFactory(Tr::MidiManager::TypeVirtual), nullptr);
}

TEST(SerialMIDILinking, SerialPortTypeIsRegisteredInAProgramThatUsesOnlyTheMIDIManager)
{
    ASSERT_NE(Tr::MidiManager::instance(), nullptr);
    const unsigned serialPortType = Tr::makeDeviceTypeCode('S', 'e', 'r', 'P');
    Tr::DeviceManager* serialPorts = Tr::DeviceTypes::instance()->getDeviceManager(serialPortType);
    ASSERT_NE(serialPorts, nullptr);
    EXPECT_STREQ(serialPorts->getName().c_str(), "Serial Port");
}

}  // namespace
