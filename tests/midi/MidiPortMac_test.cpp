// Platform MIDI ports: host time, packet splitting, error texts, the process's client.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiManager.h"
#include "midi/MidiPortMac.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"
#include "tests/support/midi_alias_test_util.h"
#include "tests/support/midi_service_util.h"
#include "tests/support/midi_test_util.h"

using namespace Tr;
using qxplatform::MidiFailStep;
using qxtest::hexBytes;
using qxtest::hexText;

namespace {

// The host clock stays where the test puts it; the real one comes back afterwards.
struct ManualHostClock {
    explicit ManualHostClock(unsigned long long start) { qxplatform::midiTestSetHostTime(start); }
    ~ManualHostClock() { qxplatform::midiTestUseRealHostTime(); }
};

struct SplitPacket {
    unsigned long long time;
    std::string bytes;
    bool operator==(const SplitPacket& o) const { return time == o.time && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& out, const SplitPacket& p)
{
    return out << "{" << p.time << ", " << p.bytes << "}";
}

// Every list the splitter fills for the bytes, with the caller stamping each list where the
// previous one ended (as the output port does).
std::vector<std::vector<SplitPacket>> splitAll(const std::string& hex, int listSize,
                                               unsigned long long start,
                                               unsigned long long perByte)
{
    const qxtest::Bytes bytes = hexBytes(hex);
    std::vector<unsigned char> buffer(listSize);
    auto* list = reinterpret_cast<qxplatform::MidiPacketList*>(buffer.data());
    const unsigned char* data = bytes.data();
    int remaining = static_cast<int>(bytes.size());
    std::vector<std::vector<SplitPacket>> lists;
    while (remaining > 0) {
        const unsigned long long stamp = start + (bytes.size() - remaining) * perByte;
        if (!SplitMessageIntoMIDIPacketList(list, listSize, data, remaining, stamp, perByte))
            break;
        std::vector<SplitPacket> packets;
        for (const qxtest::Packet& p : qxtest::packetsOf(list))
            packets.push_back({p.time, hexText(p.bytes.data(), static_cast<int>(p.bytes.size()))});
        lists.push_back(packets);
    }
    return lists;
}

} // namespace

TEST(MidiHostTime, NanosAndTicksConvertThroughTheTimebase)
{
    // The stand-in's timebase is 1/1: host time is nanoseconds.
    EXPECT_EQ(appleNanosToMIDITimeStamp(320000), 320000u);
    EXPECT_EQ(appleMIDITimeStampToNanos(960000), 960000u);
    EXPECT_EQ(appleNanosToMIDITimeStamp(0), 0u);
}

TEST(MidiHostTime, TimeStampIsTheServiceClock)
{
    ManualHostClock clock(123456789);
    EXPECT_EQ(getAppleMIDITimeStamp(), 123456789u);
    qxplatform::midiTestAdvanceHostTime(1000);
    EXPECT_EQ(getAppleMIDITimeStamp(), 123457789u);
}

TEST(MidiPacketSplitting, MessagesBecomeOnePacketEachStampedPerPrecedingByte)
{
    const unsigned long long t = 1000000;
    const unsigned long long b = 320000;
    struct Case {
        const char* bytes;
        std::vector<SplitPacket> packets;
    };
    const Case cases[] = {
        {"90 3C 7F", {{t, "90 3C 7F"}}},
        {"90 3C 7F 80 3C 00", {{t, "90 3C 7F"}, {t + 3 * b, "80 3C 00"}}},
        // Real-time bytes inside a SysEx travel alone; the closing F7 stays with its piece.
        {"F0 01 02 F8 03 F7", {{t, "F0 01 02"}, {t + 3 * b, "F8"}, {t + 4 * b, "03 F7"}}},
        {"C0 05 F8 B0 07 64", {{t, "C0 05"}, {t + 2 * b, "F8"}, {t + 3 * b, "B0 07 64"}}},
        // A SysEx followed by a channel message: the next status ends the SysEx piece.
        {"F0 7E 7F F7 90 3C 7F", {{t, "F0 7E 7F F7"}, {t + 4 * b, "90 3C 7F"}}},
        // A message cut short keeps what is there.
        {"90 3C", {{t, "90 3C"}}},
        // Stray data bytes run to the next status byte; a lone byte is a packet.
        {"01 02 F8", {{t, "01 02"}, {t + 2 * b, "F8"}}},
        {"05", {{t, "05"}}},
        {"F7 90 40 00", {{t, "F7"}, {t + b, "90 40 00"}}},
        // An unfinished SysEx runs to the end.
        {"F0 01 02 03", {{t, "F0 01 02 03"}}},
    };
    for (const Case& c : cases) {
        const auto lists = splitAll(c.bytes, 272, t, b);
        ASSERT_EQ(lists.size(), 1u) << c.bytes;
        EXPECT_EQ(lists[0], c.packets) << c.bytes;
    }
}

TEST(MidiPacketSplitting, NothingRemainingGivesNothing)
{
    std::vector<unsigned char> buffer(272);
    auto* list = reinterpret_cast<qxplatform::MidiPacketList*>(buffer.data());
    const unsigned char byte = 0x90;
    const unsigned char* data = &byte;
    int remaining = 0;
    EXPECT_EQ(SplitMessageIntoMIDIPacketList(list, 272, data, remaining, 5, 1), 0);
    remaining = -3;
    EXPECT_EQ(SplitMessageIntoMIDIPacketList(list, 272, data, remaining, 5, 1), 0);
    EXPECT_EQ(data, &byte);
}

TEST(MidiPacketSplitting, AFullListLeavesTheRestForTheNextWithRisingStamps)
{
    // 10 notes of 3 bytes in lists of 4 + 3 * 13 bytes: three packets per list.
    std::string notes;
    for (int i = 0; i < 10; ++i)
        notes += "90 3C 7F ";
    const auto lists = splitAll(notes, 4 + 3 * 13, 0, 320000);
    ASSERT_EQ(lists.size(), 4u);
    unsigned long long expected = 0;
    int packets = 0;
    for (const auto& list : lists) {
        for (const SplitPacket& p : list) {
            EXPECT_EQ(p.time, expected);
            EXPECT_EQ(p.bytes, "90 3C 7F");
            expected += 3 * 320000;
            ++packets;
        }
    }
    EXPECT_EQ(packets, 10);
    EXPECT_EQ(lists[0].size(), 3u);
    EXPECT_EQ(lists[3].size(), 1u);
}

TEST(MidiPacketSplitting, APieceLargerThanTheListIsCutToFit)
{
    // A SysEx of 100 bytes in lists with room for 40 data bytes: pieces of 40, 40, 20, each
    // list stamped where the previous one ended.
    std::string sysex = "F0 ";
    for (int i = 0; i < 98; ++i)
        sysex += "11 ";
    sysex += "F7";
    const auto lists = splitAll(sysex, 4 + 10 + 40, 7, 2);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0].size(), 1u);
    EXPECT_EQ(lists[0][0].time, 7u);
    EXPECT_EQ(lists[1][0].time, 7u + 40 * 2);
    EXPECT_EQ(lists[2][0].time, 7u + 80 * 2);
    EXPECT_EQ(lists[0][0].bytes.substr(0, 2), "F0");
    EXPECT_EQ(lists[2][0].bytes.size(), 20u * 3 - 1);
    EXPECT_EQ(lists[2][0].bytes.substr(lists[2][0].bytes.size() - 2), "F7");
}

TEST(MidiPacketSplitting, TheMutableFormAdvancesTheCallersPointer)
{
    unsigned char bytes[] = {0x90, 0x3C, 0x7F, 0xF8};
    unsigned char* data = bytes;
    int remaining = 4;
    std::vector<unsigned char> buffer(4 + 13 + 3);  // room for the note only
    auto* list = reinterpret_cast<qxplatform::MidiPacketList*>(buffer.data());
    EXPECT_EQ(SplitMessageIntoMIDIPacketList(list, static_cast<int>(buffer.size()), data,
                                             remaining, 0, 0),
              1);
    EXPECT_EQ(data, bytes + 3);
    EXPECT_EQ(remaining, 1);
    EXPECT_EQ(list->numPackets, 1u);
}

TEST(MidiErrorText, ServiceCodesHaveTheirTextsOthersTheirNumber)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {-10843, "Attempt to set a non-unique kMIDIPropertyUniqueID on an object."},
        {-10842, "The requested object does not exist."},
        {-10841, "A driver is calling a non-I/O function in the server from a thread other "
                 "than the server's main thread."},
        {-10840, "Unable to read the saved state."},
        {-10839, "Unable to start MIDIServer."},
        {-10838, "Communication with MIDIServer failed."},
        {-10837, "Internal error; there is no current MIDI setup object."},
        {-10836, "Attempt to set a property with a value not of the correct type."},
        {-10835, "Attempt to query a property not set on the object."},
        {-10834, "An invalid MIDIEndpointRef was passed."},
        {-10833, "Attempt to close a non-existant connection."},
        {-10832, "A source endpoint was passed to a function expecting a destination, or "
                 "vice versa."},
        {-10831, "An invalid MIDIPortRef was passed."},
        {-10830, "An invalid MIDIClientRef was passed."},
        {-10844, "MIDI ERROR -10844"},
        {-10829, "MIDI ERROR -10829"},
        {0, "MIDI ERROR 0"},
        {-50, "MIDI ERROR -50"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(midiGetErrorText(c.code).c_str(), c.text) << c.code;
}

TEST(MidiGlobalClient, OneClientForTheProcessSharedWithTheManager)
{
    const qxplatform::MidiClientRef client = MidiMacFactory::GetGlobalMidiClientRef();
    ASSERT_NE(client, 0u);
    EXPECT_EQ(MidiMacFactory::GetGlobalMidiClientRef(), client);
    EXPECT_EQ(MidiManager::getSharedMIDIClientRef(), client);
    EXPECT_EQ(qxplatform::midiTestLiveClients("Vesk MIDI subsystem"), 1);
}

TEST(MidiGlobalClient, AFailedCreationGivesZeroAndTheNextCallTriesAgain)
{
    qxtest::inFreshProcess([] {
        qxplatform::midiTestFailNext(MidiFailStep::ClientCreate, 1);
        EXPECT_EQ(MidiMacFactory::GetGlobalMidiClientRef(), 0u);
        EXPECT_EQ(qxplatform::midiTestLiveClients("Vesk MIDI subsystem"), 0);
        const qxplatform::MidiClientRef client = MidiManager::getSharedMIDIClientRef();
        EXPECT_NE(client, 0u);
        EXPECT_EQ(MidiMacFactory::GetGlobalMidiClientRef(), client);
        EXPECT_EQ(qxplatform::midiTestLiveClients("Vesk MIDI subsystem"), 1);
    });
}

TEST(MidiHostTime, WithoutATimebaseConversionsGiveZeroUntilItCanBeObtained)
{
    qxtest::inFreshProcess([] {
        qxplatform::midiTestFailNext(MidiFailStep::HostTimebase, 2);
        EXPECT_EQ(appleNanosToMIDITimeStamp(320000), 0u);
        EXPECT_EQ(appleMIDITimeStampToNanos(320000), 0u);
        EXPECT_EQ(appleNanosToMIDITimeStamp(320000), 320000u);
        EXPECT_EQ(appleMIDITimeStampToNanos(320000), 320000u);
        // Kept once obtained: a later failure of the timebase changes nothing.
        qxplatform::midiTestFailNext(MidiFailStep::HostTimebase, -1);
        EXPECT_EQ(appleNanosToMIDITimeStamp(5), 5u);
        qxplatform::midiTestClearFailures();
    });
}

// ---- Names and identity ----

TEST(MidiPortNaming, NamesAreBuiltFromDisplayNameNameModelAndManufacturer)
{
    const struct {
        const char* display;
        const char* name;
        const char* model;
        const char* maker;
        const char* expected;
    } cases[] = {
        // The generic display name gives way to model and name.
        {"USB MIDI Device", "Port 1", "KeyStation", "", "KeyStation Port 1"},
        {"USB MIDI Device", "Port 1", "", "", "Port 1"},
        {"USB MIDI Device", "", "KeyStation", "", "KeyStation"},
        {"", "", "", "", ""},
        // A model that already holds the name is not put in front of it.
        {"", "Keys", "KEYS Pro", "", "Keys"},
        {"", "KeyStation 49", "keystation", "", "keystation KeyStation 49"},
        {"", "Port", "KeyStation Port", "", "Port"},
        {"USB MIDI Device USB MIDI Device", "Port 1", "KS", "", "KS Port 1"},
        // The manufacturer goes from the front, the end and the middle; doubled words once.
        {"Maker Synth Synth", "Synth", "", "Maker", "Synth"},
        {"Synth Maker", "", "", "Maker", "Synth"},
        {"Big Maker Synth", "", "", "Maker", "Big Synth"},
        {"Maker", "", "", "Maker", "Maker"},
        {"Keys Keys Keys", "Keys", "", "", "Keys"},
        {"Pro Pro Keys", "", "Pro", "", "Pro Keys"},
        // Left alone: name, model and display name agree, or display is model + name.
        {"Synth", "Synth", "Synth", "Maker", "Synth"},
        {"Maker Keys", "Keys", "Maker", "Maker", "Maker Keys"},
        {"Maker Keys Keys", "Keys", "Maker", "Maker", "Keys"},
        // Blanks: trimmed, two blanks become one (in one pass).
        {"  Keys   In  ", "", "", "", "Keys  In"},
        {"USB MIDI Device 2", "", "", "", "2"},
        // Byte-exact matching of the generic text and the manufacturer.
        {"usb midi device", "", "", "", "usb midi device"},
        {"maker Synth", "", "", "Maker", "maker Synth"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(MidiMacFactory::BuildPortName(c.display, c.name, c.model, c.maker).c_str(),
                     c.expected)
            << c.display << " | " << c.name << " | " << c.model << " | " << c.maker;
    }
}

TEST(MidiPortNaming, RemovingDuplicateOccurrencesKeepsTheLast)
{
    const struct {
        const char* text;
        const char* word;
        const char* expected;
    } cases[] = {
        {"Synth Synth", "Synth", " Synth"},
        {"A Synth B Synth C Synth", "Synth", "A  B  C Synth"},
        {"Synth", "Synth", "Synth"},
        {"Keys", "Synth", "Keys"},
        {"aaa", "aa", "a"},
        {"Synth", "", "Synth"},
        {"synth Synth", "Synth", "synth Synth"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(removeDuplicateOccurences(c.text, c.word).c_str(), c.expected) << c.text;
}

TEST(MidiPortNaming, ManufacturerSuffix)
{
    EXPECT_STREQ(MidiMacFactory::GetNameManufacturerSuffix("Vesk").c_str(), " (Vesk)");
    EXPECT_STREQ(MidiMacFactory::GetNameManufacturerSuffix("").c_str(), "");
}

namespace {

qxplatform::MidiObjectInfo endpoint(const char* name, std::optional<std::int32_t> uniqueId,
                                    const char* displayName = nullptr)
{
    qxplatform::MidiObjectInfo info = qxtest::namedObject(name, uniqueId);
    if (displayName)
        info.displayName = displayName;
    return info;
}

// The factory's descriptor of the source or destination with the given reference.
std::unique_ptr<MidiDeviceDescriptor> descriptorOf(int direction, qxplatform::MidiEndpointRef ref)
{
    const int count = direction ? qxplatform::midiGetNumberOfSources()
                                : qxplatform::midiGetNumberOfDestinations();
    for (int i = 0; i < count; ++i) {
        const auto at = direction ? qxplatform::midiGetSource(i) : qxplatform::midiGetDestination(i);
        if (at == ref)
            return std::unique_ptr<MidiDeviceDescriptor>(
                MidiMacFactory::instance()->CreateDescriptor(direction, i));
    }
    return nullptr;
}

} // namespace

TEST(MidiMacFactory, DescriptorsCarryIndexNameAndUniqueIds)
{
    qxplatform::MidiDeviceInfo info;
    info.properties = endpoint("Keys Device", 0x1A2B3C4D);
    info.properties.manufacturer = "Maker";
    info.entities.resize(2);
    info.entities[0].properties = endpoint("Entity A", 0x00000042);
    info.entities[0].sources = {endpoint("Keys In", 0x7F000001, "Maker Keys In")};
    // Without a unique id of its own the endpoint takes its entity's.
    info.entities[0].destinations = {endpoint("Keys Out", std::nullopt)};
    info.entities[1].properties = endpoint("Entity B", std::nullopt);
    // Neither endpoint nor entity has one; -1 counts as none.
    info.entities[1].sources = {endpoint("Pads", std::nullopt)};
    info.entities[1].destinations = {endpoint("Lights", -1)};
    qxtest::ScopedMidiDevice device(info);
    ASSERT_EQ(device.status, qxplatform::kMidiNoError);

    MidiMacFactory* factory = MidiMacFactory::instance();
    const struct {
        int direction;
        qxplatform::MidiEndpointRef ref;
        const char* name;
        const char* serial;
    } cases[] = {
        {1, device.source(0), "Keys In", "7F000001"},
        {0, device.destination(0), "Keys Out", "00000042"},
        {1, device.source(1), "Pads", ""},
        {0, device.destination(1), "Lights", ""},
    };
    for (const auto& c : cases) {
        auto d = descriptorOf(c.direction, c.ref);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_STREQ(d->GetName().c_str(), c.name);
        EXPECT_STREQ(d->getSerial().c_str(), c.serial) << c.name;
        EXPECT_STREQ(d->getInterface().c_str(), "1A2B3C4D") << c.name;
        EXPECT_EQ(d->getFactory(), factory);
        EXPECT_EQ(d->getDirection(), c.direction);
        EXPECT_STREQ(d->getManufacturer().c_str(), "");
        EXPECT_STREQ(d->getPublicName().c_str(), "");
        const auto at = c.direction ? qxplatform::midiGetSource(d->getDeviceId())
                                    : qxplatform::midiGetDestination(d->getDeviceId());
        EXPECT_EQ(at, c.ref) << c.name;
    }
    EXPECT_EQ(factory->CreateDescriptor(1, qxplatform::midiGetNumberOfSources()), nullptr);
    EXPECT_EQ(factory->CreateDescriptor(0, -1), nullptr);
}

TEST(MidiMacFactory, CountsTypeAndDevices)
{
    MidiMacFactory* factory = MidiMacFactory::instance();
    EXPECT_EQ(factory->GetType(), 0x4944494Du);
    EXPECT_STREQ(factory->GetTypeName(1).c_str(), "MIDI Input");
    EXPECT_STREQ(factory->GetTypeName(0).c_str(), "MIDI Output");
    const int sources = factory->GetNumDevs(1);
    const int destinations = factory->GetNumDevs(0);
    {
        qxtest::ScopedMidiDevice device(qxtest::simpleDevice(
            "Counted", {endpoint("C In", std::nullopt)},
            {endpoint("C Out 1", std::nullopt), endpoint("C Out 2", std::nullopt)}));
        // Asked of the service at once, not of the cache.
        EXPECT_EQ(factory->GetNumDevs(1), sources + 1);
        EXPECT_EQ(factory->GetNumDevs(0), destinations + 2);
        auto d = descriptorOf(1, device.source());
        ASSERT_NE(d, nullptr);
        std::unique_ptr<MidiDeviceBase> in(factory->CreateDevice(d.get()));
        ASSERT_NE(dynamic_cast<MidiInputMac*>(in.get()), nullptr);
        EXPECT_FALSE(in->isOpen());
        EXPECT_NE(in->GetDescriptor(), d.get());  // a clone
        EXPECT_TRUE(in->GetDescriptor()->isEqual(d.get()));
        auto o = descriptorOf(0, device.destination(1));
        std::unique_ptr<MidiDeviceBase> out(factory->CreateDevice(o.get()));
        ASSERT_NE(dynamic_cast<MidiOutputMac*>(out.get()), nullptr);
        EXPECT_EQ(static_cast<MidiOutputMac*>(out.get())->getPortRef(), 0u);
    }
    EXPECT_EQ(factory->GetNumDevs(1), sources);
    EXPECT_EQ(factory->CreateDevice(nullptr), nullptr);
}

TEST(MidiMacFactory, TheCachedListFollowsAPlugRightAfterAQuery)
{
    MidiMacFactory* factory = MidiMacFactory::instance();
    Vesk::VStringList before;
    factory->GetDeviceList(1, before);
    EXPECT_EQ(before.getText().contains("Quick Plug"), false);
    // Well within the cache's lifetime: the list must still show the new source.
    qxtest::ScopedMidiDevice device(
        qxtest::simpleDevice("Quick", {endpoint("Quick Plug", std::nullopt)}, {}));
    Vesk::VStringList after;
    factory->GetDeviceList(1, after);
    EXPECT_TRUE(after.contains("Quick Plug", 0));
}

TEST(MidiMacFactory, PropertyReadersGiveDefaultsForMissingProperties)
{
    qxtest::ScopedMidiDevice device(
        qxtest::simpleDevice("Props", {endpoint("Props In", 1234)}, {}));
    EXPECT_STREQ(GetMidiStringProperty(device.source(), qxplatform::MidiProperty::Name).c_str(),
                 "Props In");
    EXPECT_STREQ(GetMidiStringProperty(device.source(), qxplatform::MidiProperty::Model).c_str(), "");
    EXPECT_STREQ(GetMidiStringProperty(0, qxplatform::MidiProperty::Name).c_str(), "");
    EXPECT_EQ(GetMidiIntegerProperty(device.source(), qxplatform::MidiProperty::UniqueId, -7), 1234);
    EXPECT_EQ(GetMidiIntegerProperty(device.source(), qxplatform::MidiProperty::MaxSysExSpeed, -7), -7);
    EXPECT_EQ(GetMidiIntegerProperty(0, qxplatform::MidiProperty::UniqueId, -7), -7);
}

// ---- Devices ----

namespace {

// One fake device with a source and a destination, and closed devices of the factory for them.
struct MacPorts {
    explicit MacPorts(const char* stem = "Fake")
        : name(std::string(stem) + " " + std::to_string(++counter)),
          device(qxtest::simpleDevice(name, {endpoint((name + " In").c_str(), std::nullopt)},
                                      {endpoint((name + " Out").c_str(), std::nullopt)}))
    {
        auto in = descriptorOf(1, device.source());
        auto out = descriptorOf(0, device.destination());
        if (in)
            input.reset(static_cast<MidiInputMac*>(MidiMacFactory::instance()->CreateDevice(in.get())));
        if (out)
            output.reset(
                static_cast<MidiOutputMac*>(MidiMacFactory::instance()->CreateDevice(out.get())));
        if (input)
            input->setDataListener(&heard);
    }
    ~MacPorts()
    {
        input.reset();
        output.reset();
    }
    void inject(const std::string& hex)
    {
        const qxtest::Bytes bytes = hexBytes(hex);
        ASSERT_EQ(qxplatform::midiTestInjectAtSource(device.source(), bytes.data(), bytes.size()),
                  qxplatform::kMidiNoError);
    }
    // The sent packets as "time: bytes", times relative to base.
    std::vector<SplitPacket> sent(unsigned long long base = 0)
    {
        std::vector<SplitPacket> packets;
        for (const auto& p : qxplatform::midiTestTakeSent(device.destination()))
            packets.push_back(
                {p.timeStamp - base, hexText(p.bytes.data(), static_cast<int>(p.bytes.size()))});
        return packets;
    }
    int send(const std::string& hex)
    {
        const qxtest::Bytes bytes = hexBytes(hex);
        return output->send(MIDIMessage(bytes.data(), static_cast<int>(bytes.size())));
    }

    static inline std::atomic<int> counter{0};
    std::string name;
    qxtest::ScopedMidiDevice device;
    qxtest::MessageRecorder heard;
    std::unique_ptr<MidiInputMac> input;
    std::unique_ptr<MidiOutputMac> output;
};

std::string joined(const Vesk::VStringList& list)
{
    std::string out;
    for (int i = 0; i < list.getCount(); ++i)
        out += std::string(i ? "|" : "") + list[i].c_str();
    return out;
}

} // namespace

TEST(MidiInputMac, BytesAtTheSourceReachTheParserSplitIntoMessages)
{
    MacPorts ports;
    ASSERT_TRUE(ports.input);
    Vesk::VStringList errors;
    ASSERT_EQ(ports.input->Open(&errors), 1) << joined(errors);
    EXPECT_EQ(ports.input->getHandle(),
              reinterpret_cast<void*>(static_cast<std::uintptr_t>(ports.device.source())));
    EXPECT_NE(ports.input->getPortRef(), 0u);
    ports.inject("90 3C 7F 3E 7F F0 01 02");
    ports.inject("03 F7 C0 05");
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(ports.heard.texts(),
              (std::vector<std::string>{"90 3C 7F", "90 3E 7F", "F0 01 02 03 F7", "C0 05"}));
    for (const auto& m : ports.heard.heard())
        EXPECT_EQ(m.timestamp, 0u);  // the packets' own stamps are not passed on

    // Every packet of a list goes to the parser in order.
    qxtest::PacketListBuilder list;
    ASSERT_TRUE(list.add(5, hexBytes("B0 07")));
    ASSERT_TRUE(list.add(6, hexBytes("64")));
    ASSERT_TRUE(list.add(7, hexBytes("F8")));
    ports.heard.clear();
    ASSERT_EQ(qxplatform::midiTestInjectPacketList(ports.device.source(), list.list()),
              qxplatform::kMidiNoError);
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(ports.heard.texts(), (std::vector<std::string>{"B0 07 64", "F8"}));

    ports.input->Close();
    EXPECT_FALSE(ports.input->isOpen());
    EXPECT_EQ(ports.input->getPortRef(), 0u);
    ports.heard.clear();
    ports.inject("90 40 7F");
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_TRUE(ports.heard.texts().empty());

    // Opened again, it receives again.
    ASSERT_EQ(ports.input->Open(nullptr), 1);
    ports.inject("90 41 7F");
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(ports.heard.texts(), (std::vector<std::string>{"90 41 7F"}));
}

TEST(MidiInputMac, AVanishedSourceFailsTheOpenWithItsNameAndLeavesTheDeviceClosed)
{
    MacPorts ports("Gone");
    ASSERT_TRUE(ports.input && ports.output);
    // Another device removed first would move the index; removing this one leaves nothing
    // at its index when it was the last.
    ASSERT_EQ(qxplatform::midiTestRemoveDevice(ports.device.added.device), qxplatform::kMidiNoError);
    ports.device.status = qxplatform::kMidiObjectNotFound;  // already unplugged
    const int sources = qxplatform::midiGetNumberOfSources();
    ASSERT_GE(ports.input->GetDescriptor()->getDeviceId(), sources);
    Vesk::VStringList errors;
    EXPECT_EQ(ports.input->Open(&errors), 0);
    EXPECT_FALSE(ports.input->isOpen());
    EXPECT_EQ(ports.input->getPortRef(), 0u);
    EXPECT_EQ(joined(errors), "Cannot open MIDI input device \"" + ports.name + " In\":");
    errors.clear();
    EXPECT_EQ(ports.output->Open(&errors), 0);
    EXPECT_FALSE(ports.output->isOpen());
    EXPECT_EQ(joined(errors), "Cannot open MIDI output device \"" + ports.name + " Out\":");
    // Without an error list the failure is only the result.
    EXPECT_EQ(ports.input->Open(nullptr), 0);
}

TEST(MidiInputMac, ServiceErrorsGiveTheirTextAndLeaveNoPortBehind)
{
    const struct {
        MidiFailStep step;
        int status;
        const char* text;
    } cases[] = {
        {MidiFailStep::InputPortCreate, 0, "Communication with MIDIServer failed."},
        {MidiFailStep::ConnectSource, 0, "Communication with MIDIServer failed."},
        {MidiFailStep::ConnectSource, qxplatform::kMidiUnknownEndpoint,
         "An invalid MIDIEndpointRef was passed."},
        {MidiFailStep::InputPortCreate, -4711, "MIDI ERROR -4711"},
    };
    MacPorts ports;
    for (const auto& c : cases) {
        qxplatform::midiTestFailNext(c.step, 1, c.status);
        Vesk::VStringList errors;
        EXPECT_EQ(ports.input->Open(&errors), 0) << c.text;
        EXPECT_FALSE(ports.input->isOpen());
        EXPECT_EQ(ports.input->getPortRef(), 0u);
        EXPECT_EQ(joined(errors), c.text);
    }
    // The port made before a failed connection was disposed: nothing arrives, and the next
    // open works.
    ports.inject("90 3C 7F");
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_TRUE(ports.heard.texts().empty());
    ASSERT_EQ(ports.input->Open(nullptr), 1);
    ports.inject("90 3C 7F");
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(ports.heard.texts(), (std::vector<std::string>{"90 3C 7F"}));
}

TEST(MidiOutputMac, AFailedPortCreationReadsWithTwoColons)
{
    MacPorts ports("Busy");
    qxplatform::midiTestFailNext(MidiFailStep::OutputPortCreate, 1);
    Vesk::VStringList errors;
    EXPECT_EQ(ports.output->Open(&errors), 0);
    EXPECT_FALSE(ports.output->isOpen());
    EXPECT_EQ(joined(errors), "Cannot open MIDI output device \"" + ports.name +
                                  " Out\":: Communication with MIDIServer failed.");
    EXPECT_EQ(ports.send("90 3C 7F"), 0);
    EXPECT_TRUE(ports.sent().empty());
}

TEST(MidiOutputMac, MessagesArePacedAtTheCableRate)
{
    const unsigned long long b = 320000;      // one byte on the cable, in host time
    const unsigned long long T = 5000000000;  // "now" of the test clock
    struct Step {
        unsigned long long advance;  // clock moved before the send
        const char* bytes;
        std::vector<SplitPacket> packets;  // times relative to T
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"back to back on an idle port",
         {{0, "90 3C 7F", {{0, "90 3C 7F"}}}, {0, "80 3C 00", {{3 * b, "80 3C 00"}}}}},
        {"a real-time byte inside a SysEx",
         {{0, "F0 01 02 F8 03 F7", {{0, "F0 01 02"}, {3 * b, "F8"}, {4 * b, "03 F7"}}}}},
        {"an idle cable starts at once",
         {{0, "C0 05", {{0, "C0 05"}}}, {10 * b, "C0 06", {{10 * b, "C0 06"}}}}},
        {"a message sent while the cable is busy waits for the end of the previous one",
         {{0, "F0 01 02 03 04 05 06 F7", {{0, "F0 01 02 03 04 05 06 F7"}}},
          {2 * b, "90 3C 7F", {{8 * b, "90 3C 7F"}}}}},
        {"several messages in one record",
         {{0, "90 3C 7F 80 3C 00", {{0, "90 3C 7F"}, {3 * b, "80 3C 00"}}},
          {0, "F8", {{6 * b, "F8"}}}}},
    };
    for (const auto& c : cases) {
        ManualHostClock clock(T);
        MacPorts ports("Paced");
        ASSERT_EQ(ports.output->Open(nullptr), 1);
        EXPECT_EQ(ports.output->getTimePerByte(), b);
        unsigned long long now = T;
        for (const Step& step : c.steps) {
            now += step.advance;
            qxplatform::midiTestSetHostTime(now);
            EXPECT_EQ(ports.send(step.bytes), 1) << c.what;
            EXPECT_EQ(ports.sent(T), step.packets) << c.what << ": " << step.bytes;
        }
    }
}

TEST(MidiOutputMac, TheClocksFirstValueZeroIsAnOrdinaryTime)
{
    // The in-process clock may start at 0: a next free time of 0 must not read as "never".
    ManualHostClock clock(0);
    MacPorts ports;
    ASSERT_EQ(ports.output->Open(nullptr), 1);
    EXPECT_EQ(ports.send("90 3C 7F"), 1);
    EXPECT_EQ(ports.send("80 3C 00"), 1);
    EXPECT_EQ(ports.sent(), (std::vector<SplitPacket>{{0, "90 3C 7F"}, {960000, "80 3C 00"}}));
    EXPECT_EQ(ports.output->getNextFreeTime(), 1920000u);
}

TEST(MidiOutputMac, ALongSysExSpansSeveralListsWithRisingStamps)
{
    const unsigned long long b = 320000;
    const unsigned long long T = 1000;
    ManualHostClock clock(T);
    MacPorts ports;
    ASSERT_EQ(ports.output->Open(nullptr), 1);
    // 600 bytes, a timing clock after every 4 data bytes: some 150 packets, whose headers
    // alone exceed the 272 bytes of room beyond the message, so several lists go out.
    std::string hex = "F0";
    qxtest::Bytes expectedBytes{0xF0};
    int packets = 1;
    while (expectedBytes.size() < 598) {
        for (int i = 0; i < 4; ++i) {
            hex += " 11";
            expectedBytes.push_back(0x11);
        }
        hex += " F8";
        expectedBytes.push_back(0xF8);
        packets += 2;
    }
    hex += " F7";
    expectedBytes.push_back(0xF7);
    ASSERT_GT(static_cast<int>(qxplatform::kMidiPacketListHeaderSize) +
                  packets * static_cast<int>(qxplatform::kMidiPacketHeaderSize),
              MidiOutputMac::ListOverhead);

    EXPECT_EQ(ports.send(hex), 1);
    const auto sent = qxplatform::midiTestTakeSent(ports.device.destination());
    qxtest::Bytes bytes;
    unsigned long long previous = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        // Each packet starts where the bytes before it have left the cable.
        EXPECT_EQ(sent[i].timeStamp, T + bytes.size() * b) << i;
        if (i) {
            EXPECT_GT(sent[i].timeStamp, previous) << i;
        }
        previous = sent[i].timeStamp;
        bytes.insert(bytes.end(), sent[i].bytes.begin(), sent[i].bytes.end());
    }
    EXPECT_EQ(bytes, expectedBytes);
    EXPECT_EQ(ports.output->getNextFreeTime(), T + expectedBytes.size() * b);
}

namespace {

// Sends every message it hears to an output, as a listener that answers does.
class Answerer : public MidiInputBase::DataListener {
public:
    explicit Answerer(MidiOutputBase* output) : m_output(output) {}
    void onMidiDeviceMessage(MidiInputBase*, const MIDIMessage& message) override
    {
        m_output->send(message);
    }

private:
    MidiOutputBase* m_output;
};

} // namespace

TEST(MidiOutputMac, AnAnswerSentWhileAMessageIsHandedOnStartsAtThatMessagesArrival)
{
    const unsigned long long T = 50000000;
    ManualHostClock clock(T);
    // Arrivals before and after now keep their time; one without a time of its own is now.
    for (const unsigned long long arrival : {T - 7000000, T + 3000000, 0ULL}) {
        MacPorts ports("Answer");
        ASSERT_EQ(ports.input->Open(nullptr), 1);
        ASSERT_EQ(ports.output->Open(nullptr), 1);
        Answerer answerer(ports.output.get());
        ports.input->setDataListener(&answerer);
        const qxtest::Bytes note = hexBytes("90 3C 7F");
        ASSERT_EQ(qxplatform::midiTestInjectAtSource(ports.device.source(), note.data(), note.size(), arrival),
                  qxplatform::kMidiNoError);
        ASSERT_TRUE(qxplatform::midiTestFlush());
        EXPECT_EQ(ports.sent(), (std::vector<SplitPacket>{{arrival ? arrival : T, "90 3C 7F"}})) << arrival;
        ports.input->setDataListener(&ports.heard);
    }
}

TEST(MidiOutputMac, NothingIsSentWhenClosedOrEmpty)
{
    MacPorts ports;
    EXPECT_EQ(ports.send("90 3C 7F"), 0);  // not open
    ASSERT_EQ(ports.output->Open(nullptr), 1);
    EXPECT_NE(ports.output->getPortRef(), 0u);
    const unsigned long long nextFree = ports.output->getNextFreeTime();
    EXPECT_EQ(ports.output->send(MIDIMessage()), 0);
    const unsigned char byte = 0x90;
    EXPECT_EQ(ports.output->send(MIDIMessage(&byte, 0)), 0);
    EXPECT_EQ(ports.output->getNextFreeTime(), nextFree);  // no time claimed
    ports.output->Close();
    EXPECT_EQ(ports.output->getPortRef(), 0u);
    EXPECT_FALSE(ports.output->isOpen());
    EXPECT_EQ(ports.send("90 3C 7F"), 0);
    EXPECT_TRUE(ports.sent().empty());
}

TEST(MidiOutputMac, TheResultSaysWhetherAnyListWasAccepted)
{
    MacPorts ports;
    ASSERT_EQ(ports.output->Open(nullptr), 1);
    qxplatform::midiTestFailNext(MidiFailStep::Send, 1);
    EXPECT_EQ(ports.send("90 3C 7F"), 0);
    EXPECT_TRUE(ports.sent().empty());
    // A message of several lists: the first one fails, the others go.
    std::string hex = "F0";
    for (int i = 0; i < 100; ++i)
        hex += " 11 F8";
    hex += " F7";
    qxplatform::midiTestFailNext(MidiFailStep::Send, 1);
    EXPECT_EQ(ports.send(hex), 1);
    const auto sent = ports.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent.front().bytes.substr(0, 2), "F0");  // the first list was lost
    EXPECT_EQ(sent.back().bytes, "F7");
}

// ---- Through the MIDI manager ----

namespace {

class ControlMessages : public MidiManagerDeviceControlListener {
public:
    void onMidiStringMessage(int, int, const Vesk::VString& text) override { push(text.c_str()); }
    void onMidiErrorMessage(int, int, const Vesk::VString& text) override { push(text.c_str()); }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }
    // Position of the first line equal to the text, -1 when none.
    int indexOf(const std::string& text)
    {
        const auto l = lines();
        for (size_t i = 0; i < l.size(); ++i)
            if (l[i] == text)
                return static_cast<int>(i);
        return -1;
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

std::string dump(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

class MidiMacManager : public qxtest::AliasManagerFixture {
protected:
    void SetUp() override
    {
        AliasManagerFixture::SetUp();
        mm = withMidiManager();
        mm->AddDeviceControlListener(&control);
        mm->AddFactory(MidiMacFactory::instance(), 0);
        mm->addGlobalInputListener(&heard);
    }
    void TearDown() override
    {
        if (mm) {
            mm->removeGlobalInputListener(&heard);
            mm->RemoveDeviceControlListener(&control);
        }
        AliasManagerFixture::TearDown();
    }
    int inIndex(const std::string& name)
    {
        return mm->GetInDevIndexByName(name.c_str(), MidiMacFactory::Type);
    }
    int outIndex(const std::string& name)
    {
        return mm->GetOutDevIndexByName(name.c_str(), MidiMacFactory::Type);
    }
    static std::string uniqueName(const char* stem)
    {
        static std::atomic<int> n{0};
        return std::string(stem) + " " + std::to_string(++n);
    }

    MidiManager* mm = nullptr;
    ControlMessages control;
    qxtest::RecordingListener heard{1};
};

} // namespace

TEST_F(MidiMacManager, BytesAtAFakeSourceReachTheGlobalInputListenerAsMessages)
{
    const std::string name = uniqueName("Cable");
    qxtest::ScopedMidiDevice device(qxtest::simpleDevice(
        name, {endpoint((name + " In").c_str(), std::nullopt)},
        {endpoint((name + " Out").c_str(), std::nullopt)}));
    mm->SetSuspended(0, 1);
    const int in = inIndex(name + " In");
    const int out = outIndex(name + " Out");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    EXPECT_STREQ(mm->GetDevDescriptor(in, 1)->GetTypeName().c_str(), "MIDI Input");
    // Requested, so that a refresh pass running meanwhile keeps them open.
    qxtest::TestRequester requester;
    ASSERT_EQ(mm->open(mm->GetDeviceAlias(in, 1), &requester), 1);
    ASSERT_EQ(mm->open(mm->GetDeviceAlias(out, 0), &requester), 1);
    mm->openCloseDevices();
    ASSERT_TRUE(qxtest::eventually([&] {
        return mm->GetDevDescriptor(in, 1)->IsOpen() && mm->GetDevDescriptor(out, 0)->IsOpen();
    })) << dump(control.lines());

    const qxtest::Bytes bytes = hexBytes("90 3C 7F 3C 00 F0 7E 7F 06 01 F7 B0 07");
    ASSERT_EQ(qxplatform::midiTestInjectAtSource(device.source(), bytes.data(), 7),
              qxplatform::kMidiNoError);
    ASSERT_EQ(qxplatform::midiTestInjectAtSource(device.source(), bytes.data() + 7,
                                                 bytes.size() - 7),
              qxplatform::kMidiNoError);
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(heard.texts(), (std::vector<std::string>{"90 3C 7F", "90 3C 00", "F0 7E 7F 06 01 F7"}));
    EXPECT_EQ(heard.lastSource(), mm->GetDeviceAlias(in, 1));

    // And out again through the manager to the fake destination.
    const qxtest::Bytes note = hexBytes("80 3C 00");
    EXPECT_EQ(mm->sendMessage(out, MIDIMessage(note.data(), 3)), 1);
    const auto sent = qxplatform::midiTestTakeSent(device.destination());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(hexText(sent[0].bytes.data(), 3), "80 3C 00");
    mm->closeAll(&requester);
    mm->openCloseDevices();
}

TEST_F(MidiMacManager, UnpluggingAnOpenPortClosesAndPendsItAndReplugReopensIt)
{
    const std::string name = uniqueName("Hotplug");
    const std::string port = name + " In";
    const auto info = qxtest::simpleDevice(name, {endpoint(port.c_str(), 0x51000001)}, {});
    qxplatform::MidiAddedDevice added;
    ASSERT_EQ(qxplatform::midiTestAddDevice(info, &added), qxplatform::kMidiNoError);
    mm->SetSuspended(0, 1);  // watches hotplugs from here on
    const int in = inIndex(port);
    ASSERT_GE(in, 0);
    // The watcher registers with the service on its own thread: a device plugged in after that
    // reaches the manager's lists through a hotplug pass (the lookup itself does not refresh).
    ASSERT_TRUE(qxtest::eventually([&] {
        return mm->isDetectingMIDIDeviceChanges() &&
               qxplatform::midiTestLiveClients("HotplugWatcher::MIDI") == 1;
    }));
    const std::string probe = name + " Probe";
    {
        qxtest::ScopedMidiDevice probeDevice(
            qxtest::simpleDevice(probe, {endpoint(probe.c_str(), std::nullopt)}, {}));
        ASSERT_TRUE(qxtest::eventually([&] { return inIndex(probe) >= 0; }));
    }
    // And its removal's pass has ended.
    const int probeIndex = inIndex(probe);
    ASSERT_TRUE(qxtest::eventually([&] {
        return !mm->GetDevDescriptor(probeIndex, 1)->Exists() && !mm->isRefreshing();
    }));
    qxtest::TestRequester requester;
    ASSERT_EQ(mm->open(mm->GetDeviceAlias(in, 1), &requester), 1);
    // A pass still running opens requested ports when it ends; openCloseDevices then is a no-op.
    mm->openCloseDevices();
    MidiManagerDev* record = mm->GetDevDescriptor(in, 1);
    ASSERT_TRUE(qxtest::eventually([&] { return record->IsOpen() != 0; })) << dump(control.lines());
    control.clear();

    ASSERT_EQ(qxplatform::midiTestRemoveDevice(added.device), qxplatform::kMidiNoError);
    const std::string closed = "Closed MIDI INPUT '" + port + "'";
    const std::string pending = "MIDI INPUT '" + port + "' unplugged. It is set to 'pending'.";
    EXPECT_TRUE(qxtest::eventually([&] { return control.indexOf(pending) >= 0; }))
        << dump(control.lines());
    EXPECT_GE(control.indexOf(closed), 0) << dump(control.lines());
    EXPECT_LT(control.indexOf(closed), control.indexOf(pending));
    EXPECT_FALSE(record->IsOpen());
    EXPECT_TRUE(record->IsPending());

    qxplatform::MidiAddedDevice again;
    ASSERT_EQ(qxplatform::midiTestAddDevice(info, &again), qxplatform::kMidiNoError);
    const std::string opened = "Opened MIDI INPUT '" + port + "'";
    const std::string reopened = "MIDI INPUT '" + port + "' now successfully opened.";
    // The opening is announced after the message that the pending port came back.
    EXPECT_TRUE(qxtest::eventually([&] { return control.indexOf(opened) >= 0; })) << dump(control.lines());
    EXPECT_GE(control.indexOf(reopened), 0) << dump(control.lines());
    EXPECT_GT(control.indexOf(opened), control.indexOf(pending));
    EXPECT_TRUE(record->IsOpen());
    EXPECT_FALSE(record->IsPending());
    EXPECT_EQ(inIndex(port), in);  // the same record

    // The reopened port listens to the new source.
    const qxtest::Bytes bytes = hexBytes("90 30 40");
    ASSERT_EQ(qxplatform::midiTestInjectAtSource(again.sources[0], bytes.data(), 3),
              qxplatform::kMidiNoError);
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(heard.texts(), (std::vector<std::string>{"90 30 40"}));
    mm->close(mm->GetDeviceAlias(in, 1), &requester);
    mm->openCloseDevices();
    qxplatform::midiTestRemoveDevice(again.device);
}

TEST_F(MidiMacManager, ASourceGoneBeforeTheRefreshFailsTheOpenAndLeavesThePortPending)
{
    const std::string name = uniqueName("Vanishing");
    const std::string port = name + " In";
    qxplatform::MidiAddedDevice added;
    ASSERT_EQ(qxplatform::midiTestAddDevice(
                  qxtest::simpleDevice(name, {endpoint(port.c_str(), std::nullopt)}, {}), &added),
              qxplatform::kMidiNoError);
    mm->SetSuspended(0, 1);
    const int in = inIndex(port);
    ASSERT_GE(in, 0);
    // No hotplug pass may tell the manager first.
    mm->StopDetectingMIDIDeviceChanges();
    ASSERT_EQ(qxplatform::midiTestRemoveDevice(added.device), qxplatform::kMidiNoError);
    Vesk::VStringList errors;
    EXPECT_EQ(mm->OpenInDevice(in, &errors), 0);
    EXPECT_NE(joined(errors).find("Cannot open MIDI input device \"" + port + "\":"),
              std::string::npos)
        << joined(errors);
    MidiManagerDev* record = mm->GetDevDescriptor(in, 1);
    EXPECT_FALSE(record->IsOpen());
    EXPECT_TRUE(record->IsPending());
}

// ---- Routes the MIDI service forwards ----

namespace {

// The manager without listeners of its own: nothing on its road could stop a message.
class MidiMacThruThreads : public qxtest::AliasManagerFixture {
protected:
    void SetUp() override
    {
        AliasManagerFixture::SetUp();
        mm = withMidiManager();
        mm->AddFactory(MidiMacFactory::instance(), 0);
    }
    MidiManager* mm = nullptr;
};

// Keeps the service's receive thread inside a read procedure while held, so that only the
// service itself can forward meanwhile. Its endpoint is made once, before the ports under test
// open, so that holding changes nothing the manager lists.
class ReceiveThreadHold {
public:
    ReceiveThreadHold()
    {
        qxplatform::midiDestinationCreate(client.ref, "hold", &ReceiveThreadHold::read, this, &destination);
        qxplatform::midiOutputPortCreate(client.ref, "hold out", &port);
    }
    ~ReceiveThreadHold() { release(); }
    void hold()
    {
        entered.store(false);
        released.store(false);
        qxtest::PacketListBuilder list;
        list.add(1, {0xF8});
        qxplatform::midiSend(port, destination, list.list());
        EXPECT_TRUE(qxtest::eventually([this] { return entered.load(); }));
    }
    void release() { released.store(true); }

private:
    static void read(const qxplatform::MidiPacketList*, void* self, void*)
    {
        auto* hold = static_cast<ReceiveThreadHold*>(self);
        hold->entered.store(true);
        qxtest::eventually([hold] { return hold->released.load(); }, 60000);
    }
    qxtest::ScopedMidiClient client{"hold"};
    qxplatform::MidiEndpointRef destination = 0;
    qxplatform::MidiPortRef port = 0;
    std::atomic<bool> entered{false}, released{true};
};

class CountingThru : public MidiThruListener {
public:
    void onMidiThru(MIDIAliasList&) override { ++calls; }
    std::atomic<int> calls{0};
};

} // namespace

TEST_F(MidiMacThruThreads, ARouteBetweenPlatformPortsIsForwardedByTheServiceWhileNothingCouldStopIt)
{
    const std::string name = "Thru Cable";
    qxtest::ScopedMidiDevice device(qxtest::simpleDevice(
        name, {endpoint((name + " In").c_str(), std::nullopt)},
        {endpoint((name + " Out").c_str(), std::nullopt)}));
    ReceiveThreadHold receiveThread;
    mm->SetSuspended(0, 1);
    // No hotplug pass may reopen the ports while the test holds the receive thread.
    mm->StopDetectingMIDIDeviceChanges();
    const int in = mm->GetInDevIndexByName((name + " In").c_str(), MidiMacFactory::Type);
    const int out = mm->GetOutDevIndexByName((name + " Out").c_str(), MidiMacFactory::Type);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    qxtest::TestRequester requester;
    ASSERT_EQ(mm->open(mm->GetDeviceAlias(in, 1), &requester), 1);
    ASSERT_EQ(mm->open(mm->GetDeviceAlias(out, 0), &requester), 1);
    mm->openCloseDevices();
    ASSERT_TRUE(qxtest::eventually([&] {
        return mm->GetDevDescriptor(in, 1)->IsOpen() && mm->GetDevDescriptor(out, 0)->IsOpen();
    }));
    CountingThru thru;
    mm->setThruListener(&thru);
    MIDIAliasList route;
    route.add(mm->GetDeviceAlias(out, 0));
    mm->GetDevDescriptor(in, 1)->setThruList(route);
    auto inject = [&](const char* hex, unsigned long long time) {
        const qxtest::Bytes bytes = hexBytes(hex);
        ASSERT_EQ(qxplatform::midiTestInjectAtSource(device.source(), bytes.data(), bytes.size(), time),
                  qxplatform::kMidiNoError);
    };
    auto sent = [&] {
        std::vector<SplitPacket> packets;
        for (const auto& p : qxplatform::midiTestTakeSent(device.destination()))
            packets.push_back({p.timeStamp, hexText(p.bytes.data(), static_cast<int>(p.bytes.size()))});
        return packets;
    };

    // Forwarded with its time while the receive thread, where the road runs, is held; the road
    // sends no second copy, and the thru listener hears of it as before.
    receiveThread.hold();
    inject("90 3C 7F", 777);
    EXPECT_EQ(sent(), (std::vector<SplitPacket>{{777, "90 3C 7F"}}));
    receiveThread.release();
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(thru.calls.load(), 1);
    // The input's filters hold for the route: active sensing is dropped, timing clock passes.
    inject("FE", 778);
    inject("F8", 779);
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(sent(), (std::vector<SplitPacket>{{779, "F8"}}));

    // A listener that may stop messages takes the route back to the road, which honours a stop.
    qxtest::RecordingListener stopper(50);
    stopper.setStop(true);
    mm->addGlobalInputListener(&stopper);
    inject("90 3D 7F", 780);
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(stopper.texts(), (std::vector<std::string>{"90 3D 7F"}));
    stopper.setStop(false);
    inject("90 3E 7F", 781);
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(sent(), (std::vector<SplitPacket>{{781, "90 3E 7F"}}));
    // Gone again: the service forwards again.
    mm->removeGlobalInputListener(&stopper);
    receiveThread.hold();
    inject("90 3F 7F", 782);
    EXPECT_EQ(sent(), (std::vector<SplitPacket>{{782, "90 3F 7F"}}));
    receiveThread.release();
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_TRUE(sent().empty());

    mm->removeThruListener(&thru);
    mm->GetDevDescriptor(in, 1)->setThruList(MIDIAliasList());
    mm->closeAll(&requester);
    mm->openCloseDevices();
}

TEST(MidiPortMacRegistration, TheManagerAddsTheFactoryThroughItsInitializer)
{
    qxtest::inFreshProcess([] {
        MidiManager* manager = MidiManager::instance();
        MidiDeviceFactory* factory = manager->GetFactory(MidiMacFactory::Type);
        EXPECT_EQ(factory, MidiMacFactory::instance());
        // The factory's end takes it out of the manager.
        delete MidiMacFactory::instance();
        EXPECT_FALSE(MidiMacFactory::IsInstanceAllocated());
        EXPECT_EQ(manager->GetFactory(MidiMacFactory::Type), nullptr);
    });
}

// ---- Threads ----

TEST(MidiOutputMacThreads, ConcurrentSendsClaimSlotsThatNeverOverlap)
{
    const unsigned long long b = 320000;
    const unsigned long long T = 77000000;
    for (bool stoppedClock : {true, false}) {
        std::unique_ptr<ManualHostClock> clock;
        if (stoppedClock)
            clock.reset(new ManualHostClock(T));
        MacPorts ports("Threads");
        ASSERT_EQ(ports.output->Open(nullptr), 1);
        constexpr int Threads = 4;
        constexpr int PerThread = 150;
        std::vector<std::thread> senders;
        for (int t = 0; t < Threads; ++t) {
            senders.emplace_back([&ports, t] {
                for (int i = 0; i < PerThread; ++i) {
                    // Two lengths, so a slot claimed with a stale start would overlap.
                    const unsigned char two[] = {static_cast<unsigned char>(0xC0 + t), 1};
                    const unsigned char three[] = {static_cast<unsigned char>(0x90 + t), 60, 100};
                    if (i % 2)
                        ports.output->send(MIDIMessage(two, 2));
                    else
                        ports.output->send(MIDIMessage(three, 3));
                }
            });
        }
        for (auto& s : senders)
            s.join();
        auto sent = qxplatform::midiTestTakeSent(ports.device.destination());
        ASSERT_EQ(sent.size(), static_cast<size_t>(Threads * PerThread));
        std::sort(sent.begin(), sent.end(), [](const auto& a, const auto& c) {
            return a.timeStamp < c.timeStamp;
        });
        unsigned long long totalBytes = 0;
        for (size_t i = 0; i + 1 < sent.size(); ++i) {
            const unsigned long long end = sent[i].timeStamp + sent[i].bytes.size() * b;
            if (stoppedClock)
                EXPECT_EQ(sent[i + 1].timeStamp, end) << i;  // back to back, no gap
            else
                EXPECT_GE(sent[i + 1].timeStamp, end) << i;  // never inside another's slot
        }
        for (const auto& p : sent)
            totalBytes += p.bytes.size();
        if (stoppedClock) {
            EXPECT_EQ(sent.front().timeStamp, T);
            EXPECT_EQ(ports.output->getNextFreeTime(), T + totalBytes * b);
        }
    }
}

TEST(MidiInputMacThreads, OpeningAndClosingWhileBytesArriveIsSafe)
{
    MacPorts ports("Flapping");
    std::atomic<bool> stop{false};
    std::thread injector([&] {
        const qxtest::Bytes note = hexBytes("90 3C 7F");
        while (!stop.load())
            qxplatform::midiTestInjectAtSource(ports.device.source(), note.data(), note.size());
    });
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(ports.input->Open(nullptr), 1);
        ports.input->Close();
    }
    stop.store(true);
    injector.join();
    ASSERT_TRUE(qxplatform::midiTestFlush());
    ports.heard.clear();
    ASSERT_EQ(ports.input->Open(nullptr), 1);
    ports.inject("80 3C 00");
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(ports.heard.texts(), (std::vector<std::string>{"80 3C 00"}));
    for (const auto& text : ports.heard.texts())
        EXPECT_TRUE(text == "90 3C 7F" || text == "80 3C 00") << text;
}

TEST(MidiGlobalClientThreads, RacingFirstCallsLeaveOneClient)
{
    qxtest::inFreshProcess([] {
        std::vector<std::thread> callers;
        std::vector<qxplatform::MidiClientRef> got(6, 0);
        std::atomic<int> ready{0};
        for (size_t i = 0; i < got.size(); ++i) {
            callers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(got.size()))
                    std::this_thread::yield();
                got[i] = MidiMacFactory::GetGlobalMidiClientRef();
            });
        }
        for (auto& c : callers)
            c.join();
        for (auto ref : got)
            EXPECT_EQ(ref, got[0]);
        EXPECT_NE(got[0], 0u);
        EXPECT_EQ(qxplatform::midiTestLiveClients("Vesk MIDI subsystem"), 1);
    });
}

TEST(MidiInputMac, AListenerClosingThePortStopsTheRestOfTheList)
{
    // Closes the input from inside its listener on the receive thread.
    struct Closer : MidiInputBase::DataListener {
        MidiInputMac* input = nullptr;
        std::vector<std::string> heard;
        void onMidiDeviceMessage(MidiInputBase*, const MIDIMessage& m) override
        {
            heard.push_back(hexText(m.data, m.length));
            input->Close();
        }
    } closer;
    MacPorts ports;
    closer.input = ports.input.get();
    ports.input->setDataListener(&closer);
    ASSERT_EQ(ports.input->Open(nullptr), 1);
    qxtest::PacketListBuilder list;
    ASSERT_TRUE(list.add(0, hexBytes("90 3C 7F")));
    ASSERT_TRUE(list.add(0, hexBytes("90 3D 7F")));
    ASSERT_EQ(qxplatform::midiTestInjectPacketList(ports.device.source(), list.list()),
              qxplatform::kMidiNoError);
    ASSERT_TRUE(qxplatform::midiTestFlush());
    EXPECT_EQ(closer.heard, (std::vector<std::string>{"90 3C 7F"}));
    EXPECT_FALSE(ports.input->isOpen());
}
