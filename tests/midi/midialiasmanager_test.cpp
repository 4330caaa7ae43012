#include "midi/MidiAliasManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/vinifile.h"
#include "base/vxml.h"
#include "midi/MidiBase.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "system/errormessages.h"
#include "tests/support/eventually.h"
#include "tests/support/midi_alias_test_util.h"
#include "tests/support/thread_test_util.h"

using namespace Tr;
using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VXmlElement;
using Events = std::vector<std::string>;

namespace {

using AliasManagerTest = qxtest::AliasManagerFixture;

std::string str(const VString& s)
{
    return s.c_str();
}

// Replaces the product prefix an older version put in front of alias names.
class RenamingFilter : public MIDIAliasManager::AliasNameFilter {
public:
    VString onMIDIAliasNameFilter(const VString& name) override
    {
        if (name.startsWith("Old "))
            return "New " + name.substr(4);
        if (name.equals("nothing"))
            return VString();
        return name;
    }
};

// A factory without ports, for the automatic names of its alias listener.
class NamingFactory : public MidiDeviceFactory {
public:
    void recreateCache(int, Vesk::VList<MidiDeviceDescriptor*>&) override {}
    unsigned int GetType() const override { return 0x44494D56; }
    VString GetTypeName(int direction) const override { return direction ? "In" : "Out"; }
    MidiDeviceBase* CreateDevice(MidiDeviceDescriptor*) override { return nullptr; }
};

}  // namespace

// ---- Lookup and creation ----

TEST_F(AliasManagerTest, LookupTrimsAndCreationAppendsAnUnassignedAlias)
{
    EXPECT_EQ(manager->getAliasByName(" Keys ", aliasTypeMidiOut, 0), nullptr);
    MIDIAlias* keys = manager->getAliasByName(" Keys ", aliasTypeMidiOut, 1);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(str(keys->getName()), "Keys");
    EXPECT_EQ(str(keys->getDevice()), "");
    EXPECT_EQ(keys->getFlags(), 0);
    EXPECT_EQ(manager->getAliasByName("KEYS", aliasTypeMidiOut, 1), keys);
    EXPECT_EQ(manager->indexOf("\tkeys", aliasTypeMidiOut), 0);
    EXPECT_EQ(manager->indexOf("keys", aliasTypeMidiIn), -1);
    EXPECT_EQ(manager->getCount(), 1);
    EXPECT_EQ(log.events(), Events({"created:Keys", "list"}));

    MIDIAlias* flagged = manager->getAliasByName("Pads", aliasTypeMidiIn, 1, MIDIAlias::nonePersistent);
    EXPECT_EQ(flagged->getFlags(), MIDIAlias::nonePersistent);
}

TEST_F(AliasManagerTest, NothingIsMadeForAnEmptyNameOrWithoutAValidType)
{
    EXPECT_EQ(manager->getAliasByName("  ", aliasTypeMidiOut, 1), nullptr);
    EXPECT_EQ(manager->getAliasByName("Keys", aliasTypeNone, 1), nullptr);
    EXPECT_EQ(manager->getAliasByName("Keys", 3, 1), nullptr);
    EXPECT_EQ(manager->addAlias("", "Port", aliasTypeMidiOut, -1), -1);
    EXPECT_EQ(manager->addAlias("Keys", "Port", aliasTypeNone, -1), -1);
    EXPECT_EQ(manager->getCount(), 0);
    EXPECT_TRUE(log.events().empty());
}

TEST_F(AliasManagerTest, RemovedAliasKeepsItsIndexAndANewOneIsMadeOnRequest)
{
    MIDIAlias* first = out("Keys");
    manager->setAliasDevice(first, "Port A");
    log.clear();
    EXPECT_EQ(manager->removeAlias(0), 1);
    EXPECT_EQ(manager->removeAlias(0), 0);
    EXPECT_EQ(manager->removeAlias(5), 0);
    EXPECT_EQ(manager->removeAlias(nullptr), 0);
    EXPECT_EQ(log.events(), Events({"list"}));

    EXPECT_EQ(manager->getAlias(0), first);
    EXPECT_EQ(first->getType(), aliasTypeNone);
    EXPECT_EQ(str(first->getName()), "Keys");
    EXPECT_EQ(str(first->getDevice()), "Port A");
    MIDIAlias* second = out("Keys");
    EXPECT_NE(second, first);
    EXPECT_EQ(manager->indexOf(second), 1);
    EXPECT_EQ(manager->getCount(), 2);
    EXPECT_EQ(manager->getCountOfValid(), 1);
    EXPECT_EQ(manager->getCountOfType(aliasTypeNone), 1);
    EXPECT_EQ(manager->indexOf("Keys", aliasTypeNone), 0);
}

TEST_F(AliasManagerTest, PartialNameSearch)
{
    for (const char* name : {"Keys", "Keys 2", "Launch Pad", "Launch Control", "Drum Pad"})
        in(name);
    out("Synth");
    struct Case {
        const char* text;
        int type;
        const char* expected;  // null: no alias
    };
    const Case cases[] = {
        {"keys", 1, "Keys"},          // exact wins over the other name beginning with it
        {"launch", 1, nullptr},       // two names begin with it
        {"launch c", 1, "Launch Control"},
        {"pad", 1, nullptr},          // two names contain it, none begins with it
        {"drum", 1, "Drum Pad"},
        {"ynt", 2, "Synth"},          // contained in exactly one
        {"ynt", 1, nullptr},
        {"zzz", 1, nullptr},
        {"", 1, nullptr},
        {"Keys", 0, nullptr},
    };
    for (const Case& c : cases) {
        MIDIAlias* found = manager->getAliasByPartialName(c.text, c.type, MIDIAliasManager::allAliases);
        if (c.expected)
            EXPECT_EQ(found ? str(found->getName()) : std::string("(none)"), c.expected) << c.text;
        else
            EXPECT_EQ(found, nullptr) << c.text;
    }
    EXPECT_EQ(manager->findAlias("launch", 1, 0, MIDIAlias::prefixMatch, 0), 2);
    EXPECT_EQ(manager->findAlias("launch", 1, 3, MIDIAlias::prefixMatch, 0), 3);
    EXPECT_EQ(manager->findAlias("launch", 1, 4, MIDIAlias::prefixMatch, 0), -1);
    EXPECT_EQ(manager->findAlias("keys", 1, 0, MIDIAlias::noMatch, 0), -1);
}

TEST_F(AliasManagerTest, UserSelectionSkipsDeviceAndAutomaticAliases)
{
    MIDIAlias* device = out("Synth A");
    manager->setAliasDevice(device, "synth a");
    MIDIAlias* automatic = out("Synth B");
    automatic->setFlagBits(MIDIAlias::automatic);
    MIDIAlias* user = out("Synth C");
    const int user_ = MIDIAliasManager::userAliases;
    EXPECT_EQ(manager->getAliasByPartialName("Synth A", 2, user_), nullptr);
    EXPECT_EQ(manager->getAliasByPartialName("Synth B", 2, user_), nullptr);
    EXPECT_EQ(manager->getAliasByPartialName("Synth", 2, user_), user);
    EXPECT_EQ(manager->getAliasByPartialName("Synth A", 2, MIDIAliasManager::allAliases), device);
    EXPECT_EQ(manager->getAliasByPartialName("Synth C", 2, 7), nullptr);
}

TEST_F(AliasManagerTest, NameFilterAppliesToEveryNameGiven)
{
    RenamingFilter filter;
    manager->setMIDIAliasNameFilter(&filter);
    MIDIAlias* keys = manager->getAliasByName(" Old Keys", aliasTypeMidiIn, 1);
    EXPECT_EQ(str(keys->getName()), "New Keys");
    EXPECT_EQ(manager->getAliasByName("New Keys", aliasTypeMidiIn, 0), keys);
    EXPECT_EQ(manager->getAliasByName("nothing", aliasTypeMidiIn, 1), nullptr);
    EXPECT_EQ(str(manager->applyNameFilter("  Old Pads ")), "New Pads");
    manager->setMIDIAliasNameFilter(nullptr);
    EXPECT_EQ(manager->getAliasByName("Old Keys", aliasTypeMidiIn, 0), nullptr);
}

TEST_F(AliasManagerTest, LegalNames)
{
    EXPECT_TRUE(MIDIAliasManager::isLegalAliasName("Keys 1"));
    EXPECT_FALSE(MIDIAliasManager::isLegalAliasName(""));
    EXPECT_FALSE(MIDIAliasManager::isLegalAliasName("The \"Keys\""));
}

TEST_F(AliasManagerTest, FillsReplaceTheListsContents)
{
    MIDIAlias* a = out("A");
    MIDIAlias* b = in("B");
    MIDIAlias* c = out("C");
    manager->setAliasDevice(a, "Port");
    manager->setAliasDevice(c, " port ");
    manager->removeAlias(b);
    MIDIAliasList list;
    list.add(b);
    manager->fillAliasList(list);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], c);
    manager->fillAliasListByType(aliasTypeNone, list);
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_EQ(list[0], b);
    manager->fillAliasListByDevice(" PORT", aliasTypeMidiOut, list);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], c);

    qxtest::TestRequester requester;
    c->addRequester(&requester);
    manager->fillAliasListByRequester(&requester, list);
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_EQ(list[0], c);
}

// ---- Changing aliases ----

TEST_F(AliasManagerTest, AddAliasCreatesOrRebinds)
{
    EXPECT_EQ(manager->addAlias("Keys", " Port A ", aliasTypeMidiOut, -1), 0);
    MIDIAlias* keys = manager->getAlias(0);
    EXPECT_EQ(str(keys->getDevice()), "Port A");
    EXPECT_EQ(log.events(), Events({"created:Keys", "list"}));

    log.clear();
    EXPECT_EQ(manager->addAlias("keys", "PORT A", aliasTypeMidiOut, 5), 0);  // same device
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(keys->getFlags(), 0);

    EXPECT_EQ(manager->addAlias("keys", "Port B", aliasTypeMidiOut, MIDIAlias::automatic), 0);
    EXPECT_EQ(str(keys->getDevice()), "Port B");
    EXPECT_EQ(keys->getFlags(), MIDIAlias::automatic);
    EXPECT_EQ(log.events(), Events({"assigned:Keys", "list"}));
}

TEST_F(AliasManagerTest, ModifyWithNothingNewChangesNothing)
{
    MIDIAlias* keys = out("Keys");
    manager->setAliasDevice(keys, "Port A");
    log.clear();
    EXPECT_EQ(manager->modifyAlias("Keys", aliasTypeMidiOut, "Keys", "Port A", 0, -1), 0);
    EXPECT_EQ(manager->modifyAlias(keys, "", " Port A ", keys->getFlags()), 0);
    EXPECT_EQ(manager->modifyAlias("Pads", aliasTypeMidiOut, "Pads", "Port A", 0, -1), 0);
    EXPECT_EQ(manager->modifyAlias(nullptr, "X", "Y", -1), 0);
    EXPECT_TRUE(log.events().empty());
}

TEST_F(AliasManagerTest, ModifyWithEmptyNameKeepsTheNameAndRebinds)
{
    MIDIAlias* keys = out("Keys");
    log.clear();
    EXPECT_EQ(manager->modifyAlias("keys", aliasTypeMidiOut, "", "Port B", 0, -1), 1);
    EXPECT_EQ(str(keys->getName()), "Keys");
    EXPECT_EQ(str(keys->getDevice()), "Port B");
    EXPECT_EQ(log.events(), Events({"assigned:Keys", "list"}));
}

TEST_F(AliasManagerTest, RenameOntoANameTakenByAnotherAliasOfTheTypeIsRefused)
{
    MIDIAlias* keys = out("Keys");
    MIDIAlias* pads = out("Pads");
    MIDIAlias* padsIn = in("Pads");
    manager->setAliasDevice(keys, "Port A");
    manager->setAliasDevice(pads, "Port B");
    log.clear();

    EXPECT_EQ(manager->modifyAlias(keys, "PADS", "Port A", -1), 0);
    EXPECT_EQ(manager->modifyAlias("Keys", aliasTypeMidiOut, "pads", "", 0, -1), 0);
    EXPECT_EQ(str(keys->getName()), "Keys");
    EXPECT_TRUE(log.events().empty());

    // A change of letter case is a rename of its own, and the other direction is no rival.
    EXPECT_EQ(manager->modifyAlias(keys, "KEYS", "Port A", -1), 1);
    EXPECT_EQ(str(keys->getName()), "KEYS");
    EXPECT_EQ(manager->modifyAlias(padsIn, "Keys", "", -1), 1);

    // Both bindings survive a save and a load.
    VIniFile file;
    manager->saveToIniFile(file);
    manager->removeAll();
    manager->loadFromIniFile(file);
    EXPECT_EQ(str(manager->getAliasByName("keys", aliasTypeMidiOut, 0)->getDevice()), "Port A");
    EXPECT_EQ(str(manager->getAliasByName("pads", aliasTypeMidiOut, 0)->getDevice()), "Port B");
}

TEST_F(AliasManagerTest, ModifyCanAddAMissingAliasUnlessItsNameIsTaken)
{
    out("Taken");
    log.clear();
    EXPECT_EQ(manager->modifyAlias("Keys", aliasTypeMidiOut, "Keys", "Port", 1, MIDIAlias::nonePersistent), 1);
    MIDIAlias* keys = manager->getAliasByName("Keys", aliasTypeMidiOut, 0);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(str(keys->getDevice()), "Port");
    EXPECT_EQ(keys->getFlags(), MIDIAlias::nonePersistent);
    EXPECT_EQ(log.events(), Events({"created:Keys", "list"}));

    EXPECT_EQ(manager->modifyAlias("Pads", aliasTypeMidiOut, "taken", "Port", 1, -1), 0);
    EXPECT_EQ(manager->modifyAlias("Drums", aliasTypeMidiOut, "", "Port", 1, -1), 1);
    EXPECT_NE(manager->getAliasByName("Drums", aliasTypeMidiOut, 0), nullptr);
    EXPECT_EQ(manager->getCount(), 3);
}

TEST_F(AliasManagerTest, AddOrModifyTakesNewObjectsAndMergesKnownOnes)
{
    MIDIAlias* fresh = new MIDIAlias("Keys", "Port A", aliasTypeMidiOut);
    EXPECT_EQ(manager->addOrModify(fresh, 0, 1), 0);
    EXPECT_EQ(manager->getAlias(0), fresh);

    MIDIAlias* again = new MIDIAlias("keys", "", aliasTypeMidiOut);
    again->setFlags(MIDIAlias::nonePersistent);
    EXPECT_EQ(manager->addOrModify(again, 0, 1), 0);  // `again` is deleted
    EXPECT_EQ(str(fresh->getDevice()), "");
    EXPECT_TRUE(fresh->hasFlag(MIDIAlias::nonePersistent));

    MIDIAlias* rebind = new MIDIAlias("Keys", "Port C", aliasTypeMidiOut);
    EXPECT_EQ(manager->addOrModify(rebind, 0, 0), 0);  // device not taken over
    EXPECT_EQ(str(fresh->getDevice()), "");

    MIDIAlias nameless("", "Port", aliasTypeMidiOut);
    MIDIAlias removed("Keys", "Port", aliasTypeNone);
    EXPECT_EQ(manager->addOrModify(&nameless, 1, 1), -1);
    EXPECT_EQ(manager->addOrModify(&removed, 1, 1), -1);
    EXPECT_EQ(manager->addOrModify(nullptr, 1, 1), -1);
    EXPECT_EQ(manager->getCount(), 1);
}

TEST_F(AliasManagerTest, AddAliasFromXml)
{
    Vesk::ErrorMessageCollector messages;
    VXmlElement element("R");
    element.setAttribute("Name", "Keys");
    element.setAttribute("Type", "in");
    element.setAttribute("Device", "Port A");
    EXPECT_EQ(manager->addAlias(&element, &messages, MIDIAlias::automatic), 0);
    MIDIAlias* keys = manager->getAlias(0);
    EXPECT_EQ(keys->getType(), aliasTypeMidiIn);
    EXPECT_EQ(str(keys->getDevice()), "Port A");
    EXPECT_TRUE(keys->hasFlag(MIDIAlias::automatic));

    VXmlElement noDevice("R");
    noDevice.setAttribute("Name", "keys");
    EXPECT_EQ(manager->addAlias(&noDevice, aliasTypeMidiIn, &messages, -1), 0);
    EXPECT_EQ(str(keys->getDevice()), "Port A");  // no "Device" attribute: binding kept

    VXmlElement noType("R");
    noType.setAttribute("Name", "Pads");
    EXPECT_EQ(manager->addAlias(&noType, &messages, -1), -1);
    EXPECT_EQ(manager->addAlias(nullptr, &messages, -1), -1);
    EXPECT_EQ(manager->getCount(), 1);
    EXPECT_TRUE(messages.hasErrors());
}

TEST_F(AliasManagerTest, RemoveAllRaisesOneListChange)
{
    out("A");
    in("B");
    out("C");
    log.clear();
    manager->removeAll();
    EXPECT_EQ(manager->getCountOfValid(), 0);
    EXPECT_EQ(log.events(), Events({"list"}));
}

// ---- Events ----

TEST_F(AliasManagerTest, OneUpdateDeliversCreatedAndAssignedPerAliasThenOneListChange)
{
    manager->beginUpdate();
    out("A");
    MIDIAlias* b = out("B");
    manager->setAliasDevice(b, "Port B");
    manager->removeAlias(out("C"));
    EXPECT_TRUE(log.events().empty());
    manager->endUpdate();
    // The removed alias gets no event of its own.
    EXPECT_EQ(log.events(), Events({"created:A", "created:B", "assigned:B", "list"}));
    EXPECT_FALSE(b->hasFlag(MIDIAlias::createdPending | MIDIAlias::assignmentPending));
}

TEST_F(AliasManagerTest, NestedUpdatesDeliverOnlyAtTheOutermostEnd)
{
    manager->beginUpdate();
    manager->beginUpdate();
    out("A");
    manager->endUpdate();
    EXPECT_TRUE(log.events().empty());
    EXPECT_EQ(manager->getUpdateDepth(), 1);
    manager->fireAliasChangeEvent();
    manager->endUpdate();
    EXPECT_EQ(log.events(), Events({"created:A", "list"}));
    // An unmatched end changes nothing.
    manager->endUpdate();
    EXPECT_EQ(manager->getUpdateDepth(), 0);
    manager->beginUpdate();
    out("B");
    manager->endUpdate();
    EXPECT_EQ(log.events(), Events({"created:A", "list", "created:B", "list"}));
}

TEST_F(AliasManagerTest, ListenerMayRunAnUpdateOfItsOwnInsideACallback)
{
    struct Nester : MIDIAliasManager::Listener {
        MIDIAliasManager* manager = nullptr;
        bool done = false;
        void onMIDIAliasCreated(MIDIAlias*) override
        {
            if (done)
                return;
            done = true;
            manager->beginUpdate();
            manager->getAliasByName("Made inside", aliasTypeMidiIn, 1);
            manager->endUpdate();
        }
    } nester;
    nester.manager = manager.get();
    manager->addListener(&nester);
    manager->beginUpdate();
    out("A");
    manager->endUpdate();
    // The inner update delivered the list change the outer one had recorded as well.
    EXPECT_EQ(log.events(), Events({"created:A", "created:Made inside", "list"}));
    EXPECT_EQ(manager->getUpdateDepth(), 0);
    manager->removeListener(&nester);
}

TEST_F(AliasManagerTest, ReplacingTheFlagsWordInsideAnUpdateKeepsItsPendingEvents)
{
    manager->beginUpdate();
    MIDIAlias* keys = out("Keys");
    keys->setFlags(MIDIAlias::nonePersistent);
    manager->modifyAlias(keys, "", "", MIDIAlias::automatic);
    manager->endUpdate();
    EXPECT_EQ(log.events(), Events({"created:Keys", "assigned:Keys", "list"}));
    EXPECT_EQ(keys->getFlags(), MIDIAlias::automatic);
}

TEST_F(AliasManagerTest, ListenersRunInRegistrationOrderAndARemovedOneIsNotCalled)
{
    std::vector<std::string> calls;
    struct Named : MIDIAliasManager::Listener {
        std::vector<std::string>* calls;
        std::string name;
        MIDIAliasManager* manager = nullptr;
        MIDIAliasManager::Listener* victim = nullptr;
        void onMIDIAliasListChanged() override
        {
            calls->push_back(name);
            if (victim)
                manager->removeListener(victim);
        }
    };
    Named first;
    Named second;
    Named third;
    first.calls = second.calls = third.calls = &calls;
    first.name = "first";
    second.name = "second";
    third.name = "third";
    first.manager = manager.get();
    first.victim = &second;  // removed by the listener called before it
    manager->addListener(&first);
    manager->addListener(&second);
    manager->addListener(&first);  // no duplicates
    manager->addListener(&third);
    manager->fireAliasChangeEvent();
    EXPECT_EQ(calls, std::vector<std::string>({"first", "third"}));
    EXPECT_FALSE(manager->hasListener(&second));
    manager->removeListener(&first);
    manager->removeListener(&third);
}

// ---- Requesters as users ----

TEST_F(AliasManagerTest, UsersAreSetFromListsAndWithdrawnWithTheRequester)
{
    MIDIAlias* a = out("A");
    MIDIAlias* b = out("B");
    MIDIAlias* c = in("C");
    log.clear();
    {
        qxtest::TestRequester preset;
        MIDIAliasList outs;
        outs.add(a);
        MIDIAliasList ins;
        ins.add(c);
        manager->setUser(&preset, outs, ins);
        EXPECT_TRUE(a->hasUser(&preset));
        EXPECT_FALSE(b->hasUser(&preset));
        EXPECT_TRUE(c->hasUser(&preset));
        EXPECT_EQ(log.events(), Events({"list"}));

        outs.clear();
        outs.add(b);
        manager->setUser(&preset, outs);
        EXPECT_FALSE(a->hasUser(&preset));
        EXPECT_TRUE(b->hasUser(&preset));
        EXPECT_FALSE(c->hasUser(&preset));
        a->addRequester(&preset);
    }
    // The requester's destructor withdrew its uses and requests.
    EXPECT_EQ(a->getRequesterCount(), 0);
    EXPECT_EQ(b->getUserCount(), 0);
}

TEST_F(AliasManagerTest, ClearFlagClearsTheBitsOnEveryAlias)
{
    MIDIAlias* a = out("A");
    MIDIAlias* b = in("B");
    a->setFlags(MIDIAlias::automatic | MIDIAlias::factoryCreated);
    b->setFlags(MIDIAlias::factoryCreated);
    manager->clearFlag(MIDIAlias::factoryCreated);
    EXPECT_EQ(a->getFlags(), MIDIAlias::automatic);
    EXPECT_EQ(b->getFlags(), 0);
}

// ---- The MIDI manager's ports ----

TEST_F(AliasManagerTest, DeviceAliasesBindEveryPortToAnAliasOfItsName)
{
    MidiManager* midi = withMidiManager();
    MIDIAlias* user = out("Synth");  // a user alias carrying the port's exact name
    manager->setAliasDevice(user, "Elsewhere");
    EXPECT_EQ(midi->GetOutDevIndexByName("Synth", 0, 1, 0), 0);
    EXPECT_EQ(midi->GetInDevIndexByName("Keys", 0, 1, 0), 0);
    EXPECT_EQ(midi->GetInDevIndexByName("Keys", 0, 1, 0), 0);  // found again, not made twice

    struct Watcher : MIDIAliasManager::Listener {
        std::vector<int> autoAssignedSeen;
        MIDIAliasManager* manager = nullptr;
        void onMIDIAliasListChanged() override
        {
            MIDIAlias* keys = manager->getAliasByName("Keys", aliasTypeMidiIn, 0);
            autoAssignedSeen.push_back(keys && keys->hasFlag(MIDIAlias::autoAssigned));
        }
    } watcher;
    watcher.manager = manager.get();
    manager->addListener(&watcher);
    log.clear();
    manager->addDeviceAliases();

    EXPECT_EQ(str(user->getDevice()), "Synth");
    MIDIAlias* keys = manager->getAliasByName("Keys", aliasTypeMidiIn, 0);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(str(keys->getDevice()), "Keys");
    EXPECT_EQ(log.events(), Events({"assigned:Synth", "created:Keys", "list"}));
    // autoAssigned lasts until the list-changed delivery is over.
    EXPECT_EQ(watcher.autoAssignedSeen, std::vector<int>({1}));
    EXPECT_FALSE(keys->hasFlag(MIDIAlias::autoAssigned));
    // The MIDI manager bound them before the listeners heard of the change.
    EXPECT_EQ(keys->getMidiManagerDevIndex(), 0);
    EXPECT_EQ(midi->GetDevDescriptor(0, 1)->getDeviceAlias(), keys);

    log.clear();
    manager->addDeviceAliases();  // nothing left to do
    EXPECT_TRUE(log.events().empty());
    manager->removeListener(&watcher);
}

TEST_F(AliasManagerTest, RebindingFollowsTheDeviceNames)
{
    MidiManager* midi = withMidiManager();
    midi->GetOutDevIndexByName("Port A", 0, 1, 0);
    midi->GetOutDevIndexByName("Port B", 0, 1, 0);
    MIDIAlias* keys = out("Keys");
    manager->setAliasDevice(keys, "port b");
    EXPECT_EQ(keys->getMidiManagerDevIndex(), 1);
    EXPECT_TRUE(keys->hasFlag(MIDIAlias::boundByManager));
    EXPECT_FALSE(keys->isAssignedToExistingDevice());  // a placeholder record: no such port yet

    manager->setAliasDevice(keys, "");
    EXPECT_EQ(keys->getMidiManagerDevIndex(), -1);
    EXPECT_EQ(keys->getMidiManagerDevType(), 0u);

    // A requested alias whose port no record names gets a placeholder record.
    qxtest::TestRequester action;
    MIDIAlias* pads = out("Pads");
    manager->setAliasDevice(pads, "Absent Port");
    EXPECT_EQ(midi->GetDevCount(0), 2);
    pads->addRequester(&action);
    EXPECT_EQ(midi->GetDevCount(0), 3);
    EXPECT_EQ(pads->getMidiManagerDevIndex(), 2);
    EXPECT_EQ(str(midi->GetDevDescriptor(2, 0)->GetName()), "Absent Port");
    EXPECT_NE(manager->getAliasByName("Absent Port", aliasTypeMidiOut, 0), nullptr);
}

// ---- The settings section ----

TEST_F(AliasManagerTest, SavesOnlyTheUsersAssignedAliasesAndDropsOldEntries)
{
    manager->setAliasDevice(out("Keys"), "Port A");
    manager->setAliasDevice(out("Port B"), "Port B");  // a device alias
    MIDIAlias* automatic = out("Vesk Virtual Port 1");
    manager->setAliasDevice(automatic, "Virtual A");
    automatic->setFlagBits(MIDIAlias::automatic);
    out("Unassigned");
    manager->removeAlias(manager->getAliasByName("Removed", aliasTypeMidiOut, 1));

    VIniFile file;
    for (int i = 0; i < 4; ++i) {
        file.setString("MIDI.alias", "Name" + VString::fromInt(i), "old");
        file.setString("MIDI.alias", "Device" + VString::fromInt(i), "2:old");
    }
    file.setString("MIDI.alias", "Other", "kept");
    manager->saveToIniFile(file);

    Vesk::VStringList lines;
    file.getSection("MIDI.alias", lines);
    EXPECT_EQ(str(lines.getText()), "Device0=2:Port A\nName0=Keys\nOther=kept\n");
}

TEST_F(AliasManagerTest, SettingsSectionRoundTrips)
{
    struct Entry {
        const char* name;
        int type;
        const char* device;
        int flags;
    };
    const Entry entries[] = {
        {"Keys", aliasTypeMidiOut, "Port A", 0},
        {"Keys", aliasTypeMidiIn, "Port A In", 0},
        {"Left alone", aliasTypeMidiIn, "", MIDIAlias::nonePersistent},
        {"Odd %s name", aliasTypeMidiOut, "Odd %n port", 0},
        {"Ünïcode", aliasTypeMidiOut, "Pört: with colon", 0},
    };
    for (const Entry& e : entries) {
        MIDIAlias* alias = manager->getAliasByName(e.name, e.type, 1, e.flags);
        manager->setAliasDevice(alias, e.device);
    }
    VIniFile file;
    manager->saveToIniFile(file);

    manager->beginUpdate();
    manager->removeAll();
    EXPECT_EQ(manager->loadFromIniFile(file), 5);
    manager->endUpdate();
    EXPECT_EQ(manager->getCountOfValid(), 5);
    for (const Entry& e : entries) {
        MIDIAlias* alias = manager->getAliasByName(e.name, e.type, 0);
        ASSERT_NE(alias, nullptr) << e.name;
        EXPECT_EQ(str(alias->getDevice()), e.device) << e.name;
        EXPECT_EQ(alias->getFlags(), e.flags) << e.name;
    }
}

TEST_F(AliasManagerTest, LoadingStopsAtTheFirstGapAndSkipsBadEntries)
{
    VIniFile file;
    file.setString("MIDI.alias", "Name0", "Keys");
    file.setString("MIDI.alias", "Device0", "2:Port A");
    file.setString("MIDI.alias", "Name2", "Beyond the gap");
    file.setString("MIDI.alias", "Device2", "2:Port C");
    EXPECT_EQ(manager->loadFromIniFile(file), 1);
    EXPECT_EQ(manager->getCount(), 1);

    VIniFile second;
    second.setString("MIDI.alias", "Name0", "Bad");
    second.setString("MIDI.alias", "Device0", "0:Port");
    second.setString("MIDI.alias", "Name1", "keys");
    second.setString("MIDI.alias", "Device1", "2:(none persistent)");
    second.setString("MIDI.alias", "Name2", "Pads");
    second.setString("MIDI.alias", "Device2", "1:Port P");
    log.clear();
    EXPECT_EQ(manager->loadFromIniFile(second), 2);
    EXPECT_EQ(manager->getAliasByName("Bad", aliasTypeNone, 0), nullptr);
    MIDIAlias* keys = manager->getAliasByName("Keys", aliasTypeMidiOut, 0);
    EXPECT_EQ(str(keys->getDevice()), "");
    EXPECT_TRUE(keys->hasFlag(MIDIAlias::nonePersistent));
    EXPECT_EQ(str(manager->getAliasByName("Pads", aliasTypeMidiIn, 0)->getDevice()), "Port P");
    EXPECT_EQ(log.events().back(), "list");
}

// ---- Automatic aliases of a port factory ----

TEST_F(AliasManagerTest, FactoryListenerMarksAliasesWithItsAutomaticNames)
{
    withMidiManager();  // switching automatic aliases on asks it for a refresh
    NamingFactory factory;
    factory.setAutoAliasBaseName("Vesk Virtual Port");
    MIDIAlias* early = out("Vesk Virtual Port 1");
    factory.setCreatesAutoAliases(1);
    EXPECT_TRUE(early->hasFlag(MIDIAlias::automatic));  // existing aliases are passed through
    MIDIAlias* later = in("Vesk Virtual Port 2");
    MIDIAlias* other = in("Vesk Virtual Port two");
    EXPECT_TRUE(later->hasFlag(MIDIAlias::automatic));
    EXPECT_FALSE(other->hasFlag(MIDIAlias::automatic));

    EXPECT_EQ(AutoAliasAccess::addAutoAlias("Vesk Virtual Port 3", "Virtual C", aliasTypeMidiOut), 1);
    MIDIAlias* made = manager->getAliasByName("Vesk Virtual Port 3", aliasTypeMidiOut, 0);
    EXPECT_TRUE(made->hasFlag(MIDIAlias::automatic | MIDIAlias::factoryCreated));
    manager->setAliasDevice(early, "Virtual A");
    AutoAliasAccess::releaseUnclaimedAutoAliases(factory);
    EXPECT_EQ(str(early->getDevice()), "");
    EXPECT_EQ(str(made->getDevice()), "Virtual C");
    factory.setCreatesAutoAliases(0);
}

TEST_F(AliasManagerTest, AutomaticAliasesFollowTheFactorysPorts)
{
    withMidiManager();
    NamingFactory factory;
    factory.setAutoAliasBaseName("Vesk Virtual Port");
    factory.setCreatesAutoAliases(1);
    MidiDeviceDescriptor aIn(&factory, 1, 0, "A In", "", "", "", "");
    MidiDeviceDescriptor aOut(&factory, 0, 0, "A Out", "", "", "", "");
    MidiDeviceDescriptor b(&factory, 0, 1, "B", "", "", "", "");
    Vesk::VList<MidiDeviceDescriptor*> inputs;
    Vesk::VList<MidiDeviceDescriptor*> outputs;
    inputs.add(&aIn);
    outputs.add(&aOut);
    outputs.add(&b);
    log.clear();
    factory.updateAutoAliases(inputs, outputs);

    MIDIAlias* in1 = manager->getAliasByName("Vesk Virtual Port 1", aliasTypeMidiIn, 0);
    MIDIAlias* out1 = manager->getAliasByName("Vesk Virtual Port 1", aliasTypeMidiOut, 0);
    MIDIAlias* out2 = manager->getAliasByName("Vesk Virtual Port 2", aliasTypeMidiOut, 0);
    ASSERT_TRUE(in1 && out1 && out2);
    EXPECT_EQ(str(in1->getDevice()), "A In");
    EXPECT_EQ(str(out1->getDevice()), "A Out");
    EXPECT_EQ(str(out2->getDevice()), "B");
    EXPECT_TRUE(out2->hasFlag(MIDIAlias::automatic | MIDIAlias::factoryCreated));
    // One batch: the created events, then a single list change.
    EXPECT_EQ(log.events(), Events({"created:Vesk Virtual Port 1", "created:Vesk Virtual Port 1",
                                    "created:Vesk Virtual Port 2", "list"}));

    outputs.remove(1, 1);  // B disappears
    factory.updateAutoAliases(inputs, outputs);
    EXPECT_EQ(str(out2->getDevice()), "");
    EXPECT_TRUE(out2->hasFlag(MIDIAlias::automatic));
    EXPECT_EQ(str(out1->getDevice()), "A Out");
    factory.setCreatesAutoAliases(0);
}

// ---- Under ThreadSanitizer ----

class MIDIAliasManagerThreads : public qxtest::AliasManagerFixture {};

TEST_F(MIDIAliasManagerThreads, RemovedListenerIsNeverCalledAfterRemovalReturns)
{
    // The notifying thread is inside the listener when another thread removes it: removal
    // returns only after that call is over.
    struct Slow : MIDIAliasManager::Listener {
        qxtest::Gate entered;
        qxtest::Gate release;
        std::atomic<bool> finished{false};
        void onMIDIAliasListChanged() override
        {
            entered.open();
            EXPECT_TRUE(release.wait());
            finished.store(true);
        }
    } slow;
    manager->addListener(&slow);
    std::thread notifier([&] { manager->fireAliasChangeEvent(); });
    ASSERT_TRUE(slow.entered.wait());
    std::thread remover([&] {
        manager->removeListener(&slow);
        EXPECT_TRUE(slow.finished.load());
    });
    slow.release.open();
    notifier.join();
    remover.join();
}

TEST_F(MIDIAliasManagerThreads, LookupsOnMidiThreadsWhileOtherThreadsChangeTheAliases)
{
    withMidiManager()->GetInDevIndexByName("Keys Port", 0, 1, 0);
    MIDIAlias* source = in("Keys");
    manager->setAliasDevice(source, "Keys Port");
    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0};
    std::atomic<int> faults{0};

    // What a MIDI input thread does with the source alias of each message.
    auto midiThread = [&] {
        MIDIMessage message;
        message.source = source;
        while (!stop.load()) {
            if (message.getSourceAliasIndex() != 0)
                faults.fetch_add(1);
            const VString name = message.getSourceName();
            if (!name.equals("Keys") && !name.equals("Keys renamed"))
                faults.fetch_add(1);
            MIDIAlias* found = manager->getAlias(manager->getCount() - 1);
            if (!found || found->getName().isEmpty())
                faults.fetch_add(1);
            manager->indexOf("Alias 3", aliasTypeMidiOut);
            lookups.fetch_add(1);
        }
    };
    // The front end and the dispatcher: create, rename, rebind, remove, request.
    auto editor = [&](int id) {
        qxtest::TestRequester requester;
        for (int k = 0; k < 150; ++k) {
            const VString name = VString::format("Alias %d", (k % 20) + id * 100);
            MIDIAlias* alias = manager->getAliasByName(name, aliasTypeMidiOut, 1);
            manager->setAliasDevice(alias, VString::format("Port %d", k % 3));
            alias->addRequester(&requester);
            if (k % 7 == 0)
                manager->modifyAlias(source, k % 2 ? "Keys renamed" : "Keys", "Keys Port", -1);
            if (k % 5 == 0)
                manager->removeAlias(alias);
            alias->removeRequester(&requester);
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back(midiThread);
    std::thread e1(editor, 0);
    std::thread e2(editor, 1);
    std::thread listenerChurn([&] {
        for (int k = 0; k < 100; ++k) {
            qxtest::AliasEventLog transient;
            manager->addListener(&transient);
            manager->removeListener(&transient);
        }
    });
    e1.join();
    e2.join();
    listenerChurn.join();
    ASSERT_TRUE(qxtest::eventually([&] { return lookups.load() > 100; }));
    stop.store(true);
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(faults.load(), 0);
    // No name was created twice although two threads asked for names at once.
    for (int i = 0; i < manager->getCount(); ++i) {
        MIDIAlias* a = manager->getAlias(i);
        if (a->getType() != aliasTypeNone) {
            EXPECT_EQ(manager->indexOf(a->getName(), a->getType()), i);
        }
    }
}

TEST_F(MIDIAliasManagerThreads, ConcurrentCreationOfOneNameMakesOneAlias)
{
    std::vector<std::thread> threads;
    std::vector<MIDIAlias*> got(4, nullptr);
    qxtest::Gate start;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            ASSERT_TRUE(start.wait());
            for (int k = 0; k < 50; ++k)
                got[i] = manager->getAliasByName(VString::format("Same %d", k), aliasTypeMidiIn, 1);
        });
    }
    start.open();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(manager->getCount(), 50);
    for (MIDIAlias* alias : got)
        EXPECT_EQ(alias, got[0]);
}
