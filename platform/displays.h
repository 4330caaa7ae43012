// Stand-in for the platform's display list and its change notifications (NSScreen and the
// notification centre on macOS). Linux has no such list for a library; tests fill it in and
// announce changes. Frames use the platform's convention: points, origin at the bottom-left
// corner of the first screen, y growing upwards.
#pragma once

#include <functional>
#include <vector>

namespace qxplatform {

struct ScreenFrame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenFrame& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

struct ScreenInfo {
    ScreenFrame frame;
    double backingScale = 1.0;
};

// Any thread may call these; the list is kept under a lock and handed out as copies.
std::vector<ScreenInfo> screenList();
// The frame of the screen with the key window; false when there is no screen.
bool mainScreenFrame(ScreenFrame& frame);

// Observers of display-configuration changes, called on the thread that announces the change.
using ScreenObserver = std::function<void()>;
// A token for removeScreenObserver; never 0.
int addScreenObserver(ScreenObserver observer);
void removeScreenObserver(int token);

// --- Test surface -----------------------------------------------------------------------
// Replaces the list; mainIndex picks the main screen (out of range: none is main).
void setScreensForTesting(const std::vector<ScreenInfo>& screens, int mainIndex = 0);
// Calls every observer, as the system does after the configuration changed.
void announceScreenChangeForTesting();
int screenObserverCountForTesting();

}  // namespace qxplatform
