// TrayIconSupport: the front end's side of the tray icon. It owns the one TrayIcon, fills its
// menu (the product's name and version, "Show", "Minimize", "Quit") and turns menu choices and
// double clicks into front-end event records (type 26, the item id first) that the Java front
// end polls and acts on.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "frontend/trayicon.h"

namespace Tr {

// One per process, made by the setTrayIcon native and deleted by the delete native.
// Threading: the listener calls arrive on the main thread; posting a record is safe from any
// thread. The tray icon itself is reached by the natives from the front end's thread.
class TrayIconSupport : public TrayIcon::Listener {
public:
    // Menu item ids, as the front end knows them.
    enum { IdTitle = 0, IdShow = 1, IdQuit = 2, IdMinimize = 3 };
    // The record type of a tray menu choice.
    static constexpr int TrayMenuEventType = 26;

    // Tool tip: the facade's full name and version (empty without facade); menu on.
    TrayIconSupport();
    ~TrayIconSupport() override = default;

    TrayIcon& getTrayIcon() { return m_trayIcon; }
    // A notification for the balloon, titled with the product's full name: "<br>" and "<br/>"
    // (exact case) become line breaks; texts of calls in a row pile up as lines.
    void displayBalloonText(const Vesk::VString& text);

    void OnTrayIconLeftDoubleClick(TrayIcon* icon) override;
    void OnTrayIconBalloonTipClicked(TrayIcon* icon) override;
    void OnTrayIconPopulatePopupMenu(TrayIcon* icon, VMenu& menu) override;
    void OnTrayIconMenuSelected(TrayIcon* icon, int id) override;

private:
    TrayIcon m_trayIcon;
};

// The process's one support object, held by the tray natives. Created by the first setTrayIcon
// and destroyed by the delete native (which hides the icon first). The front end calls the
// natives on its own thread, but the delete native may also run in a shutdown hook on another:
// the natives reach the object through a TrayIconSupportHold, and deleting it waits for the
// holds taken.
TrayIconSupport* getTrayIconSupport();
TrayIconSupport* makeTrayIconSupport();
void deleteTrayIconSupport();

// A native's hold on the support object (null when there is none): it stays alive until the
// hold ends. A hold may wait for the main thread (showing the icon does); nothing on the main
// thread takes a hold.
class TrayIconSupportHold {
public:
    TrayIconSupportHold();
    TrayIconSupportHold(const TrayIconSupportHold&) = delete;
    TrayIconSupportHold& operator=(const TrayIconSupportHold&) = delete;
    TrayIconSupport* get() const { return m_support; }

private:
    std::shared_lock<std::shared_mutex> m_lock;
    TrayIconSupport* m_support;
};

}  // namespace Tr
