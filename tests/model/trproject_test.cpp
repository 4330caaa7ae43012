#include "model/TrProject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_applescript.h"
#include "actions/qxa_timer.h"
#include "base/vstringlist.h"
#include "input/input_sim.h"
#include "midi/MidiRouter.h"
#include "model/TrUnit.h"
#include "tests/support/midi_alias_test_util.h"
#include "project_test_util.h"
#include "test_action_kinds.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_test_util.h"

using Tr::TPresetHandler;
using Tr::TTransList;
using Tr::TTransMsg;
using Vesk::VString;
using qxtest::DestroyedFlag;
using qxtest::Log;
using qxtest::names;
using qxtest::Recorder;
using qxtest::translator;

namespace {

class TrProject : public ::testing::Test {
protected:
    TrProject() : project(&params, &own) { params.SetProject(&project); }

    TTransList* preset(const char* name)
    {
        project.AddPreset(VString(name));
        return project.GetPreset(project.indexOf(VString(name), nullptr));
    }

    Tr::TGlobalTranslateParams params;
    Recorder own;
    TPresetHandler project;
};

}  // namespace

// ---- Presets of a project ----

TEST_F(TrProject, CreatesNamedPresetsOnce)
{
    EXPECT_EQ(project.AddPreset(VString("Main")), 1);
    EXPECT_EQ(project.AddPreset(VString("Main")), 0);
    EXPECT_EQ(project.InsertPreset(0, VString("First")), 1);
    EXPECT_EQ(project.GetCount(), 2);
    EXPECT_STREQ(project.GetPreset(0)->GetName().c_str(), "First");
    EXPECT_EQ(project.GetPreset(2), nullptr);
    EXPECT_EQ(project.GetPreset(-1), nullptr);
    TTransList* main = project.GetPreset(1);
    EXPECT_EQ(main->getOwner(), &project);
    EXPECT_EQ(main->getParams(), &params);
    EXPECT_EQ(main->IsActive(), 1);
    EXPECT_EQ(main->getPresetIndex(), 1);
    EXPECT_EQ(project.indexOf(main), 1);
    EXPECT_EQ(project.indexOf(VString("Main"), main), -1);
    EXPECT_EQ(own.lines, (std::vector<std::string>{"presetList", "presetList"}));

    TTransList* appended = project.CreatePreset(99);
    EXPECT_EQ(project.indexOf(appended), 2);
    TTransList* front = project.CreatePreset(-4);
    EXPECT_EQ(project.indexOf(front), 0);
}

TEST_F(TrProject, DeletesAndMovesPresets)
{
    for (const char* name : {"a", "b", "c"})
        project.AddPreset(VString(name));
    own.lines.clear();
    EXPECT_EQ(project.MovePreset(5, -3, 1), 1);  // clamped: the last moves to the front
    EXPECT_STREQ(project.GetPreset(0)->GetName().c_str(), "c");
    EXPECT_EQ(project.MovePreset(1, 1, 1), 0);
    EXPECT_EQ(project.MovePreset(0, 2, 0), 1);
    EXPECT_STREQ(project.GetPreset(2)->GetName().c_str(), "c");
    EXPECT_EQ(project.DelPreset(7), 0);
    EXPECT_EQ(project.DelPreset(project.GetPreset(0)), 1);
    EXPECT_EQ(project.DelPreset(1), 1);
    EXPECT_EQ(project.GetCount(), 1);
    EXPECT_STREQ(project.GetPreset(0)->GetName().c_str(), "b");
    EXPECT_EQ(own.lines, (std::vector<std::string>{"presetList", "presetList", "presetList"}));
    EXPECT_EQ(project.DelPreset(static_cast<TTransList*>(nullptr)), 0);
}

// Every timer action's name once, after what the list held, sorted ignoring case.
TEST_F(TrProject, TimerNamesComeFromEveryTimerActionOnceAndSorted)
{
    TTransList* a = preset("a");
    TTransList* b = preset("b");
    auto timerTranslator = [](const char* incoming, const char* outgoing) {
        auto* t = new TTransMsg();
        t->CreateOption(VString(incoming), VString(outgoing), VString());
        return t;
    };
    a->Add(timerTranslator("Tim0TimT0004Loop", "Tim0TimS0004beat1:0:0"));
    a->Add(translator("no timer"));
    b->Add(timerTranslator("TstB00011", "Tim0TimK0004Loop"));
    b->Add(timerTranslator("Tim0TimT0004Loop", "Tim0TimK0005alpha"));
    Vesk::VStringList list;
    list.add(VString("Zed"));
    list.add(VString("beat"));
    project.GetTimerNames(list);
    EXPECT_STREQ(list.explode(VString(",")).c_str(), "alpha,beat,Loop,Zed");
}

TEST_F(TrProject, UsageIsSummedOverPresets)
{
    TTransList* a = preset("a");
    TTransList* b = preset("b");
    a->Add(translator("1"));
    a->Add(translator("2"));
    b->Add(translator("3", "TstI0000"));
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttKeystroke), 2);
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttMidi), 1);
    EXPECT_EQ(project.getOutActionTypeUsage(Tr::ttTimer), 3);
    EXPECT_EQ(project.getInActionTypeUsage(20), 0);
    EXPECT_EQ(project.FindPresetByTransMsg(b->GetTransMsg(0)), b);
    a->Delete(0, 1);
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttKeystroke), 1);
    project.DelPreset(1);
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttMidi), 0);
    EXPECT_EQ(project.getOutActionTypeUsage(Tr::ttTimer), 1);
}

TEST_F(TrProject, UpdatesBatchNotifications)
{
    TTransList* a = preset("a");
    own.lines.clear();
    project.BeginUpdate();
    project.BeginUpdate();
    a->Add(translator("1"));
    project.AddPreset(VString("b"));
    a->Rename(VString("A"));
    project.EndUpdate();
    EXPECT_TRUE(own.lines.empty());
    project.EndUpdate();
    project.EndUpdate();  // nothing open: nothing happens
    EXPECT_EQ(own.lines, (std::vector<std::string>{"property", "presetList"}));
}

TEST_F(TrProject, ClosingAnEmptyProjectSendsNothing)
{
    project.SetFilename(VString("/tmp/x.vqxp"));
    own.lines.clear();
    project.Close();
    EXPECT_TRUE(own.lines.empty());
    EXPECT_STREQ(project.GetFilename().c_str(), "/tmp/x.vqxp");
}

TEST_F(TrProject, ClosingTellsTheListenersInOrder)
{
    Recorder global("global ");
    Tr::RegisterGlobalPresetChangeListener(&global);
    Tr::RegisterGlobalPresetChangeListener(&global);  // once only
    TTransList* a = preset("a");
    TTransList* b = preset("b");
    b->SetActive(0);
    DestroyedFlag gone;
    a->Add(translator("1"));
    a->GetTransMsg(0)->GetInAction()->addListener(&gone);
    project.SetFilename(VString("/tmp/x.vqxp"));
    own.lines.clear();
    global.lines.clear();
    project.Close();
    Tr::UnregisterGlobalPresetChangeListener(&global);
    EXPECT_EQ(own.lines, (std::vector<std::string>{"beforeClosing", "property", "presetProperty a", "active a -1",
                                                   "property", "presetList", "closed"}));
    EXPECT_EQ(global.lines, (std::vector<std::string>{"global beforeClosing", "global property",
                                                      "global presetProperty a", "global active a -1",
                                                      "global property", "global presetList", "global closed"}));
    EXPECT_TRUE(gone.destroyed);
    EXPECT_EQ(project.GetCount(), 0);
    EXPECT_STREQ(project.GetFilename().c_str(), "");
}

TEST_F(TrProject, KilledProjectTellsOnlyTheProcessWideListeners)
{
    Recorder global("global ");
    Tr::RegisterGlobalPresetChangeListener(&global);
    preset("a");
    own.lines.clear();
    global.lines.clear();
    project.Kill();
    Tr::UnregisterGlobalPresetChangeListener(&global);
    EXPECT_TRUE(own.lines.empty());
    // Preset property changes reach nobody once the project has no own listener.
    EXPECT_EQ(global.lines, (std::vector<std::string>{"global beforeClosing", "global property",
                                                      "global active a -1", "global property",
                                                      "global presetList", "global closed"}));
}

namespace {

// A process-wide listener that, on its first property notification, unregisters the listener
// it was given (itself or another).
class LeavingListener : public Recorder {
public:
    explicit LeavingListener(const char* who) : Recorder(who) {}
    void OnProjectPropertyChange(TPresetHandler* project) override
    {
        Recorder::OnProjectPropertyChange(project);
        if (leaving)
            Tr::UnregisterGlobalPresetChangeListener(leaving);
        leaving = nullptr;
    }
    TProjectRawListener* leaving = nullptr;
};

}  // namespace

TEST_F(TrProject, AListenerLeavingWhileItIsToldLeavesTheOthersTold)
{
    struct Case {
        const char* what;
        int leaver;   // which of a, b, c unregisters
        int leaving;  // which one it unregisters
        // What each heard of two notifications: the one that left hears only the first (or
        // nothing, when another removed it before its turn).
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"the first leaves", 0, 0, {"a", "b", "c", "b", "c"}},
        {"the middle one leaves", 1, 1, {"a", "b", "c", "a", "c"}},
        {"the last leaves", 2, 2, {"a", "b", "c", "a", "b"}},
        {"the first removes the next", 0, 1, {"a", "c", "a", "c"}},
        {"the last removes the first", 2, 0, {"a", "b", "c", "b", "c"}},
    };
    for (const Case& c : cases) {
        LeavingListener a("a"), b("b"), c3("c");
        LeavingListener* listeners[] = {&a, &b, &c3};
        std::vector<std::string> heard;
        for (LeavingListener* l : listeners)
            Tr::RegisterGlobalPresetChangeListener(l);
        listeners[c.leaver]->leaving = listeners[c.leaving];
        for (int round = 0; round < 2; ++round) {
            for (LeavingListener* l : listeners)
                l->lines.clear();
            project.setProjectProperty(VString("k"), VString::fromInt(round + 1));
            for (LeavingListener* l : listeners) {
                if (!l->lines.empty())
                    heard.push_back(l->who);
            }
        }
        for (LeavingListener* l : listeners)
            Tr::UnregisterGlobalPresetChangeListener(l);
        EXPECT_EQ(heard, c.heard) << c.what;
    }
}

TEST(TrProjectLifetime, DestructionIsAnnouncedThenTheProjectCloses)
{
    Tr::TGlobalTranslateParams params;
    Recorder own;
    {
        TPresetHandler project(&params, &own);
        project.AddPreset(VString("a"));
        own.lines.clear();
    }
    EXPECT_EQ(own.lines, std::vector<std::string>{"destroyed"});
}

// ---- Translators of a preset ----

TEST_F(TrProject, InsertsMovesAndDeletesTranslators)
{
    TTransList* p = preset("p");
    own.lines.clear();
    EXPECT_EQ(p->Insert(0, translator("x")), 0);
    EXPECT_EQ(p->Insert(1, translator("z")), 1);
    EXPECT_EQ(p->Insert(1, translator("y")), 1);
    TTransMsg* stray = translator("stray");
    EXPECT_EQ(p->Insert(4, stray), -1);
    EXPECT_EQ(p->Insert(-1, stray), -1);
    EXPECT_EQ(p->Insert(0, nullptr), -1);
    EXPECT_EQ(stray->getOwner(), nullptr);
    delete stray;
    EXPECT_EQ(names(p), "x,y,z,");
    EXPECT_EQ(p->GetTransMsg(0)->getOwner(), p);

    p->Move(2, 2);
    p->Move(0, 3);
    EXPECT_EQ(names(p), "x,y,z,");
    p->Move(0, 2);
    EXPECT_EQ(names(p), "y,z,x,");
    p->Replace(1, translator("w"));
    EXPECT_EQ(names(p), "y,w,x,");
    EXPECT_FALSE(p->Delete(3, 1));
    EXPECT_TRUE(p->Delete(0, 0));
    EXPECT_EQ(names(p), "w,x,");
    EXPECT_EQ(p->getInActionTypeUsage(Tr::ttKeystroke), 2);
    EXPECT_EQ(own.lines, (std::vector<std::string>{"translatorList p", "translatorList p", "translatorList p",
                                                   "translatorList p", "translatorList p"}));
}

TEST_F(TrProject, ClearingKeepsNameAndSendsOnlyWhenSomethingWentAway)
{
    TTransList* p = preset("p");
    p->setComments(VString("notes"));
    own.lines.clear();
    p->Clear();
    EXPECT_TRUE(own.lines.empty());
    EXPECT_STREQ(p->getComments().c_str(), "");
    EXPECT_STREQ(p->GetName().c_str(), "p");
    p->Add(translator("a"));
    own.lines.clear();
    p->Clear();
    EXPECT_EQ(own.lines, std::vector<std::string>{"translatorList p"});
    EXPECT_EQ(p->GetCount(), 0);
    EXPECT_EQ(p->getInActionTypeUsage(Tr::ttKeystroke), 0);
}

TEST_F(TrProject, PresetPropertiesNotifyOnChangeOnly)
{
    TTransList* p = preset("Drums");
    preset("x");
    preset("y");
    TTransList* d = project.GetPreset(0);
    project.MovePreset(0, 2, 0);
    ASSERT_EQ(d, p);
    Log log;
    params.logListener = &log;
    params.logLines = 1;
    own.lines.clear();
    EXPECT_FALSE(p->Rename(VString("  Drums ")));
    EXPECT_FALSE(p->Rename(VString("  ")));
    EXPECT_TRUE(p->Rename(VString(" Bass ")));
    EXPECT_STREQ(p->GetName().c_str(), "Bass");
    p->setComments(VString("c"));
    p->setComments(VString("c"));
    p->SetActive(1);
    p->SetActive(0);
    p->SetActive(1);
    EXPECT_EQ(own.lines, (std::vector<std::string>{"presetProperty Bass", "presetProperty Bass",
                                                   "presetProperty Bass", "active Bass 2", "presetProperty Bass",
                                                   "active Bass 2"}));
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Deactivated preset 2: Bass", "Activated preset 2: Bass"}));
}

// ---- Switching ----

namespace {

// Keeps each message as "error: text" / "warning: text".
class Sink : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override
    {
        lines.push_back(std::string(type == Vesk::EMT_ERROR ? "error: " : "warning: ") + text.c_str());
    }
    std::vector<std::string> lines;
};

// "a+ b- c+" : each preset's name and its active flag; always-active ones carry a "!".
std::string states(TPresetHandler& project)
{
    std::string text;
    for (int i = 0; i < project.GetCount(); ++i) {
        TTransList* p = project.GetPreset(i);
        if (!text.empty())
            text += " ";
        text += std::string(p->GetName().c_str()) + (p->IsAlwaysActive() ? "!" : "") + (p->IsActive() ? "+" : "-");
    }
    return text;
}

// Presets named by a pattern such as "a+ b! c-": "+" active, "-" inactive, "!" always-active
// and inactive, "!+" always-active and active.
void makePresets(TPresetHandler& project, const std::string& pattern)
{
    size_t at = 0;
    while (at < pattern.size()) {
        size_t end = pattern.find(' ', at);
        if (end == std::string::npos)
            end = pattern.size();
        std::string word = pattern.substr(at, end - at);
        at = end + 1;
        const bool always = word.find('!') != std::string::npos;
        const bool active = word.back() == '+';
        std::string name = word.substr(0, word.find_first_of("!+-"));
        project.AddPreset(VString(name.c_str()));
        TTransList* p = project.GetPreset(project.GetCount() - 1);
        p->SetAlwaysActive(always ? 1 : 0);
        p->SetActive(active ? 1 : 0);
    }
}

}  // namespace

TEST_F(TrProject, ChangingThePresetLeavesAlwaysActivePresetsAlone)
{
    makePresets(project, "a+ b- c! d+");
    own.lines.clear();
    EXPECT_EQ(project.ChangePresetIndex(1, nullptr), 1);
    EXPECT_EQ(states(project), "a- b+ c!- d-");
    EXPECT_EQ(project.getFirstActivePresetIndex(), 1);

    // Choosing an always-active preset tells the views which one was chosen.
    own.lines.clear();
    EXPECT_EQ(project.ChangePresetIndex(2, nullptr), 1);
    EXPECT_EQ(states(project), "a- b- c!+ d-");
    EXPECT_EQ(project.isIgnoringPresetSelected(), 1);
    EXPECT_EQ(project.getFirstActivePresetIndex(), 2);
    EXPECT_EQ(own.lines, (std::vector<std::string>{"presetProperty b", "active b 1", "presetProperty c",
                                                   "active c 2", "presetProperty c"}));

    own.lines.clear();
    EXPECT_EQ(project.ChangePresetIndex(-1, nullptr), 1);
    EXPECT_EQ(states(project), "a- b- c!+ d-");
    EXPECT_EQ(project.isIgnoringPresetSelected(), 0);
    EXPECT_EQ(own.lines, std::vector<std::string>{"presetProperty (null)"});
    EXPECT_EQ(project.getFirstActivePresetIndex(), -1);

    EXPECT_EQ(project.ChangePreset(VString("d"), nullptr), 1);
    EXPECT_EQ(states(project), "a- b- c!+ d+");
}

// A wrong index is refused before anything is switched: the running presets stay on.
TEST_F(TrProject, ChangingToAMissingPresetSwitchesNothing)
{
    makePresets(project, "a- b+ c+");
    Sink sink;
    own.lines.clear();
    EXPECT_EQ(project.ChangePresetIndex(3, &sink), 0);
    EXPECT_EQ(project.ChangePresetIndex(-2, nullptr), 0);
    EXPECT_EQ(project.ChangePreset(VString("zz"), &sink), 0);
    EXPECT_EQ(project.ChangePreset(VString("B"), nullptr), 0);
    EXPECT_EQ(states(project), "a- b+ c+");
    EXPECT_TRUE(own.lines.empty());
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"error: Preset index 3 out of bounds.",
                                                    "warning: Preset 'zz' not found."}));
}

TEST_F(TrProject, NextAndPreviousPresetSkipAlwaysActivePresetsAndWrap)
{
    struct Case {
        const char* before;
        bool next;
        int result;  // NextPreset only
        const char* after;
    };
    const Case cases[] = {
        {"p1+ p2! p3-", true, 1, "p1- p2!- p3+"},
        {"p1- p2! p3+", true, 1, "p1+ p2!- p3-"},
        {"p1+ p2! p3-", false, 0, "p1- p2!- p3+"},
        {"p1- p2- p3+", false, 0, "p1- p2+ p3-"},
        // Nothing active: the first switchable preset (from the end for previous).
        {"p1! p2- p3-", true, 1, "p1!- p2+ p3-"},
        {"p1- p2- p3!", false, 0, "p1- p2+ p3!-"},
        // Several active: next starts after the first of them, previous before the last.
        {"p1+ p2- p3+ p4-", true, 1, "p1- p2+ p3- p4-"},
        {"p1+ p2- p3+ p4-", false, 0, "p1- p2+ p3- p4-"},
        // A single switchable preset stays on; always-active presets keep their state.
        {"p1!+ p2+", true, 1, "p1!+ p2+"},
        // Nothing switchable: nothing happens, and next says so.
        {"p1!+ p2!", true, 0, "p1!+ p2!-"},
        {"p1!+ p2!", false, 0, "p1!+ p2!-"},
    };
    for (const Case& c : cases) {
        Tr::TGlobalTranslateParams params;
        TPresetHandler project(&params, nullptr);
        makePresets(project, c.before);
        if (c.next)
            EXPECT_EQ(project.NextPreset(), c.result) << c.before;
        else
            project.PreviousPreset();
        EXPECT_EQ(states(project), c.after) << c.before << (c.next ? " next" : " previous");
    }
    Tr::TGlobalTranslateParams params;
    TPresetHandler empty(&params, nullptr);
    EXPECT_EQ(empty.NextPreset(), 0);
    empty.PreviousPreset();
}

// ---- Names ----

TEST_F(TrProject, DuplicateNamesGetTheNextFreeNumber)
{
    struct Case {
        const char* existing;
        const char* pasted;
        const char* result;
    };
    const Case cases[] = {
        {"Drums", "Drums", "Drums (1)"},           {"Drums|Drums (1)", "Drums", "Drums (2)"},
        {"Drums (1)", "Drums (1)", "Drums (2)"},   {"Song (9)", "Song (9)", "Song (10)"},
        {"x()", "x()", "x (1)"},                   {"a)", "a)", "a) (1)"},
        {"Bass", "Drums", "Drums"},                {"(7)", "(7)", " (8)"},
    };
    for (const Case& c : cases) {
        Tr::TGlobalTranslateParams params;
        TPresetHandler project(&params, nullptr);
        std::string existing = c.existing;
        size_t at = 0;
        for (size_t bar; (bar = existing.find('|', at)) != std::string::npos; at = bar + 1)
            project.AddPreset(VString(existing.substr(at, bar - at).c_str()));
        project.AddPreset(VString(existing.substr(at).c_str()));
        TTransList* pasted = project.CreatePreset(project.GetCount());
        pasted->setNameDirect(VString(c.pasted));
        EXPECT_EQ(project.MakeUniqueName(pasted), std::string(c.pasted) == c.result ? 0 : 1) << c.pasted;
        EXPECT_STREQ(pasted->GetName().c_str(), VString(c.result).trim().c_str()) << c.pasted;
    }
}

// ---- Starting ----

TEST_F(TrProject, StartingReappliesStoredStatesThenTellsTheListeners)
{
    makePresets(project, "a+ b- c+");
    project.GetPreset(0)->setStoredActivationState(0);
    project.GetPreset(1)->setStoredActivationState(1);
    project.GetPreset(2)->setStoredActivationState(1);
    Tr::TTTManager* timers = static_cast<Tr::TTTManager*>(Tr::GetTransTimerManager());
    timers->addEntryForTesting(VString("t"), 0);
    Tr::storeGlobal(params.globals[7], 42);
    params.setEnabled(0);
    own.lines.clear();

    project.StartProject();
    EXPECT_EQ(states(project), "a- b+ c+");
    EXPECT_EQ(own.lines, (std::vector<std::string>{"presetProperty a", "presetProperty b", "loaded", "active b 1",
                                                   "active c 2"}));
    EXPECT_EQ(project.isStarted(), 1);
    EXPECT_EQ(timers->GetActiveCount(), 0);
    EXPECT_EQ(Tr::loadGlobal(params.globals[7]), 0);
    EXPECT_EQ(params.isEnabled(), 1);

    project.Close();
    EXPECT_EQ(project.isStarted(), 0);
}

// ---- Closing ----

TEST_F(TrProject, ClosingForgetsTheProjectsSettingsTimersAndQueuedKeys)
{
    project.setProjectProperty(VString("Author"), VString("me"));
    project.setAppleScript(VString("on run\nend run"));
    project.getSecurityStore().setString(VString("Security"), VString("k"), VString("v"));
    project.setVersion(7);
    project.setSignedFile(1);
    project.setSecurityKept(1);
    project.AddPreset(VString("p"));
    Tr::TTTManager* timers = static_cast<Tr::TTTManager*>(Tr::GetTransTimerManager());
    timers->addEntryForTesting(VString("t"), 3);
    Tr::KeySimManager::instance()->queueForTesting(65, 60000);
    ASSERT_EQ(Tr::KeySimManager::instance()->getQueue().getCount(), 1);

    project.Close();
    EXPECT_FALSE(project.IsProjectNotEmpty());
    EXPECT_EQ(project.getProperties().getCount(), 0);
    EXPECT_STREQ(project.getAppleScript().c_str(), "");
    EXPECT_EQ(project.getSecurityStore().getCountOfSections(), 0);
    EXPECT_EQ(project.getVersion(), 2);
    EXPECT_EQ(project.isSignedFile(), 0);
    EXPECT_EQ(project.isSecurityKept(), 0);
    EXPECT_EQ(timers->GetActiveCount(), 0);
    EXPECT_EQ(Tr::KeySimManager::instance()->getQueue().getCount(), 0);
}

// Any one kind of content makes the project non-empty, and closing it is announced.
TEST_F(TrProject, ProjectIsNotEmptyWithAnyKindOfContent)
{
    struct Case {
        const char* what;
        void (*fill)(TPresetHandler&);
    };
    const Case cases[] = {
        {"preset", [](TPresetHandler& p) { p.AddPreset(VString("p")); }},
        {"security section",
         [](TPresetHandler& p) { p.getSecurityStore().setString(VString("Security"), VString("k"), VString("v")); }},
        {"AppleScript", [](TPresetHandler& p) { p.setAppleScript(VString("x")); }},
        {"property", [](TPresetHandler& p) { p.setProjectProperty(VString("Key"), VString("v")); }},
    };
    for (const Case& c : cases) {
        Tr::TGlobalTranslateParams params;
        Recorder listener;
        TPresetHandler project(&params, &listener);
        EXPECT_FALSE(project.IsProjectNotEmpty()) << c.what;
        c.fill(project);
        EXPECT_TRUE(project.IsProjectNotEmpty()) << c.what;
        listener.lines.clear();
        project.Close();
        EXPECT_FALSE(project.IsProjectNotEmpty()) << c.what;
        ASSERT_FALSE(listener.lines.empty()) << c.what;
        EXPECT_EQ(listener.lines.front(), "beforeClosing") << c.what;
        EXPECT_EQ(listener.lines.back(), "closed") << c.what;
    }
}

// ---- Settings ----

TEST_F(TrProject, PropertiesNotifyOnRealChangesOnly)
{
    own.lines.clear();
    EXPECT_EQ(project.setProjectProperty(VString("Author"), VString()), 0);  // empty for a missing key
    EXPECT_EQ(project.getProperties().getCount(), 0);
    EXPECT_EQ(project.setProjectProperty(VString("Author"), VString("me")), 1);
    EXPECT_EQ(project.setProjectProperty(VString("Author"), VString("me")), 0);
    EXPECT_STREQ(project.getProjectProperty(VString("Author")).c_str(), "me");
    EXPECT_EQ(project.deleteProjectProperty(VString("Author")), 1);
    EXPECT_EQ(project.deleteProjectProperty(VString("Author")), 0);
    EXPECT_EQ(own.lines, (std::vector<std::string>{"property", "property"}));
}

TEST_F(TrProject, ChangedAppleScriptAsksForTheScriptsToBeCompiledAgain)
{
    const int before = Tr::AppleScriptAction::getRefreshRequestCount();
    own.lines.clear();
    project.setAppleScript(VString("on run\nend run"));
    project.setAppleScript(VString("on run\nend run"));
    EXPECT_EQ(Tr::AppleScriptAction::getRefreshRequestCount(), before + 1);
    EXPECT_TRUE(Tr::AppleScriptAction::isScriptChanged());
    EXPECT_TRUE(own.lines.empty());
}

TEST_F(TrProject, ExportsTheProjectAsText)
{
    project.SetFilename(VString("/tmp/songs/Live Set.vqxp"));
    project.setProjectProperty(VString("Comments"), VString("two\nlines"));
    project.setProjectProperty(VString("Author"), VString("me"));
    project.setProjectProperty(VString("Empty"), VString("x"));
    project.setAppleScript(VString("say hi"));
    project.AddPreset(VString("Main"));
    Vesk::VStringList lines;
    project.ExportAsText(lines);
    std::vector<std::string> text;
    for (int i = 0; i < lines.getCount(); ++i)
        text.push_back(lines[i].c_str());
    ASSERT_GE(text.size(), 8u);
    EXPECT_EQ(text[0], "Project: Live Set");
    EXPECT_EQ(text[1], " Author: me");
    EXPECT_EQ(text[2], " Comments:");
    EXPECT_EQ(text[3], "two\nlines");
    EXPECT_EQ(text[4], "");
    EXPECT_EQ(text[5], " Empty: x");
    EXPECT_EQ(text[6], " AppleScript: say hi");
    EXPECT_EQ(text[7], std::string(61, '_'));
    EXPECT_EQ(text[8], "[x] Preset 0: Main");
}

TEST_F(TrProject, ActionTypeUsageFollowsActionChanges)
{
    TTransList* a = preset("a");
    a->Add(translator("1"));
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttKeystroke), 1);
    // Replacing the trigger moves the count from one type to another.
    a->GetTransMsg(0)->SetInActionDirect(qxtest::makeTestAction("TstI", 1, "5"), TTransMsg::rtDrop, 1);
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttKeystroke), 0);
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttMidi), 1);
    a->GetTransMsg(0)->FreeOutAction(1);
    EXPECT_EQ(project.getOutActionTypeUsage(Tr::ttTimer), 0);
    EXPECT_EQ(project.getInActionTypeUsage(-1), 0);
    // Closing takes every count away.
    project.Close();
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttMidi), 0);
}

TEST_F(TrProject, OpenUpdateHoldsBackPresetNotifications)
{
    TTransList* a = preset("a");
    a->SetActive(0);
    own.lines.clear();
    project.BeginUpdate();
    a->SetActive(1);
    a->setComments(VString("c"));
    a->Add(translator("t"));
    project.MovePreset(0, 0, 1);
    project.SetFilename(VString("f"));
    EXPECT_TRUE(own.lines.empty());
    project.EndUpdate();
    EXPECT_EQ(own.lines, (std::vector<std::string>{"property", "presetList"}));
}

// ---- Default ports and routes ----

namespace {

class TrProjectPorts : public qxtest::AliasManagerFixture {
protected:
    void SetUp() override
    {
        AliasManagerFixture::SetUp();
        withMidiManager();
        if (Tr::MIDIRouter::isInstanceAllocated())
            delete Tr::MIDIRouter::instance();
        router.reset(new Tr::MIDIRouter());
        project.reset(new TPresetHandler(&params, &own));
    }
    void TearDown() override
    {
        project.reset();
        router.reset();
        AliasManagerFixture::TearDown();
    }

    Tr::TGlobalTranslateParams params;
    Recorder own;
    std::unique_ptr<Tr::MIDIRouter> router;
    std::unique_ptr<TPresetHandler> project;
};

}  // namespace

TEST_F(TrProjectPorts, DefaultPortsAreRequestedUnderTheProject)
{
    Tr::MIDIAlias* keys = in("Keys");
    Tr::MIDIAlias* synth = out("Synth");
    // Either list alone makes the project non-empty.
    for (Tr::MIDIAlias* alias : {keys, synth}) {
        ASSERT_FALSE(project->IsProjectNotEmpty());
        project->addDefaultPort(alias);
        EXPECT_TRUE(project->IsProjectNotEmpty());
        project->Close();
    }
    own.lines.clear();
    EXPECT_EQ(project->addDefaultPort(nullptr), 0);
    EXPECT_EQ(project->addDefaultPort(keys), 1);
    EXPECT_EQ(project->addDefaultPort(keys), 0);
    EXPECT_EQ(project->addDefaultPort(synth), 1);
    EXPECT_EQ(project->GetDefaultInPorts()[0], keys);
    EXPECT_EQ(project->GetDefaultOutPorts()[0], synth);
    EXPECT_EQ(midi->getOpenRequestCount(keys), 1);
    EXPECT_EQ(midi->getOpenRequestCount(synth), 1);
    EXPECT_EQ(project->removeDefaultPort(synth), 1);
    EXPECT_EQ(project->removeDefaultPort(synth), 0);
    EXPECT_EQ(midi->getOpenRequestCount(synth), 0);

    Tr::MIDIAliasList same;
    same.add(keys);
    project->SetDefaultInPorts(same);
    EXPECT_EQ(own.lines.size(), 3u);
    EXPECT_EQ(project->HasDefaultAliasesSet(), 1);  // no presets: every preset has both
    project->AddPreset(VString("p"));
    EXPECT_EQ(project->HasDefaultAliasesSet(), 0);

    project->Close();
    EXPECT_EQ(project->GetDefaultInPorts().getCount(), 0);
    EXPECT_EQ(midi->getOpenRequestCount(keys), 0);
}

TEST_F(TrProjectPorts, RoutesCountAsContentAndChangesReachTheListeners)
{
    own.lines.clear();
    ASSERT_GE(router->addRoute(in("Keys"), out("Synth")), 0);
    EXPECT_EQ(own.lines, std::vector<std::string>{"property"});
    EXPECT_TRUE(project->IsProjectNotEmpty());
    Vesk::VStringList lines;
    project->ExportAsText(lines);
    ASSERT_EQ(lines.getCount(), 2);
    EXPECT_STREQ(lines[1].c_str(), (" " + router->getRoute(0)->toString(1)).c_str());
    project->Close();
    EXPECT_EQ(router->getCountOfValid(), 0);
    EXPECT_FALSE(project->IsProjectNotEmpty());
    // A killed project hears the router no more.
    project->Kill();
    own.lines.clear();
    router->addRoute(in("Keys"), out("Synth"));
    EXPECT_TRUE(own.lines.empty());
}

TEST_F(TrProjectPorts, MidiInfoTellsWhetherMidiTranslatorsHavePorts)
{
    struct Case {
        const char* what;
        const char* incoming;  // of the one translator
        bool inPort;
        bool outPort;
        bool route;
        int usesMIDI;
        int portsSet;
    };
    const Case cases[] = {
        {"no MIDI", "TstB00011", false, false, false, 0, 0},
        {"MIDI in without ports", "TstI0000", false, false, false, 1, 0},
        {"MIDI in with an in port", "TstI0000", true, false, false, 1, 1},
        {"MIDI in with an out port only", "TstI0000", false, true, false, 1, 0},
        {"MIDI in with a route", "TstI0000", false, false, true, 1, 1},
    };
    for (const Case& c : cases) {
        project->Close();
        project->AddPreset(VString("p"));
        project->GetPreset(0)->Add(translator("t", c.incoming));
        if (c.inPort)
            project->GetPreset(0)->addDefaultPort(in("Keys"));
        if (c.outPort)
            project->addDefaultPort(out("Synth"));
        if (c.route)
            router->addRoute(in("A"), out("B"));
        int usesMIDI = -1;
        int portsSet = -1;
        EXPECT_EQ(project->getMIDIInfo(usesMIDI, portsSet), c.portsSet) << c.what;
        EXPECT_EQ(usesMIDI, c.usesMIDI) << c.what;
        EXPECT_EQ(portsSet, c.portsSet) << c.what;
    }
}

// The engine walks the presets holding the structure lock for reading while the front end
// edits them under the same lock for writing: the walk never meets a half-changed list or a
// deleted translator.
TEST(TrProjectThreads, EventWalksAndStructuralEditsShareTheLock)
{
    Tr::TGlobalTranslateParams params;
    TPresetHandler project(&params, nullptr);
    project.AddPreset(VString("a"));
    TTransList* preset = project.GetPreset(0);
    for (int i = 0; i < 20; ++i)
        preset->Add(translator("t", "TstB00017"));

    std::atomic<bool> stop{false};
    std::atomic<long> matched{0};
    std::vector<std::thread> walkers;
    for (int w = 0; w < 2; ++w) {
        walkers.emplace_back([&] {
            Tr::TIncomingActionParams event;
            while (!stop.load()) {
                Tr::ClearIncomingActionParams(event);
                event.type = Tr::ttKeystroke;
                event.value1 = 7;
                unsigned int bits = 0;
                {
                    Tr::TStructureReadLock lock(&project);
                    for (int p = 0; p < project.GetCount(); ++p) {
                        TTransList* list = project.GetPresetUnsafe(p);
                        for (int i = 0; i < list->GetCount(); ++i) {
                            if (list->GetTranslatorUnsafe(i)->Matches(event, bits))
                                matched.fetch_add(1);
                        }
                    }
                }
                // Events come one after another; between them the writer gets its turn.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        preset->Insert(round % (preset->GetCount() + 1), translator("n", "TstB00017"));
        preset->Move(0, preset->GetCount() - 1);
        preset->Delete(round % preset->GetCount(), 1);
        if (round % 50 == 0) {
            project.AddPreset(VString::fromInt(round));
            project.DelPreset(1);
        }
    }
    EXPECT_TRUE(qxtest::eventually([&] { return matched.load() > 0; }));
    stop = true;
    for (std::thread& w : walkers)
        w.join();
    EXPECT_EQ(preset->GetCount(), 20);
}

namespace {

// Counts what it hears and looks at the preset of every preset notification, so that a
// notification about a preset already deleted shows under the sanitizers.
class TouchingListener : public Tr::TProjectRawListener {
public:
    void OnProjectLoaded(TPresetHandler*) override {}
    void OnProjectClosed(TPresetHandler*) override {}
    void OnProjectPropertyChange(TPresetHandler*) override {}
    void OnProjectPresetListChange(TPresetHandler*) override { lists.fetch_add(1); }
    void OnPresetActiveChange(TPresetHandler* project, TTransList* preset, int) override { touch(project, preset); }
    void OnPresetPropertyChange(TPresetHandler* project, TTransList* preset) override { touch(project, preset); }
    void OnPresetTranslatorListChange(TPresetHandler* project, TTransList* preset) override
    {
        touch(project, preset);
    }
    void OnTranslatorActionChange(TPresetHandler*, TTransList*, TTransMsg*) override {}

    // The translators are read under the structure lock, as any listener must.
    void touch(TPresetHandler* project, TTransList* preset)
    {
        if (preset == nullptr || preset->GetName().length() == 0)
            return;
        Tr::TStructureReadLock lock(project);
        if (preset->GetCount() >= 0)
            presets.fetch_add(1);
    }
    std::atomic<long> lists{0};
    std::atomic<long> presets{0};
};

// Takes the structure lock for writing from inside a preset notification: only possible when
// the project does not hold the lock while it calls out.
class EditingListener : public TouchingListener {
public:
    explicit EditingListener(TPresetHandler*& project) : project(project) {}
    void OnPresetActiveChange(TPresetHandler* notifying, TTransList* preset, int index) override
    {
        touch(notifying, preset);
        Tr::TStructureWriteLock lock(project);
        edits.fetch_add(1);
        (void)index;
    }
    TPresetHandler*& project;
    std::atomic<int> edits{0};
};

}  // namespace

TEST(TrProjectThreads, ListenersMayEditTheProjectWhileTheyAreTold)
{
    Tr::TGlobalTranslateParams params;
    TPresetHandler* self = nullptr;
    EditingListener listener(self);
    TPresetHandler project(&params, &listener);
    self = &project;
    makePresets(project, "a+ b- c! d-");
    // A listener that waited for the lock would wait for ever: the switch runs on a thread of
    // its own, and the test gives up after the bound.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        project.ChangePresetIndex(1, nullptr);
        project.NextPreset();
        project.PreviousPreset();
        project.StartProject();
        done = true;
    });
    const bool finished = qxtest::eventually([&] { return done.load(); });
    EXPECT_TRUE(finished);
    if (!finished) {
        worker.detach();
        return;
    }
    worker.join();
    EXPECT_GE(listener.edits.load(), 4);
    // Presets never loaded nor saved keep their first state, active, for the start.
    EXPECT_EQ(states(project), "a+ b+ c!+ d+");
}

// An engine-like reader walks the presets under the structure lock for reading while the front
// end adds, moves and deletes presets and another thread switches them: the reader never meets
// a half-changed list, and no notification reaches a preset that is already gone.
TEST(TrProjectThreads, SwitchingRacesStructuralEditsAndTheEngine)
{
    Tr::TGlobalTranslateParams params;
    TouchingListener listener;
    TPresetHandler project(&params, &listener);
    for (const char* name : {"a", "b", "c"}) {
        project.AddPreset(VString(name));
        project.GetPreset(project.GetCount() - 1)->Add(translator("t", "TstB00017"));
    }
    project.GetPreset(2)->SetAlwaysActive(1);

    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    std::atomic<long> switches{0};
    std::thread engine([&] {
        Tr::TIncomingActionParams event;
        while (!stop.load()) {
            Tr::ClearIncomingActionParams(event);
            event.type = Tr::ttKeystroke;
            event.value1 = 7;
            unsigned int bits = 0;
            {
                Tr::TStructureReadLock lock(&project);
                for (int p = 0; p < project.GetCount(); ++p) {
                    TTransList* preset = project.GetPresetUnsafe(p);
                    if (!preset->IsActive())
                        continue;
                    for (int i = 0; i < preset->GetCount(); ++i)
                        preset->GetTranslatorUnsafe(i)->Matches(event, bits);
                }
            }
            walks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::thread switcher([&] {
        for (int round = 0; !stop.load(); ++round) {
            switch (round % 4) {
            case 0: project.ChangePresetIndex(round % 5 - 1, nullptr); break;
            case 1: project.NextPreset(); break;
            case 2: project.PreviousPreset(); break;
            default: project.getInActionTypeUsage(Tr::ttKeystroke); break;
            }
            switches.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int round = 0; round < 300; ++round) {
        const VString name = VString::fromInt(round);
        project.AddPreset(name);
        TTransList* added = project.GetPreset(project.indexOf(name, nullptr));
        added->Add(translator("n", "TstB00017"));
        project.MovePreset(project.GetCount() - 1, round % 3, 1);
        project.DelPreset(3);
        if (round % 20 == 0)
            project.StartProject();
    }
    EXPECT_TRUE(qxtest::eventually([&] { return walks.load() > 0 && switches.load() > 0; }));
    stop = true;
    engine.join();
    switcher.join();
    EXPECT_EQ(project.GetCount(), 3);
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttKeystroke), 3);
    EXPECT_GT(listener.lists.load(), 0);
}

// Engine threads look presets up by name and write the activation log line, which names the
// preset, while the front end renames the preset and edits its comments: names change under
// the lock that the readers hold, so no reader meets a half-replaced name.
TEST(TrProjectThreads, RenamingRacesLookupsByNameAndTheActivationLog)
{
    Tr::TGlobalTranslateParams params;
    params.logLines = 1;
    Log log;
    params.logListener = &log;
    TPresetHandler project(&params, nullptr);
    makePresets(project, "main+ other-");
    TTransList* main = project.GetPreset(0);

    std::atomic<bool> stop{false};
    std::atomic<long> found{0};
    std::atomic<int> misplaced{0};
    std::thread engine([&] {
        for (int round = 0; !stop.load(); ++round) {
            const int at = project.indexOf(VString(round % 2 ? "x" : "y"), nullptr);
            if (at == 0)
                found.fetch_add(1);
            else if (at != -1)
                misplaced.fetch_add(1);
            main->SetActive(round % 2);
            if (main->getComments().length() > 4)
                misplaced.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    for (int round = 0; round < 2000; ++round) {
        main->Rename(VString(round % 2 ? "x" : "y"));
        main->setComments(VString::fromInt(round));
    }
    // The last name stays; the engine finds it now if it did not before.
    EXPECT_TRUE(qxtest::eventually([&] { return found.load() > 0; }));
    stop = true;
    engine.join();
    params.logListener = nullptr;
    EXPECT_EQ(misplaced.load(), 0);
    EXPECT_STREQ(main->GetName().c_str(), "x");
    EXPECT_FALSE(log.lines.empty());
}

// The engine switches to the next or the previous preset while the front end moves an
// always-active preset around: the switch goes to the neighbour of the preset that was active,
// never to whichever preset has meanwhile come to the position that neighbour had.
TEST(TrProjectThreads, NextAndPreviousSwitchTheNeighbourWhilePresetsMove)
{
    for (const int step : {1, -1}) {
        SCOPED_TRACE(step > 0 ? "next" : "previous");
        Tr::TGlobalTranslateParams params;
        TPresetHandler project(&params, nullptr);
        makePresets(project, "s0+ s1- s2- s3- x!+");
        TTransList* always = project.GetPreset(4);

        std::atomic<bool> stop{false};
        std::atomic<long> moves{0};
        std::thread mover([&] {
            // Moving the always-active preset keeps the order of the switchable ones.
            while (!stop.load()) {
                const int from = project.indexOf(always);
                project.MovePreset(from, (from + 1) % 5, 0);
                moves.fetch_add(1);
            }
        });
        // The names of the switchable presets that are on.
        auto switchedOn = [&] {
            std::string on;
            Tr::TStructureReadLock lock(&project);
            for (int i = 0; i < project.GetCount(); ++i) {
                TTransList* p = project.GetPresetUnsafe(i);
                if (!p->IsAlwaysActive() && p->IsActive())
                    on += p->GetName().c_str();
            }
            return on;
        };
        int expected = 0;
        for (int round = 0; round < 3000; ++round) {
            if (step > 0)
                project.NextPreset();
            else
                project.PreviousPreset();
            expected = (expected + step + 4) % 4;
            const std::string on = switchedOn();
            const bool right = on == "s" + std::to_string(expected) && always->IsActive() &&
                               project.isIgnoringPresetSelected() == 0;
            EXPECT_TRUE(right) << "round " << round << ": '" << on << "' on, s" << expected << " expected";
            if (!right)
                break;
        }
        EXPECT_TRUE(qxtest::eventually([&] { return moves.load() > 0; }));
        stop = true;
        mover.join();
    }
}

namespace {

// A process-wide listener that holds a switch inside its notification that `held` went on,
// until released: the switch has pinned every preset and has nothing left to do but unpin.
class HoldingListener : public Tr::TProjectRawListener {
public:
    void OnProjectLoaded(TPresetHandler*) override {}
    void OnProjectClosed(TPresetHandler*) override {}
    void OnProjectPropertyChange(TPresetHandler*) override {}
    void OnProjectPresetListChange(TPresetHandler*) override {}
    void OnPresetActiveChange(TPresetHandler*, TTransList* preset, int index) override
    {
        // Closing switches it off again, unlisted (index -1): that call passes.
        if (preset != held || index < 0 || holding.exchange(true))
            return;
        reached.open();
        released = release.wait();
    }
    void OnPresetPropertyChange(TPresetHandler*, TTransList*) override {}
    void OnPresetTranslatorListChange(TPresetHandler*, TTransList*) override {}
    void OnTranslatorActionChange(TPresetHandler*, TTransList*, TTransMsg*) override {}

    TTransList* held = nullptr;
    std::atomic<bool> holding{false};
    qxtest::Gate reached;
    qxtest::Gate release;
    bool released = false;
};

}  // namespace

// A switch on another thread still holds the presets when the project is closed and destroyed:
// the presets go when the switch lets go of them, and their end touches nothing of the project.
TEST(TrProjectThreads, APresetASwitchStillHoldsOutlivesItsProjectWithoutTouchingIt)
{
    Tr::TGlobalTranslateParams params;
    auto project = std::make_unique<TPresetHandler>(&params, nullptr);
    makePresets(*project, "a+ b-");
    TTransList* a = project->GetPreset(0);
    a->Add(translator("t"));
    DestroyedFlag gone;
    a->GetTransMsg(0)->GetInAction()->addListener(&gone);

    HoldingListener listener;
    listener.held = project->GetPreset(1);
    Tr::RegisterGlobalPresetChangeListener(&listener);
    TPresetHandler* switching = project.get();
    // b goes on last, after a went off: the held notification is the switch's last call out.
    std::thread switcher([switching] { switching->ChangePresetIndex(1, nullptr); });
    const bool reached = listener.reached.wait();
    EXPECT_TRUE(reached);
    if (reached) {
        project->Close();
        EXPECT_FALSE(gone.destroyed);  // still pinned by the switch
        project.reset();
    }
    listener.release.open();
    switcher.join();
    Tr::UnregisterGlobalPresetChangeListener(&listener);
    EXPECT_TRUE(listener.released);
    EXPECT_TRUE(gone.destroyed);
}

// The project editor sets and deletes properties while another thread reads them under the
// structure lock held for reading, as the property natives, the autosave copy and the text
// export do, and as a project load on the dispatcher thread replaces them under the lock held
// for writing. A setter that changed the map without the lock would free entries under the
// reader (ThreadSanitizer: a race; AddressSanitizer: a read after free).
TEST(TrProjectThreads, PropertyEditsNeverMeetReadersUnderTheLock)
{
    Tr::TGlobalTranslateParams params;
    TPresetHandler project(&params, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            Tr::TStructureReadLock hold(&project);
            int entries = 0;
            for (Vesk::VMap<VString, VString>::ConstIterator it(project.getProperties()); it.getElement(); it.next()) {
                if (!it.getElement()->key.startsWith(VString("key")))
                    torn.fetch_add(1);
                ++entries;
            }
            if (entries > 8 || project.getProjectProperty(VString("key0")).length() > 4)
                torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    // Edits go on until the reader has overlapped them many times (ten seconds at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int round = 0;
    for (; round < 2000 || (reads.load() < 300 && std::chrono::steady_clock::now() < deadline); ++round) {
        const VString key = "key" + VString::fromInt(round % 8);
        if (round % 3 == 2)
            project.deleteProjectProperty(key);
        else
            project.setProjectProperty(key, VString::fromInt(round % 1000));
    }
    stop.store(true);
    reader.join();
    EXPECT_GE(reads.load(), 300) << "the reader hardly ran beside the edits";
    EXPECT_EQ(torn.load(), 0);
    // The last round of each key decides what is left.
    for (int k = 0; k < 8; ++k) {
        int last = round - 1;
        while (last % 8 != k)
            --last;
        const VString value = project.getProjectProperty("key" + VString::fromInt(k));
        EXPECT_STREQ(value.c_str(), last % 3 == 2 ? "" : VString::fromInt(last % 1000).c_str()) << "key" << k;
    }
}
