#include "actions/qxa_midi_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiAliasManager.h"
#include "tests/actions/action_engine_fixture.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"

using Tr::QXA_MIDIPort;
using Vesk::VString;

namespace {

Tr::MIDIAlias* inAlias(const char* name)
{
    return Tr::MIDIAliasManager::instance()->getAliasByName(name, Tr::aliasTypeMidiIn, 1);
}

Tr::MIDIAlias* outAlias(const char* name)
{
    return Tr::MIDIAliasManager::instance()->getAliasByName(name, Tr::aliasTypeMidiOut, 1);
}

std::string text(const VString& s)
{
    return s.c_str();
}

}  // namespace

// ---- Text forms ----

TEST(MidiPortAction, WritesItsTextForm)
{
    QXA_MIDIPort plug(QXA_MIDIPort::PlugIn, inAlias("Keys In"));
    QXA_MIDIPort error(QXA_MIDIPort::OpenError, outAlias("Synth Out"));
    QXA_MIDIPort none(1);
    QXA_MIDIPort assign(QXA_MIDIPort::Assign, outAlias("Synth Out"), "Port B");
    QXA_MIDIPort unassign(QXA_MIDIPort::Unassign, inAlias("Keys In"), "ignored");
    QXA_MIDIPort restart(QXA_MIDIPort::Restart, outAlias("Synth Out"), "");
    EXPECT_EQ(text(plug.exportToString()), "MIPo00i0007Keys In");
    EXPECT_EQ(text(error.exportToString()), "MIPo04o0009Synth Out");
    EXPECT_EQ(text(none.exportToString()), "MIPo00i0000");
    EXPECT_EQ(text(assign.exportToString()), "MIPo00o0009Synth Out0006Port B");
    EXPECT_EQ(text(unassign.exportToString()), "MIPo01i0007Keys In");
    EXPECT_EQ(text(restart.exportToString()), "MIPo02o0009Synth Out");
}

TEST(MidiPortAction, ReadsItsTextFormAndRefusesCorruptOnes)
{
    struct Case {
        int incoming;
        const char* text;
        int result;
        int kind;
        const char* port;  // "" none; "i:" / "o:" before the name give the alias type
        const char* target;
        std::vector<std::string> messages;
    };
    const std::string corrupt = "ERROR: corrupt MIDI port action";
    const std::vector<Case> cases = {
        {1, "MIPo00i0007Keys In", 18, 0, "i:Keys In", "", {}},
        {1, "MIPo04o0009Synth Out", 20, 4, "o:Synth Out", "", {}},
        {0, "MIPo00o0009Synth Out0006Port B", 30, 0, "o:Synth Out", "Port B", {}},
        {0, "MIPo02o0009Synth Out", 20, 2, "o:Synth Out", "", {}},
        {1, "MIPo02i0000", 11, 2, "", "", {}},
        // An assignment without a port is reported, and the target is still read.
        {0, "MIPo00i00000006Port B", 21, 0, "", "Port B", {"ERROR: port to be assigned is empty"}},
        {1, "MIPo05i0007Keys In", 0, 0, "", "", {corrupt}},
        {0, "MIPo03o0009Synth Out", 0, 0, "", "", {corrupt}},
        {1, "MIPo00x0007Keys In", 0, 0, "", "", {corrupt}},
        {1, "MIPo0Gi0007Keys In", 0, 0, "", "", {corrupt}},
        {1, "MIPo00i0", 0, 0, "", "", {corrupt}},
        {1, "MIDI00i0007Keys In", 0, 0, "", "", {corrupt}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<QXA_MIDIPort> action(new QXA_MIDIPort(c.incoming));
        qxtest::Messages messages;
        Tr::TranslatorLoadParams params(&messages);
        EXPECT_EQ(action->importFromString(c.text, params), c.result) << c.text;
        EXPECT_EQ(messages.lines, c.messages) << c.text;
        if (!c.result)
            continue;
        EXPECT_EQ(action->getKind(), c.kind) << c.text;
        const std::string port = c.port;
        if (port.empty()) {
            EXPECT_EQ(action->getPort(), nullptr) << c.text;
        } else {
            Tr::MIDIAlias* expected = port[0] == 'i' ? inAlias(port.c_str() + 2) : outAlias(port.c_str() + 2);
            EXPECT_EQ(action->getPort(), expected) << c.text;
        }
        EXPECT_EQ(text(action->getTargetPort()), c.target) << c.text;
        // What was read is written back the same way.
        EXPECT_EQ(text(action->exportToString()), std::string(c.text).substr(0, c.result)) << c.text;
    }
}

TEST(MidiPortAction, DisplayTexts)
{
    Tr::MIDIAlias* keys = inAlias("Keys In");
    Tr::MIDIAlias* synth = outAlias("Synth Out");
    struct Case {
        std::shared_ptr<QXA_MIDIPort> action;
        const char* text;
    };
    const std::vector<Case> cases = {
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::PlugIn, keys), "Plugged in MIDI INPUT \"Keys In\""},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Unplug, synth), "Unplugged MIDI OUTPUT \"Synth Out\""},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Open, nullptr), "Opened MIDI port \"(none)\""},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Close, keys), "Closed MIDI INPUT \"Keys In\""},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::OpenError, synth), "Open Error: MIDI OUTPUT \"Synth Out\""},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Assign, synth, "B"), "Assign MIDI OUTPUT alias \"Synth Out\" to \"B\""},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Assign, keys, ""), "Assign MIDI INPUT alias \"Keys In\" to \"(none)\""},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Unassign, keys, ""), "Unassign MIDI INPUT alias \"Keys In\""},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Restart, synth, ""), "Restart MIDI OUTPUT \"Synth Out\""},
        {std::make_shared<QXA_MIDIPort>(static_cast<QXA_MIDIPort::TypeOut>(3), synth, ""), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.action->getDisplayText()), c.text);
    EXPECT_EQ(text(QXA_MIDIPort::inType2string(4)), "open error");
    EXPECT_EQ(text(QXA_MIDIPort::inType2string(5)), "");
}

TEST(MidiPortAction, CopiesAndSettersKeepTheirDirection)
{
    QXA_MIDIPort incoming(QXA_MIDIPort::Close, inAlias("Keys In"));
    incoming.setOutgoing(QXA_MIDIPort::Restart, outAlias("Synth Out"), "X");
    EXPECT_EQ(incoming.getKind(), QXA_MIDIPort::Close);
    std::unique_ptr<Tr::TTransAction> copy(incoming.clone());
    EXPECT_TRUE(copy->isIncoming());
    EXPECT_TRUE(Tr::_globalQXA_MIDIPortTracker.hasAction(copy.get()));
    EXPECT_EQ(text(copy->exportToString()), "MIPo03i0007Keys In");

    QXA_MIDIPort outgoing(QXA_MIDIPort::Assign, outAlias("Synth Out"), "Port B");
    outgoing.setIncoming(QXA_MIDIPort::Open, inAlias("Keys In"));
    EXPECT_EQ(outgoing.getKind(), QXA_MIDIPort::Assign);
    EXPECT_FALSE(Tr::_globalQXA_MIDIPortTracker.hasAction(&outgoing));
    std::unique_ptr<Tr::TTransAction> outCopy(outgoing.clone());
    EXPECT_EQ(text(outCopy->exportToString()), "MIPo00o0009Synth Out0006Port B");
}

// ---- Matching ----

TEST(MidiPortAction, MatchesTheEventOfItsAliasAndKind)
{
    qxtest::InternalPair pair("Match Port");
    Tr::MIDIAlias* in = pair.inAlias();
    Tr::MIDIAlias* out = pair.outAlias();
    ASSERT_GE(in->getMidiManagerDevIndex(), 0);
    ASSERT_GE(out->getMidiManagerDevIndex(), 0);
    Tr::TGlobalTranslateParams globals;
    struct Case {
        Tr::MIDIAlias* alias;
        int kind;
        int direction;
        int event;
        int index;  // -1: the alias's own port index
        int result;
    };
    const Case cases[] = {
        {in, 2, 1, 2, -1, 1},  {out, 2, 2, 2, -1, 1}, {out, 0, 2, 0, -1, 1},  {in, 2, 2, 2, -1, 0},
        {in, 2, 1, 3, -1, 0},  {in, 2, 1, 2, 999, 0}, {nullptr, 2, 1, 2, 0, 0},
    };
    for (const Case& c : cases) {
        QXA_MIDIPort action(static_cast<QXA_MIDIPort::TypeIn>(c.kind), c.alias);
        Tr::TIncomingActionParams params;
        Tr::ClearIncomingActionParams(params);
        params.key.invalidate();
        params.type = Tr::ttMidiPort;
        params.globalParams = &globals;
        params.value1 = (c.direction << 16) | c.event;
        params.value2 = c.index >= 0 || !c.alias ? c.index : c.alias->getMidiManagerDevIndex();
        EXPECT_EQ(action.matches(params), c.result) << c.kind << " " << c.direction << " " << c.event;
    }
}

// ---- Executing ----

class MidiPortExecute : public ::testing::Test {
protected:
    void SetUp() override { globals.logListener.store(&log); }
    Tr::TGlobalTranslateParams globals;
    qxtest::ActionLog log;
    qxtest::Sending sending{&globals};
};

TEST_F(MidiPortExecute, FailuresAreLoggedEvenWithOutgoingLoggingOff)
{
    qxtest::InternalPair pair("Exec Port");
    Tr::MIDIAlias* device = pair.outAlias();
    struct Case {
        std::shared_ptr<QXA_MIDIPort> action;
        std::string line;
    };
    const std::vector<Case> cases = {
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Restart, nullptr, ""), "OUT ERROR: no MIDI port set."},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Assign, outAlias("Exec Alias"), ""),
         "OUT ERROR: cannot assign MIDI OUTPUT 'Exec Alias', no target port specified."},
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Assign, inAlias("Exec In Alias"), ""),
         "OUT ERROR: cannot assign MIDI INPUT 'Exec In Alias', no target port specified."},
        // The alias of a port's own name cannot be moved to another port.
        {std::make_shared<QXA_MIDIPort>(QXA_MIDIPort::Assign, device, "Elsewhere"),
         "OUT ERROR: cannot override MIDI OUTPUT '" + pair.name + "' because it is a MIDI device."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.action->execute(sending.params), 0) << c.line;
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), c.line);
    }
    EXPECT_EQ(log.lines().size(), cases.size());
}

TEST_F(MidiPortExecute, AssignsUnassignsAndRestarts)
{
    qxtest::InternalPair pair("Exec Target");
    globals.logOutgoing.store(1);
    Tr::MIDIAlias* alias = outAlias("Exec Movable");
    QXA_MIDIPort assign(QXA_MIDIPort::Assign, alias, pair.name.c_str());
    EXPECT_EQ(assign.execute(sending.params), 1);
    EXPECT_EQ(text(alias->getDevice()), pair.name);
    EXPECT_EQ(alias->getMidiManagerDevIndex(), pair.outIndex);
    // A port's own alias may be "assigned" to its own port; as nothing changes, the result is
    // the alias manager's 0, without a log line.
    QXA_MIDIPort self(QXA_MIDIPort::Assign, pair.outAlias(), pair.name.c_str());
    EXPECT_EQ(self.execute(sending.params), 0);
    QXA_MIDIPort unassign(QXA_MIDIPort::Unassign, alias, "");
    EXPECT_EQ(unassign.execute(sending.params), 1);
    EXPECT_EQ(text(alias->getDevice()), "");
    QXA_MIDIPort restart(QXA_MIDIPort::Restart, pair.outAlias(), "");
    EXPECT_EQ(restart.execute(sending.params), 1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "OUT Assign MIDI OUTPUT alias \"Exec Movable\" to \"" + pair.name + "\"",
                               "OUT Unassign MIDI OUTPUT alias \"Exec Movable\"",
                               "OUT Restart MIDI OUTPUT \"" + pair.name + "\""}));
}

// ---- The tracker's registration as a script of steps ----

TEST(MidiPortTracker, ListensExactlyWhileIncomingActionsExist)
{
    Tr::MidiManager::instance();
    Tr::TQXMaster* master = new Tr::TQXMaster;
    Tr::TQXMaster::setInstanceForTesting(master);
    Tr::QXA_MIDIPortTracker& tracker = Tr::_globalQXA_MIDIPortTracker;
    Tr::MIDIAlias* alias = inAlias("Script In");
    std::vector<std::unique_ptr<QXA_MIDIPort>> actions;
    enum Op { AddIn, AddOut, RemoveFirst };
    struct Step {
        Op op;
        int count;
        int registered;
    };
    const Step script[] = {
        {AddOut, 0, 0}, {AddIn, 1, 1}, {AddIn, 2, 1}, {AddOut, 2, 1},
        {RemoveFirst, 2, 1},  // the outgoing action was never tracked
        {RemoveFirst, 1, 1}, {RemoveFirst, 0, 0}, {AddIn, 1, 1}, {RemoveFirst, 1, 1}, {RemoveFirst, 0, 0},
    };
    int step = 0;
    for (const Step& s : script) {
        if (s.op == AddIn)
            actions.push_back(std::make_unique<QXA_MIDIPort>(QXA_MIDIPort::Open, alias));
        else if (s.op == AddOut)
            actions.push_back(std::make_unique<QXA_MIDIPort>(QXA_MIDIPort::Restart, alias, ""));
        else
            actions.erase(actions.begin());
        EXPECT_EQ(tracker.getActionCount(), s.count) << "step " << step;
        EXPECT_EQ(tracker.isRegisteredWithMidiManager(), s.registered) << "step " << step;
        EXPECT_EQ(tracker.isRegisteredWithMaster(), s.registered) << "step " << step;
        ++step;
    }
    actions.clear();
    Tr::TQXMaster::setInstanceForTesting(nullptr);
    delete master;
}

TEST(MidiPortTracker, AMasterMadeLaterIsJoinedAtTheNextChange)
{
    Tr::QXA_MIDIPortTracker& tracker = Tr::_globalQXA_MIDIPortTracker;
    Tr::MIDIAlias* alias = inAlias("Late In");
    ASSERT_FALSE(Tr::isQXMasterAllocated());
    auto first = std::make_unique<QXA_MIDIPort>(QXA_MIDIPort::Open, alias);
    EXPECT_EQ(tracker.isRegisteredWithMidiManager(), 1);
    EXPECT_EQ(tracker.isRegisteredWithMaster(), 0);
    Tr::TQXMaster* master = new Tr::TQXMaster;
    Tr::TQXMaster::setInstanceForTesting(master);
    auto second = std::make_unique<QXA_MIDIPort>(QXA_MIDIPort::Close, alias);
    EXPECT_EQ(tracker.isRegisteredWithMaster(), 1);
    first.reset();
    second.reset();
    EXPECT_EQ(tracker.isRegisteredWithMaster(), 0);
    EXPECT_EQ(tracker.isRegisteredWithMidiManager(), 0);
    Tr::TQXMaster::setInstanceForTesting(nullptr);
    delete master;
}

// ---- Through the engine ----

class MidiPortThroughEngineThreads : public qxtest::ActionEngineFixture {
protected:
    std::string portText(int incoming, int kind, Tr::MIDIAlias* alias, const char* target = nullptr)
    {
        std::unique_ptr<QXA_MIDIPort> action;
        if (incoming)
            action.reset(new QXA_MIDIPort(static_cast<QXA_MIDIPort::TypeIn>(kind), alias));
        else
            action.reset(new QXA_MIDIPort(static_cast<QXA_MIDIPort::TypeOut>(kind), alias, target ? target : ""));
        return action->exportToString().c_str();
    }
};

TEST_F(MidiPortThroughEngineThreads, OneTranslatorRestartsAPortAndAnotherSeesItCloseAndOpen)
{
    qxtest::InternalPair other("Restarted Port");
    Tr::MidiManager* manager = Tr::MidiManager::instance();
    manager->setRestartDelaysMs(20, 40);
    ASSERT_EQ(manager->open(other.outAlias(), &requester), 1);
    other.open();
    load({{receiveText("90 10 7F"), portText(0, QXA_MIDIPort::Restart, other.outAlias())},
          {portText(1, QXA_MIDIPort::Close, other.outAlias()), sendText("B0 02 03")},
          {portText(1, QXA_MIDIPort::Open, other.outAlias()), sendText("B0 02 02")}});
    pair.push("90 10 7F");
    EXPECT_TRUE(sentBecomes({"B0 02 03", "B0 02 02"}));
    manager->setRestartDelaysMs(Tr::MidiManager::DefaultRestartRetryDelayMs,
                                Tr::MidiManager::DefaultRestartRefreshDelayMs);
}

TEST_F(MidiPortThroughEngineThreads, APortThatFailsToOpenTriggersOpenErrorOnly)
{
    qxtest::InternalPair other("Refusing Port");
    load({{portText(1, QXA_MIDIPort::OpenError, other.outAlias()), sendText("B0 03 04")},
          {portText(1, QXA_MIDIPort::OpenError, pair.outAlias()), sendText("B0 03 05")}});
    other.out.disallowOpeningForTesting(1);
    Tr::MidiManager* manager = Tr::MidiManager::instance();
    manager->open(other.outAlias(), &requester);
    EXPECT_TRUE(sentBecomes({"B0 03 04"}));
    // A state change of an open port posts nothing.
    manager->fireDeviceStateChange(pair.outIndex, 0);
    manager->fireDeviceStateChange(other.outIndex, 0);
    EXPECT_TRUE(sentBecomes({"B0 03 04", "B0 03 04"}));
    manager->close(other.outAlias(), &requester);
}

TEST_F(MidiPortThroughEngineThreads, PortsPluggedInAndOutTriggerTranslators)
{
    // A port whose name the project knows before it exists.
    const std::string name = qxtest::uniquePortName("Hotplug Port");
    Tr::MIDIAlias* alias = Tr::MIDIAliasManager::instance()->getAliasByName(name.c_str(), Tr::aliasTypeMidiIn, 1);
    Tr::MIDIAliasManager::instance()->setAliasDevice(alias, name.c_str());
    load({{portText(1, QXA_MIDIPort::PlugIn, alias), sendText("B0 04 00")},
          {portText(1, QXA_MIDIPort::Unplug, alias), sendText("B0 04 01")}});
    {
        Tr::MidiInternalInPortDescriptor port(name.c_str());
        Tr::MidiInternalPortFactory::instance()->registerInPort(port, 1);
        EXPECT_TRUE(sentBecomes({"B0 04 00"}));
        Tr::MidiInternalPortFactory::instance()->unregisterPort(port, 1);
        EXPECT_TRUE(sentBecomes({"B0 04 00", "B0 04 01"}));
    }
}

TEST_F(MidiPortThroughEngineThreads, AStartedProjectSeesThePortsPresentAsPluggedInOutputsFirst)
{
    load({{portText(1, QXA_MIDIPort::PlugIn, pair.inAlias()), sendText("B0 05 01")},
          {portText(1, QXA_MIDIPort::PlugIn, pair.outAlias()), sendText("B0 05 02")}});
    master->projectStarted("test");
    EXPECT_TRUE(sentBecomes({"B0 05 02", "B0 05 01"}));
}

// Port notifications flow on other threads while trackers come and go: a tracker that has left
// the MIDI manager (or is destroyed) is never called again.
TEST(MidiPortTrackerThreads, TrackersComeAndGoWhilePortsOpenAndClose)
{
    qxtest::InternalPair pair("Churn Port");
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        Tr::MidiManager* manager = Tr::MidiManager::instance();
        while (!stop.load()) {
            manager->OpenOutDevice(pair.outIndex, nullptr);
            manager->CloseOutDevice(pair.outIndex, 1);
            manager->fireDeviceStateChange(pair.outIndex, 0);
        }
    });
    Tr::MIDIAlias* alias = pair.outAlias();
    for (int round = 0; round < 300; ++round) {
        auto tracker = std::make_unique<Tr::QXA_MIDIPortTracker>();
        QXA_MIDIPort action(QXA_MIDIPort::Close, alias);
        tracker->addAction(&action);
        tracker.reset();  // still listing the action: the destructor leaves the manager
    }
    stop.store(true);
    churn.join();
    EXPECT_EQ(Tr::_globalQXA_MIDIPortTracker.isRegisteredWithMidiManager(), 0);
}

// The master deletes its engine when it closes, while port notifications may still arrive on
// other threads: each of them either queues its event before the close goes on, or nothing.
TEST(MidiPortTrackerThreads, AMasterClosesWhilePortEventsArrive)
{
    qxtest::InternalPair pair("Closing Port");
    Tr::MidiManager* manager = Tr::MidiManager::instance();
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            manager->OpenOutDevice(pair.outIndex, nullptr);
            manager->CloseOutDevice(pair.outIndex, 1);
        }
    });
    for (int round = 0; round < 10; ++round) {
        Tr::TQXMaster* master = new Tr::TQXMaster;
        Tr::TQXMaster::setInstanceForTesting(master);
        // Outside any project, so that the tracker keeps listening while the master closes.
        QXA_MIDIPort action(QXA_MIDIPort::Open, pair.outAlias());
        Tr::TTransEngine* engine = master->getEngine();
        ASSERT_TRUE(qxtest::eventually([&] { return engine->GetGlobalParams()->stats.get(0) > 0; }));
        master->Close();
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        delete master;
    }
    stop.store(true);
    churn.join();
}
