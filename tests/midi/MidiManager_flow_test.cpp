#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "midi/MidiManager.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/recording_master_link.h"

using namespace qxtest;
using Tr::MIDIAlias;
using Tr::MIDIAliasList;
using Tr::MIDIMessage;

namespace {

class RecordingThru : public Tr::MidiThruListener {
public:
    void onMidiThru(MIDIAliasList& destinations) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        calls.push_back(destinations.getCount() ? destinations[0] : nullptr);
    }
    std::vector<MIDIAlias*> seen()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return calls;
    }

private:
    std::mutex m_mutex;
    std::vector<MIDIAlias*> calls;
};

MIDIAliasList listOf(std::initializer_list<MIDIAlias*> aliases)
{
    MIDIAliasList list;
    for (MIDIAlias* a : aliases)
        list.add(a);
    return list;
}

} // namespace

TEST(MidiManagerFlow, GlobalInputListenersRunInAscendingPriorityWithTheSourceAliasSet)
{
    InternalPair pair("Priority");
    pair.open();
    std::vector<int> order;
    RecordingListener late(70, &order, 70), engine(50, &order, 50), queue(1, &order, 1);
    pair.manager->addGlobalInputListener(&late);
    pair.manager->addGlobalInputListener(&engine);
    pair.manager->addGlobalInputListener(&queue);
    pair.manager->addGlobalInputListener(&queue);  // added once only
    pair.push("90 3C 7F");
    pair.manager->removeGlobalInputListener(&late);
    pair.manager->removeGlobalInputListener(&engine);
    pair.manager->removeGlobalInputListener(&queue);
    EXPECT_EQ(order, (std::vector<int>{1, 50, 70}));
    ASSERT_NE(pair.inAlias(), nullptr);
    EXPECT_EQ(queue.lastAlias(), pair.inAlias());
    EXPECT_EQ(queue.lastSource(), pair.inAlias());
}

TEST(MidiManagerFlow, AmongEqualPrioritiesTheListenerAddedLastRunsFirst)
{
    InternalPair pair("Equal priority");
    pair.open();
    struct Case {
        const char* name;
        std::vector<int> priorities;  // in the order added; listener i has id i
        std::vector<int> calls;       // ids in call order
    };
    const std::vector<Case> cases = {
        {"two of one priority", {50, 50}, {1, 0}},
        {"three of one priority", {50, 50, 50}, {2, 1, 0}},
        {"mixed", {50, 10, 50, 90, 10}, {4, 1, 2, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> order;
        std::vector<std::unique_ptr<RecordingListener>> listeners;
        for (size_t i = 0; i < c.priorities.size(); ++i) {
            listeners.emplace_back(new RecordingListener(c.priorities[i], &order, static_cast<int>(i)));
            pair.manager->addGlobalInputListener(listeners.back().get());
        }
        pair.push("90 3C 7F");
        pair.push("90 3C 7F");  // the order stays the same from one message to the next
        for (auto& l : listeners)
            pair.manager->removeGlobalInputListener(l.get());
        std::vector<int> twice = c.calls;
        twice.insert(twice.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(order, twice);
    }
}

namespace {
// The lines of the statistics that name the port.
std::vector<std::string> linesNaming(const std::vector<std::string>& lines, const std::string& name)
{
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.find("'" + name + "'") != std::string::npos)
            found.push_back(line);
    }
    return found;
}
} // namespace

TEST(MidiManagerFlow, ByteCountsGoToTheMastersLogAndWaitWithoutOne)
{
    InternalPair pair("Stats");
    pair.open();
    EXPECT_EQ(pair.push("90 3C 7F 80 3C 00"), 1);
    EXPECT_EQ(pair.manager->sendMessage(pair.outIndex, MIDIMessage(hexBytes("C0 05").data(), 2)), 1);

    // No master, then a master without a log file: nothing is written, the counts wait.
    Tr::MasterAccess::attach(nullptr);
    pair.manager->dumpIOStats();
    RecordingMasterLink master(true, "");
    pair.manager->dumpIOStats();
    EXPECT_TRUE(master.logLines().empty());

    master.setLogFileName("qx.log");
    pair.manager->dumpIOStats();
    EXPECT_EQ(linesNaming(master.logLines(), pair.name),
              (std::vector<std::string>{"MIDI OUTPUT '" + pair.name + "': 2 bytes sent",
                                        "MIDI INPUT  '" + pair.name + "': 6 bytes received"}));
    // Written counts start again from 0.
    pair.manager->dumpIOStats();
    EXPECT_EQ(linesNaming(master.logLines(), pair.name).size(), 2u);
}

TEST(MidiManagerFlow, AListenerThatStopsAMessageKeepsItFromLaterListenersCountsAndRoutes)
{
    InternalPair source("Stop src");
    InternalPair target("Stop dst");
    source.open();
    target.open();
    RecordingThru thru;
    source.manager->setThruListener(&thru);
    source.manager->GetDevDescriptor(source.inIndex, 1)->setThruList(listOf({target.outAlias()}));
    RecordingListener queue(1), engine(50), port(50);
    source.manager->addGlobalInputListener(&queue);
    source.manager->addGlobalInputListener(&engine);
    source.manager->addInputListener(source.inIndex, &port);
    const unsigned int bytes = source.manager->GetDevDescriptor(source.inIndex, 1)->getByteCount();

    engine.setStop(true);
    source.push("90 3C 7F");
    EXPECT_EQ(queue.texts().size(), 1u);
    EXPECT_TRUE(port.texts().empty());
    EXPECT_TRUE(target.received.texts().empty());
    EXPECT_TRUE(thru.seen().empty());
    EXPECT_EQ(source.manager->GetDevDescriptor(source.inIndex, 1)->getByteCount(), bytes);

    engine.setStop(false);
    source.push("90 3D 7F");
    EXPECT_EQ(port.texts(), (std::vector<std::string>{"90 3D 7F"}));
    EXPECT_EQ(target.received.texts(), (std::vector<std::string>{"90 3D 7F"}));
    EXPECT_EQ(thru.seen(), (std::vector<MIDIAlias*>{target.outAlias()}));
    EXPECT_EQ(source.manager->GetDevDescriptor(source.inIndex, 1)->getByteCount(), bytes + 3);

    source.manager->removeGlobalInputListener(&queue);
    source.manager->removeGlobalInputListener(&engine);
    source.manager->removeInputListener(source.inIndex, &port);
    source.manager->removeThruListener(&thru);
    source.manager->GetDevDescriptor(source.inIndex, 1)->setThruList(MIDIAliasList());
}

TEST(MidiManagerFlow, AnOutputListenerThatVetoesStopsSendingAndRoutesButCountsAsHandled)
{
    InternalPair a("Veto a");
    InternalPair b("Veto b");
    a.open();
    b.open();
    a.manager->GetDevDescriptor(a.outIndex, 0)->setThruList(listOf({b.outAlias()}));
    RecordingListener veto(10);
    veto.setStop(true);
    a.manager->addGlobalOutputListener(&veto);
    EXPECT_EQ(sendHex(a.manager, a.outAlias(), "B0 07 64"), 1);
    EXPECT_EQ(veto.texts(), (std::vector<std::string>{"B0 07 64"}));
    EXPECT_EQ(veto.lastSource(), a.outAlias());
    EXPECT_TRUE(a.received.texts().empty());
    EXPECT_TRUE(b.received.texts().empty());

    a.manager->removeGlobalOutputListener(&veto);
    EXPECT_EQ(sendHex(a.manager, a.outAlias(), "B0 07 65"), 1);
    EXPECT_EQ(a.received.texts(), (std::vector<std::string>{"B0 07 65"}));
    EXPECT_EQ(b.received.texts(), (std::vector<std::string>{"B0 07 65"}));
    EXPECT_EQ(veto.texts().size(), 1u);  // removed: not called again
    a.manager->GetDevDescriptor(a.outIndex, 0)->setThruList(MIDIAliasList());
}

TEST(MidiManagerFlow, AClosedOutputStillForwardsAlongItsRoutes)
{
    InternalPair a("Closed a");
    InternalPair b("Closed b");
    b.open();
    a.manager->GetDevDescriptor(a.outIndex, 0)->setThruList(listOf({b.outAlias()}));
    EXPECT_EQ(sendHex(a.manager, a.outAlias(), "90 3C 7F"), 1);
    EXPECT_EQ(b.received.texts(), (std::vector<std::string>{"90 3C 7F"}));
    a.manager->GetDevDescriptor(a.outIndex, 0)->setThruList(MIDIAliasList());
    EXPECT_EQ(sendHex(a.manager, a.outAlias(), "90 3C 7F"), 0);
}

TEST(MidiManagerFlow, InjectingIntoAnInputTakesTheRoadInWithThatAliasAsSource)
{
    InternalPair pair("Inject");
    pair.open();
    RecordingListener listener;
    pair.manager->addGlobalInputListener(&listener);
    EXPECT_EQ(sendHex(pair.manager, pair.inAlias(), "E0 00 40"), 1);
    pair.manager->removeGlobalInputListener(&listener);
    EXPECT_EQ(listener.texts(), (std::vector<std::string>{"E0 00 40"}));
    EXPECT_EQ(listener.lastSource(), pair.inAlias());
    EXPECT_EQ(listener.lastAlias(), pair.inAlias());
}

TEST(MidiManagerFlow, AListServesItsAliasesInOrderWithOneSource)
{
    InternalPair a("List a");
    InternalPair b("List b");
    a.open();
    b.open();
    RecordingListener in;
    a.manager->addGlobalInputListener(&in);
    Bytes note = hexBytes("90 3C 7F");
    MIDIMessage m(note.data(), 3);
    EXPECT_EQ(a.manager->sendMessage(listOf({a.outAlias(), b.inAlias()}), m), 1);
    EXPECT_EQ(a.received.texts(), (std::vector<std::string>{"90 3C 7F"}));
    EXPECT_EQ(in.texts(), (std::vector<std::string>{"90 3C 7F"}));
    // The source set by the first alias stays for the second.
    EXPECT_EQ(in.lastSource(), a.outAlias());
    EXPECT_EQ(m.source, nullptr);  // the caller's record is not changed

    a.manager->removeGlobalInputListener(&in);
}

TEST(MidiManagerFlow, TimingClockFilterAppliesAtOnceToAnOpenInput)
{
    InternalPair pair("Clock");
    pair.open();
    RecordingListener listener;
    pair.manager->addGlobalInputListener(&listener);
    EXPECT_EQ(pair.manager->IsInTimeCodeEnabled(pair.inIndex), 1);
    EXPECT_EQ(pair.manager->IsInActiveSensingEnabled(pair.inIndex), 0);
    pair.push("F8 FE");
    pair.manager->EnableInTimeCode(pair.inIndex, 0);
    pair.manager->EnableInActiveSensing(pair.inIndex, 1);
    pair.push("F8 FE");
    pair.manager->removeGlobalInputListener(&listener);
    EXPECT_EQ(listener.texts(), (std::vector<std::string>{"F8", "FE"}));
}

TEST(MidiManagerFlow, SuspendedManagerDropsInputAndRefusesSends)
{
    InternalPair pair("Suspended");
    pair.open();
    RecordingListener listener;
    pair.manager->addGlobalInputListener(&listener);
    pair.manager->SetSuspended(1, 0);
    pair.push("90 3C 7F");
    EXPECT_EQ(sendHex(pair.manager, pair.outAlias(), "90 3C 7F"), 0);
    pair.manager->SetSuspended(0, 1);
    pair.manager->removeGlobalInputListener(&listener);
    EXPECT_TRUE(listener.texts().empty());
    EXPECT_TRUE(pair.received.texts().empty());
}

// ---- Threads ----

namespace {
// Fails the test when called after its removal returned.
class GuardedListener : public Tr::MIDIMessageListener {
public:
    explicit GuardedListener(int priority) : m_priority(priority) {}
    void onMIDIMessage(MIDIAlias*, MIDIMessage& m, int&) override
    {
        if (removed.load())
            lateCalls.fetch_add(1);
        calls.fetch_add(1);
        // Reads every byte, so that a message freed before its listeners ran is caught.
        volatile int sum = 0;
        for (int i = 0; i < m.length; ++i)
            sum += m.data[i];
        static_cast<void>(sum);
    }
    int getMIDIMessageListenerPriority() const override { return m_priority; }
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};

private:
    int m_priority;
};
} // namespace

TEST(MidiManagerFlowThreads, ListenersComeAndGoWhileMessagesFlowAndPortsOpenAndClose)
{
    InternalPair a("Stress a");
    InternalPair b("Stress b");
    a.open();
    b.open();
    Tr::MidiManager* manager = a.manager;
    manager->GetDevDescriptor(a.inIndex, 1)->setThruList(listOf({b.outAlias()}));
    RecordingThru thru;
    std::atomic<bool> stop{false};
    std::atomic<int> lateCalls{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            Bytes note = hexBytes("90 3C 7F");
            MIDIMessage m(note.data(), 3);
            while (!stop.load()) {
                a.in.sendMessage(m);
                if (t == 0)
                    manager->sendMessage(b.outAlias(), m);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                auto* listener = new GuardedListener(round % 7);
                if (t == 0)
                    manager->addGlobalInputListener(listener);
                else
                    manager->addInputListener(a.inIndex, listener);
                std::this_thread::yield();
                if (t == 0)
                    manager->removeGlobalInputListener(listener);
                else
                    manager->removeInputListener(a.inIndex, listener);
                listener->removed.store(true);
                std::this_thread::yield();
                lateCalls.fetch_add(listener->lateCalls.load());
                delete listener;  // a late call would now be a use after free
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 100; ++round) {
            manager->setThruListener(&thru);
            manager->CloseOutDevice(b.outIndex, 1);
            manager->OpenOutDevice(b.outIndex, nullptr);
            manager->removeThruListener(&thru);
            if (round % 10 == 0) {
                manager->CloseInDevice(a.inIndex, 1);
                manager->OpenInDevice(a.inIndex, nullptr);
            }
        }
    });
    for (size_t i = 3; i < threads.size(); ++i)
        threads[i].join();
    stop.store(true);
    for (int i = 0; i < 3; ++i)
        threads[i].join();
    EXPECT_EQ(lateCalls.load(), 0);
    manager->GetDevDescriptor(a.inIndex, 1)->setThruList(MIDIAliasList());
}

TEST(MidiManagerFlowThreads, InternalOutputDeliversEveryMessageOnceFromManyThreads)
{
    InternalPair pair("Many senders");
    pair.open();
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            Bytes note = hexBytes("90 3C 7F");
            for (int i = 0; i < kEach; ++i)
                pair.manager->sendMessage(pair.outIndex, MIDIMessage(note.data(), 3));
        });
    }
    for (auto& t : threads)
        t.join();
    // Every queued message is handed on before the last sender leaves.
    ASSERT_TRUE(eventually([&] { return pair.received.texts().size() >= kThreads * kEach; }));
    for (const std::string& text : pair.received.texts())
        ASSERT_EQ(text, "90 3C 7F");
    EXPECT_EQ(pair.received.texts().size(), static_cast<size_t>(kThreads * kEach));
}
