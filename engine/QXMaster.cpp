#include "engine/QXMaster.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace Tr {

namespace {

struct MasterState {
    std::mutex mutex;
    std::vector<QXMasterListener*> listeners;
    bool freedForGood = false;
    TQXMaster* master = nullptr;
    TQXMaster* testMaster = nullptr;
};

MasterState& state() {
    static MasterState* s = new MasterState;
    return *s;
}

}  // namespace

void QXMasterListener::QXMaster_projectStarted(const Vesk::VString&) {}

TQXMaster::TQXMaster() = default;

TQXMaster::~TQXMaster() {
    // First: the lower layers may be calling this master right now; they are done when this
    // returns.
    MasterAccess::detach(this);
    std::lock_guard<std::mutex> hold(state().mutex);
    if (state().master == this) {
        state().master = nullptr;
        state().freedForGood = true;
        state().listeners.clear();
    }
}

void TQXMaster::AddListener(QXMasterListener* listener) {
    std::lock_guard<std::mutex> hold(state().mutex);
    auto& list = state().listeners;
    if (!listener || state().freedForGood || std::find(list.begin(), list.end(), listener) != list.end())
        return;
    list.push_back(listener);
}

void TQXMaster::RemoveListener(QXMasterListener* listener) {
    std::lock_guard<std::mutex> hold(state().mutex);
    auto& list = state().listeners;
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

void TQXMaster::ShowMessage(const Vesk::VString& text, TImportance importance) {
    MasterAccess::writeToStandardOutput(text, importance);
}

void TQXMaster::projectStarted(const Vesk::VString& projectName) {
    std::vector<QXMasterListener*> listeners;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        listeners = state().listeners;
    }
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it)
        (*it)->QXMaster_projectStarted(projectName);
    MasterAccess::announceProjectStarted(projectName);
}

Vesk::VString TQXMaster::getLogFileName() const {
    std::lock_guard<std::mutex> hold(m_logMutex);
    return m_logFileName;
}

void TQXMaster::setLogFileName(const Vesk::VString& fileName) {
    std::lock_guard<std::mutex> hold(m_logMutex);
    m_logFileName = fileName;
}

void TQXMaster::logToFile(const Vesk::VString& text) {
    std::lock_guard<std::mutex> hold(m_logMutex);
    if (m_logFileName.isEmpty())
        return;
    if (FILE* file = std::fopen(m_logFileName.c_str(), "a")) {
        std::fprintf(file, "%s\n", text.c_str());
        std::fclose(file);
    }
}

int isQXMasterAllocated() {
    std::lock_guard<std::mutex> hold(state().mutex);
    return state().testMaster != nullptr || state().master != nullptr;
}

void TQXMaster::setInstanceForTesting(TQXMaster* master) {
    TQXMaster* link;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        state().testMaster = master;
        link = master ? master : state().master;
    }
    // Outside the lock: attaching waits for calls into the previous link, which may ask for
    // the master themselves.
    MasterAccess::attach(link);
}

TQXMaster* GetQXMaster() {
    TQXMaster* made;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        if (state().testMaster)
            return state().testMaster;
        if (state().master)
            return state().master;
        made = state().master = new TQXMaster;
    }
    MasterAccess::attach(made);
    return made;
}

}  // namespace Tr
