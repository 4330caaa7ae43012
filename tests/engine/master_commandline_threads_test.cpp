// The command line of a second instance arrives on the single-instance listener's thread while
// the front end asks the master about its own command line: the stored list is replaced and
// read from both sides without a torn list or a lost answer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/commandline_fixture.h"
#include "tests/support/eventually.h"

using namespace qxtest;
using Vesk::VStringList;

class CommandLineThreads : public CommandLineFixture {};

TEST_F(CommandLineThreads, AHandedOverCommandLineIsStoredWhileTheFrontEndReadsTheList)
{
    createWithSettings();
    master->Start();
    master->SetCommandlineArgs(argList({"-noop", "-vmidiAtLeast", "0"}));
    constexpr int kRounds = 20;
    std::atomic<int> handedOver{0};
    std::thread listener([&] {
        // Two lists of different lengths, so that a torn read would show as a mixed list.
        const VStringList lists[] = {argList({"-noop", "-vmidiAtLeast", "0"}), argList({"-noop", "-noop", "-noop"})};
        for (int round = 0; round < kRounds; ++round) {
            master->ParseCommandlineFromOtherInstance(lists[round % 2]);
            handedOver.fetch_add(1);
        }
    });
    bool consistent = true;
    // Reads go on for as long as the hand-overs do; the bound only guards a hang.
    const bool finished = eventually(
        [&] {
            const VStringList args = master->getCommandLineArgs();
            consistent = consistent && args.getCount() == 3 && args[0].equals("-noop");
            consistent = consistent && master->hasCommandLineParam("noop", 1) == 1;
            master->HasVMIDIParam();
            master->AreCommandLineParamsExecuted();
            return handedOver.load() == kRounds;
        },
        6 * BoundMs);
    listener.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(consistent);
    EXPECT_TRUE(master->AreCommandLineParamsExecuted());
    EXPECT_FALSE(recorder.saw("2:Unknown parameter: -noop"));
}

// A later start may name a settings file ("-settings") while the front end saves the settings:
// the file name and the settings store are shared by the two threads.
TEST_F(CommandLineThreads, AHandedOverSettingsFileIsTakenWhileTheFrontEndSavesTheSettings)
{
    createWithSettings();
    master->Start();
    ASSERT_EQ(master->SaveSettings(0), 1);
    constexpr int kRounds = 10;
    std::atomic<int> handedOver{0};
    std::thread listener([&] {
        const std::string files[] = {path("a.vqxs"), path("b.vqxs")};
        for (int round = 0; round < kRounds; ++round) {
            master->ParseCommandlineFromOtherInstance(argList({"-settings", files[round % 2]}));
            handedOver.fetch_add(1);
        }
    });
    const bool finished = eventually(
        [&] {
            master->SaveSettings(0);
            return handedOver.load() == kRounds;
        },
        6 * BoundMs);
    listener.join();
    EXPECT_TRUE(finished);
}

// A later start's "-closeProject" may arrive while the front end closes the master, which
// deletes the engine that the command works on.
TEST_F(CommandLineThreads, AHandedOverProjectCommandWhileTheFrontEndClosesTheMaster)
{
    createWithSettings();
    master->Start();
    constexpr int kRounds = 50;
    std::atomic<int> handedOver{0};
    std::thread listener([&] {
        for (int round = 0; round < kRounds; ++round) {
            master->ParseCommandlineFromOtherInstance(argList({"-closeProject"}));
            handedOver.fetch_add(1);
        }
    });
    EXPECT_TRUE(eventually([&] { return handedOver.load() > 0; }, 6 * BoundMs));
    master->Close();
    listener.join();
    EXPECT_EQ(handedOver.load(), kRounds);
}

// A later start's command line that arrives while the front end loads the settings waits for
// the load: the two would otherwise change the aliases, the settings store and the file names
// at once. The front end's load gives the other thread time to run before it finishes.
TEST_F(CommandLineThreads, AHandedOverCommandLineWaitsForTheFrontEndsSettingsLoad)
{
    struct Order : Tr::QXMasterListener {
        std::mutex mutex;
        std::vector<std::string> events;
        std::thread listener;
        Tr::TQXMaster* master = nullptr;
        std::atomic<int> parsed{0};
        void add(const std::string& event)
        {
            std::lock_guard<std::mutex> hold(mutex);
            events.push_back(event);
        }
        void QXMaster_loadSettings(Vesk::VIniFile&) override
        {
            add("loadSettings");
            if (listener.joinable())
                return;
            listener = std::thread([this] { master->ParseCommandlineFromOtherInstance(argList({"-noop"})); });
            // Long enough for a command line that does not wait to be parsed meanwhile.
            eventually([&] { return parsed.load() > 0; }, 300);
        }
        void QXMaster_settingsLoaded() override { add("settingsLoaded"); }
        void QXMaster_parseCommandLineParams(Vesk::VStringList&) override
        {
            add("parseCommandLineParams");
            parsed.fetch_add(1);
        }
    } order;
    createWithSettings();
    master->Start();
    order.master = master;
    Tr::TQXMaster::AddListener(&order);
    EXPECT_EQ(master->LoadSettings(), 1);
    if (order.listener.joinable())
        order.listener.join();
    Tr::TQXMaster::RemoveListener(&order);
    EXPECT_EQ(order.events,
              (std::vector<std::string>{"loadSettings", "settingsLoaded", "parseCommandLineParams"}));
}
