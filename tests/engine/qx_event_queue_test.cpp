#include "engine/qx_event_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "midi/MidiDeviceRequester.h"
#include "model/TrTransMsg.h"
#include "system/Utils.h"
#include "tests/engine/event_queue_fixture.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"

using qxtest::QueueRecord;
using Tr::TQVEventQueue;
using Tr::TQVEventType;
using Vesk::VString;

namespace {

class EventQueueTest : public qxtest::EventQueueFixture {};

TQVEventType T(int type)
{
    return static_cast<TQVEventType>(type);
}

}  // namespace

// ---- Type switches ----

TEST_F(EventQueueTest, FreshQueueHasOnlyErrorRecordsEnabled)
{
    for (int type = -1; type <= 32; ++type)
        EXPECT_EQ(queue->IsEventTypeEnabled(T(type)), type == 1 ? 1 : 0) << type;
}

TEST_F(EventQueueTest, TypesOutsideTheTableAndReservedTypesAreRefused)
{
    const struct {
        int type;
        int result;
    } cases[] = {{0, 0}, {29, 0}, {-1, 0}, {14, 0}, {15, 0}, {16, 0}, {17, 0}, {18, 0}, {12, 0}, {13, 0},
                 {2, 1},  {19, 1}, {20, 1}, {21, 1}, {24, 1}, {25, 1}, {26, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(queue->SetEventTypeEnabled(T(c.type), 1), c.result) << c.type;
        EXPECT_EQ(queue->IsEventTypeEnabled(T(c.type)), c.result) << c.type;
        // Disabling is carried out for every type of the table but the refused 14 to 18.
        const bool refused = c.type < 1 || c.type > 28 || (c.type >= 14 && c.type <= 18);
        EXPECT_EQ(queue->SetEventTypeEnabled(T(c.type), 0), refused ? 0 : 1) << c.type;
        EXPECT_EQ(queue->IsEventTypeEnabled(T(c.type)), 0) << c.type;
    }
    EXPECT_EQ(queue->IsEventTypeEnabled(T(1)), 1) << "other types were left alone";
    EXPECT_TRUE(records().empty());
}

TEST_F(EventQueueTest, TheTwoReservedTypesAreEnabledOnlyOneWhileTheOtherIsOn)
{
    // Neither can be first, so they stay off together; the switch is never carried out.
    EXPECT_EQ(queue->SetEventTypeEnabled(T(12), 1), 0);
    EXPECT_EQ(queue->SetEventTypeEnabled(T(13), 1), 0);
    EXPECT_EQ(queue->IsEventTypeEnabled(T(12)), 0);
    EXPECT_EQ(queue->IsEventTypeEnabled(T(13)), 0);
    EXPECT_EQ(queue->SetEventTypeEnabled(T(12), 0), 1);
    EXPECT_EQ(queue->SetEventTypeEnabled(T(13), 0), 1);
}

TEST_F(EventQueueTest, LogTypesSetTheEngineLogSwitches)
{
    Tr::TGlobalTranslateParams* p = params();
    const struct {
        int type;
        std::atomic<int>* flag;
    } cases[] = {{6, &p->logLines}, {7, &p->logIncoming}, {8, &p->logOutgoing}, {9, &p->logRules}};
    for (const auto& c : cases) {
        ASSERT_EQ(queue->SetEventTypeEnabled(T(c.type), 1), 1);
        EXPECT_EQ(c.flag->load(), 1) << c.type;
        ASSERT_EQ(queue->SetEventTypeEnabled(T(c.type), 0), 1);
        EXPECT_EQ(c.flag->load(), 0) << c.type;
    }
}

TEST_F(EventQueueTest, LogLinesOfTheEngineBecomeRecordsWithTheTimeWhenAsked)
{
    queue->Init(1, 1, 1);
    ASSERT_EQ(queue->SetEventTypeEnabled(T(6), 1), 1);
    params()->Log(VString("first line"));
    queue->SetTimestampingEnabled(1);
    const int before = static_cast<int>(Vesk::getMilliTime());
    params()->Log(VString("second line"));
    const int after = static_cast<int>(Vesk::getMilliTime());
    ASSERT_EQ(queue->SetEventTypeEnabled(T(6), 0), 1);
    params()->Log(VString("not asked for"));

    const auto logged = qxtest::ofType(records(), 6);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], (QueueRecord{6, 0, 0, 0, 0, 0, "first line"}));
    EXPECT_EQ(logged[1].text, "second line");
    EXPECT_GE(logged[1].i4, before);
    EXPECT_LE(logged[1].i4, after);
}

TEST_F(EventQueueTest, EachSourceCallBecomesItsRecord)
{
    queue->SetTimestampingEnabled(0);
    const struct {
        const char* name;
        std::function<void(TQVEventQueue&)> call;
        QueueRecord record;
    } cases[] = {
        {"port list", [](TQVEventQueue& q) { q.onMidiDeviceListChanged(); }, {4, 0, 0, 0, 0, 0, ""}},
        {"alias list", [](TQVEventQueue& q) { q.onMIDIAliasListChanged(); }, {4, 1, 0, 0, 0, 0, ""}},
        {"port state", [](TQVEventQueue& q) { q.onMidiDeviceStateChange(3, 1); }, {4, 2, 0, 0, 0, 0, ""}},
        {"engine off", [](TQVEventQueue& q) { q.OnEngineEnabled(0); }, {3, 7, 0, 0, 0, 0, ""}},
        {"engine on", [](TQVEventQueue& q) { q.OnEngineEnabled(5); }, {3, 7, 1, 0, 0, 0, ""}},
        {"log in", [](TQVEventQueue& q) { q.OnLogInAction(VString("in"), Tr::ttMidi, nullptr, 2, 3); },
         {7, Tr::ttMidi, 2, 3, 0, 0, "in"}},
        {"log out", [](TQVEventQueue& q) { q.OnLogOutAction(VString("out"), Tr::ttTimer, nullptr, 4, 5); },
         {8, Tr::ttTimer, 4, 5, 0, 0, "out"}},
        {"log rule", [](TQVEventQueue& q) { q.OnLogRule(VString("rule"), nullptr, 1, 2, 7); },
         {9, 7, 1, 2, 0, 0, "rule"}},
        {"device list", [](TQVEventQueue& q) { q.onDeviceListChanged(0x53657250); }, {22, 0x53657250, 0, 0, 0, 0, ""}},
        {"routes", [](TQVEventQueue& q) { q.onMIDIRouteListChanged(); }, {28, 0, 0, 0, 0, 0, ""}},
        {"starting", [](TQVEventQueue& q) { q.QXMaster_starting(); }, {27, 0, 0, 0, 0, 0, ""}},
        {"started", [](TQVEventQueue& q) { q.QXMaster_started(); }, {27, 1, 0, 0, 0, 0, ""}},
        {"parsed", [](TQVEventQueue& q) { q.QXMaster_parseCommandLineParamsDone(); }, {27, 2, 0, 0, 0, 0, ""}},
        {"settings loaded", [](TQVEventQueue& q) { q.QXMaster_settingsLoaded(); }, {27, 3, 0, 0, 0, 0, ""}},
        {"loading", [](TQVEventQueue& q) { q.QXMaster_projectLoading(VString("a.vqxp")); },
         {27, 4, 0, 0, 0, 0, "a.vqxp"}},
        {"loaded", [](TQVEventQueue& q) { q.QXMaster_projectLoaded(VString("b.vqxp")); },
         {27, 5, 0, 0, 0, 0, "b.vqxp"}},
        {"project started", [](TQVEventQueue& q) { q.QXMaster_projectStarted(VString("c.vqxp")); },
         {27, 6, 0, 0, 0, 0, "c.vqxp"}},
        {"project closed", [](TQVEventQueue& q) { q.QXMaster_projectClosed(); }, {27, 7, 0, 0, 0, 0, ""}},
        {"settings saved", [](TQVEventQueue& q) { q.QXMaster_settingsSaved(); }, {27, 8, 0, 0, 0, 0, ""}},
        {"closing", [](TQVEventQueue& q) { q.QXMaster_closing(); }, {27, 9, 0, 0, 0, 0, ""}},
        {"closed", [](TQVEventQueue& q) { q.QXMaster_closed(); }, {27, 10, 0, 0, 0, 0, ""}},
        {"monitor state", [](TQVEventQueue& q) { q.OnEventMonitorState(0x1005); }, {5, 0x1005, 0, 0, 0, 0, ""}},
        {"error", [](TQVEventQueue& q) { q.EnqueueError(VString("bad"), Vesk::EMT_WARNING); },
         {1, 1, 0, 0, 0, 0, "bad"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(*queue);
        const auto got = records();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.record);
    }
}

TEST_F(EventQueueTest, DeviceStateRecordCarriesTheDeviceTypeAndAddressInTwoHalves)
{
    struct QuietManager : Tr::DeviceManager {
        QuietManager() : DeviceManager(0x51756965, VString("Quiet"), VString("Quiet devices")) {}
        void refreshImpl(Vesk::VOwnedList<Tr::Device*>&) override {}
        Tr::Device* createDeviceImpl(const VString&, unsigned) override { return nullptr; }
    } manager;
    struct QuietDevice : Tr::Device {
        explicit QuietDevice(Tr::DeviceManager* m) : Device(m, 0, VString("Q1"), VString()) {}
        int openImpl(int&, int&) override { return 1; }
        int closeImpl(int&, int&) override { return 1; }
        void assign(Device*) override {}
        int saveConfig(Vesk::VXmlElement&) override { return 0; }
        int loadConfig(const Vesk::VXmlElement&, int) override { return 0; }
        int loadConfig(const Device*, int) override { return 0; }
    } device(&manager);

    queue->onDeviceStateChanged(&device);
    const auto got = records();
    ASSERT_EQ(got.size(), 1u);
    const unsigned long long address = (static_cast<unsigned long long>(static_cast<unsigned>(got[0].i2)) << 32) |
                                       static_cast<unsigned>(got[0].i3);
    EXPECT_EQ(got[0].type, 23);
    EXPECT_EQ(static_cast<unsigned>(got[0].i1), device.getType());
    EXPECT_EQ(address, reinterpret_cast<unsigned long long>(static_cast<Tr::Device*>(&device)));
}

TEST_F(EventQueueTest, DeviceModelStaysRegisteredUntilBothDeviceTypesAreOff)
{
    struct QuietManager : Tr::DeviceManager {
        QuietManager() : DeviceManager(0x51756966, VString("Quiet"), VString("Quiet devices")) {}
        void refreshImpl(Vesk::VOwnedList<Tr::Device*>&) override {}
        Tr::Device* createDeviceImpl(const VString&, unsigned) override { return nullptr; }
    } manager;
    auto listRecords = [&] {
        manager.fireListNotification();
        return qxtest::ofType(records(), 22).size();
    };
    EXPECT_EQ(listRecords(), 0u);
    ASSERT_EQ(queue->SetEventTypeEnabled(T(22), 1), 1);
    ASSERT_EQ(queue->SetEventTypeEnabled(T(23), 1), 1);
    EXPECT_EQ(listRecords(), 1u);
    ASSERT_EQ(queue->SetEventTypeEnabled(T(22), 0), 1);
    EXPECT_EQ(listRecords(), 1u) << "type 23 still wants the device model";
    ASSERT_EQ(queue->SetEventTypeEnabled(T(23), 0), 1);
    EXPECT_EQ(listRecords(), 0u);
}

TEST_F(EventQueueTest, MasterStatesArriveInTheOrderTheMasterAnnouncesThem)
{
    ASSERT_EQ(queue->SetEventTypeEnabled(T(27), 1), 1);
    createWithSettings();
    master->LoadSettings();
    master->Start();
    master->Close();
    const std::vector<std::string> announced = recorder.take();
    ASSERT_EQ(queue->SetEventTypeEnabled(T(27), 0), 1);
    master->projectStarted(VString("late.vqxp"));  // no longer heard

    const std::map<std::string, int> codes = {
        {"parseCommandLineParamsDone", 2}, {"settingsLoaded", 3}, {"starting", 0}, {"started", 1},
        {"settingsSaved", 8}, {"projectClosed", 7}, {"closing", 9}, {"closed", 10}};
    std::vector<int> expected;
    for (const std::string& event : announced) {
        auto found = codes.find(event);
        if (found != codes.end())
            expected.push_back(found->second);
    }
    std::vector<int> got;
    for (const QueueRecord& r : qxtest::ofType(records(), 27))
        got.push_back(r.i1);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
}

TEST_F(EventQueueTest, ProjectNoticesOfTheEnginesProjectOnlyWhileTypeThreeIsOn)
{
    Tr::TPresetHandler* project = engine()->GetPresetHandler();
    Tr::TGlobalTranslateParams otherParams;
    Tr::TPresetHandler other(&otherParams, nullptr);

    project->FireProjectPropertyChange();
    EXPECT_TRUE(qxtest::ofType(records(), 3).empty());

    ASSERT_EQ(queue->SetEventTypeEnabled(T(3), 1), 1);
    project->FireProjectPropertyChange();
    project->FireProjectPresetListChanged();
    project->FireProjectClosed();
    project->FireProjectLoaded();
    other.FireProjectPropertyChange();  // another project: not the front end's business
    ASSERT_EQ(queue->SetEventTypeEnabled(T(3), 0), 1);
    project->FireProjectPropertyChange();

    std::vector<int> notices;
    for (const QueueRecord& r : qxtest::ofType(records(), 3))
        notices.push_back(r.i1);
    EXPECT_EQ(notices, (std::vector<int>{0, 3, 2, 1}));
}

TEST_F(EventQueueTest, EngineSwitchIsPostedWhileProjectNoticesAreOff)
{
    queue->Init(1, 1, 1);
    ASSERT_EQ(queue->IsEventTypeEnabled(T(3)), 0);
    params()->setEnabled(0);
    params()->setEnabled(1);
    const auto got = qxtest::ofType(records(), 3);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (QueueRecord{3, 7, 0, 0, 0, 0, ""}));
    EXPECT_EQ(got[1], (QueueRecord{3, 7, 1, 0, 0, 0, ""}));
}

TEST_F(EventQueueTest, ClosedQueueNoLongerHearsForcedLogLinesOfTheEngine)
{
    queue->Init(1, 1, 1);
    ASSERT_EQ(params()->logListener.load(), static_cast<Tr::TLogListener*>(queue.get()));
    queue->Close();
    queue.reset();
    EXPECT_EQ(params()->logListener.load(), nullptr);
    // A forced line ignores the log switches that Close turned off: it must not reach the
    // destroyed queue.
    Tr::TIncomingActionParams event;
    Tr::ClearIncomingActionParams(event);
    params()->LogRule(VString("forced"), 0, event, 1);
}

// ---- Error slot ----

namespace {

// Stands for the facade: shows every error (importance 2) to the front end as an error record.
struct FacadeHandler : Tr::TQXMaster::ShowMessageHandler {
    explicit FacadeHandler(TQVEventQueue& q) : queue(q) {}
    void onShowMessage(const VString& text, Tr::TImportance importance) override
    {
        if (importance == 2)
            queue.EnqueueError(text, Vesk::EMT_ERROR);
    }
    TQVEventQueue& queue;
};

}  // namespace

TEST_F(EventQueueTest, ErrorsWithoutACallerReachTheFrontEndOnceAndTheLogFile)
{
    // The facade's order: the queue first, then the master's Create takes the slot, then the
    // queue's Init takes it back.
    createWithSettings();
    const std::string log = path("errors.log");
    master->setLogFileName(log.c_str());
    FacadeHandler facade(*queue);
    master->setShowMessageHandler(&facade);
    struct Restore {
        Tr::TQXMaster* master;
        Tr::TQXMaster::ShowMessageHandler* handler;
        ~Restore() { master->setShowMessageHandler(handler); }
    } restore{master, &recorder};
    ASSERT_EQ(Tr::GetGlobalErrorHandler(), static_cast<Vesk::ErrorMessageCallback*>(master));
    queue->Init(1, 1, 1);
    ASSERT_EQ(Tr::GetGlobalErrorHandler(), static_cast<Vesk::ErrorMessageCallback*>(queue.get()));
    records();

    Tr::ErrorMessage(VString("Runtime dispatcher queue is full"));
    EXPECT_EQ(records(), (std::vector<QueueRecord>{{1, 0, 0, 0, 0, 0, "Runtime dispatcher queue is full"}}));
    EXPECT_NE(read(log).find("Runtime dispatcher queue is full"), std::string::npos);

    // Errors of the master's own reach the front end through the facade, as before.
    master->ShowMessage(VString("shown"), 2);
    EXPECT_EQ(records(), (std::vector<QueueRecord>{{1, 0, 0, 0, 0, 0, "shown"}}));

    // Switched off, the slot goes back to the master: still logged, no record of the queue's.
    ASSERT_EQ(queue->SetEventTypeEnabled(T(1), 0), 1);
    EXPECT_EQ(Tr::GetGlobalErrorHandler(), static_cast<Vesk::ErrorMessageCallback*>(master));
    master->setShowMessageHandler(&recorder);
    Tr::ErrorMessage(VString("second"));
    EXPECT_TRUE(records().empty());
    EXPECT_NE(read(log).find("second"), std::string::npos);
    queue->Close();
    EXPECT_EQ(Tr::GetGlobalErrorHandler(), static_cast<Vesk::ErrorMessageCallback*>(master));
}

// The queue passes errors on to the master it found in the error slot. When the master is
// deleted before the queue (the front end may end them in either order), the queue neither
// calls it nor puts it back into the slot.
TEST_F(EventQueueTest, AMasterDeletedBeforeTheQueueIsNeitherCalledNorPutBack)
{
    createWithSettings();
    queue->Init(1, 1, 1);
    ASSERT_EQ(Tr::GetGlobalErrorHandler(), static_cast<Vesk::ErrorMessageCallback*>(queue.get()));
    records();
    Tr::TQXMaster::setInstanceForTesting(nullptr);
    delete master;
    master = nullptr;
    records();

    Tr::ErrorMessage(VString("after the master"));
    EXPECT_EQ(records(), (std::vector<QueueRecord>{{1, 0, 0, 0, 0, 0, "after the master"}}));
    queue->Close();
    EXPECT_EQ(Tr::GetGlobalErrorHandler(), nullptr);
    Tr::ErrorMessage(VString("after the queue"));
}

TEST_F(EventQueueTest, ErrorRecordsArriveWhateverTheMask)
{
    ASSERT_EQ(queue->SetEventTypeEnabled(T(1), 0), 1);
    queue->EnqueueError(VString("direct"), Vesk::EMT_INFO);
    queue->onMessage(Vesk::EMT_DEBUG, VString("as handler"));
    EXPECT_EQ(records(), (std::vector<QueueRecord>{{1, 2, 0, 0, 0, 0, "direct"}, {1, 3, 0, 0, 0, 0, "as handler"}}));
}

// ---- MIDI records ----

namespace {

class EventQueueMidiTest : public EventQueueTest {
protected:
    void SetUp() override
    {
        EventQueueTest::SetUp();
        Tr::MidiManager* manager = pair.manager;
        ASSERT_EQ(manager->open(pair.inAlias(), &requester), 1);
        ASSERT_EQ(manager->open(pair.outAlias(), &requester), 1);
        pair.open();
    }
    void TearDown() override
    {
        pair.manager->closeAll(&requester);
        EventQueueTest::TearDown();
    }
    std::vector<QueueRecord> midiRecords()
    {
        std::vector<QueueRecord> out;
        for (const QueueRecord& r : records())
            if (r.type == 10 || r.type == 11)
                out.push_back(r);
        return out;
    }

    Tr::MIDIDeviceRequester requester;
    qxtest::InternalPair pair{"Event Queue Port"};
};

}  // namespace

TEST_F(EventQueueMidiTest, IncomingMessageIsRecordedBeforeAListenerThatStopsIt)
{
    qxtest::RecordingListener stopper(2);
    stopper.setStop(true);
    pair.manager->addGlobalInputListener(&stopper);
    ASSERT_EQ(queue->SetEventTypeEnabled(T(10), 1), 1);
    pair.push("90 3C 7F");
    pair.manager->removeGlobalInputListener(&stopper);
    EXPECT_EQ(stopper.texts(), (std::vector<std::string>{"90 3C 7F"}));
    EXPECT_EQ(midiRecords(), (std::vector<QueueRecord>{{10, pair.inIndex, 0, 0, 0, 0, "90 3C 7F"}}));
}

TEST_F(EventQueueMidiTest, EnablingTwiceRegistersOnceAndOneDisableRemoves)
{
    ASSERT_EQ(queue->SetEventTypeEnabled(T(10), 1), 1);
    ASSERT_EQ(queue->SetEventTypeEnabled(T(10), 1), 1);
    pair.push("B0 07 64");
    EXPECT_EQ(midiRecords().size(), 1u);
    ASSERT_EQ(queue->SetEventTypeEnabled(T(10), 0), 1);
    EXPECT_EQ(queue->IsEventTypeEnabled(T(10)), 0);
    pair.push("B0 07 65");
    EXPECT_TRUE(midiRecords().empty());
}

TEST_F(EventQueueMidiTest, OutgoingMessageIsRecordedUnderTheOutputsPortWithTheTimeWhenAsked)
{
    ASSERT_EQ(queue->SetEventTypeEnabled(T(11), 1), 1);
    ASSERT_EQ(qxtest::sendHex(pair.manager, pair.outAlias(), "C0 05"), 1);
    queue->SetTimestampingEnabled(1);
    const int before = static_cast<int>(Vesk::getMilliTime());
    ASSERT_EQ(qxtest::sendHex(pair.manager, pair.outAlias(), "C0 06"), 1);
    const int after = static_cast<int>(Vesk::getMilliTime());
    const auto got = midiRecords();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (QueueRecord{11, pair.outIndex, 0, 0, 0, 0, "C0 05"}));
    EXPECT_EQ(got[1].text, "C0 06");
    EXPECT_GE(got[1].i4, before);
    EXPECT_LE(got[1].i4, after);
}

TEST_F(EventQueueMidiTest, MidiRecordsNeedTheMidiManagerOnlyToSwitchOn)
{
    // The manager exists here; a null alias is no port of it.
    int cont = 1;
    Tr::MIDIMessage message;
    queue->onMIDIMessage(nullptr, message, cont);
    EXPECT_EQ(cont, 1);
    EXPECT_TRUE(records().empty());
}

TEST_F(EventQueueMidiTest, QueueDestroyedWithoutCloseIsLeftBehindByEverySource)
{
    queue->Init(1, 1, 1);
    for (int type : {1, 3, 4, 5, 6, 10, 11, 22, 23, 27, 28})
        ASSERT_EQ(queue->SetEventTypeEnabled(T(type), 1), 1) << type;
    queue.reset();
    // None of these may reach the destroyed queue.
    pair.push("90 3C 7F");
    qxtest::sendHex(pair.manager, pair.outAlias(), "80 3C 00");
    pair.manager->FireDevListChangeEvent();
    master->projectStarted(VString("after.vqxp"));
    engine()->GetPresetHandler()->FireProjectPropertyChange();
    params()->setEnabled(0);
    params()->Log(VString("line"));
    params()->fireShowEvents(engine(), Tr::esMidiInput);
    Tr::ErrorMessage(VString("error"));
    EXPECT_EQ(Tr::GetGlobalErrorHandler(), nullptr);
    EXPECT_EQ(params()->logListener.load(), nullptr);
    EXPECT_EQ(params()->showEventsListener.load(), nullptr);
}

// ---- Activity monitor ----

TEST_F(EventQueueTest, ActivityMonitorPostsTheBitsOfEachTickAlsoWhenNoneWereSet)
{
    ASSERT_EQ(queue->SetEventTypeEnabled(T(5), 1), 1);
    EXPECT_TRUE(queue->getEventMonitor().isTimerRunning());
    EXPECT_EQ(params()->showEventsListener.load(), &queue->getEventMonitor());

    auto nextActivity = [&] {
        std::vector<QueueRecord> seen;
        Vesk::VTimerManager::advanceClockForTesting(Tr::TGUIEventMonitor::IntervalMs);
        EXPECT_TRUE(qxtest::eventually([&] {
            seen = qxtest::ofType(records(), 5);
            return !seen.empty();
        }));
        return seen;
    };
    EXPECT_EQ(nextActivity(), (std::vector<QueueRecord>{{5, 0, 0, 0, 0, 0, ""}}));
    params()->fireShowEvents(engine(), Tr::esMidiInput);
    params()->fireShowEvents(engine(), Tr::esMidiOutput | Tr::esTranslating);
    EXPECT_EQ(nextActivity(), (std::vector<QueueRecord>{{5, 0x7, 0, 0, 0, 0, ""}}));
    EXPECT_EQ(nextActivity(), (std::vector<QueueRecord>{{5, 0, 0, 0, 0, 0, ""}}));

    ASSERT_EQ(queue->SetEventTypeEnabled(T(5), 0), 1);
    EXPECT_FALSE(queue->getEventMonitor().isTimerRunning());
    EXPECT_EQ(params()->showEventsListener.load(), nullptr);
}

TEST_F(EventQueueTest, ActivityMonitorLeavesTheEngineWhenClosed)
{
    ASSERT_EQ(queue->SetEventTypeEnabled(T(5), 1), 1);
    queue->Close();
    EXPECT_FALSE(queue->getEventMonitor().isTimerRunning());
    EXPECT_EQ(queue->getEventMonitor().isEventMonitorOn(), 0);
    EXPECT_EQ(params()->showEventsListener.load(), nullptr);
    EXPECT_EQ(queue->IsEventTypeEnabled(T(5)), 0);
}
