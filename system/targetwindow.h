// TargetWindow: lets the user point at a place on the screen. While selecting it follows the
// mouse system-wide and reports each position; the next left click, or Enter at the last
// position, is the choice, Escape cancels. Window lookups have no implementation here.
#pragma once

#include <atomic>

#include "base/vstring.h"
#include "system/input_capture_mac.h"
#include "system/vmonitors.h"

namespace Vesk {

// Threading contract: callbacks arrive on the capture thread; startSelecting, cancel and
// destruction on the front end's threads. The listener pointer is atomic so a destructor that
// clears it is seen at once; the capture's owner lock makes sure no callback still runs once
// the picker has unregistered.
class TargetWindow : private Tr::MsgCapture_MouseListener, private Tr::MsgCapture_KeyListener {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onTargetWindowSelecting(VPos position) = 0;
        virtual void onTargetWindowSelected(const VString& windowName, VPos position, VSize size,
                                            void* windowHandle) = 0;
        virtual void onTargetWindowCanceled() = 0;
    };

    // flag1 has no effect on this platform; flag2 asks for window selection, which this
    // platform does not offer.
    TargetWindow(Listener* listener, int flag1, int flag2);
    ~TargetWindow() override;
    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    bool startSelecting();
    bool cancel();
    void onMouseLeftClick(VPos position);
    void onMouseMove(VPos position);

    VString getFullWindowName(void* window, int flag);
    VString getFullWindowPath(void* window, int flag);
    void* findTargetWindow(const VString& name, int flag);
    bool getWindowSize(void* window, VPos& position, VSize& size);

private:
    void OnGlobalMouseButton(bool down, int button, int clickCount, int x, int y) override;
    void OnGlobalMouseMove(int x, int y) override;
    void OnGlobalMouseWheel(int delta, int horizontal, int x, int y) override;
    void OnGlobalKey(const Tr::TKeyData& key) override;

    void* mouseOwner() { return static_cast<Tr::MsgCapture_MouseListener*>(this); }
    void* keyOwner() { return static_cast<Tr::MsgCapture_KeyListener*>(this); }

    std::atomic<Listener*> m_listener;
    int m_flag2;
    VPos m_lastPosition;  // touched only on the capture thread once selecting
};

}  // namespace Vesk
