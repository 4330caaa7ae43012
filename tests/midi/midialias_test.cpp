#include "midi/MidiAlias.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/vinifile.h"
#include "base/vxml.h"
#include "midi/MidiBase.h"
#include "system/errormessages.h"
#include "system/exception.h"
#include "tests/support/midi_alias_test_util.h"

using namespace Tr;
using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VXmlElement;

namespace {

using AliasTest = qxtest::AliasManagerFixture;

std::string str(const VString& s)
{
    return s.c_str();
}

std::vector<std::string> names(const MIDIAliasList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.getCount(); ++i)
        out.push_back(str(list[i]->getName()));
    return out;
}

// The whole XML text below a parent element, as the files hold it.
std::string xmlText(const VXmlElement& element)
{
    return str(element.createDocument(VString(), true, false));
}

}  // namespace

// ---- The alias record ----

TEST_F(AliasTest, TypeDisplayStrings)
{
    EXPECT_EQ(str(GetAliasTypeDisplayString(0)), "None");
    EXPECT_EQ(str(GetAliasTypeDisplayString(1)), "MIDI IN");
    EXPECT_EQ(str(GetAliasTypeDisplayString(2)), "MIDI OUT");
    EXPECT_EQ(str(GetAliasTypeDisplayString(3)), "");
    EXPECT_EQ(str(GetAliasTypeDisplayString(-1)), "");
}

TEST_F(AliasTest, NewAliasIsStoredTrimmedAndUnbound)
{
    MIDIAlias alias("  Keys \t", " Port A ", aliasTypeMidiOut);
    EXPECT_EQ(str(alias.getName()), "Keys");
    EXPECT_EQ(str(alias.getDevice()), "Port A");
    EXPECT_EQ(alias.getType(), aliasTypeMidiOut);
    EXPECT_EQ(alias.getFlags(), 0);
    EXPECT_EQ(alias.getMidiManagerDevIndex(), -1);
    EXPECT_EQ(alias.getMidiManagerDevType(), 0u);
    EXPECT_EQ(alias.getIndex(), -1);  // not the manager's
    // A type that is never stored is no valid alias.
    EXPECT_EQ(MIDIAlias("X", "", 7).getType(), aliasTypeNone);
}

TEST_F(AliasTest, DebugAndDisplayTexts)
{
    struct Case {
        int type;
        const char* name;
        const char* device;
        const char* debug;
        const char* display;
    };
    const Case cases[] = {
        {2, "Keys", "Port A", "MIDIAlias OUT \"Keys\" --> \"Port A\"", "OUT \"Keys\""},
        {1, "A", "", "MIDIAlias IN  \"A\"", "IN  \"A\""},
        {1, "Synth", "synth", "MIDIAlias IN  device \"Synth\"", "IN  \"Synth\""},
        {0, "Gone", "Port", "MIDIAlias  (invalid) \"Gone\" --> \"Port\"", "(invalid) \"Gone\""},
    };
    for (const Case& c : cases) {
        MIDIAlias alias(c.name, c.device, c.type);
        EXPECT_EQ(str(alias.toString()), c.debug) << c.name;
        EXPECT_EQ(str(alias.getDisplayName()), c.display) << c.name;
    }
}

TEST_F(AliasTest, MatchesByExactPrefixAndPartialNameIgnoringCase)
{
    MIDIAlias alias("Launch Keys", "", aliasTypeMidiIn);
    struct Case {
        const char* text;
        int type;
        MIDIAlias::MatchType expected;
    };
    const Case cases[] = {
        {"launch keys", 1, MIDIAlias::exactMatch},
        {"LAUNCH", 1, MIDIAlias::prefixMatch},
        {"keys", 1, MIDIAlias::partialMatch},
        {"pads", 1, MIDIAlias::noMatch},
        {"Launch Keys", 2, MIDIAlias::noMatch},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alias.matches(c.text, c.type), c.expected) << c.text;
    EXPECT_TRUE(alias.sameAs("LAUNCH KEYS", 1));
    EXPECT_FALSE(alias.sameAs("LAUNCH KEYS", 2));
    EXPECT_TRUE(alias.sameAs("launch keys"));
}

TEST_F(AliasTest, OrdersByNaturalNameThenOutBeforeIn)
{
    MIDIAlias outKeys("Keys", "", aliasTypeMidiOut);
    MIDIAlias inKeys("keys", "", aliasTypeMidiIn);
    MIDIAlias removed("KEYS", "", aliasTypeNone);
    EXPECT_LT(outKeys, inKeys);
    EXPECT_LT(inKeys, removed);
    EXPECT_EQ(outKeys.compareName(inKeys), 0);
    EXPECT_EQ(outKeys.compareType(inKeys), -1);
    EXPECT_EQ(inKeys.compareType(outKeys), 1);

    MIDIAlias port2("port 2", "", aliasTypeMidiIn);
    MIDIAlias port10("Port 10", "", aliasTypeMidiIn);
    EXPECT_LT(port2, port10);
    EXPECT_GT(port10, port2);
    EXPECT_LE(port2, port10);
    EXPECT_GE(port10, port2);

    MIDIAlias same("PORT 2", "other device", aliasTypeMidiIn);
    EXPECT_TRUE(port2 == same);
    EXPECT_FALSE(port2 != same);
    EXPECT_TRUE(port2 != port10);
}

TEST_F(AliasTest, InOutPairsAreOneInputAndOneOutputOfOneInterface)
{
    MIDIAlias launchIn("Launch In", "", aliasTypeMidiIn);
    MIDIAlias launchOut("Launch Out", "", aliasTypeMidiOut);
    MIDIAlias otherIn("Launch Input", "", aliasTypeMidiIn);
    MIDIAlias padsOut("Pads Out", "", aliasTypeMidiOut);
    MIDIAlias removed("Launch Out", "", aliasTypeNone);
    EXPECT_TRUE(launchIn.isInOutPairWith(&launchOut));
    EXPECT_TRUE(launchOut.isInOutPairWith(&launchIn));
    EXPECT_FALSE(launchIn.isInOutPairWith(&otherIn));  // two inputs never pair
    EXPECT_FALSE(launchIn.isInOutPairWith(&padsOut));
    EXPECT_FALSE(launchIn.isInOutPairWith(&removed));
    EXPECT_FALSE(launchIn.isInOutPairWith(nullptr));
}

TEST_F(AliasTest, SameDeviceMeansSameTypeAndSameBoundPort)
{
    MIDIAlias a("A", "Port", aliasTypeMidiOut);
    MIDIAlias b("B", "Port", aliasTypeMidiOut);
    MIDIAlias c("C", "Port", aliasTypeMidiIn);
    EXPECT_FALSE(a.sameDeviceAs(&b));  // neither is bound yet
    a.setMidiManagerDev(3, 0x4944494D);
    b.setMidiManagerDev(3, 0x4944494D);
    c.setMidiManagerDev(3, 0x4944494D);
    EXPECT_TRUE(a.sameDeviceAs(&b));
    EXPECT_FALSE(a.sameDeviceAs(&c));
    EXPECT_FALSE(a.sameDeviceAs(nullptr));
}

TEST_F(AliasTest, DeviceAliasIsTheAliasNamedLikeTheDevice)
{
    MIDIAlias* keys = manager->getAliasByName("Keys", aliasTypeMidiOut, 1);
    MIDIAlias* synth = manager->getAliasByName("Synth", aliasTypeMidiOut, 1);
    MIDIAlias* synthIn = manager->getAliasByName("Synth", aliasTypeMidiIn, 1);
    EXPECT_EQ(keys->getDeviceAlias(), nullptr);
    manager->setAliasDevice(keys, "synth");
    manager->setAliasDevice(synth, "Synth");
    EXPECT_EQ(keys->getDeviceAlias(), synth);
    EXPECT_EQ(synth->getDeviceAlias(), synth);
    manager->setAliasDevice(synthIn, "Nowhere");
    EXPECT_EQ(synthIn->getDeviceAlias(), nullptr);
    EXPECT_EQ(manager->getCount(), 3);  // looking up never creates
}

TEST_F(AliasTest, RequestersAndUsersAreKeptOnceAndAnnounceBecomingNonEmptyOrEmpty)
{
    MIDIAlias* keys = out("Keys");
    qxtest::TestRequester first;
    qxtest::TestRequester second;
    log.clear();

    EXPECT_EQ(keys->addRequester(&first), 1);
    EXPECT_EQ(keys->addRequester(&first), 0);
    EXPECT_EQ(keys->addRequester(&second), 1);
    EXPECT_EQ(keys->getRequesterCount(), 2);
    EXPECT_EQ(log.events(), std::vector<std::string>({"list"}));

    EXPECT_EQ(keys->removeRequester(&first), 1);
    EXPECT_EQ(keys->removeRequester(&first), 0);
    EXPECT_EQ(log.events().size(), 1u);  // still one requester left
    EXPECT_EQ(keys->removeRequester(&second), 1);
    EXPECT_EQ(log.events(), std::vector<std::string>({"list", "list"}));

    EXPECT_EQ(keys->addUser(&first), 1);
    EXPECT_EQ(keys->hasUser(&first), 1);
    EXPECT_EQ(keys->hasRequester(&first), 0);
    EXPECT_EQ(keys->addRequester(nullptr), 0);
}

TEST_F(AliasTest, SettingsEntryRoundTrips)
{
    struct Case {
        int type;
        const char* device;
        int flags;
        const char* stored;
    };
    const Case cases[] = {
        {2, "Port A", 0, "2:Port A"},
        {1, "USB: Keys", 0, "1:USB: Keys"},  // only the first colon separates
        {2, "", MIDIAlias::nonePersistent, "2:(none persistent)"},
    };
    for (const Case& c : cases) {
        MIDIAlias alias("Keys", c.device, c.type);
        alias.setFlags(c.flags);
        VIniFile file;
        alias.saveToIniFile(file, 4);
        EXPECT_EQ(str(file.getString("MIDI.alias", "Name4")), "Keys");
        EXPECT_EQ(str(file.getString("MIDI.alias", "Device4")), c.stored);

        MIDIAlias loaded("Keys", file, 4);
        EXPECT_EQ(loaded.getType(), c.type) << c.stored;
        EXPECT_EQ(str(loaded.getDevice()), c.device) << c.stored;
        EXPECT_EQ(loaded.hasFlag(MIDIAlias::nonePersistent), c.flags != 0) << c.stored;
    }
}

TEST_F(AliasTest, BadSettingsDeviceValuesGiveNoType)
{
    for (const char* value : {"Port A", ":Port A", "3:Port A", "-1:Port", "x:Port", ""}) {
        VIniFile file;
        file.setString("MIDI.alias", "Device0", value);
        MIDIAlias alias("Keys", file, 0);
        EXPECT_EQ(alias.getType(), aliasTypeNone) << value;
        EXPECT_EQ(str(alias.getDevice()), "") << value;
    }
    VIniFile file;
    file.setString("MIDI.alias", "Device0", " 1 : (NONE PERSISTENT) ");
    MIDIAlias alias("Keys", file, 0);
    EXPECT_EQ(alias.getType(), aliasTypeMidiIn);
    EXPECT_TRUE(alias.hasFlag(MIDIAlias::nonePersistent));
    EXPECT_EQ(str(alias.getDevice()), "");
}

// ---- The XML alias element ----

TEST_F(AliasTest, XmlAliasElementRoundTrips)
{
    struct Case {
        int type;
        const char* name;
        const char* device;
        int flags;
        const char* xml;
    };
    const Case cases[] = {
        {1, "Keys", "Port A", 0, "<P><R Name=\"Keys\" Type=\"in\" Device=\"Port A\"/></P>"},
        {2, "Pads", "", MIDIAlias::nonePersistent,
         "<P><R Name=\"Pads\" Type=\"out\" Device=\"(none persistent)\"/></P>"},
        {2, "Free", "", 0, "<P><R Name=\"Free\" Type=\"out\" Device=\"\"/></P>"},
    };
    for (const Case& c : cases) {
        MIDIAlias alias(c.name, c.device, c.type);
        alias.setFlags(c.flags);
        VXmlElement parent("P");
        VXmlElement* written = nullptr;
        ASSERT_EQ(alias.xmlSave(&parent, "R", 0, written), 1);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(xmlText(parent), c.xml);

        MIDIAlias read(written, 0, nullptr);
        EXPECT_EQ(read.getType(), c.type) << c.name;
        EXPECT_EQ(str(read.getName()), c.name);
        EXPECT_EQ(str(read.getDevice()), c.device);
        EXPECT_EQ(read.getFlags(), c.flags);
    }
}

TEST_F(AliasTest, XmlSaveFlagsLeaveOutTypeAndDeviceAndRemovedAliasesWriteNothing)
{
    MIDIAlias alias("Keys", "Port", aliasTypeMidiIn);
    VXmlElement parent("P");
    VXmlElement* written = nullptr;
    alias.xmlSave(&parent, "R", 0x1 | 0x2, written);
    EXPECT_EQ(xmlText(parent), "<P><R Name=\"Keys\"/></P>");

    MIDIAlias removed("Gone", "Port", aliasTypeNone);
    VXmlElement other("P");
    EXPECT_EQ(removed.xmlSave(&other, "R", 0, written), 0);
    EXPECT_EQ(written, nullptr);
    EXPECT_FALSE(other.hasChildElements());
}

TEST_F(AliasTest, XmlMarkerInAnyCaseMeansUnassignedOnPurpose)
{
    VXmlElement element("R");
    element.setAttribute("Name", " Pads ");
    element.setAttribute("Type", "OUT");
    element.setAttribute("Device", "(NONE PERSISTENT)");
    MIDIAlias alias(&element, 0, nullptr);
    EXPECT_EQ(alias.getType(), aliasTypeMidiOut);
    EXPECT_EQ(str(alias.getName()), "Pads");
    EXPECT_EQ(str(alias.getDevice()), "");
    EXPECT_TRUE(alias.hasFlag(MIDIAlias::nonePersistent));

    VXmlElement parent("P");
    VXmlElement* written = nullptr;
    alias.xmlSave(&parent, "R", 0, written);
    EXPECT_EQ(str(written->getStringAttribute("Device")), "(none persistent)");
}

TEST_F(AliasTest, XmlTypeArgumentOverridesTheElement)
{
    VXmlElement element("R");
    element.setAttribute("Name", "Keys");
    element.setAttribute("Type", "in");
    element.setAttribute("Device", "Port");
    EXPECT_EQ(MIDIAlias(&element, aliasTypeMidiOut, nullptr).getType(), aliasTypeMidiOut);
    EXPECT_EQ(MIDIAlias(nullptr, aliasTypeMidiOut, nullptr).getType(), aliasTypeNone);
}

TEST_F(AliasTest, XmlAliasWithoutNameOrTypeIsReportedWithTheNameAsPlainText)
{
    Vesk::ErrorMessageCollector messages;
    VXmlElement noName("R");
    noName.setAttribute("Type", "in");
    EXPECT_EQ(MIDIAlias(&noName, 0, &messages).getType(), aliasTypeNone);

    // A name from a project file is printed as it is, never read as a format.
    VXmlElement noType("R");
    noType.setAttribute("Name", "Port %s %n %d");
    noType.setAttribute("Type", "sideways");
    noType.setAttribute("Device", "Somewhere");
    MIDIAlias alias(&noType, 0, &messages);
    EXPECT_EQ(alias.getType(), aliasTypeNone);
    EXPECT_EQ(str(alias.getDevice()), "");

    EXPECT_EQ(str(messages.getText()),
              "ERROR: Alias does not define a name in XML.\n"
              "ERROR: Alias Port %s %n %d: does not define alias type in XML.\n");
}

// ---- Alias lists ----

TEST_F(AliasTest, ListHoldsNoNullAndNoAliasTwiceWhateverTheWayIn)
{
    MIDIAlias* a = in("A");
    MIDIAlias* b = in("B");
    MIDIAliasList list;
    EXPECT_EQ(list.add(nullptr), nullptr);
    EXPECT_EQ(list.add(a), a);
    EXPECT_EQ(list.add(a), a);
    Vesk::VList<MIDIAlias*>& plain = list;
    plain.add(a);
    plain.add(nullptr);
    plain.insert(0, b);
    plain.insert(5, b);
    EXPECT_EQ(names(list), std::vector<std::string>({"B", "A"}));
}

TEST_F(AliasTest, ListAddAllAssignAndEquals)
{
    MIDIAlias* a = in("A");
    MIDIAlias* b = in("B");
    MIDIAlias* c = out("C");
    MIDIAliasList first;
    first.add(a);
    first.add(b);
    MIDIAliasList second;
    second.add(b);
    second.add(c);
    second.addAll(first);
    EXPECT_EQ(names(second), std::vector<std::string>({"B", "C", "A"}));
    second.addAll(nullptr);
    EXPECT_EQ(second.getCount(), 3);

    MIDIAliasList copy;
    copy.add(c);
    copy.assignFrom(first);
    EXPECT_TRUE(copy.equals(first, 0));
    MIDIAliasList reversed;
    reversed.add(b);
    reversed.add(a);
    EXPECT_FALSE(reversed.equals(first, 0));
    EXPECT_TRUE(reversed.equals(first, 1));
    EXPECT_FALSE(second.equals(first, 1));
    EXPECT_FALSE(first.equals(nullptr, 1));
}

TEST_F(AliasTest, ListLookupsTrimFilterAndIgnoreCase)
{
    MIDIAlias* keysIn = in("Keys");
    MIDIAlias* keysOut = out("Keys");
    MIDIAliasList list;
    list.add(keysOut);
    list.add(keysIn);
    EXPECT_EQ(list.getAliasByNameAndType("  KEYS ", aliasTypeMidiIn), keysIn);
    EXPECT_EQ(list.getAliasByName("keys"), keysOut);
    EXPECT_TRUE(list.exists("keys", aliasTypeMidiOut));
    EXPECT_FALSE(list.exists("pads", aliasTypeMidiOut));
    EXPECT_EQ(list.getCountOfType(aliasTypeMidiIn), 1);

    keysIn->setMidiManagerDev(4, 0x44494D56);
    EXPECT_TRUE(list.containsMidiManagerDevIndex(4));
    EXPECT_TRUE(list.containsMidiManagerDevIndex(-1));  // keysOut is unbound
    EXPECT_FALSE(list.containsMidiManagerDevIndex(5));
    EXPECT_TRUE(list.containsMidiManagerDevType(0x44494D56));
    EXPECT_FALSE(list.containsMidiManagerDevType(0x4944494D));
}

TEST_F(AliasTest, CommaSeparatedTextQuotesCommasAndSkipsRemovedAliases)
{
    struct Case {
        std::vector<const char*> names;
        std::vector<const char*> removed;
        const char* expected;
    };
    const Case cases[] = {
        {{"Keys", "A,B", "Pads"}, {}, "Keys, \"A,B\", Pads"},
        {{"Keys", "Gone", "Pads"}, {"Gone"}, "Keys, Pads"},
        {{"Keys", "Pads", "Gone"}, {"Gone"}, "Keys, Pads"},
        {{"Gone"}, {"Gone"}, ""},
        {{}, {}, ""},
    };
    for (const Case& c : cases) {
        manager->removeAll();
        MIDIAliasList list;
        for (const char* name : c.names)
            list.add(out(name));
        for (const char* name : c.removed)
            manager->removeAlias(manager->getAliasByName(name, aliasTypeMidiOut, 0));
        EXPECT_EQ(str(list.getCommaSeparatedString()), c.expected);
    }
}

TEST_F(AliasTest, MidaTextHoldsTheNamesOfOneTypeInListOrder)
{
    MIDIAliasList list;
    list.add(in("A"));
    list.add(out("X"));
    list.add(in("Keys"));
    EXPECT_EQ(str(list.exportToString(aliasTypeMidiIn)), "MIDA00020001A0004Keys");
    EXPECT_EQ(str(list.exportToString(aliasTypeMidiOut)), "MIDA00010001X");
    EXPECT_EQ(str(MIDIAliasList().exportToString(aliasTypeMidiIn)), "MIDA0000");
}

TEST_F(AliasTest, MidaTextRoundTrips)
{
    const std::vector<std::vector<const char*>> lists = {
        {},
        {"Keys"},
        {"Keys", "Pads", "Drum Machine 2"},
        {"Ünïcode Pört", "with:colon", "with,comma", "with \"quotes\""},
    };
    for (int type : {aliasTypeMidiIn, aliasTypeMidiOut}) {
        for (const auto& nameList : lists) {
            MIDIAliasList list;
            for (const char* name : nameList)
                list.add(manager->getAliasByName(name, type, 1));
            const VString text = list.exportToString(type);
            MIDIAliasList read;
            read.add(out("stale entry"));
            EXPECT_EQ(read.importFromString("xy" + text, 2, type), text.length());
            EXPECT_TRUE(read.equals(list, 0)) << text.c_str();
        }
    }
}

TEST_F(AliasTest, MidaImportReadsNoMoreThanTheTextHolds)
{
    struct Case {
        const char* text;
        int offset;
        int expected;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"MIDA0000", 0, 8, {}},
        {"MIDA0002", 0, 8, {}},          // count without names
        {"MIDAzzzz0001A", 0, 8, {}},     // a count that is no number counts as 0
        {"XIDA00010001A", 0, 0, {}},     // no magic
        {"mida00010001A", 0, 0, {}},     // the magic is case-sensitive
        {"", 0, 0, {}},
        {"MID", 0, 0, {}},
        {"MIDA", 0, 0, {}},              // header cut short: nothing claimed
        {"MIDA00", 0, 0, {}},
        {"MIDA000", 0, 0, {}},
        {"MIDA00010001A", 14, 0, {}},    // offset past the end
        {"MIDA00010001A", -1, 0, {}},
        {"--MIDA00010001A", 2, 13, {"A"}},
        {"MIDA00030001A0001B", 0, 18, {"A", "B"}},  // announces three, holds two
        {"MIDA00020001A0001a", 0, 18, {"A"}},       // the same alias twice
        {"MIDA00010001Atail", 0, 13, {"A"}},
    };
    for (const Case& c : cases) {
        MIDIAliasList list;
        list.add(out("stale entry"));
        EXPECT_EQ(list.importFromString(c.text, c.offset, aliasTypeMidiIn), c.expected) << c.text;
        EXPECT_EQ(names(list), c.names) << c.text;
    }
}

TEST_F(AliasTest, MidaImportOfABrokenLengthThrowsAndKeepsWhatWasRead)
{
    for (const char* text : {"MIDA00020001A000zB", "MIDA00020001A0009B", "MIDA00020001A00"}) {
        MIDIAliasList list;
        try {
            list.importFromString(text, 0, aliasTypeMidiOut);
            ADD_FAILURE() << "no exception for " << text;
        } catch (const Tr::Exception& e) {
            EXPECT_STREQ(e.what(), "illegal ini format");
        }
        EXPECT_EQ(names(list), std::vector<std::string>({"A"})) << text;
    }
}

TEST_F(AliasTest, MidaImportCreatesMissingAliasesUnassigned)
{
    MIDIAlias* existing = manager->getAliasByName("Keys", aliasTypeMidiOut, 1);
    manager->setAliasDevice(existing, "Port A");
    MIDIAliasList list;
    list.importFromString("MIDA00020004keys0004Pads", 0, aliasTypeMidiOut);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(list[0], existing);
    EXPECT_EQ(str(list[1]->getName()), "Pads");
    EXPECT_EQ(list[1]->getType(), aliasTypeMidiOut);
    EXPECT_EQ(str(list[1]->getDevice()), "");
    EXPECT_EQ(manager->getCount(), 2);
}

TEST_F(AliasTest, XmlListRoundTrips)
{
    const std::vector<std::vector<const char*>> lists = {
        {"Keys"},
        {"Keys", "Pads & <Drums>", "Ünïcode"},
    };
    for (const auto& nameList : lists) {
        MIDIAliasList list;
        for (const char* name : nameList)
            list.add(in(name));
        VXmlElement parent("Preset");
        VXmlElement* written = nullptr;
        ASSERT_EQ(list.xmlSave(&parent, "InPorts", written), 1);

        // Through the text a file holds, and back.
        Vesk::XmlDocument doc;
        doc.setInputText(parent.createDocument(VString(), true, false));
        std::unique_ptr<VXmlElement> reread(doc.getDocumentElement(false));
        ASSERT_NE(reread, nullptr);
        MIDIAliasList read;
        VXmlElement* found = nullptr;
        EXPECT_EQ(read.xmlLoad(reread.get(), "InPorts", aliasTypeMidiIn, nullptr, found), 1);
        EXPECT_NE(found, nullptr);
        EXPECT_TRUE(read.equals(list, 0));
    }
}

TEST_F(AliasTest, XmlListTextAndEmptyCases)
{
    MIDIAliasList list;
    list.add(in("A"));
    MIDIAlias nameless("", "", aliasTypeMidiIn);
    list.add(&nameless);
    list.add(out("B"));  // written whatever its type
    VXmlElement parent("P");
    VXmlElement* written = nullptr;
    list.xmlSave(&parent, "T", written);
    EXPECT_EQ(xmlText(parent), "<P><T><Port>A</Port><Port>B</Port></T></P>");

    VXmlElement empty("P");
    EXPECT_EQ(MIDIAliasList().xmlSave(&empty, "T", written), 0);
    EXPECT_EQ(written, nullptr);
    EXPECT_FALSE(empty.hasChildElements());

    MIDIAliasList read;
    read.add(in("stale"));
    VXmlElement* found = &parent;
    EXPECT_EQ(read.xmlLoad(&empty, "T", aliasTypeMidiIn, nullptr, found), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(read.getCount(), 0);
    read.add(in("stale"));
    EXPECT_EQ(read.xmlLoad(nullptr, aliasTypeMidiIn, nullptr), 0);
    EXPECT_EQ(read.getCount(), 0);
}

// ---- Messages read their source alias ----

TEST_F(AliasTest, MessageSourceQueries)
{
    MIDIMessage none;
    EXPECT_EQ(none.getSourceAliasIndex(), -1);
    EXPECT_EQ(none.getSourceMIDIManagerIndex(), -1);
    EXPECT_FALSE(none.isSourceInput());
    EXPECT_FALSE(none.isSourceOutput());
    EXPECT_EQ(str(none.getSourceName()), "");
    EXPECT_EQ(str(none.getSourceDisplayName()), "");

    out("Other");
    MIDIAlias* keys = in("Keys");
    keys->setMidiManagerDev(2, 0);
    MIDIMessage message;
    message.source = keys;
    EXPECT_EQ(message.getSourceAliasIndex(), 1);
    EXPECT_EQ(message.getSourceMIDIManagerIndex(), 2);
    EXPECT_TRUE(message.isSourceInput());
    EXPECT_FALSE(message.isSourceOutput());
    EXPECT_EQ(str(message.getSourceName()), "Keys");
    EXPECT_EQ(str(message.getSourceDisplayName()), "IN  \"Keys\"");
}
