// MyTargetWindow: the screen-position picker of the mouse action editor. It runs a
// TargetWindow and turns its reports into front-end event records (19 while the pointer moves,
// 20 for the pick, 21 for a cancel), with positions relative to a chosen display. The natives
// of MouseJNI start, steer and end the one picker of the process through the functions below;
// they also pack positions and sizes for Java.
#pragma once

#include <atomic>
#include <cstdint>

#include "system/targetwindow.h"
#include "system/vmonitors.h"

namespace Tr {

// One picker. Threading: the listener operations run on the capture thread and read the id,
// the convert flag and the point of reference atomically, so a native may change the point of
// reference (or silence the picker) on its own thread at any time. They post only into the
// facade's event queue, which any thread may write.
class MyTargetWindow : public Vesk::TargetWindow, public Vesk::TargetWindow::Listener {
public:
    // windowMode: pick a window instead of a position (not offered on this platform).
    MyTargetWindow(int id, int first, int second, int convert, Vesk::VMonitors::PointOfReference pointOfReference,
                   int windowMode = 0);
    ~MyTargetWindow() override;

    void onTargetWindowSelecting(Vesk::VPos position) override;
    void onTargetWindowSelected(const Vesk::VString& name, Vesk::VPos position, Vesk::VSize size,
                                void* window) override;
    void onTargetWindowCanceled() override;

    int getId() const { return m_id.load(); }
    // -1 silences the listener.
    void setId(int id) { m_id.store(id); }
    void setPointOfReference(Vesk::VMonitors::PointOfReference pointOfReference)
    {
        m_pointOfReference.store(pointOfReference);
    }
    Vesk::VMonitors::PointOfReference getPointOfReference() const { return m_pointOfReference.load(); }

private:
    // The position as it is posted: relative to the point of reference when converting.
    Vesk::VPos postedPosition(Vesk::VPos position) const;

    std::atomic<int> m_id;
    const int m_first;
    const int m_second;
    const int m_convert;
    std::atomic<int> m_pointOfReference;
};

// ---- The process's one picker ----
// Threading: any thread; one lock orders the natives among themselves. Ending a picker cancels
// its capture, which waits until a report in progress on the capture thread has returned, and
// only then deletes it: no report ever reaches a deleted picker, and no fixed pause stands in
// for that wait.

// Ends a running picker without an event, then starts a new one; whether the global mouse
// capture started. windowMode pickers never capture on this platform (false).
bool startTargetPicker(Vesk::VMonitors::PointOfReference pointOfReference, int id, int first, int second,
                       int windowMode);
// Changes the running picker's point of reference; nothing without one.
void setTargetPickerPointOfReference(Vesk::VMonitors::PointOfReference pointOfReference);
// Ends the running picker without an event; nothing without one.
void stopTargetPicker();
// Whether a picker is kept (running, or finished and not yet replaced).
bool hasTargetPicker();

// ---- Packing for Java ----
// x in the high 32 bits, y in the low 32 bits as a two's-complement value. Computed on unsigned
// values: shifting a negative number would be undefined.
int64_t packScreenPosition64(Vesk::VPos position);
// x shifted left by 16 bits with the low 16 bits of y (a size likewise: width and height),
// wrapped to 32 bits the same way.
int32_t packScreenPosition32(int high, int low);

}  // namespace Tr
