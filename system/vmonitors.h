// VMonitors: the connected displays in one global coordinate system (points, origin at the
// top-left corner of the rectangle enclosing all displays, y downwards), and conversion of
// positions between that system and a display. Read from the platform on first use and again
// after the display configuration changed. The capture and the mouse functions use it.
#pragma once

#include "base/vlist.h"
#include "system/autodelete.h"
#include "system/vclasses.h"

namespace Vesk {

struct VPos {
    int x = 0;
    int y = 0;
    VPos() = default;
    VPos(int px, int py) : x(px), y(py) {}
    bool operator==(const VPos& o) const { return x == o.x && y == o.y; }
    bool operator!=(const VPos& o) const { return !(*this == o); }
};

struct VSize {
    int width = 0;
    int height = 0;
    VSize() = default;
    VSize(int w, int h) : width(w), height(h) {}
    bool operator==(const VSize& o) const { return width == o.width && height == o.height; }
};

// One display in global coordinates (points) and its pixels per point.
class VMonitor {
public:
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;

    int getScaledWidth() const { return width; }
    int getScaledHeight() const { return height; }
    int getUnscaledWidth() const { return static_cast<int>(width * scale); }
    int getUnscaledHeight() const { return static_cast<int>(height * scale); }
    // Which record of the singleton this is (0 to 9); 0 for a record outside it.
    int getIndex() const;
    bool isCurrentMonitor() const;
};

// The display list singleton. Threading contract: any thread may call any operation; the
// re-entrant lock serialises reading the list and every read of the records, so the
// conversions and snapshots never see a list half rewritten. Invariant: records 0 to count-1
// are the displays, 8 the desktop; count 0 means the list is read at its next use.
class VMonitors : private AutoDelete {
public:
    using PointOfReference = int;
    enum : int { kCurrentDisplay = -2, kDesktop = -1, kMaxDisplays = 8, kDesktopRecord = 8 };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onMonitorsChanged() = 0;
    };

    static VMonitors* instance();
    static bool isInstanceAllocated();

    // Reads the list from the platform; callers hold the lock.
    void updateImpl();
    void invalidate();
    // Brings the list up to date when it is out of date.
    void update();
    VLock& getLock() { return m_lock; }

    int getMonitorIndex(VPos pos);
    static int getMonitorIndex(VPos pos, const VMonitor* records, int count);
    VPos convertGlobalPosToRelative(PointOfReference reference, VPos pos);
    VPos convertRelativePosToGlobal(PointOfReference reference, VPos pos);
    static VString pointOfReference2String(PointOfReference reference);
    void triggerListeners();

    // Copies taken under the lock after bringing the list up to date.
    VMonitor getMonitor(int index);
    int getMonitorCount();
    int getCurrentMonitorIndex();
    // The record itself, for getIndex and isCurrentMonitor; read its fields through getMonitor.
    const VMonitor* getRecord(int index) const { return &m_monitors[index]; }

private:
    VMonitors();
    ~VMonitors() override;
    void updateLocked();

    VMonitor m_monitors[10];
    int m_count = 0;
    int m_current = 0;
    VLock m_lock;
    VList<Listener*> m_listeners;
    int m_observer = 0;  // screen-change observer token, 0 until the list was first read
};

}  // namespace Vesk
