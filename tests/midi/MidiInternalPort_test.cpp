#include "midi/MidiInternalPort.h"

#include <gtest/gtest.h>

#include "tests/midi/internal_ports_fixture.h"

using namespace qxtest;
using Tr::MIDIMessage;
using Tr::MidiInternalPortFactory;

TEST(MidiInternalPort, DefaultFactoryTypeAndNames)
{
    MidiInternalPortFactory* factory = MidiInternalPortFactory::instance();
    EXPECT_EQ(factory->GetType(), 0x4D746E49u);
    EXPECT_STREQ(factory->GetTypeName(1).c_str(), "Internal Input");
    EXPECT_STREQ(factory->GetTypeName(0).c_str(), "Internal Output");
}

TEST(MidiInternalPort, DescriptorsTakeSerialIdsAndClonesKeepThem)
{
    Tr::MidiInternalInPortDescriptor a("A");
    Tr::MidiInternalInPortDescriptor b("B");
    EXPECT_GT(b.getDeviceId(), a.getDeviceId());
    EXPECT_STREQ(a.getSerial().c_str(), Vesk::VString::format("%08X", a.getDeviceId()).c_str());
    std::unique_ptr<Tr::MidiDeviceDescriptor> clone(a.Clone());
    EXPECT_EQ(clone->getDeviceId(), a.getDeviceId());
    EXPECT_TRUE(clone->isEqual(&a));
    EXPECT_EQ(clone->GetType(), MidiInternalPortFactory::DefaultType);
}

TEST(MidiInternalPort, RegisteringTwiceReturnsTheSameIndexAndChangesNothing)
{
    MidiInternalPortFactory* factory = MidiInternalPortFactory::instance();
    Tr::MidiInternalInPortDescriptor port(uniquePortName("Twice").c_str());
    const int before = factory->GetNumDevs(1);
    const int index = factory->registerInPort(port, 0);
    EXPECT_EQ(factory->GetNumDevs(1), before + 1);
    EXPECT_EQ(factory->registerInPort(port, 0), index);
    EXPECT_EQ(factory->GetNumDevs(1), before + 1);
    EXPECT_TRUE(factory->isPortRegistered(port));
    factory->unregisterPort(port, 0);
    EXPECT_FALSE(factory->isPortRegistered(port));
    EXPECT_EQ(factory->GetNumDevs(1), before);
}

TEST(MidiInternalPort, RegisteredPortsAppearInTheManagerAndVanishWhenUnregistered)
{
    InternalPair pair("Appear");
    ASSERT_GE(pair.inIndex, 0);
    ASSERT_GE(pair.outIndex, 0);
    EXPECT_TRUE(pair.manager->GetDevDescriptor(pair.inIndex, 1)->Exists());
    MidiInternalPortFactory::instance()->unregisterPort(pair.out, 1);
    EXPECT_FALSE(pair.manager->GetDevDescriptor(pair.outIndex, 0)->Exists());
}

TEST(MidiInternalPort, InputCarriesBytesToTheManagerOnlyWhileOpen)
{
    InternalPair pair("Carry in");
    RecordingListener listener;
    pair.manager->addGlobalInputListener(&listener);
    EXPECT_EQ(pair.push("90 3C 7F"), 0);  // not open: dropped
    pair.open();
    EXPECT_EQ(pair.push("90 3C 7F 80 3C 00"), 1);
    pair.manager->CloseInDevice(pair.inIndex, 1);
    EXPECT_EQ(pair.push("90 3D 7F"), 0);
    pair.manager->removeGlobalInputListener(&listener);
    EXPECT_EQ(listener.texts(), (std::vector<std::string>{"90 3C 7F", "80 3C 00"}));
}

TEST(MidiInternalPort, OutputCarriesMessagesToItsListener)
{
    InternalPair pair("Carry out");
    pair.open();
    EXPECT_EQ(pair.manager->sendMessage(pair.outIndex, MIDIMessage(hexBytes("B0 07 64").data(), 3)),
              1);
    EXPECT_EQ(pair.received.texts(), (std::vector<std::string>{"B0 07 64"}));
}

namespace {
// Sends the queued bytes to its own output from inside its first call.
class EchoingListener : public Tr::MidiInternalPortListener {
public:
    Tr::MidiManager* manager = nullptr;
    int outIndex = -1;
    std::vector<std::string> heard;
    void onInternalPortMessage(Tr::MidiInternalOutPortDescriptor&, const MIDIMessage& m) override
    {
        heard.push_back(hexText(m.data, m.length));
        if (heard.size() == 1) {
            Bytes echo = hexBytes("90 3C 7F F8 3C 00 F0 01 02 F7");
            MIDIMessage again(echo.data(), static_cast<int>(echo.size()));
            manager->sendMessage(outIndex, again);
            // Still inside the first call: nothing of the echo arrived yet.
            EXPECT_EQ(heard.size(), 1u);
        }
    }
};
} // namespace

TEST(MidiInternalPort, SendingFromTheListenerQueuesAndSplitsAtStatusBytesWithoutRunningStatus)
{
    EchoingListener echo;
    Tr::MidiInternalOutPortDescriptor out(&echo, uniquePortName("Echo").c_str());
    RunningManager running;
    Tr::MidiManager* manager = running.manager;
    MidiInternalPortFactory::instance()->registerOutPort(out, 1);
    const int index = manager->GetOutDevIndexByName(out.GetName(), Tr::MidiManager::TypeInternal);
    ASSERT_GE(index, 0);
    echo.manager = manager;
    echo.outIndex = index;
    ASSERT_EQ(manager->OpenOutDevice(index, nullptr), 1);
    Bytes first = hexBytes("C0 05");
    manager->sendMessage(index, MIDIMessage(first.data(), 2));
    EXPECT_EQ(echo.heard,
              (std::vector<std::string>{"C0 05", "F8", "90 3C 7F 3C 00", "F0 01 02 F7"}));
    manager->CloseOutDevice(index, 1);
    MidiInternalPortFactory::instance()->unregisterPort(out, 1);
}

TEST(MidiInternalPort, FaultSwitchesRefuseOpeningAndFailSends)
{
    InternalPair pair("Faults");
    pair.out.disallowOpeningForTesting(1);
    EXPECT_EQ(pair.manager->OpenOutDevice(pair.outIndex, nullptr), 0);
    EXPECT_TRUE(pair.manager->GetDevDescriptor(pair.outIndex, 0)->IsPending());
    pair.out.disallowOpeningForTesting(0);
    EXPECT_EQ(pair.manager->OpenOutDevice(pair.outIndex, nullptr), 1);

    pair.out.setFailingForTesting(1);
    Bytes note = hexBytes("90 3C 7F");
    EXPECT_EQ(pair.manager->sendMessage(pair.outIndex, MIDIMessage(note.data(), 3)), 0);
    EXPECT_TRUE(pair.received.texts().empty());
    pair.out.setFailingForTesting(0);
    EXPECT_EQ(pair.manager->sendMessage(pair.outIndex, MIDIMessage(note.data(), 3)), 1);

    RecordingListener listener;
    pair.manager->addGlobalInputListener(&listener);
    ASSERT_EQ(pair.manager->OpenInDevice(pair.inIndex, nullptr), 1);
    pair.in.setFailingForTesting(1);
    pair.push("90 3C 7F");
    EXPECT_TRUE(listener.texts().empty());
    pair.in.setFailingForTesting(0);
    pair.push("90 3D 7F");
    pair.manager->removeGlobalInputListener(&listener);
    EXPECT_EQ(listener.texts(), (std::vector<std::string>{"90 3D 7F"}));
}
