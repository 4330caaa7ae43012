// Stand-in for the platform's system-wide input sources (NSEvent monitors, the workspace's
// application notifications and the accessibility trust on macOS). Linux offers no such hook
// to a library: tests push synthetic events, which are delivered on one capture thread, the
// way the system delivers native events on a thread of its own. The other way, what the
// library posts (key events to the HID system, mouse and wheel events to the window server)
// is recorded for tests to read, in order.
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

// ---- Posting key events (the HID system's event driver on macOS) -------------------------

// Event types the HID system takes: key down, key up, modifier flags changed.
enum HIDEventType : int { kHIDKeyDown = 10, kHIDKeyUp = 11, kHIDFlagsChanged = 12 };
// Option of a flags-changed post: the flags become the system's global modifier state.
constexpr unsigned kHIDSetGlobalModifierFlags = 1;

// One posted event as the HID system received it.
struct HIDPostedEvent {
    int type = 0;
    unsigned keyCode = 0;
    unsigned flags = 0;
    unsigned options = 0;
};

// Opens the connection to the HID system (the "IOHIDSystem" service); false when the service
// cannot be reached.
bool hidOpenConnection();
// Posts one event; true when the HID system accepted it. Any thread.
bool hidPostEvent(int type, unsigned keyCode, unsigned flags, unsigned options);

// ---- Event taps (Quartz event taps on the main run loop) ----------------------------------

// Called for each passing event of a type in the tap's mask; returns the event's new flags.
using EventTapCallback = unsigned (*)(void* user, int type, unsigned flags);
// Installs an active tap at the head of the HID tap location and adds its source to the main
// run loop; 0 when the tap or its source cannot be made. Any thread.
int createEventTap(unsigned long long mask, EventTapCallback callback, void* user);
// Invalidates the tap's source and releases the tap; after it returns the callback is never
// called again. 0 and unknown taps are ignored.
void removeEventTap(int tap);

// ---- Posting mouse and wheel events (Quartz events on macOS) -------------------------------
// Positions are in the window server's event space: points, origin at the top-left corner of
// the primary display, y growing downwards (VMonitors' space relative to display 0).

// The event-source state of the HID system (what the hardware reports).
constexpr int kEventSourceStateHIDSystem = 1;
// The HID event tap, where posted events enter the system as if they came from the hardware.
constexpr int kHIDEventTap = 0;
// Scroll-wheel units.
constexpr int kScrollUnitPixel = 0;
constexpr int kScrollUnitLine = 1;

// One mouse or scroll-wheel event, made by the create functions and handed to postEvent.
struct QuartzEvent {
    int type = 0;  // InputEventType: mouse down/up/moved/dragged, or kScrollWheel
    int source = 0;
    double x = 0, y = 0;
    int button = 0;      // mouse events: the mouse-button argument
    long long clickState = 0;  // the click-state field; 0 while it has not been set
    int scrollUnit = 0;  // scroll events
    int wheelCount = 0;
    int wheel1 = 0, wheel2 = 0;
    unsigned flags = 0;  // modifier flags; the event taps add theirs while the event passes
};

// A new event source of that state; 0 when it cannot be made. Sources are never released.
int createEventSource(int stateId);
// Where the pointer is now (the location of a new event without source); false when unknown.
bool currentPointerLocation(double& x, double& y);
// Whether the button (0 left, 1 right, 2 middle, ...) is down in the source state.
bool eventSourceButtonState(int stateId, int button);
// False when the event cannot be made (out untouched).
bool createMouseEvent(int source, int type, double x, double y, int button, QuartzEvent& out);
bool createScrollWheelEvent(int source, int unit, int wheelCount, int wheel1, int wheel2, QuartzEvent& out);
// Posts the event at the tap location: it passes the installed event taps, then reaches the
// window server, which moves the pointer to a mouse event's location and keeps the button
// state of presses and releases. Any thread.
void postEvent(int tap, const QuartzEvent& event);

// --- Test surface -----------------------------------------------------------------------
// Posted HID events, in order (recorded while recording is on, the default).
std::vector<HIDPostedEvent> hidPostedEventsForTesting();
void clearHIDPostedEventsForTesting();
// Every post so far, recorded or not.
unsigned long long hidPostCountForTesting();
// Off: posts are only counted, so that a benchmark measures the poster and not the recorder.
void setHIDRecordingForTesting(bool on);
// Whether the HID system accepts key down and key up posts from now on (default true).
void setHIDPostAcceptedForTesting(bool accepted);
// How many taps are installed, and the mask of the last one installed (0 when none).
int eventTapCountForTesting();
unsigned long long eventTapMaskForTesting();
// Taps cannot be made from now on (default false).
void setEventTapCreationFailsForTesting(bool fails);
// Passes an event through the installed taps, as the main run loop would; its flags after.
unsigned passEventThroughTapsForTesting(int type, unsigned flags);
// Posted mouse and scroll-wheel events, in order, as they left the event taps.
std::vector<QuartzEvent> postedQuartzEventsForTesting();
void clearPostedQuartzEventsForTesting();
// Puts the pointer somewhere and sets the buttons' state, as the user's hand would.
void setPointerLocationForTesting(double x, double y);
void setMouseButtonStateForTesting(int button, bool down);
// Mouse and scroll events cannot be made from now on (default false).
void setQuartzEventCreationFailsForTesting(bool fails);
// How many event sources were made since the process started.
int eventSourceCountForTesting();
// Queue an event for delivery on the capture thread.
void pushInputEventForTesting(const InputEvent& event);
void pushWorkspaceEventForTesting(const WorkspaceEvent& event);
// True when every event pushed so far has been delivered within limitMs.
bool waitForCaptureIdleForTesting(unsigned limitMs = 10000);
void setAccessibilityTrustedForTesting(bool trusted);
// Masks of the installed monitors, local ones first.
std::vector<unsigned long long> inputMonitorMasksForTesting();
// Masks of the installed local monitors (local true) or global ones only.
std::vector<unsigned long long> inputMonitorMasksForTesting(bool local);
int workspaceObserverCountForTesting();

}  // namespace qxplatform
