// The screen-position picker behind MouseJNI: the records it posts into the facade's queue while
// the user moves, clicks or cancels (pushed through the input-event stand-in), positions relative
// to the chosen display, ending it without a record, and the packing of positions for Java.
#include "frontend/mytargetwindow.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "frontend/qx_highlevel.h"
#include "platform/displays.h"
#include "platform/input_events.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/eventually.h"

using Tr::packScreenPosition32;
using Tr::packScreenPosition64;
using Vesk::VPos;
using Strings = std::vector<std::string>;

TEST(TargetPickerPacking, PositionsAndSizesPackWithoutShiftingNegativeNumbers)
{
    struct Case64 {
        int x, y;
        int64_t packed;
    };
    const Case64 cases64[] = {
        {50, -20, int64_t(0x00000032FFFFFFECULL)},
        {-1390, -20, int64_t(0xFFFFFA92FFFFFFECULL)},
        {INT_MIN, INT_MAX, int64_t(0x800000007FFFFFFFULL)},
        {0, 0, 0},
    };
    for (const Case64& c : cases64) {
        const int64_t packed = packScreenPosition64(VPos(c.x, c.y));
        EXPECT_EQ(packed, c.packed) << c.x << "," << c.y;
        EXPECT_EQ(static_cast<int32_t>(packed >> 32), c.x);
        EXPECT_EQ(static_cast<int32_t>(packed & 0xFFFFFFFF), c.y);
    }
    struct Case32 {
        int high, low;
        int32_t packed;
    };
    const Case32 cases32[] = {
        {10, 10, 0x000A000A},
        {10, -390, int32_t(0x000AFE7AU)},
        {-1, -1, -1},
        {-2, 3, int32_t(0xFFFE0003U)},
        {0x12345, 0x6789A, int32_t(0x2345789AU)},  // each wrapped to its 16 bits
    };
    for (const Case32& c : cases32)
        EXPECT_EQ(packScreenPosition32(c.high, c.low), c.packed) << c.high << "," << c.low;
}

namespace {

qxplatform::InputEvent inputEvent(int type, double x, double y)
{
    qxplatform::InputEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.clickCount = 1;
    return e;
}

qxplatform::InputEvent escapeDown()
{
    qxplatform::InputEvent e;
    e.type = qxplatform::kKeyDown;
    e.keyKind = qxplatform::kRawKeyDown;
    e.keyCode = 53;
    e.unicode = 27;
    return e;
}

// The primary display of 1000 x 800 points and a second one of 500 x 400 left of it, bottom
// edges level: in desktop coordinates the primary starts at x 500, the second at y 400.
class TargetPickerThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        facade = new Tr::QXHighLevel;
        qxplatform::setScreensForTesting({{{0, 0, 1000, 800}, 1.0}, {{-500, 0, 500, 400}, 1.0}});
        Vesk::VMonitors::instance()->invalidate();
    }
    void TearDown() override
    {
        Tr::stopTargetPicker();
        EXPECT_TRUE(qxtest::eventually([] { return qxplatform::inputMonitorMasksForTesting().empty(); }));
        delete facade;
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        qxplatform::setScreensForTesting({});
        Vesk::VMonitors::instance()->invalidate();
        MasterFixture::TearDown();
    }

    // Starts a position picker. Each test's master takes the capture's message-queue thread
    // with it when it goes, and the next start makes the thread anew, within a bound of its own
    // that a loaded machine can overrun (the start then answers false): such a start is tried
    // again.
    static bool startPicker(int pointOfReference, int id, int first, int second)
    {
        return qxtest::eventually([&] { return Tr::startTargetPicker(pointOfReference, id, first, second, 0); });
    }

    // Waits until the picker captures the mouse and the keyboard (each registers on its own).
    static bool capturing()
    {
        return qxtest::eventually([] {
            const unsigned long long both = (1ULL << qxplatform::kMouseMoved) | (1ULL << qxplatform::kKeyDown);
            const auto masks = qxplatform::inputMonitorMasksForTesting();
            return masks.size() == 2 && (masks[0] & both) == both && (masks[1] & both) == both;
        });
    }

    static void push(const std::vector<qxplatform::InputEvent>& events)
    {
        for (const auto& e : events)
            qxplatform::pushInputEventForTesting(e);
        ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
    }

    // The records as "<type> <i1> <i2> <i3> <x>,<y> <i5 as w x h> '<text>'", the position
    // unpacked from i4 (x the high 16 bits, y the low 16 bits, both signed).
    Strings records()
    {
        Strings out;
        Tr::TGUICallbacks& queue = facade->getEventQueue().getCallbacks();
        while (Tr::TCallbackMessage* m = queue.readMessage()) {
            auto high = [](int packed) { return static_cast<int16_t>(static_cast<uint32_t>(packed) >> 16); };
            auto low = [](int packed) { return static_cast<int16_t>(packed & 0xFFFF); };
            out.push_back(std::to_string(m->type) + " " + std::to_string(m->i1) + " " + std::to_string(m->i2) + " " +
                          std::to_string(m->i3) + " " + std::to_string(high(m->i4)) + "," +
                          std::to_string(low(m->i4)) + " " + std::to_string(high(m->i5)) + "x" +
                          std::to_string(low(m->i5)) + " '" + m->getText() + "'");
            queue.readDone();
        }
        return out;
    }

    Tr::QXHighLevel* facade = nullptr;
};

}  // namespace

TEST_F(TargetPickerThreads, MovesAndThePickArePostedRelativeToTheChosenDisplay)
{
    ASSERT_TRUE(startPicker(0, 7, 11, 12));
    ASSERT_TRUE(capturing());
    // Platform coordinates: origin at the primary display's bottom-left corner, y up.
    push({inputEvent(qxplatform::kMouseMoved, 10, 790)});
    Tr::setTargetPickerPointOfReference(-1);
    push({inputEvent(qxplatform::kMouseMoved, -100, 700)});
    Tr::setTargetPickerPointOfReference(1);
    push({inputEvent(qxplatform::kLeftMouseDown, -490, 790), inputEvent(qxplatform::kMouseMoved, 5, 5)});
    EXPECT_EQ(records(), (Strings{"19 7 11 12 10,10 0x0 ''", "19 7 11 12 400,100 0x0 ''",
                                  "19 7 11 12 10,-390 0x0 ''", "20 7 11 12 10,-390 0x0 ''"}));
    // The pick ended the capture; the picker is kept until the next start or stop.
    EXPECT_TRUE(qxtest::eventually([] { return qxplatform::inputMonitorMasksForTesting().empty(); }));
    EXPECT_TRUE(Tr::hasTargetPicker());
}

TEST_F(TargetPickerThreads, EscapeCancelsOnceAndSilencesThePicker)
{
    ASSERT_TRUE(startPicker(0, 3, 0, 0));
    ASSERT_TRUE(capturing());
    push({escapeDown(), inputEvent(qxplatform::kMouseMoved, 10, 10), escapeDown()});
    EXPECT_EQ(records(), Strings{"21 3 0 0 0,0 0x0 ''"});
}

TEST_F(TargetPickerThreads, StoppingOrRestartingEndsThePickerWithoutARecord)
{
    ASSERT_TRUE(startPicker(0, 1, 0, 0));
    ASSERT_TRUE(capturing());
    ASSERT_TRUE(startPicker(0, 2, 0, 0));
    ASSERT_TRUE(capturing());
    push({inputEvent(qxplatform::kMouseMoved, 10, 790)});
    Tr::stopTargetPicker();
    EXPECT_FALSE(Tr::hasTargetPicker());
    push({inputEvent(qxplatform::kMouseMoved, 20, 790), escapeDown()});
    EXPECT_EQ(records(), Strings{"19 2 0 0 10,10 0x0 ''"});
    Tr::stopTargetPicker();  // none running: nothing happens
}

TEST_F(TargetPickerThreads, WindowPickingIsNotOffered)
{
    EXPECT_FALSE(Tr::startTargetPicker(-1, 4, 0, 0, 1));
    push({inputEvent(qxplatform::kLeftMouseDown, 10, 790)});
    EXPECT_EQ(records(), Strings());
}

TEST_F(TargetPickerThreads, PickersEndedWhileTheirReportsRunAreNeverReachedAfterwards)
{
    // Moves keep arriving on the capture thread while pickers are started and ended: ending
    // one waits for a report in progress, so none reaches a deleted picker (the sanitizers
    // would tell).
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(startPicker(round % 2, round, 0, 0));
        for (int i = 0; i < 10; ++i)
            qxplatform::pushInputEventForTesting(inputEvent(qxplatform::kMouseMoved, i, 790 - i));
        Tr::stopTargetPicker();
    }
    ASSERT_TRUE(qxplatform::waitForCaptureIdleForTesting());
    for (const std::string& record : records())
        EXPECT_EQ(record.rfind("19 ", 0), 0u) << record;
}
