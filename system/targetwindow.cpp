#include "system/targetwindow.h"

namespace Vesk {

using Tr::MsgCaptureManager;

// flag1 has no effect on this platform: it is not kept.
TargetWindow::TargetWindow(Listener* listener, int /*flag1*/, int flag2)
    : m_listener(listener), m_flag2(flag2) {}

TargetWindow::~TargetWindow() {
    m_listener = nullptr;
    // Only a picker that registered needs the manager; creating it here could throw after the
    // shutdown deleted it.
    if (MsgCaptureManager::IsInstanceAllocated())
        cancel();
}

bool TargetWindow::startSelecting() {
    if (m_flag2)
        return false;
    MsgCaptureManager* capture = MsgCaptureManager::instance();
    const bool mouse = capture->start(MsgCaptureManager::MOUSE, mouseOwner());
    capture->start(MsgCaptureManager::KEYBOARD, keyOwner());
    return mouse;
}

bool TargetWindow::cancel() {
    MsgCaptureManager* capture = MsgCaptureManager::instance();
    capture->stop(MsgCaptureManager::MOUSE, mouseOwner());
    return capture->stop(MsgCaptureManager::KEYBOARD, keyOwner());
}

void TargetWindow::onMouseMove(VPos position) {
    if (Listener* listener = m_listener.load())
        listener->onTargetWindowSelecting(position);
}

void TargetWindow::onMouseLeftClick(VPos position) {
    Listener* listener = m_listener.load();
    if (!listener)
        return;
    listener->onTargetWindowSelecting(position);
    listener->onTargetWindowSelected(VString(), position, VSize(0, 0), nullptr);
    cancel();  // selecting ends with the first click
}

VString TargetWindow::getFullWindowName(void*, int) { return VString(); }

VString TargetWindow::getFullWindowPath(void*, int) { return VString(); }

void* TargetWindow::findTargetWindow(const VString&, int) { return nullptr; }

bool TargetWindow::getWindowSize(void*, VPos&, VSize&) { return false; }

// Hot path: every mouse move while selecting.
void TargetWindow::OnGlobalMouseMove(int x, int y) {
    m_lastPosition = VPos(x, y);
    onMouseMove(m_lastPosition);
}

void TargetWindow::OnGlobalMouseButton(bool down, int button, int, int x, int y) {
    if (!down || button != 0)
        return;
    m_lastPosition = VPos(x, y);
    onMouseLeftClick(m_lastPosition);
}

void TargetWindow::OnGlobalMouseWheel(int, int, int, int) {}

void TargetWindow::OnGlobalKey(const Tr::TKeyData& key) {
    if (key.extended || !key.down)
        return;
    if (key.virtualKey == 13) {
        onMouseLeftClick(m_lastPosition);
    } else if (key.virtualKey == 27) {
        if (Listener* listener = m_listener.load())
            listener->onTargetWindowCanceled();
        cancel();
    }
}

}  // namespace Vesk
