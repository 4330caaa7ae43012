#include <gtest/gtest.h>

#include "base/vinifile.h"
#include "midi/MidiManager.h"
#include "tests/midi/internal_ports_fixture.h"

using namespace qxtest;
using Vesk::VIniFile;
using Vesk::VString;

namespace {

VString get(VIniFile& file, const char* section, const char* key)
{
    return file.getString(section, key, VString());
}

// The entry of the section whose name is given; -1 when none.
int entryOf(VIniFile& file, const char* section, const std::string& name)
{
    for (int n = 0; file.hasValue(section, VString::format("Name%d", n)); ++n)
        if (get(file, section, VString::format("Name%d", n).c_str()).equals(name.c_str()))
            return n;
    return -1;
}

} // namespace

TEST(MidiManagerSettings, OpenPortsAndChangedFiltersAreWrittenWithTheirOptionLetters)
{
    InternalPair open("Saved open");
    InternalPair closed("Saved closed");
    open.open();
    closed.manager->EnableInActiveSensing(closed.inIndex, 1);
    VIniFile file;
    open.manager->saveToIniFile(file);

    const int in = entryOf(file, "MIDI.in", open.name);
    ASSERT_GE(in, 0);
    EXPECT_STREQ(get(file, "MIDI.in", VString::format("Options%d", in).c_str()).c_str(),
                 "FTFT4D746E49T");
    const int out = entryOf(file, "MIDI.out", open.name);
    ASSERT_GE(out, 0);
    EXPECT_STREQ(get(file, "MIDI.out", VString::format("Options%d", out).c_str()).c_str(),
                 "FT4D746E49T");

    // Closed, but active sensing differs from the default: written, not pending.
    const int filtered = entryOf(file, "MIDI.in", closed.name);
    ASSERT_GE(filtered, 0);
    EXPECT_STREQ(get(file, "MIDI.in", VString::format("Options%d", filtered).c_str()).c_str(),
                 "TTFT4D746E49F");
    // A closed output with nothing to remember is left out.
    EXPECT_EQ(entryOf(file, "MIDI.out", closed.name), -1);
    closed.manager->EnableInActiveSensing(closed.inIndex, 0);
}

TEST(MidiManagerSettings, LoadingBringsBackAbsentPortsAsPlaceholdersWithTheirFilters)
{
    RunningManager running;
    Tr::MidiManager* manager = running.manager;
    const std::string name = uniquePortName("Old Keyboard");
    VIniFile file;
    file.setString("MIDI.in", "Name0", name.c_str());
    file.setString("MIDI.in", "Options0", "TF");
    file.setString("MIDI.out", "Name0", name.c_str());
    file.setString("MIDI.out", "Options0", "FF4D746E49T");
    manager->loadFromIniFile(file);

    const int in = manager->GetInDevIndexByName(name.c_str(), 0);
    ASSERT_GE(in, 0);
    Tr::MidiManagerDev* record = manager->GetDevDescriptor(in, 1);
    EXPECT_FALSE(record->Exists());
    EXPECT_FALSE(record->IsPending());  // the pending letter does not carry over
    EXPECT_EQ(manager->IsInActiveSensingEnabled(in), 1);
    EXPECT_EQ(manager->IsInTimeCodeEnabled(in), 0);
    EXPECT_GE(manager->GetOutDevIndexByName(name.c_str(), 0), 0);
    manager->EnableInActiveSensing(in, 0);
    manager->EnableInTimeCode(in, 1);
}

TEST(MidiManagerSettings, OptionTextsTable)
{
    struct Case {
        const char* options;
        int activeSensing;
        int timingClock;
    };
    const Case cases[] = {
        {"", 0, 1},           // defaults
        {"FT", 0, 1},
        {"T", 1, 1},
        {"TF", 1, 0},
        {"xF", 0, 0},         // any letter but T is false
        {"FTFFzzzzzzzzT", 0, 1},
    };
    RunningManager running;
    Tr::MidiManager* manager = running.manager;
    for (const Case& c : cases) {
        const std::string name = uniquePortName("Options");
        VIniFile file;
        file.setString("MIDI.in", "Name0", name.c_str());
        file.setString("MIDI.in", "Options0", c.options);
        manager->loadFromIniFile(file);
        const int in = manager->GetInDevIndexByName(name.c_str(), 0);
        ASSERT_GE(in, 0) << c.options;
        EXPECT_EQ(manager->IsInActiveSensingEnabled(in), c.activeSensing) << c.options;
        EXPECT_EQ(manager->IsInTimeCodeEnabled(in), c.timingClock) << c.options;
        manager->EnableInActiveSensing(in, 0);
        manager->EnableInTimeCode(in, 1);
    }
}

TEST(MidiManagerSettings, RoundTripAndReloadingAddsNoRecords)
{
    InternalPair pair("Round trip");
    pair.open();
    pair.manager->EnableInTimeCode(pair.inIndex, 0);
    VIniFile file;
    pair.manager->saveToIniFile(file);
    // An entry with an empty name in the middle of the list.
    const int emptyEntry = entryOf(file, "MIDI.in", pair.name) + 1;
    file.setString("MIDI.in", VString::format("Name%d", emptyEntry), "");
    file.setString("MIDI.in", VString::format("Options%d", emptyEntry), "FT");

    pair.manager->EnableInTimeCode(pair.inIndex, 1);
    const int inputs = pair.manager->GetDevCount(1);
    const int outputs = pair.manager->GetDevCount(0);
    for (int round = 0; round < 3; ++round)
        pair.manager->loadFromIniFile(file);
    EXPECT_EQ(pair.manager->GetDevCount(1), inputs);
    EXPECT_EQ(pair.manager->GetDevCount(0), outputs);
    EXPECT_EQ(pair.manager->IsInTimeCodeEnabled(pair.inIndex), 0);

    VIniFile again;
    pair.manager->saveToIniFile(again);
    const int n = entryOf(again, "MIDI.in", pair.name);
    ASSERT_GE(n, 0);
    EXPECT_STREQ(get(again, "MIDI.in", VString::format("Options%d", n).c_str()).c_str(),
                 "FFFT4D746E49T");
    pair.manager->EnableInTimeCode(pair.inIndex, 1);
}

TEST(MidiManagerSettings, SavingFewerPortsDeletesTheStaleEntries)
{
    RunningManager running;
    Tr::MidiManager* manager = running.manager;
    VIniFile file;
    for (int n = 0; n < 40; ++n) {
        file.setString("MIDI.out", VString::format("Name%d", n), "Stale");
        file.setString("MIDI.out", VString::format("Options%d", n), "FF4D746E49T");
    }
    manager->saveToIniFile(file);
    int kept = 0;
    while (file.hasValue("MIDI.out", VString::format("Name%d", kept)))
        ++kept;
    EXPECT_LT(kept, 40);
    EXPECT_FALSE(file.hasValue("MIDI.out", VString::format("Options%d", kept)));
    EXPECT_FALSE(file.hasValue("MIDI.out", "Name39"));
}
