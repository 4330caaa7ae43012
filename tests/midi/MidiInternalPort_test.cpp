#include "midi/MidiInternalPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"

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

// ---- Threads ----

namespace {

// Reads the descriptor it is handed, as a module does with the port it was sent to: a
// descriptor freed while a send still uses it shows up here under a sanitizer.
class DescriptorReader : public Tr::MidiInternalPortListener {
public:
    explicit DescriptorReader(const std::string& name) : m_name(name) {}
    void onInternalPortMessage(Tr::MidiInternalOutPortDescriptor& port, const MIDIMessage&) override
    {
        if (port.GetName().equals(m_name.c_str()) && port.getListener() == this)
            heard.fetch_add(1);
        else
            wrong.fetch_add(1);
    }
    std::atomic<int> heard{0};
    std::atomic<int> wrong{0};

private:
    const std::string m_name;
};

// Sends to one output index from a thread of its own until stopped.
class Sender {
public:
    Sender(Tr::MidiManager* manager, int index)
        : m_thread([this, manager, index] {
              Bytes note = hexBytes("90 3C 7F");
              while (!m_stop.load())
                  manager->sendMessage(index, MIDIMessage(note.data(), 3));
          })
    {
    }
    ~Sender() { stop(); }
    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The index of the output once a refresh listed it: a pass already running on another thread
// (a factory's own asynchronous one) lists it when it runs again. -1 when it never comes.
int listedIndex(Tr::MidiManager* manager, const std::string& name, unsigned int type)
{
    int index = -1;
    eventually([&] {
        index = manager->GetOutDevIndexByName(name.c_str(), type);
        return index >= 0;
    });
    return index;
}

// Requests an output through its device alias, so that refreshes keep it open.
class OpenRequest {
public:
    OpenRequest(Tr::MidiManager* manager, int index)
        : m_manager(manager), m_alias(manager->GetDeviceAlias(index, 0))
    {
        if (m_alias)
            m_manager->open(m_alias, &m_requester);
    }
    ~OpenRequest()
    {
        if (m_alias)
            m_manager->close(m_alias, &m_requester);
    }
    bool isRequested() { return m_alias && m_alias->hasRequester(&m_requester); }

private:
    Tr::MidiManager* m_manager;
    Tr::MIDIAlias* m_alias;
    Tr::MIDIDeviceRequester m_requester;
};

} // namespace

// Equal names are numbered: when the first of two goes, the second is no longer "<name> (2)"
// but "<name>", and its device moves to the record of that name. Nobody asks for that record,
// so the device arrives closed; the record it left keeps only its name and waits.
TEST(MidiInternalPort, APortRenumberedOntoAnotherRecordTakesItsDeviceAlong)
{
    RunningManager running;
    Tr::MidiManager* manager = running.manager;
    MidiInternalPortFactory* factory = MidiInternalPortFactory::instance();
    const std::string name = uniquePortName("Renumbered");
    OutputRecorder heardFirst, heardSecond;
    Tr::MidiInternalOutPortDescriptor first(&heardFirst, name.c_str());
    Tr::MidiInternalOutPortDescriptor second(&heardSecond, name.c_str());
    factory->registerOutPort(first, 1);
    factory->registerOutPort(second, 1);
    const int firstIndex = listedIndex(manager, name, Tr::MidiManager::TypeInternal);
    const int secondIndex = listedIndex(manager, name + " (2)", Tr::MidiManager::TypeInternal);
    ASSERT_GE(firstIndex, 0);
    ASSERT_GE(secondIndex, 0);
    Tr::MidiManagerDev* named = manager->GetDevDescriptor(firstIndex, 0);
    Tr::MidiManagerDev* numbered = manager->GetDevDescriptor(secondIndex, 0);
    OpenRequest request(manager, secondIndex);
    ASSERT_EQ(manager->OpenOutDevice(secondIndex, nullptr), 1);
    Tr::MidiDeviceBase* device = Tr::MidiManagerDev::DeviceUse(*numbered).get();

    factory->unregisterPort(first, 1);
    ASSERT_TRUE(eventually([&] { return Tr::MidiManagerDev::DeviceUse(*named).get() == device; }));
    {
        Tr::MidiManagerDev::DeviceUse use(*named);
        EXPECT_EQ(use->GetName(), Vesk::VString(name.c_str()));
        EXPECT_EQ(Tr::MidiDeviceBase::DescriptorUse(*use.get())->getDeviceId(), second.getDeviceId());
        EXPECT_FALSE(use->isOpen());
    }
    EXPECT_TRUE(named->Exists());
    EXPECT_FALSE(numbered->hasDevice());
    EXPECT_FALSE(numbered->Exists());
    EXPECT_TRUE(numbered->IsPending());
    std::unique_ptr<Tr::MidiDeviceDescriptor> left(numbered->CloneDescriptor());
    EXPECT_EQ(left->GetName(), Vesk::VString((name + " (2)").c_str()));
    EXPECT_TRUE(left->getSerial().isEmpty());

    factory->unregisterPort(second, 1);
}

// A refresh hands an open port's device a new descriptor whenever the numbering of equal names
// changes; sends on other threads must meet the old descriptor or the new one, never a freed one.
TEST(MidiInternalPortThreads, SendsWhileAPortOfTheSameNameComesAndGoesReadALiveDescriptor)
{
    RunningManager running;
    Tr::MidiManager* manager = running.manager;
    MidiInternalPortFactory* factory = MidiInternalPortFactory::instance();
    const std::string name = uniquePortName("Twin");
    DescriptorReader reader(name);
    Tr::MidiInternalOutPortDescriptor port(&reader, name.c_str());
    factory->registerOutPort(port, 1);
    const int index = listedIndex(manager, name, Tr::MidiManager::TypeInternal);
    ASSERT_GE(index, 0);
    OpenRequest request(manager, index);
    ASSERT_TRUE(request.isRequested());
    ASSERT_EQ(manager->OpenOutDevice(index, nullptr), 1);

    DescriptorReader twinReader(name);
    Tr::MidiInternalOutPortDescriptor twin(&twinReader, name.c_str());
    // The premise: the twin renumbers the open port (index 1), and its removal back (0). A
    // pass already running on another thread may do the renumbering a little later.
    auto duplicateIndex = [&] {
        std::unique_ptr<Tr::MidiDeviceDescriptor> d(
            manager->GetDevDescriptor(index, 0)->CloneDescriptor());
        return d->getDuplicateIndex();
    };
    factory->registerOutPort(twin, 1);
    EXPECT_TRUE(eventually([&] { return duplicateIndex() == 1; }));
    factory->unregisterPort(twin, 1);
    EXPECT_TRUE(eventually([&] { return duplicateIndex() == 0; }));

    Sender sender(manager, index);
    ASSERT_TRUE(eventually([&] { return reader.heard.load() > 0; }));
    for (int i = 0; i < 300; ++i) {
        factory->registerOutPort(twin, 1);
        factory->unregisterPort(twin, 1);
    }
    const int before = reader.heard.load();
    ASSERT_TRUE(eventually([&] { return reader.heard.load() > before; }));  // still open
    sender.stop();

    EXPECT_EQ(reader.wrong.load(), 0);
    EXPECT_EQ(twinReader.heard.load() + twinReader.wrong.load(), 0);
    manager->CloseOutDevice(index, 1);
    factory->unregisterPort(port, 1);
}

// Taking a factory out hands its open devices a descriptor without a factory; adding it again
// hands them one with it. Sends meanwhile must never meet a freed descriptor.
TEST(MidiInternalPortThreads, SendsWhileTheFactoryIsRemovedAndAddedReadALiveDescriptor)
{
    RunningManager running;
    Tr::MidiManager* manager = running.manager;
    constexpr unsigned int kType = 0x4D746E4A;
    std::unique_ptr<MidiInternalPortFactory> factory(
        new MidiInternalPortFactory(kType, "Internal Test", 1));
    const std::string name = uniquePortName("Factory");
    DescriptorReader reader(name);
    Tr::MidiInternalOutPortDescriptor port(&reader, name.c_str());
    factory->registerOutPort(port, 1);
    const int index = listedIndex(manager, name, kType);
    ASSERT_GE(index, 0);
    OpenRequest request(manager, index);
    ASSERT_TRUE(request.isRequested());
    ASSERT_EQ(manager->OpenOutDevice(index, nullptr), 1);

    Tr::MidiManagerDev* record = manager->GetDevDescriptor(index, 0);
    Sender sender(manager, index);
    ASSERT_TRUE(eventually([&] { return reader.heard.load() > 0; }));
    for (int i = 0; i < 300; ++i) {
        // The factory's own refresh (or this one) may still be on its way on another thread.
        ASSERT_TRUE(eventually([&] { return record->GetType() == kType; }));
        ASSERT_EQ(manager->RemoveFactory(factory.get(), 1), 1);
        ASSERT_EQ(record->GetType(), 0u);
        ASSERT_EQ(manager->AddFactory(factory.get(), 0), 1);
        manager->RefreshDevList(1, 1);
    }
    // The port came back and is open again.
    ASSERT_TRUE(eventually([&] { return record->IsOpen() != 0; }));
    const int before = reader.heard.load();
    ASSERT_TRUE(eventually([&] { return reader.heard.load() > before; }));
    sender.stop();

    EXPECT_EQ(reader.wrong.load(), 0);
    manager->CloseOutDevice(index, 1);
    factory.reset();
}
