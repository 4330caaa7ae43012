// The master object on its test bench: a fresh master per test in a temporary folder that
// stands for the user's configuration and state folders, a recorder of the lifecycle
// announcements and of the messages that reach the front end's handler, and the timers' clock
// frozen so that no settings save happens unless the test moves the clock.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/QXMaster.h"
#include "system/Utils.h"
#include "system/appsettings.h"
#include "system/vtimer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace qxtest {

// Every announcement as one line: its name and, where it has one, its argument.
class MasterRecorder : public Tr::QXMasterListener, public Tr::TQXMaster::ShowMessageHandler {
public:
    void QXMaster_init() override { add("init"); }
    void QXMaster_parseCommandLineParams(Vesk::VStringList&) override { add("parseCommandLineParams"); }
    void QXMaster_parseCommandLineParamsDone() override { add("parseCommandLineParamsDone"); }
    void QXMaster_loadSettings(Vesk::VIniFile&) override { add("loadSettings"); }
    void QXMaster_settingsLoaded() override { add("settingsLoaded"); }
    void QXMaster_starting() override { add("starting"); }
    void QXMaster_started() override { add("started"); }
    void QXMaster_projectLoading(const Vesk::VString& f) override { add("projectLoading " + name(f)); }
    void QXMaster_projectLoaded(const Vesk::VString& f) override { add("projectLoaded " + name(f)); }
    void QXMaster_projectStarted(const Vesk::VString& f) override { add("projectStarted " + name(f)); }
    void QXMaster_projectBeforeClosing() override { add("projectBeforeClosing"); }
    void QXMaster_projectClosed() override { add("projectClosed"); }
    void QXMaster_showUndetectedMidiAliases(Tr::MIDIAliasList* aliases) override
    {
        std::string line = "undetected";
        for (int i = 0; i < aliases->getCount(); ++i)
            line += " " + std::string((*aliases)[i]->getName().c_str());
        add(line);
    }
    void QXMaster_saveSettings(Vesk::VIniFile&) override { add("saveSettings"); }
    void QXMaster_settingsSaved() override { add("settingsSaved"); }
    void QXMaster_closing() override { add("closing"); }
    void QXMaster_closed() override { add("closed"); }

    void onShowMessage(const Vesk::VString& text, Tr::TImportance importance) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_messages.push_back(std::to_string(importance) + ":" + text.c_str());
    }

    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_messages;
    }
    bool saw(const std::string& message)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (const auto& m : m_messages)
            if (m == message)
                return true;
        return false;
    }

private:
    static std::string name(const Vesk::VString& file) { return file.extractFileName().c_str(); }
    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(line);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::string> m_messages;
};

class MasterFixture : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        env.set("XDG_CONFIG_HOME", path("config"));
        env.set("XDG_STATE_HOME", path("state"));
        std::filesystem::create_directories(path("app"));
        Vesk::setCurrentApplicationPath(path("app/Vesk Zintra Plus").c_str());
        Vesk::VTimerManager::freezeClockForTesting(Vesk::VTimerManager::currentTime());
        master = new Tr::TQXMaster;
        master->setShowMessageHandler(&recorder);
        Tr::TQXMaster::AddListener(&recorder);
    }
    void TearDown() override
    {
        Tr::TQXMaster::RemoveListener(&recorder);
        delete master;
        Vesk::VTimerManager::thawClockForTesting();
        Vesk::setCurrentApplicationPath("");
        TempFolderTest::TearDown();
    }
    // The master up to the given state with the settings in the test's folder.
    void createWithSettings()
    {
        master->Create();
        master->SetSettingsFilename(settingsFile().c_str());
    }
    std::string settingsFile() const { return path("settings.vqxs"); }
    std::string read(const std::string& file) const
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ScopedEnv env;
    MasterRecorder recorder;
    Tr::TQXMaster* master = nullptr;
};

}  // namespace qxtest
