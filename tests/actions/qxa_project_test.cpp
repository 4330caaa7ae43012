// The project action: its text form with the refusal of corrupt texts, its display texts, the
// matching of the engine's project events, and switching processing off and on again through
// the engine from MIDI input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/qxa_project.h"
#include "system/hotplugwatcher.h"
#include "tests/actions/engine_action_fixture.h"
#include "tests/actions/midi_action_test_util.h"

using namespace qxtest;
using Tr::QXA_Project;
using Vesk::VString;

namespace {

class HotplugWatcherCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (Tr::HotplugWatcher::isInstanceAllocated())
            delete Tr::HotplugWatcher::instance();
    }
};
::testing::Environment* const hotplugWatcherCleanup =
    ::testing::AddGlobalTestEnvironment(new HotplugWatcherCleanup);

}  // namespace

// ---- Text form and display ----

TEST(ProjectActionText, ReadsEachTypeAndWritesItBack)
{
    struct Case {
        const char* text;
        int consumed;
        QXA_Project::Type type;
        const char* written;
        const char* display;
    };
    const Case cases[] = {
        {"EnDi00", 6, QXA_Project::ptDisable, "EnDi00", "Project Disable"},
        {"EnDi01", 6, QXA_Project::ptEnable, "EnDi01", "Project Enable"},
        {"enDi01", 6, QXA_Project::ptEnable, "EnDi01", "Project Enable"},
        {"ENDI02", 6, QXA_Project::ptOpened, "EnDi02", "Project Opened"},
        {"EnDi03 and more", 6, QXA_Project::ptClosed, "EnDi03", "Project Closed"},
        // A type field that is not hexadecimal reads as 0.
        {"EnDiZZ", 6, QXA_Project::ptDisable, "EnDi00", "Project Disable"},
    };
    for (const Case& c : cases) {
        QXA_Project action(1, QXA_Project::ptEnable);
        Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        EXPECT_EQ(action.importFromString(VString(c.text), params), c.consumed) << c.text;
        EXPECT_TRUE(messages.lines.empty()) << c.text;
        EXPECT_EQ(action.getType(), c.type) << c.text;
        EXPECT_STREQ(action.exportToString().c_str(), c.written) << c.text;
        EXPECT_STREQ(action.getDisplayText().c_str(), c.display) << c.text;
    }
}

TEST(ProjectActionText, RefusesCorruptTexts)
{
    for (const char* text : {"EnDi04", "EnDiFF", "EnDi0", "EnDx01", ""}) {
        QXA_Project action(1, QXA_Project::ptOpened);
        Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        EXPECT_EQ(action.importFromString(VString(text), params), 0) << text;
        ASSERT_EQ(messages.lines.size(), 1u) << text;
        const std::string& line = messages.lines[0];
        EXPECT_NE(line.find("corrupt project action"), std::string::npos) << line;
        EXPECT_EQ(action.getType(), QXA_Project::ptOpened) << text;
    }
}

TEST(ProjectActionText, RegistersCopiesAndClones)
{
    for (int incoming : {0, 1}) {
        std::unique_ptr<Tr::TTransAction> made(Tr::CreateTransAction(VString("EnDi"), incoming));
        auto* action = dynamic_cast<QXA_Project*>(made.get());
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->getDirection(), incoming);
        EXPECT_EQ(action->getType(), QXA_Project::ptDisable);
        EXPECT_EQ(action->getActionType(), Tr::ttProject);
        EXPECT_EQ(action->getOutgoingContext(), 0);
        EXPECT_EQ(action->getProperties(), 3);
    }
    QXA_Project closed(1, QXA_Project::ptClosed);
    std::unique_ptr<Tr::TTransAction> copy(closed.clone());
    EXPECT_STREQ(copy->exportToString().c_str(), "EnDi03");
    QXA_Project target(1, QXA_Project::ptDisable);
    target.assign(closed);
    EXPECT_EQ(target.getType(), QXA_Project::ptClosed);
}

// ---- Matching and executing on their own ----

TEST(ProjectActionMatching, MatchesTheEventOfItsOwnType)
{
    Tr::TGlobalTranslateParams globals;
    for (int type = 0; type < QXA_Project::ptCount; ++type) {
        QXA_Project action(1, static_cast<QXA_Project::Type>(type));
        for (int code = 0; code < QXA_Project::ptCount; ++code) {
            Tr::TIncomingActionParams event;
            Tr::ClearIncomingActionParams(event);
            event.key.invalidate();
            event.type = Tr::ttProject;
            event.globalParams = &globals;
            event.value1 = code;
            EXPECT_EQ(action.matches(event), code == type ? 1 : 0) << type << " " << code;
        }
    }
}

TEST(ProjectActionRun, SwitchesProcessingAndLogsTheStateAfterwards)
{
    struct Case {
        QXA_Project::Type type;
        int enabledBefore;
        int result;
        int enabledAfter;
        const char* line;
    };
    const Case cases[] = {
        {QXA_Project::ptDisable, 1, 1, 0, "OUT project disabled"},
        {QXA_Project::ptEnable, 0, 1, 1, "OUT project enabled"},
        {QXA_Project::ptEnable, 1, 1, 1, "OUT project enabled"},
        {QXA_Project::ptOpened, 1, 0, 1, "OUT ERROR: unsupported type for Outgoing Project Action"},
        {QXA_Project::ptClosed, 0, 0, 0, "OUT ERROR: unsupported type for Outgoing Project Action"},
    };
    for (const Case& c : cases) {
        Tr::TGlobalTranslateParams globals;
        ActionLog log;
        globals.logListener.store(&log);
        globals.logOutgoing.store(1);
        globals.enabled.store(c.enabledBefore);
        Sending run(&globals);
        QXA_Project action(0, c.type);
        EXPECT_EQ(action.execute(run.params), c.result) << c.type;
        EXPECT_EQ(globals.isEnabled(), c.enabledAfter) << c.type;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line}) << c.type;

        // Without outgoing logging nothing is logged, errors included.
        ActionLog quiet;
        globals.logListener.store(&quiet);
        globals.logOutgoing.store(0);
        action.execute(run.params);
        EXPECT_TRUE(quiet.lines().empty()) << c.type;
        globals.logListener.store(nullptr);
    }
}

// ---- Through the engine ----

namespace {

class ProjectActionThreads : public EngineActionFixture {};

ActionProject switchingProject()
{
    return ActionProject()
        .preset("P")
        .translator(rawMidi("90 3C 7F"), "EnDi00")
        .translator(rawMidi("90 3D 7F"), rawMidi("B0 01 7F"))
        .translator(rawMidi("90 3E 7F"), "EnDi01")
        .translator("EnDi00", rawMidi("B0 02 00"))
        .translator("EnDi01", rawMidi("B0 02 01"));
}

}  // namespace

TEST_F(ProjectActionThreads, ATranslatorSwitchesProcessingOffAndAnotherSwitchesItOnAgain)
{
    load(switchingProject());
    setLogging(true, true);
    pair.received.clear();

    push("90 3D 7F");
    flush();
    EXPECT_EQ(sent(), (std::vector<std::string>{"B0 01 7F"}));

    // Off: the disabling event still matches (and is logged), but sends nothing.
    push("90 3C 7F");
    flush();
    EXPECT_EQ(params()->isEnabled(), 0);
    EXPECT_TRUE(log.has("OUT project disabled"));
    EXPECT_TRUE(log.has("IN Project Disable"));
    push("90 3D 7F");
    flush();
    EXPECT_EQ(sent(), (std::vector<std::string>{"B0 01 7F"}));

    // A project action still runs while processing is off, and the enabling event fires.
    push("90 3E 7F");
    flush();
    EXPECT_EQ(params()->isEnabled(), 1);
    EXPECT_TRUE(log.has("OUT project enabled"));
    EXPECT_EQ(sent(), (std::vector<std::string>{"B0 01 7F", "B0 02 01"}));
    push("90 3D 7F");
    flush();
    EXPECT_EQ(sent(), (std::vector<std::string>{"B0 01 7F", "B0 02 01", "B0 01 7F"}));
}

TEST_F(ProjectActionThreads, OpenedFiresOnceAfterEachLoadAndClosedBeforeThePresetsClose)
{
    const ActionProject text = ActionProject()
                                      .preset("P")
                                      .translator("EnDi02", rawMidi("B0 03 02"))
                                      .translator("EnDi03", rawMidi("B0 03 03"));
    pair.received.clear();
    load(text);
    EXPECT_EQ(sent(), (std::vector<std::string>{"B0 03 02"}));

    // Loading again closes the running project first: its closing trigger still runs.
    pair.received.clear();
    load(text);
    EXPECT_EQ(sent(), (std::vector<std::string>{"B0 03 03", "B0 03 02"}));

    pair.received.clear();
    project()->Close();
    flush();
    EXPECT_EQ(sent(), (std::vector<std::string>{"B0 03 03"}));
}
