// The master link: messages to the registered master or to standard output, uses that keep
// the link they took, the project-start listeners, and that nothing detached is called after
// its removal returned.
#include "system/masterlink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/recording_master_link.h"

using namespace Tr;
using qxtest::RecordingMasterLink;

namespace {

// Records its project-start calls into a shared order list.
class StartRecorder : public MasterLinkListener {
public:
    StartRecorder(std::vector<std::string>& order, const char* id) : m_order(order), m_id(id) {}
    void onProjectStarted(const Vesk::VString& projectName) override
    {
        m_order.push_back(m_id + ":" + projectName.c_str());
    }

private:
    std::vector<std::string>& m_order;
    const std::string m_id;
};

} // namespace

TEST(MasterLink, MessagesGoToTheRegisteredLinkElseToStandardOutput)
{
    {
        RecordingMasterLink master;
        MasterAccess::showMessage("to the master", 2);
        EXPECT_EQ(master.messages(), (std::vector<std::string>{"2:to the master"}));
    }
    MasterAccess::attach(nullptr);  // whatever an earlier test left registered
    testing::internal::CaptureStdout();
    MasterAccess::showMessage("no master", 2);
    MasterAccess::showMessage("just so", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: no master\njust so\n");
}

TEST(MasterLink, AttachReplacesTheLinkAndDetachRemovesOnlyTheRegisteredOne)
{
    RecordingMasterLink first;
    RecordingMasterLink second;  // attached after the first: the one registered
    MasterAccess::detach(&first);  // not registered: changes nothing
    {
        MasterAccess::Use use;
        EXPECT_EQ(use.get(), &second);
    }
    MasterAccess::detach(&second);
    MasterAccess::Use none;
    EXPECT_FALSE(none);
    EXPECT_TRUE(first.messages().empty());
}

TEST(MasterLink, AUseReachesTheLinkItTookWithItsLogFile)
{
    RecordingMasterLink master(true, "qx.log");
    MasterAccess::Use use;
    ASSERT_TRUE(use);
    EXPECT_STREQ(use->getLogFileName().c_str(), "qx.log");
    use->logToFile("one line");
    EXPECT_EQ(master.logLines(), (std::vector<std::string>{"one line"}));
}

TEST(MasterLink, ProjectStartReachesTheListenersLastAddedFirstUntilRemoved)
{
    std::vector<std::string> order;
    StartRecorder a(order, "a");
    StartRecorder b(order, "b");
    MasterAccess::addListener(&a);
    MasterAccess::addListener(&b);
    MasterAccess::addListener(&a);  // once only
    MasterAccess::announceProjectStarted("P");
    MasterAccess::removeListener(&b);
    MasterAccess::announceProjectStarted("Q");
    MasterAccess::removeListener(&a);
    MasterAccess::announceProjectStarted("R");
    EXPECT_EQ(order, (std::vector<std::string>{"b:P", "a:P", "a:Q"}));
}

// ---- Threads ----

namespace {

// Counts calls, and calls that came after it was told it had been detached.
class WatchedLink : public RecordingMasterLink {
public:
    WatchedLink() : RecordingMasterLink(false) {}
    void ShowMessage(const Vesk::VString&, TImportance) override
    {
        calls.fetch_add(1);
        if (gone.load())
            late.fetch_add(1);
    }
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    std::atomic<bool> gone{false};
};

class WatchedListener : public MasterLinkListener {
public:
    void onProjectStarted(const Vesk::VString&) override
    {
        calls.fetch_add(1);
        if (gone.load())
            late.fetch_add(1);
    }
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    std::atomic<bool> gone{false};
};

} // namespace

TEST(MasterLinkThreads, AReplacedLinkIsNotCalledAfterAttachReturns)
{
    WatchedLink first;
    WatchedLink second;
    MasterAccess::attach(&first);
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&] {
            while (!stop.load())
                MasterAccess::showMessage("tick", 1);
        });
    }
    EXPECT_TRUE(qxtest::eventually([&] { return first.calls.load() > 0; }));
    MasterAccess::attach(&second);
    first.gone.store(true);
    EXPECT_TRUE(qxtest::eventually([&] { return second.calls.load() > 0; }));
    testing::internal::CaptureStdout();  // without a link the messages go there
    MasterAccess::detach(&second);
    second.gone.store(true);
    stop.store(true);
    for (auto& t : senders)
        t.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.late.load(), 0);
    EXPECT_EQ(second.late.load(), 0);
}

TEST(MasterLinkThreads, ARemovedListenerIsNotCalledAfterRemovalReturns)
{
    WatchedListener listener;
    MasterAccess::addListener(&listener);
    std::atomic<bool> stop{false};
    std::vector<std::thread> announcers;
    for (int t = 0; t < 3; ++t) {
        announcers.emplace_back([&] {
            while (!stop.load())
                MasterAccess::announceProjectStarted("P");
        });
    }
    EXPECT_TRUE(qxtest::eventually([&] { return listener.calls.load() > 0; }));
    MasterAccess::removeListener(&listener);
    listener.gone.store(true);
    stop.store(true);
    for (auto& t : announcers)
        t.join();
    EXPECT_EQ(listener.late.load(), 0);
}
