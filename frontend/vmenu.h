// VMenu: a small portable menu tree. The tray icon's listener fills one each time the tray menu
// opens; toNative turns it into a platform menu whose item choices come back by item id through
// one shared receiver (VMenuEventReceiver), which hands them to the tray icon whose menu is open.
#pragma once

#include <atomic>

#include "base/vownedlist.h"
#include "base/vstring.h"
#include "platform/native_menus.h"


namespace Tr {

class TrayIcon;

// A VMenu is one item and, at the same time, the list of its sub-items, which it owns. An item
// with children is a submenu titled with its text; one without is a command, or a separator
// when its text is "-". The root's own text is the platform menu's title; its id and flags are
// not used.
// Threading: none; the tray icon builds and converts menus on the main thread.
class VMenu : public Vesk::VOwnedList<VMenu*> {
public:
    VMenu() = default;
    explicit VMenu(const Vesk::VString& text) : m_text(text) {}
    VMenu(const Vesk::VString& text, int id, int checked, int enabled)
        : m_text(text), m_id(id), m_checked(checked), m_enabled(enabled) {}
    // Copies text, id and flags; with deep, also deep copies of all children in order.
    VMenu(const VMenu& source, int deep);

    void addItem(const Vesk::VString& text, int id, int checked, int enabled);
    void addItem(const VMenu& source, int deep);
    // An index at or past the end appends; a negative one inserts at 0.
    void insertItem(int index, const Vesk::VString& text, int id, int checked, int enabled);
    // Appends an enabled item with id 0 and returns it for the caller to fill.
    VMenu* addSubmenu(const Vesk::VString& text);
    // Appends a separator, except to an empty menu or after a separator.
    void addSeparator();
    // Inserts a separator with no check against its neighbours.
    void insertSeparator(int index);
    // remove(item), inherited: removes and deletes a direct child; 1 when removed, 0 when it
    // is no child.
    // Moves a direct child to the index (clamped to the list), shifting the items between; 1
    // when moved, 0 when it is no child.
    int move(VMenu* item, int newIndex);

    int getItemCount() const { return this->getCount(); }
    // The caller keeps the index in range.
    VMenu* getItem(int index) const { return (*this)[index]; }
    int isSeparator() const { return getItemCount() == 0 && m_text == "-"; }
    int isSubMenu() const { return getItemCount() > 0; }

    const Vesk::VString& getText() const { return m_text; }
    int getId() const { return m_id; }
    int isChecked() const { return m_checked; }
    int isEnabled() const { return m_enabled; }

    // Fills the given platform menu (emptied first) or, without one, a new one titled with
    // this item's text, which the caller then owns. Enabled items report to the shared
    // receiver, made on the first call; disabled ones have no target and cannot report.
    qxplatform::NativeMenu* toNative(qxplatform::NativeMenu* nativeMenu) const;

private:
    Vesk::VString m_text;
    int m_id = 0;
    int m_checked = 0;
    int m_enabled = 1;
};

// The one receiver of the choices of every platform menu made by VMenu::toNative; made on the
// first conversion and kept for the life of the process.
// Threading: menu choices and setAssociatedTrayIcon arrive on the main thread; the fields are
// atomic so that other threads may read them.
class VMenuEventReceiver : public qxplatform::NativeMenuTarget {
public:
    // Null until the first toNative.
    static VMenuEventReceiver* shared();

    // The tray icon whose menu is open: it hears the choices. Set each time its menu opens.
    void setAssociatedTrayIcon(TrayIcon* trayIcon) { m_associatedTrayIcon.store(trayIcon); }
    TrayIcon* associatedTrayIcon() const { return m_associatedTrayIcon.load(); }
    // The id of the item chosen last; -1 before any.
    int selectedID() const { return m_selectedID.load(); }
    const VMenu* vmenu() const { return m_vmenu; }

private:
    friend class VMenu;
    explicit VMenuEventReceiver(const VMenu* menu) : m_vmenu(menu) {}
    static VMenuEventReceiver* sharedOrMake(const VMenu* menu);
    // Remembers the item's id, closes the menu and tells the associated tray icon's listener.
    void menuItemInvoked(qxplatform::NativeMenu& menu, qxplatform::NativeMenuItem& item) override;

    const VMenu* m_vmenu;  // the menu passed at creation; not used afterwards
    std::atomic<TrayIcon*> m_associatedTrayIcon{nullptr};
    std::atomic<int> m_selectedID{-1};
};

}  // namespace Tr
