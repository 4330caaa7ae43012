#include "platform/native_menus.h"

namespace qxplatform {

NativeMenuItem& NativeMenu::addItem(const std::string& title, int tag)
{
    m_items.push_back(std::make_unique<NativeMenuItem>());
    m_items.back()->title = title;
    m_items.back()->tag = tag;
    return *m_items.back();
}

NativeMenuItem& NativeMenu::addSeparator()
{
    m_items.push_back(std::make_unique<NativeMenuItem>());
    m_items.back()->separator = true;
    m_items.back()->enabled = false;
    return *m_items.back();
}

bool NativeMenu::chooseItemForTesting(int index)
{
    if (index < 0 || index >= itemCount())
        return false;
    NativeMenuItem& chosen = *m_items[index];
    if (chosen.separator || !chosen.enabled || !chosen.target || chosen.submenu)
        return false;
    chosen.target->menuItemInvoked(*this, chosen);
    return true;
}

}  // namespace qxplatform
