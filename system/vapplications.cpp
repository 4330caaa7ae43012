#include "system/vapplications.h"

#include <cstdint>

namespace Vesk {

namespace {

// Activate this application and ignore the others.
constexpr unsigned kActivateIgnoringOtherApps = 2;

int pidOf(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

}  // namespace

qxplatform::RunningApp veskGetRunningApplicationFromHandle(void* handle) {
    return qxplatform::runningApplicationByPid(pidOf(handle));
}

void* veskGetApplicationHandleFromRunningApplication(const qxplatform::RunningApp& application) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(application.pid));
}

VString veskGetApplicationNameFromRunningApplication(const qxplatform::RunningApp& application) {
    if (application.pid == 0)
        return VString();
    return VString(application.bundlePath.c_str()).extractFileName();
}

VString getApplicationNameByHandle(void* handle) {
    return veskGetApplicationNameFromRunningApplication(veskGetRunningApplicationFromHandle(handle));
}

bool activateApplicationByHandle(void* handle) {
    if (!handle)
        return false;
    return qxplatform::activateRunningApplication(pidOf(handle), kActivateIgnoringOtherApps);
}

void* getApplicationHandleFromName(const VString& name, bool ignoreCase, bool allowWildcards) {
    const VString pattern = ignoreCase ? name.toLower() : name;
    const bool wildcards = allowWildcards && (name.indexOf('?') >= 0 || name.indexOf('*') >= 0);
    for (const auto& app : qxplatform::runningApplications()) {
        VString appName = veskGetApplicationNameFromRunningApplication(app);
        if (appName.isEmpty())
            continue;
        if (ignoreCase)
            appName = appName.toLower();
        if (wildcards ? appName.matches(pattern) : appName == pattern)
            return veskGetApplicationHandleFromRunningApplication(app);
    }
    return nullptr;
}

void getListOfApplications(VMap<VString, void*>& applications) {
    for (const auto& app : qxplatform::runningApplications()) {
        const VString name = veskGetApplicationNameFromRunningApplication(app);
        if (name.isEmpty())
            continue;
        int added = 0;
        auto* element = applications.getElementOrAdd(name, added);
        if (added)
            element->value = veskGetApplicationHandleFromRunningApplication(app);
    }
}

}  // namespace Vesk
