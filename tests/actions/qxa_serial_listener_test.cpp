// The serial-port data listener: which ports it attaches to (those that incoming serial-port
// actions use through their aliases), the road from bytes written at a pseudo-terminal through
// the engine to a MIDI port, and an engine that goes away while a port is still attached.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "actions/qxa_serial.h"
#include "tests/actions/serial_action_test_util.h"
#include "tests/support/timer_test_util.h"

using namespace qxtest;
using Tr::Device;
using Tr::SerialPortAction;
using Tr::serialPortActionDataListener;
using Vesk::VString;

namespace {

::testing::Environment* const serialHotplugCleanup = ::testing::AddGlobalTestEnvironment(new SerialHotplugCleanup);

class SerialListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bench.ready());
        ASSERT_EQ(serialPortActionDataListener.getActionCount(), 0);
    }
    void TearDown() override
    {
        // Every test leaves the listener without actions and detached.
        serialPortActionDataListener.refreshImpl(1);
        EXPECT_FALSE(serialPortActionDataListener.isListeningTo(bench.port));
    }

    bool listening() { return serialPortActionDataListener.isListeningTo(bench.port); }

    SerialBench bench;
};

}  // namespace

TEST_F(SerialListener, AttachesExactlyToPortsThatIncomingActionsUse)
{
    // Outgoing actions never make it listen.
    SerialPortAction* out = new SerialPortAction(0);
    out->setSerialPortAlias(bench.alias);
    Tr::TTransMsg sender;
    sender.SetOutActionDirect(out, Tr::TTransMsg::rtDrop, 0);
    EXPECT_EQ(serialPortActionDataListener.getActionCount(), 0);
    serialPortActionDataListener.refreshImpl(0);
    EXPECT_FALSE(listening());
    EXPECT_FALSE(bench.port->hasProperty(Device::PropUsedBySerialAction));

    {
        // Two incoming actions on the same port: one attachment.
        SerialKeeper first(bench.alias);
        SerialKeeper second(bench.alias);
        EXPECT_EQ(serialPortActionDataListener.getActionCount(), 2);
        serialPortActionDataListener.refreshImpl(0);
        EXPECT_TRUE(listening());
        EXPECT_TRUE(bench.port->hasProperty(Device::PropUsedBySerialAction));

        // A hidden port never gets the listener.
        bench.port->setProperty(Device::PropHidden, 1, 0);
        serialPortActionDataListener.refreshImpl(0);
        EXPECT_FALSE(listening());
        bench.port->setProperty(Device::PropHidden, 0, 0);
        serialPortActionDataListener.refreshImpl(0);
        EXPECT_TRUE(listening());

        // An unbound action marks nothing.
        first.action->setSerialPortAlias(nullptr);
        second.action->setSerialPortAlias(nullptr);
        serialPortActionDataListener.refreshImpl(0);
        EXPECT_FALSE(listening());
        second.action->setSerialPortAlias(bench.alias);
        serialPortActionDataListener.refreshImpl(0);
        EXPECT_TRUE(listening());
    }
    // The last incoming action left: the next refresh detaches and clears the mark.
    EXPECT_EQ(serialPortActionDataListener.getActionCount(), 0);
    serialPortActionDataListener.refreshImpl(0);
    EXPECT_FALSE(listening());
    EXPECT_FALSE(bench.port->hasProperty(Device::PropUsedBySerialAction));
}

TEST_F(SerialListener, RefreshTimerFollowsChangesOfTheActions)
{
    SerialKeeper keeper(bench.alias);
    ASSERT_TRUE(eventually([&] { return listening(); }));
    keeper.action->setSerialPortAlias(nullptr);
    ASSERT_TRUE(eventually([&] { return !listening(); }));
}

TEST_F(SerialListener, DestroyedAliasIsReleasedFromItsActions)
{
    SerialKeeper keeper(bench.alias);
    serialPortActionDataListener.refreshImpl(0);
    ASSERT_TRUE(listening());
    ASSERT_TRUE(bench.alias->deleteThis());
    bench.alias = nullptr;
    // The destroyed alias makes the listener refresh, which releases it from the action.
    EXPECT_TRUE(eventually([&] { return !listening(); }));
    EXPECT_STREQ(keeper.action->getDisplayText().c_str(), "Serial: 90 3C %pp%[no port]");
}

// ---- The road through the engine ------------------------------------------------------------

class SerialRoad : public SerialListener {
protected:
    void TearDown() override
    {
        road.reset();
        SerialListener::TearDown();
    }

    // Starts the engine with the project and waits until the port delivers to it.
    void start(const std::vector<std::pair<std::string, std::string>>& translators)
    {
        road.reset(new SerialEngine());
        road->load(translators);
        serialPortActionDataListener.refreshImpl(0);
        ASSERT_TRUE(listening());
        ASSERT_EQ(serialPortActionDataListener.getEngineForTesting(), road->engine.get());
        ASSERT_TRUE(eventually([&] { return bench.port->isPortOpen(); }));
    }

    std::unique_ptr<SerialEngine> road;
};

TEST_F(SerialRoad, BytesAtThePortTriggerTranslatorsThatSendMidi)
{
    start({{serialActionText(1, "Hexdump", "90 3C %pp%", bench.aliasName), "MID1B007pp"},
           {serialActionText(1, "Numbers", "0x90 qq 127", bench.aliasName), "MID1B108qq"}});
    // Two matches in one chunk for the first translator (re-triggered), and the split pattern
    // of the second completes in the next chunk.
    ASSERT_TRUE(bench.pty.send(hexToBytes("90 3C 01 90 3C 02 90 40")));
    ASSERT_TRUE(eventually([&] { return road->sent().size() >= 2; }));
    ASSERT_TRUE(bench.pty.send(hexToBytes("7F")));
    ASSERT_TRUE(eventually([&] { return road->sent().size() >= 3; }));
    EXPECT_EQ(road->sent(), (std::vector<std::string>{"B0 07 01", "B0 07 02", "B1 08 40"}));
}

TEST_F(SerialRoad, SerialOutputOfATranslatorReachesThePort)
{
    start({{serialActionText(1, "ASCII", "ping\\n", bench.aliasName),
            serialActionText(0, "ASCII", "pong\\n", bench.aliasName)}});
    bench.pty.drain();
    ASSERT_TRUE(bench.pty.send("ping\n"));
    EXPECT_EQ(bench.pty.receive(5), "pong\n");
}

// The listener must not deliver to an engine that is gone: with a port still attached (another
// action keeps it so), bytes that arrive after the engine was destroyed are dropped.
TEST_F(SerialRoad, AnEngineThatIsGoneGetsNothingMore)
{
    start({{serialActionText(1, "Hexdump", "90 3C %pp%", bench.aliasName), "MID1B007pp"}});
    SerialKeeper keeper(bench.alias);
    ASSERT_TRUE(bench.pty.send(hexToBytes("90 3C 05")));
    ASSERT_TRUE(eventually([&] { return road->sent().size() == 1; }));

    road.reset();
    EXPECT_EQ(serialPortActionDataListener.getEngineForTesting(), nullptr);
    // A refresh now finds only the keeper, which belongs to no engine.
    serialPortActionDataListener.refreshImpl(0);
    ASSERT_TRUE(listening());
    EXPECT_EQ(serialPortActionDataListener.getEngineForTesting(), nullptr);
    const int dropped = serialPortActionDataListener.getDroppedCountForTesting();
    ASSERT_TRUE(bench.pty.send(hexToBytes("90 3C 06")));
    EXPECT_TRUE(eventually([&] { return serialPortActionDataListener.getDroppedCountForTesting() > dropped; }));
}

TEST_F(SerialRoad, ANewEngineIsTakenUpByTheNextRefresh)
{
    start({{serialActionText(1, "Hexdump", "90 3C %pp%", bench.aliasName), "MID1B007pp"}});
    road.reset();
    start({{serialActionText(1, "Hexdump", "90 3D %pp%", bench.aliasName), "MID1B009pp"}});
    ASSERT_TRUE(bench.pty.send(hexToBytes("90 3D 11")));
    ASSERT_TRUE(eventually([&] { return road->sent().size() == 1; }));
    EXPECT_EQ(road->sent(), std::vector<std::string>{"B0 09 11"});
}
