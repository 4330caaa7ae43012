// The scripting commands against a master that closes: the commands arrive on the main thread
// while the front end's thread closes the master, which takes the engine away and deletes it.
// Run under ThreadSanitizer and AddressSanitizer.
#include "frontend/as_variable_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "system/vclasses.h"
#include "tests/engine/master_fixture.h"

namespace {

class ASVariableCommandsThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        Tr::bindASVariableCommands();
    }
    void TearDown() override {
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
};

}  // namespace

// A command that found the engine must finish with it before the close deletes it: one that
// read the engine's globals after the deletion would touch freed memory.
TEST_F(ASVariableCommandsThreads, CommandsWhileTheMasterClosesNeverReachAFreedEngine) {
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread script([&] {
        while (!stop.load()) {
            qxplatform::ScriptValue result;
            qxplatform::scriptCommandSendForTesting("set variable", "ga", {{"value", "5"}}, &result);
            qxplatform::scriptCommandSendForTesting("get variable", "ga", {}, &result);
            sent.fetch_add(1);
        }
    });
    const unsigned deadline = Vesk::getMilliTime() + 60000;
    while (sent.load() < 50 && Vesk::getMilliTime() < deadline)
        std::this_thread::yield();
    master->Close();
    const int afterClose = sent.load();
    while (sent.load() < afterClose + 50 && Vesk::getMilliTime() < deadline)
        std::this_thread::yield();
    stop.store(true);
    script.join();
    EXPECT_EQ(master->getEngine(), nullptr);
    EXPECT_GE(sent.load(), afterClose + 50);
}
