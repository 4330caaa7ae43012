// The message record, message lengths, the order of listener lists, the input parser with its
// feedback guard, and the open and close protocol of port devices.
#include "midi/MidiBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "base/vstringlist.h"
#include "midi/MidiDeviceFactory.h"
#include "tests/support/eventually.h"
#include "tests/support/midi_test_util.h"
#include "tests/support/thread_test_util.h"

using namespace Tr;
using namespace Vesk;
using qxtest::Bytes;
using qxtest::hexBytes;
using qxtest::hexText;

namespace Tr {
// Reaches the nesting depth, which only a few thousand nested calls could raise otherwise. Such
// calls are echoes inside a parsing call, so the parser counts as busy while the depth is set.
struct MidiInputTestAccess {
    static void setDepth(MidiInputBase& input, int depth)
    {
        input.m_calls.store(depth * MidiInputBase::CallUnit +
                            (depth > 0 ? MidiInputBase::ParserBusy : 0));
    }
};
} // namespace Tr

namespace {

// ---- Message lengths ----

// The MIDI 1.0 table of message lengths, written out status by status.
int midi10Length(int status)
{
    if (status < 0x80)
        return 0;  // data byte
    if (status < 0xC0)
        return 3;  // note off, note on, poly pressure, control change
    if (status < 0xE0)
        return 2;  // program change, channel pressure
    if (status < 0xF0)
        return 3;  // pitch bend
    switch (status) {
    case 0xF1: return 2;  // time code quarter frame
    case 0xF2: return 3;  // song position
    case 0xF3: return 2;  // song select
    case 0xF6: return 1;  // tune request
    case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE: case 0xFF: return 1;  // real time
    default: return 0;    // F0 and F7 (SysEx, variable), F4 F5 F9 FD (undefined)
    }
}

TEST(MidiMessageLength, MatchesTheMidi10TableForEveryStatusByte)
{
    for (int status = 0; status < 256; ++status)
        EXPECT_EQ(ShortMidiMessageLength(status), midi10Length(status)) << "status " << status;
}

TEST(MidiMessageLength, UsesOnlyTheLowEightBitsOfTheArgument)
{
    EXPECT_EQ(ShortMidiMessageLength(0x190), 3);
    EXPECT_EQ(ShortMidiMessageLength(0x1F8), 1);
    EXPECT_EQ(ShortMidiMessageLength(-8), 1);  // low byte F8
}

// ---- The message record ----

// ---- Listener order ----

class PriorityListener : public MIDIMessageListener {
public:
    explicit PriorityListener(int priority) : m_priority(priority) {}
    int getMIDIMessageListenerPriority() const override { return m_priority; }

private:
    int m_priority;
};

TEST(MidiMessageListener, ListsSortByPriorityLowestFirst)
{
    PriorityListener late(50), early(1), alsoLate(50);
    MIDIMessageListener plain;
    EXPECT_EQ(plain.getMIDIMessageListenerPriority(), 50);
    VList<MIDIMessageListener*> list;
    list.add(&late);
    list.add(&early);
    list.add(&alsoLate);
    list.sort();
    EXPECT_EQ(list[0], &early);
    MIDIMessageListener* a = &early;
    MIDIMessageListener* b = &plain;
    EXPECT_EQ(VListCompare<MIDIMessageListener*>::compare(&a, &b), -1);
    EXPECT_EQ(VListCompare<MIDIMessageListener*>::compare(&b, &a), 1);
    EXPECT_EQ(VListCompare<MIDIMessageListener*>::compare(&b, &b), 0);
}

TEST(MidiMessage, ComparesDataByLengthAndBytes)
{
    const unsigned char a[] = {0x90, 0x3C, 0x7F};
    const unsigned char b[] = {0x90, 0x3C, 0x7F};
    const unsigned char c[] = {0x90, 0x3C, 0x00};
    struct Case {
        MIDIMessage x, y;
        int equal;
    } cases[] = {
        {MIDIMessage(a, 3), MIDIMessage(b, 3), 1},
        {MIDIMessage(a, 3), MIDIMessage(c, 3), 0},
        {MIDIMessage(a, 3), MIDIMessage(b, 2), 0},
        {MIDIMessage(nullptr, 0), MIDIMessage(nullptr, 0), 1},
        {MIDIMessage(a, 0), MIDIMessage(nullptr, 0), 0},
        {MIDIMessage(nullptr, 3), MIDIMessage(a, 3), 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.x.equalsData(k.y), k.equal);
        EXPECT_EQ(k.y.equalsData(k.x), k.equal);
    }
}

TEST(MidiMessage, AllFieldsIncludeSourceAndTimestamp)
{
    const unsigned char a[] = {0xF8};
    MIDIAlias* someAlias = reinterpret_cast<MIDIAlias*>(0x1000);  // compared, never read
    EXPECT_TRUE(MIDIMessage(a, 1, 5).equalsAllFields(MIDIMessage(a, 1, 5)));
    EXPECT_FALSE(MIDIMessage(a, 1, 5).equalsAllFields(MIDIMessage(a, 1, 6)));
    EXPECT_FALSE(MIDIMessage(a, 1, 5, someAlias).equalsAllFields(MIDIMessage(a, 1, 5)));
}

TEST(MidiMessage, ACopyOfAnOwningRecordOwnsItsOwnBytes)
{
    unsigned char* block = new unsigned char[2]{0xC0, 0x05};
    MIDIMessage copy;
    {
        MIDIMessage owner(block, 2, 7);
        owner.ownsData = 1;
        copy = owner;
        EXPECT_NE(copy.data, owner.data);
    }
    // The original freed its block; the copy still reads its own (ASan would object otherwise).
    EXPECT_EQ(hexText(copy.data, copy.length), "C0 05");
    EXPECT_EQ(copy.ownsData, 1);
    EXPECT_EQ(copy.timestamp, 7u);
    const unsigned char view[] = {0xF8};
    MIDIMessage plain(view, 1);
    MIDIMessage another(plain);
    EXPECT_EQ(another.data, view);
    EXPECT_EQ(another.ownsData, 0);
}

// ---- The parser ----

class MidiParser : public ::testing::Test {
protected:
    MidiParser() { input.setDataListener(&recorder); }

    std::vector<std::string> parse(const std::vector<std::string>& chunks)
    {
        for (const std::string& chunk : chunks)
            input.feed(chunk);
        return recorder.texts();
    }

    qxtest::MessageRecorder recorder;
    qxtest::TestInput input;
};

struct ParseCase {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> messages;
};

TEST_F(MidiParser, AssemblesMessagesAsTheMidi10RulesSay)
{
    const ParseCase cases[] = {
        {"note on", {"90 3C 7F"}, {"90 3C 7F"}},
        {"running status", {"90 3C 7F 3E 7F"}, {"90 3C 7F", "90 3E 7F"}},
        {"running status, two-byte", {"C0 05 06 07"}, {"C0 05", "C0 06", "C0 07"}},
        {"pitch bend and pressure", {"E0 00 40 D0 22"}, {"E0 00 40", "D0 22"}},
        {"split over chunks", {"90 3C", "7F"}, {"90 3C 7F"}},
        {"running status over chunks", {"B0 07 64", "07", "65"}, {"B0 07 64", "B0 07 65"}},
        {"clock inside a message", {"90 F8 3C 7F"}, {"F8", "90 3C 7F"}},
        {"real time between data", {"B0 07 FE 64 FA FB FC FF"},
         {"FE", "B0 07 64", "FA", "FB", "FC", "FF"}},
        {"clock inside SysEx", {"F0 01 02 F8 03 F7"}, {"F8", "F0 01 02 03 F7"}},
        {"incomplete flushed by status", {"90 3C", "80 3C 00"}, {"90 3C", "80 3C 00"}},
        {"status cuts SysEx short", {"F0 01 02 90 3C 7F"}, {"F0 01 02", "90 3C 7F"}},
        {"SysEx cut by SysEx", {"F0 01 F0 02 F7"}, {"F0 01", "F0 02 F7"}},
        {"lone end of SysEx", {"F7"}, {"F7"}},
        {"stray data with end of SysEx", {"01 02 F7"}, {"01 02 F7"}},
        {"time code ends running status", {"90 3C 7F F1 20 30 90 3C 00"},
         {"90 3C 7F", "F1 20", "30", "90 3C 00"}},
        {"song position and select", {"F2 01 02 F3 05"}, {"F2 01 02", "F3 05"}},
        {"tune request passes alone", {"F6"}, {"F6"}},
        {"undefined system bytes pass alone", {"90 3C F4 F5 F9 FD 7F"},
         {"F4", "F5", "F9", "FD", "90 3C 7F"}},
        {"end of SysEx ends running status", {"90 3C 7F F0 F7 3C 7F 80"},
         {"90 3C 7F", "F0 F7", "3C 7F", }},
    };
    for (const ParseCase& k : cases) {
        qxtest::MessageRecorder heard;
        qxtest::TestInput fresh;
        fresh.setDataListener(&heard);
        for (const std::string& chunk : k.chunks)
            fresh.feed(chunk);
        EXPECT_EQ(heard.texts(), k.messages) << k.what;
    }
}

// The chunk loop takes shortcuts for whole messages and SysEx runs; whatever the stream and the
// chunking, it must hand on exactly what the byte-by-byte step hands on.
TEST(MidiParserShortcuts, GiveTheSameMessagesAsSteppingByteByByte)
{
    unsigned int seed = 7;
    auto next = [&seed](unsigned int range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        const int events = 50 + static_cast<int>(next(200));
        for (int e = 0; e < events; ++e) {
            switch (next(6)) {
            case 0: stream.push_back(static_cast<unsigned char>(0x80 + next(0x80))); break;
            case 1: stream.push_back(static_cast<unsigned char>(next(0x80))); break;
            case 2: stream.push_back(0xF8); break;
            case 3: {
                stream.push_back(0xF0);
                const int n = static_cast<int>(next(3000));
                for (int i = 0; i < n; ++i)
                    stream.push_back(static_cast<unsigned char>(next(0x80)));
                if (next(2))
                    stream.push_back(0xF7);
                break;
            }
            default:
                stream.push_back(static_cast<unsigned char>(0x90 + next(0x30)));
                stream.push_back(static_cast<unsigned char>(next(0x80)));
                stream.push_back(static_cast<unsigned char>(next(0x80)));
                stream.push_back(static_cast<unsigned char>(next(0x80)));
                stream.push_back(static_cast<unsigned char>(next(0x80)));
            }
        }
        qxtest::MessageRecorder chunkedHeard, steppedHeard;
        qxtest::TestInput chunked, stepped;
        chunked.setDataListener(&chunkedHeard);
        stepped.setDataListener(&steppedHeard);
        int chunkedSum = 0;
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min<size_t>(1 + next(80), stream.size() - at);
            chunkedSum += chunked.feed(Bytes(stream.begin() + at, stream.begin() + at + n));
            at += n;
        }
        int steppedSum = 0;
        const MIDIMessage none;
        for (unsigned char byte : stream)
            steppedSum += stepped.parseAndDispatch(byte, none);
        ASSERT_EQ(chunkedHeard.texts(), steppedHeard.texts()) << "round " << round;
        ASSERT_EQ(chunkedSum, steppedSum) << "round " << round;
    }
}

TEST_F(MidiParser, AMessageCarriesTheTimestampAndSourceOfTheChunkThatCompletedIt)
{
    MIDIAlias* second = reinterpret_cast<MIDIAlias*>(0x2000);  // carried, never read
    const Bytes a = hexBytes("90 3C");
    const Bytes b = hexBytes("7F");
    input.feed(a, 10, nullptr);
    input.feed(b, 20, second);
    const auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].bytes, "90 3C 7F");
    EXPECT_EQ(heard[0].timestamp, 20u);
    EXPECT_EQ(heard[0].source, second);
}

TEST_F(MidiParser, ReturnsTheBytesItHandedOn)
{
    EXPECT_EQ(input.feed("90 3C"), 0);
    EXPECT_EQ(input.feed("7F"), 3);
    EXPECT_EQ(input.feed("90 3C 7F 3E 7F"), 6);
    EXPECT_EQ(input.feed("F0 01 02"), 0);
    EXPECT_EQ(input.feed("03 F7"), 5);
    EXPECT_EQ(input.feed("F8"), 1);
}

TEST_F(MidiParser, LongSysExArrivesInPiecesOf2048)
{
    Bytes sysex(5000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    for (size_t chunkSize : {size_t(1), size_t(7), size_t(2048), size_t(5000)}) {
        qxtest::MessageRecorder heard;
        qxtest::TestInput fresh;
        fresh.setDataListener(&heard);
        int returned = 0;
        for (size_t at = 0; at < sysex.size(); at += chunkSize) {
            const size_t n = std::min(chunkSize, sysex.size() - at);
            returned += fresh.feed(Bytes(sysex.begin() + at, sysex.begin() + at + n));
        }
        const auto texts = heard.texts();
        ASSERT_EQ(texts.size(), 3u) << "chunks of " << chunkSize;
        std::string joined;
        for (const std::string& t : texts)
            joined += (joined.empty() ? "" : " ") + t;
        EXPECT_EQ(joined, hexText(sysex));
        EXPECT_EQ(texts[0].size(), 2048u * 3 - 1);
        EXPECT_EQ(texts[1].size(), 2048u * 3 - 1);
        EXPECT_EQ(texts[2].size(), 904u * 3 - 1);
        EXPECT_EQ(texts[0].substr(0, 2), "F0");
        EXPECT_EQ(texts[1].find("F0"), std::string::npos);
        EXPECT_EQ(texts[1].find("F7"), std::string::npos);
        EXPECT_EQ(texts[2].substr(texts[2].size() - 2), "F7");
        EXPECT_EQ(returned, 5000);
    }
}

TEST_F(MidiParser, StrayDataBytesGatherUntilAStatusOrTheChunkLimit)
{
    Bytes stray(2049, 0x22);
    input.feed(stray);
    auto texts = recorder.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), 2048u * 3 - 1);
    input.feed("90");
    texts = recorder.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "22");
}

TEST_F(MidiParser, DropsClockAndActiveSensingWhenAskedTo)
{
    input.setPassTimingClock(0);
    input.setPassActiveSensing(0);
    EXPECT_EQ(input.feed("F8"), 0);
    EXPECT_EQ(input.feed("FE"), 0);
    input.feed("90 F8 3C FE 7F FA");
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"90 3C 7F", "FA"}));
    input.setPassTimingClock(1);
    EXPECT_EQ(input.feed("F8"), 1);
    EXPECT_EQ(recorder.texts().back(), "F8");
}

TEST_F(MidiParser, WithoutAListenerNothingIsParsedAndTheStateIsKept)
{
    input.feed("90 3C");
    input.setDataListener(nullptr);
    EXPECT_EQ(input.feed("7F"), -1);
    EXPECT_EQ(input.feed("F8"), -1);
    input.setDataListener(&recorder);
    input.feed("7F");
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"90 3C 7F"}));
}

TEST_F(MidiParser, ClosingForgetsTheMessageInProgressAndTheRunningStatus)
{
    ASSERT_EQ(input.Open(nullptr), 1);
    input.feed("90 3C 7F 90 3C");
    input.Close();
    ASSERT_EQ(input.Open(nullptr), 1);
    // Without the reset, 7F would complete 90 3C 7F; now it is a stray byte.
    input.feed("7F 80 3C 00");
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"90 3C 7F", "7F", "80 3C 00"}));
}

TEST_F(MidiParser, DrainingTheReceiveBufferHandsOnWhatItHolds)
{
    input.feed("F0 01 02");
    const Bytes none;
    const MIDIMessage chunk(none.data(), 0, 33);
    EXPECT_EQ(input.drainReceiveBuffer(chunk), 3);
    EXPECT_EQ(input.drainReceiveBuffer(chunk), 0);
    const auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].bytes, "F0 01 02");
    EXPECT_EQ(heard[0].timestamp, 33u);
}

// ---- Feedback ----

// A listener that calls back into the input from inside its call.
class ReactingListener : public MidiInputBase::DataListener {
public:
    std::function<void(MidiInputBase*, const MIDIMessage&)> react;
    std::vector<std::string> heard;
    int depth = 0;
    int deepest = 0;

    void onMidiDeviceMessage(MidiInputBase* input, const MIDIMessage& message) override
    {
        ++depth;
        deepest = std::max(deepest, depth);
        heard.push_back(hexText(message.data, message.length));
        if (react)
            react(input, message);
        --depth;
    }
};

TEST(MidiParserFeedback, AReactionIsQueuedAndParsedAfterTheCurrentChunk)
{
    qxtest::TestInput input;
    ReactingListener listener;
    input.setDataListener(&listener);
    int nestedResult = -2;
    const Bytes reaction = hexBytes("80 3C 00");
    listener.react = [&](MidiInputBase* in, const MIDIMessage& m) {
        if (m.data[0] == 0x90)
            nestedResult = in->parseAndDispatch(MIDIMessage(reaction.data(), 3));
    };
    EXPECT_EQ(input.feed("90 3C 7F 91 3C 7F"), 9);
    EXPECT_EQ(nestedResult, 3);  // queued, counted as taken
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"90 3C 7F", "91 3C 7F", "80 3C 00"}));
    EXPECT_EQ(listener.deepest, 1);
    EXPECT_EQ(input.getNestingDepth(), 0);
}

TEST(MidiParserFeedback, ALoneRealTimeByteFromTheListenerGoesStraightThrough)
{
    qxtest::TestInput input;
    ReactingListener listener;
    input.setDataListener(&listener);
    const Bytes clock = hexBytes("F8");
    listener.react = [&](MidiInputBase* in, const MIDIMessage& m) {
        if (m.data[0] == 0x90)
            in->parseAndDispatch(MIDIMessage(clock.data(), 1));
    };
    input.feed("90 3C 7F 91 3C 7F");
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"90 3C 7F", "F8", "91 3C 7F"}));
    EXPECT_EQ(listener.deepest, 2);
}

TEST(MidiParserFeedback, AnEndlessEchoStopsWithItsMessage)
{
    qxtest::HeardErrors errors;
    // The port name is an argument of the message, never its format.
    qxtest::TestInput input(new MidiDeviceDescriptor(nullptr, 1, 0, "100% Keys %s %n", "", "", "", ""));
    ReactingListener listener;
    input.setDataListener(&listener);
    listener.react = [](MidiInputBase* in, const MIDIMessage& m) {
        in->parseAndDispatch(MIDIMessage(m.data, m.length));
    };
    input.feed("90 3C 7F");
    EXPECT_EQ(listener.deepest, 1);
    EXPECT_EQ(listener.heard.size(), 1u + MidiInputBase::MaxDrainPasses);
    EXPECT_EQ(errors.lines(),
              (std::vector<std::string>{"0:100% Keys %s %n: recursive MIDI feedback (data lost)"}));
    // The echo is gone: the next message arrives alone, and the echo starts again from it.
    listener.react = nullptr;
    listener.heard.clear();
    input.feed("80 3C 00");
    EXPECT_EQ(listener.heard, (std::vector<std::string>{"80 3C 00"}));
}

TEST(MidiParserFeedback, TooManyCallsInsideDropTheChunkWithItsMessage)
{
    qxtest::HeardErrors errors;
    qxtest::TestInput input(new MidiDeviceDescriptor(nullptr, 1, 0, "Keys", "", "", "", ""));
    qxtest::MessageRecorder recorder;
    input.setDataListener(&recorder);
    MidiInputTestAccess::setDepth(input, MidiInputBase::FeedbackDepthLimit);
    EXPECT_EQ(input.feed("90 3C 7F"), 0);
    EXPECT_EQ(input.feed("F8"), 0);
    EXPECT_EQ(input.getNestingDepth(), MidiInputBase::FeedbackDepthLimit);
    MidiInputTestAccess::setDepth(input, MidiInputBase::FeedbackDepthLimit - 1);
    EXPECT_EQ(input.feed("90 3C 7F"), 3);  // one below the limit: queued
    MidiInputTestAccess::setDepth(input, 0);
    EXPECT_EQ(errors.lines(), (std::vector<std::string>{"0:Keys: MIDI feedback (data lost)",
                                                        "0:Keys: MIDI feedback (data lost)"}));
    EXPECT_TRUE(recorder.texts().empty());
    // The queued chunk is parsed by the next call.
    input.feed("F8");
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"F8", "90 3C 7F"}));
}

TEST(MidiParserFeedback, RealTimeBypassEndsAtItsDepthLimit)
{
    qxtest::TestInput input;
    qxtest::MessageRecorder recorder;
    input.setDataListener(&recorder);
    MidiInputTestAccess::setDepth(input, MidiInputBase::RealTimeDepthLimit);
    EXPECT_EQ(input.feed("F8"), 1);  // straight through
    EXPECT_EQ(recorder.texts().size(), 1u);
    MidiInputTestAccess::setDepth(input, MidiInputBase::RealTimeDepthLimit + 1);
    EXPECT_EQ(input.feed("F8"), 1);  // queued behind the call that parses
    EXPECT_EQ(recorder.texts().size(), 1u);
    MidiInputTestAccess::setDepth(input, 0);
    input.feed("FA");
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"F8", "FA", "F8"}));
}

// ---- Timestamps ----

TEST(MidiInputTimestamp, ZeroUnlessEmulatedAndNeverZeroWhenEmulated)
{
    qxtest::TestInput input;
    EXPECT_EQ(input.getTimestamp(), 0u);
    input.setEmulatingTimestamp(1);
    // 0 stands for "no timestamp": right at the base the stamp must still read as one.
    input.setTimestampBase(getMilliTime());
    EXPECT_GE(input.getTimestamp(), 1u);
    input.setTimestampBase(getMilliTime() - 5000u);
    EXPECT_GE(input.getTimestamp(), 5000u);
    EXPECT_LT(input.getTimestamp(), 600000u);
}

// ---- Devices ----

struct DeviceEvents : MidiDeviceFactory::Listener {
    std::vector<std::string> events;
    std::function<void(MidiDeviceBase*)> onOpen;
    void onMidiDeviceError(MidiDeviceBase*, const VString& m) override
    {
        events.push_back(std::string("error ") + m.c_str());
    }
    void onMidiDeviceOpen(MidiDeviceBase* d) override
    {
        events.push_back("open");
        if (onOpen)
            onOpen(d);
    }
    void onMidiDeviceAsyncOpenFailed(MidiDeviceBase*, const VString& m) override
    {
        events.push_back(std::string("async failed ") + m.c_str());
    }
    void onMidiDeviceClose(MidiDeviceBase*) override { events.push_back("close"); }
    void onMidiDeviceUnexpectedClose(MidiDeviceBase*) override { events.push_back("unexpected"); }
};

class ScriptedOutput : public MidiOutputBase {
public:
    using MidiOutputBase::MidiOutputBase;
    ~ScriptedOutput() override { Close(); }

    int openResult = 1;
    bool async = false;
    std::vector<std::string> calls;
    std::vector<void*> closedHandles;

    int send(const MIDIMessage&) override { return 1; }
    using MidiDeviceBase::setHandle;

protected:
    int OpenImpl(VStringList* errors) override
    {
        calls.push_back("OpenImpl");
        if (async) {
            startAsyncOpenInProgress();
            return 0;
        }
        if (!openResult) {
            if (errors)
                errors->add("no such port");
            return 0;
        }
        setHandle(&openResult);
        return openResult;
    }
    int CloseImpl(void* handle) override
    {
        calls.push_back("CloseImpl");
        closedHandles.push_back(handle);
        return 1;
    }
    void onOpen() override { calls.push_back("onOpen"); }
    void onClose() override { calls.push_back("onClose"); }
    void onNewDescriptor(MidiDeviceDescriptor* old) override
    {
        calls.push_back(std::string("onNewDescriptor ") + (old ? old->GetName().c_str() : "null"));
    }
};

class MidiDevice : public ::testing::Test {
protected:
    MidiDevice() { factory.setListener(&events); }
    MidiDeviceDescriptor* descriptor(const char* name)
    {
        return new MidiDeviceDescriptor(&factory, 0, 0, name, "", "", "", "");
    }
    qxtest::ScriptedFactory factory;
    DeviceEvents events;
};

TEST_F(MidiDevice, OpenAndCloseRunTheHooksAndTellTheFactoryListenerOnce)
{
    ScriptedOutput out(descriptor("Synth"));
    EXPECT_EQ(out.Open(nullptr), 1);
    EXPECT_TRUE(out.isOpen());
    EXPECT_EQ(out.Open(nullptr), 1);  // already open: nothing again
    out.Close();
    out.Close();
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(out.calls, (std::vector<std::string>{"OpenImpl", "onOpen", "CloseImpl", "onClose"}));
    EXPECT_EQ(out.closedHandles, (std::vector<void*>{&out.openResult}));
    EXPECT_EQ(events.events, (std::vector<std::string>{"open", "close"}));
}

TEST_F(MidiDevice, AFailedOpenReportsThroughTheErrorListAndFiresNothing)
{
    ScriptedOutput out(descriptor("Synth"));
    out.openResult = 0;
    VStringList errors;
    EXPECT_EQ(out.Open(&errors), 0);
    ASSERT_EQ(errors.getCount(), 1);
    EXPECT_STREQ(errors[0].c_str(), "no such port");
    out.Close();
    EXPECT_TRUE(events.events.empty());
}

TEST_F(MidiDevice, AnAsynchronousOpenEndsOnceInSuccessOrFailure)
{
    ScriptedOutput out(descriptor("Synth"));
    out.async = true;
    EXPECT_EQ(out.Open(nullptr), 0);
    EXPECT_TRUE(out.isAsyncOpenInProgress());
    out.setHandle(&out);
    out.endAsyncOpen(1, "");
    out.endAsyncOpen(1, "");
    EXPECT_FALSE(out.isAsyncOpenInProgress());
    EXPECT_EQ(events.events, (std::vector<std::string>{"open"}));

    ScriptedOutput failing(descriptor("Synth"));
    failing.async = true;
    failing.Open(nullptr);
    failing.endAsyncOpen(0, "timed out");
    EXPECT_EQ(events.events.back(), "async failed timed out");
    EXPECT_FALSE(failing.isAsyncOpenInProgress());
}

TEST_F(MidiDevice, APortLostWhileOpeningFailsItsOpen)
{
    ScriptedOutput out(descriptor("Synth"));
    out.async = true;
    out.Open(nullptr);
    out.unexpectedlyClosed();
    EXPECT_EQ(events.events, (std::vector<std::string>{"async failed unexpectedly closed"}));
    out.unexpectedlyClosed();  // nothing open, nothing opening
    EXPECT_EQ(events.events.size(), 1u);
}

TEST_F(MidiDevice, AnOpenPortThatVanishesIsClosedAndReported)
{
    ScriptedOutput out(descriptor("Synth"));
    out.Open(nullptr);
    out.unexpectedlyClosed();
    EXPECT_FALSE(out.isOpen());
    EXPECT_EQ(events.events, (std::vector<std::string>{"open", "close", "unexpected"}));
}

TEST_F(MidiDevice, ErrorsReachTheFactoryListener)
{
    ScriptedOutput out(descriptor("Synth"));
    out.FireMidiErrorEvent("broken pipe");
    factory.FireMidiErrorEvent(&out, "gone");
    EXPECT_EQ(events.events, (std::vector<std::string>{"error broken pipe", "error gone"}));
}

TEST_F(MidiDevice, WithoutAFactoryNobodyIsTold)
{
    ScriptedOutput out(new MidiDeviceDescriptor());
    EXPECT_EQ(out.Open(nullptr), 1);
    out.FireMidiErrorEvent("x");
    out.Close();
    ScriptedOutput bare(nullptr);
    EXPECT_EQ(bare.Open(nullptr), 1);
    EXPECT_EQ(bare.GetName(), VString(""));
    EXPECT_TRUE(events.events.empty());
}

TEST_F(MidiDevice, ANewDescriptorIsCopiedOnlyWhenItDiffers)
{
    ScriptedOutput out(descriptor("Synth"));
    MidiDeviceDescriptor same(&factory, 0, 0, "Synth", "", "", "", "");
    out.SetDescriptor(&same);
    out.SetDescriptor(nullptr);
    out.SetDescriptor(out.GetDescriptor());
    EXPECT_TRUE(out.calls.empty());

    MidiDeviceDescriptor renamed(&factory, 0, 0, "Synth B", "", "", "", "");
    out.SetDescriptor(&renamed);
    EXPECT_EQ(out.calls, (std::vector<std::string>{"onNewDescriptor Synth"}));
    EXPECT_NE(out.GetDescriptor(), &renamed);
    EXPECT_EQ(out.GetName(), VString("Synth B"));
}

TEST_F(MidiDevice, ADescriptorInUseOutlivesItsReplacement)
{
    ScriptedOutput out(descriptor("Synth"));
    MidiDeviceDescriptor renamed(&factory, 0, 0, "Synth B", "", "", "", "");
    MidiDeviceDescriptor again(&factory, 0, 0, "Synth C", "", "", "", "");
    {
        MidiDeviceBase::DescriptorUse held(out);
        out.SetDescriptor(&renamed);
        out.SetDescriptor(&again);
        // The use still reads the descriptor it took; the device has moved on.
        EXPECT_EQ(held->GetName(), VString("Synth"));
        EXPECT_EQ(out.GetName(), VString("Synth C"));
    }
    out.SetDescriptor(&renamed);
    EXPECT_EQ(MidiDeviceBase::DescriptorUse(out)->GetName(), VString("Synth B"));
    ScriptedOutput bare(nullptr);
    EXPECT_FALSE(MidiDeviceBase::DescriptorUse(bare));
}

TEST_F(MidiDevice, OutputsQueueNoLongMessages)
{
    ScriptedOutput out(descriptor("Synth"));
    EXPECT_EQ(out.QueuedLongMessages(), 0);
}

// ---- Threads ----

class MidiDeviceThreads : public MidiDevice {};

// The listener of a finished asynchronous open may work with the device from another thread:
// the device lock must not be held while it runs.
TEST_F(MidiDeviceThreads, TheAsyncOpenListenerRunsWithoutTheDeviceLock)
{
    ScriptedOutput out(descriptor("Synth"));
    out.async = true;
    out.Open(nullptr);
    out.setHandle(&out);
    bool closedFromOtherThread = false;
    events.onOpen = [&](MidiDeviceBase* d) {
        qxtest::Gate done;
        std::thread other([&] {
            d->Close();  // takes the device lock
            done.open();
        });
        closedFromOtherThread = done.wait();
        other.join();
    };
    out.endAsyncOpen(1, "");
    EXPECT_TRUE(closedFromOtherThread);
}

TEST_F(MidiDeviceThreads, TheNameCanBeReadWhileTheDescriptorIsReplaced)
{
    ScriptedOutput out(descriptor("Synth A"));
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            const VString name = out.GetName();
            ASSERT_TRUE(name.equals("Synth A") || name.equals("Synth B")) << name.c_str();
        }
    });
    MidiDeviceDescriptor a(&factory, 0, 0, "Synth A", "", "", "", "");
    MidiDeviceDescriptor b(&factory, 0, 0, "Synth B", "", "", "", "");
    for (int i = 0; i < 2000; ++i)
        out.SetDescriptor(i & 1 ? &a : &b);
    stop.store(true);
    reader.join();
}

class ReaderInput : public MidiInputReaderBase {
public:
    using MidiInputReaderBase::MidiInputReaderBase;
    ~ReaderInput() override { Close(); }

    void push(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_waiting.insert(m_waiting.end(), bytes.begin(), bytes.end());
    }
    VString threadName() { return getThread().getName(); }

protected:
    int readInput(unsigned char* buffer, int capacity) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        const int n = std::min(capacity, static_cast<int>(m_waiting.size()));
        std::copy(m_waiting.begin(), m_waiting.begin() + n, buffer);
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + n);
        return n;
    }

private:
    std::mutex m_mutex;
    Bytes m_waiting;
};

TEST_F(MidiDeviceThreads, AReaderThreadParsesWhatItReads)
{
    qxtest::MessageRecorder recorder;
    ReaderInput input(new MidiDeviceDescriptor(&factory, 1, 0, "Pads", "", "", "", ""));
    input.setDataListener(&recorder);
    ASSERT_EQ(input.Open(nullptr), 1);
    EXPECT_EQ(input.threadName(), VString("Test Input: Pads"));
    input.push(hexBytes("90 3C"));
    input.push(hexBytes("7F 80 3C 00"));
    EXPECT_TRUE(qxtest::eventually([&] { return recorder.texts().size() == 2; }));
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"90 3C 7F", "80 3C 00"}));
    input.Close();
    EXPECT_FALSE(input.isOpen());
    EXPECT_EQ(events.events, (std::vector<std::string>{"open", "close"}));
}

// Counts notes per channel and notices a listener entered by two threads at once.
class CountingListener : public MidiInputBase::DataListener {
public:
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> malformed{0};
    std::atomic<int> perChannel[2] = {{0}, {0}};

    void onMidiDeviceMessage(MidiInputBase*, const MIDIMessage& m) override
    {
        if (inside.exchange(1))
            overlaps.fetch_add(1);
        const int kind = m.length == 3 ? m.data[0] & 0xF0 : 0;
        if ((kind != 0x90 && kind != 0x80) || (m.data[0] & 0x0F) > 1)
            malformed.fetch_add(1);
        else
            perChannel[m.data[0] & 1].fetch_add(1);
        inside.store(0);
    }
    int total() const { return perChannel[0].load() + perChannel[1].load(); }
};

void sendNotes(MidiInputBase& input, int channel, int count)
{
    for (int i = 0; i < count; ++i) {
        const unsigned char note[3] = {static_cast<unsigned char>((i & 1 ? 0x80 : 0x90) | channel),
                                       static_cast<unsigned char>(i & 0x7F), 0x40};
        input.parseAndDispatch(MIDIMessage(note, 3));
    }
}

TEST(MidiParserThreads, TwoThreadsLoseNothingAndNeverShareTheListener)
{
    qxtest::HeardErrors errors;
    qxtest::TestInput input;
    CountingListener listener;
    input.setDataListener(&listener);
    const int perThread = 20000;
    qxtest::Gate start;
    std::thread a([&] { start.wait(); sendNotes(input, 0, perThread); });
    std::thread b([&] { start.wait(); sendNotes(input, 1, perThread); });
    start.open();
    a.join();
    b.join();
    // Nothing may be left queued once every call has returned.
    EXPECT_EQ(listener.perChannel[0].load(), perThread);
    EXPECT_EQ(listener.perChannel[1].load(), perThread);
    EXPECT_EQ(listener.overlaps.load(), 0);
    EXPECT_EQ(listener.malformed.load(), 0);
    EXPECT_EQ(input.getNestingDepth(), 0);
    // Another thread keeping the queue busy is no feedback loop.
    EXPECT_TRUE(errors.lines().empty());
}

// Spins (yielding) until pred holds; false after 10 seconds.
bool spinUntil(const std::function<bool()>& pred)
{
    const unsigned long long end = getHighResolutionTime() + 10000000000ULL;
    while (!pred()) {
        if (getHighResolutionTime() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Another thread queues a chunk during every drain pass of the parsing call, for more passes
// than an echo is allowed: that is a busy port, not a feedback loop, and nothing may be dropped.
TEST(MidiParserThreads, AnotherThreadKeepingTheQueueBusyIsNoFeedback)
{
    qxtest::HeardErrors errors;
    qxtest::TestInput input(new MidiDeviceDescriptor(nullptr, 1, 0, "Keys", "", "", "", ""));
    const int extra = MidiInputBase::MaxDrainPasses + 100;
    std::atomic<int> requested{0};
    std::atomic<int> queued{0};
    std::atomic<int> delivered{0};
    struct Listener : MidiInputBase::DataListener {
        std::function<void()> onMessage;
        void onMidiDeviceMessage(MidiInputBase*, const MIDIMessage&) override { onMessage(); }
    } listener;
    // Runs only on the parsing thread: the other thread's calls all find it inside and queue.
    listener.onMessage = [&] {
        if (delivered.fetch_add(1) < extra) {
            const int target = requested.fetch_add(1) + 1;
            spinUntil([&] { return queued.load() >= target; });
        }
    };
    input.setDataListener(&listener);
    std::thread other([&] {
        for (int i = 1; i <= extra; ++i) {
            if (!spinUntil([&] { return requested.load() >= i; }))
                return;  // the parsing call stopped asking: the queue was dropped
            sendNotes(input, 1, 1);
            queued.store(i);
        }
    });
    sendNotes(input, 0, 1);
    other.join();
    EXPECT_EQ(delivered.load(), 1 + extra);
    EXPECT_TRUE(errors.lines().empty());
}

// Two calls at once, over and over: whichever leaves last must find the other's chunk, also
// when that chunk was queued after the parsing call's last look at the queue.
TEST(MidiParserThreads, AChunkQueuedAtTheLastMomentIsDeliveredBeforeTheCallsReturn)
{
    qxtest::TestInput input;
    CountingListener listener;
    input.setDataListener(&listener);
    const int rounds = 5000;
    std::atomic<int> round{0};
    std::atomic<int> sent{0};
    auto worker = [&](int channel) {
        for (int r = 1; r <= rounds; ++r) {
            while (round.load() < r)
                std::this_thread::yield();
            sendNotes(input, channel, 1);
            sent.fetch_add(1);
        }
    };
    std::thread a(worker, 0);
    std::thread b(worker, 1);
    int lost = 0;
    for (int r = 1; r <= rounds; ++r) {
        round.store(r);
        while (sent.load() < 2 * r)
            std::this_thread::yield();
        // Both calls of the round have returned: both notes must have arrived.
        if (listener.total() != 2 * r)
            ++lost;
    }
    a.join();
    b.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(listener.overlaps.load(), 0);
}

} // namespace
