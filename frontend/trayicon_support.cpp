#include "frontend/trayicon_support.h"

#include <atomic>

#include "frontend/qx_highlevel.h"
#include "frontend/vmenu.h"

namespace Tr {

namespace {

Vesk::VString fullNameAndVersion()
{
    // Never makes a facade: the tray only describes the one that exists.
    return QXHighLevel::isInstanceAllocated() ? QXHighLevel::instance()->getFullNameAndVersion() : Vesk::VString();
}

}  // namespace

TrayIconSupport::TrayIconSupport()
{
    m_trayIcon.setTrayTip(fullNameAndVersion());
    m_trayIcon.setHasMenu(1);
    m_trayIcon.setListener(this);
    m_trayIcon.setBalloonIcon("trayicon_osx");
}

void TrayIconSupport::displayBalloonText(const Vesk::VString& text)
{
    const Vesk::VString lines = text.replaceAll("<br>", "\n").replaceAll("<br/>", "\n");
    m_trayIcon.displayBalloon(QXHighLevel::getFullName(), lines, Vesk::VString(), 10000);
}

void TrayIconSupport::OnTrayIconLeftDoubleClick(TrayIcon* icon)
{
    OnTrayIconMenuSelected(icon, IdShow);
}

void TrayIconSupport::OnTrayIconBalloonTipClicked(TrayIcon* icon)
{
    icon->displayBalloon("", "", "", 10000);
}

void TrayIconSupport::OnTrayIconPopulatePopupMenu(TrayIcon*, VMenu& menu)
{
    menu.addItem(fullNameAndVersion(), IdTitle, 0, 0);
    menu.addSeparator();
    menu.addItem("Show", IdShow, 0, 1);
    menu.addItem("Minimize", IdMinimize, 0, 1);
    menu.addItem("Quit", IdQuit, 0, 1);
}

void TrayIconSupport::OnTrayIconMenuSelected(TrayIcon*, int id)
{
    if (QXHighLevel::isInstanceAllocated())
        QXHighLevel::instance()->getEventQueue().getCallbacks().enqueue(TrayMenuEventType, id, 0, 0, 0, 0, "");
}

namespace {
std::atomic<TrayIconSupport*> g_trayIconSupport{nullptr};

// Shared by the holds, exclusive while the object is made or taken away.
std::shared_mutex& trayIconSupportMutex()
{
    static std::shared_mutex* mutex = new std::shared_mutex;  // never destroyed: used at exit
    return *mutex;
}
}  // namespace

TrayIconSupport* getTrayIconSupport()
{
    return g_trayIconSupport.load();
}

TrayIconSupport* makeTrayIconSupport()
{
    std::lock_guard<std::shared_mutex> hold(trayIconSupportMutex());
    TrayIconSupport* existing = g_trayIconSupport.load();
    if (existing)
        return existing;
    auto* made = new TrayIconSupport;
    g_trayIconSupport.store(made);
    return made;
}

void deleteTrayIconSupport()
{
    TrayIconSupport* gone;
    {
        // Waits for the holds taken: a native on another thread may be using the object.
        std::lock_guard<std::shared_mutex> hold(trayIconSupportMutex());
        gone = g_trayIconSupport.exchange(nullptr);
    }
    // Outside the lock: hiding the icon waits for the main thread and the balloon's timers.
    delete gone;
}

TrayIconSupportHold::TrayIconSupportHold()
    : m_lock(trayIconSupportMutex()), m_support(g_trayIconSupport.load())
{
}

}  // namespace Tr
