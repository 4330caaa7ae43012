// TrayIcon: the front end's one item in the system's menu bar: an icon with a tool tip, a menu
// that its listener fills each time it opens, and a balloon (a small popover under the icon)
// that gathers notification texts as lines and hides itself after a while. All changes of the
// menu bar item, its image and the balloon run on the main thread (platform/main_thread.h).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/vstring.h"

namespace Tr {

class VMenu;

// Threading: any thread may call the public operations. setVisible and setIcon hand their work
// to the main thread and wait for it; displayBalloon gathers the text on the calling thread and
// shows the balloon later from the timer manager's thread through the main thread. The pending
// balloon text, title and show flag are shared by the callers' threads, the timer thread and the
// main thread, and kept under the balloon lock. The tool tip and the menu switch are set on the
// calling thread, under the item lock the main thread takes while it shows the item.
// The listener is called on the main thread (clicks, the menu's filling, menu choices).
class TrayIcon {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnTrayIconLeftClick(TrayIcon*) {}
        virtual void OnTrayIconRightClick(TrayIcon*) {}
        virtual void OnTrayIconLeftDoubleClick(TrayIcon* icon) = 0;
        virtual void OnTrayIconRightDoubleClick(TrayIcon*) {}
        virtual void OnTrayIconBalloonTipClicked(TrayIcon* icon) = 0;
        virtual void OnTrayIconPopulatePopupMenu(TrayIcon* icon, VMenu& menu) = 0;
        virtual void OnTrayIconMenuSelected(TrayIcon* icon, int id) = 0;
    };
    class Impl;

    // How long requests are gathered into one balloon, and how long a balloon stays.
    static constexpr int BalloonGatherMs = 20;
    static constexpr int BalloonHideMs = 15000;

    TrayIcon();
    // Hides the item (waiting for the main thread) and frees the balloon and the menu.
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Shows or removes the menu bar item; waits for the main thread. Showing twice makes one.
    void setVisible(int visible);
    // Whether the menu bar item exists.
    int isVisible() const;
    // The image of the application resource of that name; a missing one is reported ("cannot
    // load tray icon image: %s") and leaves the icon without image. The second argument is
    // not used on this platform.
    void setIcon(const Vesk::VString& name, const Vesk::VString& unused = Vesk::VString());
    Vesk::VString getIconName() const;
    // Shows an image already loaded (an animation frame's): the name of the last image loaded
    // by name is forgotten, so setIcon loads it again. Waits for the main thread.
    void setIconImage(const std::string& image);
    // No effect on this platform.
    void setBalloonIcon(const Vesk::VString&, const Vesk::VString& = Vesk::VString()) {}
    void checkback() {}
    void showMenu() {}
    void setShowMenuOnBothMouseButtons(int) {}
    int isShowingMenuOnBothMouseButtons() const { return 0; }

    // Set on the item at once; a hidden icon gets it when shown.
    void setTrayTip(const Vesk::VString& tip);
    // With 1, a menu titled "tray" that the listener fills each time it opens; with 0 none.
    void setHasMenu(int hasMenu);
    int hasMenu() const;

    // Adds the trimmed text as a further line of the balloon (or, with a removal key, first
    // removes the pending lines that contain the key); an empty text without key hides the
    // balloon. Requests within the gathering time make one balloon, which hides after
    // BalloonHideMs whatever time-out is passed (the argument is not used).
    void displayBalloon(const Vesk::VString& title, const Vesk::VString& text, const Vesk::VString& removeKey,
                        unsigned timeoutMs);
    // Whether the system can show balloons at all (10.7 or later).
    int hasBalloonTips() const;

    void setListener(Listener* listener);
    Listener* getListener() const;
    int getTrayIconIndex() const { return m_index; }
    void setTrayIconIndex(int index) { m_index = index; }

    // --- Test surface ---------------------------------------------------------------------
    // The balloon text gathered and not yet shown or hidden.
    Vesk::VString getPendingBalloonTextForTesting() const;

private:
    std::atomic<Listener*> m_listener{nullptr};
    int m_index;
    std::unique_ptr<Impl> m_impl;  // last: made after, and gone before, the fields it reads
};

}  // namespace Tr
