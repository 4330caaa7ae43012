// The MIDI manager's factories, lifecycle, lookups, refresh passes, and opening, closing and
// pending ports, driven through a test port factory.
#include "midi/MidiManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiAliasManager.h"
#include "platform/device_notify.h"
#include "platform/midi_service.h"
#include "tests/midi/test_port_factory.h"
#include "tests/support/eventually.h"
#include "tests/support/midi_alias_test_util.h"
#include "tests/support/midi_test_util.h"

using namespace Tr;
using qxtest::TestPort;
using qxtest::TestPortFactory;

namespace {

// Logs every device-control call as text.
class ControlLog : public MidiManagerDeviceControlListener {
public:
    void onMidiStringMessage(int index, int isIn, const Vesk::VString& text) override
    {
        push("string:" + std::to_string(index) + ":" + std::to_string(isIn) + ":" + text.c_str());
    }
    void onMidiErrorMessage(int index, int isIn, const Vesk::VString& text) override
    {
        push("error:" + std::to_string(index) + ":" + std::to_string(isIn) + ":" + text.c_str());
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    int count(const std::string& part)
    {
        auto l = lines();
        return static_cast<int>(std::count_if(l.begin(), l.end(), [&](const std::string& s) {
            return s.find(part) != std::string::npos;
        }));
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.clear();
    }

private:
    void push(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back(line);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class Discoveries : public MidiManager::DiscoveryListener {
public:
    void onMIDIPortDiscovered(MidiManager*, int index, int isIn) override
    {
        events.push_back("+" + std::to_string(isIn) + ":" + std::to_string(index));
    }
    void onMIDIPortVanished(MidiManager*, int index, int isIn) override
    {
        events.push_back("-" + std::to_string(isIn) + ":" + std::to_string(index));
    }
    std::vector<std::string> events;
};

class MidiManagerCore : public qxtest::AliasManagerFixture {
protected:
    void SetUp() override
    {
        AliasManagerFixture::SetUp();
        mm = withMidiManager();
        mm->AddDeviceControlListener(&control);
        mm->AddFactory(&factory, 0);
    }
    void TearDown() override
    {
        if (mm)
            mm->RemoveDeviceControlListener(&control);
        AliasManagerFixture::TearDown();
    }
    // Resumed without the hotplug watcher, so that only the test asks for refreshes.
    // The watcher's thread is let finish registering before it is stopped again.
    void resume()
    {
        mm->SetSuspended(0, 1);
        EXPECT_TRUE(qxtest::eventually([] {
            return qxplatform::deviceNotifyLivePorts() == 1 &&
                   qxplatform::midiTestLiveClients("HotplugWatcher::MIDI") == 1;
        }));
        mm->StopDetectingMIDIDeviceChanges();
        EXPECT_TRUE(qxtest::eventually([] {
            return qxplatform::deviceNotifyLivePorts() == 0 &&
                   qxplatform::midiTestLiveClients("HotplugWatcher::MIDI") == 0;
        }));
    }

    TestPortFactory factory;
    ControlLog control;
    MidiManager* mm = nullptr;
};

TEST_F(MidiManagerCore, RefusesASeventeenthFactory)
{
    std::vector<std::unique_ptr<TestPortFactory>> more;
    for (int i = 1; i < MidiManager::MaxFactories; ++i) {
        more.emplace_back(new TestPortFactory(0x41000000u + i));
        EXPECT_EQ(mm->AddFactory(more.back().get(), 0), 1) << i;
    }
    TestPortFactory extra(0x42000000u);
    EXPECT_EQ(mm->AddFactory(&extra, 0), 0);
    EXPECT_EQ(mm->GetFactoryCount(), MidiManager::MaxFactories);
    EXPECT_EQ(mm->GetFactory(0x42000000u), nullptr);
    EXPECT_EQ(mm->AddFactory(&factory, 0), 0);  // already there
    EXPECT_EQ(mm->GetFactoryIndex(TestPortFactory::Type), 0);
}

TEST_F(MidiManagerCore, RefreshReportsDiscoveredAndVanishedPortsAndKeepsIndices)
{
    Discoveries found;
    mm->addDiscoveryListener(&found);
    qxtest::HeardErrors heard;
    factory.setPorts(1, {{"Keys"}, {"Pads"}});
    factory.setPorts(0, {{"Synth"}});
    resume();
    EXPECT_EQ(mm->GetDevCount(1), 2);
    EXPECT_EQ(mm->GetDevCount(0), 1);
    EXPECT_EQ(found.events, (std::vector<std::string>{"+0:0", "+1:0", "+1:1"}));
    auto lines = heard.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2:Discovered MIDI INPUT : Keys,Pads"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2:Discovered MIDI OUTPUT: Synth"), lines.end());

    found.events.clear();
    factory.setPorts(1, {{"Pads"}});
    EXPECT_EQ(mm->RefreshDevList(1, 1), 1);
    EXPECT_EQ(found.events, (std::vector<std::string>{"-1:0"}));
    EXPECT_EQ(mm->GetDevCount(1), 2);  // the record stays, marked as gone
    EXPECT_FALSE(mm->GetDevDescriptor(0, 1)->Exists());
    EXPECT_EQ(mm->GetInDevIndexByName("Pads", 0), 1);

    found.events.clear();
    factory.setPorts(1, {{"Pads"}, {"Keys"}});
    mm->RefreshDevList(1, 1);
    EXPECT_EQ(found.events, (std::vector<std::string>{"+1:0"}));
    EXPECT_EQ(mm->GetInDevIndexByName("Keys", 0), 0);  // same index as before
    EXPECT_TRUE(mm->GetDevDescriptor(0, 1)->Exists());
    mm->removeDiscoveryListener(&found);
}

TEST_F(MidiManagerCore, ForgivingLookupsFindAnyCaseAndMakePlaceholders)
{
    factory.setPorts(0, {{"Synth"}});
    resume();
    EXPECT_EQ(mm->GetOutDevIndexByName("SYNTH", 0, 0, 0), 0);
    EXPECT_EQ(mm->GetOutDevIndexByName("SYNTH", 0), -1);  // exact lookup
    EXPECT_EQ(mm->GetOutDevIndexByName("Synth", TestPortFactory::Type), 0);
    EXPECT_EQ(mm->GetOutDevIndexByName("Ghost", 0, 0, 0), -1);
    EXPECT_EQ(mm->GetOutDevIndexByName("", 0, 1, 1), -1);

    qxtest::HeardErrors none;
    const int ghost = mm->GetOutDevIndexByName("Ghost", 0, 1, 1);
    EXPECT_EQ(ghost, 1);
    MidiManagerDev* record = mm->GetDevDescriptor(ghost, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->Exists());
    EXPECT_FALSE(record->IsPending());
    // A placeholder (type 0) is found for any type; the exact lookup with a type is not.
    EXPECT_EQ(mm->GetOutDevIndexByName("ghost", 0x12345678u, 0, 0), ghost);
    EXPECT_EQ(mm->GetOutDevIndexByName("Ghost", 0x12345678u), -1);
    EXPECT_EQ(mm->GetDevDescriptor(5, 0), nullptr);
    EXPECT_EQ(mm->GetDevDescriptor(-1, 0), nullptr);
}

TEST_F(MidiManagerCore, RemovedRecordCountsButIsNotReturned)
{
    factory.setPorts(0, {{"Synth"}});
    resume();
    MidiManagerDev* record = mm->GetDevDescriptor(0, 0);
    EXPECT_EQ(record->remove(0), 0);  // an existing port that is not pending stays
    factory.setPorts(0, {});
    mm->RefreshDevList(1, 1);
    EXPECT_EQ(record->remove(0), 1);
    EXPECT_EQ(mm->GetDevCount(0), 1);
    EXPECT_EQ(mm->GetDevDescriptor(0, 0), nullptr);
}

struct OrderInitializer : MidiManagerInitializer {
    OrderInitializer(std::vector<std::string>& log, std::string name) : log(log), name(name) {}
    void onMidiManagerInited() override { log.push_back(name + ":inited"); }
    void onMidiManagerUnsuspended() override { log.push_back(name + ":unsuspended"); }
    void onMidiManagerSuspended() override { log.push_back(name + ":suspended"); }
    void onMidiManagerToBeDeleted() override { log.push_back(name + ":deleted"); }
    std::vector<std::string>& log;
    std::string name;
};

// The initializers hear the manager go and stay registered: the port kinds register once, while
// the library loads, and a manager made later (after the front end's delete) needs them too.
TEST_F(MidiManagerCore, InitializersRunLastRegisteredFirstAndServeTheNextManagerToo)
{
    std::vector<std::string> log;
    auto* virtualPorts = new OrderInitializer(log, "virtual");
    auto* coreMidi = new OrderInitializer(log, "coremidi");
    MidiManager::AddInitializer(virtualPorts);
    MidiManager::AddInitializer(coreMidi);
    mm->Init();
    resume();
    mm->SetSuspended(1, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"coremidi:inited", "virtual:inited",
                                             "coremidi:unsuspended", "virtual:unsuspended",
                                             "coremidi:suspended", "virtual:suspended"}));
    log.clear();
    midi.reset();
    mm = nullptr;
    EXPECT_EQ(log, (std::vector<std::string>{"coremidi:deleted", "virtual:deleted"}));

    log.clear();
    withMidiManager()->Init();
    EXPECT_EQ(log, (std::vector<std::string>{"coremidi:inited", "virtual:inited"}));
    // They refer to this test's log: out of the registry before it goes.
    MidiManager::RemoveInitializer(coreMidi);
    MidiManager::RemoveInitializer(virtualPorts);
    delete coreMidi;
    delete virtualPorts;
}

TEST_F(MidiManagerCore, SuspendingClosesPortsAndSaysSoOnce)
{
    factory.setPorts(0, {{"Synth"}});
    qxtest::TestRequester requester;
    resume();
    ASSERT_EQ(mm->open(out("Synth"), &requester), 1);
    mm->openCloseDevices();
    EXPECT_TRUE(mm->GetDevDescriptor(0, 0)->IsOpen());
    qxtest::HeardErrors heard;
    mm->SetSuspended(1, 1);
    EXPECT_FALSE(mm->GetDevDescriptor(0, 0)->IsOpen());
    EXPECT_TRUE(mm->isSuspended());
    mm->SetSuspended(1, 1);  // again: closes again, no second message
    auto lines = heard.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "2:MIDIManager stopped."), 1);
    EXPECT_EQ(mm->RefreshDevList(1, 1), 0);  // nothing while suspended
}

TEST_F(MidiManagerCore, APortIsOpenExactlyWhileAnAliasOfItIsRequested)
{
    factory.setPorts(0, {{"Synth"}});
    resume();
    MIDIAlias* keys = out("Keys");
    manager->setAliasDevice(keys, "Synth");
    MIDIAlias* synth = out("Synth");
    qxtest::TestRequester a;
    qxtest::TestRequester b;
    EXPECT_EQ(mm->getDeviceState(keys), MIDIDeviceStateExistsClosed);
    mm->open(keys, &a);
    mm->openCloseDevices();
    EXPECT_EQ(mm->getDeviceState(keys), MIDIDeviceStateOpenRequested);
    EXPECT_EQ(mm->getDeviceState(synth), MIDIDeviceStateOpenImplicit);
    mm->open(synth, &b);
    mm->close(keys, &a);
    mm->openCloseDevices();
    EXPECT_TRUE(mm->isDeviceOpen(keys));
    {
        qxtest::TestRequester gone;
        mm->open(keys, &gone);
    }  // its destructor withdraws its request
    mm->close(synth, &b);
    mm->openCloseDevices();
    EXPECT_FALSE(mm->isDeviceOpen(keys));
    EXPECT_EQ(control.count("Opened MIDI OUTPUT 'Synth'"), 1);
    EXPECT_EQ(control.count("Closed MIDI OUTPUT 'Synth'"), 1);
}

TEST_F(MidiManagerCore, AnAbsentPortWaitsAndOpensWhenItAppears)
{
    resume();
    MIDIAlias* keys = out("Keys");
    manager->setAliasDevice(keys, "Later");
    qxtest::TestRequester requester;
    mm->open(keys, &requester);
    mm->openCloseDevices();
    EXPECT_EQ(mm->getDeviceState(keys), MIDIDeviceStatePendingUnplugged);
    mm->openCloseDevices();
    EXPECT_EQ(control.count("'Later' does not exist. It is set to 'pending'."), 1);
    factory.setPorts(0, {{"Later"}});
    mm->RefreshDevList(1, 1);
    EXPECT_EQ(mm->getDeviceState(keys), MIDIDeviceStateOpenRequested);
    EXPECT_EQ(control.count("'Later' now successfully opened."), 2);  // error and string message
    EXPECT_EQ(control.count("string:0:0:Opened MIDI OUTPUT 'Later'"), 1);
}

TEST_F(MidiManagerCore, ABusyPortIsRetriedSilentlyAndReportedOncePerPendingPeriod)
{
    factory.setPorts(1, {{"Busy"}});
    resume();
    factory.setRefuseOpen("Busy", true);
    mm->setCheckPendingExistingTimerInterval(600000);  // the test drives the retries
    qxtest::TestRequester requester;
    mm->open(in("Busy"), &requester);
    mm->openCloseDevices();
    EXPECT_EQ(mm->GetDevDescriptor(0, 1)->IsPending(), 1);
    EXPECT_TRUE(mm->isCheckPendingExistingTimerRunning());
    EXPECT_EQ(mm->checkPendingExistingDevicesAndOpenThem(), 1);
    EXPECT_EQ(mm->checkPendingExistingDevicesAndOpenThem(), 1);
    EXPECT_EQ(control.count("'Busy' cannot be opened"), 1);
    EXPECT_NE(mm->GetDevDescriptor(0, 1)->GetLastError().indexOf("cannot be opened"), -1);
    factory.setRefuseOpen("Busy", false);
    EXPECT_EQ(mm->checkPendingExistingDevicesAndOpenThem(), 0);
    EXPECT_TRUE(mm->GetDevDescriptor(0, 1)->IsOpen());
    EXPECT_FALSE(mm->GetDevDescriptor(0, 1)->IsPending());
    EXPECT_EQ(control.count("'Busy' now successfully opened."), 2);

    // A new pending period reports again.
    factory.setRefuseOpen("Busy", true);
    mm->ReOpen(0, 1);
    EXPECT_EQ(control.count("'Busy' cannot be opened"), 2);
}

TEST_F(MidiManagerCore, ThePendingTimerOpensABusyPortAndStops)
{
    factory.setPorts(1, {{"Busy"}});
    resume();
    factory.setRefuseOpen("Busy", true);
    mm->setCheckPendingExistingTimerInterval(20);
    qxtest::TestRequester requester;
    mm->open(in("Busy"), &requester);
    mm->openCloseDevices();
    factory.setRefuseOpen("Busy", false);
    EXPECT_TRUE(qxtest::eventually([&] { return mm->GetDevDescriptor(0, 1)->IsOpen() != 0; }));
    EXPECT_TRUE(qxtest::eventually([&] { return !mm->isCheckPendingExistingTimerRunning(); }));
}

TEST_F(MidiManagerCore, UnpluggingAnOpenPortPendsItAndPluggingItInReopensIt)
{
    factory.setPorts(0, {{"Synth"}});
    resume();
    qxtest::TestRequester requester;
    mm->open(out("Synth"), &requester);
    mm->openCloseDevices();
    factory.setPorts(0, {});
    mm->RefreshDevList(1, 1);
    MidiManagerDev* record = mm->GetDevDescriptor(0, 0);
    EXPECT_FALSE(record->IsOpen());
    EXPECT_TRUE(record->IsPending());
    mm->RefreshDevList(1, 1);
    EXPECT_EQ(control.count("'Synth' unplugged. It is set to 'pending'."), 1);
    factory.setPorts(0, {{"Synth"}});
    mm->RefreshDevList(1, 1);
    EXPECT_TRUE(record->IsOpen());
}

TEST_F(MidiManagerCore, OnlyTheChangedPortIsClosedByARefresh)
{
    factory.setPorts(0, {{"A", "1"}, {"B", "2"}, {"C", "3"}});
    resume();
    qxtest::TestRequester requester;
    mm->open(out("A"), &requester);
    mm->open(out("B"), &requester);
    mm->open(out("C"), &requester);
    mm->openCloseDevices();
    ASSERT_EQ(mm->GetNumberOfOpenedDevices(), 3);
    const int opensBefore = factory.opens.load();
    // Another device now answers to the name A.
    factory.setPorts(0, {{"A", "9"}, {"B", "2"}, {"C", "3"}});
    mm->RefreshDevList(0, 1);
    EXPECT_TRUE(mm->GetDevDescriptor(1, 0)->IsOpen());
    EXPECT_TRUE(mm->GetDevDescriptor(2, 0)->IsOpen());
    EXPECT_FALSE(mm->GetDevDescriptor(1, 0)->IsPending());
    EXPECT_TRUE(mm->GetDevDescriptor(0, 0)->IsPending());
    EXPECT_EQ(factory.opens.load(), opensBefore);
    mm->checkPendingExistingDevicesAndOpenThem();
    EXPECT_TRUE(mm->GetDevDescriptor(0, 0)->IsOpen());
}

// Asks for a refresh from inside the notification of a pass, and adds a port before it.
class Rerequester : public MidiDeviceListListener {
public:
    Rerequester(MidiManager* mm, TestPortFactory& f) : mm(mm), factory(f) {}
    void onMidiDeviceListChanged() override
    {
        if (asked++ == 0) {
            factory.setPorts(1, {{"First"}, {"Second"}});
            result = mm->RefreshDevList(1, 1);
        }
    }
    MidiManager* mm;
    TestPortFactory& factory;
    int asked = 0;
    int result = -1;
};

TEST_F(MidiManagerCore, ARefreshAskedForDuringAPassMakesThePassRunAgain)
{
    factory.setPorts(1, {{"First"}});
    resume();
    Rerequester again(mm, factory);
    mm->AddDevListChangeListener(&again);
    factory.setPorts(1, {});
    mm->RefreshDevList(1, 1);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(mm->GetInDevIndexByName("Second", 0), 1);
    EXPECT_TRUE(mm->GetDevDescriptor(1, 1)->Exists());
    EXPECT_FALSE(mm->isRefreshing());
    mm->RemoveDevListChangeListener(&again);
}

TEST_F(MidiManagerCore, OutOfRangeOpenReportsTheInternalError)
{
    mm->OpenInDevice(-5, nullptr);
    EXPECT_EQ(control.count("error:-1:1:Internal error: MIDI INPUT device ID out of bounds: -5"), 1);
    Vesk::VStringList errors;
    EXPECT_EQ(mm->OpenOutDevice(7, &errors), 0);
    EXPECT_EQ(errors.getCount(), 1);
    EXPECT_EQ(mm->CloseOutDevice(7, 1), 0);
}

TEST_F(MidiManagerCore, RestartingAPortThatIsNotOpenDoesNothing)
{
    factory.setPorts(0, {{"Synth"}});
    resume();
    EXPECT_EQ(mm->restartPort(out("Synth")), 1);
    EXPECT_FALSE(mm->isCheckPendingExistingTimerRunning());
    EXPECT_EQ(mm->restartPort(out("Nowhere")), 0);
}

TEST_F(MidiManagerCore, RestartingAnOpenPortReopensItThroughThePendingRetry)
{
    factory.setPorts(0, {{"Synth"}});
    resume();
    mm->setRestartDelaysMs(5, 5);
    qxtest::TestRequester requester;
    mm->open(out("Synth"), &requester);
    mm->openCloseDevices();
    const int opens = factory.opens.load();
    EXPECT_EQ(mm->restartPort(out("Synth")), 1);
    EXPECT_TRUE(qxtest::eventually([&] { return factory.opens.load() > opens; }));
    EXPECT_TRUE(qxtest::eventually([&] { return mm->GetDevDescriptor(0, 0)->IsOpen() != 0; }));
}

// ---- Threads ----

class MidiManagerCoreThreads : public MidiManagerCore {};

class CountingListener : public MidiDeviceListListener, public MidiManagerDeviceControlListener {
public:
    void onMidiDeviceListChanged() override { check(); }
    void onMidiDeviceStateChange(int, int) override { check(); }
    void check()
    {
        if (removed.load())
            calledAfterRemoval.store(1);
        calls.fetch_add(1);
    }
    std::atomic<int> removed{0};
    std::atomic<int> calledAfterRemoval{0};
    std::atomic<int> calls{0};
};

TEST_F(MidiManagerCoreThreads, ListenersComeAndGoWhileRefreshesNotify)
{
    resume();
    std::atomic<bool> stop{false};
    std::thread refresher([&] {
        int n = 0;
        while (!stop.load()) {
            factory.setPorts(1, (n++ % 2) ? std::vector<TestPort>{{"X"}} : std::vector<TestPort>{});
            mm->RefreshDevList(1, 1);
        }
    });
    for (int round = 0; round < 200; ++round) {
        CountingListener listener;
        mm->AddDevListChangeListener(&listener);
        mm->AddDeviceControlListener(&listener);
        std::this_thread::yield();
        mm->RemoveDevListChangeListener(&listener);
        mm->RemoveDeviceControlListener(&listener);
        listener.removed.store(1);
        std::this_thread::yield();
        EXPECT_EQ(listener.calledAfterRemoval.load(), 0);
    }
    stop.store(true);
    refresher.join();
}

TEST_F(MidiManagerCoreThreads, PendingRetryAndReopenNeverMeetARefreshThatReplacesTheDevice)
{
    factory.setPorts(0, {{"A", "1"}});
    resume();
    qxtest::TestRequester requester;
    mm->open(out("A"), &requester);
    mm->openCloseDevices();
    std::atomic<bool> stop{false};
    std::thread refresher([&] {
        int n = 0;
        while (!stop.load()) {
            // A different device behind the same name every time: the record's device goes.
            factory.setPorts(0, {{"A", std::to_string(++n)}});
            mm->RefreshDevList(0, 1);
        }
    });
    std::thread retry([&] {
        while (!stop.load())
            mm->checkPendingExistingDevicesAndOpenThem();
    });
    std::thread reader([&] {
        while (!stop.load()) {
            if (MidiManagerDev* r = mm->GetDevDescriptor(0, 0)) {
                MidiManagerDev::DeviceUse device(*r);
                if (device)
                    (void)device->GetName();
                (void)r->GetName();
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        mm->ReOpen(0, 0);
        mm->restartPort(out("A"));
    }
    stop.store(true);
    refresher.join();
    retry.join();
    reader.join();
    mm->checkPendingExistingDevicesAndOpenThem();
    EXPECT_TRUE(mm->GetDevDescriptor(0, 0)->IsOpen());
}

} // namespace
