// Stand-in for the platform's menus (NSMenu and NSMenuItem on macOS): a menu is a titled list of
// items, each a separator or a command with a title, a tag, an enabled state, a check state, an
// optional submenu and an optional target that hears the item's action. Nothing is drawn on
// Linux: tests open a menu (its delegate is asked to fill it) and choose items as a user would.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qxplatform {

class NativeMenu;
struct NativeMenuItem;

// Hears the action of the items it is the target of.
class NativeMenuTarget {
public:
    virtual ~NativeMenuTarget() = default;
    virtual void menuItemInvoked(NativeMenu& menu, NativeMenuItem& item) = 0;
};

// Asked to bring the menu up to date just before it opens.
class NativeMenuDelegate {
public:
    virtual ~NativeMenuDelegate() = default;
    virtual void menuNeedsUpdate(NativeMenu& menu) = 0;
};

struct NativeMenuItem {
    bool separator = false;
    std::string title;
    int tag = 0;
    bool enabled = true;
    int state = 0;                          // 1 shows a check mark
    NativeMenuTarget* target = nullptr;     // none: choosing the item reports nothing
    std::unique_ptr<NativeMenu> submenu;    // owned by the item
};

// Threading: the platform's menus belong to the main thread; this stand-in takes no lock.
class NativeMenu {
public:
    explicit NativeMenu(std::string title) : m_title(std::move(title)) {}

    const std::string& title() const { return m_title; }
    void setAutoenablesItems(bool on) { m_autoenables = on; }
    bool autoenablesItems() const { return m_autoenables; }
    void setDelegate(NativeMenuDelegate* delegate) { m_delegate = delegate; }
    NativeMenuDelegate* delegate() const { return m_delegate; }

    NativeMenuItem& addItem(const std::string& title, int tag);
    NativeMenuItem& addSeparator();
    void removeAllItems() { m_items.clear(); }
    // Attaches the submenu to the item, which owns it from then on.
    void setSubmenu(std::unique_ptr<NativeMenu> submenu, NativeMenuItem& item) { item.submenu = std::move(submenu); }
    // Closes the menu while it is open (after an item was chosen).
    void cancelTracking() { ++m_cancelTrackingCount; }

    int itemCount() const { return static_cast<int>(m_items.size()); }
    NativeMenuItem& item(int index) { return *m_items[index]; }
    const NativeMenuItem& item(int index) const { return *m_items[index]; }

    // --- Test surface ---------------------------------------------------------------------
    // Opens the menu as a click would: the delegate is asked to update it first.
    void openForTesting()
    {
        if (m_delegate)
            m_delegate->menuNeedsUpdate(*this);
    }
    // Chooses the item at the index as a user would: only an enabled, non-separator item with
    // a target reports its action. False when nothing was reported.
    bool chooseItemForTesting(int index);
    int cancelTrackingCount() const { return m_cancelTrackingCount; }

private:
    std::string m_title;
    bool m_autoenables = true;
    NativeMenuDelegate* m_delegate = nullptr;
    std::vector<std::unique_ptr<NativeMenuItem>> m_items;
    int m_cancelTrackingCount = 0;
};

}  // namespace qxplatform
