// What a project asks of the layers above the model goes to the listeners those layers add:
// which announcements come, with which project, and where in the project's own events.
#include "model/TrProjectServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/qxa_timer.h"
#include "model/TrProject.h"
#include "project_test_util.h"

using Tr::TPresetHandler;
using Vesk::VString;
using qxtest::Recorder;

namespace {

// Writes each announcement as a line into the project listener's lines, so that the order of
// both shows, and notes what the project looked like at the time.
class ServiceRecorder : public Tr::TProjectServiceListener {
public:
    ServiceRecorder(Recorder& lines, const char* who) : m_lines(lines), m_who(who)
    {
        Tr::ProjectServices::addListener(this);
    }
    ~ServiceRecorder() override { Tr::ProjectServices::removeListener(this); }

    void onProjectScriptChanged(TPresetHandler* project) override
    {
        projects.push_back(project);
        m_lines.add(m_who + " script " + project->getAppleScript().c_str());
    }
    void onProjectClosed(TPresetHandler* project) override
    {
        projects.push_back(project);
        presetsLeft.push_back(project->GetCount());
        timersLeft.push_back(Tr::GetTransTimerManager()->GetActiveCount());
        m_lines.add(m_who + " closed");
    }

    std::vector<TPresetHandler*> projects;
    std::vector<int> presetsLeft;
    std::vector<int> timersLeft;

private:
    Recorder& m_lines;
    std::string m_who;
};

class TrProjectServices : public ::testing::Test {
protected:
    TrProjectServices() : project(&params, &own) { params.SetProject(&project); }

    Tr::TGlobalTranslateParams params;
    Recorder own;
    TPresetHandler project;
};

}  // namespace

TEST_F(TrProjectServices, AChangedScriptIsAnnouncedOnceWithItsProject)
{
    ServiceRecorder services(own, "service");
    own.lines.clear();
    project.setAppleScript(VString("say a"));
    project.setAppleScript(VString("say a"));
    project.setAppleScript(VString("say b"));
    EXPECT_EQ(own.lines, (std::vector<std::string>{"service script say a", "service script say b"}));
    EXPECT_EQ(services.projects, (std::vector<TPresetHandler*>{&project, &project}));
}

TEST_F(TrProjectServices, ClosingIsAnnouncedOnceThePresetsAndTimersAreGoneBeforeTheProjectSaysClosed)
{
    ServiceRecorder services(own, "service");
    project.AddPreset(VString("p"));
    static_cast<Tr::TTTManager*>(Tr::GetTransTimerManager())->addEntryForTesting(VString("t"), 3);
    own.lines.clear();

    project.Close();
    ASSERT_EQ(services.projects, (std::vector<TPresetHandler*>{&project}));
    EXPECT_EQ(services.presetsLeft, (std::vector<int>{0}));
    EXPECT_EQ(services.timersLeft, (std::vector<int>{0}));
    ASSERT_GE(own.lines.size(), 3u);
    EXPECT_EQ(own.lines.front(), "beforeClosing");
    EXPECT_EQ(own.lines.back(), "closed");
    int announced = 0;
    for (const std::string& line : own.lines)
        announced += line == "service closed" ? 1 : 0;
    EXPECT_EQ(announced, 1);
}

TEST_F(TrProjectServices, ListenersHearTheLastAddedFirstAndNothingOnceRemoved)
{
    ServiceRecorder first(own, "first");
    auto* second = new ServiceRecorder(own, "second");
    own.lines.clear();
    project.setAppleScript(VString("say a"));
    delete second;
    project.setAppleScript(VString("say b"));
    EXPECT_EQ(own.lines, (std::vector<std::string>{"second script say a", "first script say a", "first script say b"}));
}
