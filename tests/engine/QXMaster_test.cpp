// The engine's master as the lower layers' link: a created master is the one they reach, and a
// started project reaches their listeners after the engine's own.
#include "engine/QXMaster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/masterlink.h"
#include "tests/engine/master_fixture.h"

using namespace Tr;

namespace {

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

using QXMasterLink = qxtest::MasterFixture;

TEST_F(QXMasterLink, ACreatedMasterIsTheOneTheLowerLayersReach)
{
    createWithSettings();
    {
        MasterAccess::Use link;
        EXPECT_EQ(link.get(), master);
    }
    MasterAccess::showMessage("through the link", 2);
    EXPECT_TRUE(recorder.saw("2:through the link"));
}

TEST_F(QXMasterLink, AStartedProjectReachesTheLowerLayersAfterTheEnginesListeners)
{
    std::vector<std::string> order;
    EngineSide engine(order);
    LowerSide lower(order);
    TQXMaster::AddListener(&engine);
    MasterAccess::addListener(&lower);
    master->projectStarted("P");
    TQXMaster::RemoveListener(&engine);
    MasterAccess::removeListener(&lower);
    EXPECT_EQ(order, (std::vector<std::string>{"engine:P", "lower:P"}));
}
