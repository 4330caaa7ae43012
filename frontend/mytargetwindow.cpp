#include "frontend/mytargetwindow.h"

#include <mutex>

#include "engine/qx_event_queue.h"
#include "frontend/qx_highlevel.h"

using Vesk::VPos;
using Vesk::VSize;
using Vesk::VString;

namespace Tr {

namespace {

// The running picker and the lock that orders the natives that replace or end it. The capture
// thread never takes this lock, so ending a picker under it cannot wait for a report that waits
// for the lock.
std::mutex g_targetPickerLock;
MyTargetWindow* myTargetWindow = nullptr;

// The facade's records, when there is a facade (none is made for a picker's report).
TGUICallbacks* pickerRecords()
{
    if (!QXHighLevel::isInstanceAllocated())
        return nullptr;
    QXHighLevel* facade = QXHighLevel::instance();
    return facade ? &facade->getEventQueue().getCallbacks() : nullptr;
}

// Cancels the picker's capture (waiting for a report in progress) and deletes it. Under the lock.
void endTargetPickerLocked()
{
    MyTargetWindow* picker = myTargetWindow;
    if (!picker)
        return;
    myTargetWindow = nullptr;
    picker->setId(-1);
    picker->cancel();
    delete picker;
}

}  // namespace

MyTargetWindow::MyTargetWindow(int id, int first, int second, int convert,
                               Vesk::VMonitors::PointOfReference pointOfReference, int windowMode)
    : Vesk::TargetWindow(this, 0, windowMode),
      m_id(id),
      m_first(first),
      m_second(second),
      m_convert(convert),
      m_pointOfReference(pointOfReference)
{
}

MyTargetWindow::~MyTargetWindow() = default;

VPos MyTargetWindow::postedPosition(VPos position) const
{
    if (!m_convert)
        return position;
    return Vesk::VMonitors::instance()->convertGlobalPosToRelative(m_pointOfReference.load(), position);
}

void MyTargetWindow::onTargetWindowSelecting(VPos position)
{
    const int id = m_id.load();
    TGUICallbacks* records = pickerRecords();
    if (id < 0 || !records)
        return;
    const VPos posted = postedPosition(position);
    records->enqueue(qvTargetPicking, id, m_first, m_second, packScreenPosition32(posted.x, posted.y), 0);
}

void MyTargetWindow::onTargetWindowSelected(const VString& name, VPos position, VSize size, void*)
{
    const int id = m_id.load();
    TGUICallbacks* records = pickerRecords();
    if (id < 0 || !records)
        return;
    const VPos posted = postedPosition(position);
    // The id stays: the capture ends by itself after a pick, and the picker is kept until the
    // next start or stop.
    records->enqueue(qvTargetPicked, id, m_first, m_second, packScreenPosition32(posted.x, posted.y),
                     packScreenPosition32(size.width, size.height), name);
}

void MyTargetWindow::onTargetWindowCanceled()
{
    const int id = m_id.load();
    TGUICallbacks* records = pickerRecords();
    if (id < 0 || !records)
        return;
    records->enqueue(qvTargetCancelled, id, m_first, m_second, 0, 0);
    m_id.store(-1);
}

bool startTargetPicker(Vesk::VMonitors::PointOfReference pointOfReference, int id, int first, int second,
                       int windowMode)
{
    std::lock_guard<std::mutex> hold(g_targetPickerLock);
    endTargetPickerLocked();
    // Window mode posts desktop positions as they are.
    myTargetWindow = windowMode ? new MyTargetWindow(id, first, second, 0, Vesk::VMonitors::kDesktop, 1)
                                : new MyTargetWindow(id, first, second, 1, pointOfReference, 0);
    return myTargetWindow->startSelecting();
}

void setTargetPickerPointOfReference(Vesk::VMonitors::PointOfReference pointOfReference)
{
    std::lock_guard<std::mutex> hold(g_targetPickerLock);
    if (myTargetWindow)
        myTargetWindow->setPointOfReference(pointOfReference);
}

void stopTargetPicker()
{
    std::lock_guard<std::mutex> hold(g_targetPickerLock);
    endTargetPickerLocked();
}

bool hasTargetPicker()
{
    std::lock_guard<std::mutex> hold(g_targetPickerLock);
    return myTargetWindow != nullptr;
}

int64_t packScreenPosition64(VPos position)
{
    const uint64_t high = static_cast<uint32_t>(position.x);
    const uint64_t low = static_cast<uint32_t>(position.y);
    return static_cast<int64_t>((high << 32) | low);
}

int32_t packScreenPosition32(int high, int low)
{
    const uint32_t packed = (static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFFu);
    return static_cast<int32_t>(packed);
}

}  // namespace Tr
