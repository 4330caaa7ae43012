// The facade at the end of the engine's life: the front end frees the master (the delete
// native), the shutdown registry deletes the facade afterwards, and threads that reach the
// master through the facade (the single-instance listener, message senders) must neither use
// the freed master nor make a new one. Each scenario runs in a fresh process: freeing the
// master is for good within a process.
#include "frontend/qx_highlevel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "engine/QXMaster.h"
#include "frontend/vsingleinstance.h"
#include "system/Utils.h"
#include "system/vnamedpipe.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace {

using Tr::QXHighLevel;
using Vesk::VString;
using Vesk::VStringList;

VStringList argsOf(std::initializer_list<const char*> items) {
    VStringList list;
    for (const char* item : items)
        list.add(VString(item));
    return list;
}

// Settings, log and the single-instance FIFO in the test's own folder.
class QXHighLevelTeardownTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        ::mkdir(path("run").c_str(), 0700);
        env.set("XDG_RUNTIME_DIR", path("run"));
        env.set("XDG_CONFIG_HOME", path("config"));
        env.set("XDG_STATE_HOME", path("state"));
    }
    ScopedEnv env;
};

// Holds a later start's command line on the listener thread, in the middle of its parsing,
// until the master has gone or the listener thread was asked to end; notes which came first.
class HoldingListener : public Tr::QXMasterListener {
public:
    explicit HoldingListener(Tr::VSingleInstance* single) : m_single(single) {}
    void QXMaster_parseCommandLineParams(VStringList&) override {
        inside.store(true);
        qxtest::eventually([&] { return !Tr::isQXMasterAllocated() || m_single->isTerminated(); });
        masterLivedOnWhileHeld.store(Tr::isQXMasterAllocated() != 0);
        done.store(true);
    }
    std::atomic<bool> inside{false}, done{false}, masterLivedOnWhileHeld{false};

private:
    Tr::VSingleInstance* m_single;
};

using QXHighLevelTeardownThreads = QXHighLevelTeardownTest;

TEST_F(QXHighLevelTeardownThreads, ALaterStartsCommandLineInHandIsDoneWithTheMasterBeforeItIsFreed) {
    qxtest::inFreshProcess([] {
        QXHighLevel* facade = Tr::getQXHighLevel();
        ASSERT_NE(facade, nullptr);
        Tr::findQXMaster()->setCommandLineArgs(VStringList());
        ASSERT_EQ(facade->shouldStopBecauseOtherInstanceIsRunning(), 0);
        Tr::VSingleInstance* single = Tr::VSingleInstance::getInstance();
        ASSERT_NE(single, nullptr);
        HoldingListener holder(single);
        Tr::TQXMaster::AddListener(&holder);

        // A later start hands over its command line.
        Vesk::VNamedPipe second(Tr::VSingleInstance::fifoPathFor(
            QXHighLevel::buildInstanceId(QXHighLevel::getFullName(), Vesk::getCurrentApplicationPath())));
        ASSERT_EQ(second.open(0), 0);
        const std::vector<unsigned char> message = Tr::SingleInstanceMessages::encode(argsOf({"-noop"}));
        ASSERT_EQ(second.write(message.data(), static_cast<int>(message.size())), static_cast<int>(message.size()));
        ASSERT_TRUE(qxtest::eventually([&] { return holder.inside.load(); }));

        // What the delete native does while the command line is in hand.
        QXHighLevel::freeMaster();
        EXPECT_TRUE(holder.done.load()) << "the listener thread was not waited for";
        EXPECT_TRUE(holder.masterLivedOnWhileHeld.load()) << "the master was freed under the listener thread";
        EXPECT_EQ(Tr::QXMastersMade(), 1u);
        EXPECT_EQ(QXHighLevel::isInstanceAllocated(), 0);
        EXPECT_EQ(Tr::VSingleInstance::getInstance(), nullptr);
        Tr::TQXMaster::RemoveListener(&holder);
    });
}

// Between the master's end and the facade's (the shutdown registry deletes the facade after
// the master), calls that reach the facade late find no master and make none.
TEST_F(QXHighLevelTeardownTest, LateCallsAfterTheMasterWentMakeNoNewMaster) {
    qxtest::inFreshProcess([] {
        QXHighLevel* facade = Tr::getQXHighLevel();
        ASSERT_NE(facade, nullptr);
        ASSERT_EQ(Tr::QXMastersMade(), 1u);
        delete Tr::findQXMaster();
        ASSERT_EQ(Tr::findQXMaster(), nullptr);

        const struct Case {
            const char* what;
            std::function<void()> call;
        } cases[] = {
            {"a later start's command line", [&] { facade->onInstanceData(argsOf({"-noop"})); }},
            {"a later start without arguments", [&] { facade->onInstanceData(VStringList()); }},
            {"an error message", [&] { facade->onShowMessage("late error", 2); }},
            {"a debug message", [&] { facade->onShowMessage("late detail", 0); }},
            {"closing", [&] { facade->close(); }},
            {"letting go of the master", [&] { facade->detachFromMaster(); }},
            {"the facade's end", [&] { delete facade; }},
        };
        for (const Case& c : cases) {
            c.call();
            EXPECT_EQ(Tr::QXMastersMade(), 1u) << c.what;
            EXPECT_EQ(Tr::findQXMaster(), nullptr) << c.what;
        }
        EXPECT_EQ(QXHighLevel::isInstanceAllocated(), 0);
    });
}

}  // namespace
