#include "platform/input_events.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qxplatform {

namespace {

struct Monitor {
    unsigned long long mask;
    bool local;
    InputMonitor callback;
};

struct Observer {
    int kind;
    WorkspaceObserver callback;
};

struct Pending {
    bool isInput;
    InputEvent input;
    WorkspaceEvent workspace;
};

struct CaptureState {
    std::mutex mutex;  // the lists and the queue
    std::condition_variable cond;
    // Held while callbacks run, so removal on other threads waits for them.
    std::recursive_mutex delivering;
    std::map<int, Monitor> monitors;
    std::map<int, Observer> observers;
    std::deque<Pending> queue;
    int nextToken = 1;
    int busy = 0;  // events taken but not yet delivered
    bool threadStarted = false;
    std::thread::id captureThread;
    std::atomic<bool> trusted{true};
};

CaptureState& captureState() {
    static CaptureState* s = new CaptureState;
    return *s;
}

void deliver(const Pending& item) {
    CaptureState& s = captureState();
    std::lock_guard<std::recursive_mutex> delivering(s.delivering);
    std::vector<int> tokens;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        for (const auto& entry : s.monitors) {
            if (item.isInput && entry.second.local == item.input.ownApplication &&
                item.input.type > 0 && item.input.type < 64 &&
                (entry.second.mask & (1ULL << item.input.type)))
                tokens.push_back(entry.first);
        }
        for (const auto& entry : s.observers) {
            if (!item.isInput && entry.second.kind == item.workspace.kind)
                tokens.push_back(entry.first);
        }
    }
    for (int token : tokens) {
        InputMonitor monitor;
        WorkspaceObserver observer;
        {
            // Looked up again: an earlier callback may have removed it.
            std::lock_guard<std::mutex> hold(s.mutex);
            if (item.isInput) {
                auto it = s.monitors.find(token);
                if (it == s.monitors.end())
                    continue;
                monitor = it->second.callback;
            } else {
                auto it = s.observers.find(token);
                if (it == s.observers.end())
                    continue;
                observer = it->second.callback;
            }
        }
        if (item.isInput)
            monitor(item.input);
        else
            observer(item.workspace);
    }
}

void captureThreadBody() {
    CaptureState& s = captureState();
    for (;;) {
        Pending item;
        {
            std::unique_lock<std::mutex> hold(s.mutex);
            s.cond.wait(hold, [&] { return !s.queue.empty(); });
            item = s.queue.front();
            s.queue.pop_front();
        }
        deliver(item);
        {
            std::lock_guard<std::mutex> hold(s.mutex);
            --s.busy;
        }
        s.cond.notify_all();
    }
}

void push(const Pending& item) {
    CaptureState& s = captureState();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (!s.threadStarted) {
            // Lives as long as the process, like the system's own event thread.
            std::thread thread(captureThreadBody);
            s.captureThread = thread.get_id();
            thread.detach();
            s.threadStarted = true;
        }
        s.queue.push_back(item);
        ++s.busy;
    }
    s.cond.notify_all();
}

// Removal waits for a callback in progress unless it is made from the capture thread itself.
template <class Map>
void removeToken(Map& map, int token) {
    CaptureState& s = captureState();
    std::unique_lock<std::recursive_mutex> delivering(s.delivering, std::defer_lock);
    if (!isCaptureThread())
        delivering.lock();
    std::lock_guard<std::mutex> hold(s.mutex);
    map.erase(token);
}

}  // namespace

int addInputMonitor(unsigned long long mask, bool local, InputMonitor monitor) {
    std::lock_guard<std::mutex> hold(captureState().mutex);
    const int token = captureState().nextToken++;
    captureState().monitors[token] = {mask, local, std::move(monitor)};
    return token;
}

void removeInputMonitor(int token) { removeToken(captureState().monitors, token); }

int addWorkspaceObserver(int kind, WorkspaceObserver observer) {
    std::lock_guard<std::mutex> hold(captureState().mutex);
    const int token = captureState().nextToken++;
    captureState().observers[token] = {kind, std::move(observer)};
    return token;
}

void removeWorkspaceObserver(int token) { removeToken(captureState().observers, token); }

bool isCaptureThread() {
    std::lock_guard<std::mutex> hold(captureState().mutex);
    return captureState().threadStarted &&
           captureState().captureThread == std::this_thread::get_id();
}

bool accessibilityTrusted() { return captureState().trusted.load(); }

void pushInputEventForTesting(const InputEvent& event) { push({true, event, WorkspaceEvent()}); }

void pushWorkspaceEventForTesting(const WorkspaceEvent& event) { push({false, InputEvent(), event}); }

bool waitForCaptureIdleForTesting(unsigned limitMs) {
    CaptureState& s = captureState();
    std::unique_lock<std::mutex> hold(s.mutex);
    return s.cond.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return s.busy == 0; });
}

void setAccessibilityTrustedForTesting(bool trusted) { captureState().trusted = trusted; }

namespace {

void appendMonitorMasks(std::vector<unsigned long long>& masks, bool local) {
    for (const auto& entry : captureState().monitors) {
        if (entry.second.local == local)
            masks.push_back(entry.second.mask);
    }
}

}  // namespace

std::vector<unsigned long long> inputMonitorMasksForTesting() {
    std::lock_guard<std::mutex> hold(captureState().mutex);
    std::vector<unsigned long long> masks;
    appendMonitorMasks(masks, true);
    appendMonitorMasks(masks, false);
    return masks;
}

std::vector<unsigned long long> inputMonitorMasksForTesting(bool local) {
    std::lock_guard<std::mutex> hold(captureState().mutex);
    std::vector<unsigned long long> masks;
    appendMonitorMasks(masks, local);
    return masks;
}

int workspaceObserverCountForTesting() {
    std::lock_guard<std::mutex> hold(captureState().mutex);
    return static_cast<int>(captureState().observers.size());
}

// ---- HID posting and event taps -------------------------------------------------------------

namespace {

struct HIDState {
    std::mutex mutex;  // the record and the taps
    std::vector<HIDPostedEvent> posted;
    unsigned long long postCount = 0;
    bool recording = true;
    bool accepted = true;
    bool tapsFail = false;
    struct Tap {
        unsigned long long mask;
        EventTapCallback callback;
        void* user;
    };
    std::map<int, Tap> taps;
    int nextTap = 1;
    unsigned long long lastTapMask = 0;
    // Held while a tap's callback runs, so that removal waits for it.
    std::recursive_mutex passing;
};

HIDState& hidState() {
    static HIDState* s = new HIDState;
    return *s;
}

}  // namespace

bool hidOpenConnection() { return true; }

bool hidPostEvent(int type, unsigned keyCode, unsigned flags, unsigned options) {
    HIDState& s = hidState();
    std::lock_guard<std::mutex> hold(s.mutex);
    ++s.postCount;
    if (s.recording)
        s.posted.push_back({type, keyCode, flags, options});
    return type == kHIDFlagsChanged || s.accepted;
}

int createEventTap(unsigned long long mask, EventTapCallback callback, void* user) {
    HIDState& s = hidState();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.tapsFail || !callback)
        return 0;
    const int tap = s.nextTap++;
    s.taps[tap] = {mask, callback, user};
    s.lastTapMask = mask;
    return tap;
}

void removeEventTap(int tap) {
    HIDState& s = hidState();
    std::lock_guard<std::recursive_mutex> passing(s.passing);
    std::lock_guard<std::mutex> hold(s.mutex);
    s.taps.erase(tap);
}

std::vector<HIDPostedEvent> hidPostedEventsForTesting() {
    std::lock_guard<std::mutex> hold(hidState().mutex);
    return hidState().posted;
}

void clearHIDPostedEventsForTesting() {
    std::lock_guard<std::mutex> hold(hidState().mutex);
    hidState().posted.clear();
}

unsigned long long hidPostCountForTesting() {
    std::lock_guard<std::mutex> hold(hidState().mutex);
    return hidState().postCount;
}

void setHIDRecordingForTesting(bool on) {
    std::lock_guard<std::mutex> hold(hidState().mutex);
    hidState().recording = on;
}

void setHIDPostAcceptedForTesting(bool accepted) {
    std::lock_guard<std::mutex> hold(hidState().mutex);
    hidState().accepted = accepted;
}

int eventTapCountForTesting() {
    std::lock_guard<std::mutex> hold(hidState().mutex);
    return static_cast<int>(hidState().taps.size());
}

unsigned long long eventTapMaskForTesting() {
    std::lock_guard<std::mutex> hold(hidState().mutex);
    return hidState().taps.empty() ? 0 : hidState().lastTapMask;
}

void setEventTapCreationFailsForTesting(bool fails) {
    std::lock_guard<std::mutex> hold(hidState().mutex);
    hidState().tapsFail = fails;
}

namespace {

// The taps see the event in turn, the one inserted last first; the flags after them all.
unsigned passThroughTaps(int type, unsigned flags) {
    HIDState& s = hidState();
    std::lock_guard<std::recursive_mutex> passing(s.passing);
    std::vector<HIDState::Tap> taps;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        // The tap inserted last is at the head and sees the event first.
        for (auto it = s.taps.rbegin(); it != s.taps.rend(); ++it)
            taps.push_back(it->second);
    }
    for (const auto& tap : taps) {
        if (type > 0 && type < 64 && (tap.mask & (1ULL << type)))
            flags = tap.callback(tap.user, type, flags);
    }
    return flags;
}

}  // namespace

unsigned passEventThroughTapsForTesting(int type, unsigned flags) { return passThroughTaps(type, flags); }

// ---- Mouse and scroll-wheel events -----------------------------------------------------------

namespace {

// The window server's side of posted mouse events: where the pointer is, which buttons are
// down, and what was posted.
struct QuartzState {
    std::mutex mutex;
    double x = 0, y = 0;
    unsigned long long buttons = 0;  // bit n: button n is down (buttons 0 to 63)
    std::vector<QuartzEvent> posted;
    bool creationFails = false;
    int sources = 0;
};

QuartzState& quartzState() {
    static QuartzState* s = new QuartzState;
    return *s;
}

bool isPressType(int type) { return type == kLeftMouseDown || type == kRightMouseDown || type == kOtherMouseDown; }
bool isReleaseType(int type) { return type == kLeftMouseUp || type == kRightMouseUp || type == kOtherMouseUp; }
bool isMouseType(int type) {
    return isPressType(type) || isReleaseType(type) || type == kMouseMoved || type == kLeftMouseDragged ||
           type == kRightMouseDragged || type == kOtherMouseDragged;
}

}  // namespace

int createEventSource(int) {
    QuartzState& s = quartzState();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.creationFails)
        return 0;
    return ++s.sources;
}

bool currentPointerLocation(double& x, double& y) {
    QuartzState& s = quartzState();
    std::lock_guard<std::mutex> hold(s.mutex);
    x = s.x;
    y = s.y;
    return true;
}

bool eventSourceButtonState(int, int button) {
    QuartzState& s = quartzState();
    std::lock_guard<std::mutex> hold(s.mutex);
    return button >= 0 && button < 64 && ((s.buttons >> button) & 1);
}

bool createMouseEvent(int source, int type, double x, double y, int button, QuartzEvent& out) {
    QuartzState& s = quartzState();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.creationFails || !isMouseType(type))
        return false;
    out = QuartzEvent();
    out.type = type;
    out.source = source;
    out.x = x;
    out.y = y;
    out.button = button;
    return true;
}

bool createScrollWheelEvent(int source, int unit, int wheelCount, int wheel1, int wheel2, QuartzEvent& out) {
    QuartzState& s = quartzState();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (s.creationFails || wheelCount < 1 || wheelCount > 3)
        return false;
    out = QuartzEvent();
    out.type = kScrollWheel;
    out.source = source;
    out.scrollUnit = unit;
    out.wheelCount = wheelCount;
    out.wheel1 = wheel1;
    out.wheel2 = wheelCount >= 2 ? wheel2 : 0;
    out.x = s.x;
    out.y = s.y;
    return true;
}

void postEvent(int, const QuartzEvent& event) {
    QuartzEvent passed = event;
    passed.flags = passThroughTaps(event.type, event.flags);
    QuartzState& s = quartzState();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (isMouseType(passed.type)) {
        s.x = passed.x;
        s.y = passed.y;
        if (passed.button >= 0 && passed.button < 64) {
            const unsigned long long bit = 1ULL << passed.button;
            if (isPressType(passed.type))
                s.buttons |= bit;
            else if (isReleaseType(passed.type))
                s.buttons &= ~bit;
        }
    }
    s.posted.push_back(passed);
}

std::vector<QuartzEvent> postedQuartzEventsForTesting() {
    std::lock_guard<std::mutex> hold(quartzState().mutex);
    return quartzState().posted;
}

void clearPostedQuartzEventsForTesting() {
    std::lock_guard<std::mutex> hold(quartzState().mutex);
    quartzState().posted.clear();
}

void setPointerLocationForTesting(double x, double y) {
    std::lock_guard<std::mutex> hold(quartzState().mutex);
    quartzState().x = x;
    quartzState().y = y;
}

void setMouseButtonStateForTesting(int button, bool down) {
    std::lock_guard<std::mutex> hold(quartzState().mutex);
    if (button < 0 || button >= 64)
        return;
    if (down)
        quartzState().buttons |= 1ULL << button;
    else
        quartzState().buttons &= ~(1ULL << button);
}

void setQuartzEventCreationFailsForTesting(bool fails) {
    std::lock_guard<std::mutex> hold(quartzState().mutex);
    quartzState().creationFails = fails;
}

int eventSourceCountForTesting() {
    std::lock_guard<std::mutex> hold(quartzState().mutex);
    return quartzState().sources;
}

}  // namespace qxplatform
