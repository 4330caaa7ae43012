#include "platform/user_defaults.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace qxplatform {

namespace {

std::mutex g_valuesLock;
std::map<std::string, std::string> g_values;  // guarded by g_valuesLock

bool endsWithDarkVariant(const char* theme) {
    static const std::string suffix = ":dark";
    const std::string text = theme ? theme : "";
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string userDefaultsString(const std::string& key) {
    {
        std::lock_guard<std::mutex> hold(g_valuesLock);
        const auto found = g_values.find(key);
        if (found != g_values.end()) return found->second;
    }
    if (key == "AppleInterfaceStyle" && endsWithDarkVariant(getenv("GTK_THEME"))) return "Dark";
    return {};
}

void setUserDefaultsStringForTesting(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> hold(g_valuesLock);
    g_values[key] = value;
}

void clearUserDefaultsForTesting() {
    std::lock_guard<std::mutex> hold(g_valuesLock);
    g_values.clear();
}

}  // namespace qxplatform
