#include "frontend/vmenu.h"

#include <algorithm>

#include "frontend/trayicon.h"

namespace Tr {

namespace {
std::atomic<VMenuEventReceiver*> g_menuReceiver{nullptr};
}

VMenu::VMenu(const VMenu& source, int deep)
    : m_text(source.m_text), m_id(source.m_id), m_checked(source.m_checked), m_enabled(source.m_enabled)
{
    if (!deep)
        return;
    for (int i = 0; i < source.getItemCount(); ++i)
        add(new VMenu(*source.getItem(i), 1));
}

void VMenu::addItem(const Vesk::VString& text, int id, int checked, int enabled)
{
    add(new VMenu(text, id, checked, enabled));
}

void VMenu::addItem(const VMenu& source, int deep)
{
    add(new VMenu(source, deep));
}

void VMenu::insertItem(int index, const Vesk::VString& text, int id, int checked, int enabled)
{
    insert(index < 0 ? 0 : index, new VMenu(text, id, checked, enabled));
}

VMenu* VMenu::addSubmenu(const Vesk::VString& text)
{
    VMenu* sub = new VMenu(text, 0, 0, 1);
    add(sub);
    return sub;
}

void VMenu::addSeparator()
{
    const int count = getItemCount();
    if (count == 0 || getItem(count - 1)->isSeparator())
        return;
    addItem("-", 0, 0, 1);
}

void VMenu::insertSeparator(int index)
{
    insertItem(index, "-", 0, 0, 1);
}

int VMenu::move(VMenu* item, int newIndex)
{
    const int from = indexOf(item);
    if (from < 0)
        return 0;
    const int to = std::max(0, std::min(newIndex, getItemCount() - 1));
    // Shift the slots between by hand: removing through the list would delete the item.
    VMenu** slots = &(*this)[0];
    if (from < to)
        std::rotate(slots + from, slots + from + 1, slots + to + 1);
    else if (to < from)
        std::rotate(slots + to, slots + from, slots + from + 1);
    return 1;
}

qxplatform::NativeMenu* VMenu::toNative(qxplatform::NativeMenu* nativeMenu) const
{
    VMenuEventReceiver* receiver = VMenuEventReceiver::sharedOrMake(this);
    qxplatform::NativeMenu* menu = nativeMenu;
    if (menu)
        menu->removeAllItems();
    else
        menu = new qxplatform::NativeMenu(m_text.c_str());
    menu->setAutoenablesItems(false);
    for (int i = 0; i < getItemCount(); ++i) {
        const VMenu* child = getItem(i);
        if (child->isSeparator()) {
            menu->addSeparator();
            continue;
        }
        qxplatform::NativeMenuItem& item = menu->addItem(child->m_text.c_str(), 0);
        if (child->m_enabled) {
            item.target = receiver;
            item.tag = child->m_id;
        }
        item.enabled = child->m_enabled != 0;
        if (child->isSubMenu())
            menu->setSubmenu(std::unique_ptr<qxplatform::NativeMenu>(child->toNative(nullptr)), item);
        else
            item.state = child->m_checked ? 1 : 0;
    }
    return menu;
}

VMenuEventReceiver* VMenuEventReceiver::shared()
{
    return g_menuReceiver.load();
}

VMenuEventReceiver* VMenuEventReceiver::sharedOrMake(const VMenu* menu)
{
    VMenuEventReceiver* existing = g_menuReceiver.load();
    if (existing)
        return existing;
    // Kept for the life of the process: platform menu items keep pointing at it.
    auto* made = new VMenuEventReceiver(menu);
    if (g_menuReceiver.compare_exchange_strong(existing, made))
        return made;
    delete made;
    return existing;
}

void VMenuEventReceiver::menuItemInvoked(qxplatform::NativeMenu& menu, qxplatform::NativeMenuItem& item)
{
    m_selectedID.store(item.tag);
    menu.cancelTracking();
    TrayIcon* trayIcon = m_associatedTrayIcon.load();
    if (trayIcon) {
        if (TrayIcon::Listener* listener = trayIcon->getListener())
            listener->OnTrayIconMenuSelected(trayIcon, item.tag);
    }
}

}  // namespace Tr
