#include "actions/qxa_applescript.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "model/TrVariables.h"
#include "platform/script_component.h"
#include "system/errormessages.h"
#include "tests/actions/action_engine_fixture.h"
#include "tests/actions/applescript_test_util.h"

namespace {

using Tr::AppleScriptAction;
using Tr::AppleScriptManager;
using Vesk::VString;

std::string str(const VString& s)
{
    return std::string(s.c_str(), s.length());
}

Vesk::VList<int> intList(std::initializer_list<int> values)
{
    Vesk::VList<int> list;
    for (int v : values)
        list.add(v);
    return list;
}

// ---- Execution ----

class AppleScriptManagerTest : public ::testing::Test {
protected:
    void SetUp() override { qxplatform::resetScriptComponentForTesting(); }
    void TearDown() override { qxplatform::resetScriptComponentForTesting(); }
    AppleScriptManager manager;
};

TEST_F(AppleScriptManagerTest, RunBeforeAnyScriptSaysScriptNotSet)
{
    Tr::AppleScriptEvent event = manager.createEvent(VString("fader"));
    EXPECT_EQ(str(manager.executeEvent(event, intList({}))), "script not set.");
    manager.releaseEvent(event);
}

TEST_F(AppleScriptManagerTest, CompileErrorComesBackAsOneLineAndEveryRunFails)
{
    EXPECT_EQ(str(manager.setScript(VString("on fader(\nend fader\n"))),
              "AppleScript error -2741: Expected \")\" but found end of line.");
    Tr::AppleScriptEvent event = manager.createEvent(VString("fader"));
    EXPECT_EQ(str(manager.executeEvent(event, intList({}))),
              "fader(): error -2741: Expected \")\" but found end of line.");
    // The next script replaces the broken one.
    EXPECT_EQ(str(manager.setScript(VString("on fader()\nend fader\n"))), "");
    EXPECT_EQ(str(manager.executeEvent(event, intList({}))), "");
    manager.releaseEvent(event);
}

TEST_F(AppleScriptManagerTest, OnePreparedCallRunsAgainWithOtherArgumentsAndAfterANewCompile)
{
    ASSERT_EQ(str(manager.setScript(VString("on Fader(a, b, c)\nend Fader\non bare()\nend bare\n"))), "");
    Tr::AppleScriptEvent fader = manager.createEvent(VString("FADER"));
    Tr::AppleScriptEvent bare = manager.createEvent(VString("bare"));
    EXPECT_EQ(str(manager.executeEvent(fader, intList({1, -2, 30}))), "");
    EXPECT_EQ(str(manager.executeEvent(fader, intList({4, 5, 6}))), "");
    EXPECT_EQ(str(manager.executeEvent(bare, intList({}))), "");
    ASSERT_EQ(str(manager.setScript(VString("on fader(x, y, z)\nend fader\n"))), "");
    EXPECT_EQ(str(manager.executeEvent(fader, intList({7, 8, 9}))), "");

    const auto calls = qxplatform::scriptCallsForTesting();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].arguments, (std::vector<int>{1, -2, 30}));
    EXPECT_EQ(calls[1].arguments, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(calls[2].handler, "bare");
    EXPECT_TRUE(calls[2].arguments.empty());
    EXPECT_EQ(calls[3].arguments, (std::vector<int>{7, 8, 9}));
    manager.releaseEvent(fader);
    manager.releaseEvent(bare);
}

TEST_F(AppleScriptManagerTest, FailureLineNamesTheHandlerTheArgumentsAndTheError)
{
    ASSERT_EQ(str(manager.setScript(VString("on fader(a, b, c)\nend fader\n"))), "");
    struct Case {
        const char* handler;
        std::vector<int> args;
        const char* line;
    };
    qxplatform::failScriptHandlerForTesting("fader", -128, "User canceled.");
    const Case cases[] = {
        {"Missing", {1, -2, 30}, "missing(1,-2,30): error -1708: script doesn't understand the \"missing\" message."},
        {"fader", {1}, "fader(1): error -1721: {1} doesn't match the parameters of fader."},
        {"fader", {1, -2, 30}, "fader(1,-2,30): error -128: User canceled."},
    };
    for (const Case& c : cases) {
        Tr::AppleScriptEvent event = manager.createEvent(VString(c.handler));
        Vesk::VList<int> args;
        for (int a : c.args)
            args.add(a);
        EXPECT_EQ(str(manager.executeEvent(event, args)), c.line);
        manager.releaseEvent(event);
    }
}

TEST_F(AppleScriptManagerTest, MissingCallIsRefusedWithoutRunningAnything)
{
    ASSERT_EQ(str(manager.setScript(VString("on fader()\nend fader\n"))), "");
    EXPECT_EQ(str(manager.executeEvent(nullptr, intList({1}))), "no parameter list (internal error).");
    EXPECT_TRUE(qxplatform::scriptCallsForTesting().empty());
}

// ---- The action's fields and texts ----

TEST(AppleScriptActionFields, ScriptNameIsStoredTrimmedEvenWhenItIsInvalid)
{
    struct Case {
        const char* name;
        const char* stored;
        const char* problem;
    };
    const Case cases[] = {
        {"", "", ""},
        {"  fader ", "fader", ""},
        {"_x9", "_x9", ""},
        {"1st", "1st", "cannot start a function name with a number"},
        {"my-name", "my-name", "invalid character in function name"},
        {"f\xc3\xa4", "f\xc3\xa4", "invalid character in function name"},
        {"a b", "a b", "invalid character in function name"},
    };
    for (const Case& c : cases) {
        AppleScriptAction action(0, VString());
        EXPECT_EQ(str(action.setScriptName(VString(c.name))), c.problem) << c.name;
        EXPECT_EQ(str(action.getScriptName()), c.stored) << c.name;
        EXPECT_EQ(str(action.getFunctionName()), c.stored) << c.name;
    }
}

TEST(AppleScriptActionFields, ParametersAreVariableNamesOrDroppedWithTheirProblems)
{
    struct Case {
        const char* text;
        const char* problems;
        const char* stored;
        std::vector<const char*> variables;
    };
    const Case cases[] = {
        {"ga, gb", "", "ga, gb", {"ga", "gb"}},
        {"  GA,oo  ", "", "GA,oo", {"ga", "oo"}},
        {"", "", "", {}},
        {"ga, f1", "'f1' is not a valid variable.", "", {}},
        {",,", "No variable name given.", "", {}},
        {"ga,,f1,", "No variable name given.'f1' is not a valid variable.", "", {}},
        {"x1", "", "x1", {"x1"}},
        {"abc", "'abc' is not a valid variable.", "", {}},
    };
    for (const Case& c : cases) {
        AppleScriptAction action(0, VString());
        action.setParams(VString("gc"));
        EXPECT_EQ(str(action.setParams(VString(c.text))), c.problems) << c.text;
        EXPECT_EQ(str(action.getParams()), c.stored) << c.text;
        ASSERT_EQ(action.getParamVariableCount(), static_cast<int>(c.variables.size())) << c.text;
        for (size_t i = 0; i < c.variables.size(); ++i)
            EXPECT_EQ(action.getParamVariable(static_cast<int>(i)), Tr::getVariableIndex(c.variables[i])) << c.text;
    }
}

TEST(AppleScriptActionFields, SetScriptTurnsLineEndsIntoLineFeedsTheConstructorDoesNot)
{
    AppleScriptAction action(0, VString("a\r\nb\rc"));
    EXPECT_EQ(str(action.getScript()), "a\r\nb\rc");
    action.setScript(VString("a\r\nb\rc\n\r\n"));
    EXPECT_EQ(str(action.getScript()), "a\nb\nc\n\n");
}

TEST(AppleScriptActionTexts, DisplayTextPrefersDescriptionThenNameThenFirstScriptLine)
{
    const std::string fifty(50, 'd');
    struct Case {
        std::string description, name, script, shown;
    };
    const Case cases[] = {
        {"Fade in", "fader", "beep", "AppleScript: Fade in"},
        {"   ", "fader", "beep", "AppleScript: fader"},
        {"", "", "  \n  beep 2\nbeep 3", "AppleScript: beep 2"},
        {"", "", " \n ", "AppleScript: (empty)"},
        {fifty + "tail", "", "", "AppleScript: " + fifty},
        {"", "", std::string(49, 's') + "\xc3\xa4" + "more", "AppleScript: " + std::string(49, 's')},
    };
    for (const Case& c : cases) {
        AppleScriptAction action(0, VString(c.script.c_str()));
        action.setDescription(VString(c.description.c_str()));
        action.setScriptName(VString(c.name.c_str()));
        EXPECT_EQ(str(action.getDisplayText()), c.shown) << c.description << "|" << c.name << "|" << c.script;
    }
}

TEST(AppleScriptActionTexts, TextFormIsTheXmlFormWithEmptyFieldsLeftOut)
{
    AppleScriptAction full(0, VString("tell me\n  beep\nend tell"));
    full.setScriptName(VString("fader"));
    full.setParams(VString("ga, gb"));
    full.setDescription(VString("Fade in"));
    const std::string text = str(full.exportToString());
    EXPECT_EQ(text.substr(0, 4), "ApSc");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("Action=\"AppleScript\""), std::string::npos) << text;
    EXPECT_NE(text.find("<Script>tell me&#10;  beep&#10;end tell</Script><Name>fader</Name><Params>ga, gb</Params>"
                        "<Description>Fade in</Description>"),
              std::string::npos)
        << text;

    AppleScriptAction empty(0, VString());
    const std::string bare = str(empty.exportToString());
    EXPECT_NE(bare.find("Script"), std::string::npos) << bare;
    for (const char* absent : {"<Name", "<Params", "<Description"})
        EXPECT_EQ(bare.find(absent), std::string::npos) << bare;

    AppleScriptAction copy(0, VString("old"));
    Tr::TranslatorLoadParams params;
    ASSERT_EQ(copy.importFromString(VString(text.c_str()), params), static_cast<int>(text.size()));
    EXPECT_EQ(str(copy.getScript()), "tell me\n  beep\nend tell");
    EXPECT_EQ(str(copy.getScriptName()), "fader");
    EXPECT_EQ(str(copy.getParams()), "ga, gb");
    EXPECT_EQ(copy.getParamVariableCount(), 2);
    EXPECT_EQ(str(copy.getDescription()), "Fade in");
    EXPECT_EQ(str(copy.exportToString()), text);
}

TEST(AppleScriptActionTexts, ReadingReportsOtherTagsAndDropsInvalidParametersOnly)
{
    AppleScriptAction source(0, VString("x"));
    source.setDescription(VString("keep"));
    std::string text = str(source.exportToString());
    // An unknown child, a name and a script as a file may hold them (not checked, not
    // normalised), parameters that are not variables.
    const size_t end = text.rfind("</Outgoing>");
    ASSERT_NE(end, std::string::npos) << text;
    text.insert(end, "<Extra>y</Extra><NAME>1st</NAME><params>ga, f1</params>");
    text.replace(text.find("<Script>x</Script>"), 18, "<script>a&#13;b</script>");

    AppleScriptAction action(0, VString("old"));
    action.setScriptName(VString("old"));
    Vesk::ErrorMessageCollector messages;
    Tr::TranslatorLoadParams params(&messages);
    ASSERT_GT(action.importFromString(VString(text.c_str()), params), 0) << text;
    // One information line, for the unknown tag only.
    EXPECT_EQ(str(messages.getText()), "INFO: AppleScript Action: ignored tag: Extra\n");
    EXPECT_EQ(str(action.getScript()), "a\rb");
    EXPECT_EQ(str(action.getScriptName()), "1st");
    EXPECT_EQ(str(action.getParams()), "");
    EXPECT_EQ(action.getParamVariableCount(), 0);
    EXPECT_EQ(str(action.getDescription()), "keep");
}

TEST(AppleScriptActionTexts, CloneCopiesEveryFieldAndTheKind)
{
    AppleScriptAction action(0, VString("beep"));
    action.setScriptName(VString("fader"));
    action.setParams(VString("ga"));
    action.setDescription(VString("d"));
    std::unique_ptr<Tr::TTransAction> copy(action.clone());
    auto* clone = dynamic_cast<AppleScriptAction*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(clone->isIncoming());
    EXPECT_EQ(str(clone->exportToString()), str(action.exportToString()));
    EXPECT_EQ(clone->getParamVariableCount(), 1);
    EXPECT_EQ(clone->getActionType(), Tr::ttAppleScript);
    EXPECT_EQ(clone->getOutgoingContext(), 3);
    EXPECT_EQ(clone->getProperties(), 2);
}

// ---- Running without an engine: the collector holds the action directly ----

class AppleScriptRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        params.globalParams = &globals;
        params.translatorIndex = -1;
        params.presetIndex = -1;
        params.locals = &locals;
        Tr::ClearLocalVars(locals);
        globals.logListener.store(&log);
        globals.logOutgoing.store(1);
    }
    void TearDown() override
    {
        for (AppleScriptAction* action : listed)
            Tr::appleScriptCollector.removeAction(action);
        Tr::appleScriptCollector.markChanged();
    }
    void list(AppleScriptAction& action)
    {
        Tr::appleScriptCollector.addAction(&action);
        listed.push_back(&action);
        Tr::appleScriptCollector.markChanged();
    }
    void setGlobal(const char* name, int value)
    {
        Tr::SetVariable(Tr::getVariableIndex(name), value, &locals, &globals.globals);
    }

    qxtest::AppleScriptBench bench;
    Tr::TGlobalTranslateParams globals;
    Tr::TLocalVariables locals;
    Tr::_TOutgoingActionParams params{};
    qxtest::OutgoingLogRecorder log;
    std::vector<AppleScriptAction*> listed;
};

TEST_F(AppleScriptRun, PassesTheCurrentValuesOfTheParameterVariablesAndLogsTheDescription)
{
    AppleScriptAction action(0, VString("beep"));
    action.setScriptName(VString("fader"));
    ASSERT_EQ(str(action.setParams(VString("ga, gb, oo"))), "");
    action.setDescription(VString("Fade in"));
    list(action);
    setGlobal("ga", 5);
    setGlobal("gb", -7);
    setGlobal("oo", 3);
    ASSERT_EQ(action.execute(params), 1);
    setGlobal("ga", 6);
    ASSERT_EQ(action.execute(params), 1);

    const auto calls = qxplatform::scriptCallsForTesting();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handler, "fader");
    EXPECT_EQ(calls[0].arguments, (std::vector<int>{5, -7, 3}));
    EXPECT_EQ(calls[1].arguments, (std::vector<int>{6, -7, 3}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"AppleScript: Fade in", "AppleScript: Fade in"}));
    EXPECT_EQ(log.types(), (std::vector<int>{Tr::ttAppleScript, Tr::ttAppleScript}));
}

TEST_F(AppleScriptRun, RunOfAChangedScriptRebuildsAtOnceWithoutWaitingForTheTimer)
{
    AppleScriptAction action(0, VString("beep"));
    action.setScriptName(VString("first"));
    list(action);
    ASSERT_EQ(action.execute(params), 1);
    action.setScriptName(VString("second"));
    EXPECT_FALSE(action.hasPreparedEvent());
    EXPECT_TRUE(AppleScriptAction::isScriptChanged());
    ASSERT_EQ(action.execute(params), 1);
    EXPECT_FALSE(AppleScriptAction::isScriptChanged());
    const auto calls = qxplatform::scriptCallsForTesting();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].handler, "second");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"AppleScript", "AppleScript"}));
}

TEST_F(AppleScriptRun, EditsReleaseThePreparedCallExceptTheDescription)
{
    AppleScriptAction action(0, VString("beep"));
    action.setScriptName(VString("fader"));
    list(action);
    struct Case {
        const char* edit;
        void (*apply)(AppleScriptAction&);
        bool released;
    };
    const Case cases[] = {
        {"script", [](AppleScriptAction& a) { a.setScript(VString("beep 2")); }, true},
        {"name", [](AppleScriptAction& a) { a.setScriptName(VString("fader")); }, true},
        {"params", [](AppleScriptAction& a) { a.setParams(VString("")); }, true},
        {"description", [](AppleScriptAction& a) { a.setDescription(VString("d")); }, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(action.execute(params), 1) << c.edit;
        ASSERT_TRUE(action.hasPreparedEvent());
        c.apply(action);
        EXPECT_EQ(action.hasPreparedEvent(), !c.released) << c.edit;
    }
}

TEST_F(AppleScriptRun, RunTimeErrorIsLoggedAndTheRunFails)
{
    AppleScriptAction action(0, VString("beep"));
    action.setScriptName(VString("fader"));
    action.setParams(VString("ga"));
    list(action);
    setGlobal("ga", 9);
    qxplatform::failScriptHandlerForTesting("fader", -128, "User canceled.");
    EXPECT_EQ(action.execute(params), 0);
    globals.logOutgoing.store(0);
    EXPECT_EQ(action.execute(params), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR executing AppleScript: fader(9): error -128: User canceled."}));
}

TEST_F(AppleScriptRun, ActionOutsideAnyTranslatorHasNoHandler)
{
    AppleScriptAction action(0, VString("beep"));
    list(action);
    EXPECT_EQ(str(action.getFunctionName()), "");
    Tr::appleScriptCollector.refreshImpl();
    EXPECT_EQ(str(Tr::appleScriptCollector.getCollectedScriptForTesting()).find("beep"), std::string::npos);
}

TEST_F(AppleScriptRun, TranslatorOutsideAPresetNamesTheHandlerByItsIdAndTakesItAlong)
{
    const int before = Tr::appleScriptCollector.getActionCountForTesting();
    {
        Tr::TTransMsg translator;
        translator.MakeDefaultOptions();
        auto* action = new AppleScriptAction(0, VString("beep"));
        translator.SetOutActionDirect(action, Tr::TTransMsg::rtDrop, 0);
        EXPECT_EQ(Tr::appleScriptCollector.getActionCountForTesting(), before + 1);
        EXPECT_EQ(str(action->getFunctionName()), "Action_ID_" + std::to_string(translator.GetId()));
        action->setScriptName(VString("fader"));
        EXPECT_EQ(str(action->getFunctionName()), "fader");
        // An incoming AppleScript action is never collected.
        translator.SetInActionDirect(new AppleScriptAction(1, VString("beep")), Tr::TTransMsg::rtDrop, 0);
        EXPECT_EQ(Tr::appleScriptCollector.getActionCountForTesting(), before + 1);
        Tr::appleScriptCollector.refreshImpl();
        EXPECT_NE(str(Tr::appleScriptCollector.getCollectedScriptForTesting()).find("on fader()\nbeep\n"),
                  std::string::npos);
    }
    EXPECT_EQ(Tr::appleScriptCollector.getActionCountForTesting(), before);
    EXPECT_TRUE(AppleScriptAction::isScriptChanged());
}

// ---- The collector over a project ----

class AppleScriptCollectorTest : public qxtest::ActionEngineFixture {
protected:
    void SetUp() override
    {
        ActionEngineFixture::SetUp();
        master->setShowMessageHandler(&messages);
    }
    void TearDown() override
    {
        master->setShowMessageHandler(nullptr);
        ActionEngineFixture::TearDown();
    }
    AppleScriptAction* actionAt(int translator)
    {
        Tr::TTransMsg* t = engine()->GetPresetHandler()->GetPreset(0)->GetTransMsg(translator);
        return t ? dynamic_cast<AppleScriptAction*>(t->GetOutAction()) : nullptr;
    }
    std::string collected() const { return str(Tr::appleScriptCollector.getCollectedScriptForTesting()); }

    qxtest::AppleScriptBench bench;
    qxtest::ShowMessageRecorder messages;
};

TEST_F(AppleScriptCollectorTest, JoinsSupportHandlersGlobalScriptAndOneHandlerPerAction)
{
    load({{receiveText("90 10 7F"), qxtest::appleScriptText("beep 1", "first", "ga, gb")},
          {receiveText("90 11 7F"), qxtest::appleScriptText("beep 2")}});
    engine()->GetPresetHandler()->setAppleScript(VString("property x : 1"));
    ASSERT_TRUE(qxtest::AppleScriptBench::rebuildByTimer());
    const std::string expected =
        "on setVariable(varName, val)\n"
        "\ttell application \"Vesk Zintra\"\n"
        "\t\tset variable varName value val\n"
        "\tend tell\n"
        "end setVariable\n"
        "\n"
        "on getVariable(varName)\n"
        "\ttell application \"Vesk Zintra\"\n"
        "\t\treturn get variable varName\n"
        "\tend tell\n"
        "end getVariable\n"
        "\n"
        "property x : 1\n\n"
        "on first(ga, gb)\nbeep 1\n\nend first\n\n"
        "on Action_0_1()\nbeep 2\n\nend Action_0_1\n\n";
    EXPECT_EQ(collected(), expected);
    EXPECT_TRUE(messages.errors().empty());

    // Renamed: the handler follows after the next rebuild.
    ASSERT_EQ(str(actionAt(1)->setScriptName(VString("fader"))), "");
    ASSERT_TRUE(qxtest::AppleScriptBench::rebuildByTimer());
    EXPECT_NE(collected().find("on fader()\nbeep 2\n\nend fader\n\n"), std::string::npos) << collected();
    EXPECT_EQ(collected().find("Action_0_1"), std::string::npos) << collected();
}

TEST_F(AppleScriptCollectorTest, RebuildsOnceOneSecondAfterTheLastChange)
{
    load({{receiveText("90 10 7F"), qxtest::appleScriptText("beep", "fader")}});
    ASSERT_TRUE(qxtest::AppleScriptBench::rebuildByTimer());
    const int rebuilds = Tr::appleScriptCollector.getRebuildCountForTesting();
    AppleScriptAction* action = actionAt(0);
    ASSERT_NE(action, nullptr);

    action->setScript(VString("beep 2"));
    Vesk::VTimerManager::advanceClockForTesting(600);
    action->setScript(VString("beep 3"));  // restarts the delay
    Vesk::VTimerManager::advanceClockForTesting(999);
    // The clock stands still between the steps: nothing was due yet.
    EXPECT_EQ(Tr::appleScriptCollector.getRebuildCountForTesting(), rebuilds);
    EXPECT_TRUE(AppleScriptAction::isScriptChanged());
    Vesk::VTimerManager::advanceClockForTesting(1);
    ASSERT_TRUE(qxtest::eventually([&] { return Tr::appleScriptCollector.getRebuildCountForTesting() > rebuilds; }));
    EXPECT_EQ(Tr::appleScriptCollector.getRebuildCountForTesting(), rebuilds + 1);
    EXPECT_NE(collected().find("on fader()\nbeep 3\n"), std::string::npos) << collected();
}

TEST_F(AppleScriptCollectorTest, ApplicationNamePlaceholderIsReplacedInUserScriptsToo)
{
    load({{receiveText("90 10 7F"),
           qxtest::appleScriptText("tell application \"__APPLICATION_NAME__\" to activate", "front")}});
    engine()->GetPresetHandler()->setAppleScript(VString("-- runs in __APPLICATION_NAME__"));
    ASSERT_TRUE(qxtest::AppleScriptBench::rebuildByTimer());
    EXPECT_EQ(collected().find("__APPLICATION_NAME__"), std::string::npos) << collected();
    EXPECT_NE(collected().find("-- runs in Vesk Zintra\n"), std::string::npos) << collected();
    EXPECT_NE(collected().find("tell application \"Vesk Zintra\" to activate"), std::string::npos) << collected();
}

TEST_F(AppleScriptCollectorTest, SyntaxErrorInOneActionShowsOneMessageAndFailsEveryActionUntilFixed)
{
    load({{receiveText("90 10 7F"), qxtest::appleScriptText("beep", "good")},
          {receiveText("90 11 7F"), qxtest::appleScriptText("on broken(", "bad")}});
    ASSERT_TRUE(qxtest::AppleScriptBench::rebuildByTimer());
    EXPECT_EQ(messages.errors(), (std::vector<std::string>{"AppleScript error -2741: Expected \"end\" but found \"on\"."}));

    Tr::TGlobalTranslateParams* globals = engine()->GetGlobalParams();
    qxtest::OutgoingLogRecorder log;
    globals->logListener.store(&log);
    globals->logOutgoing.store(1);
    Tr::TLocalVariables locals;
    Tr::ClearLocalVars(locals);
    Tr::_TOutgoingActionParams params{globals, 0, nullptr, 0, nullptr, &locals};
    EXPECT_EQ(actionAt(0)->execute(params), 0);
    EXPECT_EQ(actionAt(1)->execute(params), 0);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "ERROR executing AppleScript: good(): error -2741: Expected \"end\" but found \"on\".");

    actionAt(1)->setScript(VString("beep"));
    EXPECT_EQ(actionAt(0)->execute(params), 1);
    EXPECT_EQ(actionAt(1)->execute(params), 1);
    globals->logListener.store(nullptr);
    EXPECT_EQ(messages.errors().size(), 1u);
}

// A preset deleted while something still pins it (a running action) keeps its translators,
// whose actions stay listed until the last pin lets go: it adds no handler, so the script
// still compiles and the project's other actions keep running.
TEST_F(AppleScriptCollectorTest, APresetDeletedWhilePinnedAddsNoHandlerAndTheScriptStillCompiles)
{
    load({{receiveText("90 10 7F"), qxtest::appleScriptText("beep 1")},
          {receiveText("90 11 7F"), qxtest::appleScriptText("beep 2")}});
    Tr::TPresetHandler* project = engine()->GetPresetHandler();
    auto* translator = new Tr::TTransMsg;
    translator->MakeDefaultOptions();
    auto* kept = new AppleScriptAction(0, VString("beep 3"));
    translator->SetOutActionDirect(kept, Tr::TTransMsg::rtDrop, 0);
    project->CreatePreset(1)->Add(translator);
    ASSERT_TRUE(qxtest::AppleScriptBench::rebuildByTimer());
    ASSERT_NE(collected().find("on Action_1_0()\nbeep 3\n"), std::string::npos) << collected();

    Tr::TGlobalTranslateParams* globals = engine()->GetGlobalParams();
    Tr::TLocalVariables locals;
    Tr::ClearLocalVars(locals);
    Tr::_TOutgoingActionParams params{globals, 0, nullptr, 0, nullptr, &locals};
    {
        Tr::TPresetPin pin(project->GetPreset(0));
        ASSERT_EQ(project->DelPreset(0), 1);
        // Any later change has the script built again while the preset is still held.
        AppleScriptAction::refreshScripts();
        ASSERT_TRUE(qxtest::AppleScriptBench::rebuildByTimer());
        EXPECT_EQ(collected().find("Action_-1"), std::string::npos) << collected();
        EXPECT_EQ(collected().find("beep 1"), std::string::npos) << collected();
        EXPECT_EQ(collected().find("beep 2"), std::string::npos) << collected();
        EXPECT_NE(collected().find("on Action_0_0()\nbeep 3\n"), std::string::npos) << collected();
        EXPECT_TRUE(messages.errors().empty()) << messages.errors().front();
        EXPECT_EQ(kept->execute(params), 1);
    }
    // The last pin let go: the preset and its actions went, and the script is built once more.
    ASSERT_TRUE(qxtest::AppleScriptBench::rebuildByTimer());
    EXPECT_NE(collected().find("on Action_0_0()\nbeep 3\n"), std::string::npos) << collected();
    EXPECT_TRUE(messages.errors().empty());
    EXPECT_EQ(kept->execute(params), 1);
}

TEST_F(AppleScriptCollectorTest, MidiMessageRunsTheHandlerThroughTheEngineWithTheVariablesValues)
{
    load({{receiveText("90 10 7F"), qxtest::appleScriptText("beep", "fader", "ga, gb")}});
    Tr::TGlobalVariables& globals = engine()->GetGlobalParams()->globals;
    Tr::SetVariable(Tr::getVariableIndex("ga"), 42, nullptr, &globals);
    Tr::SetVariable(Tr::getVariableIndex("gb"), -3, nullptr, &globals);
    ASSERT_TRUE(pair.push("90 10 7F"));
    ASSERT_TRUE(qxtest::eventually([] { return !qxplatform::scriptCallsForTesting().empty(); }));
    const auto calls = qxplatform::scriptCallsForTesting();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handler, "fader");
    EXPECT_EQ(calls[0].arguments, (std::vector<int>{42, -3}));
}

}  // namespace
