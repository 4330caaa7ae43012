#include "platform/midi_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <tuple>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/midi_service_util.h"
#include "tests/support/thread_test_util.h"

using namespace qxplatform;
using qxtest::Packet;
using qxtest::PacketListBuilder;
using qxtest::ReadRecorder;
using qxtest::ScopedMidiClient;
using qxtest::ScopedMidiDevice;
using qxtest::namedObject;
using qxtest::simpleDevice;
using qxtest::stringProperty;
using Bytes = std::vector<std::uint8_t>;

namespace {

class MidiService : public ::testing::Test {
protected:
    void SetUp() override {
        midiTestClearFailures();
        midiTestUseRealHostTime();
        ASSERT_TRUE(midiTestFlush());
        sourcesBefore = midiGetNumberOfSources();
        destinationsBefore = midiGetNumberOfDestinations();
    }
    void TearDown() override {
        midiTestClearFailures();
        midiTestUseRealHostTime();
        EXPECT_TRUE(midiTestFlush());
    }
    int sourcesBefore = 0;
    int destinationsBefore = 0;
};

// ---- Packet lists ----

TEST(MidiPacketList, EveryAddIsAPacketOfItsOwnRightAfterThePreviousOne) {
    PacketListBuilder builder;
    ASSERT_TRUE(builder.add(100, {0x90, 0x40, 0x7f}));
    ASSERT_TRUE(builder.add(100, {0x80, 0x40, 0x00}));  // same time: still not merged
    ASSERT_TRUE(builder.add(50, {0xf8}));
    ASSERT_TRUE(builder.add(60, {}));
    MidiPacketList* list = builder.list();
    ASSERT_EQ(list->numPackets, 4u);
    const auto* base = reinterpret_cast<const std::uint8_t*>(list);
    // The packed layout: 4 bytes of count, then 8 + 2 bytes of header before each packet's data.
    const std::size_t expectedOffsets[] = {4, 4 + 13, 4 + 13 + 13, 4 + 13 + 13 + 11};
    const MidiPacket* packet = &list->packet[0];
    for (std::size_t offset : expectedOffsets) {
        EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(packet) - base,
                  static_cast<std::ptrdiff_t>(offset));
        packet = midiPacketNext(packet);
    }
    std::uint64_t stamp = 0;
    std::memcpy(&stamp, base + 4 + 13, 8);
    EXPECT_EQ(stamp, 100u);
    EXPECT_EQ(base[4 + 13 + 8], 3);  // length, little-endian
    EXPECT_EQ(base[4 + 13 + 10], 0x80);
    const std::vector<Packet> expected = {
        {100, {0x90, 0x40, 0x7f}}, {100, {0x80, 0x40, 0x00}}, {50, {0xf8}}, {60, {}}};
    EXPECT_EQ(qxtest::packetsOf(list), expected);
}

TEST(MidiPacketList, AddFailsWhenThePacketDoesNotFit) {
    struct Case {
        std::size_t listSize;
        std::vector<std::size_t> lengths;
        std::uint32_t added;  // packets that fitted before the first refusal
    };
    const Case cases[] = {
        {4 + 10 + 3, {3}, 1},             // exactly full
        {4 + 10 + 2, {3}, 0},             // one byte short
        {4 + 13 + 13, {3, 3, 1}, 2},      // the third does not fit
        {272, {256}, 1},                  // the size the senders use for short messages
        {272, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 20},
        {272, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 20},
        {10000 + 272, {10000}, 1},        // one long SysEx packet
        {4 + 10, {0}, 1},                 // an empty packet takes only its header
        {3, {0}, 0},                      // not even room for the header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.listSize << ", " << c.lengths.size()
                                        << " packets");
        std::vector<std::uint8_t> buffer(c.listSize < 4 ? 4 : c.listSize);
        auto* list = reinterpret_cast<MidiPacketList*>(buffer.data());
        MidiPacket* current = midiPacketListInit(list);
        std::uint32_t fitted = 0;
        for (std::size_t length : c.lengths) {
            const Bytes bytes(length, 0x42);
            MidiPacket* next = midiPacketListAdd(list, c.listSize, current, 1, length, bytes.data());
            if (!next)
                break;
            current = next;
            ++fitted;
        }
        EXPECT_EQ(fitted, c.added);
        EXPECT_EQ(list->numPackets, c.added);
    }
}

TEST(MidiPacketList, RefusesWhatCannotBeAPacket) {
    std::vector<std::uint8_t> buffer(70000);
    auto* list = reinterpret_cast<MidiPacketList*>(buffer.data());
    MidiPacket* first = midiPacketListInit(list);
    const Bytes big(65536, 0xf0);
    EXPECT_EQ(midiPacketListAdd(list, buffer.size(), first, 0, 65536, big.data()), nullptr);
    EXPECT_EQ(midiPacketListAdd(list, buffer.size(), first, 0, 3, nullptr), nullptr);
    EXPECT_EQ(midiPacketListAdd(nullptr, buffer.size(), first, 0, 1, big.data()), nullptr);
    EXPECT_EQ(midiPacketListAdd(list, buffer.size(), nullptr, 0, 1, big.data()), nullptr);
    EXPECT_EQ(list->numPackets, 0u);
    MidiPacket* packet = midiPacketListAdd(list, buffer.size(), first, 0, 65535, big.data());
    ASSERT_EQ(packet, first);
    const unsigned length = packet->length;
    EXPECT_EQ(length, 65535u);
}

// ---- Host time ----

TEST(MidiHostTime, RunsInNanosecondsAndCanBeDrivenByTests) {
    std::uint32_t numerator = 0, denominator = 0;
    ASSERT_EQ(midiHostTimebase(&numerator, &denominator), kMidiNoError);
    EXPECT_EQ(numerator, 1u);
    EXPECT_EQ(denominator, 1u);
    const MidiTimeStamp a = midiHostTime();
    Vesk::sleepMillis(2);
    const MidiTimeStamp b = midiHostTime();
    EXPECT_GE(b - a, 2000000u);

    midiTestSetHostTime(5000);
    EXPECT_EQ(midiHostTime(), 5000u);
    midiTestAdvanceHostTime(320000);
    EXPECT_EQ(midiHostTime(), 325000u);
    midiTestUseRealHostTime();
    EXPECT_GE(midiHostTime(), b);

    midiTestFailNext(MidiFailStep::HostTimebase);
    numerator = denominator = 7;
    EXPECT_EQ(midiHostTimebase(&numerator, &denominator), kMidiServerStartErr);
    EXPECT_EQ(numerator, 7u);
    EXPECT_EQ(midiHostTimebase(&numerator, &denominator), kMidiNoError);  // tried again
    EXPECT_EQ(numerator, 1u);
}

// ---- Enumeration and properties ----

// A keyboard with two ports, the way a driver describes one: maker and model on the device,
// one entity per port with its own source and destination.
MidiDeviceInfo keyboardWithTwoPorts() {
    MidiDeviceInfo device;
    device.properties.name = "KeyStation";
    device.properties.model = "KeyStation 49";
    device.properties.manufacturer = "Maker";
    device.properties.uniqueId = 1001;
    device.properties.maxSysExSpeed = 3125;
    for (int port = 1; port <= 2; ++port) {
        MidiEntityInfo entity;
        entity.properties.name = "Port " + std::to_string(port);
        entity.properties.uniqueId = 1001 + port * 10;
        MidiObjectInfo source = namedObject("Port " + std::to_string(port), 1002 + port * 10);
        MidiObjectInfo destination = namedObject("Port " + std::to_string(port), 1003 + port * 10);
        if (port == 2) {
            source.displayName = "KeyStation Port 2";
            source.manufacturer = "Other Maker";
            source.uniqueId.reset();
        }
        entity.sources.push_back(source);
        entity.destinations.push_back(destination);
        device.entities.push_back(entity);
    }
    return device;
}

TEST_F(MidiService, ListsADevicesEndpointsInOrderUntilItIsUnplugged) {
    MidiEndpointRef firstSource = 0;
    {
        ScopedMidiDevice keyboard(keyboardWithTwoPorts());
        ASSERT_EQ(keyboard.status, kMidiNoError);
        ASSERT_EQ(midiGetNumberOfSources(), sourcesBefore + 2);
        ASSERT_EQ(midiGetNumberOfDestinations(), destinationsBefore + 2);
        EXPECT_EQ(midiGetSource(sourcesBefore), keyboard.source(0));
        EXPECT_EQ(midiGetSource(sourcesBefore + 1), keyboard.source(1));
        EXPECT_EQ(midiGetDestination(destinationsBefore + 1), keyboard.destination(1));
        EXPECT_EQ(midiGetSource(sourcesBefore + 2), 0u);
        EXPECT_EQ(midiGetSource(-1), 0u);
        EXPECT_EQ(midiGetDestination(destinationsBefore + 2), 0u);

        MidiEntityRef entity = 0;
        MidiDeviceRef device = 0;
        ASSERT_EQ(midiEndpointGetEntity(keyboard.destination(1), &entity), kMidiNoError);
        EXPECT_EQ(entity, keyboard.added.entities[1]);
        ASSERT_EQ(midiEntityGetDevice(entity, &device), kMidiNoError);
        EXPECT_EQ(device, keyboard.added.device);
        firstSource = keyboard.source(0);
    }
    EXPECT_EQ(midiGetNumberOfSources(), sourcesBefore);
    EXPECT_EQ(midiGetNumberOfDestinations(), destinationsBefore);
    EXPECT_EQ(midiGetSource(sourcesBefore), 0u);
    MidiEntityRef entity = 5;
    EXPECT_EQ(midiEndpointGetEntity(firstSource, &entity), kMidiUnknownEndpoint);
    EXPECT_EQ(entity, 0u);
    EXPECT_EQ(stringProperty(firstSource, MidiProperty::Name), std::nullopt);
}

TEST_F(MidiService, ReadsPropertiesOfEndpointsEntitiesAndDevices) {
    ScopedMidiDevice keyboard(keyboardWithTwoPorts());
    ASSERT_EQ(keyboard.status, kMidiNoError);
    const MidiAddedDevice& refs = keyboard.added;
    struct StringCase {
        MidiObjectRef object;
        MidiProperty property;
        const char* value;  // null: missing
    };
    const StringCase strings[] = {
        {refs.sources[0], MidiProperty::Name, "Port 1"},
        {refs.sources[0], MidiProperty::DisplayName, "Port 1"},  // none of its own: the name
        {refs.sources[1], MidiProperty::DisplayName, "KeyStation Port 2"},
        {refs.sources[0], MidiProperty::Model, "KeyStation 49"},  // from the device
        {refs.sources[0], MidiProperty::Manufacturer, "Maker"},
        {refs.sources[1], MidiProperty::Manufacturer, "Other Maker"},  // its own wins
        {refs.entities[1], MidiProperty::Name, "Port 2"},
        {refs.entities[1], MidiProperty::Model, "KeyStation 49"},
        {refs.entities[1], MidiProperty::DisplayName, nullptr},
        {refs.device, MidiProperty::Name, "KeyStation"},
        {refs.device, MidiProperty::DisplayName, nullptr},
    };
    for (const StringCase& c : strings) {
        SCOPED_TRACE(testing::Message() << c.object << " " << static_cast<int>(c.property));
        MidiStatus status = 0;
        const auto value = stringProperty(c.object, c.property, &status);
        if (c.value) {
            EXPECT_EQ(status, kMidiNoError);
            EXPECT_EQ(value, std::string(c.value));
        } else {
            EXPECT_EQ(status, kMidiUnknownProperty);
        }
    }
    struct IntegerCase {
        MidiObjectRef object;
        MidiProperty property;
        MidiStatus status;
        std::int32_t value;
    };
    const IntegerCase integers[] = {
        {refs.sources[0], MidiProperty::UniqueId, kMidiNoError, 1012},
        {refs.destinations[0], MidiProperty::UniqueId, kMidiNoError, 1013},
        {refs.sources[1], MidiProperty::UniqueId, kMidiUnknownProperty, 0},  // never inherited
        {refs.entities[1], MidiProperty::UniqueId, kMidiNoError, 1021},
        {refs.device, MidiProperty::UniqueId, kMidiNoError, 1001},
        {refs.sources[1], MidiProperty::MaxSysExSpeed, kMidiNoError, 3125},
        {refs.sources[0], MidiProperty::Name, kMidiWrongPropertyType, 0},
        {0, MidiProperty::UniqueId, kMidiObjectNotFound, 0},
    };
    for (const IntegerCase& c : integers) {
        SCOPED_TRACE(testing::Message() << c.object << " " << static_cast<int>(c.property));
        std::int32_t value = 0;
        EXPECT_EQ(midiObjectGetIntegerProperty(c.object, c.property, &value), c.status);
        if (c.status == kMidiNoError) {
            EXPECT_EQ(value, c.value);
        }
    }
    MidiStatus status = 0;
    EXPECT_EQ(stringProperty(refs.device, MidiProperty::UniqueId, &status), std::nullopt);
    EXPECT_EQ(status, kMidiWrongPropertyType);
    const CFStr* none = reinterpret_cast<const CFStr*>(1);
    EXPECT_EQ(midiObjectGetStringProperty(12345678, MidiProperty::Name, &none), kMidiObjectNotFound);
    EXPECT_EQ(none, nullptr);
}

TEST_F(MidiService, RefusesADeviceWhoseUniqueIdIsTaken) {
    ScopedMidiDevice first(simpleDevice("First", {namedObject("In", 2001)}, {}));
    ASSERT_EQ(first.status, kMidiNoError);
    ScopedMidiDevice clash(simpleDevice("Second", {namedObject("In", 2001)}, {}));
    EXPECT_EQ(clash.status, kMidiIdNotUnique);
    MidiDeviceInfo twice = simpleDevice("Third", {namedObject("A", 2002)}, {namedObject("B", 2002)});
    ScopedMidiDevice selfClash(twice);
    EXPECT_EQ(selfClash.status, kMidiIdNotUnique);
    EXPECT_EQ(midiGetNumberOfSources(), sourcesBefore + 1);
    EXPECT_EQ(midiGetNumberOfDestinations(), destinationsBefore);
}

TEST_F(MidiService, VirtualEndpointsAreListedWithPropertiesTheirCreatorSets) {
    ScopedMidiClient client;
    ASSERT_EQ(client.status, kMidiNoError);
    ReadRecorder recorder;
    MidiEndpointRef source = 0, destination = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "Vesk 1", &source), kMidiNoError);
    ASSERT_EQ(midiDestinationCreate(client.ref, "Vesk 1", &ReadRecorder::readProc, &recorder,
                                    &destination),
              kMidiNoError);
    EXPECT_EQ(midiGetSource(midiGetNumberOfSources() - 1), source);
    EXPECT_EQ(midiGetDestination(midiGetNumberOfDestinations() - 1), destination);
    EXPECT_EQ(stringProperty(source, MidiProperty::Name), "Vesk 1");
    EXPECT_EQ(stringProperty(source, MidiProperty::DisplayName), "Vesk 1");
    MidiEntityRef entity = 9;
    EXPECT_EQ(midiEndpointGetEntity(source, &entity), kMidiObjectNotFound);
    EXPECT_EQ(entity, 0u);

    // Each has a unique id of its own from the start.
    std::int32_t sourceId = 0, destinationId = 0;
    ASSERT_EQ(midiObjectGetIntegerProperty(source, MidiProperty::UniqueId, &sourceId), kMidiNoError);
    ASSERT_EQ(midiObjectGetIntegerProperty(destination, MidiProperty::UniqueId, &destinationId),
              kMidiNoError);
    EXPECT_NE(sourceId, 0);
    EXPECT_NE(sourceId, destinationId);

    const CFStr* model = cfStrCreateWithUTF8("Vesk 1 model");
    const CFStr* maker = cfStrCreateWithUTF8("Vesk");
    EXPECT_EQ(midiObjectSetStringProperty(source, MidiProperty::Model, model), kMidiNoError);
    EXPECT_EQ(midiObjectSetStringProperty(source, MidiProperty::Manufacturer, maker), kMidiNoError);
    EXPECT_EQ(midiObjectSetStringProperty(source, MidiProperty::UniqueId, maker),
              kMidiWrongPropertyType);
    EXPECT_EQ(midiObjectSetStringProperty(source, MidiProperty::Model, nullptr),
              kMidiInvalidParameter);
    cfStrRelease(model);
    cfStrRelease(maker);
    EXPECT_EQ(stringProperty(source, MidiProperty::Model), "Vesk 1 model");
    EXPECT_EQ(stringProperty(source, MidiProperty::Manufacturer), "Vesk");
    EXPECT_EQ(stringProperty(destination, MidiProperty::Manufacturer), std::nullopt);

    EXPECT_EQ(midiObjectSetIntegerProperty(source, MidiProperty::MaxSysExSpeed, 4194304), kMidiNoError);
    EXPECT_EQ(midiObjectSetIntegerProperty(source, MidiProperty::UniqueId, -123456), kMidiNoError);
    EXPECT_EQ(midiObjectSetIntegerProperty(source, MidiProperty::UniqueId, -123456), kMidiNoError);
    // Another object's id, a device's or a virtual endpoint's, is refused and changes nothing.
    ScopedMidiDevice device(simpleDevice("Dev", {namedObject("In", 3001)}, {}));
    EXPECT_EQ(midiObjectSetIntegerProperty(destination, MidiProperty::UniqueId, -123456),
              kMidiIdNotUnique);
    EXPECT_EQ(midiObjectSetIntegerProperty(destination, MidiProperty::UniqueId, 3001),
              kMidiIdNotUnique);
    EXPECT_EQ(midiObjectSetIntegerProperty(destination, MidiProperty::Name, 1),
              kMidiWrongPropertyType);
    std::int32_t value = 0;
    ASSERT_EQ(midiObjectGetIntegerProperty(destination, MidiProperty::UniqueId, &value), kMidiNoError);
    EXPECT_EQ(value, destinationId);
    ASSERT_EQ(midiObjectGetIntegerProperty(source, MidiProperty::MaxSysExSpeed, &value), kMidiNoError);
    EXPECT_EQ(value, 4194304);

    // Disposed, the id is free again.
    ASSERT_EQ(midiEndpointDispose(source), kMidiNoError);
    EXPECT_EQ(midiObjectSetIntegerProperty(destination, MidiProperty::UniqueId, -123456), kMidiNoError);
    EXPECT_EQ(midiEndpointDispose(source), kMidiUnknownEndpoint);
    EXPECT_EQ(midiEndpointDispose(device.source()), kMidiUnknownEndpoint);  // not ours to dispose
}

// ---- Receiving ----

TEST_F(MidiService, InputPortReceivesWhatArrivesAtAConnectedSourceOnTheReceiveThread) {
    ScopedMidiDevice device(simpleDevice("Synth", {namedObject("Out A"), namedObject("Out B")}, {}));
    ScopedMidiClient client;
    ReadRecorder recorder, other;
    MidiPortRef port = 0, otherPort = 0;
    ASSERT_EQ(midiInputPortCreate(client.ref, "Input port", &ReadRecorder::readProc, &recorder, &port),
              kMidiNoError);
    ASSERT_EQ(midiInputPortCreate(client.ref, "Second", &ReadRecorder::readProc, &other, &otherPort),
              kMidiNoError);
    int connA = 0, connB = 0;
    ASSERT_EQ(midiPortConnectSource(port, device.source(0), &connA), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(port, device.source(1), &connB), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(otherPort, device.source(1), nullptr), kMidiNoError);

    ASSERT_EQ(midiTestInjectAtSource(device.source(0), Bytes{0x90, 60, 100}.data(), 3, 1234), kMidiNoError);
    ASSERT_EQ(midiTestInjectAtSource(device.source(1), Bytes{0xc0, 5}.data(), 2, 1300), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());

    const std::vector<qxtest::ReadCall> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].readRefCon, &recorder);
    EXPECT_EQ(calls[0].connRefCon, &connA);
    EXPECT_EQ(calls[0].packets, (std::vector<Packet>{{1234, {0x90, 60, 100}}}));
    EXPECT_EQ(calls[1].connRefCon, &connB);
    EXPECT_EQ(calls[1].packets, (std::vector<Packet>{{1300, {0xc0, 5}}}));
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[0].thread, calls[1].thread);
    ASSERT_EQ(other.calls().size(), 1u);
    EXPECT_EQ(other.calls()[0].thread, calls[0].thread);  // one receive thread for all
    EXPECT_EQ(other.calls()[0].connRefCon, nullptr);

    // Connecting again replaces the reference; a disconnected source delivers nothing more.
    int connA2 = 0;
    ASSERT_EQ(midiPortConnectSource(port, device.source(0), &connA2), kMidiNoError);
    ASSERT_EQ(midiPortDisconnectSource(port, device.source(1)), kMidiNoError);
    ASSERT_EQ(midiTestInjectAtSource(device.source(0), Bytes{0xf8}.data(), 1), kMidiNoError);
    ASSERT_EQ(midiTestInjectAtSource(device.source(1), Bytes{0xfa}.data(), 1), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    ASSERT_EQ(recorder.calls().size(), 3u);
    EXPECT_EQ(recorder.calls()[2].connRefCon, &connA2);
    EXPECT_EQ(recorder.calls()[2].packets[0].bytes, Bytes{0xf8});
    EXPECT_EQ(other.calls().size(), 2u);
}

TEST_F(MidiService, AWholePacketListReachesTheReadProcedureIntact) {
    ScopedMidiDevice device(simpleDevice("Synth", {namedObject("Out")}, {}));
    ScopedMidiClient client;
    ReadRecorder recorder;
    MidiPortRef port = 0;
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &recorder, &port), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(port, device.source(), nullptr), kMidiNoError);
    PacketListBuilder builder(2000);
    const std::vector<Packet> packets = {
        {10, {0x90, 1, 2}}, {10, {}}, {11, {0xf0, 1, 2}}, {12, {0xf8}}, {13, Bytes(1200, 5)}};
    for (const Packet& p : packets)
        ASSERT_TRUE(builder.add(p.time, p.bytes));
    ASSERT_EQ(midiTestInjectPacketList(device.source(), builder.list()), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].packets, packets);
}

TEST_F(MidiService, VirtualSourceReachesEveryConnectedInputPort) {
    ScopedMidiClient library("library"), other("other application");
    MidiEndpointRef source = 0;
    ASSERT_EQ(midiSourceCreate(library.ref, "Vesk 1", &source), kMidiNoError);
    ReadRecorder own, theirs;
    MidiPortRef ownPort = 0, theirPort = 0;
    ASSERT_EQ(midiInputPortCreate(library.ref, "in", &ReadRecorder::readProc, &own, &ownPort), kMidiNoError);
    ASSERT_EQ(midiInputPortCreate(other.ref, "in", &ReadRecorder::readProc, &theirs, &theirPort),
              kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(theirPort, source, &theirs), kMidiNoError);

    PacketListBuilder builder;
    ASSERT_TRUE(builder.add(77, {0xb0, 7, 100}));
    ASSERT_TRUE(builder.add(77, {0xb0, 10, 64}));
    ASSERT_EQ(midiReceived(source, builder.list()), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    ASSERT_EQ(theirs.calls().size(), 1u);
    EXPECT_EQ(theirs.calls()[0].packets, qxtest::packetsOf(builder.list()));
    EXPECT_TRUE(own.calls().empty());  // not connected

    ASSERT_EQ(midiPortConnectSource(ownPort, source, nullptr), kMidiNoError);
    ASSERT_EQ(midiReceived(source, builder.list()), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(theirs.calls().size(), 2u);
    EXPECT_EQ(own.calls().size(), 1u);

    // Only a virtual source can be published on.
    ScopedMidiDevice device(simpleDevice("Dev", {namedObject("In")}, {namedObject("Out")}));
    MidiEndpointRef destination = 0;
    ASSERT_EQ(midiDestinationCreate(library.ref, "d", &ReadRecorder::readProc, &own, &destination),
              kMidiNoError);
    EXPECT_EQ(midiReceived(destination, builder.list()), kMidiWrongEndpointType);
    EXPECT_EQ(midiReceived(device.source(), builder.list()), kMidiUnknownEndpoint);
    EXPECT_EQ(midiReceived(source, nullptr), kMidiInvalidParameter);
}

// ---- Sending ----

TEST_F(MidiService, WhatIsSentToADeviceCanBeReadBackWithItsTimeStamps) {
    ScopedMidiDevice device(simpleDevice("Synth", {}, {namedObject("In 1"), namedObject("In 2")}));
    ScopedMidiClient client;
    MidiPortRef port = 0;
    ASSERT_EQ(midiOutputPortCreate(client.ref, "Output port", &port), kMidiNoError);
    PacketListBuilder first;
    ASSERT_TRUE(first.add(1000, {0x90, 60, 100}));
    ASSERT_TRUE(first.add(960000 + 1000, {0x80, 60, 0}));
    PacketListBuilder second;
    ASSERT_TRUE(second.add(5000, {0xf0, 1, 2}));
    ASSERT_EQ(midiSend(port, device.destination(0), first.list()), kMidiNoError);
    ASSERT_EQ(midiSend(port, device.destination(1), second.list()), kMidiNoError);
    ASSERT_EQ(midiSend(port, device.destination(0), second.list()), kMidiNoError);

    const std::vector<MidiSentPacket> sent = midiTestTakeSent(device.destination(0));
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].timeStamp, 1000u);
    EXPECT_EQ(sent[0].bytes, (Bytes{0x90, 60, 100}));
    EXPECT_EQ(sent[1].timeStamp, 961000u);
    EXPECT_EQ(sent[1].bytes, (Bytes{0x80, 60, 0}));
    EXPECT_EQ(sent[2].timeStamp, 5000u);
    EXPECT_EQ(midiTestTakeSent(device.destination(0)).size(), 0u);  // taken
    ASSERT_EQ(midiTestTakeSent(device.destination(1)).size(), 1u);

    struct Case {
        MidiPortRef port;
        MidiEndpointRef destination;
        const MidiPacketList* list;
        MidiStatus status;
    };
    MidiPortRef inputPort = 0;
    ReadRecorder recorder;
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &recorder, &inputPort),
              kMidiNoError);
    ScopedMidiDevice sourceOnly(simpleDevice("Keys", {namedObject("Out")}, {}));
    const Case cases[] = {
        {port, sourceOnly.source(), first.list(), kMidiWrongEndpointType},
        {port, 0, first.list(), kMidiUnknownEndpoint},
        {inputPort, device.destination(), first.list(), kMidiInvalidPort},
        {0, device.destination(), first.list(), kMidiInvalidPort},
        {port, device.destination(), nullptr, kMidiInvalidParameter},
    };
    for (const Case& c : cases)
        EXPECT_EQ(midiSend(c.port, c.destination, c.list), c.status);
    EXPECT_TRUE(midiTestTakeSent(device.destination(0)).empty());
}

TEST_F(MidiService, VirtualDestinationsReadProcedureGetsWhatIsSentToIt) {
    ScopedMidiClient library("library"), other("other application");
    ReadRecorder recorder;
    MidiEndpointRef destination = 0;
    ASSERT_EQ(midiDestinationCreate(library.ref, "Vesk 1", &ReadRecorder::readProc, &recorder,
                                    &destination),
              kMidiNoError);
    MidiPortRef port = 0;
    ASSERT_EQ(midiOutputPortCreate(other.ref, "out", &port), kMidiNoError);
    PacketListBuilder builder;
    ASSERT_TRUE(builder.add(42, {0x90, 64, 1}));
    ASSERT_EQ(midiSend(port, destination, builder.list()), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    const std::vector<qxtest::ReadCall> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].readRefCon, &recorder);
    EXPECT_EQ(calls[0].connRefCon, nullptr);
    EXPECT_EQ(calls[0].packets, (std::vector<Packet>{{42, {0x90, 64, 1}}}));
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(midiTestTakeSent(destination).empty());  // not a device's
}

// ---- Thru connections ----

TEST_F(MidiService, AThruConnectionSendsWhatComesInOnWithItsStampsUntilDisposed) {
    ScopedMidiDevice keys(simpleDevice("Keys", {namedObject("Keys Out")}, {}));
    ScopedMidiDevice synth(simpleDevice("Synth", {}, {namedObject("Synth In")}));
    ScopedMidiClient library("library"), other("other application");
    ReadRecorder atDestination, atSource, atKeys;
    MidiEndpointRef destination = 0, source = 0;
    ASSERT_EQ(midiDestinationCreate(library.ref, "Bridge", &ReadRecorder::readProc, &atDestination,
                                    &destination),
              kMidiNoError);
    ASSERT_EQ(midiSourceCreate(library.ref, "Bridge", &source), kMidiNoError);
    MidiPortRef listen = 0, keysPort = 0, send = 0;
    ASSERT_EQ(midiInputPortCreate(other.ref, "in", &ReadRecorder::readProc, &atSource, &listen), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(listen, source, nullptr), kMidiNoError);
    ASSERT_EQ(midiInputPortCreate(library.ref, "keys", &ReadRecorder::readProc, &atKeys, &keysPort), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(keysPort, keys.source(), nullptr), kMidiNoError);
    ASSERT_EQ(midiOutputPortCreate(other.ref, "out", &send), kMidiNoError);

    // What comes in at a device's source or a virtual destination; where it goes out at a
    // device's destination or a virtual source. The read procedures still get it.
    MidiThruConnectionRef keysToSynth = 0, bridge = 0;
    ASSERT_EQ(midiThruConnectionCreate(keys.source(), synth.destination(), 0, &keysToSynth), kMidiNoError);
    ASSERT_EQ(midiThruConnectionCreate(destination, source, kMidiThruDropActiveSensing, &bridge),
              kMidiNoError);
    const Bytes note{0x90, 60, 100};
    ASSERT_EQ(midiTestInjectAtSource(keys.source(), note.data(), note.size(), 4242), kMidiNoError);
    PacketListBuilder list;
    ASSERT_TRUE(list.add(777, {0xB0, 7, 1}));
    ASSERT_TRUE(list.add(778, {0xFE}));  // dropped by the connection's filter
    ASSERT_TRUE(list.add(779, {0xF8}));
    ASSERT_EQ(midiSend(send, destination, list.list()), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    const auto toSynth = midiTestTakeSent(synth.destination());
    ASSERT_EQ(toSynth.size(), 1u);
    EXPECT_EQ(toSynth[0].timeStamp, 4242u);
    EXPECT_EQ(toSynth[0].bytes, note);
    EXPECT_EQ(atKeys.packets(), (std::vector<Packet>{{4242, note}}));
    EXPECT_EQ(atSource.packets(), (std::vector<Packet>{{777, {0xB0, 7, 1}}, {779, {0xF8}}}));
    EXPECT_EQ(atDestination.packets(), qxtest::packetsOf(list.list()));

    ASSERT_EQ(midiThruConnectionDispose(keysToSynth), kMidiNoError);
    EXPECT_EQ(midiThruConnectionDispose(keysToSynth), kMidiObjectNotFound);
    ASSERT_EQ(midiTestInjectAtSource(keys.source(), note.data(), note.size(), 4243), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_TRUE(midiTestTakeSent(synth.destination()).empty());
    EXPECT_EQ(atKeys.packets().size(), 2u);

    // A connection goes with its endpoint.
    ASSERT_EQ(midiEndpointDispose(source), kMidiNoError);
    EXPECT_EQ(midiThruConnectionDispose(bridge), kMidiObjectNotFound);
}

TEST_F(MidiService, AThruConnectionRunsOnlyFromWhereBytesComeInToWhereTheyGoOut) {
    ScopedMidiDevice device(simpleDevice("Dev", {namedObject("Dev Out")}, {namedObject("Dev In")}));
    ScopedMidiClient library("library");
    ReadRecorder recorder;
    MidiEndpointRef destination = 0, source = 0;
    ASSERT_EQ(midiDestinationCreate(library.ref, "d", &ReadRecorder::readProc, &recorder, &destination),
              kMidiNoError);
    ASSERT_EQ(midiSourceCreate(library.ref, "s", &source), kMidiNoError);
    struct Case {
        MidiEndpointRef from, to;
        MidiStatus status;
    };
    const Case cases[] = {
        {device.source(), device.destination(), kMidiNoError},
        {device.source(), source, kMidiNoError},
        {destination, device.destination(), kMidiNoError},
        {destination, source, kMidiNoError},
        {source, device.destination(), kMidiWrongEndpointType},  // this process publishes there
        {device.destination(), source, kMidiWrongEndpointType},
        {destination, destination, kMidiWrongEndpointType},
        {device.source(), device.source(), kMidiWrongEndpointType},
        {0, source, kMidiUnknownEndpoint},
        {destination, 0, kMidiUnknownEndpoint},
        {library.ref, source, kMidiUnknownEndpoint},
    };
    for (const Case& c : cases) {
        MidiThruConnectionRef connection = 12345;
        EXPECT_EQ(midiThruConnectionCreate(c.from, c.to, 0, &connection), c.status) << c.from << " " << c.to;
        if (c.status == kMidiNoError)
            EXPECT_EQ(midiThruConnectionDispose(connection), kMidiNoError);
        else
            EXPECT_EQ(connection, 0u);
    }
    EXPECT_EQ(midiThruConnectionCreate(destination, source, 0, nullptr), kMidiInvalidParameter);
}

TEST_F(MidiService, PortErrorsNameWhatWasWrong) {
    ScopedMidiClient client;
    ScopedMidiDevice device(simpleDevice("Dev", {namedObject("Out")}, {namedObject("In")}));
    ReadRecorder recorder;
    MidiPortRef input = 0, output = 0;
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &recorder, &input), kMidiNoError);
    ASSERT_EQ(midiOutputPortCreate(client.ref, "out", &output), kMidiNoError);
    MidiPortRef port = 5;
    EXPECT_EQ(midiInputPortCreate(0, "in", &ReadRecorder::readProc, &recorder, &port), kMidiInvalidClient);
    EXPECT_EQ(port, 0u);
    EXPECT_EQ(midiInputPortCreate(client.ref, "in", nullptr, nullptr, &port), kMidiInvalidParameter);
    EXPECT_EQ(midiOutputPortCreate(input, "out", &port), kMidiInvalidClient);
    EXPECT_EQ(midiPortConnectSource(input, device.destination(), nullptr), kMidiWrongEndpointType);
    EXPECT_EQ(midiPortConnectSource(input, 0, nullptr), kMidiUnknownEndpoint);
    EXPECT_EQ(midiPortConnectSource(input, device.added.entities[0], nullptr), kMidiUnknownEndpoint);
    EXPECT_EQ(midiPortConnectSource(output, device.source(), nullptr), kMidiInvalidPort);
    EXPECT_EQ(midiPortDisconnectSource(input, device.source()), kMidiNoConnection);
    EXPECT_EQ(midiPortDispose(client.ref), kMidiInvalidPort);
    EXPECT_EQ(midiPortDispose(output), kMidiNoError);
    EXPECT_EQ(midiPortDispose(output), kMidiInvalidPort);
    EXPECT_EQ(midiClientDispose(input), kMidiInvalidClient);
    MidiEndpointRef endpoint = 3;
    EXPECT_EQ(midiDestinationCreate(client.ref, "d", nullptr, nullptr, &endpoint), kMidiInvalidParameter);
    EXPECT_EQ(endpoint, 0u);
    EXPECT_EQ(midiSourceCreate(0, "s", &endpoint), kMidiInvalidClient);
}

TEST_F(MidiService, UnpluggedSourceAndDisposedPortDeliverNothingMore) {
    ScopedMidiClient client;
    ReadRecorder recorder;
    MidiPortRef port = 0, stays = 0;
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &recorder, &port), kMidiNoError);
    ASSERT_EQ(midiInputPortCreate(client.ref, "stays", &ReadRecorder::readProc, &recorder, &stays),
              kMidiNoError);
    MidiEndpointRef source = 0;
    {
        ScopedMidiDevice device(simpleDevice("Dev", {namedObject("Out")}, {}));
        source = device.source();
        ASSERT_EQ(midiPortConnectSource(stays, source, nullptr), kMidiNoError);
    }
    EXPECT_EQ(midiTestInjectAtSource(source, Bytes{0xf8}.data(), 1), kMidiUnknownEndpoint);
    EXPECT_EQ(midiPortDisconnectSource(stays, source), kMidiNoConnection);  // went with it

    ScopedMidiDevice device(simpleDevice("Dev", {namedObject("Out")}, {}));
    ASSERT_EQ(midiPortConnectSource(port, device.source(), nullptr), kMidiNoError);
    ASSERT_EQ(midiPortDispose(port), kMidiNoError);
    ASSERT_EQ(midiTestInjectAtSource(device.source(), Bytes{0xf8}.data(), 1), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_TRUE(recorder.calls().empty());
}

// ---- Notifications ----

using Note = std::tuple<int, MidiObjectRef, int>;

struct NotificationLog {
    std::mutex mutex;
    std::vector<MidiNotification> notes;
    std::vector<std::thread::id> threads;
    static void notify(const MidiNotification* note, void* refCon) {
        auto* self = static_cast<NotificationLog*>(refCon);
        std::lock_guard<std::mutex> hold(self->mutex);
        self->notes.push_back(*note);
        self->threads.push_back(std::this_thread::get_id());
    }
    // The notifications since the last call, as (message, object, object type).
    std::vector<Note> take() {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<Note> taken;
        for (const MidiNotification& n : notes)
            taken.emplace_back(n.messageId, n.object, n.objectType);
        notes.clear();
        return taken;
    }
};

TEST_F(MidiService, NotifyProceduresHearOfEveryEndpointThatComesAndGoes) {
    NotificationLog log;
    ScopedMidiClient watcher("watcher", &NotificationLog::notify, &log);
    ScopedMidiClient quiet("quiet");  // without a notify procedure
    const Note setup{kMidiMsgSetupChanged, 0, kMidiObjectOther};

    MidiAddedDevice refs;
    {
        ScopedMidiDevice device(simpleDevice("Dev", {namedObject("A"), namedObject("B")},
                                             {namedObject("C")}));
        refs = device.added;
        ASSERT_TRUE(midiTestFlush());
        const std::vector<Note> added = {
            {kMidiMsgObjectAdded, refs.sources[0], kMidiObjectSource},
            {kMidiMsgObjectAdded, refs.sources[1], kMidiObjectSource},
            {kMidiMsgObjectAdded, refs.destinations[0], kMidiObjectDestination},
            setup};
        EXPECT_EQ(log.take(), added);
    }
    ASSERT_TRUE(midiTestFlush());
    const std::vector<Note> removed = {
        {kMidiMsgObjectRemoved, refs.sources[0], kMidiObjectSource},
        {kMidiMsgObjectRemoved, refs.sources[1], kMidiObjectSource},
        {kMidiMsgObjectRemoved, refs.destinations[0], kMidiObjectDestination},
        setup};
    EXPECT_EQ(log.take(), removed);

    // Virtual endpoints of any client, and their going with a disposed client.
    MidiEndpointRef source = 0;
    {
        ScopedMidiClient library("library");
        ASSERT_EQ(midiSourceCreate(library.ref, "v", &source), kMidiNoError);
        ASSERT_TRUE(midiTestFlush());
        EXPECT_EQ(log.take(), (std::vector<Note>{
                                  {kMidiMsgObjectAdded, source, kMidiObjectSource}, setup}));
    }
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(log.take(), (std::vector<Note>{
                              {kMidiMsgObjectRemoved, source, kMidiObjectSource}, setup}));
    EXPECT_EQ(midiGetNumberOfSources(), sourcesBefore);
    std::lock_guard<std::mutex> hold(log.mutex);
    for (std::thread::id thread : log.threads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

// ---- Failure injection ----

TEST_F(MidiService, InjectedFailuresFailTheStepAndChangeNothing) {
    ScopedMidiClient client;
    ScopedMidiDevice device(simpleDevice("Dev", {namedObject("Out")}, {namedObject("In")}));
    ReadRecorder recorder;
    MidiPortRef input = 0, output = 0;
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &ReadRecorder::readProc, &recorder, &input), kMidiNoError);
    ASSERT_EQ(midiOutputPortCreate(client.ref, "out", &output), kMidiNoError);
    MidiEndpointRef virtualSource = 0;
    ASSERT_EQ(midiSourceCreate(client.ref, "vs", &virtualSource), kMidiNoError);
    PacketListBuilder builder;
    ASSERT_TRUE(builder.add(1, {0xf8}));
    const int clients = midiTestLiveClients(nullptr);
    const int sources = midiGetNumberOfSources();
    const int destinations = midiGetNumberOfDestinations();

    struct Case {
        MidiFailStep step;
        MidiStatus usual;
        std::function<MidiStatus(MidiObjectRef*)> call;
    };
    const Case cases[] = {
        {MidiFailStep::ClientCreate, kMidiServerStartErr,
         [](MidiObjectRef* out) { return midiClientCreate("x", nullptr, nullptr, out); }},
        {MidiFailStep::InputPortCreate, kMidiMessageSendErr,
         [&](MidiObjectRef* out) {
             return midiInputPortCreate(client.ref, "x", &ReadRecorder::readProc, &recorder, out);
         }},
        {MidiFailStep::OutputPortCreate, kMidiMessageSendErr,
         [&](MidiObjectRef* out) { return midiOutputPortCreate(client.ref, "x", out); }},
        {MidiFailStep::ConnectSource, kMidiMessageSendErr,
         [&](MidiObjectRef*) { return midiPortConnectSource(input, device.source(), nullptr); }},
        {MidiFailStep::SourceCreate, kMidiMessageSendErr,
         [&](MidiObjectRef* out) { return midiSourceCreate(client.ref, "x", out); }},
        {MidiFailStep::DestinationCreate, kMidiMessageSendErr,
         [&](MidiObjectRef* out) {
             return midiDestinationCreate(client.ref, "x", &ReadRecorder::readProc, &recorder, out);
         }},
        {MidiFailStep::SetUniqueId, kMidiIdNotUnique,
         [&](MidiObjectRef*) {
             return midiObjectSetIntegerProperty(virtualSource, MidiProperty::UniqueId, 777);
         }},
        {MidiFailStep::Send, kMidiMessageSendErr,
         [&](MidiObjectRef*) { return midiSend(output, device.destination(), builder.list()); }},
        {MidiFailStep::Received, kMidiMessageSendErr,
         [&](MidiObjectRef*) { return midiReceived(virtualSource, builder.list()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        MidiObjectRef made = 99;
        midiTestFailNext(c.step);
        EXPECT_EQ(c.call(&made), c.usual);
        EXPECT_TRUE(made == 0 || made == 99);
        midiTestFailNext(c.step, 2, -4242);  // a status of the test's choice, twice
        EXPECT_EQ(c.call(&made), -4242);
        EXPECT_EQ(c.call(&made), -4242);
        EXPECT_EQ(midiTestLiveClients(nullptr), clients);
        EXPECT_EQ(midiGetNumberOfSources(), sources);
        EXPECT_EQ(midiGetNumberOfDestinations(), destinations);
    }
    EXPECT_EQ(midiPortDisconnectSource(input, device.source()), kMidiNoConnection);
    std::int32_t id = 0;
    ASSERT_EQ(midiObjectGetIntegerProperty(virtualSource, MidiProperty::UniqueId, &id), kMidiNoError);
    EXPECT_NE(id, 777);
    EXPECT_TRUE(midiTestTakeSent(device.destination()).empty());

    // Until cleared, and after that not again.
    midiTestFailNext(MidiFailStep::OutputPortCreate, -1);
    MidiPortRef port = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(midiOutputPortCreate(client.ref, "x", &port), kMidiMessageSendErr);
    midiTestClearFailures();
    EXPECT_EQ(midiOutputPortCreate(client.ref, "x", &port), kMidiNoError);
    EXPECT_EQ(midiPortConnectSource(input, device.source(), nullptr), kMidiNoError);
}

TEST_F(MidiService, DisposingAClientTakesItsPortsAndEndpointsWithIt) {
    ScopedMidiDevice device(simpleDevice("Dev", {namedObject("Out")}, {}));
    ReadRecorder recorder;
    MidiClientRef client = 0;
    ASSERT_EQ(midiClientCreate("gone", nullptr, nullptr, &client), kMidiNoError);
    EXPECT_EQ(midiTestLiveClients("gone"), 1);
    MidiPortRef port = 0;
    MidiEndpointRef source = 0, destination = 0;
    ASSERT_EQ(midiInputPortCreate(client, "in", &ReadRecorder::readProc, &recorder, &port), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(port, device.source(), nullptr), kMidiNoError);
    ASSERT_EQ(midiSourceCreate(client, "s", &source), kMidiNoError);
    ASSERT_EQ(midiDestinationCreate(client, "d", &ReadRecorder::readProc, &recorder, &destination),
              kMidiNoError);
    ASSERT_EQ(midiClientDispose(client), kMidiNoError);
    EXPECT_EQ(midiTestLiveClients("gone"), 0);
    EXPECT_EQ(midiGetNumberOfSources(), sourcesBefore + 1);
    EXPECT_EQ(midiGetNumberOfDestinations(), destinationsBefore);
    EXPECT_EQ(midiPortDispose(port), kMidiInvalidPort);
    EXPECT_EQ(midiEndpointDispose(source), kMidiUnknownEndpoint);
    ASSERT_EQ(midiTestInjectAtSource(device.source(), Bytes{0xf8}.data(), 1), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(midiClientDispose(client), kMidiInvalidClient);
}

// ---- Threads ----

class MidiServiceThreads : public MidiService {};

// A procedure that holds the receive thread until the test lets it go.
struct Blocker {
    qxtest::Gate entered, release;
    std::atomic<bool> leaving{false};
    std::atomic<int> calls{0};
    void run() {
        ++calls;
        entered.open();
        release.wait();
        leaving = true;
    }
    static void read(const MidiPacketList*, void* refCon, void*) {
        static_cast<Blocker*>(refCon)->run();
    }
    static void notify(const MidiNotification*, void* refCon) {
        static_cast<Blocker*>(refCon)->run();
    }
};

TEST_F(MidiServiceThreads, DisposingWaitsForTheRunningProcedureAndSilencesIt) {
    enum What { Port, Destination, ClientOfPort, ClientOfNotify };
    for (What what : {Port, Destination, ClientOfPort, ClientOfNotify}) {
        SCOPED_TRACE(what);
        Blocker blocker;
        ScopedMidiDevice device(simpleDevice("Dev", {namedObject("Out")}, {}));
        MidiClientRef client = 0;
        ASSERT_EQ(midiClientCreate("blocked", what == ClientOfNotify ? &Blocker::notify : nullptr,
                                   &blocker, &client),
                  kMidiNoError);
        ScopedMidiClient sender;
        MidiPortRef input = 0, output = 0;
        MidiEndpointRef destination = 0;
        ASSERT_EQ(midiOutputPortCreate(sender.ref, "out", &output), kMidiNoError);
        PacketListBuilder builder;
        ASSERT_TRUE(builder.add(1, {0xf8}));
        std::vector<MidiDeviceRef> others;  // plugged in to raise notifications
        auto trigger = [&] {
            if (what == Destination)
                return midiSend(output, destination, builder.list());
            if (what == ClientOfNotify) {
                MidiAddedDevice added;
                const MidiStatus status = midiTestAddDevice(simpleDevice("Other", {}, {}), &added);
                others.push_back(added.device);
                return status;
            }
            return midiTestInjectAtSource(device.source(), Bytes{0xf8}.data(), 1);
        };
        if (what == Destination) {
            ASSERT_EQ(midiDestinationCreate(client, "d", &Blocker::read, &blocker, &destination),
                      kMidiNoError);
        } else if (what != ClientOfNotify) {
            ASSERT_EQ(midiInputPortCreate(client, "in", &Blocker::read, &blocker, &input), kMidiNoError);
            ASSERT_EQ(midiPortConnectSource(input, device.source(), nullptr), kMidiNoError);
        }
        ASSERT_TRUE(midiTestFlush());
        ASSERT_EQ(trigger(), kMidiNoError);
        ASSERT_TRUE(blocker.entered.wait());

        std::atomic<bool> returnedAfterTheCall{false};
        std::thread disposer([&] {
            if (what == Port)
                midiPortDispose(input);
            else if (what == Destination)
                midiEndpointDispose(destination);
            else
                midiClientDispose(client);
            returnedAfterTheCall = blocker.leaving.load();
        });
        Vesk::sleepMillis(20);  // time for a dispose that does not wait to return too early
        blocker.release.open();
        disposer.join();
        EXPECT_TRUE(returnedAfterTheCall);

        ASSERT_TRUE(midiTestFlush());
        const int calls = blocker.calls.load();
        trigger();
        ASSERT_TRUE(midiTestFlush());
        EXPECT_EQ(blocker.calls.load(), calls);
        if (what != ClientOfPort && what != ClientOfNotify) {
            EXPECT_EQ(midiClientDispose(client), kMidiNoError);
        }
        for (MidiDeviceRef other : others)
            EXPECT_EQ(midiTestRemoveDevice(other), kMidiNoError);
    }
}

// The receive thread's own view: a procedure may dispose its own port and client, and a flush
// from it gives up rather than wait for itself.
struct SelfDisposer {
    MidiClientRef client = 0;
    MidiPortRef port = 0;
    std::atomic<int> calls{0};
    std::atomic<bool> flushRefused{false};
    std::atomic<bool> onReceiveThread{false};
    MidiStatus portStatus = 1, clientStatus = 1;
    static void read(const MidiPacketList*, void* refCon, void*) {
        auto* self = static_cast<SelfDisposer*>(refCon);
        ++self->calls;
        self->onReceiveThread = midiTestIsReceiveThread();
        self->flushRefused = !midiTestFlush(100);
        self->portStatus = midiPortDispose(self->port);
        self->clientStatus = midiClientDispose(self->client);
    }
};

TEST_F(MidiServiceThreads, AProcedureMayDisposeItsOwnPortAndClient) {
    ScopedMidiDevice device(simpleDevice("Dev", {namedObject("Out")}, {}));
    SelfDisposer self;
    ASSERT_EQ(midiClientCreate("self", nullptr, nullptr, &self.client), kMidiNoError);
    ASSERT_EQ(midiInputPortCreate(self.client, "in", &SelfDisposer::read, &self, &self.port), kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(self.port, device.source(), nullptr), kMidiNoError);
    ASSERT_EQ(midiTestInjectAtSource(device.source(), Bytes{0xf8}.data(), 1), kMidiNoError);
    ASSERT_EQ(midiTestInjectAtSource(device.source(), Bytes{0xf8}.data(), 1), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_TRUE(self.onReceiveThread);
    EXPECT_FALSE(midiTestIsReceiveThread());
    EXPECT_TRUE(self.flushRefused);
    EXPECT_EQ(self.portStatus, kMidiNoError);
    EXPECT_EQ(self.clientStatus, kMidiNoError);
    EXPECT_EQ(midiTestLiveClients("self"), 0);
}

// State a short-lived procedure writes without a lock of its own: freed right after its
// port, endpoint or client is disposed, so a late call shows up under the sanitizers.
struct Scratch {
    int calls = 0;
    std::vector<std::uint8_t> last;
    static void read(const MidiPacketList* list, void* refCon, void*) {
        auto* self = static_cast<Scratch*>(refCon);
        ++self->calls;
        self->last.assign(list->packet[0].data, list->packet[0].data + list->packet[0].length);
    }
    static void notify(const MidiNotification* note, void* refCon) {
        auto* self = static_cast<Scratch*>(refCon);
        ++self->calls;
        self->last.assign(1, static_cast<std::uint8_t>(note->messageId));
    }
};

// Counts a numbered stream and checks that it arrives whole and in order.
struct OrderedStream {
    std::atomic<int> next{0};
    std::atomic<int> outOfOrder{0};
    static void read(const MidiPacketList* list, void* refCon, void*) {
        auto* self = static_cast<OrderedStream*>(refCon);
        const MidiPacket* packet = &list->packet[0];
        for (std::uint32_t i = 0; i < list->numPackets; ++i) {
            const int n = (packet->data[1] << 7) | packet->data[2];
            if (n != self->next.load())
                ++self->outOfOrder;
            self->next = n + 1;
            packet = midiPacketNext(packet);
        }
    }
};

TEST_F(MidiServiceThreads, ClientsPortsAndDevicesComeAndGoWhileMessagesFlow) {
    constexpr int Messages = 3000;
    constexpr int Rounds = 150;
    ScopedMidiDevice stable(simpleDevice("Stable", {namedObject("Out")}, {namedObject("In")}));
    ScopedMidiClient client("stable");
    OrderedStream stream;
    MidiPortRef streamPort = 0, output = 0;
    ASSERT_EQ(midiInputPortCreate(client.ref, "in", &OrderedStream::read, &stream, &streamPort),
              kMidiNoError);
    ASSERT_EQ(midiPortConnectSource(streamPort, stable.source(), nullptr), kMidiNoError);
    ASSERT_EQ(midiOutputPortCreate(client.ref, "out", &output), kMidiNoError);

    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the numbered stream
        for (int i = 0; i < Messages; ++i) {
            const Bytes bytes{0x90, static_cast<std::uint8_t>((i >> 7) & 0x7f),
                              static_cast<std::uint8_t>(i & 0x7f)};
            midiTestInjectAtSource(stable.source(), bytes.data(), bytes.size());
        }
    });
    threads.emplace_back([&] {  // input ports of clients that come and go
        for (int i = 0; i < Rounds; ++i) {
            auto* scratch = new Scratch();
            MidiClientRef c = 0;
            MidiPortRef port = 0;
            midiClientCreate("churn", &Scratch::notify, scratch, &c);
            midiInputPortCreate(c, "in", &Scratch::read, scratch, &port);
            midiPortConnectSource(port, stable.source(), nullptr);
            if (i % 2)
                midiPortDispose(port);
            midiClientDispose(c);
            delete scratch;
        }
    });
    threads.emplace_back([&] {  // devices plugged in and out
        for (int i = 0; i < Rounds; ++i) {
            ScopedMidiDevice passing(simpleDevice("Passing", {namedObject("Out")}, {namedObject("In")}));
            midiTestInjectAtSource(passing.source(), Bytes{0xfe}.data(), 1);
            PacketListBuilder builder;
            builder.add(0, {0xfe});
            midiSend(output, passing.destination(), builder.list());
            midiTestTakeSent(passing.destination());
        }
    });
    threads.emplace_back([&] {  // virtual endpoints in use while they go
        ScopedMidiClient owner("owner");
        for (int i = 0; i < Rounds; ++i) {
            auto* scratch = new Scratch();
            MidiEndpointRef source = 0, destination = 0;
            MidiPortRef listener = 0;
            midiSourceCreate(owner.ref, "vs", &source);
            midiDestinationCreate(owner.ref, "vd", &Scratch::read, scratch, &destination);
            midiInputPortCreate(owner.ref, "listen", &Scratch::read, scratch, &listener);
            midiPortConnectSource(listener, source, nullptr);
            PacketListBuilder builder;
            builder.add(0, {0xb0, 1, 2});
            midiReceived(source, builder.list());
            midiSend(output, destination, builder.list());
            midiEndpointDispose(destination);
            midiPortDispose(listener);
            midiEndpointDispose(source);
            delete scratch;
        }
    });
    threads.emplace_back([&] {  // readers of the lists and properties
        for (int i = 0; i < Rounds * 4; ++i) {
            for (int s = 0; s < midiGetNumberOfSources(); ++s)
                stringProperty(midiGetSource(s), MidiProperty::DisplayName);
        }
    });
    for (std::thread& t : threads)
        t.join();
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(stream.next.load(), Messages);
    EXPECT_EQ(stream.outOfOrder.load(), 0);
    EXPECT_EQ(midiTestLiveClients("churn"), 0);
    EXPECT_EQ(midiGetNumberOfSources(), sourcesBefore + 1);
}

}  // namespace
