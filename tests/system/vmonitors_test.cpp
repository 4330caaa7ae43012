#include "system/vmonitors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/displays.h"
#include "platform/running_apps.h"
#include "system/vapplications.h"

using namespace Vesk;
using qxplatform::ScreenInfo;

namespace {

ScreenInfo screen(double x, double y, double w, double h, double scale = 1.0) {
    ScreenInfo s;
    s.frame = {x, y, w, h};
    s.backingScale = scale;
    return s;
}

// Installs a display list and makes the singleton read it at its next use.
void useScreens(const std::vector<ScreenInfo>& screens, int mainIndex = 0) {
    qxplatform::setScreensForTesting(screens, mainIndex);
    VMonitors::instance()->invalidate();
}

class VMonitorsTest : public ::testing::Test {
protected:
    void TearDown() override { useScreens({}); }
};

}  // namespace

TEST_F(VMonitorsTest, SecondDisplayLeftOfTheFirstStartsAtZero) {
    useScreens({screen(0, 0, 2560, 1440), screen(-1920, 0, 1920, 1080)});
    VMonitors* m = VMonitors::instance();
    EXPECT_EQ(m->getMonitor(0).left, 1920);
    EXPECT_EQ(m->getMonitor(1).left, 0);
    // Both bottom edges align, so the smaller display starts lower down.
    EXPECT_EQ(m->getMonitor(0).top, 0);
    EXPECT_EQ(m->getMonitor(1).top, 1440 - 1080);
    EXPECT_EQ(m->getMonitorIndex(VPos(100, 400)), 1);
    EXPECT_EQ(m->getMonitorIndex(VPos(2000, 10)), 0);
    EXPECT_EQ(m->getMonitorIndex(VPos(100, 100)), -1);
    VMonitor desktop = m->getMonitor(8);
    EXPECT_EQ(desktop.width, 1920 + 2560);
    EXPECT_EQ(desktop.height, 1440);
}

TEST_F(VMonitorsTest, DisplayAboveTheFirstTakesTheTopEdge) {
    useScreens({screen(0, 0, 1920, 1080), screen(0, 1080, 1280, 800)});
    VMonitors* m = VMonitors::instance();
    EXPECT_EQ(m->getMonitor(1).top, 0);
    EXPECT_EQ(m->getMonitor(0).top, 800);
    EXPECT_EQ(m->getMonitorIndex(VPos(100, 100)), 1);
    EXPECT_EQ(m->getMonitorIndex(VPos(100, 900)), 0);
}

TEST_F(VMonitorsTest, ScaleFactorsAndPixelSizes) {
    useScreens({screen(0, 0, 1440, 900, 2.0), screen(1440, 0, 1920, 1080, 0.0)});
    VMonitors* m = VMonitors::instance();
    EXPECT_EQ(m->getMonitor(0).getUnscaledWidth(), 2880);
    EXPECT_EQ(m->getMonitor(0).getScaledWidth(), 1440);
    EXPECT_DOUBLE_EQ(m->getMonitor(1).scale, 1.0);
    EXPECT_DOUBLE_EQ(m->getMonitor(8).scale, 2.0);
}

TEST_F(VMonitorsTest, ConversionsFollowThePointOfReference) {
    useScreens({screen(0, 0, 1920, 1080), screen(-1280, 0, 1280, 1024)}, 1);
    VMonitors* m = VMonitors::instance();
    const VPos p(1300, 500);
    EXPECT_EQ(m->convertGlobalPosToRelative(0, p), VPos(20, 500));
    EXPECT_EQ(m->convertGlobalPosToRelative(-2, p), VPos(1300, 500 - 56));
    EXPECT_EQ(m->convertGlobalPosToRelative(-1, p), p);
    EXPECT_EQ(m->convertGlobalPosToRelative(3, p), p);
    EXPECT_EQ(m->convertRelativePosToGlobal(0, VPos(20, 500)), p);
    EXPECT_EQ(m->convertRelativePosToGlobal(-1, p), p);
    EXPECT_EQ(m->convertRelativePosToGlobal(3, VPos(1, 2)), VPos(1281, 2));
    EXPECT_EQ(m->getCurrentMonitorIndex(), 1);
    EXPECT_TRUE(m->getRecord(1)->isCurrentMonitor());
    EXPECT_EQ(m->getRecord(1)->getIndex(), 1);
    VMonitor outside;
    EXPECT_EQ(outside.getIndex(), 0);
}

TEST_F(VMonitorsTest, WithoutScreensNothingIsFound) {
    useScreens({});
    VMonitors* m = VMonitors::instance();
    EXPECT_EQ(m->getMonitorCount(), 0);
    EXPECT_EQ(m->getCurrentMonitorIndex(), 0);
    EXPECT_EQ(m->getMonitorIndex(VPos(0, 0)), -1);
    EXPECT_EQ(m->convertGlobalPosToRelative(0, VPos(5, 6)), VPos(5, 6));
}

TEST_F(VMonitorsTest, ANinthDisplayIsNotListed) {
    std::vector<ScreenInfo> screens;
    for (int i = 0; i < 9; ++i)
        screens.push_back(screen(i * 100.0, 0, 100, 100));
    useScreens(screens);
    EXPECT_EQ(VMonitors::instance()->getMonitorCount(), 8);
    EXPECT_EQ(VMonitors::instance()->getMonitorIndex(VPos(850, 10)), -1);
}

TEST_F(VMonitorsTest, AConfigurationChangeIsReadAtTheNextUse) {
    useScreens({screen(0, 0, 800, 600)});
    VMonitors* m = VMonitors::instance();
    ASSERT_EQ(m->getMonitorCount(), 1);
    qxplatform::setScreensForTesting({screen(0, 0, 800, 600), screen(800, 0, 800, 600)});
    EXPECT_EQ(m->getMonitorCount(), 1);  // not yet announced
    qxplatform::announceScreenChangeForTesting();
    EXPECT_EQ(m->getMonitorCount(), 2);
}

TEST(VMonitors, PointOfReferenceNames) {
    const struct {
        int reference;
        const char* name;
    } cases[] = {{-2, "current display"}, {-1, "desktop"}, {0, "primary display"},
                 {1, "display 2"},        {7, "display 8"}, {8, ""}, {-3, ""}};
    for (const auto& c : cases)
        EXPECT_STREQ(VMonitors::pointOfReference2String(c.reference).c_str(), c.name) << c.reference;
}

TEST(VMonitorsThreads, QueriesDuringConfigurationChangesSeeWholeLists) {
    useScreens({screen(0, 0, 1000, 1000), screen(-1000, 0, 1000, 1000)});
    std::atomic<bool> stop{false};
    std::thread announcer([&] {
        for (int i = 0; i < 200; ++i)
            qxplatform::announceScreenChangeForTesting();
        stop = true;
    });
    VMonitors* m = VMonitors::instance();
    int checks = 0;
    while (!stop || checks < 100) {
        ASSERT_EQ(m->convertGlobalPosToRelative(0, VPos(1500, 10)), VPos(500, 10));
        ASSERT_EQ(m->getMonitorIndex(VPos(10, 10)), 1);
        ++checks;
    }
    announcer.join();
    useScreens({});
}

namespace {

class RunningApplicationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qxplatform::setRunningApplicationsForTesting({{0, "/Applications/Kernel.app"},
                                                      {101, "/Applications/Safari.app"},
                                                      {102, "/usr/bin/helper"},
                                                      {103, "/Applications/Mail.app"},
                                                      {104, ""},
                                                      {105, "/Volumes/X/Safari.app"}});
    }
    void TearDown() override { qxplatform::resetRunningApplicationsForTesting(); }
};

void* handle(int pid) { return reinterpret_cast<void*>(static_cast<intptr_t>(pid)); }

}  // namespace

TEST_F(RunningApplicationsTest, NamesComeFromTheBundleFileName) {
    EXPECT_STREQ(getApplicationNameByHandle(handle(101)).c_str(), "Safari.app");
    EXPECT_STREQ(getApplicationNameByHandle(handle(102)).c_str(), "helper");
    EXPECT_TRUE(getApplicationNameByHandle(handle(999)).isEmpty());
    EXPECT_TRUE(getApplicationNameByHandle(nullptr).isEmpty());
}

TEST_F(RunningApplicationsTest, FindsTheFirstMatchByName) {
    const struct {
        const char* name;
        bool ignoreCase, wildcards;
        int pid;
    } cases[] = {
        {"Safari.app", false, false, 101}, {"safari.APP", true, false, 101},
        {"safari.app", false, false, 0},   {"*.app", true, true, 101},
        {"*.app", true, false, 0},         {"M?il.app", false, true, 103},
        {"M?il.app", false, false, 0},     {"*", false, true, 101},
        {"", false, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getApplicationHandleFromName(c.name, c.ignoreCase, c.wildcards), handle(c.pid))
            << c.name;
    }
}

TEST_F(RunningApplicationsTest, ActivatesOnlyRunningApplications) {
    EXPECT_TRUE(activateApplicationByHandle(handle(103)));
    EXPECT_FALSE(activateApplicationByHandle(handle(999)));
    EXPECT_FALSE(activateApplicationByHandle(nullptr));
    auto requests = qxplatform::activationRequestsForTesting();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].pid, 103);
    EXPECT_EQ(requests[0].options, 2u);
}

TEST_F(RunningApplicationsTest, ListAddsNamedApplicationsAndKeepsHandlesAlreadyThere) {
    VMap<VString, void*> apps;
    int added = 0;
    apps.getElementOrAdd(VString("Mail.app"), added)->value = handle(7);
    getListOfApplications(apps);

    // Kernel (pid 0) and the nameless entry are left out; the second Safari keeps the first's
    // handle; Mail keeps the handle the caller put there.
    const struct {
        const char* name;
        int pid;
    } expected[] = {{"Mail.app", 7}, {"Safari.app", 101}, {"helper", 102}};
    ASSERT_EQ(apps.getCount(), 3);
    for (const auto& e : expected) {
        auto* element = apps.getElement(VString(e.name));
        ASSERT_NE(element, nullptr) << e.name;
        EXPECT_EQ(element->value, handle(e.pid)) << e.name;
    }
}
