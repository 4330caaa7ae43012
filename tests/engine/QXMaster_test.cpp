// The engine's master as the lower layers' link: the master GetQXMaster returns is the one they
// reach, a started project reaches their listeners as well, and its messages go to standard
// output.
#include "engine/QXMaster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/masterlink.h"

using namespace Tr;

namespace {

struct RecordingMaster : TQXMaster {
    std::vector<std::string> messages;
    // Detaches before its override goes.
    ~RecordingMaster() override { MasterAccess::detach(this); }
    void ShowMessage(const Vesk::VString& text, TImportance importance) override
    {
        messages.push_back(std::to_string(importance) + ":" + text.c_str());
    }
};

struct EngineSide : QXMasterListener {
    explicit EngineSide(std::vector<std::string>& order) : order(order) {}
    void QXMaster_projectStarted(const Vesk::VString& name) override
    {
        order.push_back(std::string("engine:") + name.c_str());
    }
    std::vector<std::string>& order;
};

struct LowerSide : MasterLinkListener {
    explicit LowerSide(std::vector<std::string>& order) : order(order) {}
    void onProjectStarted(const Vesk::VString& name) override
    {
        order.push_back(std::string("lower:") + name.c_str());
    }
    std::vector<std::string>& order;
};

} // namespace

TEST(QXMaster, TheMasterGetQXMasterReturnsIsTheOneTheLowerLayersReach)
{
    RecordingMaster test;
    TQXMaster::setInstanceForTesting(&test);
    EXPECT_EQ(GetQXMaster(), &test);
    MasterAccess::showMessage("through the link", 2);
    EXPECT_EQ(test.messages, (std::vector<std::string>{"2:through the link"}));

    TQXMaster::setInstanceForTesting(nullptr);
    TQXMaster* master = GetQXMaster();  // the default master, made here or earlier
    ASSERT_NE(master, &test);
    MasterAccess::Use link;
    EXPECT_EQ(link.get(), master);
}

TEST(QXMaster, AStartedProjectReachesTheLowerLayersAfterTheEnginesListeners)
{
    std::vector<std::string> order;
    EngineSide engine(order);
    LowerSide lower(order);
    TQXMaster::AddListener(&engine);
    MasterAccess::addListener(&lower);
    GetQXMaster()->projectStarted("P");
    TQXMaster::RemoveListener(&engine);
    MasterAccess::removeListener(&lower);
    EXPECT_EQ(order, (std::vector<std::string>{"engine:P", "lower:P"}));
}

TEST(QXMaster, ShowsMessagesOnStandardOutput)
{
    TQXMaster plain;
    testing::internal::CaptureStdout();
    plain.ShowMessage("failed", 2);
    plain.ShowMessage("started", 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: failed\nstarted\n");
}
