// The tablet controls controller against the tablet driver stand-in: its context's life, the
// control events it passes on (and those it drops), taking over rings, strips and express keys
// with what it writes into the driver, express-key labels and icons, and pens by serial number.
#include "actions/TabletControlsController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/image_data.h"
#include "platform/tablet_driver.h"
#include "tests/support/temp_folder.h"

using namespace qxplatform;

namespace {

class EventRecorder : public TTabletControlsListener {
public:
    explicit EventRecorder(std::string name) : name(std::move(name)) {}
    void onExpressKey(int tablet, int key, int pressed) override
    {
        events.push_back(name + " key " + std::to_string(tablet) + "/" + std::to_string(key) + " " + std::to_string(pressed));
    }
    void onTouchRing(int tablet, int function, unsigned max, unsigned min, unsigned value) override
    {
        events.push_back(name + " ring " + std::to_string(tablet) + "/" + std::to_string(function) + " " +
                         std::to_string(min) + ".." + std::to_string(max) + " " + std::to_string(value));
    }
    void onTouchStrip(int tablet, int strip, unsigned max, unsigned min, unsigned value) override
    {
        events.push_back(name + " strip " + std::to_string(tablet) + "/" + std::to_string(strip) + " " +
                         std::to_string(min) + ".." + std::to_string(max) + " " + std::to_string(value));
    }
    std::string name;
    std::vector<std::string> events;
};

std::string text(const TabletBytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TabletControlData event(int type, int tablet, int control, unsigned value, int function)
{
    TabletControlData data;
    data.controlType = type;
    data.tabletNumber = tablet;
    data.controlNumber = control;
    data.controlValue = value;
    data.functionNumber = function;
    return data;
}

std::vector<std::shared_ptr<TabletCheckbox>> boxes(int n)
{
    std::vector<std::shared_ptr<TabletCheckbox>> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(std::make_shared<TabletCheckbox>());
        out.back()->state = 7;  // neither on nor off: shows which boxes were not touched
    }
    return out;
}

std::vector<int> states(const std::vector<std::shared_ptr<TabletCheckbox>>& list)
{
    std::vector<int> out;
    for (const auto& box : list)
        out.push_back(box->state);
    return out;
}

// The writes of one attribute, as "control.function=accepted".
std::vector<std::string> writesOf(uint32_t attribute)
{
    std::vector<std::string> out;
    for (const TabletWrite& w : tabletDriverWrites()) {
        if (w.attribute == attribute)
            out.push_back(std::to_string(w.table.control) + "." + std::to_string(w.table.function) + "=" +
                          (w.accepted ? "ok" : "refused"));
    }
    return out;
}

class TabletControls : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        tabletDriverReset();
        TabletControlsController::addListener(&first);
        TabletControlsController::addListener(&second);
        TabletControlsController::addListener(&first);  // no duplicates
    }
    void TearDown() override
    {
        TabletControlsController::removeListener(&first);
        TabletControlsController::removeListener(&second);
        imageRegisterNamed("5001.bmp", {});
        tabletDriverReset();
        TempFolderTest::TearDown();
    }

    EventRecorder first{"first"};
    EventRecorder second{"second"};
};

}  // namespace

TEST_F(TabletControls, AContextCountsTheControlsAndListensUntilItIsDestroyed)
{
    tabletDriverAddTablet(1, 1, 2, 8);
    TabletControlsController controller;
    EXPECT_EQ(controller.ringCount(), -1);
    controller.setCurrentTablet(3);  // no such tablet
    controller.makeContext();
    EXPECT_FALSE(controller.isContextValid());
    EXPECT_EQ(tabletDriverObserverCount(), 0);

    controller.setCurrentTablet(1);
    controller.makeContext();
    ASSERT_TRUE(controller.isContextValid());
    EXPECT_EQ(controller.ringCount(), 1);
    EXPECT_EQ(controller.stripCount(), 2);
    EXPECT_EQ(controller.keyCount(), 8);
    EXPECT_EQ(tabletDriverObserverCount(), 1);
    controller.makeContext();  // a second context replaces the first
    EXPECT_EQ(tabletDriverLiveContexts(), 1);

    controller.setIsControllingRing(true);
    EXPECT_TRUE(controller.isControllingRing());
    controller.destroyContext();
    EXPECT_FALSE(controller.isContextValid());
    EXPECT_FALSE(controller.isControllingRing());
    EXPECT_EQ(controller.keyCount(), -1);
    EXPECT_EQ(tabletDriverLiveContexts(), 0);
    EXPECT_EQ(tabletDriverObserverCount(), 0);
    controller.setIsControllingRing(true);
    controller.setIsControllingKeys(true);
    controller.setIsControllingStrip(true);
    EXPECT_FALSE(controller.isControllingRing());
    EXPECT_FALSE(controller.isControllingKeys());
    EXPECT_FALSE(controller.isControllingStrip());
}

TEST_F(TabletControls, AControllerGoneWithItsContextNoLongerHearsEvents)
{
    tabletDriverAddTablet(1, 1, 1, 1);
    {
        TabletControlsController controller;
        controller.setCurrentTablet(1);
        controller.makeContext();
        controller.willTerminate();
        EXPECT_EQ(tabletDriverLiveContexts(), 0);
        controller.makeContext();
    }
    EXPECT_EQ(tabletDriverObserverCount(), 0);
    EXPECT_EQ(tabletDriverLiveContexts(), 0);
    tabletDriverPostControlData(event(2, 1, 1, 1, 0));
    EXPECT_TRUE(first.events.empty());
}

TEST_F(TabletControls, ControlEventsOfItsOwnTabletReachEveryListenerInOrder)
{
    tabletDriverAddTablet(1, 1, 2, 4);
    tabletDriverAddTablet(2, 1, 2, 4);
    tabletDriverSetFunctionAttribute(1, 0, 1, 0, tabletFourCC("CMax"), tabletMagnitudeBytes(71));
    tabletDriverSetFunctionAttribute(1, 0, 1, 0, tabletFourCC("CMin"), tabletMagnitudeBytes(0));
    tabletDriverSetFunctionAttribute(1, 1, 1, 0, tabletFourCC("CMax"), tabletMagnitudeBytes(4095));
    tabletDriverSetFunctionAttribute(1, 1, 1, 0, tabletFourCC("CMin"), tabletMagnitudeBytes(1));
    tabletDriverSetFunctionCount(1, 0, 1, 1);
    tabletDriverSetFunctionCount(1, 1, 1, 1);
    TabletControlsController controller;
    controller.setCurrentTablet(1);
    controller.makeContext();
    controller.takeControlOfRing();
    controller.takeControlOfStrip();

    const struct {
        TabletControlData data;
        std::vector<std::string> heard;  // by the first listener
    } cases[] = {
        {event(2, 1, 3, 1, 0), {"first key 0/3 1"}},
        {event(2, 1, 3, 0, 0), {"first key 0/3 0"}},
        {event(2, 1, 3, 2, 0), {"first key 0/3 0"}},
        {event(2, 2, 3, 1, 0), {}},                        // another tablet
        {event(0, 1, 1, 40, 0), {"first ring 0/1 0..71 40"}},  // function 0 reaches as 1
        {event(0, 1, 1, 41, 3), {"first ring 0/3 0..71 41"}},
        {event(0, 1, 2, 42, 1), {}},                       // only ring 1
        {event(1, 1, 2, 500, 1), {"first strip 0/2 1..4095 500"}},
        {event(1, 1, 3, 500, 1), {}},                      // only strips 1 and 2
        {event(1, 1, 1, 500, 0), {}},                      // a strip event needs a function
        {event(5, 1, 1, 1, 1), {}},                        // no such control type
    };
    for (const auto& c : cases) {
        first.events.clear();
        second.events.clear();
        tabletDriverPostControlData(c.data);
        EXPECT_EQ(first.events, c.heard);
        EXPECT_EQ(second.events.size(), c.heard.size());
    }

    TabletControlsController::removeListener(&first);
    second.events.clear();
    tabletDriverPostControlData(event(2, 1, 1, 1, 0));
    EXPECT_EQ(second.events, (std::vector<std::string>{"second key 0/1 1"}));
    first.events.clear();
    tabletDriverPostControlData(event(2, 1, 1, 1, 0));
    EXPECT_TRUE(first.events.empty());
}

TEST_F(TabletControls, TakingOverTheRingOverridesItsAvailableFunctionsUpToFour)
{
    tabletDriverAddTablet(1, 1, 0, 0);
    tabletDriverSetFunctionCount(1, 0, 1, 6);
    for (int f : {1, 2, 4, 5})
        tabletDriverSetFunctionAttribute(1, 0, 1, f, tabletFourCC("FunA"), tabletBoolBytes(true));
    tabletDriverRefuseWrite(1, 0, 1, 4, tabletFourCC("OvrF"));
    tabletDriverSetFunctionAttribute(1, 0, 1, 0, tabletFourCC("CMax"), tabletMagnitudeBytes(71));
    tabletDriverSetFunctionAttribute(1, 0, 1, 0, tabletFourCC("CMin"), tabletMagnitudeBytes(2));

    TabletControlsController controller;
    const auto ring = boxes(5);
    controller.setRingCheckboxes(ring);
    controller.takeControlOfRing();  // no context yet
    controller.setCurrentTablet(1);
    controller.makeContext();
    controller.takeControl(3);
    EXPECT_TRUE(tabletDriverWrites().empty());
    controller.takeControl(0);
    EXPECT_TRUE(controller.isControllingRing());
    EXPECT_EQ(controller.maxRingValue(), 71u);
    EXPECT_EQ(controller.minRingValue(), 2u);
    EXPECT_EQ(writesOf(tabletFourCC("OvrF")), (std::vector<std::string>{"1.1=ok", "1.2=ok", "1.4=refused"}));
    EXPECT_EQ(states(ring), (std::vector<int>{1, 1, 0, 0, 7}));
    EXPECT_TRUE(tabletBytesAsBool(tabletDriverFunctionAttribute(1, 0, 1, 2, tabletFourCC("OvrF"))));

    controller.takeControlOfRing();  // once only
    EXPECT_EQ(writesOf(tabletFourCC("OvrF")).size(), 3u);
}

TEST_F(TabletControls, TakingOverTheStripsOverridesThreeFunctionsOfEach)
{
    tabletDriverAddTablet(1, 0, 2, 0);
    tabletDriverSetFunctionCount(1, 1, 1, 5);
    tabletDriverRefuseWrite(1, 1, 2, 2, tabletFourCC("OvrF"));
    TabletControlsController controller;
    const auto strip = boxes(6);
    controller.setStripCheckboxes(strip);
    controller.setCurrentTablet(1);
    controller.makeContext();
    controller.takeControl(1);
    EXPECT_TRUE(controller.isControllingStrip());
    EXPECT_EQ(writesOf(tabletFourCC("OvrF")),
              (std::vector<std::string>{"1.1=ok", "1.2=ok", "1.3=ok", "2.1=ok", "2.2=refused", "2.3=ok"}));
    EXPECT_EQ(states(strip), (std::vector<int>{1, 1, 1, 1, 0, 1}));

    // A tablet with one strip and two functions.
    tabletDriverReset();
    tabletDriverAddTablet(1, 0, 1, 0);
    tabletDriverSetFunctionCount(1, 1, 1, 2);
    TabletControlsController single;
    single.setCurrentTablet(1);
    single.makeContext();
    single.takeControlOfStrip();
    EXPECT_EQ(writesOf(tabletFourCC("OvrF")), (std::vector<std::string>{"1.1=ok", "1.2=ok"}));
}

TEST_F(TabletControls, NothingIsTakenOverWithoutControlsOrATablet)
{
    tabletDriverAddTablet(1, 0, 0, 0);
    TabletControlsController controller;
    controller.setCurrentTablet(1);
    controller.makeContext();
    ASSERT_TRUE(controller.isContextValid());
    for (int type : {0, 1, 2})
        controller.takeControl(type);
    EXPECT_FALSE(controller.isControllingRing());
    EXPECT_FALSE(controller.isControllingStrip());
    EXPECT_FALSE(controller.isControllingKeys());

    tabletDriverAddTablet(1, 1, 1, 1);
    TabletControlsController noTablet;
    noTablet.setContext(controller.context());  // a context, but no tablet number
    for (int type : {0, 1, 2})
        noTablet.takeControl(type);
    noTablet.setContext(0);
    EXPECT_FALSE(noTablet.isControllingRing());
    EXPECT_TRUE(tabletDriverWrites().empty());
}

TEST_F(TabletControls, TakingOverTheKeysNamesThemAndPutsTheIconOnTheFirst)
{
    tabletDriverAddTablet(1, 0, 0, 10);
    for (int key = 2; key <= 10; ++key)
        tabletDriverSetFunctionAttribute(1, 2, key, 1, tabletFourCC("FunA"), tabletBoolBytes(key != 4));
    tabletDriverRefuseWrite(1, 2, 3, 1, tabletFourCC("OvrF"));
    for (uint32_t attribute : {tabletFourCC("IcnW"), tabletFourCC("IcnH"), tabletFourCC("IcnF")})
        tabletDriverSetFunctionAttribute(1, 2, 1, 1, attribute, tabletMagnitudeBytes(32));
    imageRegisterNamed("5001.bmp", {'T', 'I', 'F', 'F'});

    TabletControlsController controller;
    controller.setCurrentTablet(1);
    controller.makeContext();
    controller.takeControl(2);
    EXPECT_TRUE(controller.isControllingKeys());
    // Keys 2..8 (capped at eight) are available but 4; key 3 refuses the override.
    EXPECT_EQ(writesOf(tabletFourCC("OvrF")),
              (std::vector<std::string>{"2.1=ok", "3.1=refused", "5.1=ok", "6.1=ok", "7.1=ok", "8.1=ok"}));
    EXPECT_EQ(writesOf(tabletFourCC("ONme")),
              (std::vector<std::string>{"2.1=ok", "5.1=ok", "6.1=ok", "7.1=ok", "8.1=ok"}));
    EXPECT_EQ(text(tabletDriverFunctionAttribute(1, 2, 5, 1, tabletFourCC("ONme"))), "ExpressKey #5");
    EXPECT_EQ(writesOf(tabletFourCC("OIcn")), (std::vector<std::string>{"2.1=ok"}));
    EXPECT_EQ(text(tabletDriverFunctionAttribute(1, 2, 2, 1, tabletFourCC("OIcn"))), "TIFF");
}

TEST_F(TabletControls, NoKeyIconWithoutTheIconsSize)
{
    tabletDriverAddTablet(1, 0, 0, 1);
    tabletDriverSetFunctionAttribute(1, 2, 1, 1, tabletFourCC("FunA"), tabletBoolBytes(true));
    tabletDriverSetFunctionAttribute(1, 2, 1, 1, tabletFourCC("IcnW"), tabletMagnitudeBytes(32));
    tabletDriverSetFunctionAttribute(1, 2, 1, 1, tabletFourCC("IcnF"), tabletMagnitudeBytes(1));
    imageRegisterNamed("5001.bmp", {'T'});
    TabletControlsController controller;
    controller.setCurrentTablet(1);
    controller.makeContext();
    controller.takeControlOfKeys();
    EXPECT_EQ(writesOf(tabletFourCC("ONme")), (std::vector<std::string>{"1.1=ok"}));
    EXPECT_TRUE(writesOf(tabletFourCC("OIcn")).empty());
}

TEST_F(TabletControls, ATextReplacesAKeysImageOnce)
{
    writeBytes("key.tiff", "II*");
    const std::string image = path("key.tiff");

    tabletDriverAddTablet(1, 0, 0, 4);
    TabletControlsController controller;
    controller.setCurrentTablet(1);
    controller.makeContext();
    EXPECT_FALSE(controller.setImageOfExpressKey(30, image.c_str()));
    EXPECT_FALSE(controller.setImageOfExpressKey(-1, image.c_str()));
    EXPECT_FALSE(controller.setImageOfExpressKey(2, path("missing.tiff").c_str()));
    EXPECT_FALSE(controller.isImageSet(2));
    EXPECT_TRUE(controller.setImageOfExpressKey(2, image.c_str()));
    EXPECT_TRUE(controller.isImageSet(2));
    EXPECT_EQ(text(tabletDriverFunctionAttribute(1, 2, 3, 1, tabletFourCC("OIcn"))), "II*");

    EXPECT_TRUE(controller.setTextOfExpressKey(2, "Undo"));
    EXPECT_TRUE(controller.setTextOfExpressKey(2, "Redo"));
    EXPECT_FALSE(controller.setTextOfExpressKey(30, "x"));
    EXPECT_FALSE(controller.isImageSet(2));
    std::vector<std::string> order;
    for (const TabletWrite& w : tabletDriverWrites())
        order.push_back(std::string(w.attribute == tabletFourCC("OIcn") ? "icon" : "name") + "=" + text(w.bytes));
    EXPECT_EQ(order, (std::vector<std::string>{"icon=II*", "icon=", "name=Undo", "name=Redo"}));
    EXPECT_EQ(text(tabletDriverFunctionAttribute(1, 2, 3, 1, tabletFourCC("ONme"))), "Redo");

    controller.destroyContext();
    EXPECT_FALSE(controller.setTextOfExpressKey(0, "no context"));
}

TEST_F(TabletControls, MouseAndContextSwitchingGoToTheirRoutingTables)
{
    tabletDriverAddTablet(1, 0, 0, 0);
    TabletControlsController controller;
    controller.setCurrentTablet(1);
    controller.makeContext();
    controller.stopMouse(true);
    EXPECT_TRUE(controller.isMouseEnabled());
    controller.stopContextSwitching(false);
    const std::vector<TabletWrite> writes = tabletDriverWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].attribute, tabletFourCC("Mvsc"));
    EXPECT_EQ(writes[0].table.kind, TabletRoutingTable::Context);
    EXPECT_EQ(writes[0].table.context, controller.context());
    EXPECT_EQ(writes[0].bytes, tabletBoolBytes(true));
    EXPECT_EQ(writes[1].attribute, tabletFourCC("SCtx"));
    EXPECT_EQ(writes[1].table.kind, TabletRoutingTable::Tablet);
    EXPECT_EQ(writes[1].table.tablet, 1);
    EXPECT_EQ(writes[1].bytes, tabletBoolBytes(false));
}

TEST_F(TabletControls, PensAreFoundByTheirSerialNumbers)
{
    tabletDriverAddTablet(1, 0, 0, 0);
    tabletDriverAddPen(1, 1001, "Grip Pen");
    tabletDriverAddPen(1, 2002, "Airbrush");
    TabletControlsController controller;
    controller.setCurrentTablet(1);
    EXPECT_STREQ(controller.nameOfPen(2002).c_str(), "Airbrush");
    EXPECT_STREQ(controller.nameOfPen(1001).c_str(), "Grip Pen");
    EXPECT_TRUE(controller.nameOfPen(3003).isEmpty());
    controller.setCurrentTablet(2);
    EXPECT_TRUE(controller.nameOfPen(1001).isEmpty());
}
