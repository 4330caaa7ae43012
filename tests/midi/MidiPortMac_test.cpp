// Platform MIDI ports: host time, packet splitting, error texts, the process's client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/MidiManager.h"
#include "midi/MidiPortMac.h"
#include "tests/support/fresh_process.h"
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
