#include "actions/qxa_midi_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "midi/MidiAliasManager.h"
#include "midi/MidiRouter.h"
#include "tests/actions/action_engine_fixture.h"
#include "tests/actions/midi_action_test_util.h"

using Tr::QXA_MIDIRouter;

namespace {

Tr::MIDIAlias* routerIn(const char* name)
{
    return Tr::MIDIAliasManager::instance()->getAliasByName(name, Tr::aliasTypeMidiIn, 1);
}

Tr::MIDIAlias* routerOut(const char* name)
{
    return Tr::MIDIAliasManager::instance()->getAliasByName(name, Tr::aliasTypeMidiOut, 1);
}

std::string str(const Vesk::VString& s)
{
    return s.c_str();
}

}  // namespace

// ---- Text forms ----

TEST(MidiRouterAction, WritesItsTextForm)
{
    struct Case {
        int operation;
        Tr::MIDIAlias* source;
        Tr::MIDIAlias* target;
        const char* text;
    };
    const Case cases[] = {
        {0, routerIn("Keys"), routerOut("Synth"), "MRte00i0004Keyso0005Synth"},
        {3, routerOut("Synth"), routerIn("Keys"), "MRte03o0005Synthi0004Keys"},
        {1, nullptr, routerOut("Synth"), "MRte01i0000o0005Synth"},
        {2, nullptr, nullptr, "MRte02i0000i0000"},
    };
    for (const Case& c : cases) {
        QXA_MIDIRouter action(static_cast<QXA_MIDIRouter::TypeOut>(c.operation), c.source, c.target);
        EXPECT_EQ(str(action.exportToString()), c.text);
    }
    QXA_MIDIRouter incoming(1);
    EXPECT_EQ(str(incoming.exportToString()), "");
}

TEST(MidiRouterAction, ReadsItsTextFormAndRefusesCorruptOnes)
{
    struct Case {
        const char* text;
        int result;
        int operation;
        Tr::MIDIAlias* source;
        Tr::MIDIAlias* target;
        std::vector<std::string> messages;
    };
    const std::string corrupt = "ERROR: corrupt MIDI Router action";
    const std::vector<Case> cases = {
        {"MRte00i0004Keyso0005Synth", 25, 0, routerIn("Keys"), routerOut("Synth"), {}},
        // An output alias as the source reads back to that alias.
        {"MRte03o0005Synthi0004Keys", 25, 3, routerOut("Synth"), routerIn("Keys"), {}},
        {"MRte01i0000o0005Synth", 21, 1, nullptr, routerOut("Synth"), {}},
        // Without a source direction the target's direction follows at position 7.
        {"MRte02-i0004Keys", 16, 2, nullptr, routerIn("Keys"), {}},
        // Without a target direction: no target, the position after that character.
        {"MRte00i0004Keys-rest", 16, 0, routerIn("Keys"), nullptr, {}},
        {"MRte04i0004Keyso0005Synth", 0, 0, nullptr, nullptr, {corrupt}},
        {"MRteZZi0004Keyso0005Synth", 0, 0, nullptr, nullptr, {corrupt}},
        {"MRte00i0", 0, 0, nullptr, nullptr, {corrupt}},
        {"MIPo00i0004Keyso0005Synth", 0, 0, nullptr, nullptr, {corrupt}},
    };
    for (const Case& c : cases) {
        QXA_MIDIRouter action(QXA_MIDIRouter::RemoveRoute, routerIn("Old"), routerOut("Old"));
        qxtest::Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        EXPECT_EQ(action.importFromString(c.text, params), c.result) << c.text;
        EXPECT_EQ(messages.lines, c.messages) << c.text;
        if (!c.result)
            continue;
        EXPECT_EQ(action.getOperation(), c.operation) << c.text;
        EXPECT_EQ(action.getSource(), c.source) << c.text;
        EXPECT_EQ(action.getTarget(), c.target) << c.text;
    }
    // An incoming action reads nothing and says nothing.
    QXA_MIDIRouter incoming(1);
    qxtest::Messages messages;
    Tr::TranslatorLoadParams params(&messages);
    EXPECT_EQ(incoming.importFromString("MRte00i0004Keyso0005Synth", params), 0);
    EXPECT_TRUE(messages.lines.empty());
}

TEST(MidiRouterAction, DisplayTextsAndProperties)
{
    struct Case {
        int operation;
        Tr::MIDIAlias* source;
        Tr::MIDIAlias* target;
        const char* text;
    };
    const Case cases[] = {
        {0, routerIn("Keys"), routerOut("Synth"), "Add MIDI Route: IN Keys --> OUT Synth"},
        {1, routerOut("Synth"), routerIn("Keys"), "Remove MIDI Route: OUT Synth --> IN Keys"},
        {2, nullptr, routerOut("Synth"), "Enable MIDI Route: (none) --> OUT Synth"},
        {3, routerIn("Keys"), nullptr, "Disable MIDI Route: IN Keys --> (none)"},
        {4, routerIn("Keys"), nullptr, ""},
    };
    for (const Case& c : cases) {
        QXA_MIDIRouter action(static_cast<QXA_MIDIRouter::TypeOut>(c.operation), c.source, c.target);
        EXPECT_EQ(str(action.getDisplayText()), c.text);
    }
    QXA_MIDIRouter action(QXA_MIDIRouter::DisableRoute, routerIn("Keys"), routerOut("Synth"));
    EXPECT_EQ(action.getActionType(), Tr::ttMidiRouter);
    EXPECT_EQ(action.getOutgoingContext(), 3);
    EXPECT_EQ(action.getProperties(), 2);
    std::unique_ptr<Tr::TTransAction> copy(action.clone());
    EXPECT_EQ(str(copy->exportToString()), "MRte03i0004Keyso0005Synth");
    std::unique_ptr<Tr::TTransAction> made(Tr::CreateTransAction("MRte00i0000i0000", 0));
    EXPECT_NE(dynamic_cast<QXA_MIDIRouter*>(made.get()), nullptr);
}

// ---- Executing ----

class MidiRouterExecute : public ::testing::Test {
protected:
    void SetUp() override { globals.logListener.store(&log); }
    void TearDown() override { Tr::MIDIRouter::instance()->removeAll(1); }
    int run(int operation, Tr::MIDIAlias* source, Tr::MIDIAlias* target)
    {
        QXA_MIDIRouter action(static_cast<QXA_MIDIRouter::TypeOut>(operation), source, target);
        return action.execute(sending.params);
    }
    std::string lastLine()
    {
        const auto lines = log.lines();
        return lines.empty() ? std::string() : lines.back();
    }
    Tr::TGlobalTranslateParams globals;
    qxtest::ActionLog log;
    qxtest::Sending sending{&globals};
};

TEST_F(MidiRouterExecute, AScriptOfRouteChanges)
{
    Tr::MIDIAlias* keys = routerIn("Exec Keys");
    Tr::MIDIAlias* synth = routerOut("Exec Synth");
    Tr::MIDIRouter* router = Tr::MIDIRouter::instance();
    globals.logOutgoing.store(1);
    struct Step {
        int operation;
        int result;
        const char* line;
        int exists;    // the route afterwards
        int disabled;  // its disabled bit afterwards
    };
    const Step script[] = {
        {0, 1, "OUT Add MIDI Route: IN Exec Keys --> OUT Exec Synth", 1, 0},
        {0, 1, "OUT Add MIDI Route: IN Exec Keys --> OUT Exec Synth (route already existed)", 1, 0},
        {2, 1, "OUT Enable MIDI Route: IN Exec Keys --> OUT Exec Synth (was already enabled)", 1, 0},
        {3, 1, "OUT Disable MIDI Route: IN Exec Keys --> OUT Exec Synth", 1, 1},
        {3, 1, "OUT Disable MIDI Route: IN Exec Keys --> OUT Exec Synth (was already disabled)", 1, 1},
        {2, 1, "OUT Enable MIDI Route: IN Exec Keys --> OUT Exec Synth", 1, 0},
        {1, 1, "OUT Remove MIDI Route: IN Exec Keys --> OUT Exec Synth", 0, 0},
        {1, 1, "OUT Remove MIDI Route: IN Exec Keys --> OUT Exec Synth (route did not exist)", 0, 0},
    };
    int step = 0;
    for (const Step& s : script) {
        EXPECT_EQ(run(s.operation, keys, synth), s.result) << "step " << step;
        EXPECT_EQ(lastLine(), s.line) << "step " << step;
        const int index = router->indexOf(keys, synth);
        EXPECT_EQ(index >= 0, s.exists != 0) << "step " << step;
        if (index >= 0) {
            EXPECT_EQ(router->getRoute(index)->isDisabled() != 0, s.disabled != 0) << "step " << step;
        }
        ++step;
    }
}

TEST_F(MidiRouterExecute, FailuresAreLoggedEvenWithOutgoingLoggingOff)
{
    Tr::MIDIAlias* keys = routerIn("Fail Keys");
    Tr::MIDIAlias* synth = routerOut("Fail Synth");
    EXPECT_EQ(run(0, keys, nullptr), 0);
    EXPECT_EQ(lastLine(), "OUT ERROR: no MIDI ports set.");
    EXPECT_EQ(run(2, keys, synth), 0);
    EXPECT_EQ(lastLine(), "OUT ERROR: Enable MIDI Route: IN Fail Keys --> OUT Fail Synth: route does not exist");
    EXPECT_EQ(run(3, keys, synth), 0);
    EXPECT_EQ(log.lines().size(), 3u);
    // Success says nothing while outgoing logging is off.
    EXPECT_EQ(run(0, keys, synth), 1);
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(MidiRouterExecute, ABlockedRouteIsNotRemoved)
{
    struct Block : Tr::MIDIRoute::Blocker {};
    Block blocker;
    Tr::MIDIAlias* keys = routerIn("Blocked Keys");
    Tr::MIDIAlias* synth = routerOut("Blocked Synth");
    Tr::MIDIRouter* router = Tr::MIDIRouter::instance();
    const int index = router->addRoute(keys, synth);
    ASSERT_GE(index, 0);
    router->getRoute(index)->addBlocker(&blocker);
    EXPECT_EQ(run(1, keys, synth), 0);
    EXPECT_GE(router->indexOf(keys, synth), 0);
    router->getRoute(index)->removeBlocker(&blocker);
}

// ---- Through the engine ----

using MidiRouterThroughEngineThreads = qxtest::ActionEngineFixture;

TEST_F(MidiRouterThroughEngineThreads, ATranslatorEnablesARoute)
{
    QXA_MIDIRouter enable(QXA_MIDIRouter::EnableRoute, pair.inAlias(), pair.outAlias());
    load({{receiveText("90 20 7F"), enable.exportToString().c_str()}});
    // The project's routes are its own: the route is made once the project is loaded.
    Tr::MIDIRouter* router = Tr::MIDIRouter::instance();
    const int index = router->addRoute(pair.inAlias(), pair.outAlias());
    ASSERT_GE(index, 0);
    router->setRouteDisabled(index, 1);
    auto enabled = [&] {
        std::shared_ptr<Tr::MIDIRoute> route = router->getRoute(router->indexOf(pair.inAlias(), pair.outAlias()));
        return route && !route->isDisabled();
    };
    ASSERT_FALSE(enabled());
    pair.push("90 21 7F");  // the route is disabled: nothing goes through
    pair.push("90 20 7F");  // enables it (on the dispatcher thread)
    ASSERT_TRUE(qxtest::eventually(enabled));
    // The route's bit changes first; the MIDI manager then rebuilds the input's thru list.
    ASSERT_TRUE(qxtest::eventually([&] {
        Tr::MIDIAliasList thru;
        pair.manager->GetDevDescriptor(pair.inIndex, 1)->getThruList(thru);
        return thru.indexOf(pair.outAlias()) >= 0;
    }));
    pair.push("90 22 7F");
    EXPECT_TRUE(sentBecomes({"90 22 7F"}));
}
