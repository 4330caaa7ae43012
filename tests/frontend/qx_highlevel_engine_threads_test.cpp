// The facade's engine switch and variable list against a master that closes: the front end asks
// for them on its own threads (a menu being drawn, a variables window polling) while its
// teardown, a shutdown hook among them, closes the master, which takes the engine away and
// deletes it. Run under ThreadSanitizer and AddressSanitizer.
#include "frontend/qx_highlevel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "system/vclasses.h"
#include "tests/engine/master_fixture.h"

namespace {

class QXHighLevelEngineThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
    }
    void TearDown() override {
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    // A fresh master in place of the closed one (the fixture deletes the last).
    void replaceMaster() {
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        delete master;
        master = new Tr::TQXMaster;
        Tr::TQXMaster::setInstanceForTesting(master);
    }
};

}  // namespace

// A call that found the engine must be done with it before the close deletes it: one that read
// the engine's parameters afterwards would touch freed memory. Several masters close in turn,
// each while a front-end thread keeps asking.
TEST_F(QXHighLevelEngineThreads, EngineSwitchAndVariablesWhileTheMasterClosesNeverReachAFreedEngine) {
    Tr::QXHighLevel* facade = Tr::getQXHighLevel();
    ASSERT_NE(facade, nullptr);
    constexpr int Rounds = 8;
    for (int round = 0; round < Rounds; ++round) {
        if (round > 0)
            replaceMaster();
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::thread frontEnd([&] {
            Vesk::VStringList values;
            while (!stop.load()) {
                facade->isEngineEnabled();
                facade->getVariableValues(values, 1, 0);
                calls.fetch_add(1);
            }
        });
        const unsigned deadline = Vesk::getMilliTime() + 60000;
        while (calls.load() < 20 && Vesk::getMilliTime() < deadline)
            std::this_thread::yield();
        master->Close();
        const int afterClose = calls.load();
        while (calls.load() < afterClose + 20 && Vesk::getMilliTime() < deadline)
            std::this_thread::yield();
        stop.store(true);
        frontEnd.join();
        // After the close the facade finds no engine: switched off, no variable values.
        EXPECT_EQ(facade->isEngineEnabled(), 0);
        Vesk::VStringList values;
        facade->getVariableValues(values, 1, 1);
        EXPECT_EQ(values.getCount(), 0);
        EXPECT_GE(calls.load(), afterClose + 20);
    }
}
