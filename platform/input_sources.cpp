#include "platform/input_sources.h"

#include <cstdlib>
#include <mutex>

namespace qxplatform {

namespace {

std::mutex g_lock;
bool g_layoutSet = false;                 // guarded by g_lock
std::vector<std::string> g_layoutLanguages;  // guarded by g_lock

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
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_layoutSet) return g_layoutLanguages;
    }
    const std::string locale = currentLocaleIdentifier();
    if (locale.empty()) return {};
    return {locale.substr(0, locale.find('_'))};
}

void setKeyboardLayoutLanguagesForTesting(const std::vector<std::string>& languages) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_layoutSet = true;
    g_layoutLanguages = languages;
}

void clearKeyboardLayoutForTesting() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_layoutSet = false;
    g_layoutLanguages.clear();
}

}  // namespace qxplatform
