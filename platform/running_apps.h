// Stand-in for the platform's list of running applications (NSRunningApplication on macOS):
// each has a process identifier and the path of its bundle, and can be brought to the front.
// Tests fill the list in and read which activations were asked for.
#pragma once

#include <string>
#include <vector>

namespace qxplatform {

struct RunningApp {
    int pid = 0;  // 0: no application
    std::string bundlePath;
    bool refusesToTerminate = false;  // test surface: stays running when asked to quit
};

// Any thread may call these; the list is kept under a lock and handed out as copies.
// In the system's order.
std::vector<RunningApp> runningApplications();
// The application with that process identifier; pid 0 when there is none.
RunningApp runningApplicationByPid(int pid);
// Brings the application to the front with the given option bits; false when it is not running
// or refuses.
bool activateRunningApplication(int pid, unsigned options);
// Asks the application to quit; false when it is not running. An application that quits leaves
// the list.
bool terminateRunningApplication(int pid);
// Whether the application is no longer running.
bool isRunningApplicationTerminated(int pid);

// --- Test surface -----------------------------------------------------------------------
void setRunningApplicationsForTesting(const std::vector<RunningApp>& apps);
struct ActivationRequest {
    int pid;
    unsigned options;
};
std::vector<ActivationRequest> activationRequestsForTesting();
// The process identifiers asked to quit, in order.
std::vector<int> terminationRequestsForTesting();
// Forgets the list and the recorded activations and termination requests.
void resetRunningApplicationsForTesting();

}  // namespace qxplatform
