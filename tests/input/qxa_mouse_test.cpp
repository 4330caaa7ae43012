// The mouse action's data, text forms, XML element and display texts. Its execution is in
// qxa_mouse_synthesis_test.cpp.
#include "input/qxa_mouse.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "base/vxml.h"
#include "system/errormessages.h"

using namespace Tr;
using Vesk::VString;
using Strings = std::vector<std::string>;

namespace {

std::string str(const VString& s) { return s.c_str(); }

TVarOrNumber var(const char* name) { return TVarOrNumber(TVarOrNumber::Variable, getVariableIndex(name)); }
const TVarOrNumber kNone = TVarOrNumber::invalid;

// Messages as "<type>:<text>" (0 error, 1 warning), without location.
struct Messages : Vesk::ErrorMessageCallback {
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override
    {
        lines.push_back(std::to_string(type) + ":" + text.c_str());
    }
    Strings lines;
};

std::string error(const std::string& text) { return std::to_string(Vesk::EMT_ERROR) + ":" + text; }
std::string warning(const std::string& text) { return std::to_string(Vesk::EMT_WARNING) + ":" + text; }

std::unique_ptr<TTransMouseAction> action(int type, int pointOfReference, TVarOrNumber x, TVarOrNumber y, int button,
                                          TVarOrNumber wheel, const char* target = "")
{
    auto a = std::make_unique<TTransMouseAction>(0);
    a->initAll(type, pointOfReference, x, y, button, wheel);
    a->setWindowsTargetWindow(VString(target));
    return a;
}

// All fields as one text, for comparing actions.
std::string fields(const TTransMouseAction& a)
{
    auto value = [](const TVarOrNumber& v) {
        return !v.isValid() ? std::string("-") : v.isVar() ? "v" + std::to_string(v.getVarIndex())
                                                           : std::to_string(v.getNumber());
    };
    return "type=" + std::to_string(a.getMouseActionType()) + " ref=" + std::to_string(a.getPointOfReference()) +
           " x=" + value(a.getX()) + " y=" + value(a.getY()) + " button=" + std::to_string(a.getButtonIndex()) +
           " wheel=" + value(a.getWheelDelta()) + " target=" + str(a.getWindowsTargetWindow());
}

// Reads a text into a fresh outgoing action: the characters consumed and the messages.
struct Read {
    int taken = 0;
    Strings messages;
    std::unique_ptr<TTransMouseAction> action = std::make_unique<TTransMouseAction>(0);
};

Read read(const std::string& text)
{
    Read r;
    Messages sink;
    TranslatorLoadParams params(&sink);
    r.taken = r.action->importFromString(VString(text.c_str()), params);
    r.messages = sink.lines;
    return r;
}

}  // namespace

// ---- Text forms ----

TEST(TTransMouseAction, WritesTheShortestFormThatHoldsTheAction)
{
    struct Case {
        std::unique_ptr<TTransMouseAction> action;
        const char* text;
    };
    Case cases[] = {
        {action(mtWheel, 0, kNone, kNone, 0, 10), "Mse1050078"},
        {action(mtWheel, 0, kNone, kNone, 0, -10), "Mse105FF88"},
        {action(mtWheel, 0, kNone, kNone, 0, 20), "Mse20520"},
        {action(mtWheel, 0, kNone, kNone, 0, var("ga")), "Mse205ga"},
        {action(mtWheel2, 0, kNone, kNone, 0, 10), "Mse20610"},
        {action(mtWheel2, 0, kNone, kNone, 0, -3), "Mse206-3"},
        {action(mtClick, 0, kNone, kNone, 0, kNone), "Mse10200"},
        {action(mtClick, 0, kNone, kNone, 1, kNone), "Mse10202"},  // right: 1 and 2 exchanged
        {action(mtButtonDown, 0, kNone, kNone, 2, kNone), "Mse10301"},
        {action(mtButtonUp, 0, kNone, kNone, 3, kNone), "Mse20403"},
        {action(mtClick, 0, kNone, kNone, 15, kNone), "Mse2020F"},
        {action(mtMovement, 0, -1, 2, 0, kNone), "Mse100FFFF0002"},
        {action(mtMovement, 0, var("oo"), 2, 0, kNone), "Mse200oo:2"},
        {action(mtMovement, 0, 32767, -32768, 0, kNone), "Mse1007FFF8000"},
        {action(mtPosition, 0, 10, 20, 0, kNone), "Mse101000A0014"},
        {action(mtPosition, 0, 10, var("pp"), 0, kNone), "Mse20110:pp"},
        // Beyond 16 bits the short form would wrap: the compact form keeps the number.
        {action(mtMovement, 0, 32768, 0, 0, kNone), "Mse20032768:0"},
        {action(mtPosition, 0, -40000, 5, 0, kNone), "Mse201-40000:5"},
        {action(mtPosition, -1, 10, 20, 0, kNone),
         "Mse3<Outgoing Action=\"Mouse\"><Type Display=\"Desktop\">Position</Type><X num=\"10\"/><Y num=\"20\"/></Outgoing>"},
        {action(mtPosition, 2, 10, 20, 0, kNone),
         "Mse3<Outgoing Action=\"Mouse\"><Type Display=\"3\">Position</Type><X num=\"10\"/><Y num=\"20\"/></Outgoing>"},
        {action(mtPosition, -2, 10, 20, 0, kNone),
         "Mse3<Outgoing Action=\"Mouse\"><Type>Position</Type><X num=\"10\"/><Y num=\"20\"/></Outgoing>"},
        {action(mtClick, 0, 5, var("gb"), 1, kNone),
         "Mse3<Outgoing Action=\"Mouse\"><Type>Click</Type><Button num=\"1\"/><X num=\"5\"/><Y var=\"gb\"/></Outgoing>"},
        // Buttons the compact form cannot carry go into the XML form.
        {action(mtButtonDown, 0, kNone, kNone, 16, kNone),
         "Mse3<Outgoing Action=\"Mouse\"><Type>ButtonDown</Type><Button num=\"16\"/></Outgoing>"},
        {action(mtWheel, 0, kNone, kNone, 0, 10, "Finder"),
         "Mse3<Outgoing Action=\"Mouse\"><Type>Wheel</Type><WheelDelta num=\"10\"/>"
         "<WindowsTargetWindow>Finder</WindowsTargetWindow></Outgoing>"},
        // A value that is not given is left out.
        {action(mtMovement, 0, kNone, 4, 0, kNone),
         "Mse3<Outgoing Action=\"Mouse\"><Type>Movement</Type><Y num=\"4\"/></Outgoing>"},
        {action(9, 0, 1, 2, 0, kNone), "Mse109"},
    };
    for (Case& c : cases)
        EXPECT_EQ(str(c.action->exportToString()), c.text) << fields(*c.action);
}

TEST(TTransMouseAction, EveryWrittenActionReadsBackTheSame)
{
    // Fields a form does not carry hold the values reading gives them (wheel 0, X and Y not given).
    const std::unique_ptr<TTransMouseAction> cases[] = {
        action(mtMovement, 0, -1, 2, 0, 0),
        action(mtMovement, 0, var("oo"), var("zz"), 0, 0),
        action(mtMovement, 0, 32768, -32769, 0, 0),
        action(mtMovement, 0, INT_MAX, INT_MIN, 0, 0),
        action(mtMovement, 0, kNone, 7, 0, 0),
        action(mtPosition, 0, 65535, -65536, 0, 0),
        action(mtPosition, -1, 100, 200, 0, 0),
        action(mtPosition, 7, var("ga"), 3, 0, 0),
        action(mtClick, 0, kNone, kNone, 1, 0),
        action(mtClick, 0, kNone, kNone, 2, 0),
        action(mtButtonDown, 0, kNone, kNone, 15, 0),
        action(mtButtonUp, 0, kNone, kNone, 16, 0),
        action(mtClick, 0, kNone, kNone, 255, 0),
        action(mtClick, 0, kNone, kNone, 1000, 0),
        action(mtClick, 3, 40000, -7, 4, 0),
        action(mtWheel, 0, kNone, kNone, 0, -10),
        action(mtWheel, 0, kNone, kNone, 0, INT_MIN),
        action(mtWheel2, 0, kNone, kNone, 0, var("xx")),
        action(mtWheel2, 0, kNone, kNone, 0, INT_MAX, "Window"),
    };
    for (const auto& original : cases) {
        const std::string text = str(original->exportToString());
        Read r = read(text);
        EXPECT_EQ(r.taken, static_cast<int>(text.size())) << text;
        EXPECT_EQ(fields(*r.action), fields(*original)) << text;
    }
}

TEST(TTransMouseAction, ReadsTheThreeForms)
{
    struct Case {
        const char* text;
        int taken;
        const char* fields;
    };
    const Case cases[] = {
        // X, Y and button keep their reset values where the form has no field for them.
        {"Mse105FF88", 10, "type=5 ref=0 x=- y=- button=0 wheel=-10 target="},
        {"Mse1050078", 10, "type=5 ref=0 x=- y=- button=0 wheel=10 target="},
        // Older texts carry two more digits in front of the wheel field; its low 16 bits count.
        {"Mse10500FF88", 12, "type=5 ref=0 x=- y=- button=0 wheel=-10 target="},
        {"Mse10500000078", 14, "type=5 ref=0 x=- y=- button=0 wheel=10 target="},
        {"Mse1050019", 10, "type=5 ref=0 x=- y=- button=0 wheel=2 target="},  // 25 / 12, truncated
        {"Mse105FFE7", 10, "type=5 ref=0 x=- y=- button=0 wheel=-2 target="},
        {"Mse10201", 8, "type=2 ref=0 x=- y=- button=2 wheel=0 target="},
        {"Mse10202", 8, "type=2 ref=0 x=- y=- button=1 wheel=0 target="},
        {"Mse10400", 8, "type=4 ref=0 x=- y=- button=0 wheel=0 target="},
        {"Mse100FFFF0002", 14, "type=0 ref=0 x=-1 y=2 button=0 wheel=0 target="},
        {"Mse100ffff0002rest", 14, "type=0 ref=0 x=-1 y=2 button=0 wheel=0 target="},
        {"Mse200oo:2", 10, "type=0 ref=0 x=v0 y=2 button=0 wheel=0 target="},
        {"Mse201-40000:0x10", 17, "type=1 ref=0 x=-40000 y=16 button=0 wheel=0 target="},
        {"Mse2030F", 8, "type=3 ref=0 x=- y=- button=15 wheel=0 target="},
        {"Mse20610", 8, "type=6 ref=0 x=- y=- button=0 wheel=10 target="},
        {"Mse205ga", 8, "type=5 ref=0 x=- y=- button=0 wheel=v10 target="},
        {"Mse3<Outgoing Action=\"Mouse\"><Type>wheel2</Type><WheelDelta num=\"5\"/></Outgoing>", -1,
         "type=6 ref=0 x=- y=- button=0 wheel=5 target="},
        {"Mse3<Outgoing Action=\"mouse\"><Type Display=\"desktop\">POSITION</Type><X num=\"1\"/><Y var=\"gb\"/>"
         "</Outgoing>",
         -1, "type=1 ref=-1 x=1 y=v11 button=0 wheel=0 target="},
    };
    for (const Case& c : cases) {
        Read r = read(c.text);
        EXPECT_EQ(r.taken, c.taken < 0 ? static_cast<int>(std::string(c.text).size()) : c.taken) << c.text;
        EXPECT_EQ(r.messages, Strings()) << c.text;
        EXPECT_EQ(fields(*r.action), c.fields) << c.text;
    }
}

TEST(TTransMouseAction, MalformedTextsAreReportedAsCorruptAndKeepTheirType)
{
    struct Case {
        const char* text;
        int type;  // the type the action holds afterwards
    };
    const Case cases[] = {
        {"Mse105", 0},             // six characters or fewer
        {"Mse10", 0},
        {"mse1050078", 0},         // the magic is compared exactly
        {"Mse4050078", 0},
        {"Mse1G50078", 0},         // type not hexadecimal
        {"Mse1060078", 0},         // the short form knows types up to 5
        {"Mse2070078", 0},         // the compact form up to 6
        {"Mse1020", 2},            // the type is stored before the rest is checked
        {"Mse10203", 2},           // the short form's buttons are 0 to 2
        {"Mse102ZZ", 2},
        {"Mse20210", 2},           // the compact form's below 16
        {"Mse100FFFF000", 0},      // too short for X and Y
        {"Mse100FFFFGGGG", 0},     // not hexadecimal
        {"Mse105FF8", 5},          // too short for the wheel
        {"Mse105WXYZ", 5},
        {"Mse200oo;2", 0},         // no colon after X
        {"Mse200oo:", 0},          // nothing after the colon
        {"Mse200!!:2", 0},
        {"Mse201oo:!", 1},
        {"Mse205!!", 5},
        {"Mse3<Outgoing Action=\"Keystroke\"><Type>Click</Type></Outgoing>", 0},
        {"Mse3<Outgoing", 0},
    };
    for (const Case& c : cases) {
        Read r = read(c.text);
        EXPECT_EQ(r.taken, 0) << c.text;
        EXPECT_EQ(r.messages, Strings{error("corrupt mouse event")}) << c.text;
        EXPECT_EQ(r.action->getMouseActionType(), c.type) << c.text;
    }
}

TEST(TTransMouseAction, ReadingResetsTheFieldsButKeepsPlaceAndTarget)
{
    auto a = action(mtClick, 3, 10, 20, 4, 7, "Editor");
    Messages sink;
    TranslatorLoadParams params(&sink);
    ASSERT_EQ(a->importFromString(VString("Mse1050078"), params), 10);
    EXPECT_EQ(fields(*a), "type=5 ref=3 x=- y=- button=0 wheel=10 target=Editor");
}

// ---- XML ----

TEST(TTransMouseAction, XmlChildrenAndTheirMessages)
{
    struct Case {
        const char* children;
        const char* fields;
        Strings messages;
    };
    const Case cases[] = {
        {"<Type Display=\"3\">Position</Type><X num=\"1\"/><Y num=\"2\"/>",
         "type=1 ref=2 x=1 y=2 button=0 wheel=0 target=", {}},
        {"<Type Display=\"9\">Position</Type><X num=\"1\"/><Y num=\"2\"/>",
         "type=1 ref=0 x=1 y=2 button=0 wheel=0 target=", {}},
        {"<Type>Movement</Type><Y num=\"4\"/>", "type=0 ref=0 x=- y=4 button=0 wheel=0 target=", {}},
        {"<Type>Movement</Type><X var=\"!!\"/><Y num=\"4x\"/>", "type=0 ref=0 x=- y=- button=0 wheel=0 target=",
         {warning("Invalid format for mouse X"), warning("Invalid format for mouse Y")}},
        {"<Type>Wheel</Type><WheelDelta/>", "type=5 ref=0 x=- y=- button=0 wheel=0 target=",
         {warning("Invalid format for mouse wheel delta")}},
        {"<Type>Click</Type><Button var=\"ga\"/>", "type=2 ref=0 x=- y=- button=0 wheel=0 target=",
         {warning("Variable for mouse button is not supported.")}},
        {"<Type>Click</Type><Button num=\"-2\"/>", "type=2 ref=0 x=- y=- button=0 wheel=0 target=",
         {warning("Mouse button out of bounds: -2.")}},
        {"<type>buttonup</type><button num=\"40\"/><Other/>", "type=4 ref=0 x=- y=- button=40 wheel=0 target=", {}},
        {"<Type>Click</Type><WindowsTargetWindow>Finder</WindowsTargetWindow>",
         "type=2 ref=0 x=- y=- button=0 wheel=0 target=Finder",
         {warning("Mouse action: injecting mouse events is not supported on this OS.")}},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("Mse3<Outgoing Action=\"Mouse\">") + c.children + "</Outgoing>";
        Read r = read(text);
        EXPECT_EQ(r.taken, static_cast<int>(text.size())) << c.children;
        EXPECT_EQ(fields(*r.action), c.fields) << c.children;
        EXPECT_EQ(r.messages, c.messages) << c.children;
    }
}

TEST(TTransMouseAction, AnUnknownTypeKeywordFailsWithItsOwnError)
{
    Read r = read("Mse3<Outgoing Action=\"Mouse\"><Type>Jump</Type></Outgoing>");
    EXPECT_EQ(r.taken, 0);
    EXPECT_EQ(r.messages, Strings{error("Mouse type note supported: 'Jump'")});
}

TEST(TTransMouseAction, AnIncomingActionWithATargetIsNoInjection)
{
    TTransMouseAction incoming(1);
    Messages sink;
    TranslatorLoadParams params(&sink);
    const VString text("Mse3<Incoming Action=\"Mouse\"><Type>Click</Type><WindowsTargetWindow>A</WindowsTargetWindow>"
                       "</Incoming>");
    EXPECT_EQ(incoming.importFromString(text, params), text.length());
    EXPECT_EQ(sink.lines, Strings());
    EXPECT_FALSE(incoming.isInjected());
    EXPECT_EQ(str(incoming.getDisplayText()), "Left mouse button click");
}

TEST(TTransMouseAction, KeywordsAndDisplayAttributes)
{
    for (int type = -1; type <= 7; ++type) {
        const VString keyword = getMouseActionXmlType(type);
        int back = -5;
        if (type < 0 || type > 6) {
            EXPECT_TRUE(keyword.isEmpty()) << type;
            continue;
        }
        ASSERT_TRUE(getMouseActionTypeFromXml(keyword.toLower(), back)) << type;
        EXPECT_EQ(back, type);
    }
    int unchanged = 3;
    EXPECT_FALSE(getMouseActionTypeFromXml(VString("Wheel3"), unchanged));
    EXPECT_EQ(unchanged, 3);

    struct Case {
        int reference;
        const char* attribute;
        int readBack;
    };
    const Case cases[] = {{-3, "", 0}, {-2, "", 0}, {-1, "Desktop", -1}, {0, "", 0}, {1, "2", 1}, {7, "8", 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(str(getMousePointOfReferenceXmlType(c.reference)), c.attribute) << c.reference;
        EXPECT_EQ(getMousePointOfReferenceFromXml(VString(c.attribute)), c.readBack) << c.reference;
    }
    EXPECT_EQ(getMousePointOfReferenceFromXml(VString("DESKTOP")), -1);
    for (const char* other : {"9", "0", "x", "-1", ""})
        EXPECT_EQ(getMousePointOfReferenceFromXml(VString(other)), 0) << other;
}

// ---- Display texts ----

TEST(TTransMouseAction, DisplayTexts)
{
    struct Case {
        std::unique_ptr<TTransMouseAction> action;
        const char* text;
    };
    Case cases[] = {
        {action(mtMovement, 0, 5, -3, 0, kNone), "Mouse move 5 (right), -3 (up)"},
        {action(mtMovement, 0, 0, -3, 0, kNone), "Mouse move  -3 (up)"},
        {action(mtMovement, 0, -2, 0, 0, kNone), "Mouse move -2 (left) "},
        {action(mtMovement, 0, var("oo"), 4, 0, kNone), "Mouse move oo horizontal, 4 (down)"},
        {action(mtMovement, 0, kNone, var("gz"), 0, kNone), "Mouse move  gz vertical"},
        {action(mtMovement, 0, 5, 0, 0, kNone, "Finder"), "Mouse (injected) move 5 (right) "},
        {action(mtPosition, 1, 100, 50, 0, kNone), "Mouse move to X=100 Y=50 on display 2"},
        {action(mtPosition, -1, var("ga"), 50, 0, kNone), "Mouse move to X=ga Y=50 on desktop"},
        {action(mtPosition, -2, 1, 2, 0, kNone), "Mouse move to X=1 Y=2 on current display"},
        {action(mtPosition, 0, 1, 2, 0, kNone, "Finder"), "Mouse move to X=1 Y=2 on injected control"},
        {action(mtClick, 0, kNone, kNone, 0, kNone), "Left mouse button click"},
        {action(mtButtonDown, 0, 10, 20, 1, kNone), "Right mouse button down at 10,20 on primary display"},
        {action(mtButtonUp, 7, 10, var("pp"), 2, kNone), "Middle mouse button up at 10,pp on display 8"},
        {action(mtButtonUp, 0, 10, kNone, 3, kNone), "4. mouse button up"},
        {action(mtClick, 0, kNone, kNone, INT_MAX, kNone), "2147483648. mouse button click"},
        {action(mtClick, 0, 1, 2, 0, kNone, "Finder"), "Left mouse button click (injected) at 1,2 on injected control"},
        {action(mtWheel, 0, kNone, kNone, 0, 10), "mouse wheel 10 (forward)"},
        {action(mtWheel, 0, kNone, kNone, 0, -20), "mouse wheel -20 (backward)"},
        {action(mtWheel, 0, kNone, kNone, 0, 0), "mouse wheel: no movement"},
        {action(mtWheel, 0, kNone, kNone, 0, var("ga")), "mouse wheel: ga"},
        {action(mtWheel2, 0, kNone, kNone, 0, 3), "mouse wheel 2: 3 (right)"},
        {action(mtWheel2, 0, kNone, kNone, 0, -3, "Finder"), "mouse wheel 2: -3 (left) (injected)"},
        {action(mtWheel2, 0, kNone, kNone, 0, 0), "mouse wheel 2: no movement"},
        {action(mtWheel2, 0, kNone, kNone, 0, var("xx")), "mouse wheel 2: xx"},
        {action(9, 0, 1, 2, 0, 3), ""},
    };
    for (Case& c : cases)
        EXPECT_EQ(str(c.action->getDisplayText()), c.text) << fields(*c.action);
}

TEST(TTransMouseAction, DisplayTextsWithRuntimeValuesShowTheVariablesValues)
{
    TLocalVariables locals = {};
    locals[0] = 7;   // oo
    locals[1] = -2;  // pp
    _TOutgoingActionParams params = {nullptr, 0, nullptr, 0, nullptr, &locals};
    struct Case {
        std::unique_ptr<TTransMouseAction> action;
        const char* text;
    };
    Case cases[] = {
        {action(mtMovement, 0, var("oo"), var("pp"), 0, kNone), "Mouse move 7 (right), -2 (up)"},
        {action(mtMovement, 0, kNone, var("pp"), 0, kNone), "Mouse move  -2 (up)"},
        {action(mtClick, 0, var("oo"), var("pp"), 0, kNone), "Left mouse button click at 7,-2 on primary display"},
        {action(mtWheel, 0, kNone, kNone, 0, var("pp")), "mouse wheel -2 (backward)"},
        {action(mtWheel2, 0, kNone, kNone, 0, var("qq")), "mouse wheel 2: no movement"},
    };
    for (Case& c : cases)
        EXPECT_EQ(str(c.action->getDisplayText(&params)), c.text) << fields(*c.action);
}

TEST(TTransMouseAction, ValueTextHelpers)
{
    int out = 99;
    EXPECT_FALSE(TTransMouseAction_getNumberedValue(var("ga"), nullptr, out));
    EXPECT_TRUE(TTransMouseAction_getNumberedValue(TVarOrNumber(-4), nullptr, out));
    EXPECT_EQ(out, -4);
    // A value that is not given is 0, with or without runtime values.
    EXPECT_TRUE(TTransMouseAction_getNumberedValue(kNone, nullptr, out));
    EXPECT_EQ(out, 0);
    EXPECT_EQ(str(TTransMouseAction_vonText(kNone, "%s v", "%d +", "%d -", "zero", nullptr)), "zero");
    EXPECT_EQ(str(TTransMouseAction_vonText(var("gb"), "%s v", "%d +", "%d -", "zero", nullptr)), "gb v");
    EXPECT_EQ(str(TTransMouseAction_Execute_ButtonToStr(-1)), "0.");
    EXPECT_EQ(str(TTransMouseAction_Execute_ButtonToStr(4)), "5.");
}

// ---- Editing and copying ----

TEST(TTransMouseAction, InitialisersSetTheirFields)
{
    TTransMouseAction a(0);
    EXPECT_EQ(fields(a), "type=0 ref=0 x=0 y=0 button=0 wheel=0 target=");
    struct Case {
        void (*apply)(TTransMouseAction&);
        const char* fields;
    };
    const Case cases[] = {
        {[](TTransMouseAction& m) { m.initMovement(3, var("gc")); }, "type=0 ref=0 x=3 y=v12 button=0 wheel=- target=T"},
        {[](TTransMouseAction& m) { m.initPosition(-1, 3, 4); }, "type=1 ref=-1 x=3 y=4 button=0 wheel=- target=T"},
        {[](TTransMouseAction& m) { m.initClick(2, 1, 3, 4); }, "type=2 ref=1 x=3 y=4 button=2 wheel=- target=T"},
        {[](TTransMouseAction& m) { m.initButton(5, 1, 3, kNone); }, "type=3 ref=0 x=3 y=- button=5 wheel=- target=T"},
        {[](TTransMouseAction& m) { m.initButton(5, 0, 3, 4); }, "type=4 ref=0 x=3 y=4 button=5 wheel=- target=T"},
        {[](TTransMouseAction& m) { m.initWheel(-8, 0); }, "type=5 ref=0 x=- y=- button=0 wheel=-8 target=T"},
        {[](TTransMouseAction& m) { m.initWheel(8, 1); }, "type=6 ref=0 x=- y=- button=0 wheel=8 target=T"},
        {[](TTransMouseAction& m) { m.initAll(42, 9, 1, 2, -3, 4); }, "type=42 ref=9 x=1 y=2 button=-3 wheel=4 target=T"},
        {[](TTransMouseAction& m) {
             m.initClick(2, 5, 3, 4);
             m.clear();
         },
         "type=0 ref=5 x=- y=- button=0 wheel=0 target=T"},
    };
    for (const Case& c : cases) {
        TTransMouseAction m(0);
        m.setWindowsTargetWindow(VString("T"));
        c.apply(m);
        EXPECT_EQ(fields(m), c.fields);
        EXPECT_TRUE(m.isInjected());
    }
}

TEST(TTransMouseAction, ACopyKeepsEverythingButTheTargetWindow)
{
    auto original = action(mtClick, 2, var("oo"), 40, 3, 7, "Finder");
    original->setDelay(duMillis, TVarOrNumber(250));
    std::unique_ptr<TTransAction> copy(original->clone());
    ASSERT_NE(copy, nullptr);
    auto* mouse = dynamic_cast<TTransMouseAction*>(copy.get());
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(fields(*mouse), "type=2 ref=2 x=v0 y=40 button=3 wheel=7 target=");
    EXPECT_EQ(mouse->getDirection(), 0);
    EXPECT_EQ(mouse->getDelayUnit(), duMillis);
    EXPECT_TRUE(mouse->getDelayValue().equalsNumber(250));

    TTransMouseAction target(0);
    target.setWindowsTargetWindow(VString("Kept"));
    target.assign(*original);
    EXPECT_EQ(fields(target), "type=2 ref=2 x=v0 y=40 button=3 wheel=7 target=Kept");
}

TEST(TTransMouseAction, KindFacts)
{
    TTransMouseAction a(0);
    EXPECT_EQ(a.getActionType(), ttMouse);
    EXPECT_EQ(a.getOutgoingContext(), 1);
    EXPECT_EQ(a.getProperties(), 2);
    for (const char* magic : {"Mse1", "Mse2", "Mse3"}) {
        std::unique_ptr<TTransAction> made(CreateTransAction(VString(magic), 0));
        EXPECT_NE(dynamic_cast<TTransMouseAction*>(made.get()), nullptr) << magic;
    }
}
