// Mouse synthesis: a mouse action becomes mouse and scroll-wheel events posted to the window
// server (platform/input_events.h), with the system's click count for quick repeated presses.
//
// Execution runs on whichever thread runs the action (the dispatcher, the key capture, the timer
// thread), possibly several at once. What all mouse actions share lives here for the whole
// process: the event source (made once), the click history (under one short lock, never held
// while an event is posted) and whether the accessibility message was shown (one atomic flag).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "input/qxa_mouse.h"
#include "platform/input_events.h"
#include "system/Utils.h"
#include "system/input_capture_mac.h"
#include "system/masterlink.h"
#include "system/vclasses.h"

using Vesk::VString;

namespace Tr {

namespace {

// The run of presses the system counts as one double, triple, ... click: same button, at most
// this long after the last press and this close to it (|dx| + |dy|, in whole points, below).
constexpr unsigned int MouseMultiClickMs = 100;
constexpr double MouseMultiClickDistance = 9;

// One wheel line per this much wheel delta (rounded up).
constexpr long long MouseWheelDeltaPerLine = 30;

// Positions are clamped to this before the display conversions add a display's origin, so that
// an extreme number from a variable cannot overflow them; no display lies that far out.
constexpr int MousePositionLimit = 1 << 30;

struct MouseClickHistory {
    std::mutex lock;
    int button = 0;
    unsigned int time = 0;  // 0: no press yet
    double x = 0, y = 0;
    int count = 0;
};

MouseClickHistory& mouseClickHistory()
{
    static MouseClickHistory* history = new MouseClickHistory;
    return *history;
}

std::atomic<bool> g_mouseAccessibilityShown{false};
std::atomic<unsigned int (*)()> g_mouseClock{nullptr};
std::atomic<int> g_mouseEventSource{0};
std::mutex g_mouseEventSourceLock;

unsigned int mouseNow()
{
    unsigned int (*clock)() = g_mouseClock.load(std::memory_order_acquire);
    return clock ? clock() : Vesk::getMilliTime();
}

// The same button, a press recorded, at most the run's time since it and close to it.
bool continuesMouseRun(const MouseClickHistory& h, int button, unsigned int now, double x, double y)
{
    if (h.button != button || h.time == 0 || now - h.time > MouseMultiClickMs)
        return false;
    // Each difference is truncated to whole points; done in doubles, so no distance overflows.
    const double distance = std::fabs(std::trunc(x - h.x)) + std::fabs(std::trunc(y - h.y));
    return distance < MouseMultiClickDistance;
}

void restartMouseRun(MouseClickHistory& h, int button, unsigned int now, double x, double y)
{
    h.button = button;
    h.count = 1;
    h.time = now;
    h.x = x;
    h.y = y;
}

// A press: the click state to give it, 0 for none (the first press of a run).
int recordMousePress(int button, double x, double y)
{
    MouseClickHistory& h = mouseClickHistory();
    const unsigned int now = mouseNow();
    std::lock_guard<std::mutex> hold(h.lock);
    if (!continuesMouseRun(h, button, now, x, y)) {
        restartMouseRun(h, button, now, x, y);
        return 0;
    }
    ++h.count;
    h.time = now;
    h.x = x;
    h.y = y;
    return h.count;
}

// A release: a match keeps the count (it only records time and place), and a release inside a
// multi-click run carries the run's count.
int recordMouseRelease(int button, double x, double y)
{
    MouseClickHistory& h = mouseClickHistory();
    const unsigned int now = mouseNow();
    std::lock_guard<std::mutex> hold(h.lock);
    if (!continuesMouseRun(h, button, now, x, y)) {
        restartMouseRun(h, button, now, x, y);
        return 0;
    }
    h.time = now;
    h.x = x;
    h.y = y;
    return h.count > 1 ? h.count : 0;
}

VString mouseProductName() { return VString("Vesk Zintra"); }

// Posting needs the accessibility permission; the user is told once how to grant it. The
// action still runs: the system may have been granted it since the last look.
void checkMouseAccessibility()
{
    if (g_mouseAccessibilityShown.load(std::memory_order_acquire) || !Vesk::isHighSierra() ||
        isAssistiveDeviceAccessEnabled())
        return;
    bool expected = false;
    // Several threads may find the permission missing at once; one of them tells the user.
    if (!g_mouseAccessibilityShown.compare_exchange_strong(expected, true))
        return;
    const VString name = mouseProductName();
    MasterAccess::showMessage(
        VString::format("ERROR -- Outgoing Mouse action\n"
                        "You will need to allow \"%s\" to control your computer by selecting it in:\n"
                        "     System Preferences -> Security & Privacy -> Privacy tab -> Accessibility.\n"
                        "If you cannot find \"%s\" there, make sure it's installed in the Applications folder.",
                        name.c_str(), name.c_str()),
        2);
}

// The current value of a position field; a field that is not given counts as 0 (its variable
// index -1 is never read).
int mouseFieldValue(const TVarOrNumber& value, const _TOutgoingActionParams& params)
{
    return value.isValid() ? value.getValue(params) : 0;
}

int clampMousePosition(int value) { return std::max(-MousePositionLimit, std::min(MousePositionLimit, value)); }

// Posts a mouse event; false when it could not be made.
bool postMouseEvent(int type, double x, double y, int button, int clickState)
{
    qxplatform::QuartzEvent event;
    if (!qxplatform::createMouseEvent(TTransMouseAction_getEventSource(), type, x, y, button, event))
        return false;
    if (clickState > 0)
        event.clickState = clickState;
    qxplatform::postEvent(qxplatform::kHIDEventTap, event);
    return true;
}

bool mouseOutgoingLogOn(const _TOutgoingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    return global && global->logOutgoing.load(std::memory_order_relaxed) &&
           global->logListener.load(std::memory_order_acquire);
}

}  // namespace

int TTransMouseAction_getMouseButtonDownEventType(int button)
{
    return button == 0 ? qxplatform::kLeftMouseDown
                       : button == 1 ? qxplatform::kRightMouseDown : qxplatform::kOtherMouseDown;
}

int TTransMouseAction_getMouseButtonUpEventType(int button)
{
    return button == 0 ? qxplatform::kLeftMouseUp : button == 1 ? qxplatform::kRightMouseUp : qxplatform::kOtherMouseUp;
}

int TTransMouseAction_getEventSource()
{
    const int existing = g_mouseEventSource.load(std::memory_order_acquire);
    if (existing != 0)
        return existing;
    std::lock_guard<std::mutex> hold(g_mouseEventSourceLock);
    if (g_mouseEventSource.load(std::memory_order_relaxed) == 0)
        g_mouseEventSource.store(qxplatform::createEventSource(qxplatform::kEventSourceStateHIDSystem),
                                 std::memory_order_release);
    return g_mouseEventSource.load(std::memory_order_relaxed);
}

int TTransMouseAction_getWheelLines(int delta)
{
    // In 64 bits: delta + 29 would overflow for a delta near the largest int.
    const long long v = delta;
    if (v > 0)
        return static_cast<int>((v + MouseWheelDeltaPerLine - 1) / MouseWheelDeltaPerLine);
    if (v < 0)
        return static_cast<int>((v - (MouseWheelDeltaPerLine - 1)) / MouseWheelDeltaPerLine);
    return 0;
}

void TTransMouseAction_setClockForTesting(unsigned int (*clock)()) { g_mouseClock.store(clock); }

void TTransMouseAction_resetSynthesisForTesting()
{
    MouseClickHistory& h = mouseClickHistory();
    {
        std::lock_guard<std::mutex> hold(h.lock);
        h.button = 0;
        h.time = 0;
        h.x = h.y = 0;
        h.count = 0;
    }
    g_mouseAccessibilityShown.store(false);
}

int TTransMouseAction::execute(_TOutgoingActionParams& params)
{
    checkMouseAccessibility();

    int result = 0;
    if (m_type == mtWheel || m_type == mtWheel2) {
        const int lines = TTransMouseAction_getWheelLines(mouseFieldValue(m_wheelDelta, params));
        if (lines == 0)
            return 1;  // nothing to turn: nothing posted, nothing logged
        qxplatform::QuartzEvent event;
        // The horizontal wheel is the second one; the platform counts right as negative.
        const bool made = m_type == mtWheel
                              ? qxplatform::createScrollWheelEvent(TTransMouseAction_getEventSource(),
                                                                   qxplatform::kScrollUnitLine, 1, lines, 0, event)
                              : qxplatform::createScrollWheelEvent(TTransMouseAction_getEventSource(),
                                                                   qxplatform::kScrollUnitLine, 2, 0, -lines, event);
        if (made) {
            qxplatform::postEvent(qxplatform::kHIDEventTap, event);
            result = 1;
        }
    } else {
        double x = 0, y = 0;
        if (isUsingPosition() && m_type != mtMovement) {
            // Relative to the point of reference, through the desktop, to the primary display,
            // whose top-left corner is the origin of the event space.
            Vesk::VMonitors* monitors = Vesk::VMonitors::instance();
            const Vesk::VPos relative(clampMousePosition(mouseFieldValue(m_x, params)),
                                      clampMousePosition(mouseFieldValue(m_y, params)));
            const Vesk::VPos desktop = monitors->convertRelativePosToGlobal(m_pointOfReference, relative);
            const Vesk::VPos primary = monitors->convertGlobalPosToRelative(0, desktop);
            x = primary.x;
            y = primary.y;
        } else if (!qxplatform::currentPointerLocation(x, y)) {
            x = y = 0;
        }

        switch (m_type) {
        case mtMovement:
        case mtPosition: {
            if (m_type == mtMovement) {
                x += mouseFieldValue(m_x, params);
                y += mouseFieldValue(m_y, params);
            }
            // A move while a button is held is a drag of that button.
            int type = qxplatform::kMouseMoved;
            int button = 0;
            if (qxplatform::eventSourceButtonState(qxplatform::kEventSourceStateHIDSystem, 0)) {
                type = qxplatform::kLeftMouseDragged;
            } else if (qxplatform::eventSourceButtonState(qxplatform::kEventSourceStateHIDSystem, 1)) {
                type = qxplatform::kRightMouseDragged;
            } else if (qxplatform::eventSourceButtonState(qxplatform::kEventSourceStateHIDSystem, 2)) {
                type = qxplatform::kOtherMouseDragged;
                button = 2;
            }
            result = postMouseEvent(type, x, y, button, 0) ? 1 : 0;
            break;
        }
        case mtClick: {
            const int clickState = recordMousePress(m_button, x, y);
            const bool pressed =
                postMouseEvent(TTransMouseAction_getMouseButtonDownEventType(m_button), x, y, m_button, clickState);
            const bool released =
                pressed && postMouseEvent(TTransMouseAction_getMouseButtonUpEventType(m_button), x, y, m_button, 0);
            result = released ? 1 : 0;
            break;
        }
        case mtButtonDown: {
            const int clickState = recordMousePress(m_button, x, y);
            result = postMouseEvent(TTransMouseAction_getMouseButtonDownEventType(m_button), x, y, m_button, clickState)
                         ? 1
                         : 0;
            break;
        }
        case mtButtonUp: {
            const int clickState = recordMouseRelease(m_button, x, y);
            result =
                postMouseEvent(TTransMouseAction_getMouseButtonUpEventType(m_button), x, y, m_button, clickState) ? 1
                                                                                                                  : 0;
            break;
        }
        default:
            result = 0;
            break;
        }
    }

    if (mouseOutgoingLogOn(params)) {
        const VString text = getDisplayText(&params);
        params.globalParams->LogOut(result ? text : VString("ERROR: ") + text, ttMouse, params, 0);
    }
    return result;
}

}  // namespace Tr
