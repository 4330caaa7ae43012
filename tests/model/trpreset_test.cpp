#include "model/TrPreset.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/vstringlist.h"
#include "project_test_util.h"
#include "test_action_kinds.h"
#include "tests/support/midi_alias_test_util.h"

using Tr::TPresetHandler;
using Tr::TTransList;
using Tr::TTransMsg;
using Vesk::VString;
using Vesk::VStringList;
using qxtest::Log;
using qxtest::names;
using qxtest::Recorder;
using qxtest::translator;

namespace {

std::vector<std::string> toVector(const VStringList& lines)
{
    std::vector<std::string> out;
    for (int i = 0; i < lines.getCount(); ++i)
        out.push_back(lines[i].c_str());
    return out;
}

// A project with its own listener, over a fresh alias manager and MIDI manager.
class TrPreset : public qxtest::AliasManagerFixture {
protected:
    void SetUp() override
    {
        AliasManagerFixture::SetUp();
        withMidiManager();
        project.reset(new TPresetHandler(&params, &own));
        params.SetProject(project.get());
    }
    void TearDown() override
    {
        project.reset();
        AliasManagerFixture::TearDown();
    }

    TTransList* preset(const char* name)
    {
        project->AddPreset(VString(name));
        return project->GetPreset(project->indexOf(VString(name), nullptr));
    }

    Tr::TGlobalTranslateParams params;
    Recorder own;
    std::unique_ptr<TPresetHandler> project;
};

// Records which preset the run of its outgoing action found.
class PresetProbe : public Tr::TTransAction {
public:
    PresetProbe() : TTransAction(0) {}
    Tr::TTransAction* cloneImpl() override { return new PresetProbe(); }
    VString getDisplayTextImpl() override { return VString("probe"); }
    VString exportToStringImpl() override { return VString("Prob"); }
    int importFromStringImpl(const VString&, Tr::TranslatorLoadParams&) override { return 4; }
    void init() override {}
    int execute(Tr::_TOutgoingActionParams& params) override
    {
        ++runs;
        presetSeen = params.preset;
        ownerPresetSeen = getOwnerPreset();
        presetIndexSeen = params.presetIndex;
        return 1;
    }
    Tr::TTransType getActionType() override { return Tr::ttPreset; }
    int getOutgoingContext() override { return 3; }
    int getProperties() override { return 2; }

    int runs = 0;
    TTransList* presetSeen = reinterpret_cast<TTransList*>(1);
    TTransList* ownerPresetSeen = reinterpret_cast<TTransList*>(1);
    int presetIndexSeen = -2;
};

}  // namespace

// ---- Activation ----

TEST_F(TrPreset, SwitchingLogsOpensPortsAndTellsListenersOnChangeOnly)
{
    preset("x");
    preset("y");
    preset("z");
    TTransList* drums = preset("Drums");
    Tr::MIDIAlias* keys = in("Keys");
    Tr::MIDIAlias* synth = out("Synth");
    drums->SetActive(0);
    ASSERT_EQ(drums->addDefaultPort(keys), 1);
    ASSERT_EQ(drums->addDefaultPort(synth), 1);
    // Inactive: the ports are only marked as used.
    EXPECT_EQ(midi->getOpenRequestCount(keys), 0);
    EXPECT_EQ(keys->getUserCount(), 1);

    Log log;
    params.logListener = &log;
    params.logLines = 1;
    own.lines.clear();
    drums->SetActive(1);
    drums->SetActive(1);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Activated preset 3: Drums"});
    EXPECT_EQ(own.lines, (std::vector<std::string>{"presetProperty Drums", "active Drums 3"}));
    // Active: both default ports are requested open, and the preset is no mere user any more.
    EXPECT_EQ(midi->getOpenRequestCount(keys), 1);
    EXPECT_EQ(midi->getOpenRequestCount(synth), 1);
    EXPECT_EQ(keys->getUserCount(), 0);

    drums->SetActive(0);
    EXPECT_EQ(midi->getOpenRequestCount(keys), 0);
    EXPECT_EQ(synth->getUserCount(), 1);
    EXPECT_EQ(log.lines.back(), "Deactivated preset 3: Drums");
}

TEST_F(TrPreset, ActivationWhileTheProjectStartsLeavesOutOnlyTheActiveChange)
{
    TTransList* p = preset("p");
    p->SetActive(0);
    own.lines.clear();
    project->setActivationInProgress(1);
    p->SetActive(1);
    project->setActivationInProgress(0);
    EXPECT_EQ(own.lines, std::vector<std::string>{"presetProperty p"});
    EXPECT_EQ(p->IsActive(), 1);
}

TEST_F(TrPreset, AlwaysActiveFlagNotifiesOnChange)
{
    TTransList* p = preset("p");
    own.lines.clear();
    p->SetAlwaysActive(0);
    p->SetAlwaysActive(1);
    p->SetAlwaysActive(1);
    EXPECT_EQ(p->IsAlwaysActive(), 1);
    EXPECT_EQ(own.lines, std::vector<std::string>{"presetProperty p"});
}

// ---- Default ports ----

TEST_F(TrPreset, DefaultPortsGoToTheListOfTheirDirection)
{
    TTransList* p = preset("p");
    Tr::MIDIAlias* keys = in("Keys");
    Tr::MIDIAlias* synth = out("Synth");
    Tr::MIDIAlias* gone = out("Gone");
    manager->removeAlias(gone);
    ASSERT_EQ(gone->getType(), Tr::aliasTypeNone);
    own.lines.clear();

    struct Case {
        const char* what;
        bool add;
        Tr::MIDIAlias* alias;
        int result;
    };
    const Case cases[] = {
        {"null", true, nullptr, 0},           {"type none", true, gone, 0},
        {"new in", true, keys, 1},            {"same in again", true, keys, 0},
        {"new out", true, synth, 1},          {"remove absent", false, gone, 0},
        {"remove out", false, synth, 1},      {"remove out again", false, synth, 0},
    };
    for (const Case& c : cases) {
        const int result = c.add ? p->addDefaultPort(c.alias) : p->removeDefaultPort(c.alias);
        EXPECT_EQ(result, c.result) << c.what;
    }
    EXPECT_EQ(p->GetDefaultInPorts().getCount(), 1);
    EXPECT_EQ(p->GetDefaultInPorts()[0], keys);
    EXPECT_EQ(p->GetDefaultOutPorts().getCount(), 0);
    EXPECT_EQ(own.lines.size(), 3u);  // one property change per real change
    EXPECT_EQ(midi->getOpenRequestCount(keys), 1);
    EXPECT_EQ(midi->getOpenRequestCount(synth), 0);
}

// Looks, at every change of the alias list, whether one of the watched aliases is requested
// open: the MIDI manager opens and closes ports on exactly that event.
class OpenRequestWatch : public Tr::MIDIAliasManager::Listener {
public:
    OpenRequestWatch(Tr::MidiManager* midi, std::vector<Tr::MIDIAlias*> aliases)
        : m_midi(midi), m_aliases(std::move(aliases))
    {
    }
    void onMIDIAliasListChanged() override
    {
        for (Tr::MIDIAlias* alias : m_aliases) {
            if (m_midi->getOpenRequestCount(alias) > 0)
                requestedSeen = true;
        }
    }
    bool requestedSeen = false;

private:
    Tr::MidiManager* m_midi;
    std::vector<Tr::MIDIAlias*> m_aliases;
};

TEST_F(TrPreset, PortEditsOfAnInactivePresetNeverRequestItsPortsEvenForAMoment)
{
    struct Case {
        const char* what;
        bool namesBoth;  // the preset names both ports before the edit
        std::function<void(TTransList*, Tr::MIDIAlias* keys, Tr::MIDIAlias* synth)> edit;
    };
    const Case cases[] = {
        {"add", false, [](TTransList* p, Tr::MIDIAlias* keys, Tr::MIDIAlias*) { p->addDefaultPort(keys); }},
        {"remove another", true, [](TTransList* p, Tr::MIDIAlias*, Tr::MIDIAlias* synth) { p->removeDefaultPort(synth); }},
        {"set", false, [](TTransList* p, Tr::MIDIAlias* keys, Tr::MIDIAlias*) {
             Tr::MIDIAliasList list;
             list.add(keys);
             p->SetDefaultInPorts(list);
         }},
    };
    Tr::MIDIAlias* keys = in("Keys");
    Tr::MIDIAlias* synth = out("Synth");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        project->AddPreset(VString(c.what));
        TTransList* p = project->GetPreset(project->indexOf(VString(c.what), nullptr));
        p->SetActive(0);
        p->SetDefaultOutPorts(Tr::MIDIAliasList());
        if (c.namesBoth) {
            p->addDefaultPort(keys);
            p->addDefaultPort(synth);
        }
        OpenRequestWatch watch(midi.get(), {keys, synth});
        manager->addListener(&watch);
        c.edit(p, keys, synth);
        manager->removeListener(&watch);
        EXPECT_FALSE(watch.requestedSeen);
        EXPECT_EQ(midi->getOpenRequestCount(keys), 0);
        EXPECT_EQ(keys->getUserCount(), 1);
        project->DelPreset(p);
    }
}

TEST_F(TrPreset, SettingTheSameAliasesInAnotherOrderChangesNothing)
{
    TTransList* p = preset("p");
    Tr::MIDIAliasList list;
    list.add(in("A"));
    list.add(in("B"));
    Tr::MIDIAliasList reversed;
    reversed.add(in("B"));
    reversed.add(in("A"));
    own.lines.clear();
    p->SetDefaultInPorts(Tr::MIDIAliasList());  // empty on empty: nothing
    EXPECT_TRUE(own.lines.empty());
    p->SetDefaultInPorts(list);
    EXPECT_EQ(own.lines.size(), 1u);
    p->SetDefaultInPorts(reversed);
    EXPECT_EQ(own.lines.size(), 1u);
    EXPECT_EQ(midi->getOpenRequestCount(in("B")), 1);
    p->SetDefaultInPorts(Tr::MIDIAliasList());
    EXPECT_EQ(p->GetDefaultInPorts().getCount(), 0);
    EXPECT_EQ(midi->getOpenRequestCount(in("A")), 0);
    EXPECT_EQ(own.lines.size(), 2u);

    Tr::MIDIAliasList outs;
    outs.add(out("O"));
    p->SetDefaultOutPorts(outs);
    EXPECT_EQ(p->GetDefaultOutPorts()[0], out("O"));
}

TEST_F(TrPreset, ClearingEmptiesTranslatorsCommentsAndPortsButKeepsNameAndFlags)
{
    TTransList* p = preset("p");
    p->SetAlwaysActive(1);
    p->setComments(VString("notes"));
    p->addDefaultPort(out("Synth"));
    own.lines.clear();
    p->Clear();  // no translators, but ports: told
    EXPECT_EQ(own.lines, std::vector<std::string>{"translatorList p"});
    EXPECT_EQ(p->GetDefaultOutPorts().getCount(), 0);
    EXPECT_EQ(midi->getOpenRequestCount(out("Synth")), 0);
    EXPECT_STREQ(p->GetName().c_str(), "p");
    EXPECT_EQ(p->IsAlwaysActive(), 1);
    EXPECT_STREQ(p->getComments().c_str(), "");
}

// ---- Translators ----

TEST_F(TrPreset, InsertingAnotherPresetsTranslatorMovesItsCounts)
{
    TTransList* a = preset("a");
    TTransList* b = preset("b");
    a->Add(translator("t", "TstI0000"));
    TTransMsg* t = a->GetTransMsg(0);
    ASSERT_EQ(a->getInActionTypeUsage(Tr::ttMidi), 1);
    EXPECT_EQ(b->Insert(0, t), 0);
    EXPECT_EQ(t->getOwner(), b);
    EXPECT_EQ(a->getInActionTypeUsage(Tr::ttMidi), 0);
    EXPECT_EQ(a->getOutActionTypeUsage(Tr::ttTimer), 0);
    EXPECT_EQ(b->getInActionTypeUsage(Tr::ttMidi), 1);
    EXPECT_EQ(b->getOutActionTypeUsage(Tr::ttTimer), 1);
    // a still lists it until a deletes it; deleting it there leaves it to b.
    EXPECT_EQ(a->GetCount(), 1);
    EXPECT_TRUE(a->Delete(0, 1));
    EXPECT_EQ(b->GetTransMsg(0), t);
    EXPECT_EQ(b->getInActionTypeUsage(Tr::ttMidi), 1);
}

TEST_F(TrPreset, DeletingATranslatorTheDispatcherHoldsKeepsItUntilReleased)
{
    TTransList* p = preset("p");
    p->Add(translator("t"));
    TTransMsg* t = p->GetTransMsg(0);
    qxtest::DestroyedFlag gone;
    t->GetInAction()->addListener(&gone);
    t->AddRef();
    EXPECT_TRUE(p->Delete(0, 1));
    EXPECT_EQ(p->getInActionTypeUsage(Tr::ttKeystroke), 0);
    EXPECT_EQ(t->getOwner(), nullptr);
    EXPECT_FALSE(gone.destroyed);
    t->RemoveRef();
    EXPECT_TRUE(gone.destroyed);
}

// A queued run of an outgoing action whose preset was deleted before the run finds no preset:
// it takes the preset from its translator's owner when it runs, not from when it was queued.
TEST_F(TrPreset, DelayedRunOfADeletedPresetsTranslatorFindsNoPreset)
{
    TTransList* doomed = preset("doomed");
    preset("other");
    auto* t = new TTransMsg();
    t->CreateEmpty(VString("t"));
    auto* probe = new PresetProbe();
    t->SetOutActionDirect(probe, TTransMsg::rtDrop, 0);
    doomed->Add(t);

    // What the dispatcher keeps of a queued run: a reference and the run's parameters.
    t->AddRef();
    Tr::_TOutgoingActionParams queued{};
    queued.globalParams = &params;
    queued.translator = t;
    queued.preset = doomed;
    queued.presetIndex = 0;
    queued.translatorIndex = 0;

    // A run while the preset lives names it.
    Tr::_TOutgoingActionParams now = queued;
    unsigned int bits = 0;
    t->doTrigger(now, bits);
    EXPECT_EQ(probe->presetSeen, doomed);
    EXPECT_EQ(probe->ownerPresetSeen, doomed);

    ASSERT_EQ(project->DelPreset(doomed), 1);
    t->doTrigger(queued, bits);
    EXPECT_EQ(probe->runs, 2);
    EXPECT_EQ(probe->presetSeen, nullptr);
    EXPECT_EQ(probe->ownerPresetSeen, nullptr);
    EXPECT_EQ(probe->presetIndexSeen, -1);
    EXPECT_EQ(queued.translatorIndex, -1);
    t->RemoveRef();
}

TEST_F(TrPreset, CopiesAnotherPresetsTranslatorsAndPorts)
{
    TTransList* source = preset("source");
    source->Add(translator("one", "TstI0000"));
    source->Add(translator("two"));
    source->setComments(VString("kept apart"));
    source->SetAlwaysActive(1);
    source->addDefaultPort(in("Keys"));
    TTransList* copy = project->ClonePreset(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(project->GetCount(), 2);
    EXPECT_EQ(names(copy), "one,two,");
    EXPECT_NE(copy->GetTransMsg(0), source->GetTransMsg(0));
    EXPECT_EQ(copy->GetTransMsg(0)->getOwner(), copy);
    EXPECT_STREQ(copy->GetName().c_str(), "source");
    EXPECT_EQ(copy->getInActionTypeUsage(Tr::ttMidi), 1);
    EXPECT_EQ(copy->getInActionTypeUsage(Tr::ttKeystroke), 1);
    // The copies' counts moved to the copy: the source counts its own translators only.
    EXPECT_EQ(source->getInActionTypeUsage(Tr::ttMidi), 1);
    EXPECT_EQ(source->getOutActionTypeUsage(Tr::ttTimer), 2);
    EXPECT_EQ(copy->GetDefaultInPorts()[0], in("Keys"));
    EXPECT_STREQ(copy->getComments().c_str(), "");
    EXPECT_EQ(copy->IsAlwaysActive(), 0);
    EXPECT_EQ(project->getInActionTypeUsage(Tr::ttMidi), 2);
}

TEST_F(TrPreset, PastesOneTranslatorFromItsClipboardLines)
{
    TTransList* p = preset("p");
    p->Add(translator("first"));
    VStringList lines;
    TTransMsg* source = translator("pasted", "TstI0000");
    source->ExportToStrings(lines);
    delete source;
    EXPECT_TRUE(p->InsertTranslatorFromExportedStrings(1, lines, nullptr));
    EXPECT_EQ(names(p), "first,pasted,");
    EXPECT_EQ(p->GetTransMsg(1)->GetTransInType(), Tr::ttMidi);
    EXPECT_EQ(p->getInActionTypeUsage(Tr::ttMidi), 1);

    VStringList partial;
    partial.add(VString("Name=half"));
    partial.add(VString("Incoming=TstI0000"));
    EXPECT_TRUE(p->InsertTranslatorFromExportedStrings(0, partial, nullptr));
    EXPECT_STREQ(p->GetTransMsg(0)->GetName().c_str(), "new");
    EXPECT_EQ(p->GetTransMsg(0)->GetInAction(), nullptr);

    EXPECT_FALSE(p->InsertTranslatorFromExportedStrings(9, lines, nullptr));
    EXPECT_EQ(p->GetCount(), 3);
    EXPECT_EQ(p->getInActionTypeUsage(Tr::ttMidi), 1);
}

// ---- Text ----

TEST_F(TrPreset, ExportsReadableText)
{
    TTransList* main = preset("Main");
    main->setComments(VString(" Hi "));
    main->Add(translator("t"));
    main->addDefaultPort(in("Keys"));
    main->addDefaultPort(out("Synth"));
    VStringList lines;
    main->ExportAsText(lines);
    std::vector<std::string> text = toVector(lines);
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text[0], "[x] Preset 0: Main");
    EXPECT_EQ(text[1], " Comments: Hi");
    EXPECT_EQ(text[2], " Default MIDI IN ports:   Keys");
    EXPECT_EQ(text[3], " Default MIDI OUT ports:  Synth");
    EXPECT_EQ(text[4], "");
    EXPECT_EQ(text[5], "[x] Translator 0.0: t");
    EXPECT_EQ(text.back(), "");

    TTransList loose(1);
    loose.setNameDirect(VString("Loose"));
    loose.setActiveDirect(0);
    loose.setCommentsDirect(VString("two\nlines"));
    lines.clear();
    loose.ExportAsText(lines);
    EXPECT_EQ(toVector(lines), (std::vector<std::string>{"[ ] Preset: Loose", " Comments:", "two\nlines", "", ""}));
}

// ---- Without a project ----

TEST(TrPresetAlone, PresetWithoutProjectIsSafeToUseAndDestroy)
{
    qxtest::DestroyedFlag gone;
    {
        TTransList preset(1);
        preset.Add(translator("a"));
        preset.Insert(0, translator("b"));
        preset.GetTransMsg(1)->GetInAction()->addListener(&gone);
        preset.SetActive(0);
        preset.Rename(VString("solo"));
        EXPECT_EQ(preset.getPresetIndex(), -1);
        EXPECT_EQ(preset.getInActionTypeUsage(Tr::ttKeystroke), 2);
        preset.Move(0, 1);
        EXPECT_EQ(names(&preset), "a,b,");
    }
    EXPECT_TRUE(gone.destroyed);
}
