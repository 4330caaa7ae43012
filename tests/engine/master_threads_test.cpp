// The master's settings saves from several threads at once: the settings-save timer, the front
// end and Close may save together; the file and every backup stay whole.
#include <atomic>
#include <thread>

#include "system/vfile.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/eventually.h"

using namespace qxtest;

class MasterSettingsThreads : public MasterFixture {
protected:
    int valueIn(const std::string& file)
    {
        Vesk::VIniFile ini(file.c_str());
        if (!ini.load() || !ini.hasValue("Current", "FirstTime"))
            return -1;
        return ini.getInteger("Test", "n", -1);
    }
};

// The settings store tells the master on the timer thread; the timers' clock is the test's.


TEST_F(MasterSettingsThreads, TwoThreadsSavingAtOnceLeaveAValidFileAndValidBackups)
{
    createWithSettings();
    master->LoadSettings();
    auto saver = [this](int base) {
        for (int i = 0; i < 15; ++i) {
            Vesk::ApplicationSettings::instance()->setInteger("Test", "n", base + i);
            EXPECT_EQ(master->SaveSettings(1), 1);
        }
    };
    std::thread a(saver, 100), b(saver, 200);
    a.join();
    b.join();
    std::vector<std::string> files{settingsFile()};
    for (int n = 1; n <= 5; ++n)
        files.push_back(Tr::QXMaster_getBackupFilename(settingsFile().c_str(), n).c_str());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Vesk::VIniFile ini(file.c_str());
        ASSERT_TRUE(ini.load());
        EXPECT_EQ(ini.getString("Current", "FirstTime"), "0");
        EXPECT_GE(ini.getInteger("Test", "n", -1), 100);
    }
    for (const auto& entry : std::filesystem::directory_iterator(root))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(MasterSettingsThreads, ChangesRightAfterLoadingScheduleNoSaveLaterOnesSaveFiveSecondsLater)
{
    struct Counter : Vesk::ApplicationSettings::Listener {
        std::atomic<int> calls{0};
        void applicationSettingsChanged() override { ++calls; }
    } counter;
    createWithSettings();
    master->LoadSettings();
    Vesk::ApplicationSettings* store = Vesk::ApplicationSettings::instance();
    store->addListener(&counter);  // after the master: told after it
    store->setInteger("Test", "n", 1);
    Vesk::VTimerManager::advanceClockForTesting(50);
    ASSERT_TRUE(eventually([&] { return counter.calls.load() >= 1; }));
    EXPECT_EQ(master->isSettingsSaveScheduledForTesting(), 0) << "inside the quiet time";

    Vesk::VTimerManager::advanceClockForTesting(300);
    store->setInteger("Test", "n", 2);
    Vesk::VTimerManager::advanceClockForTesting(50);
    ASSERT_TRUE(eventually([&] { return master->isSettingsSaveScheduledForTesting() != 0; }));
    Vesk::VTimerManager::advanceClockForTesting(4900);
    EXPECT_EQ(Vesk::FileExists(settingsFile().c_str()), 0);
    Vesk::VTimerManager::advanceClockForTesting(200);
    EXPECT_TRUE(eventually([&] { return valueIn(settingsFile()) == 2; }));
    EXPECT_TRUE(eventually([&] { return Vesk::FileExists(path("settings_Backup.vqxs").c_str()) != 0; }));
    store->removeListener(&counter);
}

// A listener may leave the process-wide list on another thread while the master announces a
// step (a tracker whose last action goes on the dispatcher thread): the listeners that were
// not called yet are still called, each once.
class MasterListenerThreads : public MasterFixture {};

TEST_F(MasterListenerThreads, AListenerLeavingDuringTheClosingAnnouncementSkipsNoOther)
{
    struct Counting : Tr::QXMasterListener {
        std::atomic<int> closing{0};
        void QXMaster_closing() override { closing.fetch_add(1); }
    };
    struct Leaving : Counting {
        void QXMaster_closing() override
        {
            Counting::QXMaster_closing();
            std::thread other([this] { Tr::TQXMaster::RemoveListener(this); });
            other.join();
        }
    };
    Counting gate;
    Leaving leaving;
    Tr::TQXMaster::AddListener(&gate);
    Tr::TQXMaster::AddListener(&leaving);
    master->Close();
    Tr::TQXMaster::RemoveListener(&gate);
    Tr::TQXMaster::RemoveListener(&leaving);
    EXPECT_EQ(leaving.closing.load(), 1);
    EXPECT_EQ(gate.closing.load(), 1) << "the listener before the leaving one was skipped";
}

// The settings-save timer saves on its own thread while the front end names projects, adds one
// to the documents' deny list and changes the documents' preferences: the save reads each of
// them whole, and the last one named is what a later save writes.
TEST_F(MasterSettingsThreads, ATimerSaveWhileTheFrontEndChangesProjectNamesReadsThemWhole)
{
    createWithSettings();
    master->LoadSettings();
    std::atomic<bool> done{false};
    // Stands for the timer thread: SaveSettings is what its callback runs.
    std::thread timer([&] {
        while (!done.load())
            master->SaveSettings(0);
    });
    std::string last;
    for (int i = 0; i < 200; ++i) {
        last = path("project" + std::to_string(i) + ".vqxp");
        master->SetProjectFilename(last.c_str(), 1);
        if (i % 10 == 0)
            master->addCurrentProjectToDocsDenyList();
        master->setConfirmProjectDocs(i % 2);
        master->setShowProjectDocs(i % 3);
    }
    done.store(true);
    timer.join();
    ASSERT_EQ(master->SaveSettings(0), 1);
    Vesk::VIniFile ini(settingsFile().c_str());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(std::string(ini.getString("Current", "CurrentProject").c_str()), last);
    EXPECT_EQ(std::string(ini.getString("ProjectDocs.Denylist", "Project20").c_str()),
              path("project190.vqxp"));
}

// A save scheduled after Close (a settings change arriving late) must not write: Close has
// saved already or was told not to, and the master may be deleted while the timer runs.
TEST_F(MasterSettingsThreads, ASaveTimerStartedAfterCloseWritesNothing)
{
    createWithSettings();
    master->LoadSettings();
    master->Close();
    ASSERT_TRUE(Vesk::FileExists(settingsFile().c_str()));
    Vesk::FileDelete(settingsFile().c_str());
    recorder.take();
    master->SaveSettingsAsync(1);
    Vesk::VTimerManager::advanceClockForTesting(10);
    ASSERT_TRUE(eventually([&] { return master->isSettingsSaveScheduledForTesting() == 0; }));
    // Deleting the master waits for a callback still running.
    delete master;
    master = nullptr;
    EXPECT_EQ(Vesk::FileExists(settingsFile().c_str()), 0);
    for (const std::string& event : recorder.take())
        EXPECT_NE(event, "saveSettings");
}
