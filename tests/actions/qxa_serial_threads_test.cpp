// The serial-port action under several threads: a reader matching while the front end
// recompiles the pattern, two threads sending the same action with their own values, and an
// engine destroyed while its port delivers. Run under ThreadSanitizer and AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "actions/qxa_serial.h"
#include "tests/actions/serial_action_test_util.h"

using namespace qxtest;
using Tr::SerialPortAction;
using Tr::serialPortActionDataListener;
using Vesk::VString;

namespace {

::testing::Environment* const serialHotplugCleanup = ::testing::AddGlobalTestEnvironment(new SerialHotplugCleanup);

class SerialActionThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bench.ready()); }
    SerialBench bench;
    Tr::TGlobalTranslateParams globals;
};

}  // namespace

// Recompiling replaces the pattern, the template and the ring; a reader matching at the same
// time must never read what a recompilation frees.
TEST_F(SerialActionThreads, RecompilingWhileAReaderMatches)
{
    SerialPortAction action(1);
    action.setDataString(SerialPortAction::Hexdump, VString("90 3C %pp%"), nullptr);
    ASSERT_EQ(action.setSerialPortAlias(bench.alias), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> fed{0};
    std::thread reader([&] {
        SerialFeed feed(&globals, bench.port);
        const std::string chunk = hexToBytes("90 3C 01 02 03 04 05 06 07 08 90 3C 7F");
        while (!stop.load()) {
            feed.feed(action, chunk);
            fed.fetch_add(1);
        }
    });
    const struct {
        SerialPortAction::Type type;
        const char* text;
    } texts[] = {
        {SerialPortAction::Hexdump, "90 3C %pp%"},
        {SerialPortAction::Numbers, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25"},
        {SerialPortAction::ASCII, "\\x90<"},
        {SerialPortAction::Hexdump, ""},
    };
    for (int i = 0; i < 2000 || fed.load() < 100; ++i) {
        const auto& t = texts[i % 4];
        action.setDataString(t.type, VString(t.text), nullptr);
        if (i % 50 == 0)
            std::this_thread::yield();
    }
    stop.store(true);
    reader.join();
    // The last compilation is the one in force.
    action.setDataString(SerialPortAction::Hexdump, VString("90 3C %pp%"), nullptr);
    SerialFeed feed(&globals, bench.port);
    EXPECT_EQ(feed.feed(action, hexToBytes("90 3C 22"), "pp"), 1);
    EXPECT_EQ(feed.values, std::vector<int>{0x22});
}

// Each send builds its bytes in a buffer of its own: two threads sending the same action with
// different values never mix them within one message.
TEST_F(SerialActionThreads, ConcurrentSendsEachWriteTheirOwnValues)
{
    SerialPortAction action(0);
    action.setDataString(SerialPortAction::Numbers, VString("pp pp pp pp pp pp pp pp"), nullptr);
    ASSERT_EQ(action.setSerialPortAlias(bench.alias), 1);
    ASSERT_TRUE(eventually([&] { return bench.port->isPortOpen(); }));
    constexpr int sends = 300;
    auto sender = [&](int value) {
        Tr::TLocalVariables locals{};
        locals[1] = value;
        Tr::_TOutgoingActionParams run{&globals, 0, nullptr, 0, nullptr, &locals};
        for (int i = 0; i < sends; ++i)
            EXPECT_EQ(action.execute(run), 1);
    };
    std::thread one(sender, 1);
    std::thread two(sender, 2);
    const std::string got = bench.pty.receive(2 * sends * 8);
    one.join();
    two.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(2 * sends * 8));
    for (size_t i = 0; i < got.size(); i += 8)
        ASSERT_EQ(got.substr(i, 8), std::string(8, got[i])) << "message " << i / 8;
}

// The engine goes while its port keeps delivering (another action keeps it attached): every
// chunk reaches the engine while it lives and none after.
TEST_F(SerialActionThreads, EngineDestroyedWhileItsPortDelivers)
{
    auto road = std::make_unique<SerialEngine>();
    road->load({{serialActionText(1, "Hexdump", "90 3C %pp%", bench.aliasName), "MID1B007pp"}});
    SerialKeeper keeper(bench.alias);
    serialPortActionDataListener.refreshImpl(0);
    ASSERT_TRUE(serialPortActionDataListener.isListeningTo(bench.port));
    ASSERT_TRUE(eventually([&] { return bench.port->isPortOpen(); }));

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string chunk = hexToBytes("90 3C 01");
        while (!stop.load()) {
            bench.pty.sendSome(chunk);
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(eventually([&] { return !road->sent().empty(); }));
    road.reset();
    EXPECT_EQ(serialPortActionDataListener.getEngineForTesting(), nullptr);
    const int dropped = serialPortActionDataListener.getDroppedCountForTesting();
    EXPECT_TRUE(eventually([&] { return serialPortActionDataListener.getDroppedCountForTesting() > dropped; }));
    stop.store(true);
    writer.join();
}

// Projects are replaced (their serial actions leave and join the listener's list under the
// project's structure lock) while the port delivers and another thread refreshes the listener:
// nothing waits for ever, and the last project's translator gets the bytes.
TEST_F(SerialActionThreads, ProjectsReloadWhileThePortDeliversAndTheListenerRefreshes)
{
    auto road = std::make_unique<SerialEngine>();
    const std::vector<std::pair<std::string, std::string>> project = {
        {serialActionText(1, "Hexdump", "90 3C %pp%", bench.aliasName), "MID1B007pp"}};
    road->load(project);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string chunk = hexToBytes("90 3C 01");
        while (!stop.load()) {
            bench.pty.sendSome(chunk);
            std::this_thread::yield();
        }
    });
    std::thread refresher([&] {
        while (!stop.load()) {
            serialPortActionDataListener.refreshImpl(0);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 30; ++i)
        road->load(project);
    serialPortActionDataListener.refreshImpl(0);
    const size_t before = road->sent().size();
    EXPECT_TRUE(eventually([&] { return road->sent().size() > before; }));
    stop.store(true);
    writer.join();
    refresher.join();
    road.reset();
}
