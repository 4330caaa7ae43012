#include "system/targetwindow.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "platform/displays.h"
#include "platform/input_events.h"

using namespace Vesk;
using qxplatform::InputEvent;

namespace {

struct PickerRecorder : TargetWindow::Listener {
    std::mutex mutex;
    std::vector<std::string> calls;
    void record(const std::string& s) {
        std::lock_guard<std::mutex> hold(mutex);
        calls.push_back(s);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    void onTargetWindowSelecting(VPos p) override {
        record("selecting " + std::to_string(p.x) + "," + std::to_string(p.y));
    }
    void onTargetWindowSelected(const VString& name, VPos p, VSize s, void* handle) override {
        record("selected '" + std::string(name.c_str()) + "' " + std::to_string(p.x) + "," +
               std::to_string(p.y) + " size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
               (handle ? " handle" : " no handle"));
    }
    void onTargetWindowCanceled() override { record("canceled"); }
};

InputEvent event(int type, double x = 0, double y = 0) {
    InputEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.clickCount = 1;
    return e;
}

InputEvent keyDown(unsigned code, unsigned short ch) {
    InputEvent e;
    e.type = qxplatform::kKeyDown;
    e.keyKind = qxplatform::kRawKeyDown;
    e.keyCode = code;
    e.unicode = ch;
    return e;
}

bool capturing() {
    return !qxplatform::inputMonitorMasksForTesting().empty();
}

// Pushes events through the system-wide capture and waits for their delivery.
void push(const std::vector<InputEvent>& events) {
    for (const auto& e : events)
        qxplatform::pushInputEventForTesting(e);
    ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
}

// One display of 1000 by 800 points; global y = 800 - platform y.
class TargetWindowPickingThreads : public ::testing::Test {
protected:
    void SetUp() override {
        qxplatform::setScreensForTesting({{{0, 0, 1000, 800}, 1.0}});
        VMonitors::instance()->invalidate();
    }
    void TearDown() override {
        EXPECT_TRUE(qxtest::eventually([] { return !capturing(); }));
    }
    // Waits until the capture runs for the mouse and the keyboard: the picker starts the two one
    // after the other, and each registers asynchronously with the platform (a key pushed while
    // only the mouse is captured would be lost).
    static bool started() {
        return qxtest::eventually([] {
            const unsigned long long both =
                (1ULL << qxplatform::kMouseMoved) | (1ULL << qxplatform::kKeyDown);
            const std::vector<unsigned long long> masks = qxplatform::inputMonitorMasksForTesting();
            return masks.size() == 2 && (masks[0] & both) == both && (masks[1] & both) == both;
        });
    }
    PickerRecorder r;
};

}  // namespace

TEST_F(TargetWindowPickingThreads, FollowsTheMouseAndTakesTheFirstLeftPress) {
    TargetWindow picker(&r, 0, 0);
    ASSERT_TRUE(picker.startSelecting());
    ASSERT_TRUE(started());
    push({event(qxplatform::kMouseMoved, 10, 790), event(qxplatform::kRightMouseDown, 20, 780),
          event(qxplatform::kLeftMouseDown, 300, 600), event(qxplatform::kLeftMouseUp, 300, 600),
          event(qxplatform::kMouseMoved, 1, 1)});
    EXPECT_EQ(r.take(), (std::vector<std::string>{"selecting 10,10", "selecting 300,200",
                                                  "selected '' 300,200 size 0x0 no handle"}));
}

TEST_F(TargetWindowPickingThreads, EnterPicksTheLastPosition) {
    TargetWindow picker(&r, 0, 0);
    ASSERT_TRUE(picker.startSelecting());
    ASSERT_TRUE(started());
    push({keyDown(76, 3)});  // the keypad's Enter is not Enter here
    push({keyDown(36, 13)});
    EXPECT_EQ(r.take(), (std::vector<std::string>{"selecting 0,0", "selected '' 0,0 size 0x0 no handle"}));
}

TEST_F(TargetWindowPickingThreads, EscapeCancels) {
    TargetWindow picker(&r, 0, 0);
    ASSERT_TRUE(picker.startSelecting());
    ASSERT_TRUE(started());
    push({event(qxplatform::kMouseMoved, 5, 795), keyDown(53, 27), event(qxplatform::kLeftMouseDown, 5, 5)});
    EXPECT_EQ(r.take(), (std::vector<std::string>{"selecting 5,5", "canceled"}));
}

TEST_F(TargetWindowPickingThreads, WindowSelectionIsNotOffered) {
    TargetWindow picker(&r, 0, 1);
    EXPECT_FALSE(picker.startSelecting());
    push({event(qxplatform::kLeftMouseDown, 5, 5)});
    EXPECT_TRUE(r.take().empty());
    VPos pos(1, 2);
    VSize size(3, 4);
    EXPECT_FALSE(picker.getWindowSize(nullptr, pos, size));
    EXPECT_EQ(pos, VPos(1, 2));
    EXPECT_EQ(size, VSize(3, 4));
    EXPECT_EQ(picker.findTargetWindow("x", 0), nullptr);
    EXPECT_TRUE(picker.getFullWindowName(nullptr, 0).isEmpty());
    EXPECT_TRUE(picker.getFullWindowPath(nullptr, 0).isEmpty());
}

TEST_F(TargetWindowPickingThreads, DirectCallsWithoutSelecting) {
    TargetWindow picker(&r, 0, 0);
    picker.onMouseMove(VPos(7, 8));
    EXPECT_EQ(r.take(), std::vector<std::string>{"selecting 7,8"});
    TargetWindow silent(nullptr, 0, 0);
    silent.onMouseLeftClick(VPos(1, 1));
    silent.onMouseMove(VPos(1, 1));
}

TEST(TargetWindowThreads, APickerDestroyedWhileSelectingReportsNothingMore) {
    qxplatform::setScreensForTesting({{{0, 0, 1000, 800}, 1.0}});
    VMonitors::instance()->invalidate();
    for (int round = 0; round < 20; ++round) {
        PickerRecorder r;
        auto* picker = new TargetWindow(&r, 0, 0);
        ASSERT_TRUE(picker->startSelecting());
        for (int i = 0; i < 20; ++i)
            qxplatform::pushInputEventForTesting(event(qxplatform::kMouseMoved, i, i));
        delete picker;
        const size_t seen = r.take().size();
        EXPECT_LE(seen, 20u);
        push({event(qxplatform::kMouseMoved, 1, 1)});
        EXPECT_TRUE(r.take().empty());
    }
    EXPECT_TRUE(qxtest::eventually([] { return !capturing(); }));
}
