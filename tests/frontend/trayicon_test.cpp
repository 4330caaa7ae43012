#include "frontend/trayicon.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/qx_highlevel.h"
#include "frontend/trayicon_animation.h"
#include "frontend/trayicon_support.h"
#include "frontend/vmenu.h"
#include "platform/image_data.h"
#include "platform/main_thread.h"
#include "platform/native_menus.h"
#include "platform/status_bar.h"
#include "system/vtimer.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/eventually.h"

namespace {

using qxplatform::PopoverRecord;
using Tr::TrayIcon;

// The balloon's timers run on a frozen clock that the test moves on.
class TrayBalloonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Vesk::VTimerManager::freezeClockForTesting(1000);
        icon.setVisible(1);
    }
    void TearDown() override { Vesk::VTimerManager::thawClockForTesting(); }

    // The popover of this test's icon, or an empty record when there is none.
    PopoverRecord popover() const
    {
        qxplatform::drainMainThreadForTesting();
        const std::vector<PopoverRecord> all = qxplatform::popoversForTesting();
        for (const PopoverRecord& p : all) {
            if (p.item && p.item == statusItem())
                return p;
        }
        return PopoverRecord();
    }
    qxplatform::StatusItem* statusItem() const
    {
        const auto items = qxplatform::statusBarItemsForTesting();
        return items.empty() ? nullptr : items.back();
    }
    bool shownWithText(const std::string& text) const
    {
        return qxtest::eventually([&] {
            const PopoverRecord p = popover();
            return p.shown && p.content.text == text;
        });
    }
    bool hidden() const
    {
        return qxtest::eventually([&] { return !popover().shown; });
    }
    void gather() { Vesk::VTimerManager::advanceClockForTesting(TrayIcon::BalloonGatherMs); }

    TrayIcon icon;
};

TEST_F(TrayBalloonTest, RequestsWithinTheGatheringTimeMakeOneBalloonOfLines)
{
    icon.displayBalloon("Title", "  A ", "", 10000);
    icon.displayBalloon("Title", "B", "", 10000);
    EXPECT_FALSE(popover().shown) << "nothing before the gathering time is over";
    gather();
    ASSERT_TRUE(shownWithText("A\nB"));
    EXPECT_EQ(popover().content.title, "Title");
    EXPECT_EQ(popover().timesShown, 1);

    icon.displayBalloon("Other", "", "A", 10000);
    gather();
    ASSERT_TRUE(shownWithText("B")) << "the removal key took the line A";
    EXPECT_EQ(popover().content.title, "Other");
}

TEST_F(TrayBalloonTest, AHideOnItsWayToTheMainThreadKeepsALaterRequest)
{
    // The main thread is kept busy, so the gathering timer's hide waits for it.
    std::mutex gateMutex;
    std::condition_variable gateCond;
    bool open = false;
    qxplatform::runOnMainThread([&] {
        std::unique_lock<std::mutex> hold(gateMutex);
        gateCond.wait(hold, [&] { return open; });
    }, false);
    icon.displayBalloon("T", "", "", 10000);
    gather();
    ASSERT_TRUE(qxtest::eventually([] { return qxplatform::queuedMainThreadWorkForTesting() == 1; }));
    icon.displayBalloon("T", "later", "", 10000);
    {
        std::lock_guard<std::mutex> hold(gateMutex);
        open = true;
        gateCond.notify_all();
    }
    qxplatform::drainMainThreadForTesting();
    EXPECT_STREQ(icon.getPendingBalloonTextForTesting().c_str(), "later");
    gather();
    EXPECT_TRUE(shownWithText("later"));
}

TEST_F(TrayBalloonTest, AnEmptyTextHidesTheBalloon)
{
    icon.displayBalloon("T", "A", "", 10000);
    gather();
    ASSERT_TRUE(shownWithText("A"));
    icon.displayBalloon("T", " ", "", 10000);
    gather();
    EXPECT_TRUE(hidden());
    EXPECT_STREQ(icon.getPendingBalloonTextForTesting().c_str(), "");
}

TEST_F(TrayBalloonTest, ABalloonHidesAfterFifteenSecondsWhateverTimeOutWasPassed)
{
    icon.displayBalloon("T", "A", "", 1);
    gather();
    ASSERT_TRUE(shownWithText("A"));
    Vesk::VTimerManager::advanceClockForTesting(TrayIcon::BalloonHideMs - 1);
    EXPECT_TRUE(popover().shown);
    Vesk::VTimerManager::advanceClockForTesting(1);
    EXPECT_TRUE(hidden());
    EXPECT_STREQ(icon.getPendingBalloonTextForTesting().c_str(), "") << "the next balloon starts afresh";
}

TEST_F(TrayBalloonTest, AClickOnTheBalloonHidesIt)
{
    icon.displayBalloon("T", "A", "", 10000);
    gather();
    ASSERT_TRUE(shownWithText("A"));
    EXPECT_TRUE(qxplatform::clickShownPopoverForTesting());
    EXPECT_FALSE(popover().shown);
}

TEST_F(TrayBalloonTest, TheBalloonGrowsWithTheMeasuredTextHeight)
{
    struct Case {
        std::string text;
        double textHeight, titleY, viewHeight;
    } const cases[] = {
        {"short", 25, 35, 55},                       // one line of 16 points: at least 20, plus 5
        {"first line\nsecond line", 37, 47, 67},     // two lines: 32 plus 5
        {std::string(40, 'w'), 37, 47, 67},          // wrapped at the field's 220 points
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        icon.displayBalloon("T", "", "", 10000);  // start afresh
        gather();
        ASSERT_TRUE(hidden());
        icon.displayBalloon("T", text.c_str(), "", 10000);
        gather();
        ASSERT_TRUE(shownWithText(text)) << text;
        const PopoverRecord p = popover();
        EXPECT_EQ(p.content.textFrame, (qxplatform::UiRect{10, 5, 220, c.textHeight})) << text;
        EXPECT_EQ(p.content.titleFrame, (qxplatform::UiRect{10, c.titleY, 220, 15})) << text;
        EXPECT_EQ(p.content.width, 240) << text;
        EXPECT_EQ(p.content.height, c.viewHeight) << text;
        EXPECT_EQ(p.anchor, (qxplatform::UiRect{0, 0, 50, 50}));
        EXPECT_EQ(p.preferredEdge, 1);
    }
}

TEST_F(TrayBalloonTest, ABalloonForAHiddenIconIsDropped)
{
    icon.setVisible(0);
    icon.displayBalloon("T", "A", "", 10000);
    EXPECT_STREQ(icon.getPendingBalloonTextForTesting().c_str(), "A");
    gather();
    EXPECT_TRUE(qxtest::eventually([&] { return icon.getPendingBalloonTextForTesting().isEmpty(); }));
    qxplatform::drainMainThreadForTesting();
    for (const PopoverRecord& p : qxplatform::popoversForTesting())
        EXPECT_FALSE(p.shown);
}

TEST(TrayIcon, ShowingTwiceMakesOneItemAndHidingTwiceIsHarmless)
{
    const int before = qxplatform::statusBarItemsAddedForTesting();
    {
        TrayIcon icon;
        EXPECT_EQ(icon.isVisible(), 0);
        icon.setTrayTip("tip");
        icon.setVisible(1);
        icon.setVisible(1);
        EXPECT_EQ(icon.isVisible(), 1);
        EXPECT_EQ(qxplatform::statusBarItemsAddedForTesting(), before + 1);
        ASSERT_EQ(qxplatform::statusBarItemsForTesting().size(), 1u);
        qxplatform::StatusItem* item = qxplatform::statusBarItemsForTesting()[0];
        EXPECT_EQ(item->toolTip(), "tip") << "a tip set while hidden comes with the item";
        EXPECT_TRUE(item->highlightMode());
        icon.setTrayTip("other");
        EXPECT_EQ(item->toolTip(), "other");
        icon.setVisible(0);
        icon.setVisible(0);
        EXPECT_EQ(icon.isVisible(), 0);
        EXPECT_TRUE(qxplatform::statusBarItemsForTesting().empty());
        icon.setVisible(1);
    }
    EXPECT_TRUE(qxplatform::statusBarItemsForTesting().empty()) << "the destructor removes the item";
}

TEST(TrayIcon, IconsByNameAndMenuSwitch)
{
    qxplatform::imageRegisterNamed("trayicon_test_image", {1, 2, 3});
    TrayIcon icon;
    icon.setIcon("trayicon_test_image");
    icon.setVisible(1);
    qxplatform::StatusItem* item = qxplatform::statusBarItemsForTesting().at(0);
    EXPECT_EQ(item->imageName(), "trayicon_test_image");
    EXPECT_STREQ(icon.getIconName().c_str(), "trayicon_test_image");
    icon.setIcon("no such image");
    EXPECT_EQ(item->imageName(), "") << "a missing image leaves the icon without one";

    EXPECT_EQ(icon.hasMenu(), 0);
    EXPECT_EQ(item->menu(), nullptr);
    icon.setHasMenu(1);
    EXPECT_EQ(icon.hasMenu(), 1);
    ASSERT_NE(item->menu(), nullptr);
    EXPECT_EQ(item->menu()->title(), "tray");
    icon.setHasMenu(0);
    EXPECT_EQ(icon.hasMenu(), 0);
    EXPECT_EQ(item->menu(), nullptr);
}

// The support object with a facade whose records the test reads.
class TraySupportTest : public qxtest::MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        facade = new Tr::QXHighLevel;
        facade->setVersion("2.5");
        Vesk::VTimerManager::freezeClockForTesting(1000);
    }
    void TearDown() override
    {
        Vesk::VTimerManager::thawClockForTesting();
        delete facade;
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    // The first values of the records of type 26 posted so far.
    std::vector<int> trayRecords()
    {
        std::vector<int> out;
        Tr::TGUICallbacks& records = facade->getEventQueue().getCallbacks();
        while (Tr::TCallbackMessage* m = records.readMessage()) {
            if (m->type == 26) {
                out.push_back(m->i1);
                EXPECT_EQ(m->i2 | m->i3 | m->i4 | m->i5, 0);
            }
            records.readDone();
        }
        return out;
    }
    Tr::QXHighLevel* facade = nullptr;
};

TEST_F(TraySupportTest, TheMenuListsNameAndCommandsAndChoicesBecomeRecords)
{
    Tr::TrayIconSupport support;
    TrayIcon& icon = support.getTrayIcon();
    icon.setVisible(1);
    qxplatform::StatusItem* item = qxplatform::statusBarItemsForTesting().at(0);
    EXPECT_EQ(item->toolTip(), "Vesk Zintra Plus 2.5");
    icon.displayBalloon("T", "A", "", 10000);
    Vesk::VTimerManager::advanceClockForTesting(TrayIcon::BalloonGatherMs);
    ASSERT_TRUE(qxtest::eventually([] {
        for (const auto& p : qxplatform::popoversForTesting())
            if (p.shown)
                return true;
        return false;
    }));

    qxplatform::openStatusItemMenuForTesting(item);
    qxplatform::NativeMenu* menu = item->menu();
    ASSERT_NE(menu, nullptr);
    struct Row {
        const char* title;
        bool separator, enabled;
        int tag;
    } const rows[] = {{"Vesk Zintra Plus 2.5", false, false, 0}, {"", true, false, 0}, {"Show", false, true, 1},
                      {"Minimize", false, true, 3}, {"Quit", false, true, 2}};
    ASSERT_EQ(menu->itemCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(menu->item(i).title, rows[i].title) << i;
        EXPECT_EQ(menu->item(i).separator, rows[i].separator) << i;
        EXPECT_EQ(menu->item(i).enabled, rows[i].enabled) << i;
        EXPECT_EQ(menu->item(i).tag, rows[i].tag) << i;
        EXPECT_EQ(menu->item(i).state, 0) << i;
    }
    for (const auto& p : qxplatform::popoversForTesting())
        EXPECT_FALSE(p.shown) << "opening the menu hid the balloon";

    EXPECT_TRUE(trayRecords().empty());
    bool chosen = false;
    qxplatform::runOnMainThread([&] { chosen = menu->chooseItemForTesting(3); }, true);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(trayRecords(), std::vector<int>{3}) << "Minimize";
    qxplatform::clickStatusItemForTesting(item, true);
    EXPECT_EQ(trayRecords(), std::vector<int>{1}) << "a double click acts as Show";
    qxplatform::clickStatusItemForTesting(item, false);
    EXPECT_TRUE(trayRecords().empty()) << "a single click posts nothing";
}

TEST_F(TraySupportTest, BreakTagsOfANotificationBecomeLinesOfOneBalloon)
{
    Tr::TrayIconSupport support;
    support.getTrayIcon().setVisible(1);
    support.displayBalloonText("A<br>B<br/>C<BR>D");
    support.displayBalloonText("E");
    EXPECT_STREQ(support.getTrayIcon().getPendingBalloonTextForTesting().c_str(), "A\nB\nC<BR>D\nE");
    Vesk::VTimerManager::advanceClockForTesting(TrayIcon::BalloonGatherMs);
    EXPECT_TRUE(qxtest::eventually([] {
        for (const auto& p : qxplatform::popoversForTesting())
            if (p.shown && p.content.title == "Vesk Zintra Plus" && p.content.text == "A\nB\nC<BR>D\nE")
                return true;
        return false;
    }));
}

}  // namespace

namespace {

// The animation's timer runs on a frozen clock that the test moves on.
class TrayAnimationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qxplatform::imageRegisterNamed("anim_a", {1});
        qxplatform::imageRegisterNamed("anim_b", {2});
        Vesk::VTimerManager::freezeClockForTesting(5000);
        icon.setVisible(1);
        animation.addIcon("anim_a");
        animation.addIcon("anim_b");
        animation.setFrames({{0, 200}, {1, 300}}, 0);
    }
    void TearDown() override
    {
        animation.stop(-1);
        Vesk::VTimerManager::thawClockForTesting();
    }
    // Waits until the item shows the image.
    bool shows(const std::string& image) const
    {
        return qxtest::eventually([&] {
            const auto items = qxplatform::statusBarItemsForTesting();
            return !items.empty() && items.back()->imageName() == image;
        });
    }
    void advance(unsigned ms) { Vesk::VTimerManager::advanceClockForTesting(ms); }

    TrayIcon icon;
    Tr::TrayIconAnimation animation{&icon};
};

TEST_F(TrayAnimationTest, FramesAlternateForTheirDurationsAndStopAtTheFrameAsked)
{
    EXPECT_EQ(animation.getFrameDuration(1), 300);
    EXPECT_EQ(animation.getFrameDuration(2), 0);
    animation.start(-1);
    advance(1);
    ASSERT_TRUE(shows("anim_a"));
    advance(200);
    ASSERT_TRUE(shows("anim_b"));
    advance(300);
    ASSERT_TRUE(shows("anim_a"));
    EXPECT_TRUE(qxtest::eventually([&] { return animation.getCurrentFrame() == 0; }));

    animation.stop(1);
    EXPECT_TRUE(animation.isRunning()) << "runs on until frame 1 is shown";
    advance(200);
    ASSERT_TRUE(shows("anim_b"));
    advance(300);
    EXPECT_TRUE(qxtest::eventually([&] { return !animation.isRunning(); }));
    EXPECT_EQ(animation.getCurrentFrame(), 1);
    EXPECT_TRUE(shows("anim_b"));
}

TEST_F(TrayAnimationTest, APinnedFrameIsShownOnEveryTickAndMissingImagesAreSkipped)
{
    animation.addIcon("no such image");
    animation.setFrames({{0, 100}, {2, 100}, {1, 100}}, 1);
    animation.start(-1);
    advance(1);
    ASSERT_TRUE(shows("anim_a"));
    animation.start(1);  // frame 1 shows the missing image: the icon keeps what it shows
    advance(100);
    EXPECT_TRUE(qxtest::eventually([&] { return animation.getCurrentFrame() == 1; }));
    EXPECT_TRUE(shows("anim_a"));
    animation.start(2);
    advance(100);
    ASSERT_TRUE(shows("anim_b"));
    advance(100);
    EXPECT_TRUE(qxtest::eventually([&] { return animation.getCurrentFrame() == 2; }));
    animation.stop(2);
    EXPECT_FALSE(animation.isRunning()) << "stopping at the frame shown stops at once";
}

}  // namespace
