// The virtual MIDI port library against the in-process MIDI service: ports as other programs
// see them (a peer client receives from the sources and sends to the destinations), the app-id
// rules, the information record, connecting, sending, receiving, failures and error texts.
#include "midi/vmidi2_osx.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/vmidi.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"
#include "tests/support/midi_service_util.h"
#include "tests/support/midi_test_util.h"

using namespace qxplatform;
using qxtest::Packet;

namespace {

// Removes every port of the app ids a test used, before and after it.
class VMidiLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        midiTestClearFailures();
        VMIDI_RemovePort(nullptr, -1);
    }
    void TearDown() override
    {
        midiTestClearFailures();
        VMIDI_RemovePort(nullptr, -1);
    }

    static _VMIDI_PORT_INFO info(const char* app, int index)
    {
        _VMIDI_PORT_INFO record;
        std::memset(&record, 0xAB, sizeof record);
        record.version = VMIDI_VERSION;
        EXPECT_EQ(VMIDI_GetPortInfo(app, index, &record), VMIDI_OK);
        return record;
    }
    static vmidilib::Port* port(const char* app, int index)
    {
        return vmidilib::vmidi.getPort(app, index);
    }
};

// What a receive callback got.
struct Received {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<VMIDI_HANDLE_TYPE*> handles;

    static int callback(VMIDI_HANDLE_TYPE* handle, unsigned char* data, int length, void* user)
    {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> hold(self->mutex);
        self->messages.push_back(qxtest::hexText(data, length));
        self->handles.push_back(handle);
        return 0;
    }
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return messages;
    }
};

// Another program: an input port listening to a source, an output port sending to a
// destination.
struct Peer {
    qxtest::ScopedMidiClient client{"peer"};
    qxtest::ReadRecorder heard;
    MidiPortRef in = 0;
    MidiPortRef out = 0;

    Peer()
    {
        EXPECT_EQ(midiInputPortCreate(client.ref, "peer in", qxtest::ReadRecorder::readProc, &heard, &in), kMidiNoError);
        EXPECT_EQ(midiOutputPortCreate(client.ref, "peer out", &out), kMidiNoError);
    }
    void listen(MidiEndpointRef source) { EXPECT_EQ(midiPortConnectSource(in, source, nullptr), kMidiNoError); }
    MidiStatus send(MidiEndpointRef destination, const std::vector<std::vector<std::uint8_t>>& packets)
    {
        qxtest::PacketListBuilder list(1024);
        for (const auto& bytes : packets)
            EXPECT_TRUE(list.add(1, bytes));
        return midiSend(out, destination, list.list());
    }
};

TEST_F(VMidiLib, AnswersTheDriverQuestionsWithConstants)
{
    EXPECT_EQ(VMIDI_GetVersion(), 0x02000000);
    EXPECT_EQ(VMIDI_GetDriverVersion(), 0x02000000);
    EXPECT_EQ(VMIDI_IsBusInstalled(), 1);
    EXPECT_EQ(VMIDI_isLibAvailable(), 1);
}

TEST_F(VMidiLib, NormalisesAppIdsByDroppingUnsafeBytesAndCuttingAt25)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {" \t\"'*/:<>?\\", ""},
        {"\xC3\xA9\xE2\x82\xAC", ""},
        {"My App/1:x", "MyApp1x"},
        {"A B\x7F", "AB\x7F"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxy"},
        {"  abcdefghijklmnopqrstuvwx*yz", "abcdefghijklmnopqrstuvwxy"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(vmidilib::normalizeAppID(c.in).c_str(), c.out) << (c.in ? c.in : "(null)");
}

TEST_F(VMidiLib, RemovesOneCommonPrefix)
{
    EXPECT_STREQ(vmidilib::removeCommonPrefixes("From To X").c_str(), "To X");
    EXPECT_STREQ(vmidilib::removeCommonPrefixes("To X").c_str(), "X");
    EXPECT_STREQ(vmidilib::removeCommonPrefixes("from X").c_str(), "from X");
    EXPECT_STREQ(vmidilib::removeCommonPrefixes("FromX").c_str(), "FromX");
}

TEST_F(VMidiLib, RefusesEmptyAppIdsAndPortsWithoutNames)
{
    EXPECT_EQ(VMIDI_AddPort(" /:*", "In", "Out", nullptr), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_AddPort("App", nullptr, "", nullptr), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_GetPortCount(nullptr), 0);
}

TEST_F(VMidiLib, CountsPortsPerAppIdAndAllPortsForAnEmptyOne)
{
    int index = -1;
    ASSERT_EQ(VMIDI_AddPort("AppA", "A 1", "A 1", &index), VMIDI_OK);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(VMIDI_AddPort("AppB", "B 1", "B 1", &index), VMIDI_OK);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(VMIDI_AddPort("AppA", "A 2", nullptr, &index), VMIDI_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(VMIDI_GetPortCount("AppA"), 2);
    EXPECT_EQ(VMIDI_GetPortCount("App/A"), 2);
    EXPECT_EQ(VMIDI_GetPortCount("AppB"), 1);
    EXPECT_EQ(VMIDI_GetPortCount(" "), 3);
    EXPECT_EQ(VMIDI_GetPortCount("AppC"), 0);
    // The index of a record is its position in the whole list.
    EXPECT_EQ(info("AppA", 1).index, 2);
    EXPECT_EQ(info("", 1).index, 1);
}

TEST_F(VMidiLib, AppIdsAgreeingInTheirFirst25CharactersShareTheirPorts)
{
    ASSERT_EQ(VMIDI_AddPort("abcdefghijklmnopqrstuvwxyzONE", "P", "P", nullptr), VMIDI_OK);
    EXPECT_EQ(VMIDI_GetPortCount("abcdefghijklmnopqrstuvwxyTWO"), 1);
    EXPECT_EQ(VMIDI_AddPort("abcdefghijklmnopqrstuvwxyTWO", "p", "Q", nullptr), VMIDI_ERR_ALREADY_EXISTS);
}

TEST_F(VMidiLib, RefusesANameItsAppIdHasIgnoringCaseButNotAnotherAppIds)
{
    ASSERT_EQ(VMIDI_AddPort("App", "Keys", "Keys Out", nullptr), VMIDI_OK);
    EXPECT_EQ(VMIDI_AddPort("App", "KEYS", "Other", nullptr), VMIDI_ERR_ALREADY_EXISTS);
    EXPECT_EQ(VMIDI_AddPort("App", "Other", "keys out", nullptr), VMIDI_ERR_ALREADY_EXISTS);
    EXPECT_EQ(VMIDI_GetPortCount("App"), 1);
    // The same names under another app id: a port of its own, with unique ids of its own.
    ASSERT_EQ(VMIDI_AddPort("Other", "Keys", "Keys Out", nullptr), VMIDI_OK);
    std::int32_t a = 0, b = 0;
    ASSERT_EQ(midiObjectGetIntegerProperty(port("App", 0)->source, MidiProperty::UniqueId, &a), kMidiNoError);
    ASSERT_EQ(midiObjectGetIntegerProperty(port("Other", 0)->source, MidiProperty::UniqueId, &b), kMidiNoError);
    EXPECT_NE(a, b);
}

TEST_F(VMidiLib, FillsTheInformationRecord)
{
    ASSERT_EQ(VMIDI_AddPort("Rec", nullptr, "Only Out", nullptr), VMIDI_OK);
    _VMIDI_PORT_INFO record = info("Rec", 0);
    EXPECT_EQ(record.version, VMIDI_VERSION);
    EXPECT_EQ(record.flags, VMIDI_FLAG_DESTINATION);
    EXPECT_STREQ(record.appId, "Rec");
    EXPECT_STREQ(record.inputName, "");
    EXPECT_STREQ(record.outputName, "Only Out");
    char expected[40];
    std::snprintf(expected, sizeof expected, "Rec%04d", record.id);
    EXPECT_STREQ(record.uniqueName, expected);
    EXPECT_EQ(record.padding[0], static_cast<char>(0xAB));  // not written

    const std::string longName(100, 'n');
    ASSERT_EQ(VMIDI_AddPort("abcdefghijklmnopqrstuvwxyz", longName.c_str(), longName.c_str(), nullptr), VMIDI_OK);
    record = info("abcdefghijklmnopqrstuvwxyz", 0);
    EXPECT_EQ(record.flags, VMIDI_FLAG_SOURCE | VMIDI_FLAG_DESTINATION);
    EXPECT_EQ(std::strlen(record.appId), 25u);
    EXPECT_EQ(record.appId[26], 0);
    EXPECT_EQ(std::string(record.inputName), std::string(79, 'n'));
    EXPECT_EQ(std::string(record.outputName), std::string(79, 'n'));
    std::snprintf(expected, sizeof expected, "abcdefghijklmnopqrstuvwxy%04d", record.id);
    EXPECT_STREQ(record.uniqueName, expected);

    _VMIDI_PORT_INFO untouched;
    EXPECT_EQ(VMIDI_GetPortInfo("Rec", -1, &untouched), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_GetPortInfo("Rec", 0, nullptr), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_GetPortInfo("Rec", 1, &untouched), VMIDI_ERR_NO_SUCH_PORT);
}

TEST_F(VMidiLib, NumbersPortsFromTheProcessWideSerial)
{
    const std::int32_t saved = vmidilib::static_serial.load();
    vmidilib::static_serial.store(0);
    ASSERT_EQ(VMIDI_AddPort("Ser", "First", nullptr, nullptr), VMIDI_OK);
    EXPECT_EQ(info("Ser", 0).id, 1);
    EXPECT_STREQ(info("Ser", 0).uniqueName, "Ser0001");
    vmidilib::static_serial.store(9999);
    ASSERT_EQ(VMIDI_AddPort("Ser", "Ten thousandth", nullptr, nullptr), VMIDI_OK);
    EXPECT_STREQ(info("Ser", 1).uniqueName, "Ser10000");
    vmidilib::static_serial.store(std::max(saved, 10000));
}

TEST_F(VMidiLib, PublishesEndpointsWithTheirPropertiesAndUniqueIds)
{
    ASSERT_EQ(VMIDI_AddPort("Props", "Synth In", "Synth Out", nullptr), VMIDI_OK);
    vmidilib::Port* p = port("Props", 0);
    ASSERT_NE(p, nullptr);
    for (bool source : {true, false}) {
        const MidiEndpointRef endpoint = source ? p->source.load() : p->destination.load();
        const std::string name = source ? "Synth In" : "Synth Out";
        EXPECT_EQ(qxtest::stringProperty(endpoint, MidiProperty::Name), name);
        EXPECT_EQ(qxtest::stringProperty(endpoint, MidiProperty::Model), name);
        EXPECT_EQ(qxtest::stringProperty(endpoint, MidiProperty::Manufacturer), std::string(vmidilib::ManufacturerText));
        std::int32_t speed = 0, id = 0;
        EXPECT_EQ(midiObjectGetIntegerProperty(endpoint, MidiProperty::MaxSysExSpeed, &speed), kMidiNoError);
        EXPECT_EQ(speed, 0x400000);
        EXPECT_EQ(midiObjectGetIntegerProperty(endpoint, MidiProperty::UniqueId, &id), kMidiNoError);
        const std::string text = std::string(vmidilib::ManufacturerText) + "Props:" + name + (source ? "in" : "out");
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
        EXPECT_EQ(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(crc)) << name;
    }
}

TEST_F(VMidiLib, AFailedEndpointLeavesThePortListAndTheServiceAsBefore)
{
    ASSERT_EQ(VMIDI_AddPort("Fail", "Keep", "Keep", nullptr), VMIDI_OK);
    const int sources = midiGetNumberOfSources();
    const int destinations = midiGetNumberOfDestinations();
    struct Case {
        MidiFailStep step;
        MidiStatus expected;
    } cases[] = {
        {MidiFailStep::SourceCreate, kMidiMessageSendErr},
        {MidiFailStep::DestinationCreate, kMidiMessageSendErr},
        {MidiFailStep::SetUniqueId, kMidiIdNotUnique},
    };
    for (const Case& c : cases) {
        midiTestFailNext(c.step);
        EXPECT_EQ(VMIDI_AddPort("Fail", "New", "New", nullptr), c.expected);
        EXPECT_EQ(VMIDI_GetPortCount("Fail"), 1);
        EXPECT_STREQ(info("Fail", 0).inputName, "Keep");
        EXPECT_EQ(midiGetNumberOfSources(), sources);
        EXPECT_EQ(midiGetNumberOfDestinations(), destinations);
        midiTestClearFailures();
    }
    // A refused id of the destination keeps the port: the destination keeps the service's id.
    ASSERT_EQ(VMIDI_AddPort("Fail", nullptr, "Dest", nullptr), VMIDI_OK);
    midiTestFailNext(MidiFailStep::SetUniqueId);
    EXPECT_EQ(VMIDI_AddPort("Fail", nullptr, "Dest 2", nullptr), VMIDI_OK);
    EXPECT_EQ(VMIDI_GetPortCount("Fail"), 3);
}

TEST_F(VMidiLib, AnIdAnotherProgramHoldsFailsTheSource)
{
    const std::int32_t taken = vmidilib::Port::uniqueIdFor("Clash", "Taken", true);
    qxtest::ScopedMidiDevice device(qxtest::simpleDevice("Other", {qxtest::namedObject("Other src", taken)}, {}));
    ASSERT_EQ(device.status, kMidiNoError);
    EXPECT_EQ(VMIDI_AddPort("Clash", "Taken", "Taken", nullptr), kMidiIdNotUnique);
    EXPECT_EQ(VMIDI_GetPortCount("Clash"), 0);
}

TEST_F(VMidiLib, RemovesOnePortAllPortsOfAnAppIdOrNothing)
{
    for (const char* name : {"R 1", "R 2", "R 3"})
        ASSERT_EQ(VMIDI_AddPort("Rem", name, name, nullptr), VMIDI_OK);
    ASSERT_EQ(VMIDI_AddPort("Stay", "S", "S", nullptr), VMIDI_OK);
    const int sources = midiGetNumberOfSources();
    EXPECT_EQ(VMIDI_RemovePort("Rem", -2), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_RemovePort("Rem", 3), VMIDI_ERR_NO_SUCH_PORT);
    EXPECT_EQ(VMIDI_RemovePort("Rem", 1), VMIDI_OK);
    EXPECT_STREQ(info("Rem", 1).inputName, "R 3");
    EXPECT_EQ(midiGetNumberOfSources(), sources - 1);
    EXPECT_EQ(VMIDI_RemovePort("Rem", -1), VMIDI_OK);
    EXPECT_EQ(VMIDI_GetPortCount("Rem"), 0);
    EXPECT_EQ(midiGetNumberOfSources(), sources - 3);
    EXPECT_EQ(VMIDI_RemovePort("Rem", -1), VMIDI_ERR_NO_SUCH_PORT);
    EXPECT_EQ(VMIDI_GetPortCount("Stay"), 1);
}

TEST_F(VMidiLib, ConnectsOnlyTheSidesAPortHas)
{
    ASSERT_EQ(VMIDI_AddPort("Con", nullptr, "Dest only", nullptr), VMIDI_OK);
    Received got;
    VMIDI_HANDLE_TYPE* handle = nullptr;
    EXPECT_EQ(VMIDI_Connect("Con", 0, 0, nullptr, nullptr, &handle), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_Connect("Con", 0, 4, nullptr, nullptr, &handle), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_Connect("Con", 0, 2, nullptr, nullptr, &handle), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_Connect("Con", 0, 1, nullptr, nullptr, nullptr), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_Connect("Con", 1, 1, nullptr, nullptr, &handle), VMIDI_ERR_NO_SUCH_PORT);
    EXPECT_EQ(VMIDI_Connect("Con", 0, 1, nullptr, nullptr, &handle), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(VMIDI_Connect("Con", 0, 3, Received::callback, &got, &handle), VMIDI_OK);
    EXPECT_EQ(handle, reinterpret_cast<VMIDI_HANDLE_TYPE*>(port("Con", 0)));
    // Only receiving was enabled.
    unsigned char note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(VMIDI_Send(handle, note, 3), VMIDI_ERR_NOT_OPEN_FOR_OUTPUT);
}

TEST_F(VMidiLib, SendsOnlyOnALiveConnectedPortWithValidData)
{
    ASSERT_EQ(VMIDI_AddPort("Snd", "Out", nullptr, nullptr), VMIDI_OK);
    VMIDI_HANDLE_TYPE* handle = nullptr;
    unsigned char note[] = {0x90, 0x40, 0x7F};
    ASSERT_EQ(VMIDI_Connect("Snd", 0, 1, nullptr, nullptr, &handle), VMIDI_OK);
    EXPECT_EQ(VMIDI_Send(handle, nullptr, 3), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_Send(handle, note, -1), VMIDI_ERR_INVALID_PARAMETER);
    EXPECT_EQ(VMIDI_Send(handle, note, 0), VMIDI_OK);
    EXPECT_EQ(VMIDI_Disconnect(handle, 1), VMIDI_OK);
    EXPECT_EQ(VMIDI_Send(handle, note, 3), VMIDI_ERR_NOT_OPEN_FOR_OUTPUT);
    EXPECT_EQ(VMIDI_Disconnect(handle, 7), VMIDI_OK);
    ASSERT_EQ(VMIDI_RemovePort("Snd", 0), VMIDI_OK);
    EXPECT_EQ(VMIDI_Send(handle, note, 3), VMIDI_ERR_INVALID_HANDLE);
    EXPECT_EQ(VMIDI_Disconnect(handle, 1), VMIDI_ERR_INVALID_HANDLE);
    int local = 0;
    EXPECT_EQ(VMIDI_Send(reinterpret_cast<VMIDI_HANDLE_TYPE*>(&local), note, 3), VMIDI_ERR_INVALID_HANDLE);
}

TEST_F(VMidiLib, WhatItSendsReachesAProgramListeningToTheSource)
{
    ASSERT_EQ(VMIDI_AddPort("E2E", "Pub", nullptr, nullptr), VMIDI_OK);
    VMIDI_HANDLE_TYPE* handle = nullptr;
    ASSERT_EQ(VMIDI_Connect("E2E", 0, 1, nullptr, nullptr, &handle), VMIDI_OK);
    Peer peer;
    peer.listen(port("E2E", 0)->source);

    midiTestSetHostTime(5000);
    unsigned char one[] = {0xC0, 0x05};
    ASSERT_EQ(VMIDI_Send(handle, one, 2), VMIDI_OK);
    unsigned char three[] = {0x90, 0x40, 0x7F, 0x90, 0x41, 0x7F, 0x80, 0x40, 0x00};
    ASSERT_EQ(VMIDI_Send(handle, three, 9), VMIDI_OK);
    std::vector<unsigned char> sysex(10000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    ASSERT_EQ(VMIDI_Send(handle, sysex.data(), static_cast<int>(sysex.size())), VMIDI_OK);
    ASSERT_TRUE(midiTestFlush());
    midiTestUseRealHostTime();

    const std::vector<qxtest::ReadCall> calls = peer.heard.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].packets, (std::vector<Packet>{{5000, {0xC0, 0x05}}}));
    EXPECT_EQ(calls[1].packets, (std::vector<Packet>{{5000, {0x90, 0x40, 0x7F}}, {5000, {0x90, 0x41, 0x7F}}, {5000, {0x80, 0x40, 0x00}}}));
    ASSERT_EQ(calls[2].packets.size(), 1u);
    EXPECT_EQ(calls[2].packets[0].bytes, sysex);
}

TEST_F(VMidiLib, AMessageLongerThanOnePacketArrivesWhole)
{
    ASSERT_EQ(VMIDI_AddPort("Big", "Big", nullptr, nullptr), VMIDI_OK);
    VMIDI_HANDLE_TYPE* handle = nullptr;
    ASSERT_EQ(VMIDI_Connect("Big", 0, 1, nullptr, nullptr, &handle), VMIDI_OK);
    Peer peer;
    peer.listen(port("Big", 0)->source);
    // A packet holds at most 65535 bytes; the per-thread buffer is reused for the second.
    std::vector<unsigned char> big(70000, 0x22);
    big.front() = 0xF0;
    big.back() = 0xF7;
    std::vector<unsigned char> largest(65535, 0x33);
    largest.front() = 0xF0;
    largest.back() = 0xF7;
    EXPECT_EQ(VMIDI_Send(handle, big.data(), static_cast<int>(big.size())), VMIDI_OK);
    EXPECT_EQ(VMIDI_Send(handle, largest.data(), static_cast<int>(largest.size())), VMIDI_OK);
    ASSERT_TRUE(midiTestFlush());
    std::vector<unsigned char> all;
    for (const Packet& packet : peer.heard.packets())
        all.insert(all.end(), packet.bytes.begin(), packet.bytes.end());
    std::vector<unsigned char> expected = big;
    expected.insert(expected.end(), largest.begin(), largest.end());
    EXPECT_EQ(all, expected);
}

TEST_F(VMidiLib, WhatAProgramSendsToTheDestinationReachesTheCallbackPacketByPacket)
{
    ASSERT_EQ(VMIDI_AddPort("E2E", nullptr, "Sink", nullptr), VMIDI_OK);
    Received got;
    VMIDI_HANDLE_TYPE* handle = nullptr;
    Peer peer;
    const MidiEndpointRef destination = port("E2E", 0)->destination;
    // Not yet connected: nothing is delivered.
    ASSERT_EQ(peer.send(destination, {{0xF8}}), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_TRUE(got.texts().empty());

    ASSERT_EQ(VMIDI_Connect("E2E", 0, 2, Received::callback, &got, &handle), VMIDI_OK);
    ASSERT_EQ(peer.send(destination, {{0x90, 0x40, 0x7F}, {}, {0xB0, 0x07, 0x10}, {0xF8}}), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(got.texts(), (std::vector<std::string>{"90 40 7F", "B0 07 10", "F8"}));
    EXPECT_EQ(got.handles.front(), handle);

    ASSERT_EQ(VMIDI_Disconnect(handle, 2), VMIDI_OK);
    ASSERT_EQ(peer.send(destination, {{0xF8}}), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(got.texts().size(), 3u);
}

// Sends back on its own port whatever its port receives.
struct Echo {
    static int callback(VMIDI_HANDLE_TYPE* handle, unsigned char* data, int length, void*)
    {
        return VMIDI_Send(handle, data, length);
    }
};

TEST_F(VMidiLib, AnAnswerSentFromTheReceiveCallbackKeepsTheArrivalTime)
{
    ASSERT_EQ(VMIDI_AddPort("Echo", "Echo", "Echo", nullptr), VMIDI_OK);
    VMIDI_HANDLE_TYPE* handle = nullptr;
    ASSERT_EQ(VMIDI_Connect("Echo", 0, VMIDI_MODE_BOTH, Echo::callback, nullptr, &handle), VMIDI_OK);
    Peer peer;
    peer.listen(port("Echo", 0)->source);
    // Now is 5000; the answers go out at the times their messages arrived, earlier or later.
    midiTestSetHostTime(5000);
    qxtest::PacketListBuilder list;
    ASSERT_TRUE(list.add(1200, {0x90, 0x40, 0x7F}));
    ASSERT_TRUE(list.add(9900, {0x80, 0x40, 0x00}));
    ASSERT_EQ(midiSend(peer.out, port("Echo", 0)->destination, list.list()), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    // Outside a callback a send goes out now.
    unsigned char clock[] = {0xF8};
    ASSERT_EQ(VMIDI_Send(handle, clock, 1), VMIDI_OK);
    ASSERT_TRUE(midiTestFlush());
    midiTestUseRealHostTime();
    EXPECT_EQ(peer.heard.packets(), (std::vector<Packet>{{1200, {0x90, 0x40, 0x7F}},
                                                         {9900, {0x80, 0x40, 0x00}},
                                                         {5000, {0xF8}}}));
}

// A callback that disconnects its own port: the rest of the packet list is not delivered.
struct SelfDisconnect {
    VMIDI_HANDLE_TYPE* handle = nullptr;
    std::atomic<int> calls{0};
    static int callback(VMIDI_HANDLE_TYPE* handle, unsigned char*, int, void* user)
    {
        auto* self = static_cast<SelfDisconnect*>(user);
        self->calls.fetch_add(1);
        VMIDI_Disconnect(handle, 2);
        return 0;
    }
};

TEST_F(VMidiLib, ACallbackThatDisconnectsOrRemovesItsPortHearsNoMore)
{
    ASSERT_EQ(VMIDI_AddPort("Self", nullptr, "Sink", nullptr), VMIDI_OK);
    SelfDisconnect self;
    ASSERT_EQ(VMIDI_Connect("Self", 0, 2, SelfDisconnect::callback, &self, &self.handle), VMIDI_OK);
    Peer peer;
    ASSERT_EQ(peer.send(port("Self", 0)->destination, {{0xF8}, {0xF8}, {0xF8}}), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(self.calls.load(), 1);

    // Removing the port from inside its own callback: the port stays valid until the
    // delivery ends (ASan would see a use after free).
    struct Remover {
        static int callback(VMIDI_HANDLE_TYPE*, unsigned char*, int, void* user)
        {
            static_cast<std::atomic<int>*>(user)->fetch_add(1);
            VMIDI_RemovePort("Self", -1);
            return 0;
        }
    };
    std::atomic<int> removals{0};
    VMIDI_HANDLE_TYPE* handle = nullptr;
    ASSERT_EQ(VMIDI_Connect("Self", 0, 2, Remover::callback, &removals, &handle), VMIDI_OK);
    ASSERT_EQ(peer.send(port("Self", 0)->destination, {{0xF8}, {0xF8}}), kMidiNoError);
    ASSERT_TRUE(midiTestFlush());
    EXPECT_EQ(removals.load(), 1);
    EXPECT_EQ(VMIDI_GetPortCount("Self"), 0);
}

TEST_F(VMidiLib, FindsAPortByNameWithoutFromOrTo)
{
    ASSERT_EQ(VMIDI_AddPort("Idx", "Alpha", "Alpha", nullptr), VMIDI_OK);
    ASSERT_EQ(VMIDI_AddPort("Idx", "From Beta", "To Beta", nullptr), VMIDI_OK);
    ASSERT_EQ(VMIDI_AddPort("Idx", nullptr, "To Gamma", nullptr), VMIDI_OK);
    EXPECT_EQ(VMIDI_GetPortIndexByName("Idx", "Alpha"), 0);
    EXPECT_EQ(VMIDI_GetPortIndexByName("Idx", "Beta"), 1);
    EXPECT_EQ(VMIDI_GetPortIndexByName("Idx", "To Beta"), 1);
    EXPECT_EQ(VMIDI_GetPortIndexByName("Idx", "From Gamma"), 2);
    EXPECT_EQ(VMIDI_GetPortIndexByName("Idx", "beta"), -1);
    EXPECT_EQ(VMIDI_GetPortIndexByName("Other", "Alpha"), -1);
    EXPECT_EQ(VMIDI_GetPortIndexByName("", "Gamma"), 2);
}

TEST_F(VMidiLib, GivesErrorTextsThatStayValid)
{
    EXPECT_STREQ(VMIDI_GetErrorString(0), "OK");
    EXPECT_STREQ(VMIDI_GetErrorString(3), "port does not exist");
    EXPECT_STREQ(VMIDI_GetErrorString(18), "virtual MIDI driver version mismatch");
    EXPECT_STREQ(VMIDI_GetErrorString(-10843), "Attempt to set a non-unique kMIDIPropertyUniqueID on an object.");
    const char* first = VMIDI_GetErrorString(17);
    EXPECT_STREQ(first, "unknown VMIDI error 17");
    const char* other = VMIDI_GetErrorString(-1);
    EXPECT_STREQ(other, "unknown VMIDI error -1");
    // The first text survives later calls; a shared buffer would now read "... -1".
    EXPECT_STREQ(first, "unknown VMIDI error 17");
}

TEST(VMidiLibClient, WithoutAServiceClientNoPortIsMade)
{
    qxtest::inFreshProcess([] {
        midiTestFailNext(MidiFailStep::ClientCreate, -1);
        EXPECT_EQ(VMIDI_AddPort("NoClient", "P", "P", nullptr), kMidiNoCurrentSetup);
        EXPECT_EQ(VMIDI_GetPortCount(nullptr), 0);
        midiTestClearFailures();
        EXPECT_EQ(VMIDI_AddPort("NoClient", "P", "P", nullptr), VMIDI_OK);
        VMIDI_RemovePort("NoClient", -1);
    });
}

// ---- Threads ----

TEST(VMidiLibThreads, ErrorTextsAreStableAcrossThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 500; ++i) {
                const int code = 1000 + t * 1000 + i;
                const char* text = VMIDI_GetErrorString(code);
                const std::string expected = "unknown VMIDI error " + std::to_string(code);
                if (expected != text)
                    wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A receiver that notes calls arriving after its disconnect returned.
struct Guarded {
    std::atomic<bool> disconnected{false};
    std::atomic<int> late{0};
    std::atomic<int> calls{0};
    static int callback(VMIDI_HANDLE_TYPE*, unsigned char*, int, void* user)
    {
        auto* self = static_cast<Guarded*>(user);
        self->calls.fetch_add(1);
        if (self->disconnected.load())
            self->late.fetch_add(1);
        return 0;
    }
};

// Threads that keep editing or sending until the test ends. They pause a little after each
// step: spinning, they starved the service's receive thread and the test's own thread on a
// loaded machine (a wait for a delivery to the fixed port ran out after 10 s). They are joined
// whenever the test ends, also on a failed assertion, which used to end the process instead.
class Storm {
public:
    ~Storm() { end(); }
    template <class Step>
    void add(Step step)
    {
        m_threads.emplace_back([this, step]() mutable {
            while (!m_stop.load()) {
                step();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    void end()
    {
        m_stop.store(true);
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

TEST(VMidiLibThreads, PortsComeAndGoWhileProgramsSendAndReceive)
{
    midiTestClearFailures();
    VMIDI_RemovePort("Storm", -1);
    ASSERT_EQ(VMIDI_AddPort("Storm", "Storm fixed", "Storm fixed", nullptr), VMIDI_OK);
    const MidiEndpointRef fixedDestination = vmidilib::vmidi.getPort("Storm", 0)->destination;
    Peer peer;
    peer.listen(vmidilib::vmidi.getPort("Storm", 0)->source);
    Storm storm;

    // Another program sends to the fixed port all the time.
    storm.add([&] { peer.send(fixedDestination, {{0x90, 0x40, 0x7F}, {0xF8}}); });
    // This application sends on whatever port is there.
    storm.add([] {
        unsigned char note[] = {0x90, 0x40, 0x7F};
        VMIDI_HANDLE_TYPE* handle = nullptr;
        if (VMIDI_Connect("Storm", 0, 1, nullptr, nullptr, &handle) == VMIDI_OK)
            VMIDI_Send(handle, note, 3);
    });
    // Ports are added and removed.
    storm.add([i = 0]() mutable {
        const std::string name = "Storm " + std::to_string(i % 4);
        VMIDI_AddPort("Storm", name.c_str(), name.c_str(), nullptr);
        VMIDI_RemovePort("Storm", 1 + i % 3);
        ++i;
    });

    // Meanwhile inputs connect and disconnect; none is called after its disconnect returned.
    // Each disconnects once it is being called: with the storm paced, that keeps deliveries
    // under way at every disconnect.
    for (int round = 0; round < 200; ++round) {
        Guarded guarded;
        VMIDI_HANDLE_TYPE* handle = nullptr;
        ASSERT_EQ(VMIDI_Connect("Storm", 0, 2, Guarded::callback, &guarded, &handle), VMIDI_OK);
        const bool called = qxtest::eventually([&] { return guarded.calls.load() > 0; });
        // Disconnected before any assertion can end the test: the input is on this stack.
        ASSERT_EQ(VMIDI_Disconnect(handle, 2), VMIDI_OK);
        guarded.disconnected.store(true);
        ASSERT_TRUE(called) << "round " << round;
        std::this_thread::yield();
        EXPECT_EQ(guarded.late.load(), 0);
    }
    storm.end();
    ASSERT_TRUE(midiTestFlush());
    EXPECT_FALSE(peer.heard.packets().empty());
    // The fixed port came through it all: an input connected now gets what is sent to it.
    Guarded after;
    VMIDI_HANDLE_TYPE* handle = nullptr;
    ASSERT_EQ(VMIDI_Connect("Storm", 0, 2, Guarded::callback, &after, &handle), VMIDI_OK);
    EXPECT_EQ(peer.send(fixedDestination, {{0x90, 0x40, 0x7F}}), kMidiNoError);
    EXPECT_TRUE(midiTestFlush());
    EXPECT_EQ(after.calls.load(), 1);
    EXPECT_EQ(VMIDI_Disconnect(handle, 2), VMIDI_OK);
    EXPECT_EQ(VMIDI_RemovePort("Storm", -1), VMIDI_OK);
}

// Several threads remove all ports of one app id at once while another app's port comes and
// goes. A port one remover found may be taken out and freed by another before the first gets to
// the list, and the other app's next port may then be made at the same address: it must not be
// taken for the removed one (it would leave the list with its endpoints still published).
TEST(VMidiLibThreads, RemovingAllPortsOfAnAppIdNeverTakesAnotherAppsPort)
{
    midiTestClearFailures();
    VMIDI_RemovePort("Doomed", -1);
    VMIDI_RemovePort("Kept", -1);
    const int sources = midiGetNumberOfSources();
    const int destinations = midiGetNumberOfDestinations();
    std::atomic<bool> stop{false};
    auto remover = [&](bool adds) {
        for (int i = 0; !stop.load(); ++i) {
            if (adds) {
                const std::string name = "Doomed " + std::to_string(i % 8);
                VMIDI_AddPort("Doomed", name.c_str(), name.c_str(), nullptr);
            }
            VMIDI_RemovePort("Doomed", -1);
        }
    };
    std::vector<std::thread> removers;
    for (int t = 0; t < 4; ++t)
        removers.emplace_back(remover, t % 2 == 0);
    // The fault needs a remover to stall at the wrong moment and the freed memory to come back:
    // many rounds, each of which could show it (fewer under the slow sanitizer flavours).
    const unsigned long long end = Vesk::getHighResolutionTime() + 5000ULL * 1000000ULL;
    int lost = 0;
    for (int round = 0; round < 20000 && lost == 0 && Vesk::getHighResolutionTime() < end; ++round) {
        // This thread removes too, so that it is often the one that frees a removed port: its
        // next port is then likely to be made at the same address.
        VMIDI_RemovePort("Doomed", -1);
        if (VMIDI_AddPort("Kept", "Kept", "Kept", nullptr) != VMIDI_OK ||
            VMIDI_GetPortCount("Kept") != 1 || VMIDI_RemovePort("Kept", 0) != VMIDI_OK)
            ++lost;
    }
    stop.store(true);
    for (std::thread& t : removers)
        t.join();
    EXPECT_EQ(lost, 0);
    VMIDI_RemovePort("Doomed", -1);
    VMIDI_RemovePort("Kept", -1);
    // Every endpoint went with its port.
    EXPECT_EQ(midiGetNumberOfSources(), sources);
    EXPECT_EQ(midiGetNumberOfDestinations(), destinations);
}

// Ports are removed, one by one and all at once, while another thread adds them: a port taken
// out of the list before its endpoints exist must not leave them published once they do (the
// destination would go on calling a freed port).
TEST(VMidiLibThreads, APortRemovedWhileItIsBeingAddedLeavesNoEndpointBehind)
{
    midiTestClearFailures();
    VMIDI_RemovePort("Racing", -1);
    const int sources = midiGetNumberOfSources();
    const int destinations = midiGetNumberOfDestinations();
    std::atomic<bool> stop{false};
    std::atomic<long> removals{0};
    std::thread remover([&] {
        for (int i = 0; !stop.load(); ++i) {
            VMIDI_RemovePort("Racing", i % 2 == 0 ? 0 : -1);
            removals.fetch_add(1);
        }
    });
    ASSERT_TRUE(qxtest::eventually([&] { return removals.load() > 0; }));
    // A name comes free again only once the remover has taken its port: each port added is
    // one that races with a removal. (Endpoints left behind keep their names' unique ids taken,
    // so adding can stall: the time limit ends the loop then.)
    const unsigned long long end = Vesk::getHighResolutionTime() + qxtest::BoundMs * 1000000ULL;
    for (int i = 0, added = 0; added < 2000 && Vesk::getHighResolutionTime() < end; ++i) {
        const std::string name = "Racing " + std::to_string(i % 8);
        if (VMIDI_AddPort("Racing", name.c_str(), name.c_str(), nullptr) == VMIDI_OK)
            ++added;
    }
    stop.store(true);
    remover.join();
    VMIDI_RemovePort("Racing", -1);
    EXPECT_EQ(midiGetNumberOfSources(), sources);
    EXPECT_EQ(midiGetNumberOfDestinations(), destinations);
}

} // namespace
