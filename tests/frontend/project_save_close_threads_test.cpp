// The editor's save while the master closes on another thread (a shutdown hook): the close holds
// the lifecycle lock while it saves the settings and stops the timers, then deletes the engine
// and its project once it has let go of that lock. A save that found the project before it waited
// for the lock must not write it after the close deleted it (AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "actions/qxa_timer.h"
#include "com_vesk_qx_jni_TTransTimerAction.h"
#include "engine/TrEngine.h"
#include "model/TrTransMsg.h"
#include "tests/support/quiet_jni_env.h"
#include "frontend/qx_highlevel.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "system/vclasses.h"
#include "tests/engine/master_fixture.h"

namespace {

class ProjectSaveCloseThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        facade = new Tr::QXHighLevel;
        master->getEngine()->GetPresetHandler()->AddPreset("Main");
    }
    void TearDown() override {
        delete facade;
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    Tr::QXHighLevel* facade = nullptr;
};

// The save waits for the lifecycle lock that the close holds, then finds no project to write.
TEST_F(ProjectSaveCloseThreads, ASaveWaitingWhileTheMasterClosesWritesNoFreedProject) {
    const Vesk::VString file = path("saved.vqxp").c_str();
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0};
    std::thread editor([&] {
        while (!stop.load()) {
            facade->saveProject(file);
            saves.fetch_add(1);
        }
    });
    const unsigned deadline = Vesk::getMilliTime() + 60000;
    while (saves.load() < 5 && Vesk::getMilliTime() < deadline)
        std::this_thread::yield();
    {
        // Held across the close as the close's own section holds it: the editor's next save,
        // which has found the project, waits here.
        std::lock_guard<std::recursive_mutex> lifecycle(master->getProjectMutex());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        master->Close();
    }
    stop.store(true);
    editor.join();
    EXPECT_EQ(facade->saveProject(file), 0);
}

// A getter called through a handle after the master closed (an editor still drawn while the
// shutdown hook ran) finds no engine: the action went with it and is not read.
TEST_F(ProjectSaveCloseThreads, AnActionHandleReadAfterTheMasterClosedReadsNothingFreed) {
    Tr::TPresetHandler* project = master->getEngine()->GetPresetHandler();
    auto* made = new Tr::TTransMsg;
    made->CreateEmpty("t");
    auto* timer = new Tr::TTransTimerAction(0);
    timer->init();
    made->SetOutActionDirect(timer, Tr::TTransMsg::rtDrop, 0);
    project->GetPreset(0)->Add(made);
    qxtest::QuietJniEnv quiet;
    const jlong handle = Java_com_vesk_qx_jni_TTransTimerAction_nInit(&quiet.env, nullptr, 0, 0, 0);
    ASSERT_NE(handle, 0);
    master->Close();
    EXPECT_EQ(Java_com_vesk_qx_jni_TTransTimerAction_nGetType(&quiet.env, nullptr, handle), 0);
}

}  // namespace
