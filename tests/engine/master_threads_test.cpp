// The master's settings saves from several threads at once: the settings-save timer, the front
// end and Close may save together; the file and every backup stay whole.
#include <thread>

#include "system/vfile.h"
#include "tests/engine/master_fixture.h"

using namespace qxtest;

class MasterSettingsThreads : public MasterFixture {};

TEST_F(MasterSettingsThreads, TwoThreadsSavingAtOnceLeaveAValidFileAndValidBackups)
{
    createWithSettings();
    master->LoadSettings();
    auto saver = [this](int base) {
        for (int i = 0; i < 15; ++i) {
            Vesk::ApplicationSettings::instance()->setInteger("Test", "n", base + i);
            EXPECT_EQ(master->SaveSettings(1), 1);
        }
    };
    std::thread a(saver, 100), b(saver, 200);
    a.join();
    b.join();
    std::vector<std::string> files{settingsFile()};
    for (int n = 1; n <= 5; ++n)
        files.push_back(Tr::QXMaster_getBackupFilename(settingsFile().c_str(), n).c_str());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Vesk::VIniFile ini(file.c_str());
        ASSERT_TRUE(ini.load());
        EXPECT_EQ(ini.getString("Current", "FirstTime"), "0");
        EXPECT_GE(ini.getInteger("Test", "n", -1), 100);
    }
    for (const auto& entry : std::filesystem::directory_iterator(root))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}
