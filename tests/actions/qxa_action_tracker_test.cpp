#include "actions/qxa_action_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/QXMaster.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"

namespace {

// Records the slots in the order the tracker calls them.
class RecordingTracker : public Tr::QXActionTracker {
public:
    using QXActionTracker::shutDownTracker;
    std::vector<std::string> calls;

protected:
    void onActionAdded(Tr::TTransAction*) override { calls.push_back("added"); }
    void onActionRemoved(Tr::TTransAction*) override { calls.push_back("removed"); }
    void onChange() override { calls.push_back(isEmptyLocked() ? "change:empty" : "change:some"); }
};

}  // namespace

TEST(ActionTracker, AScriptOfAddsAndRemoves)
{
    Tr::TTransNoneAction a(1), b(1);
    RecordingTracker tracker;
    enum Op { Add, Remove };
    struct Step {
        Op op;
        Tr::TTransAction* action;
        int count;
        std::vector<std::string> calls;
    };
    const std::vector<Step> script = {
        {Add, &a, 1, {"added", "change:some"}},
        {Add, &a, 1, {}},  // listed once
        {Add, &b, 2, {"added", "change:some"}},
        {Remove, &a, 1, {"removed", "change:some"}},
        {Remove, &a, 1, {}},  // not listed any more
        {Add, nullptr, 1, {}},
        {Remove, &b, 0, {"removed", "change:empty"}},
    };
    int step = 0;
    for (const Step& s : script) {
        tracker.calls.clear();
        if (s.op == Add)
            tracker.addAction(s.action);
        else
            tracker.removeAction(s.action);
        EXPECT_EQ(tracker.getActionCount(), s.count) << "step " << step;
        EXPECT_EQ(tracker.calls, s.calls) << "step " << step;
        ++step;
    }
}

// At the end of the process the trackers go with the other static objects; actions destroyed
// after them must find them gone instead of touching a freed list.
TEST(ActionTracker, AfterShutDownAddsAndRemovesDoNothing)
{
    Tr::TTransNoneAction a(1), b(1);
    RecordingTracker tracker;
    tracker.addAction(&a);
    tracker.shutDownTracker();
    tracker.calls.clear();
    tracker.removeAction(&a);
    tracker.addAction(&b);
    EXPECT_EQ(tracker.getActionCount(), 0);
    EXPECT_TRUE(tracker.calls.empty());
}

// The trackers' sources report on their own threads, also while the master closes and goes:
// after the close nothing is queued until a master made later can take it, and looking for a
// master never makes one.
TEST(ActionTracker, QueueingReachesOnlyAMasterThatIsOpen)
{
    Tr::TTransNoneAction a(1);
    RecordingTracker tracker;
    tracker.addAction(&a);  // the first tracked action opens the road into the master's engine
    Tr::TIncomingActionParams params;
    Tr::ClearIncomingActionParams(params);

    ASSERT_FALSE(Tr::isQXMasterAllocated());
    EXPECT_EQ(Tr::QXActionTracker::queueIntoMasterEngine(params), 0);
    EXPECT_FALSE(Tr::isQXMasterAllocated());

    auto* first = new Tr::TQXMaster;
    Tr::TQXMaster::setInstanceForTesting(first);
    EXPECT_EQ(Tr::QXActionTracker::queueIntoMasterEngine(params), 1);
    first->Close();
    EXPECT_EQ(Tr::QXActionTracker::queueIntoMasterEngine(params), 0);
    Tr::TQXMaster::setInstanceForTesting(nullptr);
    delete first;
    EXPECT_EQ(Tr::QXActionTracker::queueIntoMasterEngine(params), 0);
    EXPECT_FALSE(Tr::isQXMasterAllocated());

    auto* later = new Tr::TQXMaster;
    Tr::TQXMaster::setInstanceForTesting(later);
    EXPECT_EQ(Tr::QXActionTracker::queueIntoMasterEngine(params), 1);
    Tr::TQXMaster::setInstanceForTesting(nullptr);
    delete later;
    tracker.removeAction(&a);
}
