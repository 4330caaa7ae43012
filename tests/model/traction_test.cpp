#include "model/TrAction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/TrUnit.h"
#include "test_action_kinds.h"

using qxtest::TestAction;
using Vesk::VString;

namespace {

class RecordingSink : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override
    {
        lines.push_back(std::to_string(type) + ":" + text.c_str());
    }
    std::vector<std::string> lines;
};

// Records destruction and can take itself or another listener out during its call.
class DestroyedListener : public Tr::TTransAction::Listener {
public:
    DestroyedListener(std::vector<std::string>& log, const char* name) : log(log), name(name) {}
    void onActionDestroyed(Tr::TTransAction* action) override
    {
        log.push_back(name);
        seen = action;
        if (removeSelf)
            action->removeListener(this);
    }
    std::vector<std::string>& log;
    const char* name;
    bool removeSelf = false;
    Tr::TTransAction* seen = nullptr;
};

std::unique_ptr<Tr::TTransAction> create(const char* text, int incoming)
{
    return std::unique_ptr<Tr::TTransAction>(Tr::CreateTransAction(VString(text), incoming));
}

}  // namespace

// ---- Registry ----

TEST(TrActionRegistry, CreatesEmptyInitialisedActionsByMagic)
{
    auto action = create("TstB0003abc", 0);
    ASSERT_NE(action, nullptr);
    auto* test = static_cast<TestAction*>(action.get());
    EXPECT_EQ(test->getDirection(), 0);
    EXPECT_EQ(test->initCalls, 1);
    EXPECT_STREQ(test->data.c_str(), "");  // the rest of the text is not read
    EXPECT_EQ(test->getActionType(), Tr::ttKeystroke);

    auto incoming = create("TstB", 1);
    ASSERT_NE(incoming, nullptr);
    EXPECT_TRUE(incoming->isIncoming());

    for (const char* text : {"Xyz1data", "tstB0000", "Tst", "", "NONE"})
        EXPECT_EQ(create(text, 0), nullptr) << text;
}

TEST(TrActionRegistry, TypesComeFromTheRegistryThenTheFixedList)
{
    struct Case {
        const char* text;
        int type;
    };
    const Case cases[] = {
        {"None", 7},     {"TstB0000", 2}, {"TstO", 4},   {"SMsgdata", 8}, {"OSCA", 16}, {"TAB:x", 12},
        {"Img1", 9},     {"Scrn", 13},    {"MID1", 1},   {"mid1", 0},     {"KAM2", 2},  {"Key 1", 2},
        {"MIDI", 0},     {"MID", 0},      {"", 0},       {"AcAp", 19},    {"MRte", 18}, {"Mse3", 3},
        {"MID2", 1},  // known through the registry only: the MIDI action registers it
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tr::getTransActionTypeFromMagic(VString(c.text)), c.type) << c.text;
}

// The registry is searched by the first four bytes of a text, in the order strcmp gives them
// (bytes as unsigned): every kind is found by its magic with or without text after it, and a
// text that differs in any of the four bytes (a neighbouring letter, a byte above 0x7F, a control
// character) finds a kind exactly when its own first four bytes are a registered magic.
TEST(TrActionRegistry, FindsEveryKindByItsFourBytesAndNothingElse)
{
    const char* const magics[] = {"AcAp", "ApSc", "EnDi", "ExF1", "KAM1", "KAM2", "KAM3", "KSQ1",
                                  "Key ", "MID1", "MID2", "MID3", "MIPo", "MRte", "Mse1", "None",
                                  "Pres", "SerP", "Tim0", "TstB", "TstI", "TstO", "TstX"};
    for (const char* magic : magics) {
        EXPECT_NE(create(magic, 0), nullptr) << magic;
        EXPECT_EQ(Tr::getTransActionTypeFromMagic(VString(magic)),
                  Tr::getTransActionTypeFromMagic(VString(magic) + "0000 tail"))
            << magic;
    }
    for (const char* magic : magics) {
        for (int at = 0; at < 4; ++at) {
            const unsigned char original = static_cast<unsigned char>(magic[at]);
            for (int replacement : {original - 1, original + 1, 0x01, 0x7F, 0x80, 0xC3, 0xFF}) {
                std::string text(magic);
                text[static_cast<size_t>(at)] = static_cast<char>(replacement);
                const bool high = replacement >= 0x7F || replacement < 0x20;
                const Tr::TTransType exact = Tr::getTransActionTypeFromMagic(VString(text.c_str()));
                const Tr::TTransType withTail = Tr::getTransActionTypeFromMagic(VString((text + "00 tail").c_str()));
                EXPECT_EQ(exact, withTail) << text;
                if (high) {
                    EXPECT_EQ(create(text.c_str(), 0), nullptr) << text;
                    EXPECT_EQ(create(text.c_str(), 1), nullptr) << text;
                }
            }
        }
        // Shorter than four bytes: never a kind.
        for (int length = 0; length < 4; ++length) {
            const std::string cut(magic, static_cast<size_t>(length));
            EXPECT_EQ(create(cut.c_str(), 0), nullptr) << cut;
        }
    }
}

TEST(TrActionRegistry, ListsInstalledTypesByMagicOrder)
{
    Tr::TTransType types[Tr::TransTypeCount];
    // AcAp (19), ApSc (15), EnDi (6), ExF1 (10), KAM1 (2), MID1 (1), MIPo (17), MRte (18), Mse1 (3),
    // None (7), Pres (5), SerP (14), Tim0 (4); KAM2, KAM3, KSQ1, "Key ", TstB (2), TstI (1), TstO (4)
    // and TstX (14) come after the kinds of their types. ApSc, ExF1, MRte and Mse1 are outgoing only,
    // TstO too; TstI is incoming only.
    ASSERT_EQ(Tr::getInstalledActionTypes(2, types), 13);
    EXPECT_EQ(std::vector<int>(types, types + 13), (std::vector<int>{19, 15, 6, 10, 2, 1, 17, 18, 3, 7, 5, 14, 4}));
    ASSERT_EQ(Tr::getInstalledActionTypes(1, types), 9);
    EXPECT_EQ(std::vector<int>(types, types + 9), (std::vector<int>{19, 6, 2, 1, 17, 7, 5, 14, 4}));
    EXPECT_EQ(Tr::getInstalledActionTypes(0, types), 0);
    EXPECT_EQ(Tr::getInstalledActionTypes(3, nullptr), 0);
}

TEST(TrActionRegistry, LaterRegistrationOfAMagicReplacesTheEarlier)
{
    auto proc = [](int incoming) -> Tr::TTransAction* { return new Tr::TTransNoneAction(incoming); };
    Tr::_tagTTransActionDescriptor first = {32, "TstR", proc, Tr::ttImage, 0};
    Tr::RegisterTransAction(first);
    EXPECT_EQ(Tr::getTransActionTypeFromMagic(VString("TstR")), Tr::ttImage);
    Tr::_tagTTransActionDescriptor second = {32, "TstR", proc, Tr::ttScreen, 0};
    Tr::RegisterTransAction(second);
    EXPECT_EQ(Tr::getTransActionTypeFromMagic(VString("TstR")), Tr::ttScreen);
}

// The registry copies the fields of a descriptor, never raw bytes: a descriptor that declares
// less than the whole record, or lacks its magic or create procedure, is ignored.
TEST(TrActionRegistry, IgnoresDescriptorsItCannotReadWhole)
{
    auto proc = [](int incoming) -> Tr::TTransAction* { return new Tr::TTransNoneAction(incoming); };
    struct Case {
        int size;
        const char* magic;
        Tr::TTransActionCreateProc createProc;
        bool registered;
    };
    const Case cases[] = {
        {0, "TsA0", proc, false},     {19, "TsA1", proc, false},   {20, "TsA2", proc, false},
        {31, "TsA3", proc, false},    {32, "TsA4", proc, true},    {64, "TsA5", proc, true},
        {32, nullptr, proc, false},   {32, "TsA", proc, false},    {32, "TsA6x", proc, false},
        {32, "TsA7", nullptr, false}, {-5, "TsA8", proc, false},
    };
    for (const Case& c : cases) {
        Tr::_tagTTransActionDescriptor d = {c.size, c.magic, c.createProc, Tr::ttLegacy, 0};
        Tr::RegisterTransAction(d);
        if (c.magic == nullptr)
            continue;
        auto action = create(c.magic, 0);
        EXPECT_EQ(action != nullptr, c.registered) << c.magic << " size " << c.size;
        EXPECT_EQ(Tr::getTransActionTypeFromMagic(VString(c.magic)) == Tr::ttLegacy, c.registered) << c.magic;
    }
}

TEST(TrActionRegistry, TypeNames)
{
    EXPECT_STREQ(Tr::getTransTypeName(Tr::ttUnknown).c_str(), "Unknown");
    EXPECT_STREQ(Tr::getTransTypeName(Tr::ttWMMessage).c_str(), "WM Message");
    EXPECT_STREQ(Tr::getTransTypeName(Tr::ttSerialPort).c_str(), "Serial Port");
    EXPECT_STREQ(Tr::getTransTypeName(Tr::ttActiveApplication).c_str(), "Active Application");
    EXPECT_STREQ(Tr::getTransTypeName(static_cast<Tr::TTransType>(20)).c_str(), "[invalid]");
    EXPECT_STREQ(Tr::getTransTypeName(static_cast<Tr::TTransType>(-1)).c_str(), "[invalid]");
}

// ---- Action base ----

TEST(TrAction, StartsWithoutOwnerOrDelay)
{
    TestAction action(1, "TstB", Tr::ttKeystroke, 3);
    EXPECT_EQ(action.getDirection(), 1);
    EXPECT_EQ(action.getOwner(), nullptr);
    EXPECT_EQ(action.getDelayUnit(), Tr::duNone);
    EXPECT_TRUE(action.getDelayValue().equalsNumber(0));
    EXPECT_EQ(action.hasCommonParams(), 0);
    EXPECT_EQ(action.getOwnerPreset(), nullptr);
    EXPECT_EQ(action.getOwnerProject(), nullptr);
    EXPECT_EQ(action.getEngine(), nullptr);
    EXPECT_STREQ(action.getLocationString().c_str(), "");
    Tr::TIncomingActionParams in;
    Tr::ClearIncomingActionParams(in);
    Tr::TTransNoneAction base(1);
    EXPECT_EQ(base.Tr::TTransAction::matches(in), 0);
}

TEST(TrAction, DisplayShowsTheOutgoingDelay)
{
    struct Case {
        int incoming;
        const char* magic;
        int unit;
        Tr::TVarOrNumber value;
        const char* text;
    };
    const Case cases[] = {
        {0, "TstB", 2, Tr::TVarOrNumber(250), "Test d, delay:250 millisec"},
        {0, "TstB", 1, Tr::TVarOrNumber(1, 10), "Test d, delay:ga seconds"},
        {0, "TstB", 1, Tr::TVarOrNumber(0), "Test d, delay:0 seconds"},
        {0, "TstB", 0, Tr::TVarOrNumber(5), "Test d"},
        {0, "TstB", 3, Tr::TVarOrNumber(5), "Test d"},
        {1, "TstB", 2, Tr::TVarOrNumber(250), "Test d"},
    };
    for (const Case& c : cases) {
        TestAction action(c.incoming, c.magic, Tr::ttKeystroke, 3);
        action.data = "d";
        action.setDelay(c.unit, c.value);
        EXPECT_STREQ(action.getDisplayText().c_str(), c.text);
    }
    Tr::TTransNoneAction none(0);
    none.setDelay(Tr::duMillis, Tr::TVarOrNumber(250));
    EXPECT_STREQ(none.getDisplayText().c_str(), "(none)");
}

TEST(TrAction, CloneAssignAndCommonParamsCarryTheDelay)
{
    TestAction source(0, "TstB", Tr::ttKeystroke, 3);
    source.data = "abc";
    source.setDelay(Tr::duSeconds, Tr::TVarOrNumber(1, 11));
    std::unique_ptr<Tr::TTransAction> copy(source.clone());
    auto* test = static_cast<TestAction*>(copy.get());
    EXPECT_STREQ(test->data.c_str(), "abc");
    EXPECT_EQ(test->getDirection(), 0);
    EXPECT_EQ(test->getDelayUnit(), Tr::duSeconds);
    EXPECT_TRUE(test->getDelayValue().equals(Tr::TVarOrNumber(1, 11)));

    // The base assign copies the data through the text form, then the delay.
    Tr::TTransNoneAction none(0);
    none.setDelay(Tr::duMillis, Tr::TVarOrNumber(7));
    TestAction target(0, "TstB", Tr::ttKeystroke, 3);
    target.Tr::TTransAction::assignImpl(source);
    EXPECT_STREQ(target.data.c_str(), "abc");
    TestAction target2(0, "TstB", Tr::ttKeystroke, 3);
    target2.assign(source);
    EXPECT_STREQ(target2.data.c_str(), "abc");
    EXPECT_EQ(target2.getDelayUnit(), Tr::duSeconds);

    // Mode 1 copies only into a target without delay.
    none.assignCommonParamsTo(&target2, Tr::acpIfNoDelay);
    EXPECT_EQ(target2.getDelayUnit(), Tr::duSeconds);
    none.assignCommonParamsTo(&target, Tr::acpIfNoDelay);
    EXPECT_EQ(target.getDelayUnit(), Tr::duMillis);
    EXPECT_TRUE(target.getDelayValue().equalsNumber(7));
    source.assignCommonParamsTo(&target, Tr::acpAlways);
    EXPECT_EQ(target.getDelayUnit(), Tr::duSeconds);
    source.assignCommonParamsTo(nullptr, Tr::acpAlways);
    EXPECT_EQ(target.hasCommonParams(), 1);
}

TEST(TrAction, BaseAssignReportsAnUnreadableTextToTheGlobalHandler)
{
    RecordingSink sink;
    Tr::SetGlobalErrorHandler(&sink);
    Tr::TTransUnknownAction source(0, VString("TstB0009ab"));  // announces more than it holds
    TestAction target(0, "TstB", Tr::ttKeystroke, 3);
    target.Tr::TTransAction::assignImpl(source);
    Tr::SetGlobalErrorHandler(nullptr);
    EXPECT_EQ(sink.lines, std::vector<std::string>{"0:Wrong string format"});
}

TEST(TrAction, OwnerHooksRunAroundTheChange)
{
    Tr::TTransMsg a, b;
    TestAction action(1, "TstB", Tr::ttKeystroke, 3);
    action.setOwner(&a);
    EXPECT_EQ(action.added, 1);
    EXPECT_EQ(action.ownerSeenWhenAdded, &a);
    action.setOwner(&a);  // the current owner: no hook
    EXPECT_EQ(action.added, 1);
    EXPECT_EQ(action.removed, 0);
    action.setOwner(&b);
    EXPECT_EQ(action.removed, 1);
    EXPECT_EQ(action.ownerSeenWhenRemoved, &a);
    EXPECT_EQ(action.added, 2);
    EXPECT_EQ(action.ownerSeenWhenAdded, &b);
    action.setOwner(nullptr);
    EXPECT_EQ(action.removed, 2);
    EXPECT_EQ(action.added, 2);
    EXPECT_EQ(action.getOwner(), nullptr);
}

TEST(TrAction, DestructionTellsListenersLastFirst)
{
    std::vector<std::string> log;
    DestroyedListener first(log, "first"), second(log, "second"), third(log, "third");
    auto* action = new TestAction(0, "TstB", Tr::ttKeystroke, 3);
    action->addListener(&first);
    action->addListener(&second);
    action->addListener(&second);  // not twice
    action->addListener(&third);
    action->removeListener(&first);
    action->addListener(&first);
    third.removeSelf = true;  // a listener may leave during its call
    delete action;
    EXPECT_EQ(log, (std::vector<std::string>{"first", "third", "second"}));
    EXPECT_EQ(first.seen, action);

    TestAction quiet(0, "TstB", Tr::ttKeystroke, 3);
    quiet.removeListener(&first);  // no list yet: nothing happens
}

TEST(TrAction, XmlFlavourIsOneLineAndReadsBack)
{
    auto action = std::unique_ptr<TestAction>(qxtest::makeTestAction("TstX", 0, "two\nlines & <more>"));
    ASSERT_NE(action, nullptr);
    const VString text = action->exportToString();
    EXPECT_TRUE(text.startsWith("TstX<Outgoing "));
    EXPECT_EQ(text.indexOf('\n'), -1);
    EXPECT_EQ(text.indexOf('\r'), -1);

    Tr::TranslatorLoadParams params;
    auto copy = std::unique_ptr<TestAction>(qxtest::makeTestAction("TstX", 0, ""));
    EXPECT_EQ(copy->importFromString(text, params), text.length());
    EXPECT_STREQ(copy->data.c_str(), "two\nlines & <more>");

    // The Action attribute is compared ignoring case, the magic exactly.
    const VString otherCase = text.replaceAll(VString("\"Test\""), VString("\"tEST\""));
    EXPECT_EQ(copy->importXmlFromString(otherCase, VString("TstX"), VString("Test"), params), otherCase.length());
    EXPECT_EQ(copy->importXmlFromString(text, VString("TSTX"), VString("Test"), params), 0);
    EXPECT_EQ(copy->importXmlFromString(text, VString("TstX"), VString("Other"), params), 0);
    EXPECT_EQ(copy->importXmlFromString(VString("TstXnot xml"), VString("TstX"), VString("Test"), params), 0);
    EXPECT_EQ(copy->importXmlFromString(VString("TstX<Outgoing Action=\"Test\"/>"), VString("TstX"),
                                        VString("Test"), params),
              0);  // xmlLoadImpl finds no data

    action->data = "nosave";
    EXPECT_STREQ(action->exportToString().c_str(), "");
    auto incoming = std::unique_ptr<TestAction>(qxtest::makeTestAction("TstX", 1, "in"));
    EXPECT_TRUE(incoming->exportToString().startsWith("TstX<Incoming "));
}
