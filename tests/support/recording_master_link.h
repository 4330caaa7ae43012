// A recorder in place of the engine's master: tests of the lower layers register it as the
// master link and read what the layers asked of the master.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "system/masterlink.h"

namespace qxtest {

// Messages as "<importance>:<text>", log lines as they came. Attached for its life unless
// made detached.
class RecordingMasterLink : public Tr::MasterLink {
public:
    explicit RecordingMasterLink(bool attach = true, const std::string& logFileName = "test.log")
        : m_logFileName(logFileName)
    {
        if (attach)
            Tr::MasterAccess::attach(this);
    }
    // Detaches first: another thread may be calling it.
    ~RecordingMasterLink() override { Tr::MasterAccess::detach(this); }

    void ShowMessage(const Vesk::VString& text, Tr::TImportance importance) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_messages.push_back(std::to_string(importance) + ":" + text.c_str());
    }
    Vesk::VString getLogFileName() const override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_logFileName.c_str();
    }
    void logToFile(const Vesk::VString& text) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_logLines.push_back(text.c_str());
    }

    void setLogFileName(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_logFileName = name;
    }
    std::vector<std::string> messages() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_messages;
    }
    std::vector<std::string> logLines() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_logLines;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_logFileName;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_logLines;
};

}  // namespace qxtest
