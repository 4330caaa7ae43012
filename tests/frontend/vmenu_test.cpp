#include "frontend/vmenu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/trayicon.h"
#include "platform/native_menus.h"

namespace {

using Tr::VMenu;

// The menu's items as "text" (or "text#id" where the id matters), comma-separated; submenus in
// brackets.
std::string describe(const VMenu& menu)
{
    std::string out;
    for (int i = 0; i < menu.getItemCount(); ++i) {
        const VMenu* item = menu.getItem(i);
        out += (i ? "," : "") + std::string(item->getText().c_str());
        if (item->isSubMenu())
            out += "[" + describe(*item) + "]";
    }
    return out;
}

TEST(VMenu, SeparatorsInsertionsMovesAndRemovals)
{
    struct Case {
        const char* what;
        const char* start;  // comma-separated texts
        std::function<int(VMenu&)> edit;
        const char* expected;
        int result;  // what edit returns (-1: nothing to check)
    };
    VMenu foreign;
    foreign.addItem("X", 9, 0, 1);
    const std::vector<Case> cases = {
        {"separator on an empty menu", "", [](VMenu& m) { m.addSeparator(); return -1; }, "", -1},
        {"two separators in a row", "A", [](VMenu& m) { m.addSeparator(); m.addSeparator(); return -1; }, "A,-", -1},
        {"separator after items", "A,B", [](VMenu& m) { m.addSeparator(); m.addItem("C", 1, 0, 1); return -1; }, "A,B,-,C", -1},
        {"inserted separator is not checked", "A,-", [](VMenu& m) { m.insertSeparator(1); return -1; }, "A,-,-", -1},
        {"insert at a negative index", "A,B", [](VMenu& m) { m.insertItem(-5, "N", 1, 0, 1); return -1; }, "N,A,B", -1},
        {"insert at the count appends", "A,B", [](VMenu& m) { m.insertItem(2, "N", 1, 0, 1); return -1; }, "A,B,N", -1},
        {"insert past the end appends", "A,B", [](VMenu& m) { m.insertItem(40, "N", 1, 0, 1); return -1; }, "A,B,N", -1},
        {"insert in the middle", "A,B,C", [](VMenu& m) { m.insertItem(1, "N", 1, 0, 1); return -1; }, "A,N,B,C", -1},
        {"move to 99 goes last", "A,B,C", [](VMenu& m) { return m.move(m.getItem(0), 99); }, "B,C,A", 1},
        {"move to a negative index goes first", "A,B,C", [](VMenu& m) { return m.move(m.getItem(2), -4); }, "C,A,B", 1},
        {"move backwards shifts the items between", "A,B,C,D", [](VMenu& m) { return m.move(m.getItem(3), 1); }, "A,D,B,C", 1},
        {"move forwards shifts the items between", "A,B,C,D", [](VMenu& m) { return m.move(m.getItem(0), 2); }, "B,C,A,D", 1},
        {"move of another menu's item", "A,B,C", [&](VMenu& m) { return m.move(foreign.getItem(0), 0); }, "A,B,C", 0},
        {"remove a child", "A,B,C", [](VMenu& m) { return m.remove(m.getItem(1)); }, "A,C", 1},
        {"remove another menu's item", "A,B", [&](VMenu& m) { return m.remove(foreign.getItem(0)); }, "A,B", 0},
        {"submenu", "A", [](VMenu& m) { m.addSubmenu("S")->addItem("T", 2, 0, 1); return -1; }, "A,S[T]", -1},
    };
    for (const Case& c : cases) {
        VMenu menu("root");
        std::string start = c.start;
        for (size_t pos = 0; !start.empty() && pos != std::string::npos;) {
            const size_t comma = start.find(',', pos);
            menu.addItem(start.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos).c_str(), 0, 0, 1);
            pos = comma == std::string::npos ? comma : comma + 1;
        }
        const int result = c.edit(menu);
        EXPECT_EQ(describe(menu), c.expected) << c.what;
        if (c.result >= 0) {
            EXPECT_EQ(result, c.result) << c.what;
        }
    }
    EXPECT_EQ(describe(foreign), "X");
}

TEST(VMenu, KindsOfItems)
{
    VMenu menu;
    menu.addItem("-", 0, 0, 1);
    VMenu* sub = menu.addSubmenu("-");
    sub->addItem("T", 1, 0, 1);
    menu.addItem("C", 3, 1, 0);
    EXPECT_TRUE(menu.getItem(0)->isSeparator());
    EXPECT_FALSE(menu.getItem(0)->isSubMenu());
    EXPECT_FALSE(menu.getItem(1)->isSeparator()) << "a submenu titled - is no separator";
    EXPECT_TRUE(menu.getItem(1)->isSubMenu());
    EXPECT_EQ(menu.getItem(2)->getId(), 3);
    EXPECT_EQ(menu.getItem(2)->isChecked(), 1);
    EXPECT_EQ(menu.getItem(2)->isEnabled(), 0);
}

TEST(VMenu, ADeepCopyIsAnIndependentTree)
{
    VMenu source("root");
    source.addItem("A", 1, 1, 0);
    source.addSubmenu("S")->addItem("T", 2, 0, 1);
    auto* copy = new VMenu(source, 1);
    EXPECT_EQ(describe(*copy), "A,S[T]");
    EXPECT_EQ(copy->getItem(0)->getId(), 1);
    EXPECT_EQ(copy->getItem(0)->isChecked(), 1);
    EXPECT_EQ(copy->getItem(0)->isEnabled(), 0);
    EXPECT_NE(copy->getItem(1), source.getItem(1));
    copy->getItem(1)->addItem("U", 3, 0, 1);
    delete copy;
    EXPECT_EQ(describe(source), "A,S[T]") << "the source keeps its children";

    VMenu shallow(source, 0);
    EXPECT_EQ(shallow.getItemCount(), 0);
    EXPECT_STREQ(shallow.getText().c_str(), "root");
    VMenu target;
    target.addItem(source, 1);
    EXPECT_EQ(describe(target), "root[A,S[T]]");
}

// Records what a tray icon's listener hears.
struct MenuChoiceRecorder : Tr::TrayIcon::Listener {
    void OnTrayIconLeftDoubleClick(Tr::TrayIcon*) override {}
    void OnTrayIconBalloonTipClicked(Tr::TrayIcon*) override {}
    void OnTrayIconPopulatePopupMenu(Tr::TrayIcon*, VMenu&) override {}
    void OnTrayIconMenuSelected(Tr::TrayIcon* icon, int id) override { chosen.push_back({icon, id}); }
    std::vector<std::pair<Tr::TrayIcon*, int>> chosen;
};

TEST(VMenu, ConvertsIntoAPlatformMenuWhoseChoicesReachTheAssociatedTrayIcon)
{
    VMenu menu("Title");
    menu.addItem("Plain", 4, 0, 1);
    menu.addItem("Checked", 5, 1, 1);
    menu.addItem("Disabled", 6, 0, 0);
    menu.addSeparator();
    menu.addSubmenu("More")->addItem("Deep", 7, 1, 1);

    qxplatform::NativeMenu native("old");
    native.addItem("stale", 1);
    native.addItem("stale too", 2);
    EXPECT_EQ(menu.toNative(&native), &native);
    ASSERT_EQ(native.itemCount(), 5) << "the old items were replaced";
    EXPECT_FALSE(native.autoenablesItems());
    struct Expect {
        const char* title;
        bool separator;
        int tag, state;
        bool enabled, targeted;
    } const expected[] = {
        {"Plain", false, 4, 0, true, true},   {"Checked", false, 5, 1, true, true},
        {"Disabled", false, 0, 0, false, false}, {"", true, 0, 0, false, false},
        {"More", false, 0, 0, true, true},
    };
    Tr::VMenuEventReceiver* receiver = Tr::VMenuEventReceiver::shared();
    ASSERT_NE(receiver, nullptr);
    for (int i = 0; i < 5; ++i) {
        const qxplatform::NativeMenuItem& item = native.item(i);
        EXPECT_EQ(item.title, expected[i].title) << i;
        EXPECT_EQ(item.separator, expected[i].separator) << i;
        EXPECT_EQ(item.tag, expected[i].tag) << i;
        EXPECT_EQ(item.state, expected[i].state) << i;
        EXPECT_EQ(item.enabled, expected[i].enabled) << i;
        EXPECT_EQ(item.target != nullptr, expected[i].targeted) << i;
    }
    ASSERT_NE(native.item(4).submenu, nullptr);
    EXPECT_EQ(native.item(4).submenu->title(), "More");
    ASSERT_EQ(native.item(4).submenu->itemCount(), 1);
    EXPECT_EQ(native.item(4).submenu->item(0).state, 1);

    MenuChoiceRecorder recorder;
    Tr::TrayIcon icon;
    icon.setListener(&recorder);
    receiver->setAssociatedTrayIcon(&icon);
    EXPECT_FALSE(native.chooseItemForTesting(2)) << "a disabled item cannot be chosen";
    EXPECT_FALSE(native.chooseItemForTesting(3)) << "nor a separator";
    EXPECT_TRUE(recorder.chosen.empty());
    EXPECT_TRUE(native.chooseItemForTesting(1));
    ASSERT_EQ(recorder.chosen.size(), 1u);
    EXPECT_EQ(recorder.chosen[0].first, &icon);
    EXPECT_EQ(recorder.chosen[0].second, 5);
    EXPECT_EQ(receiver->selectedID(), 5);
    EXPECT_EQ(native.cancelTrackingCount(), 1) << "choosing closes the menu";
    EXPECT_TRUE(native.item(4).submenu->chooseItemForTesting(0));
    EXPECT_EQ(recorder.chosen.back().second, 7);
    receiver->setAssociatedTrayIcon(nullptr);

    std::unique_ptr<qxplatform::NativeMenu> made(menu.toNative(nullptr));
    EXPECT_EQ(made->title(), "Title");
    EXPECT_EQ(made->itemCount(), 5);
}

}  // namespace
