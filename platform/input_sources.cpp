#include "platform/input_sources.h"

#include <cstdlib>
#include <mutex>

namespace qxplatform {

namespace {

std::mutex g_layoutLock;
bool g_layoutSet = false;                 // guarded by g_layoutLock
std::vector<std::string> g_layoutLanguages;  // guarded by g_layoutLock

}  // namespace

std::string currentLocaleIdentifier() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    name = name.substr(0, name.find_first_of(".@"));
    return name == "C" || name == "POSIX" ? std::string() : name;
}

std::vector<std::string> keyboardLayoutLanguages() {
    {
        std::lock_guard<std::mutex> hold(g_layoutLock);
        if (g_layoutSet) return g_layoutLanguages;
    }
    const std::string locale = currentLocaleIdentifier();
    if (locale.empty()) return {};
    return {locale.substr(0, locale.find('_'))};
}

void setKeyboardLayoutLanguagesForTesting(const std::vector<std::string>& languages) {
    std::lock_guard<std::mutex> hold(g_layoutLock);
    g_layoutSet = true;
    g_layoutLanguages = languages;
}

void clearKeyboardLayoutForTesting() {
    std::lock_guard<std::mutex> hold(g_layoutLock);
    g_layoutSet = false;
    g_layoutLanguages.clear();
}

}  // namespace qxplatform
