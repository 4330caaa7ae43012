// Shared pieces of the AppleScript tests: a log listener that keeps the outgoing log lines, a
// message recorder for the master, the outgoing text of an AppleScript action, and a bench
// that freezes the timers' clock, names the application and empties the script stand-in.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "actions/qxa_applescript.h"
#include "engine/QXMaster.h"
#include "model/TrParams.h"
#include "platform/script_component.h"
#include "system/Utils.h"
#include "system/vtimer.h"
#include "tests/support/eventually.h"

namespace qxtest {

class OutgoingLogRecorder : public Tr::TLogListener {
public:
    void OnLogMsg(const Vesk::VString&) override {}
    void OnLogInAction(const Vesk::VString&, Tr::TTransType, Tr::TPresetHandler*, int, int) override {}
    void OnLogOutAction(const Vesk::VString& text, Tr::TTransType type, Tr::TPresetHandler*, int, int) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back(text.c_str());
        m_types.push_back(type);
    }
    void OnLogRule(const Vesk::VString&, Tr::TPresetHandler*, int, int, int) override {}
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    std::vector<int> types() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_types;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<int> m_types;
};

class ShowMessageRecorder : public Tr::TQXMaster::ShowMessageHandler {
public:
    void onShowMessage(const Vesk::VString& text, Tr::TImportance importance) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_messages.push_back(std::to_string(importance) + " " + text.c_str());
    }
    // The messages of importance 2.
    std::vector<std::string> errors() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<std::string> out;
        for (const auto& m : m_messages) {
            if (m.compare(0, 2, "2 ") == 0)
                out.push_back(m.substr(2));
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// The text form of an outgoing AppleScript action.
inline std::string appleScriptText(const char* script, const char* name = "", const char* params = "",
                                   const char* description = "")
{
    Tr::AppleScriptAction action(0, Vesk::VString(script));
    action.setScriptName(Vesk::VString(name));
    action.setParams(Vesk::VString(params));
    action.setDescription(Vesk::VString(description));
    return action.exportToString().c_str();
}

// The timers' clock stands still, so that a test decides when the rebuild is due; the script
// stand-in starts empty; the application is "Vesk Zintra".
struct AppleScriptBench {
    AppleScriptBench()
    {
        Vesk::VTimerManager::freezeClockForTesting(Vesk::VTimerManager::currentTime());
        Vesk::setCurrentApplicationPath("/Applications/Vesk Zintra.app");
        qxplatform::resetScriptComponentForTesting();
    }
    ~AppleScriptBench()
    {
        // A refresh left armed would fire on the running clock, perhaps while the program ends.
        Tr::appleScriptCollector.stopRefreshTimerForTesting();
        Vesk::VTimerManager::thawClockForTesting();
        Vesk::setCurrentApplicationPath("");
        qxplatform::resetScriptComponentForTesting();
    }
    // Runs the refresh timer's delay out and waits for the rebuild it starts.
    static bool rebuildByTimer()
    {
        const int before = Tr::appleScriptCollector.getRebuildCountForTesting();
        Vesk::VTimerManager::advanceClockForTesting(Tr::AppleScriptAction::RefreshDelayMs);
        return eventually([&] { return Tr::appleScriptCollector.getRebuildCountForTesting() > before; });
    }
};

}  // namespace qxtest
