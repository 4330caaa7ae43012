#include "frontend/qx_highlevel.h"

#include <gtest/gtest.h>

#include "engine/TrEngine.h"
#include "model/TrParams.h"
#include "model/TrVariables.h"
#include "tests/engine/master_fixture.h"

namespace {

using Tr::QXHighLevel;
using Vesk::VString;
using Vesk::VStringList;

TEST(QXHighLevelNames, TheInstanceIdIsTheFullNameAndThePathWithoutBlanks) {
    struct Case {
        const char* name;
        const char* path;
        const char* id;
    } const cases[] = {
        {"Vesk Zintra Plus", "/Applications/Vesk Zintra Plus.app", "VeskZintraPlus//Applications/VeskZintraPlus.app"},
        {"Vesk Zintra Plus", "", "VeskZintraPlus"},
        {"Name/", "/x y", "Name//xy"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(QXHighLevel::buildInstanceId(c.name, c.path).c_str(), c.id) << c.path;
}

class QXHighLevelTest : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        facade = new QXHighLevel;
    }
    void TearDown() override {
        delete facade;
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    QXHighLevel* facade = nullptr;
};

TEST_F(QXHighLevelTest, TheFullNameCarriesTheVersionWhenThereIsOne) {
    EXPECT_STREQ(facade->getFullName().c_str(), "Vesk Zintra Plus");
    EXPECT_STREQ(facade->getFullNameAndVersion().c_str(), "Vesk Zintra Plus");
    facade->setVersion("1.0");
    EXPECT_STREQ(facade->getFullNameAndVersion().c_str(), "Vesk Zintra Plus 1.0");
}

TEST_F(QXHighLevelTest, TheFacadeBecomesTheMastersMessageHandlerAndLetsGoAtItsEnd) {
    EXPECT_EQ(master->getShowMessageHandler(), static_cast<Tr::TQXMaster::ShowMessageHandler*>(facade));
    EXPECT_EQ(Tr::getQXHighLevel(), facade);
    delete facade;
    facade = nullptr;
    EXPECT_EQ(master->getShowMessageHandler(), nullptr);
    EXPECT_EQ(QXHighLevel::isInstanceAllocated(), 0);
}

TEST_F(QXHighLevelTest, InitialisationRunsOnceAndStopsTheMasterSavingAtClose) {
    EXPECT_EQ(facade->getStatus(), QXHighLevel::stNotInitialised);
    EXPECT_EQ(facade->init(), QXHighLevel::stInitialised);
    EXPECT_GE(master->getState(), Tr::TQXMaster::stInitialised);
    recorder.take();
    EXPECT_EQ(facade->init(), QXHighLevel::stInitialised);
    EXPECT_TRUE(recorder.take().empty());  // the master was not asked again
    master->SetSettingsFilename(settingsFile().c_str());
    master->LoadSettings();
    master->Close();
    EXPECT_FALSE(exists("settings.vqxs"));
}

TEST_F(QXHighLevelTest, ALaterStartsCommandLineBecomesTheMastersAndIsParsed) {
    facade->onInstanceData(VStringList());
    VStringList args;
    args.add("-close");
    facade->onInstanceData(args);
    ASSERT_EQ(master->getCommandLineArgs().getCount(), 1);
    EXPECT_STREQ(master->getCommandLineArgs()[0].c_str(), "-close");
    EXPECT_EQ(master->HasCloseParam(), 1);
    EXPECT_GE(master->getState(), Tr::TQXMaster::stCommandLineParsed);
}

// The listener thread delivers a later start's command line: a project there that fails to
// load must be reported, not thrown out of the thread (which would end the whole process).
TEST_F(QXHighLevelTest, ALaterStartsFailedProjectLoadIsReportedNotThrown) {
    createWithSettings();
    master->Start();
    VStringList args;
    args.add("-project");
    args.add(path("missing.vqxp").c_str());
    EXPECT_NO_THROW(facade->onInstanceData(args));
    EXPECT_EQ(master->getState(), Tr::TQXMaster::stStarted);
}

TEST_F(QXHighLevelTest, TheEngineSwitchFollowsTheFlag) {
    facade->setEngineEnabled(0);
    EXPECT_EQ(facade->isEngineEnabled(), 0);
    facade->setEngineEnabled(1);
    EXPECT_EQ(facade->isEngineEnabled(), 1);
    facade->panic();
    EXPECT_EQ(facade->isEngineEnabled(), 0);
}

TEST_F(QXHighLevelTest, VariableListsNameTheTenLocalsAndTheNamedGlobals) {
    VStringList out;
    facade->getVariableValues(out, 0, 0);
    ASSERT_EQ(out.getCount(), 10);
    for (int i = 0; i < out.getCount(); ++i)
        EXPECT_TRUE(out[i].endsWith("=0")) << out[i].c_str();
    facade->getVariableValues(out, 1, 1);
    EXPECT_EQ(out.getCount(), 0);
    facade->getVariableValues(out, 1, 0);
    ASSERT_EQ(out.getCount(), 710);
    EXPECT_STREQ(out[0].c_str(), "ga=0");
    EXPECT_STREQ(out[709].c_str(), "z9=0");

    Tr::TGlobalTranslateParams* params = master->getEngine()->GetGlobalParams();
    Tr::SetVariable(Tr::getVariableIndex("gb"), -5, nullptr, params->globals);
    facade->getVariableValues(out, 1, 1);
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_STREQ(out[0].c_str(), "gb=-5");
}

TEST_F(QXHighLevelTest, SavingTheProjectNamesItsFileOnlyWhenWritten) {
    writeBytes("blocker", "a file where a folder would have to be");
    EXPECT_EQ(facade->saveProject(path("blocker/p.vqxp").c_str()), 0);
    EXPECT_STREQ(master->GetProjectFilename().c_str(), "");
    EXPECT_EQ(facade->saveProject(path("p.vqxp").c_str()), 1);
    EXPECT_STREQ(master->GetProjectFilename().c_str(), path("p.vqxp").c_str());
    EXPECT_NE(read(path("p.vqxp")).find("[Project]"), std::string::npos);
}

}  // namespace
