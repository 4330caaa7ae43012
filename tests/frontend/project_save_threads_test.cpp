// Saving the project, its autosave copy and a preset's clipboard copy while other threads use the
// project: a project load on the dispatcher thread replaces the presets, and the dispatcher's
// execute-file action reads the project's file name under the structure lock for reading. A save
// that walks the presets outside the lock reads a freed preset (AddressSanitizer); a copy that
// changes the project's state while holding the lock only for reading races those readers
// (ThreadSanitizer), and must not change what the project is called.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "com_vesk_qx_jni_ProjectJNI.h"
#include "engine/TrEngine.h"
#include "frontend/jni_help.h"
#include "frontend/qx_highlevel.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/quiet_jni_env.h"

namespace {

using Vesk::VString;

JNIEnv* quietEnv() {
    static qxtest::QuietJniEnv quiet;
    return &quiet.env;
}

class ProjectSaveThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        facade = new Tr::QXHighLevel;
        project()->AddPreset("Main");
        fillPreset(project()->GetPreset(0));
    }
    void TearDown() override {
        delete facade;
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    Tr::TPresetHandler* project() { return master->getEngine()->GetPresetHandler(); }

    static void fillPreset(Tr::TTransList* preset) {
        for (int i = 0; i < 8; ++i) {
            auto* translator = new Tr::TTransMsg();
            translator->CreateEmpty("t");
            auto* action = new Tr::TTransNoneAction(0);
            action->init();
            translator->SetOutActionDirect(action, Tr::TTransMsg::rtDrop, 0);
            preset->Add(translator);
        }
    }
    // What a project load on the dispatcher does to preset 0: freed with its translators, and a
    // new one takes its place.
    void replaceFirstPreset() {
        project()->DelPreset(0);
        project()->InsertPreset(0, "Main");
        fillPreset(project()->GetPreset(0));
    }

    // Runs change on another thread while probe runs here, until both ran rounds times (two
    // minutes at most).
    static void whileChanging(const std::function<void()>& change, const std::function<void()>& probe,
                              int rounds = 3000) {
        std::atomic<bool> stop{false};
        std::atomic<int> changed{0};
        std::thread changer([&] {
            while (!stop.load()) {
                change();
                changed.fetch_add(1);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int probed = 0;
        while ((probed < rounds || changed.load() < rounds) && std::chrono::steady_clock::now() < deadline) {
            probe();
            ++probed;
        }
        stop.store(true);
        changer.join();
        EXPECT_GE(probed, rounds);
        EXPECT_GE(changed.load(), rounds);
    }

    Tr::QXHighLevel* facade = nullptr;
};

// The editor's save walks every preset, translator and action: a load replacing them meanwhile
// must not free one under it.
TEST_F(ProjectSaveThreads, SavingTheProjectWhileALoadReplacesThePresetsReadsNothingFreed) {
    const VString file = path("saved.vqxp").c_str();
    whileChanging([&] { replaceFirstPreset(); }, [&] { facade->saveProject(file); }, 500);
}

// The autosave copy is written to another file: the project keeps the name it was loaded
// from, which the execute-file action resolves relative names against.
TEST_F(ProjectSaveThreads, TheAutosaveCopyLeavesTheProjectsFileName) {
    project()->SetFilename(path("loaded.vqxp").c_str());
    Java_com_vesk_qx_jni_ProjectJNI_saveProjectCopyToTempFile(quietEnv(), nullptr, nullptr);
    Tr::TStructureReadLock hold(project());
    EXPECT_STREQ(project()->GetFilename().c_str(), path("loaded.vqxp").c_str());
}

// The dispatcher's execute-file action reads the project's name under the lock for reading
// while the editor's autosave copy and clipboard copy run beside it.
TEST_F(ProjectSaveThreads, CopiesOfTheProjectAndOfAPresetNeverMeetAReaderOfTheProject) {
    const VString loaded = path("loaded.vqxp").c_str();
    project()->SetFilename(loaded);
    std::atomic<int> renamed{0};
    whileChanging(
        [&] {
            Tr::TStructureReadLock hold(project());
            const VString name = project()->GetFilename();
            Tr::TTransList* preset = project()->GetPreset(0);
            if (name != loaded || (preset && preset->getStoredActivationState() != 1))
                renamed.fetch_add(1);
        },
        [&] {
            // What the autosave native does, to a file of its own.
            Vesk::VIniFile copy(path("copy.vqxp").c_str());
            project()->SaveCopyToIni(copy);
            // What the preset's clipboard native does before it converts the lines for Java.
            Vesk::VStringList lines;
            Tr::jniEditPreset(0, [&](Tr::TTransList& preset) { preset.ExportToStrings(lines); });
        },
        500);
    // The copies changed neither the project's name nor the (active) preset's stored state.
    EXPECT_EQ(renamed.load(), 0);
}

// The editor's open and save natives name the master's project file on a Java thread while the
// dispatcher's project action (or the close native) reads that name under the lifecycle lock.
TEST_F(ProjectSaveThreads, TheProjectFileNamedByTheEditorNeverMeetsTheMasterReadingIt) {
    const VString file = path("named.vqxp").c_str();
    whileChanging([&] { master->SetProjectFilename(file, 1); }, [&] { master->CloseProject(); }, 500);
}

}  // namespace
