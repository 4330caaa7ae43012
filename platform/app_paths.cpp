#include "platform/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <vector>

namespace qxplatform {

namespace {

std::mutex g_bundleLock;
std::string g_bundleOverride;  // guarded by g_bundleLock

std::string environment(const char* name) {
    const char* value = getenv(name);
    return value ? std::string(value) : std::string();
}

// The value of one line of user-dirs.dirs, which the desktop writes as shell assignments:
// NAME="$HOME/Folder" or NAME="/absolute/folder". Empty when the line sets something else or
// its value has neither form.
std::string userDirValue(const std::string& line, const std::string& key, const std::string& home) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, key.size(), key) != 0) return {};
    at += key.size();
    if (at >= line.size() || line[at] != '=') return {};
    std::string raw = line.substr(at + 1);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        value += raw[i];
    }
    static const std::string homeWord = "$HOME";
    if (value.compare(0, homeWord.size(), homeWord) == 0) {
        const std::string rest = value.substr(homeWord.size());
        if (!rest.empty() && rest[0] != '/') return {};
        return home + rest;
    }
    return value.empty() || value[0] != '/' ? std::string() : value;
}

}  // namespace

std::string userHomeFolder() {
    const std::string home = environment("HOME");
    if (!home.empty()) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string mainBundlePath() {
    {
        std::lock_guard<std::mutex> hold(g_bundleLock);
        if (!g_bundleOverride.empty()) return g_bundleOverride;
    }
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

std::string userConfigFolder() {
    const std::string configured = environment("XDG_CONFIG_HOME");
    if (!configured.empty() && configured[0] == '/') return configured;
    const std::string home = userHomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::string userStateFolder() {
    const std::string configured = environment("XDG_STATE_HOME");
    if (!configured.empty() && configured[0] == '/') return configured;
    const std::string home = userHomeFolder();
    return home.empty() ? std::string() : home + "/.local/state";
}

std::string sharedConfigFolder() {
    const std::string dirs = environment("XDG_CONFIG_DIRS");
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start && dirs[start] == '/') return dirs.substr(start, end - start);
        start = end + 1;
    }
    return "/etc/xdg";
}

std::string documentsFolder() {
    const std::string home = userHomeFolder();
    if (home.empty()) return {};
    std::ifstream dirs(userConfigFolder() + "/user-dirs.dirs");
    std::string line, documents;
    while (std::getline(dirs, line)) {
        const std::string value = userDirValue(line, "XDG_DOCUMENTS_DIR", home);
        if (!value.empty()) documents = value;  // the last assignment wins, as in the shell
    }
    // "$HOME" alone is how the desktop switches a folder off; the home folder itself is then
    // no documents folder.
    return documents.empty() || documents == home ? home + "/Documents" : documents;
}

void setMainBundlePathForTesting(const std::string& path) {
    std::lock_guard<std::mutex> hold(g_bundleLock);
    g_bundleOverride = path;
}

}  // namespace qxplatform
