// Port descriptors, the factories' cached and numbered port lists, the numbering of automatic
// aliases, and the port-name helpers.
#include "midi/MidiDeviceFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "midi/MidiBase.h"
#include "tests/support/eventually.h"
#include "tests/support/midi_test_util.h"

using namespace Tr;
using namespace Vesk;
using qxtest::ScriptedFactory;
using qxtest::ScriptedPort;

namespace {

std::vector<std::string> names(MidiDeviceFactory& factory, int direction)
{
    VStringList list;
    factory.GetDeviceList(direction, list);
    std::vector<std::string> out;
    for (int i = 0; i < list.getCount(); ++i)
        out.push_back(list[i].c_str());
    return out;
}

MidiDeviceDescriptor port(int direction, const char* name, const char* serial = "",
                          const char* interfaceId = "", const char* manufacturer = "",
                          MidiDeviceFactory* factory = nullptr, int deviceId = 0)
{
    return MidiDeviceDescriptor(factory, direction, deviceId, name, serial, interfaceId, "",
                                manufacturer);
}

// ---- Descriptors ----

TEST(MidiDeviceDescriptor, DisplayNameAddsTheIndexFromTwoOn)
{
    EXPECT_EQ(MidiDeviceDescriptor::getNameWithPossiblyAddedIndex("Keys", 0), VString("Keys"));
    EXPECT_EQ(MidiDeviceDescriptor::getNameWithPossiblyAddedIndex("Keys", 1), VString("Keys"));
    EXPECT_EQ(MidiDeviceDescriptor::getNameWithPossiblyAddedIndex("Keys", 2), VString("Keys (2)"));
    EXPECT_EQ(MidiDeviceDescriptor::getNameWithPossiblyAddedIndex("100% %s", 12),
              VString("100% %s (12)"));
    MidiDeviceDescriptor d = port(1, "Keys");
    d.setDuplicateIndex(3);
    EXPECT_EQ(d.GetName(), VString("Keys (3)"));
    EXPECT_EQ(d.GetRawName(), VString("Keys"));
}

TEST(MidiDeviceDescriptor, WithoutAFactoryItHasNoTypeAndMakesNoDevice)
{
    MidiDeviceDescriptor d = port(1, "Keys");
    EXPECT_EQ(d.GetType(), 0u);
    EXPECT_EQ(d.GetTypeName(), VString(""));
    EXPECT_EQ(d.CreateDevice(), nullptr);
    MidiDeviceDescriptor empty;
    EXPECT_EQ(empty.GetName(), VString(""));
    EXPECT_EQ(empty.getDirection(), 0);
}

TEST(MidiDeviceDescriptor, CreatesDevicesOnlyForItsDirection)
{
    ScriptedFactory factory;
    MidiDeviceDescriptor in = port(1, "Keys", "", "", "", &factory);
    MidiDeviceDescriptor out = port(0, "Synth", "", "", "", &factory);
    MidiDeviceBase* device = in.CreateInputDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetName(), VString("Keys"));
    delete device;
    EXPECT_EQ(in.CreateOutputDevice(), nullptr);
    EXPECT_EQ(out.CreateInputDevice(), nullptr);
    EXPECT_EQ(factory.CreateInputDevice(&out), nullptr);
    EXPECT_EQ(factory.CreateOutputDevice(&in), nullptr);
    EXPECT_EQ(factory.CreateInputDevice(nullptr), nullptr);
    EXPECT_EQ(in.GetType(), 0x54534554u);
    EXPECT_EQ(in.GetTypeName(), VString("Test Input"));
}

TEST(MidiDeviceDescriptor, ClonesAndAssignmentsCopyEveryField)
{
    ScriptedFactory factory;
    MidiDeviceDescriptor d(&factory, 1, 7, "Keys", "S1", "I1", "Pub", "Acme");
    d.setDuplicateIndex(2);
    MidiDeviceDescriptor* copy = d.Clone();
    EXPECT_TRUE(copy->isEqual(&d));
    EXPECT_EQ(copy->getFactory(), &factory);
    EXPECT_EQ(copy->getPublicName(), VString("Pub"));
    delete copy;
    MidiDeviceDescriptor other;
    other.AssignFrom(d);
    EXPECT_TRUE(other.isEqual(&d));
    other.InvalidateSerialAndInterface();
    EXPECT_EQ(other.getSerial(), VString(""));
    EXPECT_EQ(other.getInterface(), VString(""));
    EXPECT_FALSE(other.isEqual(&d));
}

TEST(MidiDeviceDescriptor, LongTextNamesTheNonEmptyIdentityTexts)
{
    ScriptedFactory factory;
    MidiDeviceDescriptor d(&factory, 0, 4, "Synth", "S9", "", "", "Acme");
    d.setDuplicateIndex(2);
    EXPECT_EQ(d.toLongString(), VString("MIDI Test Output 'Synth (2)' DevID=4 mfr:Acme serial:S9 "));
    EXPECT_EQ(port(1, "Keys").toLongString(), VString("MIDI  'Keys' DevID=0 "));
}

TEST(MidiDeviceDescriptor, EqualityAndMatchingTable)
{
    ScriptedFactory f1, f2;
    const MidiDeviceDescriptor base(&f1, 1, 3, "Keys", "S1", "I1", "P", "Acme");
    struct Case {
        const char* what;
        MidiDeviceDescriptor other;
        int equal;
        int matches;
    } cases[] = {
        {"identical", MidiDeviceDescriptor(&f1, 1, 3, "Keys", "S1", "I1", "P", "Acme"), 1, 1},
        {"other device id", MidiDeviceDescriptor(&f1, 1, 4, "Keys", "S1", "I1", "P", "Acme"), 0, 1},
        {"serial in other case", MidiDeviceDescriptor(&f1, 1, 3, "Keys", "s1", "i1", "P", "Acme"), 0, 1},
        {"other serial", MidiDeviceDescriptor(&f1, 1, 3, "Keys", "S2", "I1", "P", "Acme"), 0, 0},
        {"name in other case", MidiDeviceDescriptor(&f1, 1, 3, "keys", "S1", "I1", "P", "Acme"), 0, 0},
        {"other manufacturer", MidiDeviceDescriptor(&f1, 1, 3, "Keys", "S1", "I1", "P", "Acme2"), 0, 0},
        {"other direction", MidiDeviceDescriptor(&f1, 0, 3, "Keys", "S1", "I1", "P", "Acme"), 0, 0},
        {"other factory", MidiDeviceDescriptor(&f2, 1, 3, "Keys", "S1", "I1", "P", "Acme"), 0, 0},
        {"no factory", MidiDeviceDescriptor(nullptr, 1, 3, "Keys", "S1", "I1", "P", "Acme"), 0, 1},
        {"other public name", MidiDeviceDescriptor(&f1, 1, 3, "Keys", "S1", "I1", "Q", "Acme"), 0, 1},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(base.isEqual(&k.other), k.equal) << k.what;
        EXPECT_EQ(base.Matches(&k.other), k.matches) << k.what;
    }
    EXPECT_EQ(base.isEqual(nullptr), 0);
    EXPECT_EQ(base.Matches(nullptr), 0);
}

TEST(MidiDeviceDescriptor, WithoutIdentityTextsTheDuplicateIndexDecidesAMatch)
{
    MidiDeviceDescriptor a = port(1, "Keys");
    MidiDeviceDescriptor b = port(1, "Keys");
    EXPECT_TRUE(a.Matches(&b));
    b.setDuplicateIndex(2);
    EXPECT_FALSE(a.Matches(&b));
    // With identity texts the index does not count.
    MidiDeviceDescriptor c = port(1, "Keys", "S");
    MidiDeviceDescriptor d = port(1, "Keys", "S");
    d.setDuplicateIndex(2);
    EXPECT_TRUE(c.Matches(&d));
}

TEST(MidiDeviceDescriptor, PairsTable)
{
    struct Case {
        const char* what;
        MidiDeviceDescriptor a, b;
        int normalised;
        int pair;
    } cases[] = {
        {"direction words", port(1, "Keys In"), port(0, "Keys Out"), 1, 1},
        {"from and to", port(1, "From Keys"), port(0, "To Keys"), 1, 1},
        {"two inputs", port(1, "Keys In"), port(1, "Keys Out"), 1, 0},
        {"other manufacturer", port(1, "Keys In", "", "", "A"), port(0, "Keys Out", "", "", "B"), 1, 0},
        {"same interface", port(1, "Alpha", "", "dev1"), port(0, "Beta", "", "dev1"), 1, 1},
        {"special pair", port(1, "MIDIMATE II 1", "", "d"), port(0, "MIDIMATE II 2", "", "d"), 1, 1},
        {"special pair, same name", port(1, "MIDIMATE II 1", "", "d"), port(0, "MIDIMATE II 1", "", "d"), 1, 0},
        {"common part only", port(1, "MIDIIN2 (Keys)"), port(0, "MIDIOUT2 (Keys)"), 0, 1},
        {"common part, normalised", port(1, "MIDIIN2 (Keys)"), port(0, "MIDIOUT2 (Keys)"), 1, 0},
        {"numbered ports", port(1, "Keys 1"), port(0, "Keys 2"), 0, 0},
        {"unrelated", port(1, "Drums"), port(0, "Bass"), 0, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.a.isPairOf(&k.b, k.normalised), k.pair) << k.what;

    MidiDeviceDescriptor in = port(1, "Keys In");
    MidiDeviceDescriptor out = port(0, "Keys Out");
    out.setDuplicateIndex(2);
    EXPECT_FALSE(in.isPairOf(&out, 1));  // equal names need equal indexes
    EXPECT_FALSE(in.isPairOf(nullptr, 1));
}

TEST(MidiDeviceDescriptor, FindsItsPairNormalisedFirst)
{
    MidiDeviceDescriptor in = port(1, "Keys In");
    MidiDeviceDescriptor byCommonPart = port(0, "Keys Out 2");
    MidiDeviceDescriptor byNormalisedName = port(0, "To Keys");
    VList<MidiDeviceDescriptor*> outputs;
    outputs.add(nullptr);
    outputs.add(&byCommonPart);
    outputs.add(&byNormalisedName);
    EXPECT_EQ(in.getPair(outputs), &byNormalisedName);
    VList<MidiDeviceDescriptor*> onlyCommon;
    onlyCommon.add(&byCommonPart);
    EXPECT_EQ(in.getPair(onlyCommon), &byCommonPart);
    VList<MidiDeviceDescriptor*> none;
    EXPECT_EQ(in.getPair(none), nullptr);
}

TEST(MidiDeviceDescriptor, SharedNameOfAPairTable)
{
    struct Case {
        MidiDeviceDescriptor a, b;
        int index;
        const char* name;
    } cases[] = {
        {port(1, "Keys In"), port(0, "Keys Out"), 0, "Keys"},
        {port(1, "Keys In"), port(0, "Keys Out"), 2, "Keys (2)"},
        {port(1, "MIDIIN2 (Keys)"), port(0, "MIDIOUT2 (Keys)"), 0, "2 (Keys)"},
        {port(1, "Drums"), port(0, "Bass"), 0, "Drums"},
        {port(1, "MIDIMATE II 1"), port(0, "MIDIMATE II 2"), 0, "MIDIMATE II 1"},
    };
    for (Case& k : cases) {
        k.a.setDuplicateIndex(k.index);
        EXPECT_EQ(MidiDeviceDescriptor::getDeviceNameFromPair(&k.a, &k.b), VString(k.name)) << k.name;
    }
    MidiDeviceDescriptor a = port(1, "Keys");
    EXPECT_EQ(MidiDeviceDescriptor::getDeviceNameFromPair(&a, nullptr), VString(""));
    EXPECT_EQ(MidiDeviceDescriptor::getDeviceNameFromPair(nullptr, &a), VString(""));
}

// ---- Factories: numbering ----

TEST(MidiDeviceFactory, NumbersEqualNamesInSortOrder)
{
    ScriptedFactory factory;
    factory.inputs = {{"Keys", "S2"}, {"Pads"}, {"keys", "S1"}};
    // The cache keeps the kind's order; the serial that sorts first shows the plain name.
    EXPECT_EQ(names(factory, 1), (std::vector<std::string>{"Keys (2)", "Pads", "keys"}));
    EXPECT_EQ(factory.getDevice(true, 0)->getDuplicateIndex(), 2);
    EXPECT_EQ(factory.getDevice(true, 1)->getDuplicateIndex(), 0);
    EXPECT_EQ(factory.getDevice(true, 2)->getDuplicateIndex(), 1);
}

TEST(MidiDeviceFactory, PortsThatCannotBeToldApartCarryTheirNumberInTheName)
{
    ScriptedFactory factory;
    factory.inputs = {{"Port", "S", "dev", "Acme"}, {"Port", "S", "dev", "Acme"}, {"Solo", "", "dev"}};
    EXPECT_EQ(names(factory, 1), (std::vector<std::string>{"Port 1", "Port 2", "Solo"}));
    EXPECT_EQ(factory.getDevice(true, 0)->getDuplicateIndex(), 0);
    EXPECT_EQ(factory.getDevice(true, 1)->getDuplicateIndex(), 0);
}

TEST(MidiDeviceFactory, EqualNamesWithoutInterfaceKeepTheIndex)
{
    ScriptedFactory factory;
    factory.outputs = {{"Port"}, {"Port"}, {"Port"}};
    EXPECT_EQ(names(factory, 0), (std::vector<std::string>{"Port", "Port (2)", "Port (3)"}));
}

TEST(MidiDeviceFactory, SortOrderTable)
{
    struct Case {
        MidiDeviceDescriptor a, b;
        int order;
    } cases[] = {
        {port(1, "Keys 2"), port(1, "keys 10"), -1},
        {port(1, "B"), port(1, "a"), 1},
        {port(1, "Keys", "A", "Z"), port(1, "Keys", "B", "A"), -1},
        {port(1, "Keys", "", "B"), port(1, "Keys", "A", ""), 1},
        {port(1, "Keys", "", "", "", nullptr, 1), port(1, "Keys", "", "", "", nullptr, 2), -1},
        {port(1, "Keys"), port(1, "Keys"), 0},
    };
    for (Case& k : cases) {
        MidiDeviceDescriptor* a = &k.a;
        MidiDeviceDescriptor* b = &k.b;
        EXPECT_EQ(MidiDeviceFactory::sort(&a, &b), k.order) << k.a.toLongString().c_str();
        EXPECT_EQ(MidiDeviceFactory::sort(&b, &a), -k.order) << k.a.toLongString().c_str();
    }
    MidiDeviceDescriptor* none = nullptr;
    MidiDeviceDescriptor* some = &cases[0].a;
    EXPECT_EQ(MidiDeviceFactory::sort(&none, &some), -1);
    EXPECT_EQ(MidiDeviceFactory::sort(&some, &none), 1);
    EXPECT_EQ(MidiDeviceFactory::sort(&none, &none), 0);
}

// ---- Factories: the cache ----

TEST(MidiDeviceFactory, ABurstOfQueriesSharesOneEnumeration)
{
    ScriptedFactory factory;
    factory.inputs = {{"Keys"}};
    factory.clock = 0;  // the clock's first value: must not read as "never queried"
    names(factory, 1);
    EXPECT_EQ(factory.enumerations, 2);  // both directions
    for (unsigned int t : {0u, 1000u, 2000u, 3000u, 4499u}) {
        factory.clock = t;
        factory.GetNumDevs(1);
    }
    EXPECT_EQ(factory.enumerations, 2);
    factory.clock = 5999;  // 1500 ms since the previous query
    factory.inputs.push_back({"Pads"});
    EXPECT_EQ(names(factory, 1), (std::vector<std::string>{"Keys", "Pads"}));
    EXPECT_EQ(factory.enumerations, 4);
}

TEST(MidiDeviceFactory, APauseJustShortOfTheLifetimeKeepsTheCache)
{
    ScriptedFactory factory;
    factory.clock = 100;
    factory.GetNumDevs(0);
    factory.clock = 100 + 1499;
    factory.GetNumDevs(0);
    EXPECT_EQ(factory.enumerations, 2);
    // The clock wraps: a short pause across the wrap keeps the cache too.
    factory.clock = 0xFFFFFF00u;
    factory.GetNumDevs(0);
    EXPECT_EQ(factory.enumerations, 4);
    factory.clock = 0x100;
    factory.GetNumDevs(0);
    EXPECT_EQ(factory.enumerations, 4);
}

TEST(MidiDeviceFactory, ForgettingTheLastQueryOrShorterLifetimeEnumeratesAgain)
{
    ScriptedFactory factory;
    EXPECT_EQ(factory.getCacheLifetimeMs(), 1500u);
    factory.GetNumDevs(0);
    factory.resetLastCacheAccess();
    factory.GetNumDevs(0);
    EXPECT_EQ(factory.enumerations, 4);
    factory.setCacheLifetimeMs(0);
    factory.GetNumDevs(0);
    EXPECT_EQ(factory.enumerations, 6);
}

TEST(MidiDeviceFactoryThreads, QueriesFromSeveralThreadsShareTheCacheSafely)
{
    ScriptedFactory factory;
    factory.inputs = {{"Keys"}, {"Keys"}, {"Pads"}};
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    auto query = [&] {
        while (!stop.load()) {
            queries.fetch_add(1);
            VOwnedList<MidiDeviceDescriptor*> copies;
            factory.GetDeviceList(1, copies);
            ASSERT_EQ(copies.getCount(), 3);
            ASSERT_EQ(names(factory, 1), (std::vector<std::string>{"Keys", "Keys (2)", "Pads"}));
        }
    };
    std::thread a(query);
    std::thread b(query);
    // Keep forcing new enumerations until both threads have queried a good while.
    EXPECT_TRUE(qxtest::eventually([&] {
        factory.resetLastCacheAccess();  // the next query enumerates again
        factory.change();
        return queries.load() >= 400;
    }));
    stop.store(true);
    a.join();
    b.join();
    EXPECT_GE(factory.enumerations, 2);
}

// Two first queries at once: the one that does not enumerate must wait for the one that does,
// not read the still empty cache.
TEST(MidiDeviceFactoryThreads, AFirstQueryRacingAnotherSeesTheEnumeratedPorts)
{
    int emptyAnswers = 0;
    for (int round = 0; round < 300; ++round) {
        ScriptedFactory factory;
        factory.inputs = {{"Keys"}, {"Pads"}};
        std::atomic<int> ready{0};
        std::atomic<int> empty{0};
        auto query = [&] {
            ready.fetch_add(1);
            while (ready.load() < 2)
                std::this_thread::yield();
            if (factory.GetNumDevs(1) != 2)
                empty.fetch_add(1);
        };
        std::thread a(query);
        std::thread b(query);
        a.join();
        b.join();
        emptyAnswers += empty.load();
    }
    EXPECT_EQ(emptyAnswers, 0);
}

TEST(MidiDeviceFactory, ListsHandOutCopiesNamesAndPublicNames)
{
    ScriptedFactory factory;
    factory.outputs = {{"Synth", "", "", "", "Synth Pub"}, {"Bass"}};
    VOwnedList<MidiDeviceDescriptor*> copies;
    factory.GetDeviceList(0, copies);
    ASSERT_EQ(copies.getCount(), 2);
    EXPECT_NE(copies[0], factory.getDevice(false, 0));
    EXPECT_TRUE(copies[0]->isEqual(factory.getDevice(false, 0)));
    VStringList publicNames;
    factory.GetPublicDeviceNameList(0, publicNames);
    ASSERT_EQ(publicNames.getCount(), 1);
    EXPECT_EQ(publicNames[0], VString("Synth Pub"));
    EXPECT_EQ(factory.GetNumDevs(1), 0);
    EXPECT_EQ(factory.getDevice(false, 2), nullptr);
    EXPECT_EQ(factory.getDevice(false, -1), nullptr);
}

TEST(MidiDeviceFactory, CacheCountTrimsAndPadsWithEmptyEntries)
{
    ScriptedFactory factory;
    factory.outputs = {{"A"}, {"B"}, {"C"}};
    factory.GetNumDevs(0);
    factory.SetCacheCount(0, 1, 0);
    EXPECT_EQ(factory.GetNumDevs(0), 1);
    factory.SetCacheCount(0, 3, 1);
    EXPECT_EQ(factory.GetNumDevs(0), 3);
    EXPECT_EQ(factory.getDevice(false, 2), nullptr);
    EXPECT_EQ(names(factory, 0), (std::vector<std::string>{"A"}));
    VOwnedList<MidiDeviceDescriptor*> copies;
    factory.GetDeviceList(0, copies);
    EXPECT_EQ(copies.getCount(), 1);
}

TEST(MidiDeviceFactory, ChangedFlag)
{
    ScriptedFactory factory;
    EXPECT_FALSE(factory.isChanged());
    factory.change();
    EXPECT_TRUE(factory.isChanged());
    factory.resetChanged();
    EXPECT_FALSE(factory.isChanged());
}

TEST(MidiDeviceFactory, DescriptorNamesCanBeSetByKinds)
{
    MidiDeviceDescriptor d = port(1, "Old");
    MidiDeviceFactory::setMidiDeviceDescriptorName(&d, "New");
    EXPECT_EQ(d.GetName(), VString("New"));
    MidiDeviceFactory::setMidiDeviceDescriptorName(nullptr, "x");
}

// ---- Automatic aliases ----

TEST(MidiDeviceFactory, AutomaticAliasNamesTable)
{
    ScriptedFactory factory;
    EXPECT_FALSE(factory.isAutoAliasName("Vesk Virtual Port 1"));  // no base name
    factory.setAutoAliasBaseName("Vesk Virtual Port");
    struct Case {
        const char* name;
        int automatic;
    } cases[] = {
        {"Vesk Virtual Port 1", 1}, {"Vesk Virtual Port 12", 1}, {"Vesk Virtual Port", 0},
        {"Vesk Virtual Port ", 0},  {"Vesk Virtual Port -1", 0}, {"Vesk Virtual Port -", 0},
        {"Vesk Virtual Port 1a", 0}, {"vesk virtual port 1", 0}, {"Vesk Virtual Port  1", 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(factory.isAutoAliasName(k.name), k.automatic) << k.name;
}

// Watches the numbering instead of making aliases.
class NumberingFactory : public ScriptedFactory {
public:
    std::vector<std::tuple<int, std::string, std::string>> made;
    int createAutoAlias(int n, MidiDeviceDescriptor* input, MidiDeviceDescriptor* output,
                        VList<MidiDeviceDescriptor*>* used) override
    {
        made.emplace_back(n, input ? input->GetName().c_str() : "-",
                          output ? output->GetName().c_str() : "-");
        if (input)
            used->add(input);
        if (output)
            used->add(output);
        return 1;
    }
};

std::vector<std::tuple<int, std::string, std::string>> numbering(
    const std::vector<MidiDeviceDescriptor*>& inputs, const std::vector<MidiDeviceDescriptor*>& outputs)
{
    NumberingFactory factory;
    factory.setAutoAliasBaseName("Vesk Virtual Port");
    factory.setCreatesAutoAliases(1);
    VList<MidiDeviceDescriptor*> in, out;
    for (MidiDeviceDescriptor* d : inputs)
        in.add(d);
    for (MidiDeviceDescriptor* d : outputs)
        out.add(d);
    factory.updateAutoAliases(in, out);
    return factory.made;
}

TEST(MidiDeviceFactory, AnInputAndItsPairedOutputShareOneNumber)
{
    MidiDeviceDescriptor aIn = port(1, "A In");
    MidiDeviceDescriptor aOut = port(0, "A Out");
    MidiDeviceDescriptor b = port(0, "B");
    using Made = std::tuple<int, std::string, std::string>;
    EXPECT_EQ(numbering({&aIn}, {&b, &aOut}),
              (std::vector<Made>{Made(0, "A In", "A Out"), Made(1, "-", "B")}));
    MidiDeviceDescriptor cIn = port(1, "C In");
    EXPECT_EQ(numbering({&cIn, &aIn}, {&b, &aOut}),
              (std::vector<Made>{Made(0, "A In", "A Out"), Made(1, "C In", "-"), Made(2, "-", "B")}));
    EXPECT_TRUE(numbering({}, {}).empty());
}

TEST(MidiDeviceFactory, APartnerAlreadyNumberedCountsAsNone)
{
    // Both inputs pair with the one output; the second input gets a number of its own.
    MidiDeviceDescriptor k1 = port(1, "Keys In");
    MidiDeviceDescriptor k2 = port(1, "Keys Input");
    MidiDeviceDescriptor out = port(0, "Keys Out");
    using Made = std::tuple<int, std::string, std::string>;
    EXPECT_EQ(numbering({&k1, &k2}, {&out}),
              (std::vector<Made>{Made(0, "Keys In", "Keys Out"), Made(1, "Keys Input", "-")}));
}

TEST(MidiDeviceFactory, NoNumberingWithoutBaseNameOrWhenSwitchedOff)
{
    MidiDeviceDescriptor in = port(1, "Keys");
    VList<MidiDeviceDescriptor*> inputs, none;
    inputs.add(&in);
    NumberingFactory unnamed;
    unnamed.setCreatesAutoAliases(1);
    unnamed.updateAutoAliases(inputs, none);
    EXPECT_TRUE(unnamed.made.empty());
    NumberingFactory off;
    off.setAutoAliasBaseName("Vesk Virtual Port");
    off.updateAutoAliases(inputs, none);
    EXPECT_TRUE(off.made.empty());
    EXPECT_FALSE(off.getCreatesAutoAliases());
}

TEST(MidiDeviceFactory, SwitchingAutomaticAliasesMarksTheFactoryChanged)
{
    ScriptedFactory factory;
    factory.setCreatesAutoAliases(0);
    EXPECT_FALSE(factory.isChanged());
    factory.setCreatesAutoAliases(1);
    EXPECT_TRUE(factory.isChanged());
    EXPECT_TRUE(factory.getCreatesAutoAliases());
    factory.resetChanged();
    factory.setCreatesAutoAliases(1);
    EXPECT_FALSE(factory.isChanged());
    factory.setAutoAliasBaseName("Other");
    EXPECT_TRUE(factory.isChanged());
    EXPECT_EQ(factory.getAutoAliasBaseName(), VString("Other"));
}

// ---- Port-name helpers ----

TEST(MidiPortNames, NumberedPrefixTable)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2- USB Keys", "USB Keys"}, {"12-  Keys", "Keys"}, {"2-\tKeys", "Keys"},
        {"2-USB", "2-USB"},          {"- Keys", "- Keys"},  {"Keys 2- X", "Keys 2- X"},
        {"2 - Keys", "2 - Keys"},    {"", ""},              {"3-", "3-"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(RemoveWindowsNumberedPrefix(k.first), VString(k.second)) << k.first;
}

TEST(MidiPortNames, NormalisedNameTable)
{
    const std::pair<const char*, const char*> cases[] = {
        {"From Keys", "Keys"},       {"To Keys", "Keys"},          {"Keys In", "Keys"},
        {"Keys Output", "Keys"},     {"Keys Input", "Keys"},       {"Keys Out", "Keys"},
        {"keys in", "keys"},         {"2- Keys In 2", "Keys 2"},   {"3- From Synth 2", "Synth 2"},
        {"Keys", "Keys"},            {"Input", "Input"},           {"From To Keys In Out", "Keys In"},
        {"Keys In 10 ", "Keys 10 "}, {"Inside", "Inside"},         {"123", "123"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(getNormalizedMIDIPortName(k.first, 1), VString(k.second)) << k.first;
}

TEST(MidiPortNames, CommonPartTable)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Keys In", "Keys Out", "Keys"},
        {"MIDIIN2 (Keys)", "MIDIOUT2 (Keys)", "2 (Keys)"},
        {"Keys 1", "Keys 2", ""},
        {"Keys In", "Keys 2 Out", ""},
        {"Drums", "Bass", ""},
        {"1- Keys In", "2- Keys Out", "Keys"},
        {"Keys", "Keys", "Keys"},
        {"", "Keys", ""},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(getPortNameCommonString(std::get<0>(k), std::get<1>(k)), VString(std::get<2>(k)))
            << std::get<0>(k) << " / " << std::get<1>(k);
    }
}

TEST(MidiPortNames, CommonBeginningTable)
{
    const std::tuple<const wchar_t*, const wchar_t*, int, int> cases[] = {
        {L"Keys In", L"Keys Out", 0, 5},
        {L"Keys In", L"Keys Out", 1, 4},
        {L"Keys In", L"Kex", 0, 0},  // 2 is below half of 7
        {L"Keys", L"Keys", 0, 4},
        {L"", L"Keys", 0, 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(GetLengthOfCommonBeginning(std::get<0>(k), std::get<1>(k), std::get<2>(k)),
                  std::get<3>(k));
    }
    EXPECT_EQ(GetLengthOfCommonBeginning(nullptr, L"x", 0), 0);
}

TEST(MidiPortNames, NonCommonPrefixMovesToTheSharedPart)
{
    const wchar_t* a = L"MIDIIN2 (Keys)";
    const wchar_t* b = L"MIDIOUT2 (Keys)";
    EXPECT_EQ(RemoveNonCommonPrefix(&a, &b, 1), 1);
    EXPECT_EQ(std::wstring(a), L"2 (Keys)");
    EXPECT_EQ(std::wstring(b), L"2 (Keys)");
    const wchar_t* c = L"XX Keys";
    const wchar_t* d = L"YYY  Keys";
    EXPECT_EQ(RemoveNonCommonPrefix(&c, &d, 1), 1);
    EXPECT_EQ(std::wstring(c), L"Keys");
    EXPECT_EQ(std::wstring(d), L"Keys");
    const wchar_t* e = L"Drums";
    const wchar_t* f = L"Bass";
    EXPECT_EQ(RemoveNonCommonPrefix(&e, &f, 1), 0);
    EXPECT_EQ(std::wstring(e), L"Drums");
    const wchar_t* empty = L"";
    EXPECT_EQ(RemoveNonCommonPrefix(&empty, &f, 1), 0);
}

TEST(MidiPortNames, InterfacesWithDinSocketsTable)
{
    const std::pair<const char*, int> cases[] = {
        {"MIDIMATE II 1", 1}, {"ESI M4U XL", 1},   {"MIDISPORT 2x2", 1}, {"USB MIDI Cable", 1},
        {"USB2.0-MIDI Port", 1}, {"iConnectMIDI4+", 1}, {"UMONE", 1}, {"Delta 1010 MIDI", 1},
        {"Delta 1010", 0},    {"usb midi", 0},     {"Keys", 0},          {"My MIDISPORT", 0},
    };
    for (const auto& k : cases)
        EXPECT_EQ(isMIDI_DIN_PortName(k.first), k.second) << k.first;
}

TEST(MidiPortNames, SpecialPair)
{
    EXPECT_EQ(MidiDeviceDescriptor_getSpecialPair("MIDIMATE II 1", 1), VString("MIDIMATE II 2"));
    EXPECT_EQ(MidiDeviceDescriptor_getSpecialPair("MIDIMATE II 2", 0), VString("MIDIMATE II 1"));
    EXPECT_EQ(MidiDeviceDescriptor_getSpecialPair("MIDIMATE II 3", 0), VString(""));
}

} // namespace
