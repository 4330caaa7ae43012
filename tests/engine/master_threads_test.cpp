// The master's settings saves from several threads at once: the settings-save timer, the front
// end and Close may save together; the file and every backup stay whole.
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "midi/MidiAliasManager.h"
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

// Loading the settings (or importing a settings file) takes every alias away and reads them back
// from the file: a timer save that falls in between would write a settings file without them.
// The save that comes due there is put off until the load is over, and happens then.
TEST_F(MasterSettingsThreads, ATimerSaveDueDuringASettingsLoadWaitsAndKeepsTheAliases)
{
    struct TimerSaveInsideLoad : Tr::QXMasterListener {
        Tr::TQXMaster* master = nullptr;
        std::string file;
        std::atomic<int> saves{0};
        std::atomic<int> aliasInFileDuringLoad{-1};
        void QXMaster_loadSettings(Vesk::VIniFile&) override
        {
            // The aliases are gone at this point. A save due now either rewrites the file at
            // once or is put off (its timer starts again with another delay).
            const std::string before = content();
            master->SaveSettingsAsync(1);
            Vesk::VTimerManager::advanceClockForTesting(10);
            eventually([&] { return master->getSettingsSaveDelayForTesting() != 1 || content() != before; });
            aliasInFileDuringLoad.store(content().find("Kept Device") != std::string::npos ? 1 : 0);
        }
        // The file is replaced in one step: it is read whole, before or after a save.
        std::string content() const
        {
            std::ifstream in(file, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        void QXMaster_settingsSaved() override { saves.fetch_add(1); }
    };
    createWithSettings();
    master->LoadSettings();
    Tr::MIDIAliasManager* aliases = Tr::MIDIAliasManager::instance();
    Tr::MIDIAlias* alias = aliases->getAliasByName("Kept Port", Tr::aliasTypeMidiIn, 1, 0);
    ASSERT_NE(alias, nullptr);
    ASSERT_EQ(aliases->setAliasDevice(alias, "Kept Device"), 1);
    // Into the file and the settings store, which a load applies again.
    master->SaveAliasSettings();
    ASSERT_NE(read(settingsFile()).find("Kept Device"), std::string::npos);
    const std::string exported = path("exported.vqxs");
    master->ExportSettings(exported.c_str());

    const struct {
        const char* name;
        std::function<void()> load;
    } cases[] = {
        {"load", [&] { master->LoadSettings(); }},
        {"import", [&] { master->ImportSettings(exported.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimerSaveInsideLoad inside;
        inside.master = master;
        inside.file = settingsFile();
        Tr::TQXMaster::AddListener(&inside);
        c.load();
        EXPECT_EQ(inside.aliasInFileDuringLoad.load(), 1) << "a save during the load wrote no aliases";
        // The save put off comes once the load is over, with the aliases read back.
        EXPECT_TRUE(eventually([&] {
            Vesk::VTimerManager::advanceClockForTesting(100);
            return inside.saves.load() > 0;
        }));
        // The timer's save holds the lifecycle lock until it has written the file.
        { std::lock_guard<std::recursive_mutex> saved(master->getProjectMutex()); }
        Tr::TQXMaster::RemoveListener(&inside);
        EXPECT_NE(read(settingsFile()).find("Kept Device"), std::string::npos);
    }
    alias = aliases->getAliasByName("Kept Port", Tr::aliasTypeMidiIn, 0, 0);
    if (alias)
        aliases->removeAlias(alias);
}

// The front end replaces or clears its message handler and then destroys the old one while
// another thread shows a message through it: the replacement returns only once that call has
// left the old handler.
class MasterMessageThreads : public MasterFixture {};

TEST_F(MasterMessageThreads, ReplacingTheHandlerWaitsForACallInItBeforeTheOldOneIsDestroyed)
{
    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> replacing{false};
        std::atomic<bool> destroyed{false};
        std::atomic<bool> ranWhileDestroyed{false};
    };
    struct Slow : Tr::TQXMaster::ShowMessageHandler {
        explicit Slow(Gate& g) : gate(g) {}
        void onShowMessage(const Vesk::VString& text, Tr::TImportance) override
        {
            if (text != Vesk::VString("slow"))
                return;
            gate.entered.store(true);
            eventually([&] { return gate.replacing.load(); });
            // Long enough for a replacement that does not wait to return and destroy this one.
            eventually([&] { return gate.destroyed.load(); }, 300);
            if (gate.destroyed.load())
                gate.ranWhileDestroyed.store(true);
            ++calls;  // freed memory when the handler was destroyed meanwhile
        }
        Gate& gate;
        int calls = 0;
    };
    Tr::TQXMaster::ShowMessageHandler* const replacements[] = {&recorder, nullptr};
    for (Tr::TQXMaster::ShowMessageHandler* next : replacements) {
        SCOPED_TRACE(next ? "replaced" : "cleared");
        Gate gate;
        auto* slow = new Slow(gate);
        master->setShowMessageHandler(slow);
        std::thread shower([&] { master->ShowMessage(Vesk::VString("slow"), 0); });
        const bool entered = eventually([&] { return gate.entered.load(); });
        gate.replacing.store(true);
        master->setShowMessageHandler(next);
        gate.destroyed.store(true);
        delete slow;
        shower.join();
        EXPECT_TRUE(entered);
        EXPECT_FALSE(gate.ranWhileDestroyed.load());
    }
    master->setShowMessageHandler(&recorder);
}
