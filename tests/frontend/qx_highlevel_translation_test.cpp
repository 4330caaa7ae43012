// Quick set-up of translators through the facade: the execute-file translation.
#include <gtest/gtest.h>

#include "actions/qxa_executefile.h"
#include "engine/TrEngine.h"
#include "frontend/qx_highlevel.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "tests/engine/master_fixture.h"

namespace {

class QXHighLevelTranslationTest : public qxtest::MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        facade = new Tr::QXHighLevel;
        project()->AddPreset("Main");
        auto* translator = new Tr::TTransMsg();
        translator->CreateEmpty("t");
        project()->GetPreset(0)->Add(translator);
    }
    void TearDown() override
    {
        delete facade;
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    Tr::TPresetHandler* project() { return master->getEngine()->GetPresetHandler(); }
    Tr::TTransMsg* translator() { return project()->GetPreset(0)->GetTransMsg(0); }
    Tr::QXHighLevel* facade = nullptr;
};

TEST_F(QXHighLevelTranslationTest, AnExecuteFileActionIsMadeOrChangedInPlace)
{
    facade->createExecuteFileTranslation(0, 0, "/bin/first", "-a");
    auto* made = dynamic_cast<Tr::TTransExecuteFileAction*>(translator()->GetAction(0));
    ASSERT_NE(made, nullptr) << "the outgoing action became an execute-file action";
    EXPECT_STREQ(made->GetFilename().c_str(), "/bin/first");
    EXPECT_STREQ(made->GetParams().c_str(), "-a");

    facade->createExecuteFileTranslation(0, 0, "/bin/second", "");
    EXPECT_EQ(translator()->GetAction(0), made) << "an execute-file action is changed in place";
    EXPECT_STREQ(made->GetFilename().c_str(), "/bin/second");
    EXPECT_STREQ(made->GetParams().c_str(), "");

    facade->createExecuteFileTranslation(0, 5, "/bin/none", "");
    facade->createExecuteFileTranslation(3, 0, "/bin/none", "");
    EXPECT_STREQ(made->GetFilename().c_str(), "/bin/second") << "a missing translator or preset changes nothing";
}

}  // namespace
