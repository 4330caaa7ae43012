#include "platform/displays.h"

#include <map>
#include <mutex>

namespace qxplatform {

namespace {

struct DisplayState {
    std::mutex mutex;
    std::vector<ScreenInfo> screens;
    int mainIndex = 0;
    std::map<int, ScreenObserver> observers;
    int nextToken = 1;
};

DisplayState& state() {
    static DisplayState* s = new DisplayState;
    return *s;
}

}  // namespace

std::vector<ScreenInfo> screenList() {
    std::lock_guard<std::mutex> hold(state().mutex);
    return state().screens;
}

bool mainScreenFrame(ScreenFrame& frame) {
    std::lock_guard<std::mutex> hold(state().mutex);
    const auto& s = state();
    if (s.mainIndex < 0 || s.mainIndex >= static_cast<int>(s.screens.size()))
        return false;
    frame = s.screens[s.mainIndex].frame;
    return true;
}

int addScreenObserver(ScreenObserver observer) {
    std::lock_guard<std::mutex> hold(state().mutex);
    const int token = state().nextToken++;
    state().observers[token] = std::move(observer);
    return token;
}

void removeScreenObserver(int token) {
    std::lock_guard<std::mutex> hold(state().mutex);
    state().observers.erase(token);
}

void setScreensForTesting(const std::vector<ScreenInfo>& screens, int mainIndex) {
    std::lock_guard<std::mutex> hold(state().mutex);
    state().screens = screens;
    state().mainIndex = mainIndex;
}

void announceScreenChangeForTesting() {
    std::map<int, ScreenObserver> observers;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        observers = state().observers;
    }
    for (auto& entry : observers)
        entry.second();
}

int screenObserverCountForTesting() {
    std::lock_guard<std::mutex> hold(state().mutex);
    return static_cast<int>(state().observers.size());
}

}  // namespace qxplatform
