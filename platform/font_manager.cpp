#include "platform/font_manager.h"

#include <atomic>
#include <mutex>
#include <set>

namespace qxplatform {

namespace {

std::mutex g_fontsLock;
std::set<std::string> g_fonts;  // guarded by g_fontsLock
std::atomic<int> g_queries{0};

}  // namespace

void fontManagerAddFont(const std::string& name) {
    std::lock_guard<std::mutex> hold(g_fontsLock);
    g_fonts.insert(name);
}

bool fontManagerHasFont(const std::string& name) {
    g_queries.fetch_add(1);
    std::lock_guard<std::mutex> hold(g_fontsLock);
    return g_fonts.count(name) != 0;
}

void clearFontsForTesting() {
    std::lock_guard<std::mutex> hold(g_fontsLock);
    g_fonts.clear();
}

int fontManagerQueries() {
    return g_queries.load();
}

}  // namespace qxplatform
