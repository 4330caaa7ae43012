#include "platform/serial_ports.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

namespace qxplatform {

namespace {

struct TestState {
    std::mutex mutex;
    std::vector<std::string> added;
    bool includeSystem = true;
    bool fail = false;
};

TestState& testState() {
    static TestState* state = new TestState;
    return *state;
}

const char* const TtyClass = "/sys/class/tty";

// The tty devices backed by a device (serial ports, USB adapters), as opposed to the virtual
// consoles and pseudo-terminals, which have no "device" link.
bool listSystemPorts(std::vector<std::string>& paths) {
    DIR* dir = opendir(TtyClass);
    if (!dir)
        return false;
    std::vector<std::string> found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        struct stat info;
        const std::string link = std::string(TtyClass) + "/" + name + "/device";
        if (stat(link.c_str(), &info) == 0)
            found.push_back("/dev/" + name);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    paths.insert(paths.end(), found.begin(), found.end());
    return true;
}

}  // namespace

bool serialPortPaths(std::vector<std::string>& paths) {
    TestState& t = testState();
    std::vector<std::string> added;
    bool includeSystem;
    {
        std::lock_guard<std::mutex> hold(t.mutex);
        if (t.fail)
            return false;
        added = t.added;
        includeSystem = t.includeSystem;
    }
    std::vector<std::string> result;
    if (includeSystem && !listSystemPorts(result))
        return false;
    result.insert(result.end(), added.begin(), added.end());
    paths.insert(paths.end(), result.begin(), result.end());
    return true;
}

void serialPortAddForTesting(const std::string& path) {
    TestState& t = testState();
    std::lock_guard<std::mutex> hold(t.mutex);
    if (std::find(t.added.begin(), t.added.end(), path) == t.added.end())
        t.added.push_back(path);
}

void serialPortRemoveForTesting(const std::string& path) {
    TestState& t = testState();
    std::lock_guard<std::mutex> hold(t.mutex);
    t.added.erase(std::remove(t.added.begin(), t.added.end(), path), t.added.end());
}

void serialPortIncludeSystemForTesting(bool include) {
    TestState& t = testState();
    std::lock_guard<std::mutex> hold(t.mutex);
    t.includeSystem = include;
}

void serialPortFailForTesting(bool fail) {
    TestState& t = testState();
    std::lock_guard<std::mutex> hold(t.mutex);
    t.fail = fail;
}

void serialPortResetForTesting() {
    TestState& t = testState();
    std::lock_guard<std::mutex> hold(t.mutex);
    t.added.clear();
    t.includeSystem = true;
    t.fail = false;
}

}  // namespace qxplatform
