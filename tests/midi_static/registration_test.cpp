// A program of its own that names the MIDI manager and the device model but no unit of serial
// MIDI or of the serial ports: it shows that serial MIDI (and with it the serial-port device
// type) is linked into every statically linked program that uses the MIDI manager, not only
// into those that happen to name it.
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

TEST(SerialMIDILinking, SerialPortTypeIsRegisteredInAProgramThatUsesOnlyTheMIDIManager)
{
    ASSERT_NE(Tr::MidiManager::instance(), nullptr);
    const unsigned serialPortType = Tr::makeDeviceTypeCode('S', 'e', 'r', 'P');
    Tr::DeviceManager* serialPorts = Tr::DeviceTypes::instance()->getDeviceManager(serialPortType);
    ASSERT_NE(serialPorts, nullptr);
    EXPECT_STREQ(serialPorts->getName().c_str(), "Serial Port");
}

}  // namespace
