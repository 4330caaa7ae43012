// An engine that goes tells the listeners that the layers above it added (the serial readers
// among them), once its project is closed and it has left the timer manager.
#include "engine/TrEngineTeardown.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/TrEngine.h"
#include "model/TrTimerManager.h"
#include "tests/engine/engine_fixture.h"

using namespace qxtest;

namespace {

// Notes each engine that went, with what it still had at the time.
class GoneRecorder : public Tr::TEngineTeardownListener {
public:
    GoneRecorder() { Tr::EngineTeardown::addListener(this); }
    ~GoneRecorder() override { Tr::EngineTeardown::removeListener(this); }

    void onEngineGone(Tr::TTransEngine* engine) override
    {
        engines.push_back(engine);
        presetsLeft.push_back(engine->GetPresetHandler()->GetCount());
        timerEngines.push_back(Tr::GetTransTimerManager()->getEngine());
    }

    std::vector<Tr::TTransEngine*> engines;
    std::vector<int> presetsLeft;
    std::vector<Tr::TTransEngine*> timerEngines;
};

class EngineGoing : public EngineFixture {};

}  // namespace

TEST_F(EngineGoing, AnEngineSaysItGoesOnceItsProjectIsClosedAndTheTimersLetItGo)
{
    load(ProjectText().preset("Main").translator("send", In("90"), Send("91 oo pp")));
    ASSERT_EQ(project()->GetCount(), 1);
    GoneRecorder gone;
    Tr::TTransEngine* going = engine.get();
    engine.reset();
    EXPECT_EQ(gone.engines, (std::vector<Tr::TTransEngine*>{going}));
    EXPECT_EQ(gone.presetsLeft, (std::vector<int>{0}));
    EXPECT_EQ(gone.timerEngines, (std::vector<Tr::TTransEngine*>{nullptr}));
    engine = std::make_unique<Tr::TTransEngine>();
}

TEST_F(EngineGoing, AListenerThatLeftHearsNoEngineGo)
{
    GoneRecorder stays;
    GoneRecorder left;
    Tr::EngineTeardown::removeListener(&left);
    Tr::TTransEngine* going = engine.get();
    engine.reset();
    EXPECT_EQ(stays.engines, (std::vector<Tr::TTransEngine*>{going}));
    EXPECT_TRUE(left.engines.empty());
    engine = std::make_unique<Tr::TTransEngine>();
}
