// The engine's translator index: events walked over only the translators it names give exactly
// what the full walk gives (messages sent, statistics, locals, the record's walk fields and
// activity bits), over a table of projects and event sequences; and an index that no longer
// describes the project is not used until the project's notification builds it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "actions/qxa_midi.h"
#include "engine/TrEngine.h"
#include "model/TrPreset.h"
#include "model/TrTransMsg.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/engine/engine_fixture.h"

using namespace qxtest;

namespace {

std::string raw(const std::string& pattern)
{
    std::string compact;
    for (char c : pattern)
        if (c != ' ')
            compact += c;
    return "MID1" + compact;
}

std::string simple(int incoming, const Simple& s) { return simpleAction(incoming, s)->exportToString().c_str(); }

constexpr uint32_t AnyValues = TTransMidiAction::sfAnyValue1 | TTransMidiAction::sfSetValue1Variable |
                               TTransMidiAction::sfAnyValue2 | TTransMidiAction::sfSetValue2Variable;

// Everything an event leaves behind.
struct Outcome {
    std::vector<std::string> sent;
    std::vector<int> counters;
    std::vector<std::array<int, 16>> records;  // locals, then the walk fields and the bits

    bool operator==(const Outcome& o) const { return sent == o.sent && counters == o.counters && records == o.records; }
};

class TranslatorIndex : public EngineFixture {
protected:
    // Events: MIDI bytes in hex, or "preset <index> on|off" for a preset event.
    Outcome run(const ProjectText& project, const std::vector<std::string>& events, bool indexed)
    {
        load(project);
        engine->setTranslatorIndexUsed(indexed ? 1 : 0);
        EXPECT_EQ(engine->isTranslatorIndexCurrent(), indexed ? 1 : 0);
        pair.received.clear();
        const std::vector<int> before = counters();
        Outcome outcome;
        for (const std::string& event : events) {
            Tr::TIncomingActionParams params;
            Tr::ClearIncomingActionParams(params);
            params.key.invalidate();
            Bytes bytes;
            if (event.rfind("preset ", 0) == 0) {
                params.type = Tr::ttPreset;
                params.value2 = event[7] - '0';
                params.value1 = event.find(" on") != std::string::npos ? 1 : 0;
                params.locals[1] = params.value2;
            } else {
                bytes = hexBytes(event.c_str());
                params.type = Tr::ttMidi;
                params.value1 = pair.inAlias()->getMidiManagerDevIndex();
                params.data = bytes.data();
                params.length = static_cast<int>(bytes.size());
                params.passThrough = 1;
            }
            unsigned int bits = 0;
            engine->HandleIncomingAction(params, bits);
            std::array<int, 16> record{};
            for (int i = 0; i < 10; ++i)
                record[i] = params.locals[i];
            record[10] = params.presetIndex;
            record[11] = params.translatorIndex;
            record[12] = params.passThrough;
            record[13] = params.retrigger;
            record[14] = params.repeated;
            record[15] = static_cast<int>(bits);
            outcome.records.push_back(record);
        }
        flush();
        outcome.sent = sent();
        const std::vector<int> after = counters();
        for (size_t i = 0; i < after.size(); ++i)
            outcome.counters.push_back(after[i] - before[i]);
        engine->setTranslatorIndexUsed(1);
        return outcome;
    }
};

// One preset of notes 60 to 69 on channel 1, each with its own output, the note off of 62 that
// stops processing, and `extra` translators that take any note.
ProjectText noteKeyboard(int extra)
{
    const std::string anyNote = simple(1, {Kind::stNoteOn, 0, 0, 0, 0, 0, AnyValues, nullptr, "oo", "pp"});
    ProjectText project;
    project.preset("Keys");
    for (int note = 60; note < 70; ++note) {
        const std::string in = simple(1, {Kind::stNoteOn, 0, note, 0, 0, 0,
                                          TTransMidiAction::sfAnyValue2 | TTransMidiAction::sfSetValue2Variable,
                                          nullptr, nullptr, "pp"});
        const std::string out = raw("A0 " + std::string(1, "0123456789ABCDEF"[note >> 4]) +
                                    "0123456789ABCDEF"[note & 15] + " pp");
        project.translator("note", in, out);
        if (note == 62)
            project.translator("off 62", simple(1, {Kind::stNoteOff, 0, 62, 0, 0, 0, TTransMidiAction::sfAnyValue2}),
                               raw("A1 3E 00"), options(true));
        if (note == 65)
            for (int i = 0; i < extra; ++i)
                project.translator("any", anyNote, raw("A2 oo pp"));
    }
    return project;
}

}  // namespace

TEST_F(TranslatorIndex, ALongListOfOneChannelIsSplitByNoteUnlessManyTranslatorsTakeAnyNote)
{
    const struct {
        int anyNote;
        bool split;
    } cases[] = {{0, true}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anyNote);
        load(noteKeyboard(c.anyNote));
        Tr::TTranslatorIndex index;
        {
            Tr::TStructureReadLock lock(project());
            index.build(*project());
        }
        EXPECT_EQ(index.isSplit(0, Tr::TTranslatorIndex::MidiKeyBase + 0x90), c.split);
        // Other channels hold only the note off's and the any-note translators: too few.
        EXPECT_FALSE(index.isSplit(0, Tr::TTranslatorIndex::MidiKeyBase + 0x91));
        if (c.split) {
            // Note 62 (0x3E): its note on, the note off that takes velocity 0, the any-note ones.
            std::vector<int32_t> walk;
            for (int32_t t : index.range(0, Tr::TTranslatorIndex::MidiKeyBase + 0x90, 0x3E))
                walk.push_back(t);
            std::vector<int32_t> expected{2, 3};
            for (int i = 0; i < c.anyNote; ++i)
                expected.push_back(7 + i);
            EXPECT_EQ(walk, expected);
        }
    }
}

TEST_F(TranslatorIndex, ARawPatternIsListedUnderItsFixedFirstByteAndSecondByteOnly)
{
    const struct {
        const char* pattern;
        std::vector<int> statuses;  // the statuses whose list holds it; empty: every status
        int dataByte;               // the only first data byte it is listed under, -1: any
    } cases[] = {
        {"B0 07 pp", {0xB0}, 0x07},
        {"90 pp 7F", {0x90}, -1},
        {"pp 3C 40", {}, 0x3C},
        {"F0 43 pp F7", {0xF0}, -1},
        {"F8", {0xF8}, -1},
        {"B0 63 01 B0 62 pp", {0xB0}, 0x63},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        ProjectText project;
        project.preset("A");
        // Enough translators for the list of the status to be split by first data byte.
        for (int i = 0; i < Tr::TTranslatorIndex::SplitMinimum; ++i)
            project.translator("t", raw(c.pattern), raw("A0 00 00"));
        load(project);
        Tr::TTranslatorIndex index;
        {
            Tr::TStructureReadLock lock(this->project());
            index.build(*this->project());
        }
        for (int status = 0; status < 256; ++status) {
            const bool listed = c.statuses.empty() ||
                                std::find(c.statuses.begin(), c.statuses.end(), status) != c.statuses.end();
            const int key = Tr::TTranslatorIndex::MidiKeyBase + status;
            const Tr::TTranslatorIndex::Range all = index.range(0, key, -1);
            EXPECT_EQ(all.end() - all.begin(), listed ? Tr::TTranslatorIndex::SplitMinimum : 0) << status;
            EXPECT_EQ(index.presetsWith(key).end() - index.presetsWith(key).begin(), listed ? 1 : 0) << status;
            if (!listed || status < 0x80 || status >= 0xF0)
                continue;
            for (int data = 0; data < 128; ++data) {
                const Tr::TTranslatorIndex::Range some = index.range(0, key, data);
                const bool takes = c.dataByte < 0 || c.dataByte == data;
                EXPECT_EQ(some.end() - some.begin(), takes ? Tr::TTranslatorIndex::SplitMinimum : 0)
                    << status << " " << data;
            }
        }
    }
}

TEST_F(TranslatorIndex, WalksExactlyLikeTheFullWalk)
{
    const std::string anyNote = simple(1, {Kind::stNoteOn, 0, 0, 0, 0, 0, TTransMidiAction::sfAnyChannel | AnyValues,
                                           nullptr, "oo", "pp"});
    const std::string noteCh3 = simple(1, {Kind::stNoteOn, 3, 0, 0, 0, 0, AnyValues, nullptr, "oo", "pp"});
    const std::string offCh0 = simple(1, {Kind::stNoteOff, 0, 60, 0, 0, 0, TTransMidiAction::sfAnyValue2});
    const std::string noteVarChannel =
        simple(1, {Kind::stNoteOn, var("ga"), 0, 0, 0, 0, AnyValues, nullptr, "oo", "pp"});
    const std::string nrpn = simple(1, {Kind::stNRPN7, 0, 0, 0, 1, 2, AnyValues, nullptr, "pp"});
    const std::string cc14 = simple(1, {Kind::stControlChange14, 1, 7, 0, 0, 0,
                                        TTransMidiAction::sfAnyValue2 | TTransMidiAction::sfSetValue2Variable,
                                        nullptr, nullptr, "qq"});
    const std::string bank = simple(1, {Kind::stBankChange, 0, 0, 0, 0, 0, AnyValues, nullptr, "oo", "pp"});
    const std::string clock = simple(1, {Kind::stTimingClock});
    const std::string send = raw("A0 oo pp");
    const std::string stop = options(true);
    const std::string passes = options(false, true);
    const std::string skipLow = options(true, false, "", "if pp < 64 then exit rules, skip Outgoing Action");

    struct Case {
        const char* what;
        ProjectText project;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"channels, kinds, stop and pass-through",
         ProjectText()
             .preset("A")
             .translator("any", anyNote, send, passes)
             .translator("ch3", noteCh3, raw("A1 oo pp"), stop)
             .translator("off", offCh0, raw("A2 00 00"))
             .translator("clock", clock, raw("A3 00 00"))
             .preset("B")
             .translator("any", anyNote, raw("B0 oo pp"))
             .translator("off", offCh0, raw("B1 00 00"), passes),
         {"90 3C 40", "93 3C 40", "80 3C 00", "90 3C 00", "F8", "B0 07 10", "F0 01 02 F7", "3C"}},
        {"rules that skip and stop, inactive presets and translators",
         ProjectText()
             .preset("Off", false)
             .translator("any", anyNote, send)
             .preset("A")
             .translator("skip low", anyNote, raw("A1 oo pp"), skipLow)
             .translator("inactive", anyNote, raw("A2 oo pp"), "Actv00Stop00OutO00")
             .translator("after", anyNote, raw("A3 oo pp"))
             .preset("B")
             .translator("last", raw("90 oo pp"), raw("B0 oo pp")),
         {"90 3C 20", "90 3C 70", "91 3D 10", "80 3C 00"}},
        {"stateful kinds across messages of other channels and kinds",
         ProjectText()
             .preset("A")
             .translator("nrpn", nrpn, raw("A0 01 pp"))
             .translator("cc14", cc14, raw("A1 01 qq"))
             .translator("bank", bank, raw("A2 oo pp"))
             .translator("note", noteCh3, raw("A3 oo pp")),
         {"B0 63 01", "93 3C 40", "B0 62 02", "B1 07 10", "B5 06 30", "B0 06 30", "B1 27 05", "B0 00 01", "B0 20 02",
          "93 3D 40", "C0 05", "C1 05"}},
        {"raw patterns reassembled from chunks, variable channel",
         ProjectText()
             .preset("A")
             .translator("sysex", raw("F0 43 pp F7"), raw("A0 00 pp"))
             .translator("short", raw("90 3C pp"), raw("A1 00 pp"))
             .translator("var channel", noteVarChannel, raw("A2 oo pp")),
         {"F0 43", "12 F7", "F0 43 13 F7", "F0", "90 3C 40", "43 14 F7", "92 3C 40", "90 3C", "40"}},
        {"preset events, test triggers that match anything and repeat",
         ProjectText()
             .preset("A")
             .translator("preset", actionText("EtPI", ""), raw("A0 00 00"))
             .translator("anything", In("*"), raw("A1 oo pp"))
             .translator("repeat", actionText("EtRT", "2"), raw("A2 oo 00"))
             .preset("B", false)
             .translator("preset", actionText("EtPI", ""), raw("B0 00 00"))
             .translator("note", anyNote, raw("B1 oo pp"))
             .preset("Empty"),
         {"preset 1 off", "preset 0 on", "preset 1 on", "90 3C 40", "F8"}},
        {"raw patterns by their fixed first byte, with variables, across messages and chunks",
         ProjectText()
             .preset("A")
             .translator("volume", raw("B0 07 pp"), raw("A0 07 pp"))
             .translator("any note 7F", raw("90 pp 7F"), raw("A1 pp 00"))
             .translator("any status", raw("pp 3C 40"), raw("A2 pp 00"))
             .translator("two messages", raw("B0 63 01 B0 62 pp"), raw("A3 62 pp"))
             .translator("sysex", raw("F0 43 pp F7"), raw("A4 00 pp"))
             .translator("clock", raw("F8"), raw("A5 00 00"))
             .preset("B")
             .translator("volume", raw("B0 07 pp"), raw("B0 07 pp"), stop)
             .translator("after stop", raw("B0 07 pp"), raw("B1 07 pp")),
         {"B0 07 10", "90 3C 7F", "93 3C 40", "B0 63 01", "B0 62 05", "B0 07", "90 3C 40", "11", "B0 07", "12",
          "F0 43", "91 00 00", "13 F7", "F0 43 14 F7", "B0 63 01", "C0 05", "B0 62 06", "F8", "B1 07 10",
          "90 3D 7F"}},
        {"many presets, most holding nothing for the message, some off or empty",
         ProjectText()
             .preset("Empty")
             .preset("Keys")
             .translator("key", actionText("EtPI", ""), raw("A0 00 00"))
             .preset("Notes")
             .translator("note", anyNote, raw("A1 oo pp"))
             .translator("repeat", actionText("EtRT", "2"), raw("A2 oo 00"))
             .preset("Off", false)
             .translator("note", anyNote, raw("A3 oo pp"))
             .preset("Controllers")
             .translator("cc", raw("B0 07 pp"), raw("A4 07 pp"))
             .preset("Empty too")
             .preset("Stop")
             .translator("stop", raw("B1 07 pp"), raw("A5 07 pp"), stop)
             .preset("Late")
             .translator("cc", raw("B1 07 pp"), raw("A6 07 pp"))
             .preset("Off too", false)
             .preset("Last")
             .translator("pressure", raw("D0 pp"), raw("A7 00 pp")),
         {"90 3C 40", "B0 07 10", "B1 07 11", "D0 12", "C0 01", "F8", "preset 3 off", "preset 1 on", "93 3C 40",
          "B2 07 13"}},
        {"a long list split by note",
         noteKeyboard(1),
         {"90 3C 40", "90 3E 20", "90 3E 00", "80 3E 00", "90 45 10", "90 46 10", "90 7F 10", "91 3C 40", "90 3C",
          "B0 3C 40", "90 41 01"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome full = run(c.project, c.events, false);
        const Outcome indexed = run(c.project, c.events, true);
        EXPECT_EQ(indexed.sent, full.sent);
        EXPECT_EQ(indexed.counters, full.counters);
        ASSERT_EQ(indexed.records.size(), full.records.size());
        for (size_t i = 0; i < full.records.size(); ++i)
            EXPECT_EQ(indexed.records[i], full.records[i]) << "event " << c.events[i];
        EXPECT_GT(full.counters[Tr::TTransStats::TranslatorsMatched], 0) << "the case matches something";
        // Sending is compared too: the case sends, and shows it in the activity bits.
        EXPECT_FALSE(full.sent.empty()) << "the case sends something";
        unsigned int bits = 0;
        for (const std::array<int, 16>& record : full.records)
            bits |= static_cast<unsigned int>(record[15]);
        EXPECT_TRUE(bits & Tr::esMidiOutput);
    }
}

TEST_F(TranslatorIndex, AnIncomingActionChangedUnderTheLockIsSeenBeforeAndAfterTheNotification)
{
    load(ProjectText().preset("A").translator("t", raw("90 3C pp"), raw("A0 00 pp")));
    ASSERT_TRUE(engine->isTranslatorIndexCurrent());
    Tr::TTransMsg* translator = project()->GetPreset(0)->GetTransMsg(0);
    auto* action = static_cast<TTransMidiAction*>(translator->GetInAction());
    {
        // Edited in place, as an editor does, under the structure lock held for writing.
        Tr::TStructureWriteLock lock(project());
        Tr::TranslatorLoadParams silent;
        ASSERT_TRUE(action->setRawMIDI(Vesk::VString("B0 07 pp"), silent));
    }
    // Not yet announced: the index is out of date and not used; the full walk finds it.
    EXPECT_FALSE(engine->isTranslatorIndexCurrent());
    push("B0 07 11");
    push("90 3C 12");
    EXPECT_EQ(sent(), std::vector<std::string>{"A0 00 11"});
    translator->fireNotification();
    EXPECT_TRUE(engine->isTranslatorIndexCurrent());
    push("B0 07 13");
    EXPECT_EQ(sent(), (std::vector<std::string>{"A0 00 11", "A0 00 13"}));

    // Replaced, and translators added and removed, through the model's own operations.
    translator->SetInActionDirect(rawAction(1, "C0 pp").release(), Tr::TTransMsg::rtDrop, 1);
    EXPECT_TRUE(engine->isTranslatorIndexCurrent());
    push("C0 14");
    auto* added = new Tr::TTransMsg();
    added->CreateEmpty(Vesk::VString("added"));
    added->SetInActionDirect(rawAction(1, "C0 pp").release(), Tr::TTransMsg::rtDrop, 0);
    added->SetOutActionDirect(rawAction(0, "A1 00 pp").release(), Tr::TTransMsg::rtDrop, 0);
    project()->GetPreset(0)->Add(added);
    EXPECT_TRUE(engine->isTranslatorIndexCurrent());
    push("C0 15");
    project()->AddPreset(Vesk::VString("B"));
    EXPECT_TRUE(engine->isTranslatorIndexCurrent());
    project()->DelPreset(0);
    EXPECT_TRUE(engine->isTranslatorIndexCurrent());
    push("C0 16");
    EXPECT_EQ(sent(), (std::vector<std::string>{"A0 00 11", "A0 00 13", "A0 00 14", "A0 00 15", "A1 00 15"}));
}

TEST_F(TranslatorIndex, ALoadOverAnOpenProjectAndACloseEachBuildTheIndexOnce)
{
    load(ProjectText().preset("A").translator("t", raw("90 3C pp"), raw("A0 00 pp")));
    ASSERT_TRUE(engine->isTranslatorIndexCurrent());

    // The old project closes inside the load: only the load's end builds, over the new project.
    long long builds = engine->getTranslatorIndexBuildCount();
    load(ProjectText().preset("B").translator("u", raw("B0 07 pp"), raw("A1 00 pp")));
    EXPECT_EQ(engine->getTranslatorIndexBuildCount() - builds, 1);
    EXPECT_TRUE(engine->isTranslatorIndexCurrent());
    push("90 3C 11");
    push("B0 07 12");
    EXPECT_EQ(sent(), std::vector<std::string>{"A1 00 12"});

    // A close builds the empty project's index when the preset list empties, and not again.
    builds = engine->getTranslatorIndexBuildCount();
    project()->Close();
    EXPECT_EQ(engine->getTranslatorIndexBuildCount() - builds, 1);
    EXPECT_TRUE(engine->isTranslatorIndexCurrent());
    push("B0 07 13");
    EXPECT_EQ(sent(), std::vector<std::string>{"A1 00 12"});
}
