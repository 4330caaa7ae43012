// The AppleScript support as far as the project needs it: the process-wide collector that
// joins the project's global AppleScript and the handlers of the AppleScript actions into one
// script, and the request to compile that script again after the text changed. Compiling and
// running scripts come with the AppleScript action.
#pragma once

#include <atomic>

namespace Tr {

// Threading: any thread may ask for a refresh; the flags are atomic.
class AppleScriptAction {
public:
    // Refresh timer interval: edits in a row are compiled once, a second after the last.
    static constexpr int RefreshDelayMs = 1000;

    // Marks the collected script changed and asks for it to be compiled again after the
    // refresh delay. The project calls it when its global AppleScript text changes.
    static void refreshScripts();

    // Whether the collected script changed since it was last compiled.
    static bool isScriptChanged();
    // Refresh requests made so far (each arms the refresh timer anew).
    static int getRefreshRequestCount();

private:
    static std::atomic<bool> s_scriptChanged;
    static std::atomic<int> s_refreshRequests;
};

}  // namespace Tr
