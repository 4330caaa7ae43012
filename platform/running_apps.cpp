#include "platform/running_apps.h"

#include <mutex>

namespace qxplatform {

namespace {

struct AppState {
    std::mutex mutex;
    std::vector<RunningApp> apps;
    std::vector<ActivationRequest> activations;
    std::vector<int> terminations;
};

AppState& appsState() {
    static AppState* s = new AppState;
    return *s;
}

}  // namespace

std::vector<RunningApp> runningApplications() {
    std::lock_guard<std::mutex> hold(appsState().mutex);
    return appsState().apps;
}

RunningApp runningApplicationByPid(int pid) {
    std::lock_guard<std::mutex> hold(appsState().mutex);
    for (const auto& app : appsState().apps) {
        if (pid != 0 && app.pid == pid)
            return app;
    }
    return RunningApp();
}

bool activateRunningApplication(int pid, unsigned options) {
    std::lock_guard<std::mutex> hold(appsState().mutex);
    for (const auto& app : appsState().apps) {
        if (pid != 0 && app.pid == pid) {
            appsState().activations.push_back({pid, options});
            return true;
        }
    }
    return false;
}

bool terminateRunningApplication(int pid) {
    std::lock_guard<std::mutex> hold(appsState().mutex);
    auto& apps = appsState().apps;
    for (auto it = apps.begin(); it != apps.end(); ++it) {
        if (pid != 0 && it->pid == pid) {
            appsState().terminations.push_back(pid);
            if (!it->refusesToTerminate)
                apps.erase(it);
            return true;
        }
    }
    return false;
}

bool isRunningApplicationTerminated(int pid) {
    std::lock_guard<std::mutex> hold(appsState().mutex);
    for (const auto& app : appsState().apps) {
        if (app.pid == pid)
            return false;
    }
    return true;
}

std::vector<int> terminationRequestsForTesting() {
    std::lock_guard<std::mutex> hold(appsState().mutex);
    return appsState().terminations;
}

void setRunningApplicationsForTesting(const std::vector<RunningApp>& apps) {
    std::lock_guard<std::mutex> hold(appsState().mutex);
    appsState().apps = apps;
}

std::vector<ActivationRequest> activationRequestsForTesting() {
    std::lock_guard<std::mutex> hold(appsState().mutex);
    return appsState().activations;
}

void resetRunningApplicationsForTesting() {
    std::lock_guard<std::mutex> hold(appsState().mutex);
    appsState().apps.clear();
    appsState().activations.clear();
    appsState().terminations.clear();
}

}  // namespace qxplatform
