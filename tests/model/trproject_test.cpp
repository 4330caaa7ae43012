#include "model/TrProject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "model/TrUnit.h"
#include "project_test_util.h"
#include "test_action_kinds.h"
#include "tests/support/eventually.h"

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
