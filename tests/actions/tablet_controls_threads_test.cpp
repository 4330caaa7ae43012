// The tablet listeners are one process-wide list: control events delivered on a driver thread
// walk it while the front end's thread adds and removes listeners.
#include "actions/TabletControlsController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/tablet_driver.h"

namespace {

class CountingListener : public TTabletControlsListener {
public:
    void onExpressKey(int, int, int) override { keys.fetch_add(1); }
    void onTouchRing(int, int, unsigned, unsigned, unsigned) override {}
    void onTouchStrip(int, int, unsigned, unsigned, unsigned) override {}
    std::atomic<int> keys{0};
};

}  // namespace

TEST(TabletControlsThreads, EventsOnADriverThreadMeetListenersComingAndGoing)
{
    qxplatform::tabletDriverReset();
    qxplatform::tabletDriverAddTablet(1, 0, 0, 4);
    TabletControlsController controller;
    controller.setCurrentTablet(1);
    controller.makeContext();
    ASSERT_TRUE(controller.isContextValid());

    CountingListener stays;
    CountingListener comesAndGoes;
    TabletControlsController::addListener(&stays);
    constexpr int Events = 2000;
    std::thread driver([] {
        qxplatform::TabletControlData data;
        data.controlType = qxplatform::TabletControlExpressKeys;
        data.tabletNumber = 1;
        data.controlNumber = 2;
        data.controlValue = 1;
        for (int i = 0; i < Events; ++i)
            qxplatform::tabletDriverPostControlData(data);
    });
    for (int i = 0; i < 500; ++i) {
        TabletControlsController::addListener(&comesAndGoes);
        TabletControlsController::removeListener(&comesAndGoes);
    }
    driver.join();
    TabletControlsController::removeListener(&stays);

    // The listener registered throughout heard every event; the other at most as many.
    EXPECT_EQ(stays.keys.load(), Events);
    EXPECT_LE(comesAndGoes.keys.load(), Events);
    controller.destroyContext();
    qxplatform::tabletDriverReset();
}
