#include "system/vmonitors.h"

#include <algorithm>

#include "platform/displays.h"
#include "system/debugout.h"
#include "system/singleton.h"

namespace Vesk {

namespace {

SingletonSlot<VMonitors> g_monitorsSlot("VScreen");

// The platform's rectangle union: an empty rectangle adds nothing.
qxplatform::ScreenFrame unite(const qxplatform::ScreenFrame& a, const qxplatform::ScreenFrame& b) {
    const bool aEmpty = a.width <= 0 || a.height <= 0;
    const bool bEmpty = b.width <= 0 || b.height <= 0;
    if (aEmpty)
        return b;
    if (bEmpty)
        return a;
    qxplatform::ScreenFrame r;
    r.x = std::min(a.x, b.x);
    r.y = std::min(a.y, b.y);
    r.width = std::max(a.x + a.width, b.x + b.width) - r.x;
    r.height = std::max(a.y + a.height, b.y + b.height) - r.y;
    return r;
}

}  // namespace

int VMonitor::getIndex() const {
    VMonitors* monitors = VMonitors::instance();
    monitors->update();
    const VMonitor* first = monitors->getRecord(0);
    if (this >= first && this < first + 10)
        return static_cast<int>(this - first);
    return 0;
}

bool VMonitor::isCurrentMonitor() const {
    VMonitors* monitors = VMonitors::instance();
    return this == monitors->getRecord(monitors->getCurrentMonitorIndex());
}

VMonitors* VMonitors::instance() {
    return g_monitorsSlot.instance([] { return new VMonitors; });
}

bool VMonitors::isInstanceAllocated() { return g_monitorsSlot.get() != nullptr; }

VMonitors::VMonitors() = default;

VMonitors::~VMonitors() {
    if (m_observer)
        qxplatform::removeScreenObserver(m_observer);
    g_monitorsSlot.detach(this);
}

void VMonitors::updateImpl() {
    qxplatform::ScreenFrame mainFrame;
    if (!qxplatform::mainScreenFrame(mainFrame))
        mainFrame = qxplatform::ScreenFrame();
    std::vector<qxplatform::ScreenInfo> screens = qxplatform::screenList();
    const int count = std::min(static_cast<int>(screens.size()), static_cast<int>(kMaxDisplays));

    qxplatform::ScreenFrame enclosing;
    double tops[kMaxDisplays] = {};
    double minLeft = 0, minTop = 0;
    int current = -1;
    for (int i = 0; i < count; ++i) {
        const qxplatform::ScreenFrame& f = screens[i].frame;
        if (screens[i].backingScale < 0.00001)
            screens[i].backingScale = 1.0;
        enclosing = unite(enclosing, f);
        if (current < 0 && f == mainFrame)
            current = i;
        tops[i] = f.y;
        if (i > 0) {
            // The platform measures y upwards from the first screen's bottom edge.
            tops[i] = screens[0].frame.height - f.height - f.y;
            minLeft = std::min(minLeft, f.x);
            minTop = std::min(minTop, tops[i]);
        }
    }
    for (int i = 0; i < count; ++i) {
        const qxplatform::ScreenFrame& f = screens[i].frame;
        VMonitor& m = m_monitors[i];
        m.left = static_cast<int>(f.x - minLeft);
        m.top = static_cast<int>(tops[i] - minTop);
        m.width = static_cast<int>(f.width);
        m.height = static_cast<int>(f.height);
        m.scale = screens[i].backingScale;
    }
    VMonitor& desktop = m_monitors[kDesktopRecord];
    desktop.left = 0;
    desktop.top = 0;
    desktop.width = static_cast<int>(enclosing.width);
    desktop.height = static_cast<int>(enclosing.height);
    desktop.scale = count > 0 ? screens[0].backingScale : 1.0;
    m_current = current < 0 ? 0 : current;
    m_count = count;
    if (!m_observer) {
        m_observer = qxplatform::addScreenObserver([this] {
            invalidate();
            triggerListeners();
        });
    }
}

void VMonitors::updateLocked() {
    if (m_count <= 0)
        updateImpl();
}

void VMonitors::update() {
    VLockHolder hold(m_lock);
    updateLocked();
}

void VMonitors::invalidate() {
    VLockHolder hold(m_lock);
    m_count = 0;
}

int VMonitors::getMonitorIndex(VPos pos) {
    VLockHolder hold(m_lock);
    updateLocked();
    return getMonitorIndex(pos, m_monitors, m_count);
}

int VMonitors::getMonitorIndex(VPos pos, const VMonitor* records, int count) {
    for (int i = 0; i < count; ++i) {
        const VMonitor& m = records[i];
        if (m.left <= pos.x && pos.x < m.left + m.width && m.top <= pos.y && pos.y < m.top + m.height)
            return i;
    }
    return -1;
}

VPos VMonitors::convertGlobalPosToRelative(PointOfReference reference, VPos pos) {
    VLockHolder hold(m_lock);
    updateLocked();
    if (reference == kCurrentDisplay)
        reference = m_current;
    if (reference < 0 || reference >= m_count)
        return pos;
    return VPos(pos.x - m_monitors[reference].left, pos.y - m_monitors[reference].top);
}

VPos VMonitors::convertRelativePosToGlobal(PointOfReference reference, VPos pos) {
    VLockHolder hold(m_lock);
    updateLocked();
    if (reference == kCurrentDisplay)
        reference = m_current;
    if (reference < 0)
        return pos;
    if (reference >= m_count)
        reference = 0;
    return VPos(pos.x + m_monitors[reference].left, pos.y + m_monitors[reference].top);
}

VString VMonitors::pointOfReference2String(PointOfReference reference) {
    switch (reference) {
    case kCurrentDisplay:
        return "current display";
    case kDesktop:
        return "desktop";
    case 0:
        return "primary display";
    default:
        if (reference >= 1 && reference <= 7)
            return VString::format("display %d", reference + 1);
        return VString();
    }
}

void VMonitors::triggerListeners() {
    VList<Listener*> listeners;
    {
        // Called from the notification thread: a snapshot, so no listener runs under the lock.
        VLockHolder hold(m_lock);
        for (int i = 0; i < m_listeners.getCount(); ++i)
            listeners.add(m_listeners[i]);
    }
    for (int i = listeners.getCount() - 1; i >= 0; --i)
        listeners[i]->onMonitorsChanged();
}

VMonitor VMonitors::getMonitor(int index) {
    VLockHolder hold(m_lock);
    updateLocked();
    return index >= 0 && index < 10 ? m_monitors[index] : VMonitor();
}

int VMonitors::getMonitorCount() {
    VLockHolder hold(m_lock);
    updateLocked();
    return m_count;
}

int VMonitors::getCurrentMonitorIndex() {
    VLockHolder hold(m_lock);
    updateLocked();
    return m_current;
}

}  // namespace Vesk
