// The screens model: the type and parameter tables, the XML and INI forms of controls,
// screens and the manager, index bookkeeping on insertion, removal and moves, lookups by name,
// and which listener hears what, in which order.
#include "actions/qx_screens.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "base/vxml.h"
#include "system/errormessages.h"

using namespace Tr;
using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VStringList;
using Vesk::VXmlElement;

namespace {

// Every call of every listener interface, as one line each.
class Recorder : public ScreenControlListener,
                 public GlobalScreenControlListener,
                 public ScreenListener,
                 public ScreenManagerListener,
                 public ScreenWindowListener {
public:
    explicit Recorder(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}

    void onDoubleValueChange(ScreenControl*, SCParam p, double v) override { put("double " + std::to_string(p) + "=" + num(v)); }
    void onIntValueChange(ScreenControl*, SCParam p, int v) override { put("int " + std::to_string(p) + "=" + std::to_string(v)); }
    void onStringValueChange(ScreenControl*, SCParam p, const VString& v) override { put("string " + std::to_string(p) + "=" + v.c_str()); }
    void onAllValuesChange(ScreenControl*) override { put("all"); }
    void onControlDestroyed(ScreenControl*) override { put("destroyed"); }
    void onControlValueChange(ScreenControl*, int v) override { put("value " + std::to_string(v)); }
    void onControlValue2Change(ScreenControl*, int v) override { put("value2 " + std::to_string(v)); }
    void onControlChange(ScreenControl*) override { put("control"); }
    void onScreenChange(Screen*) override { put("screen"); }
    void onScreenNameChange(Screen* s) override { put(std::string("name ") + s->getName().c_str()); }
    void onBeginUpdate(ScreenManager*) override { put("begin"); }
    void onEndUpdate(ScreenManager*) override { put("end"); }
    void onShowScreen(Screen* s, const VString& w) override { put(std::string("show ") + s->getName().c_str() + " on " + w.c_str()); }
    void onHideScreen(const VString& w) override { put(std::string("hide ") + w.c_str()); }

private:
    static std::string num(double v) { return VString::format("%g", v).c_str(); }
    void put(const std::string& what) { log->push_back(name + ": " + what); }

    std::string name;
    std::vector<std::string>* log;
};

class Errors : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override
    {
        lines.push_back(std::to_string(type) + " " + text.c_str());
    }
    std::vector<std::string> lines;
};

std::vector<std::string> names(const Screen& screen)
{
    std::vector<std::string> out;
    for (int i = 0; i < screen.getControlCount(); ++i) {
        EXPECT_EQ(screen.getControl(i)->getIndex(), i);
        out.emplace_back(screen.getControl(i)->getStringValue(scpName).c_str());
    }
    return out;
}

ScreenControl* addNamed(Screen& screen, SCType type, const char* name)
{
    ScreenControl* control = screen.addControl(type, 0);
    control->setValue(scpName, VString(name), 0, 1);
    control->reset(0);
    return control;
}

std::unique_ptr<VXmlElement> parse(const VString& text)
{
    Vesk::XmlDocument document;
    document.setInputText(text);
    return std::unique_ptr<VXmlElement>(document.getDocumentElement());
}

}  // namespace

TEST(ScreenTables, EveryTypeListsTheDefaultParametersFirstThenItsOwn)
{
    const std::vector<SCParam> defaults = {0, 1, 2, 3, 4, 7, 10, 11};
    const struct {
        SCType type;
        const char* display;
        const char* xml;
        std::vector<SCParam> own;
    } cases[] = {
        {0, "Region", "Region", {5, 6}},
        {2, "Edit Field", "EditField", {5, 6}},
        {4, "Toggle Button", "ToggleButton", {5, 6, 8, 12, 13}},
        {5, "Slider", "Slider", {6, 8, 12, 13, 14}},
        {6, "Knob", "Knob", {6, 8, 12, 13, 16}},
        {7, "X/Y Area", "XYArea", {6, 8, 9, 12, 13}},
        {8, "VU Meter", "VUMeter", {8, 12, 13}},
        {9, "Image", "Image", {15}},
        {10, "Image Control", "ImageControl", {8, 12, 13, 14, 15, 17}},
    };
    for (const auto& c : cases) {
        std::vector<SCParam> expected = defaults;
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        std::vector<SCParam> actual;
        for (int i = 0; i < SCTypes[c.type].params.getCount(); ++i)
            actual.push_back(SCTypes[c.type].params[i]);
        EXPECT_EQ(actual, expected) << c.display;
        EXPECT_EQ(SCTypes[c.type].type, c.type);
        EXPECT_STREQ(ScreenControl::SCTypeToString(c.type).c_str(), c.display);
        EXPECT_STREQ(ScreenControl::SCTypeToXMLName(c.type).c_str(), c.xml);
        EXPECT_EQ(ScreenControl::XMLNameToSCType(VString(c.xml).toLower()), c.type);
    }
    EXPECT_EQ(ScreenControl::XMLNameToSCType("Dial"), -1);
    EXPECT_STREQ(ScreenControl::SCTypeToString(11).c_str(), "");
}

TEST(ScreenTables, ParametersHaveTheirNamesAndValueTypes)
{
    const struct {
        SCParam param;
        const char* display;
        const char* xml;
        int valueType;
    } cases[] = {
        {0, "Name", "Name", 2},          {1, "X", "X", 0},
        {6, "Color", "Color", 4},        {7, "Visible", "Visible", 3},
        {8, "Value", "Value", 1},        {9, "Value 2", "Value2", 1},
        {12, "Min Value", "MinValue", 1}, {16, "Circular", "Circular", 3},
        {17, "Count", "Count", 1},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ScreenControl::SCParamToString(c.param).c_str(), c.display);
        EXPECT_STREQ(ScreenControl::SCParamToXMLName(c.param).c_str(), c.xml);
        EXPECT_EQ(ScreenControl::GetSCParamValueType(c.param), c.valueType);
        EXPECT_EQ(ScreenControl::XMLNameToSCParam(VString(c.xml).toUpper()), c.param);
    }
    EXPECT_EQ(ScreenControl::XMLNameToSCParam("Value 2"), -1);
    EXPECT_EQ(ScreenControl::GetSCParamValueType(18), -1);
}

TEST(ScreenControl, ExportsItsInitialValuesInTheTypesParameterOrder)
{
    ScreenManager manager;
    Screen* screen = manager.add();
    ScreenControl* knob = screen->addControl(sctKnob, 0);
    knob->setValue(scpName, VString("  Fader "), 0, 1);
    knob->setBounds(10, 20.5, 30, 40, 0, 1);
    knob->setValue(scpVisible, 1, 0, 1);
    knob->setValue(scpValue, 64, 0, 1);
    knob->setValue(scpMaxValue, 127, 0, 1);
    knob->setValue(scpCircular, 1, 0, 1);
    knob->setValue(scpCaption, VString("not a knob's"), 0, 1);
    EXPECT_STREQ(knob->ExportToString().c_str(),
                 "<ScreenControl Type=\"Knob\"><InitialValues Name=\"Fader\" X=\"10\" Y=\"20.5\" Width=\"30\" "
                 "Height=\"40\" Visible=\"Y\" Disabled=\"N\" Value=\"64\" MinValue=\"0\" MaxValue=\"127\" "
                 "Circular=\"Y\"/></ScreenControl>");
    EXPECT_STREQ(knob->toXMLString().c_str(), knob->ExportToString().c_str());
}

TEST(ScreenControl, ColoursKeepTheirLow24BitsAndZeroIsLeftOut)
{
    const struct {
        int set;
        int kept;
        const char* attribute;  // null: no attribute
    } cases[] = {
        {0, 0, nullptr},
        {0x12345678, 0x345678, "0x345678"},
        {0x0000FF, 0xFF, "0x0000FF"},
        {-1, 0xFFFFFF, "0xFFFFFF"},
        {0x01000000, 0, nullptr},
    };
    for (const auto& c : cases) {
        ScreenControl knob(nullptr);
        knob.setType(sctKnob);
        knob.setValue(scpColor, c.set, 0, 1);
        EXPECT_EQ(knob.getColorValue(scpColor, 1), c.kept);
        const auto root = parse(knob.ExportToString());
        ASSERT_TRUE(root);
        const VXmlElement* values = root->getChildByName("InitialValues");
        ASSERT_NE(values, nullptr);
        if (c.attribute == nullptr)
            EXPECT_FALSE(values->hasAttribute("Color")) << c.set;
        else
            EXPECT_STREQ(values->getStringAttribute("Color").c_str(), c.attribute);

        ScreenControl back(nullptr);
        ASSERT_GT(back.ImportFromString(knob.ExportToString(), nullptr), 0);
        EXPECT_EQ(back.getColorValue(scpColor, 1), c.kept);
        EXPECT_EQ(back.getColorValue(scpColor, 0), c.kept);
    }
}

TEST(ScreenControl, ReadsTypesIgnoringCaseAndRefusesUnknownOnes)
{
    Errors errors;
    ScreenControl slider(nullptr);
    const VString text = "<ScreenControl Type=\" slider \"><InitialValues Name=\" Vol \" Value=\"5\" "
                         "Horizontal=\"Y\" Caption=\"ignored\"/></ScreenControl>";
    EXPECT_EQ(slider.ImportFromString(text, &errors), text.length());
    EXPECT_EQ(slider.getType(), sctSlider);
    EXPECT_STREQ(slider.getName().c_str(), "Vol");
    EXPECT_STREQ(slider.getStringValue(scpName).c_str(), "Vol");  // the current values were reset
    EXPECT_EQ(slider.getIntValue(scpValue), 5);
    EXPECT_EQ(slider.getBooleanValue(scpHorizontal), 1);
    EXPECT_STREQ(slider.getStringValue(scpCaption, 1).c_str(), "");  // not a slider's parameter
    EXPECT_TRUE(errors.lines.empty());

    ScreenControl dial(nullptr);
    dial.setType(sctKnob);
    dial.setValue(scpValue, 9, 0, 0);
    const VXmlElement* none = nullptr;
    EXPECT_EQ(dial.xmlLoad(none, &errors), 0);
    const auto root = parse("<ScreenControl Type=\"Dial\"><InitialValues Value=\"3\"/></ScreenControl>");
    EXPECT_EQ(dial.xmlLoad(root.get(), &errors), 0);
    EXPECT_EQ(dial.getType(), sctRegion);
    EXPECT_EQ(dial.getIntValue(scpValue), 0);
    EXPECT_EQ(errors.lines, (std::vector<std::string>{"0 Error reading Screen Control definition.",
                                                      "0 Error reading Screen Control definition."}));
    EXPECT_EQ(dial.ImportFromString("<ScreenControl Type=\"Dial\"/>", nullptr), 0);
    EXPECT_EQ(dial.ImportFromString("<Control Type=\"Knob\"/>", nullptr), 0);
    EXPECT_EQ(dial.ImportFromString("not xml", nullptr), 0);
}

TEST(ScreenControl, FromXMLTakesOnlyWhatItsFlagsAllow)
{
    const VString text = "<screencontrol Type=\"Button\"><InitialValues Name=\"B\" X=\"1\" Y=\"2\" Width=\"3\" "
                         "Height=\"4\" Caption=\"Go\"/></screencontrol>";
    ScreenControl control(nullptr);
    control.setType(sctLabel);
    control.setValue(scpName, VString("Keep"), 0, 1);
    control.setBounds(7, 8, 9, 10, 0, 1);
    EXPECT_EQ(control.fromXMLString(text, 0, 0, 1, 0), 1);
    EXPECT_EQ(control.getType(), sctLabel);
    EXPECT_STREQ(control.getName().c_str(), "Keep");
    EXPECT_EQ(control.getDoubleValue(scpX, 1), 1.0);
    EXPECT_EQ(control.getDoubleValue(scpY, 1), 2.0);
    EXPECT_EQ(control.getDoubleValue(scpWidth, 1), 9.0);
    EXPECT_STREQ(control.getStringValue(scpCaption, 1).c_str(), "Go");
    EXPECT_EQ(control.fromXMLString(text, 1, 1, 1, 1), 1);
    EXPECT_EQ(control.getType(), sctButton);
    EXPECT_EQ(control.getDoubleValue(scpHeight, 1), 4.0);
    // Without InitialValues nothing changes but the type.
    EXPECT_EQ(control.fromXMLString("<ScreenControl Type=\"Image\"/>", 1, 1, 1, 1), 1);
    EXPECT_EQ(control.getType(), sctImage);
    EXPECT_STREQ(control.getName().c_str(), "B");
    EXPECT_EQ(control.fromXMLString("<Other Type=\"Image\"/>", 1, 1, 1, 1), 0);
}

TEST(ScreenControl, ANameWithBlanksIsSavedAndReadTrimmed)
{
    ScreenControl control(nullptr);
    control.setValue(scpName, VString("  Main fader\t"), 0, 1);
    EXPECT_STREQ(control.getName().c_str(), "Main fader");
    control.setValue(scpName, VString(" current "), 0, 0);
    EXPECT_STREQ(control.getStringValue(scpName).c_str(), " current ");  // only the initial Name

    ScreenControl back(nullptr);
    ASSERT_GT(back.ImportFromString(control.ExportToString(), nullptr), 0);
    EXPECT_STREQ(back.getName().c_str(), "Main fader");
    // A name with blanks written by hand is trimmed when read.
    ASSERT_GT(back.ImportFromString("<ScreenControl Type=\"Label\"><InitialValues Name=\"  x y  \"/></ScreenControl>", nullptr), 0);
    EXPECT_STREQ(back.getName().c_str(), "x y");
}

TEST(ScreenControl, ValueChangesReachTheirListenersLastRegisteredFirst)
{
    std::vector<std::string> log;
    Recorder first("first", &log), second("second", &log), initial("initial", &log), global("global", &log);
    ScreenManager manager;
    manager.addControlListener(&global);
    ScreenControl* control = manager.add()->addControl(sctXYArea, 0);
    control->addValueListener(&first);
    control->addValueListener(&second);
    control->addValueListener(&second);  // once only
    control->addInitialValueListener(&initial);

    control->setValue(scpValue, 5, 1, 0);
    control->setValue(scpValue2, 6, 1, 0);
    control->setValue(scpMinValue, 1, 1, 0);
    control->setValue(scpValue, 2.5, 1, 0);
    control->setValue(scpCaption, VString("c"), 1, 0);
    control->setValue(scpValue, 7, 1, 1);
    control->setValue(scpValue, 8, 0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "second: int 8=5", "first: int 8=5", "global: value 5",
                       "second: int 9=6", "first: int 9=6", "global: value2 6",
                       "second: int 12=1", "first: int 12=1", "global: control",
                       "second: double 8=2.5", "first: double 8=2.5", "global: control",
                       "second: string 5=c", "first: string 5=c", "global: control",
                       "initial: int 8=7",
                   }));
    EXPECT_EQ(control->getIntValue(scpValue), 8);
    EXPECT_EQ(control->getIntValue(scpValue, 1), 7);

    log.clear();
    control->setPosition(0, 3, 1);  // X stays 0: only Y changed
    control->setDimension(4, 5, 0);
    control->setWidth(6, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"second: double 2=3", "first: double 2=3", "global: control",
                                             "second: double 3=6", "first: double 3=6", "global: control"}));
    EXPECT_EQ(control->getHeight(), 5.0);

    log.clear();
    control->removeValueListener(&second);
    control->reset(1);
    control->clear(1);
    EXPECT_EQ(log, (std::vector<std::string>{"first: all", "global: control",
                                             "initial: all", "first: all", "global: control"}));
    log.clear();
    manager.clear();
    EXPECT_EQ(log, (std::vector<std::string>{"first: destroyed", "initial: destroyed"}));
}

TEST(ScreenControl, ResetClearAndAssignCopyTheRightValues)
{
    ScreenControl a(nullptr);
    a.setType(sctSlider);
    a.setValue(scpValue, 10, 0, 1);
    a.setValue(scpCaption, VString("t"), 0, 1);
    a.setValue(scpValue, 99, 0, 0);
    a.reset(0);
    EXPECT_EQ(a.getIntValue(scpValue), 10);
    EXPECT_STREQ(a.getStringValue(scpCaption).c_str(), "t");

    ScreenControl b(nullptr);
    b.assign(&a);
    EXPECT_EQ(b.getType(), sctSlider);
    EXPECT_EQ(b.getIntValue(scpValue, 1), 10);
    EXPECT_NE(b.getID(), a.getID());

    a.clear(0);
    EXPECT_EQ(a.getType(), sctRegion);
    EXPECT_EQ(a.getIntValue(scpValue), 0);
    EXPECT_EQ(a.getIntValue(scpValue, 1), 0);
    EXPECT_STREQ(a.getStringValue(scpCaption, 1).c_str(), "t");  // texts stay
}

TEST(ScreenControl, ToStringShowsEveryParameterOfItsType)
{
    ScreenManager manager;
    manager.add();
    Screen* screen = manager.add();
    addNamed(*screen, sctLabel, "first");
    ScreenControl* control = addNamed(*screen, sctToggleButton, "Go");
    control->setValue(scpX, 1.23456789, 0, 0);
    control->setValue(scpColor, 0xABCDEF, 0, 0);
    control->setValue(scpVisible, 1, 0, 0);
    control->setValue(scpMaxValue, -3, 0, 0);
    EXPECT_STREQ(control->toString().c_str(),
                 "ScreenControl 1.1 - Toggle Button: Name='Go' X=1.2346 Y=0.0000 Width=0.0000 Height=0.0000 "
                 "Visible=Y Disabled=F Description='' Caption='' Color=ABCDEF Value=0 Min Value=0 Max Value=-3 ");
}

TEST(Screen, MovingAControlRenumbersTheControlsBetween)
{
    const struct {
        int from, to, result;
        std::vector<std::string> order;
    } cases[] = {
        {2, 0, 1, {"c", "a", "b", "d"}},
        {0, 3, 1, {"b", "c", "d", "a"}},
        {1, 2, 1, {"a", "c", "b", "d"}},
        {1, 1, 1, {"a", "b", "c", "d"}},
        {4, 0, 0, {"a", "b", "c", "d"}},
        {0, -1, 0, {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        Screen screen(nullptr, 0);
        for (const char* name : {"a", "b", "c", "d"})
            addNamed(screen, sctButton, name);
        EXPECT_EQ(screen.moveControl(c.from, c.to, 0), c.result);
        EXPECT_EQ(names(screen), c.order) << c.from << "->" << c.to;
    }
}

TEST(Screen, InsertionsRemovalsAndDuplicatesKeepIndicesAndTellTheScreenListeners)
{
    std::vector<std::string> log;
    Recorder own("own", &log), managers("manager", &log);
    ScreenManager manager;
    manager.addScreenListener(&managers);
    Screen* screen = manager.add();
    screen->addListener(&own);
    addNamed(*screen, sctButton, "a");
    addNamed(*screen, sctButton, "c");
    auto* b = new ScreenControl(screen);
    b->setValue(scpName, VString("b"), 0, 0);
    EXPECT_EQ(screen->addControl(b, 1, 1), 2);
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(log, (std::vector<std::string>{"own: screen", "manager: screen"}));

    ScreenControl* copy = screen->duplicateControl(1, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getIndex(), 3);
    EXPECT_STREQ(copy->getStringValue(scpName).c_str(), "b");
    EXPECT_EQ(screen->duplicateControl(7, 0), nullptr);
    EXPECT_EQ(screen->removeControl(0, 0), 1);
    EXPECT_EQ(screen->removeControl(copy, 0), 1);
    EXPECT_EQ(screen->removeControl(copy, 0), 0);
    EXPECT_EQ(screen->removeControl(5, 0), 0);
    EXPECT_EQ(names(*screen), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(screen->getControl(2), nullptr);

    log.clear();
    screen->setName("  Main ", 1);
    screen->setName("Main", 1);  // unchanged: nobody is told
    screen->setBackgroundImage(" back.png", 1);
    EXPECT_STREQ(screen->getName().c_str(), "Main");
    EXPECT_STREQ(screen->getBackgroundImage().c_str(), "back.png");
    EXPECT_EQ(log, (std::vector<std::string>{"own: name Main", "manager: name Main", "own: screen", "manager: screen"}));
    EXPECT_EQ(screen->addControl(VString("<ScreenControl Type=\"Dial\"/>"), 1, nullptr), nullptr);
    EXPECT_EQ(screen->getControlCount(), 2);
}

TEST(ScreenManager, LooksUpScreensIgnoringCaseAndControlsByExactName)
{
    ScreenManager manager;
    Screen* other = manager.add();
    other->setName("Other", 0);
    Screen* main = manager.add();
    main->setName("Main", 0);
    addNamed(*main, sctSlider, "Fader");
    Screen* second = manager.add();
    second->setName("main", 0);
    addNamed(*second, sctSlider, "Only here");

    EXPECT_EQ(manager.getScreenByName("MAIN"), main);
    EXPECT_EQ(manager.getScreenIndexByName("other"), 0);
    EXPECT_EQ(manager.getScreenIndexByName("none"), -1);
    EXPECT_EQ(main->getControl("fader"), nullptr);
    EXPECT_EQ(main->getControlIndex("Fader"), 0);
    EXPECT_EQ(manager.getScreenControl("MAIN", "Fader"), main->getControl(0));
    // Only the first screen of a name is searched.
    EXPECT_EQ(manager.getScreenControl("main", "Only here"), nullptr);
    EXPECT_EQ(manager.getScreenControl(2, 0), second->getControl(0));
    EXPECT_EQ(manager.getScreenControl(3, 0), nullptr);
    EXPECT_EQ(manager.getScreenControl(0, 0), nullptr);
    EXPECT_EQ(manager.getScreenByID(main->getID()), main);
    EXPECT_EQ(manager.getScreenIndexByID(-5), -1);

    EXPECT_EQ(manager.remove(other), 1);
    EXPECT_EQ(main->getIndex(), 0);
    EXPECT_EQ(second->getIndex(), 1);
    EXPECT_EQ(main->getControl(0)->getScreenIndex(), 0);
    EXPECT_STREQ(main->getControl(0)->getScreenName().c_str(), "Main");
    EXPECT_EQ(manager.remove(5), 0);

    VStringList text;
    manager.exportAsText(text);
    ASSERT_EQ(text.getCount(), 2);
    EXPECT_STREQ(text[0].c_str(), "Screen 1: Main");
    EXPECT_STREQ(text[1].c_str(), "Screen 2: main");
}

TEST(ScreenManager, UpdateBracketsAreToldOnceAndSilenceScreenAndControlListeners)
{
    std::vector<std::string> log;
    Recorder recorder("r", &log), later("later", &log);
    ScreenManager manager;
    manager.addManagerListener(&recorder);
    manager.addManagerListener(&later);
    manager.addScreenListener(&recorder);
    manager.addControlListener(&recorder);

    manager.beginUpdate();
    Screen* screen = manager.add();
    manager.add();
    manager.add();
    ScreenControl* control = screen->addControl(sctSlider, 1);
    control->setValue(scpValue, 3, 1, 0);
    screen->setName("quiet", 1);
    EXPECT_EQ(manager.getUpdateDepth(), 1);
    manager.endUpdate();
    EXPECT_EQ(log, (std::vector<std::string>{"later: begin", "r: begin", "later: end", "r: end"}));

    log.clear();
    control->setValue(scpValue, 4, 1, 0);
    manager.endUpdate();  // without its begin: no effect
    EXPECT_EQ(manager.getUpdateDepth(), 0);
    control->setValue(scpValue, 5, 1, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"r: value 4", "r: value 5"}));
}

TEST(ScreenManager, WindowListenersAreToldFirstRegisteredFirst)
{
    std::vector<std::string> log;
    Recorder a("a", &log), b("b", &log);
    ScreenManager manager;
    manager.addWindowListener(&a);
    manager.addWindowListener(&b);
    Screen* screen = manager.add();
    screen->setName("Deck", 0);
    screen->showScreenOnWindow("left");
    manager.hideScreenWindow("left");
    EXPECT_EQ(log, (std::vector<std::string>{"a: show Deck on left", "b: show Deck on left", "a: hide left", "b: hide left"}));
}

TEST(ScreenManager, SavesAndLoadsItsXMLForm)
{
    ScreenManager manager;
    Screen* main = manager.add();
    main->setName("Main", 0);
    main->setBackgroundImage("back.png", 0);
    ScreenControl* knob = addNamed(*main, sctKnob, "Knob 1");
    knob->setValue(scpColor, 0x102030, 0, 1);
    knob->setBounds(1.5, 2, 3, 4, 0, 1);
    addNamed(*main, sctImage, "Logo")->setValue(scpFilename, VString("logo.png"), 0, 1);
    manager.add()->setName("Empty", 0);

    VXmlElement root(VString("Project"));
    manager.xmlSave(&root);
    const VString text = root.createDocument(VString(), true, false);
    EXPECT_STREQ(text.c_str(),
                 "<Project><Screens><Screen Name=\"Main\" BackgroundImage=\"back.png\">"
                 "<ScreenControl Type=\"Knob\"><InitialValues Name=\"Knob 1\" X=\"1.5\" Y=\"2\" Width=\"3\" "
                 "Height=\"4\" Visible=\"N\" Disabled=\"N\" Color=\"0x102030\" Value=\"0\" MinValue=\"0\" "
                 "MaxValue=\"0\" Circular=\"N\"/></ScreenControl>"
                 "<ScreenControl Type=\"Image\"><InitialValues Name=\"Logo\" X=\"0\" Y=\"0\" Width=\"0\" "
                 "Height=\"0\" Visible=\"N\" Disabled=\"N\" Filename=\"logo.png\"/></ScreenControl>"
                 "</Screen><Screen Name=\"Empty\"/></Screens></Project>");

    std::vector<std::string> log;
    Recorder recorder("r", &log);
    ScreenManager loaded;
    loaded.addManagerListener(&recorder);
    loaded.addScreenListener(&recorder);
    loaded.add()->setName("replaced", 0);
    log.clear();
    const auto parsed = parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(loaded.xmlLoad(parsed->getChildByName("Screens"), nullptr), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"r: begin", "r: end"}));
    ASSERT_EQ(loaded.getCount(), 2);
    EXPECT_STREQ(loaded.getScreen(0)->getBackgroundImage().c_str(), "back.png");
    EXPECT_STREQ(loaded.getScreen(1)->getName().c_str(), "Empty");
    ScreenControl* back = loaded.getScreenControl("main", "Knob 1");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getColorValue(scpColor), 0x102030);
    EXPECT_EQ(back->getX(), 1.5);
    EXPECT_EQ(back->getManager(), &loaded);

    VXmlElement again(VString("Project"));
    loaded.xmlSave(&again);
    EXPECT_STREQ(again.createDocument(VString(), true, false).c_str(), text.c_str());
}

TEST(ScreenManager, XMLScreensDropUnreadableControlsWithAnError)
{
    Errors errors;
    ScreenManager manager;
    const auto parsed = parse("<Screens><Screen Name=\" S \"><ScreenControl Type=\"Dial\"/>"
                              "<ScreenControl Type=\"Label\"/><Other/></Screen><NotAScreen/></Screens>");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(manager.xmlLoad(parsed.get(), &errors), 1);
    ASSERT_EQ(manager.getCount(), 1);
    EXPECT_STREQ(manager.getScreen(0)->getName().c_str(), "S");
    ASSERT_EQ(manager.getScreen(0)->getControlCount(), 1);
    EXPECT_EQ(manager.getScreen(0)->getControl(0)->getType(), sctLabel);
    EXPECT_EQ(manager.getScreen(0)->getControl(0)->getIndex(), 0);
    EXPECT_EQ(errors.lines, (std::vector<std::string>{"0 Error reading Screen Control definition."}));
}

TEST(ScreenManager, SavesAndLoadsItsINIForm)
{
    ScreenManager manager;
    Screen* main = manager.add();
    main->setName("Main", 0);
    addNamed(*main, sctButton, "One");
    addNamed(*main, sctSlider, "Two")->setValue(scpValue, 12, 0, 1);
    manager.add()->setName("Second", 0);

    VIniFile ini;
    ini.setString("Screen.0", "Control7", "stale");
    ini.setString("Screen.5", "Name", "left alone");
    manager.SaveToIni(ini);
    EXPECT_STREQ(ini.getString("Screen.0", "Name").c_str(), "Main");
    EXPECT_TRUE(ini.hasValue("Screen.1", "BackgroundImage"));
    EXPECT_FALSE(ini.hasValue("Screen.0", "Control7"));
    EXPECT_STREQ(ini.getString("Screen.0", "Control1").c_str(), main->getControl(1)->ExportToString().c_str());
    EXPECT_STREQ(ini.getString("Screen.5", "Name").c_str(), "left alone");

    ScreenManager loaded;
    EXPECT_EQ(loaded.LoadFromIni(ini, nullptr), 1);
    // Screen.2 is missing, so Screen.5 is never reached.
    ASSERT_EQ(loaded.getCount(), 2);
    EXPECT_STREQ(loaded.getScreen(1)->getName().c_str(), "Second");
    EXPECT_EQ(names(*loaded.getScreen(0)), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(loaded.getScreenControl(0, 1)->getIntValue(scpValue), 12);
}

TEST(Screen, INIControlsStopAtTheFirstMissingKeyAndDropUnreadableOnes)
{
    const VString button = "<ScreenControl Type=\"Button\"><InitialValues Name=\"B\"/></ScreenControl>";
    const struct {
        const char* what;
        std::vector<std::pair<const char*, VString>> keys;
        std::vector<std::string> loaded;
    } cases[] = {
        {"Control0 and Control2 without Control1", {{"Control0", button}, {"Control2", button}}, {"B"}},
        {"an unreadable control in the middle", {{"Control0", "<ScreenControl Type=\"Dial\"/>"}, {"Control1", button}}, {"B"}},
        {"not XML", {{"Control0", "garbage"}, {"Control1", button}}, {"B"}},
        {"an empty value ends the list", {{"Control0", ""}, {"Control1", button}}, {}},
    };
    for (const auto& c : cases) {
        VIniFile ini;
        ini.setString("Screen.3", "Name", " Named ");
        for (const auto& key : c.keys)
            ini.setString("Screen.3", key.first, key.second);
        Screen screen(nullptr, 3);
        EXPECT_EQ(screen.LoadFromIni(ini, nullptr), 1) << c.what;
        EXPECT_STREQ(screen.getName().c_str(), "Named");
        EXPECT_EQ(names(screen), c.loaded) << c.what;
    }
    Screen missing(nullptr, 4);
    EXPECT_EQ(missing.LoadFromIni(VIniFile(), nullptr), 0);
}
