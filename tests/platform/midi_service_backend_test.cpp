#include "platform/midi_service_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/midi_service_util.h"

using namespace qxplatform;
using qxtest::Packet;
using qxtest::PacketListBuilder;
using qxtest::ReadRecorder;
using qxtest::ScopedMidiClient;
using qxtest::namedObject;
using qxtest::simpleDevice;
using qxtest::stringProperty;

namespace {

// A backend that stands for an outside world of one synthesizer and records what the service
// tells it.
class RecordingBackend : public MidiServiceBackend {
public:
    const char* name() const override { return "recording"; }

    MidiStatus start(MidiServiceHost* h) override {
        if (startStatus != kMidiNoError)
            return startStatus;
        host = h;
        record("start");
        MidiDeviceInfo synth = simpleDevice("Outside Synth", {namedObject("Synth Out", 9001)},
                                            {namedObject("Synth In", 9002)});
        synth.properties.manufacturer = "Outside";
        return host->addDevice(synth, &device);
    }
    void stop() override { record("stop"); }

    MidiStatus virtualEndpointCreated(MidiEndpointRef endpoint, bool source,
                                      const std::string& name) override {
        record(std::string("created ") + (source ? "source " : "destination ") + name);
        lastCreated = endpoint;
        return createStatus;
    }
    void virtualEndpointDisposed(MidiEndpointRef endpoint) override {
        record(endpoint == lastCreated ? "disposed last" : "disposed other");
    }
    void virtualSourceReceived(MidiEndpointRef, const MidiPacketList* list) override {
        std::lock_guard<std::mutex> hold(mutex);
        published.push_back(qxtest::packetsOf(list));
    }
    MidiStatus sendToDevice(MidiEndpointRef destination, const MidiPacketList* list) override {
        std::lock_guard<std::mutex> hold(mutex);
        if (destination == device.destinations.at(0))
            toSynth.push_back(qxtest::packetsOf(list));
        return kMidiNoError;
    }
    void deviceSourceConnected(MidiEndpointRef source, bool connected) override {
        record(std::string(connected ? "connected" : "disconnected") +
               (source == device.sources.at(0) ? " synth" : " other"));
    }
    void thruConnectionsChanged(const std::vector<MidiThruConnectionInfo>& connections) override {
        record("thru " + std::to_string(connections.size()));
        std::lock_guard<std::mutex> hold(mutex);
        thru = connections;
    }

    std::vector<std::string> takeEvents() {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    MidiStatus startStatus = kMidiNoError;
    MidiStatus createStatus = kMidiNoError;
    MidiServiceHost* host = nullptr;
    MidiAddedDevice device;
    MidiEndpointRef lastCreated = 0;
    std::mutex mutex;
    std::vector<std::vector<Packet>> published, toSynth;
    std::vector<MidiThruConnectionInfo> thru;

private:
    void record(const std::string& event) {
        std::lock_guard<std::mutex> hold(mutex);
        events.push_back(event);
    }
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

class MidiServiceBackendSeam : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_STREQ(midiServiceBackend()->name(), "in-process"); }
    void TearDown() override {
        EXPECT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
        EXPECT_TRUE(midiTestFlush());
    }
};

TEST_F(MidiServiceBackendSeam, ABackendIsChangedOnlyWhileNoPortOrVirtualEndpointExists) {
    auto backend = std::make_shared<RecordingBackend>();
    {
        ScopedMidiClient client;
        MidiPortRef port = 0;
        ASSERT_EQ(midiOutputPortCreate(client.ref, "out", &port), kMidiNoError);
        EXPECT_EQ(midiServiceUseBackend(backend), kMidiNotPermitted);
        ASSERT_EQ(midiPortDispose(port), kMidiNoError);
        MidiEndpointRef source = 0;
        ASSERT_EQ(midiSourceCreate(client.ref, "v", &source), kMidiNoError);
        EXPECT_EQ(midiServiceUseBackend(backend), kMidiNotPermitted);
    }
    EXPECT_TRUE(backend->takeEvents().empty());
    EXPECT_EQ(midiServiceUseBackend(nullptr), kMidiInvalidParameter);
    EXPECT_STREQ(midiServiceBackend()->name(), "in-process");

    // A backend that does not start leaves the one in use, devices and all.
    qxtest::ScopedMidiDevice local(simpleDevice("Local", {namedObject("Out")}, {}));
    ASSERT_EQ(local.status, kMidiNoError);
    const int sources = midiGetNumberOfSources();
    backend->startStatus = kMidiServerStartErr;
    EXPECT_EQ(midiServiceUseBackend(backend), kMidiServerStartErr);
    EXPECT_STREQ(midiServiceBackend()->name(), "in-process");
    EXPECT_EQ(midiGetNumberOfSources(), sources);
    EXPECT_EQ(stringProperty(local.source(), MidiProperty::Name), "Out");
}

TEST_F(MidiServiceBackendSeam, TheBackendHearsOfThruConnectionsAndWhatItForwardedIsNotSentAgain) {
    auto backend = std::make_shared<RecordingBackend>();
    ASSERT_EQ(midiServiceUseBackend(backend), kMidiNoError);
    backend->takeEvents();
    const MidiEndpointRef synthOut = backend->device.sources[0];
    const MidiEndpointRef synthIn = backend->device.destinations[0];
    ScopedMidiClient client;
    MidiEndpointRef source = 0, destination = 0;
    ReadRecorder listener, destinationRecorder;
    MidiPortRef port = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "Echo", &source), kMidiNoError);
    ASSERT_EQ(midiDestinationCreate(client.ref, "Echo", &ReadRecorder::readProc, &destinationRecorder,
                                    &destination),
              kMidiNoError);
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &listener, &port), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(port, source, nullptr), kMidiNoError);
    backend->takeEvents();

    MidiThruConnectionRef toSynth = 0, echo = 0, back = 0;
    ASSERT_EQ(midiThruConnectionCreate(synthOut, synthIn, kMidiThruDropTimingClock, &toSynth), kMidiNoError);
    ASSERT_EQ(midiThruConnectionCreate(synthOut, source, 0, &echo), kMidiNoError);
    ASSERT_EQ(midiThruConnectionCreate(destination, synthIn, 0, &back), kMidiNoError);
    EXPECT_EQ(backend->takeEvents(), (Events{"thru 1", "thru 2", "thru 3"}));
    EXPECT_EQ(backend->thru, (std::vector<MidiThruConnectionInfo>{{synthOut, synthIn, kMidiThruDropTimingClock},
                                                                  {synthOut, source, 0},
                                                                  {destination, synthIn, 0}}));

    // What the backend did not forward itself, the service does: through the backend again.
    PacketListBuilder note;
    ASSERT_TRUE(note.add(9, {0x90, 60, 1}));
    ASSERT_EQ(backend->host->deviceSourceReceived(synthOut, note.list(), false), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(backend->toSynth, (std::vector<std::vector<Packet>>{qxtest::packetsOf(note.list())}));
    EXPECT_EQ(backend->published, (std::vector<std::vector<Packet>>{qxtest::packetsOf(note.list())}));
    EXPECT_EQ(listener.packets(), qxtest::packetsOf(note.list()));
    // What it forwarded itself is not sent out again; the process's own listeners of the
    // virtual source still hear it.
    ASSERT_EQ(backend->host->deviceSourceReceived(synthOut, note.list(), true), kMidiNoError);
    ASSERT_EQ(backend->host->virtualDestinationReceived(destination, note.list(), true), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(backend->toSynth.size(), 1u);
    EXPECT_EQ(backend->published.size(), 1u);
    EXPECT_EQ(listener.packets().size(), 2u);
    EXPECT_EQ(destinationRecorder.packets(), qxtest::packetsOf(note.list()));

    // A virtual endpoint takes its connections with it; the backend hears of both.
    ASSERT_EQ(midiEndpointDispose(destination), kMidiNoError);
    EXPECT_EQ(backend->takeEvents(), (Events{"disposed last", "thru 2"}));
    ASSERT_EQ(midiThruConnectionDispose(echo), kMidiNoError);
    ASSERT_EQ(midiThruConnectionDispose(toSynth), kMidiNoError);
    EXPECT_EQ(midiThruConnectionDispose(back), kMidiObjectNotFound);
    EXPECT_EQ(backend->takeEvents(), (Events{"thru 1", "thru 0"}));
}

TEST_F(MidiServiceBackendSeam, TheBackendsDevicesReplaceTheOldOnesAndHearWhatIsSentAndConnected) {
    std::atomic<int> setupChanges{0};
    ScopedMidiClient watcher("watcher", [](const MidiNotification*, void* refCon) {
        ++*static_cast<std::atomic<int>*>(refCon);
    }, &setupChanges);
    const int sourcesBefore = midiGetNumberOfSources();
    MidiAddedDevice local;
    ASSERT_EQ(midiTestAddDevice(simpleDevice("Local", {namedObject("Out")}, {}), &local), kMidiNoError);

    auto backend = std::make_shared<RecordingBackend>();
    ASSERT_EQ(midiServiceUseBackend(backend), kMidiNoError);
    EXPECT_STREQ(midiServiceBackend()->name(), "recording");
    EXPECT_EQ(backend->takeEvents(), Events{"start"});
    // The in-process device went; the outside synthesizer came.
    EXPECT_EQ(midiGetNumberOfSources(), sourcesBefore + 1);
    EXPECT_EQ(midiGetSource(sourcesBefore), backend->device.sources[0]);
    EXPECT_EQ(stringProperty(local.sources[0], MidiProperty::Name), std::nullopt);
    EXPECT_EQ(stringProperty(backend->device.sources[0], MidiProperty::Manufacturer), "Outside");
    EXPECT_EQ(midiTestAddDevice(simpleDevice("Local", {}, {}), nullptr), kMidiNotPermitted);
    EXPECT_EQ(midiTestRemoveDevice(backend->device.device), kMidiNotPermitted);
    EXPECT_TRUE(midiTestTakeSent(backend->device.destinations[0]).empty());

    ScopedMidiClient client;
    ReadRecorder first, second, destinationRecorder;
    MidiPortRef a = 0, b = 0, output = 0;
    ASSERT_EQ(midiInputPortCreate(client.ref, "a", &ReadRecorder::readProc, &first, &a), kMidiNoError);
    ASSERT_EQ(midiInputPortCreate(client.ref, "b", &ReadRecorder::readProc, &second, &b), kMidiNoError);
    ASSERT_EQ(midiOutputPortCreate(client.ref, "out", &output), kMidiNoError);
    const MidiEndpointRef synthOut = backend->device.sources[0];
    ASSERT_EQ(midiPortConnectSource(a, synthOut, nullptr), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(b, synthOut, nullptr), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(a, synthOut, nullptr), kMidiNoError);  // again: no news
    EXPECT_EQ(backend->takeEvents(), Events{"connected synth"});

    // Outside bytes reach both ports; what is sent reaches the backend.
    PacketListBuilder note;
    ASSERT_TRUE(note.add(7, {0x90, 60, 1}));
    ASSERT_EQ(backend->host->deviceSourceReceived(synthOut, note.list()), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(first.packets(), qxtest::packetsOf(note.list()));
    EXPECT_EQ(second.packets(), qxtest::packetsOf(note.list()));
    ASSERT_EQ(midiSend(output, backend->device.destinations[0], note.list()), kMidiNoError);
    ASSERT_EQ(backend->toSynth.size(), 1u);
    EXPECT_EQ(backend->toSynth[0], qxtest::packetsOf(note.list()));

    ASSERT_EQ(midiPortDisconnectSource(a, synthOut), kMidiNoError);
    EXPECT_TRUE(backend->takeEvents().empty());
    ASSERT_EQ(midiPortDispose(b), kMidiNoError);
    EXPECT_EQ(backend->takeEvents(), Events{"disconnected synth"});

    // Virtual endpoints are announced to it, and what they publish or receive passes it.
    MidiEndpointRef source = 0, destination = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "Vesk 1", &source), kMidiNoError);
    ASSERT_EQ(midiDestinationCreate(client.ref, "Vesk 1", &ReadRecorder::readProc,
                                    &destinationRecorder, &destination),
              kMidiNoError);
    EXPECT_EQ(backend->takeEvents(), (Events{"created source Vesk 1", "created destination Vesk 1"}));
    ASSERT_EQ(midiReceived(source, note.list()), kMidiNoError);
    ASSERT_EQ(backend->published.size(), 1u);
    EXPECT_EQ(backend->published[0], qxtest::packetsOf(note.list()));
    ASSERT_EQ(backend->host->virtualDestinationReceived(destination, note.list()), kMidiNoError);
    EXPECT_EQ(backend->host->virtualDestinationReceived(source, note.list()), kMidiUnknownEndpoint);
    EXPECT_EQ(backend->host->deviceSourceReceived(source, note.list()), kMidiUnknownEndpoint);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(destinationRecorder.packets(), qxtest::packetsOf(note.list()));

    // A creation the backend refuses fails with its status and lists nothing.
    backend->createStatus = kMidiMessageSendErr;
    const int sources = midiGetNumberOfSources();
    MidiEndpointRef refused = 5;
    EXPECT_EQ(midiSourceCreate(client.ref, "Vesk 2", &refused), kMidiMessageSendErr);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(midiGetNumberOfSources(), sources);
    backend->createStatus = kMidiNoError;
    EXPECT_EQ(backend->takeEvents(), Events{"created source Vesk 2"});

    ASSERT_EQ(midiEndpointDispose(destination), kMidiNoError);
    EXPECT_EQ(backend->takeEvents(), Events{"disposed other"});

    // A setup change the backend reports reaches the clients.
    ASSERT_TRUE(midiTestFlush());
    const int before = setupChanges.load();
    backend->host->setupChanged();
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(setupChanges.load(), before + 1);

    // Back to the in-process backend: this one is stopped and its synthesizer goes.
    ASSERT_EQ(midiClientDispose(client.ref), kMidiNoError);
    client.ref = 0;
    EXPECT_EQ(backend->takeEvents(), Events{"disposed other"});
    ASSERT_EQ(midiServiceUseBackend(midiCreateInProcessBackend()), kMidiNoError);
    EXPECT_EQ(backend->takeEvents(), Events{"stop"});
    EXPECT_EQ(midiGetNumberOfSources(), sourcesBefore);
}

}  // namespace
