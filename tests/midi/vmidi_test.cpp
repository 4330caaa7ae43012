// The virtual MIDI port factory: name mapping, configuration, descriptors of the library's
// ports, the markings that keep this application's own endpoints out of the platform port
// list, the devices end to end through the MIDI manager, and loopback routes.
#include "midi/vmidi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/MidiPortMac.h"
#include "midi/MidiRouter.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/midi_alias_test_util.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"
#include "tests/support/midi_service_util.h"
#include "tests/support/midi_test_util.h"

using namespace Tr;
using Vesk::VString;
using Vesk::VStringList;
using namespace qxplatform;

namespace {

std::atomic<unsigned int> g_clock{0};
unsigned int testClock()
{
    return g_clock.load();
}

// The factory singleton with a base port id of the test's own, its settings restored and its
// ports removed afterwards; the marking clock is driven by the test.
class VMidiFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Another test may have deleted the manager, and its initializers with it.
        MidiManager* manager = MidiManager::instance();
        factory = VMIDIFactory::instance();
        manager->AddFactory(MidiMacFactory::instance(), 0);
        VMIDI_MMInit().onMidiManagerInited();
        savedBase = factory->getBasePortID();
        factory->SetBasePortID("VfTest");
        VMIDI_RemovePort("VfTest", -1);
        g_clock.store(1000);
        factory->setMarkingClock(&testClock);
        expireAll();
    }
    void TearDown() override
    {
        VMIDI_RemovePort("VfTest", -1);
        expireAll();
        factory->setMarkingClock(nullptr);
        factory->setPublicPortNamePrefix("", "");
        factory->setInternalPortNameSuffix("Virtual In", "Virtual Out");
        factory->setInternalNameReplacement("", "");
        factory->SetBasePortID(savedBase);
        midiTestClearFailures();
    }
    void expireAll()
    {
        g_clock.fetch_add(VMIDIFactory::DefaultMarkingLifetimeMs + 1);
        VStringList names;
        factory->getMarkedNames(0, true, names);
        g_clock.fetch_add(1);
    }
    std::vector<std::string> descriptorNames(int dir)
    {
        factory->resetLastCacheAccess();
        Vesk::VOwnedList<MidiDeviceDescriptor*> list;
        factory->GetDeviceList(dir, list);
        std::vector<std::string> names;
        for (int i = 0; i < list.getCount(); ++i)
            names.push_back(list[i]->GetName().c_str());
        return names;
    }
    std::vector<std::string> publicNames(int dir)
    {
        factory->resetLastCacheAccess();
        VStringList list;
        factory->GetPublicDeviceNameList(dir, list);
        std::vector<std::string> names;
        for (int i = 0; i < list.getCount(); ++i)
            names.push_back(list[i].c_str());
        return names;
    }

    VMIDIFactory* factory = nullptr;
    VString savedBase;
};

TEST_F(VMidiFactoryTest, MapsPublicNamesToInternalNames)
{
    factory->setInternalNameReplacement("VQX", "Vesk Zintra");
    struct Case {
        int dir;
        const char* publicName;
        const char* internalName;
    } cases[] = {
        {0, "", ""},
        {0, "VQX 1", "Vesk Zintra 1 Virtual Out"},
        {1, "VQX 1", "Vesk Zintra 1 Virtual In"},
        {0, "Vesk Zintra 1", "Vesk Zintra 1 Virtual Out"},
        {0, "From Keys", "Keys Virtual Out"},
        {1, "To Keys", "Keys Virtual In"},
        {1, "From Keys", "From Keys Virtual In"},
        {1, "Keys Virtual In", "Keys Virtual In"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(factory->GetInternalNameFromPublicName(c.dir, c.publicName).c_str(), c.internalName)
            << c.dir << " " << c.publicName;
}

TEST_F(VMidiFactoryTest, AddsAndRemovesDecorations)
{
    factory->setPublicPortNamePrefix("In: ", "Out: ");
    EXPECT_STREQ(factory->getPublicPortNamePrefix(1).c_str(), "In: ");
    EXPECT_STREQ(factory->getPublicPortNamePrefix(0).c_str(), "Out: ");
    EXPECT_STREQ(factory->addPublicNameDecoration(1, "A").c_str(), "In: A");
    EXPECT_STREQ(factory->addPublicNameDecoration(1, "In: A").c_str(), "In: A");
    EXPECT_STREQ(factory->addPublicNameDecoration(0, "").c_str(), "");
    EXPECT_STREQ(factory->removePublicNameDecoration(1, "In: From A").c_str(), "A");
    EXPECT_STREQ(factory->removePublicNameDecoration(0, "Out: To A").c_str(), "A");
    EXPECT_STREQ(factory->removePublicNameDecoration(0, "From A").c_str(), "From A");
    // The output device's public name is the port's input name: the input prefix goes.
    EXPECT_STREQ(factory->GetInternalNameFromPublicName(0, "In: From A").c_str(), "A Virtual Out");
    EXPECT_STREQ(factory->getPublicNameFromInternalName(0, "A Virtual Out").c_str(), "In: A");
    EXPECT_STREQ(factory->getPublicNameFromInternalName(1, "A Virtual In").c_str(), "Out: A");

    factory->setInternalPortNameSuffix(" Sink ", "");
    EXPECT_STREQ(factory->addInternalNameDecoration(1, "A").c_str(), "A Sink");
    EXPECT_STREQ(factory->addInternalNameDecoration(1, "A Sink").c_str(), "A Sink");
    EXPECT_STREQ(factory->addInternalNameDecoration(0, "A").c_str(), "A");
    EXPECT_STREQ(factory->removeInternalNameDecoration(1, "A Sink").c_str(), "A");
    EXPECT_STREQ(factory->removeInternalNameDecoration(1, "ASink").c_str(), "ASink");
    SetVMIDI_VirtualOutputPortNameSuffix("Src");
    EXPECT_STREQ(GetVMIDI_VirtualOutputPortNameSuffix().c_str(), "Src");
    EXPECT_STREQ(GetVMIDI_VirtualInputPortNameSuffix().c_str(), " Sink ");
    SetVMIDI_InputPortNamePrefix("I ");
    EXPECT_STREQ(GetVMIDI_InputPortNamePrefix().c_str(), "I ");
    EXPECT_STREQ(GetVMIDI_OutputPortNamePrefix().c_str(), "Out: ");
}

TEST_F(VMidiFactoryTest, KeepsAValidBasePortIdAndTheShortNameSettings)
{
    // The library's rule: unsafe and non-ASCII bytes dropped, at most 25 characters.
    factory->SetBasePortID(" My\"App'*/:<>?\\ \xC3\xA9\t");
    EXPECT_STREQ(factory->getBasePortID().c_str(), "MyApp");
    factory->SetBasePortID("abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_STREQ(factory->getBasePortID().c_str(), "abcdefghijklmnopqrstuvwxy");
    VString id("a b:c");
    MakeValidPortID(id);
    EXPECT_STREQ(id.c_str(), "abc");
    InitMidiManagerVirtualPortID("Q/Q");
    EXPECT_STREQ(factory->getBasePortID().c_str(), "QQ");

    EXPECT_EQ(factory->isShortNameMode(), 0);
    factory->setShortNameMode(1);
    factory->setShortName("VQX");
    EXPECT_EQ(VMIDIFactory::instance()->isShortNameMode(), 1);
    EXPECT_STREQ(VMIDIFactory::instance()->getShortName().c_str(), "VQX");
    factory->setShortNameMode(0);
    factory->setShortName("");

    EXPECT_STREQ(factory->getAutoAliasBaseName().c_str(), "Vesk Virtual Port");
    EXPECT_EQ(factory->getCreatesAutoAliases(), 1);
    EXPECT_EQ(factory->GetType(), 0x44494D56u);
    EXPECT_EQ(std::memcmp(&VMIDIFactory::Type, "VMID", 4), 0);
    EXPECT_STREQ(factory->GetTypeName(1).c_str(), "VMIDI Input");
    EXPECT_STREQ(factory->GetTypeName(0).c_str(), "VMIDI Output");
    EXPECT_EQ(VMIDIFactory::isLibAvailable(), 1);
    EXPECT_EQ(CanInstallVirtualMidiPorts(), 1);
    EXPECT_EQ(MidiManager::instance()->GetFactory(MidiManager::TypeVirtual), factory);
    EXPECT_EQ(MidiManager::instance()->GetFactoryIndex(MidiManager::TypeVirtual),
              MidiManager::instance()->GetFactoryIndex(VMIDIFactory::Type));
}

TEST_F(VMidiFactoryTest, GivesErrorTextsWithTheirContext)
{
    EXPECT_STREQ(getVMIDIError(3, "", 0).c_str(), "port does not exist");
    EXPECT_STREQ(getVMIDIError(9, "Ctx:", 1).c_str(), "Ctx:\r\nport seems to be in use already.");
    EXPECT_STREQ(getVMIDIError(9, "", 0).c_str(), "unknown IO error");
    VStringList errors;
    EXPECT_EQ(VMIDICheck(0, &errors, "Ctx:", 1), 1);
    EXPECT_EQ(errors.getCount(), 0);
    EXPECT_EQ(VMIDICheck(5, &errors, "Ctx:", 1), 0);
    EXPECT_EQ(VMIDICheck(5, nullptr, "Ctx:", 1), 0);
    ASSERT_EQ(errors.getCount(), 1);
    EXPECT_STREQ(errors[0].c_str(), "Ctx:\r\ninvalid handle");
}

TEST_F(VMidiFactoryTest, JudgesRecordsByTheirSides)
{
    struct Case {
        int flags;
        const char* in;
        const char* out;
        int valid, validIn, validOut;
    } cases[] = {
        {1, "A", "", 1, 0, 1}, {1, "", "B", 0, 0, 0}, {2, "", "B", 1, 1, 0},
        {3, "A", "B", 1, 1, 1}, {3, "A", "", 0, 0, 1}, {0, "", "", 1, 0, 0},
    };
    for (const Case& c : cases) {
        _VMIDI_PORT_INFO info{};
        info.flags = c.flags;
        std::strcpy(info.inputName, c.in);
        std::strcpy(info.outputName, c.out);
        EXPECT_EQ(::VMIDI_IsInfoValid(&info), c.valid) << c.flags << c.in << c.out;
        EXPECT_EQ(!!Tr::VMIDI_IsInfoValid(1, &info), !!c.validIn) << c.flags << c.in << c.out;
        EXPECT_EQ(!!Tr::VMIDI_IsInfoValid(0, &info), !!c.validOut) << c.flags << c.in << c.out;
    }
}

TEST_F(VMidiFactoryTest, DescribesEachSideOfItsPorts)
{
    ASSERT_EQ(VMIDI_AddPort("VfTest", "Pair", "Pair", nullptr), VMIDI_OK);
    ASSERT_EQ(VMIDI_AddPort("VfTest", "Src only", nullptr, nullptr), VMIDI_OK);
    ASSERT_EQ(VMIDI_AddPort("Elsewhere", "Foreign", "Foreign", nullptr), VMIDI_OK);
    EXPECT_EQ(factory->GetNumDevs(1), 2);
    EXPECT_EQ(factory->getPortCount(), 2);
    EXPECT_EQ(descriptorNames(1), (std::vector<std::string>{"Pair Virtual In"}));
    EXPECT_EQ(descriptorNames(0), (std::vector<std::string>{"Pair Virtual Out", "Src only Virtual Out"}));

    std::unique_ptr<MidiDeviceDescriptor> d(factory->CreateDescriptor(0, 1));
    ASSERT_TRUE(d);
    _VMIDI_PORT_INFO info;
    ASSERT_EQ(VMIDI_GetPortInfo("VfTest", 1, &info), VMIDI_OK);
    EXPECT_EQ(d->getFactory(), factory);
    EXPECT_EQ(d->getDirection(), 0);
    EXPECT_EQ(d->getDeviceId(), 1);
    EXPECT_STREQ(d->getSerial().c_str(), VString::toHex(static_cast<unsigned int>(info.id), 8).c_str());
    EXPECT_EQ(d->getSerial().length(), 8);
    EXPECT_STREQ(d->getInterface().c_str(), info.uniqueName);
    EXPECT_STREQ(d->getPublicName().c_str(), "Src only");
    EXPECT_STREQ(d->getManufacturer().c_str(), "");
    EXPECT_EQ(factory->CreateDescriptor(1, 1), nullptr);
    EXPECT_EQ(factory->CreateDescriptor(0, 2), nullptr);
    VString unique, serial;
    EXPECT_STREQ(factory->GetPublicNameByVMIDIIndex(1, 0, &unique, &serial).c_str(), "Pair");
    EXPECT_STREQ(factory->GetPublicNameByVMIDIIndex(1, 1, nullptr, nullptr).c_str(), "");
    VMIDI_RemovePort("Elsewhere", -1);
}

TEST_F(VMidiFactoryTest, ARemovalUnderALongBasePortIdIsMarked)
{
    factory->SetBasePortID("VfTest-with-a-rather-long-id\xC3\xA9");
    ASSERT_TRUE(factory->addPort("Vf Long", 1));
    ASSERT_EQ(factory->getPortCount(), 1);
    EXPECT_TRUE(factory->removePort(0, 1));
    EXPECT_EQ(factory->getPortCount(), 0);
    Vesk::VStringList removed;
    factory->getMarkedNames(0, true, removed);
    EXPECT_GE(removed.indexOf("Vf Long"), 0);
    factory->SetBasePortID("VfTest");
}

TEST_F(VMidiFactoryTest, FindsAndRemovesPortsByName)
{
    ASSERT_TRUE(factory->addPort("One", 1));
    ASSERT_TRUE(factory->addPort("Two In", "Two Out", 1));
    EXPECT_TRUE(factory->addPort("One", 1));  // present already
    EXPECT_EQ(factory->getPortCount(), 2);
    EXPECT_EQ(factory->getPortIndex("Two In", "Two Out"), 1);
    EXPECT_EQ(factory->getPortIndex("Two In", ""), -1);  // the flags must match too
    EXPECT_EQ(factory->getPortIndex("", ""), -1);
    EXPECT_TRUE(factory->removePort(VString("One"), 1));
    EXPECT_EQ(factory->getPortCount(), 1);
    EXPECT_FALSE(factory->removePort(VString("One"), 1));
    EXPECT_FALSE(factory->removePort(-1, 1));
    factory->removeAllPorts(1);
    EXPECT_EQ(factory->getPortCount(), 0);
}

TEST_F(VMidiFactoryTest, AFailedAdditionIsReportedOnRequest)
{
    Vesk::ErrorMessageCollector messages;
    Vesk::ErrorMessages::addListener(&messages);
    midiTestFailNext(MidiFailStep::SourceCreate);
    EXPECT_FALSE(factory->addPort("Broken", 1));
    midiTestFailNext(MidiFailStep::SourceCreate);
    EXPECT_FALSE(factory->addPort("Broken", 0));
    Vesk::ErrorMessages::removeListener(&messages);
    EXPECT_STREQ(messages.getText().c_str(),
                 "ERROR: Unable to add virtual MIDI port \"Broken\":\r\nCommunication with MIDIServer failed.\n");
    EXPECT_EQ(factory->getPortCount(), 0);
}

TEST_F(VMidiFactoryTest, HidesNamesBeingRemovedAndListsMarkedNamesForTheMarkingPeriod)
{
    ASSERT_EQ(VMIDI_AddPort("VfTest", "Gone", "Gone", nullptr), VMIDI_OK);
    ASSERT_EQ(VMIDI_AddPort("VfTest", "Kept", "Kept", nullptr), VMIDI_OK);
    // The clock's first value is 0: a marking made then still counts.
    g_clock.store(0);
    _VMIDI_PORT_INFO info;
    ASSERT_EQ(VMIDI_GetPortInfo("VfTest", 0, &info), VMIDI_OK);
    factory->prepareToRemovePort(info);
    factory->markPortAsAdded("Fresh", 0);
    EXPECT_EQ(descriptorNames(0), (std::vector<std::string>{"Kept Virtual Out"}));
    EXPECT_EQ(descriptorNames(1), (std::vector<std::string>{"Kept Virtual In"}));
    EXPECT_EQ(publicNames(0), (std::vector<std::string>{"Kept", "Gone", "Fresh"}));
    EXPECT_EQ(publicNames(1), (std::vector<std::string>{"Kept", "Gone"}));

    g_clock.store(VMIDIFactory::DefaultMarkingLifetimeMs);
    EXPECT_EQ(publicNames(0), (std::vector<std::string>{"Kept", "Gone", "Fresh"}));
    g_clock.store(VMIDIFactory::DefaultMarkingLifetimeMs + 1);
    EXPECT_EQ(publicNames(0), (std::vector<std::string>{"Gone", "Kept"}));  // the port still exists
    EXPECT_EQ(descriptorNames(0), (std::vector<std::string>{"Gone Virtual Out", "Kept Virtual Out"}));
}

TEST_F(VMidiFactoryTest, MarkingANameOneWayTakesItOutOfTheOtherList)
{
    factory->markPortAsAdded("X", 1);
    factory->markPortAsAdded("", 1);
    VStringList added, removed;
    factory->getMarkedNames(1, false, added);
    EXPECT_EQ(added.getCount(), 1);
    g_clock.fetch_add(100);
    factory->markPortAsRemoved("X", 1);
    factory->markPortAsRemoved("X", 1);
    factory->getMarkedNames(1, false, added);
    factory->getMarkedNames(1, true, removed);
    EXPECT_EQ(added.getCount(), 0);
    ASSERT_EQ(removed.getCount(), 1);
    EXPECT_STREQ(removed[0].c_str(), "X");
    factory->getMarkedNames(0, true, removed);
    EXPECT_EQ(removed.getCount(), 0);
}

TEST_F(VMidiFactoryTest, MarkingsExpireAcrossTheClocksWrap)
{
    g_clock.store(0xFFFFFF00u);
    factory->markPortAsRemoved("Wrap", 0);
    g_clock.store(0x100u);  // 512 ms later
    VStringList removed;
    factory->getMarkedNames(0, true, removed);
    EXPECT_EQ(removed.getCount(), 1);
    g_clock.store(0xFFFFFF00u + VMIDIFactory::DefaultMarkingLifetimeMs + 1);
    factory->getMarkedNames(0, true, removed);
    EXPECT_EQ(removed.getCount(), 0);
}

TEST_F(VMidiFactoryTest, OpeningAMissingPortFailsWithItsName)
{
    MidiDeviceDescriptor descriptor(factory, 0, 7, "Nowhere Virtual Out", "", "", "Nowhere", "");
    std::unique_ptr<MidiDeviceBase> out(factory->CreateDevice(&descriptor));
    ASSERT_TRUE(dynamic_cast<TVMidiOutput*>(out.get()));
    VStringList errors;
    EXPECT_EQ(out->Open(&errors), 0);
    ASSERT_EQ(errors.getCount(), 1);
    EXPECT_STREQ(errors[0].c_str(), "Error opening virtual MIDI OUT device 'Nowhere Virtual Out':\r\nport does not exist");
    MidiDeviceDescriptor inDescriptor(factory, 1, 7, "Nowhere Virtual In", "", "", "Nowhere", "");
    std::unique_ptr<MidiDeviceBase> in(factory->CreateDevice(&inDescriptor));
    ASSERT_TRUE(dynamic_cast<TVMidiInput*>(in.get()));
    errors.clear();
    EXPECT_EQ(in->Open(&errors), 0);
    ASSERT_EQ(errors.getCount(), 1);
    EXPECT_STREQ(errors[0].c_str(), "Error opening virtual MIDI IN device 'Nowhere Virtual In':\r\nport does not exist");
    EXPECT_EQ(factory->CreateDevice(nullptr), nullptr);
}

TEST_F(VMidiFactoryTest, ASendOnARemovedPortFails)
{
    ASSERT_EQ(VMIDI_AddPort("VfTest", "Brief", "Brief", nullptr), VMIDI_OK);
    std::unique_ptr<MidiDeviceDescriptor> d(factory->CreateDescriptor(0, 0));
    ASSERT_TRUE(d);
    std::unique_ptr<MidiDeviceBase> device(factory->CreateDevice(d.get()));
    auto* out = dynamic_cast<TVMidiOutput*>(device.get());
    ASSERT_TRUE(out);
    ASSERT_EQ(out->Open(nullptr), 1);
    const unsigned char note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(out->send(MIDIMessage(note, 3)), 1);
    ASSERT_EQ(VMIDI_RemovePort("VfTest", 0), VMIDI_OK);
    EXPECT_EQ(out->send(MIDIMessage(note, 3)), 0);
}

// ---- Through the MIDI manager ----

// A program outside: it listens to a source and sends to a destination.
struct Outsider {
    qxtest::ScopedMidiClient client{"outsider"};
    qxtest::ReadRecorder heard;
    MidiPortRef in = 0;
    MidiPortRef out = 0;
    Outsider()
    {
        EXPECT_EQ(midiInputPortCreate(client.ref, "in", qxtest::ReadRecorder::readProc, &heard, &in), kMidiNoError);
        EXPECT_EQ(midiOutputPortCreate(client.ref, "out", &out), kMidiNoError);
    }
};

MidiEndpointRef endpointNamed(bool source, const std::string& name)
{
    const int n = source ? midiGetNumberOfSources() : midiGetNumberOfDestinations();
    for (int i = 0; i < n; ++i) {
        const MidiEndpointRef e = source ? midiGetSource(i) : midiGetDestination(i);
        if (qxtest::stringProperty(e, MidiProperty::Name) == name)
            return e;
    }
    return 0;
}

// Whether the manager lists an existing platform port of that name.
bool platformPortListed(MidiManager* manager, int isIn, const char* name)
{
    const int index = isIn ? manager->GetInDevIndexByName(name, MidiManager::TypeCoreMIDI)
                           : manager->GetOutDevIndexByName(name, MidiManager::TypeCoreMIDI);
    MidiManagerDev* record = index >= 0 ? manager->GetDevDescriptor(index, isIn) : nullptr;
    return record && record->Exists();
}

TEST_F(VMidiFactoryTest, CarriesMidiBetweenOtherProgramsAndTheManager)
{
    qxtest::RunningManager running;
    MidiManager* manager = running.manager;
    ASSERT_EQ(VMIDI_AddPort("VfTest", "Vf Bridge", "Vf Bridge", nullptr), VMIDI_OK);
    manager->RefreshDevList(1, 1);
    const int inIndex = manager->GetInDevIndexByName("Vf Bridge Virtual In", MidiManager::TypeVirtual);
    const int outIndex = manager->GetOutDevIndexByName("Vf Bridge Virtual Out", MidiManager::TypeVirtual);
    ASSERT_GE(inIndex, 0);
    ASSERT_GE(outIndex, 0);
    // The library's own endpoints are not listed a second time as platform ports.
    EXPECT_FALSE(platformPortListed(manager, 1, "Vf Bridge"));
    EXPECT_FALSE(platformPortListed(manager, 0, "Vf Bridge"));

    qxtest::RecordingListener listener;
    manager->addGlobalInputListener(&listener);
    ASSERT_EQ(manager->OpenInDevice(inIndex, nullptr), 1);
    ASSERT_EQ(manager->OpenOutDevice(outIndex, nullptr), 1);

    Outsider outsider;
    qxtest::PacketListBuilder list;
    ASSERT_TRUE(list.add(1, {0x90, 0x3C, 0x64}));
    ASSERT_TRUE(list.add(1, {0xB0, 0x07}));
    ASSERT_TRUE(list.add(1, {0x10}));
    ASSERT_EQ(midiSend(outsider.out, endpointNamed(false, "Vf Bridge"), list.list()), kMidiNoError);
    EXPECT_TRUE(qxtest::eventually([&] { return listener.texts().size() == 2; }));
    EXPECT_EQ(listener.texts(), (std::vector<std::string>{"90 3C 64", "B0 07 10"}));

    ASSERT_EQ(midiPortConnectSource(outsider.in, endpointNamed(true, "Vf Bridge"), nullptr), kMidiNoError);
    const unsigned char cc[] = {0xB1, 0x01, 0x02};
    EXPECT_EQ(manager->sendMessage(outIndex, MIDIMessage(cc, 3)), 1);
    ASSERT_TRUE(midiTestFlush());
    const std::vector<qxtest::Packet> heard = outsider.heard.packets();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].bytes, (std::vector<std::uint8_t>{0xB1, 0x01, 0x02}));

    manager->CloseInDevice(inIndex, 1);
    manager->CloseOutDevice(outIndex, 1);
    manager->removeGlobalInputListener(&listener);
}

TEST_F(VMidiFactoryTest, KeepsRecentlyMarkedNamesOutOfThePlatformListUntilThePeriodEnds)
{
    qxtest::RunningManager running;
    MidiManager* manager = running.manager;
    // Another program's source of a name this application just gave up.
    qxtest::ScopedMidiDevice device(qxtest::simpleDevice("Vf Outside", {qxtest::namedObject("Vf Recent")}, {}));
    ASSERT_EQ(device.status, kMidiNoError);
    g_clock.store(0);
    factory->markPortAsRemoved("Vf Recent", 0);
    manager->ClearFactoryCaches();
    manager->RefreshDevList(1, 1);
    EXPECT_FALSE(platformPortListed(manager, 1, "Vf Recent"));

    g_clock.store(VMIDIFactory::DefaultMarkingLifetimeMs + 1);
    manager->ClearFactoryCaches();
    manager->RefreshDevList(1, 1);
    EXPECT_TRUE(platformPortListed(manager, 1, "Vf Recent"));
}

TEST_F(VMidiFactoryTest, MakesAnUndeletableLoopbackRouteThatIsNeverSaved)
{
    ASSERT_TRUE(factory->createLoopbackRoute("Vf Loop", "Vf Loop"));
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAlias* from = aliases->getAliasByName("Vf Loop Virtual In", aliasTypeMidiIn, 0);
    MIDIAlias* to = aliases->getAliasByName("Vf Loop Virtual Out", aliasTypeMidiOut, 0);
    ASSERT_TRUE(from && to);
    MIDIRouter* router = MIDIRouter::instance();
    const int index = router->indexOf(from, to);
    ASSERT_GE(index, 0);
    const std::shared_ptr<MIDIRoute> route = router->getRoute(index);
    EXPECT_TRUE(route->hasProperty(MIDIRoute::notPersistent));
    EXPECT_TRUE(route->hasBlockers());
    EXPECT_EQ(router->removeRoute(index, 0), 0);
    EXPECT_TRUE(factory->createLoopbackRoute("Vf Loop", "Vf Loop"));  // exists already
    EXPECT_EQ(router->indexOf(from, to), index);

    EXPECT_TRUE(factory->removeLoopbackRoute("Vf Loop", "Vf Loop"));
    EXPECT_LT(router->indexOf(from, to), 0);
    EXPECT_FALSE(factory->removeLoopbackRoute("Vf Loop", "Vf Loop"));
    EXPECT_FALSE(factory->removeLoopbackRoute("Vf Never", "Vf Never"));
}

} // namespace

namespace {

TEST(VMidiNames, ThePlatformSuffixOfOwnEndpointsIsRemovedOnce)
{
    const std::string suffix = std::string(" (") + vmidilib::ManufacturerText + ")";
    EXPECT_EQ(std::string(NormalizePortName(VString(("Keys" + suffix).c_str())).c_str()), "Keys");
    EXPECT_EQ(std::string(NormalizePortName(VString(("Keys" + suffix + suffix).c_str())).c_str()), "Keys" + suffix);
    EXPECT_STREQ(NormalizePortName("Keys (Other)").c_str(), "Keys (Other)");
}

} // namespace

namespace {

TEST(VMidiShutdown, AnInputClosedAfterTheFactoryWentIsDisconnected)
{
    // In a process of its own: the factory singleton is deleted. The MIDI manager is not
    // started, so no watcher thread outlives the scenario.
    qxtest::inFreshProcess([] {
        VMIDIFactory* factory = VMIDIFactory::instance();
        factory->SetBasePortID("VfShut");
        ASSERT_EQ(VMIDI_AddPort("VfShut", "Shut", "Shut", nullptr), VMIDI_OK);
        std::unique_ptr<MidiDeviceDescriptor> d(factory->CreateDescriptor(1, 0));
        ASSERT_TRUE(d);
        std::unique_ptr<MidiDeviceBase> input(factory->CreateDevice(d.get()));
        ASSERT_EQ(input->Open(nullptr), 1);
        vmidilib::Port* port = vmidilib::vmidi.getPort("VfShut", 0);
        auto receiving = [port] {
            vmidilib::Manager::Reader list(vmidilib::vmidi.ports());
            const vmidilib::PortEntry* entry = vmidilib::Manager::findEntry(*list, port);
            return entry && entry->receiving && entry->callback;
        };
        EXPECT_TRUE(receiving());
        // The shutdown registry deletes the factory before the MIDI manager; the manager has
        // taken the factory out of its ports' descriptors, and closes them after that.
        MidiDeviceDescriptor orphan(*d);
        orphan.setFactory(nullptr);
        input->SetDescriptor(&orphan);
        delete factory;
        input.reset();
        EXPECT_FALSE(receiving());
        VMIDI_RemovePort("VfShut", -1);
    });
}

} // namespace

namespace {

// The front end changes the numbered ports and the name settings while the MIDI manager's
// threads enumerate the factory and read its markings.
TEST(VMidiFactoryThreads, PortsAndMarkingsChangeWhileTheManagerEnumerates)
{
    MidiManager::instance();
    VMIDIFactory* factory = VMIDIFactory::instance();
    const VString savedBase = factory->getBasePortID();
    factory->SetBasePortID("VfThreads");
    VMIDI_RemovePort("VfThreads", -1);
    std::atomic<bool> stop{false};
    std::atomic<long> enumerations{0};

    std::thread enumerator([&] {
        while (!stop.load()) {
            factory->resetLastCacheAccess();
            Vesk::VOwnedList<MidiDeviceDescriptor*> list;
            factory->GetDeviceList(1, list);
            VStringList names;
            factory->GetPublicDeviceNameList(0, names);
            for (int i = 0; i < list.getCount(); ++i)
                factory->GetInternalNameFromPublicName(1, list[i]->getPublicName());
            enumerations.fetch_add(1);
        }
    });
    std::thread marker([&] {
        for (int i = 0; !stop.load(); ++i) {
            const VString name = VString("Vf T ") + VString::fromInt(i % 7);
            factory->markPortAsRemoved(name, i % 2);
            factory->markPortAsAdded(name, (i + 1) % 2);
            factory->setInternalNameReplacement("Vf", i % 2 ? "Vx" : "Vy");
        }
    });

    for (int round = 0; round < 30; ++round)
        ASSERT_TRUE(SetVirtualMidiPortCount("Vf T", 1 + round % 4, 1, 1, 1));
    ASSERT_TRUE(qxtest::eventually([&] { return enumerations.load() > 10; }));
    stop.store(true);
    enumerator.join();
    marker.join();
    EXPECT_EQ(VMIDI_GetPortCountByIDAndName("VfThreads", "Vf T"), 1 + 29 % 4);
    factory->setInternalNameReplacement("", "");
    VMIDI_RemovePort("VfThreads", -1);
    factory->SetBasePortID(savedBase);
}

} // namespace

namespace {

TEST_F(VMidiFactoryTest, OpenPortsStayOpenWhenOtherProgramsChangeTheirPorts)
{
    qxtest::RunningManager running;
    MidiManager* manager = running.manager;
    ASSERT_EQ(VMIDI_AddPort("VfTest", "Vf Stay", "Vf Stay", nullptr), VMIDI_OK);
    manager->RefreshDevList(1, 1);
    const int inIndex = manager->GetInDevIndexByName("Vf Stay Virtual In", MidiManager::TypeVirtual);
    ASSERT_GE(inIndex, 0);
    // Requested through its alias, as projects and routes do: a refresh keeps it open.
    qxtest::TestRequester requester;
    MIDIAlias* alias = manager->GetDeviceAlias(inIndex, 1);
    ASSERT_TRUE(alias);
    ASSERT_EQ(manager->open(alias, &requester), 1);
    manager->openCloseDevices();
    ASSERT_TRUE(manager->GetDevDescriptor(inIndex, 1)->IsOpen());
    qxtest::RecordingListener listener;
    manager->addGlobalInputListener(&listener);

    Outsider outsider;
    MidiEndpointRef echo = 0;
    ASSERT_EQ(midiSourceCreate(outsider.client.ref, "Vf Echo", &echo), kMidiNoError);
    manager->RefreshDevList(1, 1);
    manager->RefreshDevList(0, 1);
    EXPECT_TRUE(manager->GetDevDescriptor(inIndex, 1)->IsOpen());
    qxtest::PacketListBuilder list;
    ASSERT_TRUE(list.add(1, {0x90, 0x3C, 0x64}));
    ASSERT_EQ(midiSend(outsider.out, endpointNamed(false, "Vf Stay"), list.list()), kMidiNoError);
    EXPECT_TRUE(qxtest::eventually([&] { return listener.texts().size() == 1; }));
    manager->removeGlobalInputListener(&listener);
    manager->close(alias, &requester);
    manager->openCloseDevices();
    EXPECT_FALSE(manager->GetDevDescriptor(inIndex, 1)->IsOpen());
}

} // namespace
