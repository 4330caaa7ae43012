// The MIDI action on several threads at once: two threads sending the same outgoing action
// (the MIDI thread and the dispatcher) and two inputs delivering to the same incoming action.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_midi.h"
#include "system/hotplugwatcher.h"
#include "tests/actions/midi_action_test_util.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"

using namespace qxtest;

namespace {

class HotplugWatcherCleanup : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (Tr::HotplugWatcher::isInstanceAllocated())
            delete Tr::HotplugWatcher::instance();
    }
};
::testing::Environment* const hotplugWatcherCleanup =
    ::testing::AddGlobalTestEnvironment(new HotplugWatcherCleanup);

constexpr int Rounds = 1500;

// Runs each body on a thread of its own, all released at once.
void together(const std::vector<std::function<void()>>& bodies)
{
    std::atomic<int> waiting{static_cast<int>(bodies.size())};
    std::vector<std::thread> threads;
    for (const auto& body : bodies) {
        threads.emplace_back([&waiting, body] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            body();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace

// Each thread sends the pattern with its own value in every variable byte: a received message
// holds one thread's value throughout, never a mixture.
TEST(MidiActionThreads, TwoThreadsSendingOneRawActionNeverMixTheirBytes)
{
    InternalPair pair("Threads Send");
    pair.open();
    auto action = rawAction(0, "F0 pp pp pp pp pp pp pp pp F7");
    ASSERT_EQ(action->AddAlias(pair.outAlias()), 1);
    Tr::TGlobalTranslateParams globals;
    std::atomic<int> accepted{0};
    auto sender = [&](int value) {
        return [&, value] {
            Sending run(&globals);
            run.set("pp", value);
            for (int i = 0; i < Rounds; ++i)
                accepted.fetch_add(action->execute(run.params) != 0 ? 1 : 0);
        };
    };
    together({sender(0x11), sender(0x22)});

    ASSERT_TRUE(eventually([&] { return static_cast<int>(pair.received.texts().size()) >= accepted.load(); }));
    const std::string first = "F0 11 11 11 11 11 11 11 11 F7";
    const std::string second = "F0 22 22 22 22 22 22 22 22 F7";
    for (const std::string& message : pair.received.texts())
        ASSERT_TRUE(message == first || message == second) << message;
    EXPECT_EQ(static_cast<int>(pair.received.texts().size()), accepted.load());
    EXPECT_STREQ(action->getRawMIDIString().c_str(), "F0 pp pp pp pp pp pp pp pp F7");
}

// Two inputs on their own channels send a 14-bit controller in halves to one action that takes
// any channel. Whichever halves complete, the channel captured and the value captured come from
// one and the same input: the partial state is never seen half updated.
TEST(MidiActionThreads, TwoInputsCompletingOneFourteenBitControllerKeepItsStateWhole)
{
    const uint32_t flags = TTransMidiAction::sfAnyChannel | TTransMidiAction::sfSetChannelVariable |
                           TTransMidiAction::sfAnyValue2 | TTransMidiAction::sfSetValue2Variable;
    auto action = simpleAction(1, {TTransMidiAction::stControlChange14, 0, 7, 0, 0, 0, flags, "oo", nullptr, "pp"});
    Tr::TGlobalTranslateParams globals;
    std::atomic<int> wrong{0};
    auto input = [&](int channel) {
        return [&, channel] {
            Event event(&globals);
            char first[16], second[16];
            snprintf(first, sizeof first, "B%X 07 %02X", channel, channel);
            snprintf(second, sizeof second, "B%X 27 %02X", channel, channel);
            for (int i = 0; i < Rounds; ++i) {
                event.feed(*action, first);
                if (event.feed(*action, second)) {
                    const int expected = channel * 128 + channel;
                    if (event.local("oo") != channel || event.local("pp") != expected)
                        wrong.fetch_add(1);
                }
            }
        };
    };
    together({input(1), input(2)});
    EXPECT_EQ(wrong.load(), 0);

    // Afterwards one input alone completes at once.
    Event event(&globals);
    event.feed(*action, "B3 07 01");
    ASSERT_EQ(event.feed(*action, "B3 27 02"), 1);
    EXPECT_EQ(event.local("oo"), 3);
    EXPECT_EQ(event.local("pp"), 130);
}

// Two inputs deliver System Exclusive chunks to one raw pattern: every match captures bytes
// that one of them sent, and the reassembly buffer stays within the pattern.
TEST(MidiActionThreads, TwoInputsReassemblingOneRawPatternCaptureOnlyWhatTheySent)
{
    auto action = rawAction(1, "F0 43 pp qq F7");
    Tr::TGlobalTranslateParams globals;
    std::atomic<int> wrong{0};
    auto input = [&](int value) {
        return [&, value] {
            Event event(&globals);
            char head[16], tail[16];
            snprintf(head, sizeof head, "F0 43 %02X", value);
            snprintf(tail, sizeof tail, "%02X F7", value);
            for (int i = 0; i < Rounds; ++i) {
                event.feed(*action, head);
                if (event.feed(*action, tail)) {
                    for (const char* name : {"pp", "qq"}) {
                        if (event.local(name) != 0x11 && event.local(name) != 0x22)
                            wrong.fetch_add(1);
                    }
                }
                event.feed(*action, "90 3C 7F");  // ends whatever was being reassembled
            }
        };
    };
    together({input(0x11), input(0x22)});
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(action->getRawMIDI()->getFillCount(), 5);

    Event event(&globals);
    event.feed(*action, "90 3C 7F");
    ASSERT_EQ(event.feed(*action, "F0 43 01 02 F7"), 1);
    EXPECT_EQ(event.local("pp"), 1);
    EXPECT_EQ(event.local("qq"), 2);
}

// Incoming parameter-number actions on two channels: a completed value always belongs to the
// channel whose data entry completed it.
TEST(MidiActionThreads, TwoInputsSelectingParametersOnOneActionKeepTheirChannelAndValueTogether)
{
    const uint32_t flags = TTransMidiAction::sfAnyChannel | TTransMidiAction::sfSetChannelVariable |
                           TTransMidiAction::sfAnyValue1 | TTransMidiAction::sfSetValue1Variable;
    auto action = simpleAction(1, {TTransMidiAction::stNRPN14, 0, 0, 0, 1, 2, flags, "oo", "pp"});
    Tr::TGlobalTranslateParams globals;
    std::atomic<int> wrong{0};
    auto input = [&](int channel) {
        return [&, channel] {
            Event event(&globals);
            char msb[16], lsb[16];
            snprintf(msb, sizeof msb, "B%X 06 %02X", channel, channel);
            snprintf(lsb, sizeof lsb, "B%X 26 %02X", channel, channel);
            const std::string select1 = "B" + std::string(1, "0123456789ABCDEF"[channel]) + " 63 01";
            const std::string select2 = "B" + std::string(1, "0123456789ABCDEF"[channel]) + " 62 02";
            for (int i = 0; i < Rounds; ++i) {
                event.feed(*action, select1);
                event.feed(*action, select2);
                event.feed(*action, msb);
                if (event.feed(*action, lsb)) {
                    if (event.local("oo") != channel || event.local("pp") != channel * 128 + channel)
                        wrong.fetch_add(1);
                }
            }
        };
    };
    together({input(4), input(5)});
    EXPECT_EQ(wrong.load(), 0);
}
