// Stand-in for the platform's system-wide input sources (NSEvent monitors, the workspace's
// application notifications and the accessibility trust on macOS). Linux offers no such hook
// to a library: tests push synthetic events, which are delivered on one capture thread, the
// way the system delivers native events on a thread of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/running_apps.h"

namespace qxplatform {

// Event types, numbered as the platform numbers them; a monitor's mask has bit (1 << type).
enum InputEventType : int {
    kLeftMouseDown = 1, kLeftMouseUp = 2, kRightMouseDown = 3, kRightMouseUp = 4,
    kMouseMoved = 5, kLeftMouseDragged = 6, kRightMouseDragged = 7,
    kKeyDown = 10, kKeyUp = 11, kFlagsChanged = 12,
    kScrollWheel = 22, kOtherMouseDown = 25, kOtherMouseUp = 26, kOtherMouseDragged = 27,
};

// Kinds of the raw keyboard record behind key events.
enum RawKeyKind : int { kRawKeyDown = 1, kRawKeyRepeat = 2, kRawKeyUp = 3, kRawModifiersChanged = 4 };

struct InputEvent {
    int type = 0;
    double x = 0, y = 0;  // pointer location: points, origin bottom-left of the first screen, y up
    int buttonNumber = 0;
    int clickCount = 0;
    double deltaX = 0, deltaY = 0;
    // Raw keyboard record (key events only).
    bool keyboardClass = true;
    int keyKind = 0;
    unsigned keyCode = 0;
    unsigned short unicode = 0;  // first UTF-16 unit of the key's text, 0 when none
    unsigned char macCharCode = 0;
    unsigned modifiers = 0;
    // Delivered to local monitors (own application) instead of global ones.
    bool ownApplication = false;
};

enum WorkspaceEventKind : int { kAppActivated = 0, kAppLaunched = 1, kAppTerminated = 2 };

struct WorkspaceEvent {
    int kind = 0;
    bool hasApplication = true;
    RunningApp application;
};

using InputMonitor = std::function<void(const InputEvent&)>;
using WorkspaceObserver = std::function<void(const WorkspaceEvent&)>;

// Any thread may add or remove. Callbacks run on the capture thread. Removal from any other
// thread waits for a callback in progress, so after it returns the callback is never called
// again; removal from inside a callback takes effect for the next event. Tokens are never 0.
int addInputMonitor(unsigned long long mask, bool local, InputMonitor monitor);
void removeInputMonitor(int token);
int addWorkspaceObserver(int kind, WorkspaceObserver observer);
void removeWorkspaceObserver(int token);
bool isCaptureThread();

// Whether the process may watch the input of other applications.
bool accessibilityTrusted();

// --- Test surface -----------------------------------------------------------------------
// Queue an event for delivery on the capture thread.
void pushInputEventForTesting(const InputEvent& event);
void pushWorkspaceEventForTesting(const WorkspaceEvent& event);
// True when every event pushed so far has been delivered within limitMs.
bool waitForCaptureIdleForTesting(unsigned limitMs = 10000);
void setAccessibilityTrustedForTesting(bool trusted);
// Masks of the installed monitors, local ones first.
std::vector<unsigned long long> inputMonitorMasksForTesting();
int workspaceObserverCountForTesting();

}  // namespace qxplatform
