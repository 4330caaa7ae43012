// Numbered virtual ports: making exactly the asked number of "<base> n" pairs exist in the
// library, skipping names other programs use, recreating a set that does not fit, counting
// and finding ports, the messages of each outcome, and the order of port lists.
#include "midi/vmidi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "midi/MidiManager.h"
#include "system/errormessages.h"
#include "tests/support/captured_lines.h"
#include "tests/support/midi_service_util.h"

using namespace Tr;
using Vesk::VString;
using namespace qxplatform;

namespace {

// The factory's base port id set to the test's own, its ports removed before and after, and
// the messages of the broadcaster collected.
class VMidiPortsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MidiManager::instance();
        factory = VMIDIFactory::instance();
        savedBase = factory->getBasePortID();
        factory->SetBasePortID("NpTest");
        VMIDI_RemovePort("NpTest", -1);
        Vesk::ErrorMessages::addListener(&messages);
    }
    void TearDown() override
    {
        Vesk::ErrorMessages::removeListener(&messages);
        VMIDI_RemovePort("NpTest", -1);
        factory->setPublicPortNamePrefix("", "");
        factory->SetBasePortID(savedBase);
        midiTestClearFailures();
    }

    struct Port {
        std::string in, out;
        int flags, id;
        bool operator==(const Port& o) const { return in == o.in && out == o.out && flags == o.flags; }
    };
    // The library's ports of the base id, in list order.
    static std::vector<Port> ports()
    {
        std::vector<Port> list;
        const int n = VMIDI_GetPortCount("NpTest");
        for (int i = 0; i < n; ++i) {
            _VMIDI_PORT_INFO info;
            EXPECT_EQ(VMIDI_GetPortInfo("NpTest", i, &info), VMIDI_OK);
            list.push_back({info.inputName, info.outputName, info.flags, info.id});
        }
        return list;
    }
    static std::vector<std::string> inputNames()
    {
        std::vector<std::string> names;
        for (const Port& p : ports())
            names.push_back(p.in);
        return names;
    }
    std::string takeMessages()
    {
        const std::string text = messages.getText().c_str();
        messages.reset();
        return text;
    }

    VMIDIFactory* factory = nullptr;
    VString savedBase;
    Vesk::ErrorMessageCollector messages;
};

TEST(VMidiPortInfo, ListsSortByUniqueNameBytes)
{
    const char* names[] = {"port b", "Port B", "\xC3\xA9t\xC3\xA9", "port", "port a"};
    std::vector<VMIDIPortInfo> infos(std::size(names));
    Vesk::VList<VMIDIPortInfo*> list;
    for (size_t i = 0; i < infos.size(); ++i) {
        std::strcpy(infos[i].uniqueName, names[i]);
        list.add(&infos[i]);
    }
    list.sort();
    std::vector<std::string> sorted;
    for (int i = 0; i < list.getCount(); ++i)
        sorted.push_back(list[i]->uniqueName);
    // Upper case before lower case, bytes from 0x80 after ASCII.
    EXPECT_EQ(sorted, (std::vector<std::string>{"Port B", "port", "port a", "port b", "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(VMidiPortsTest, CreatesTheNumberedPairsOnceAndIsQuietWhenNothingChanges)
{
    EXPECT_TRUE(SetVirtualMidiPortCount("Np B", 3, 1, 1, 1));
    EXPECT_TRUE(HasSetVirtualMidiPortCount());
    EXPECT_EQ(ports(), (std::vector<Port>{{"Np B 1", "Np B 1", 3, 0}, {"Np B 2", "Np B 2", 3, 0}, {"Np B 3", "Np B 3", 3, 0}}));
    EXPECT_EQ(takeMessages(), "INFO: Now using 3 virtual MIDI ports.\n");
    const std::vector<Port> before = ports();

    EXPECT_TRUE(SetVirtualMidiPortCount("Np B", 3, 0, 1, 1));
    EXPECT_EQ(takeMessages(), "");
    const std::vector<Port> after = ports();
    ASSERT_EQ(after.size(), 3u);
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].id, before[i].id);
    // The new names are marked, so the platform list hides them at once.
    Vesk::VStringList added;
    factory->getMarkedNames(0, false, added);
    EXPECT_GE(added.indexOf("Np B 3"), 0);
}

TEST_F(VMidiPortsTest, ShrinkingKeepsTheOldestPorts)
{
    ASSERT_TRUE(SetVirtualMidiPortCount("Np B", 3, 1, 1, 1));
    takeMessages();
    EXPECT_TRUE(SetVirtualMidiPortCount("Np B", 1, 1, 1, 1));
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"Np B 1"}));
    EXPECT_EQ(takeMessages(), "INFO: Now using 1 virtual MIDI ports.\n");
    EXPECT_TRUE(SetVirtualMidiPortCount("Np B", 2, 1, 1, 1));
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"Np B 1", "Np B 2"}));
}

TEST_F(VMidiPortsTest, SkipsNamesOtherProgramsUse)
{
    qxtest::ScopedMidiDevice outside(qxtest::simpleDevice("Np Outside", {qxtest::namedObject("Np B 1")}, {}));
    ASSERT_EQ(outside.status, kMidiNoError);
    EXPECT_TRUE(SetVirtualMidiPortCount("Np B", 3, 1, 1, 1));
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"Np B 2", "Np B 3", "Np B 4"}));
}

TEST_F(VMidiPortsTest, WithoutNumbersStartsWithTheBareBaseName)
{
    EXPECT_TRUE(SetVirtualMidiPortCount("Np Solo", 1, 1, 0, 1));
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"Np Solo"}));
    ASSERT_TRUE(SetVirtualMidiPortCount("Np Solo", 0, 1, 0, 1));
    // A second port numbers on from the collision with the first instead of failing.
    EXPECT_TRUE(SetVirtualMidiPortCount("Np Solo", 2, 1, 0, 1));
    const std::vector<std::string> names = inputNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Np Solo");
    EXPECT_NE(names[1], "Np Solo");
}

TEST_F(VMidiPortsTest, RecreatesASetThatDoesNotFit)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Np B 1", nullptr},   // only a source
        {nullptr, "Np B 1"},   // only a destination, though the name fits
        {"Other", "Other"},    // a pair without the base name
    };
    for (const Case& c : cases) {
        VMIDI_RemovePort("NpTest", -1);
        ASSERT_EQ(VMIDI_AddPort("NpTest", c.in, c.out, nullptr), VMIDI_OK);
        const int oldId = ports()[0].id;
        takeMessages();
        EXPECT_TRUE(SetVirtualMidiPortCount("Np B", 1, 1, 1, 1));
        const std::vector<Port> now = ports();
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0], (Port{"Np B 1", "Np B 1", 3, 0}));
        EXPECT_NE(now[0].id, oldId);
        EXPECT_EQ(takeMessages(), "INFO: Now using 1 virtual MIDI ports.\n");
    }
}

TEST_F(VMidiPortsTest, ANegativeCountRemovesEverythingAndAMissingNameIsRefused)
{
    ASSERT_TRUE(SetVirtualMidiPortCount("Np B", 2, 1, 1, 1));
    {
        CapturedLines lines;
        EXPECT_FALSE(SetVirtualMidiPortCount("", 2, 1, 1, 1));
        EXPECT_EQ(lines.count("ERROR: VMIDI: cannot create 2 ports if no name is given."), 1);
    }
    EXPECT_EQ(ports().size(), 2u);
    takeMessages();
    EXPECT_TRUE(SetVirtualMidiPortCount("Np B", -4, 1, 1, 1));
    EXPECT_TRUE(ports().empty());
    EXPECT_EQ(takeMessages(), "INFO: Now using 0 virtual MIDI ports.\n");
    EXPECT_TRUE(SetVirtualMidiPortCount("", 0, 1, 1, 1));
    EXPECT_EQ(takeMessages(), "");
}

TEST_F(VMidiPortsTest, AFailedAdditionStopsAddingAndIsReported)
{
    ASSERT_TRUE(SetVirtualMidiPortCount("Np B", 1, 1, 1, 1));
    takeMessages();
    midiTestFailNext(MidiFailStep::DestinationCreate);
    EXPECT_FALSE(SetVirtualMidiPortCount("Np B", 3, 1, 1, 1));
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"Np B 1"}));
    EXPECT_EQ(takeMessages(), "ERROR: Unable to add virtual MIDI port \"Np B 2\":\r\nCommunication with MIDIServer failed.\n");
}

TEST_F(VMidiPortsTest, ShrinkingRemovesTheRightPortsOnceIdsPass9999)
{
    // Unique names then no longer sort in list order, and a removal shifts the indexes of
    // the ports after it.
    const std::int32_t saved = vmidilib::static_serial.load();
    vmidilib::static_serial.store(9998);
    ASSERT_TRUE(SetVirtualMidiPortCount("Np B", 3, 1, 1, 1));
    EXPECT_TRUE(SetVirtualMidiPortCount("Np B", 1, 1, 1, 1));
    // The port that sorts first by unique name ("NpTest10000") stays.
    EXPECT_EQ(inputNames(), (std::vector<std::string>{"Np B 2"}));
    vmidilib::static_serial.store(std::max(saved, 10001));
}

TEST_F(VMidiPortsTest, CountsPairsAsOnePort)
{
    ASSERT_TRUE(SetVirtualMidiPortCount("Np B", 3, 1, 1, 1));
    EXPECT_EQ(VMIDI_GetPortCountByID("NpTest"), 3);
    EXPECT_EQ(VMIDI_GetPortCountByIDAndName("NpTest", "Np B"), 3);
    EXPECT_EQ(VMIDI_GetPortCountByIDAndName("NpTest", " np b 2 "), 1);
    EXPECT_EQ(VMIDI_GetPortCountByIDAndName("NpTest", "Np C"), 0);
    VMIDI_RemovePort("NpTest", -1);
    ASSERT_EQ(VMIDI_AddPort("NpTest", "Np S 1", nullptr, nullptr), VMIDI_OK);
    EXPECT_EQ(VMIDI_GetPortCountByIDAndName("NpTest", "Np S"), 1);
    ASSERT_EQ(VMIDI_AddPort("NpTest", "Np S 2", nullptr, nullptr), VMIDI_OK);
    ASSERT_EQ(VMIDI_AddPort("NpTest", nullptr, "Np S 3", nullptr), VMIDI_OK);
    EXPECT_EQ(VMIDI_GetPortCountByIDAndName("NpTest", "Np S"), 1);
    EXPECT_EQ(VMIDI_GetPortCountByID("NpTest"), 3);
    EXPECT_EQ(VMIDI_GetPortCountByID("NpNone"), 0);

    Vesk::VOwnedList<VMIDIPortInfo*> list;
    EXPECT_EQ(GetPortsByBasePortID(&list, "NpTest", "Np S 3"), 1);
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_EQ(list[0]->indexInApp, 2);
    EXPECT_STREQ(list[0]->outputName, "Np S 3");
}

TEST_F(VMidiPortsTest, MatchesPortNamesAgainstAFilter)
{
    factory->setPublicPortNamePrefix("I:", "O:");
    struct Case {
        const char* name;
        const char* filter;
        bool match;
    } cases[] = {
        {"B 1", "", true},       {"B 1", "B 1", true},      {"B 12", "B 1", false},
        {"B 12", "B", true},     {"b 3", "B", true},        {"AB 1", "B", false},
        {"To B 2", "B 2", true}, {"From b 2", "B 2", true}, {"O:To I:From B 2", "B 2", true},
        {"I:B 2", "b 2", true},  {"B", "B 1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(portNameStartsWith(c.name, c.filter), c.match) << c.name << " / " << c.filter;
}

TEST_F(VMidiPortsTest, TellsWhetherAPortExists)
{
    EXPECT_FALSE(virtualMidiPortExists("", 0));
    ASSERT_TRUE(SetVirtualMidiPortCount("Np VQX", 2, 1, 1, 1));
    EXPECT_TRUE(virtualMidiPortExists("", 1));
    EXPECT_TRUE(virtualMidiPortExists("VQX", 0));
    EXPECT_FALSE(virtualMidiPortExists("VQX", 1));
    EXPECT_TRUE(virtualMidiPortExists("Np VQX 2", 1));
    EXPECT_FALSE(virtualMidiPortExists("vqx", 0));
}

TEST_F(VMidiPortsTest, NamesTheNthPort)
{
    EXPECT_STREQ(getVirtualMidiPortNameIndexed("B", 0, 1, 1, 0).c_str(), "B 1");
    EXPECT_STREQ(getVirtualMidiPortNameIndexed("B", 11, 0, 1, 1).c_str(), "B 12");
    EXPECT_STREQ(getVirtualMidiPortNameIndexed("B", 4, 1, 0, 1).c_str(), "B");
    factory->setPublicPortNamePrefix("I:", "O:");
    EXPECT_STREQ(getVirtualMidiPortNameIndexed("B", 0, 1, 1, 1).c_str(), "I:B 1");
    EXPECT_STREQ(getVirtualMidiPortNameIndexed("B", 0, 0, 1, 1).c_str(), "O:B 1");
    EXPECT_STREQ(getVirtualMidiPortNameIndexed("B", 0, 0, 1, 0).c_str(), "B 1");
}

TEST_F(VMidiPortsTest, FindsAPortByNameIgnoringCase)
{
    ASSERT_EQ(VMIDI_AddPort("NpTest", "Np Alpha", "Np Alpha Out", nullptr), VMIDI_OK);
    ASSERT_EQ(VMIDI_AddPort("NpTest", nullptr, "Np Beta", nullptr), VMIDI_OK);
    EXPECT_EQ(VMIDI_GetPortIndexByNameIgnoreCase("NpTest", "np alpha"), 0);
    EXPECT_EQ(VMIDI_GetPortIndexByNameIgnoreCase("NpTest", "NP ALPHA OUT"), 0);
    EXPECT_EQ(VMIDI_GetPortIndexByNameIgnoreCase("NpTest", "np beta"), 1);
    EXPECT_EQ(VMIDI_GetPortIndexByNameIgnoreCase("NpTest", ""), -1);
    EXPECT_EQ(VMIDI_GetPortIndexByNameIgnoreCase("NpTest", nullptr), -1);
    EXPECT_EQ(VMIDI_GetPortIndexByNameIgnoreCase("NpTest", "Np Gamma"), -1);
}

} // namespace
