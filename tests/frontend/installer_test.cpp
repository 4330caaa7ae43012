#include "frontend/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/alerts.h"
#include "platform/app_folders.h"
#include "platform/disk_images.h"
#include "platform/running_apps.h"
#include "platform/system_log.h"
#include "system/Utils.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Vesk::VString;

TEST(VersionCompare, NumbersFromTheLeftThenSuffixRanks)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } const cases[] = {
        {"1.0", "1.0", 0},          {"1.0", "1", 0},           {"1.0.0", "1", 0},
        {"1.2", "1.10", -1},        {"1.10", "1.9", 1},        {"2", "1.99.99", 1},
        {"1.0.1", "1.0", 1},        {"1.0beta", "1.0", -1},    {"1.0", "1.0rc4", 1},
        {"1.0alpha", "1.0beta", -1}, {"1.0RC", "1.0rc1", 0},   {"1.0rc1", "1.0rc2", -1},
        {"1.0rc4", "1.0trial", -1}, {"1.0trial", "1.0demo", -1}, {"1.0demo", "1.0", -1},
        {"1.1beta", "1.0", 1},      {"x.1", "0.1", 0},         {"1.5abc", "1.5", 0},
        {"", "0", 0},               {"3.0 Beta", "3.0", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vesk::VVersionCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(Vesk::VVersionCompare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(VersionCompare, SuffixesAreSplitOffLowerCased)
{
    struct Case {
        const char* text;
        const char* rest;
        int rank;
    } const cases[] = {
        {"1.0Alpha", "1.0", 0}, {"2.1beta", "2.1", 1}, {"3rc", "3", 2},      {"3RC1", "3", 2},
        {"3rc2", "3", 3},       {"3rc3", "3", 4},      {"3rc4", "3", 5},     {"4Trial", "4", 6},
        {"5demo", "5", 7},      {"6.0", "6.0", 8},     {"7rc5", "7rc5", 8},
    };
    for (const Case& c : cases) {
        int rank = -1;
        EXPECT_STREQ(Vesk::VExtractSuffix(c.text, rank).c_str(), c.rest) << c.text;
        EXPECT_EQ(rank, c.rank) << c.text;
    }
    qxplatform::resetSystemLogForTesting();
    Vesk::VVersionCompareTest("1.0", "1.1");
    Vesk::VVersionCompareTest("2", "2.0");
    Vesk::VVersionCompareTest("2b", "2beta");
    EXPECT_EQ(qxplatform::systemLogLinesForTesting(),
              (std::vector<std::string>{"VersionCompare: '1.0' < '1.1'", "VersionCompare: '2' == '2.0'",
                                        "VersionCompare: '2b' > '2beta'"}));
}

// A disk image mounted in the test's folder holding this copy of the application, and the
// system's and the user's Applications folders beside it.
class InstallerTest : public TempFolderTest {
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        fs::create_directories(path("image"));
        fs::create_directories(path("Applications"));
        fs::create_directories(path("home/Applications"));
        qxplatform::setApplicationsFoldersForTesting(path("Applications"), path("home/Applications"));
        qxplatform::addDiskForTesting(path("image"), "Disk Image", true);
        bundle = path("image/Vesk Zintra.app");
        Vesk::setCurrentApplicationPath(bundle.c_str());
        Tr::M3InstallController::setTerminateWaitMsForTesting(1);
    }
    void TearDown() override
    {
        qxplatform::setApplicationsFoldersForTesting("", "");
        qxplatform::resetDisksForTesting();
        qxplatform::resetAlertsForTesting();
        qxplatform::resetRunningApplicationsForTesting();
        qxplatform::resetSystemLogForTesting();
        Tr::M3InstallController::setTerminateWaitMsForTesting(1000);
        Vesk::setCurrentApplicationPath("");
        TempFolderTest::TearDown();
    }

    static void writeBundle(const std::string& at, const std::string& version, const std::string& build)
    {
        fs::create_directories(at + "/Contents/MacOS");
        std::ofstream plist(at + "/Contents/Info.plist");
        plist << "<plist><dict>\n<key>CFBundleName</key><string>Vesk Zintra</string>\n"
              << "<key>CFBundleShortVersionString</key><string>" << version << "</string>\n";
        if (!build.empty())
            plist << "<key>CFBundleVersion</key><string>" << build << "</string>\n";
        plist << "</dict></plist>\n";
        std::ofstream(at + "/Contents/MacOS/payload") << version << "/" << build;
    }
    static std::string payload(const std::string& at)
    {
        std::ifstream in(at + "/Contents/MacOS/payload");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Presses the button of that title in every modal alert.
    static void press(const std::string& title)
    {
        qxplatform::setAlertResponderForTesting([title](const qxplatform::AlertRequest&) { return title; });
    }
    std::vector<std::string> folderEntries(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path(folder)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string bundle;
};

TEST_F(InstallerTest, DecisionTable)
{
    struct Case {
        const char* what;
        int installedIn;  // 0 nowhere, 1 system folder, 2 user folder
        const char* installedVersion;
        const char* installedBuild;
        const char* thisVersion;
        const char* thisBuild;
        const char* pressed;
        const char* message;
        std::vector<std::string> buttons;
        const char* result;     // "", "cancel", "system" or "user"
        const char* installed;  // payload of the installed copy afterwards ("" none)
    } const cases[] = {
        {"nothing installed, install", 0, "", "", "2.0", "200", "Install", "Install Vesk Zintra 2.0",
         {"Install", "Cancel"}, "system", "2.0/200"},
        {"nothing installed, cancel", 0, "", "", "2.0", "200", "Cancel", "Install Vesk Zintra 2.0",
         {"Install", "Cancel"}, "cancel", ""},
        {"older installed, upgrade", 1, "1.5", "150", "2.0", "200", "Upgrade", "Upgrade Vesk Zintra to version 2.0",
         {"Upgrade", "Cancel"}, "system", "2.0/200"},
        {"older build of the same version: builds shown", 1, "2.0", "199", "2.0", "200", "Upgrade",
         "Upgrade Vesk Zintra to version 200", {"Upgrade", "Cancel"}, "system", "2.0/200"},
        {"newer installed, run it", 1, "3.0", "", "2.0", "", "Run from Applications",
         "A newer version of Vesk Zintra is already installed.", {"Run from Applications", "Downgrade", "Cancel"},
         "system", "3.0/"},
        {"newer installed, downgrade", 1, "3.0", "", "2.0", "", "Downgrade",
         "A newer version of Vesk Zintra is already installed.", {"Run from Applications", "Downgrade", "Cancel"},
         "system", "2.0/"},
        {"a release is newer than its beta", 1, "2.0beta", "", "2.0", "", "Upgrade",
         "Upgrade Vesk Zintra to version 2.0", {"Upgrade", "Cancel"}, "system", "2.0/"},
        {"same installed, reinstall", 1, "2.0", "200", "2.0", "200", "Reinstall", "Vesk Zintra 2.0 is already installed.",
         {"Run from Applications", "Reinstall", "Cancel"}, "system", "2.0/200"},
        {"same installed, cancel", 1, "2.0", "200", "2.0", "200", "Cancel", "Vesk Zintra 2.0 is already installed.",
         {"Run from Applications", "Reinstall", "Cancel"}, "cancel", "2.0/200"},
        {"older in the user's folder, upgraded there", 2, "1.0", "", "2.0", "", "Upgrade",
         "Upgrade Vesk Zintra to version 2.0", {"Upgrade", "Cancel"}, "user", "2.0/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(path("Applications/Vesk Zintra.app"), ec);
        fs::remove_all(path("home/Applications/Vesk Zintra.app"), ec);
        fs::remove_all(bundle, ec);
        qxplatform::resetAlertsForTesting();
        writeBundle(bundle, c.thisVersion, c.thisBuild);
        const std::string systemTarget = path("Applications/Vesk Zintra.app");
        const std::string userTarget = path("home/Applications/Vesk Zintra.app");
        if (c.installedIn)
            writeBundle(c.installedIn == 1 ? systemTarget : userTarget, c.installedVersion, c.installedBuild);
        press(c.pressed);

        const std::string result = Vesk::checkApplicationInstallation().c_str();

        const auto alerts = qxplatform::alertsShownForTesting();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_EQ(alerts[0].buttons, c.buttons);
        const std::string expected = std::string(c.result) == "system" ? systemTarget
                                     : std::string(c.result) == "user" ? userTarget
                                                                       : c.result;
        EXPECT_EQ(result, expected);
        const std::string installedAt = c.installedIn == 2 ? userTarget : systemTarget;
        EXPECT_EQ(payload(installedAt), c.installed);
        EXPECT_EQ(payload(bundle), std::string(c.thisVersion) + "/" + c.thisBuild) << "this copy stays";
        EXPECT_EQ(folderEntries("Applications").size(), fs::exists(systemTarget) ? 1u : 0u) << "no temporary left";
    }
}

TEST_F(InstallerTest, TextsOfTheDialogAndTheSuccessPanel)
{
    writeBundle(bundle, "2.0", "200");
    writeBundle(path("Applications/Vesk Zintra.app"), "3.0", "300");
    press("Downgrade");
    EXPECT_EQ(Vesk::checkApplicationInstallation(), VString(path("Applications/Vesk Zintra.app").c_str()));
    const auto alerts = qxplatform::alertsShownForTesting();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].informativeText,
              "You are trying to install version 2.0, but a newer version 3.0 is already installed in your Applications "
              "folder.\rClick 'Run from Applications' to run the already installed version 3.0.\r\rClick 'Downgrade' to "
              "install this older version 2.0.");
    const auto panels = qxplatform::alertPanelsShownForTesting();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].title, "Installation successful");
    EXPECT_EQ(panels[0].message, "Vesk Zintra was installed in your Applications folder.");
    EXPECT_EQ(panels[0].button, "OK");
    const auto log = qxplatform::systemLogLinesForTesting();
    EXPECT_NE(std::find(log.begin(), log.end(), "VeskInstaller: app version:2.0  (installed version:3.0)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "VeskInstaller: Installing in /Applications"), log.end());
}

TEST_F(InstallerTest, AFailedCopyLeavesTheInstalledApplicationAsItWas)
{
    writeBundle(bundle, "2.0", "");
    // A named pipe inside the bundle cannot be copied: the copy fails half way.
    ASSERT_EQ(mkfifo((bundle + "/Contents/zz_pipe").c_str(), 0600), 0);
    const std::string installed = path("Applications/Vesk Zintra.app");
    writeBundle(installed, "1.0", "");
    writeBundle(path("home/Applications/Vesk Zintra.app"), "0.5", "");
    fs::remove_all(path("home/Applications/Vesk Zintra.app"));
    press("Upgrade");

    EXPECT_EQ(Vesk::checkApplicationInstallation(), VString()) << "this copy goes on running";
    EXPECT_EQ(payload(installed), "1.0/") << "the installed copy is untouched";
    EXPECT_EQ(folderEntries("Applications"), std::vector<std::string>{"Vesk Zintra.app"});
    EXPECT_TRUE(folderEntries("home/Applications").empty());
    const auto panels = qxplatform::alertPanelsShownForTesting();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].title, "Error installing Vesk Zintra");
    EXPECT_EQ(panels[0].message,
              "An error occurred during installation.\rMaybe you don't have permission to write to the Applications folder?");
    EXPECT_EQ(panels[0].button, "Run From Disk Image");
}

TEST_F(InstallerTest, WithoutASystemFolderTheUserFolderTakesTheCopy)
{
    writeBundle(bundle, "2.0", "");
    fs::remove_all(path("Applications"));
    press("Install");
    EXPECT_EQ(Vesk::checkApplicationInstallation(), VString(path("home/Applications/Vesk Zintra.app").c_str()));
    EXPECT_EQ(payload(path("home/Applications/Vesk Zintra.app")), "2.0/");
    const auto panels = qxplatform::alertPanelsShownForTesting();
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].message, "Vesk Zintra was installed in:\r" + path("home/Applications"));
}

TEST_F(InstallerTest, ARunningInstalledCopyIsAskedToQuitFirst)
{
    struct Case {
        bool refuses;
        size_t errorPanels;
    } const cases[] = {{false, 0}, {true, 1}};
    for (const Case& c : cases) {
        qxplatform::resetAlertsForTesting();
        writeBundle(bundle, "2.0", "");
        const std::string installed = path("Applications/Vesk Zintra.app");
        writeBundle(installed, "1.0", "");
        qxplatform::RunningApp running;
        running.pid = 4242;
        running.bundlePath = installed;
        running.refusesToTerminate = c.refuses;
        qxplatform::setRunningApplicationsForTesting({running});
        press("Upgrade");
        EXPECT_EQ(Vesk::checkApplicationInstallation(), VString(installed.c_str()));
        EXPECT_EQ(qxplatform::terminationRequestsForTesting().back(), 4242);
        EXPECT_EQ(payload(installed), "2.0/") << "the installation goes on regardless";
        const auto panels = qxplatform::alertPanelsShownForTesting();
        size_t errors = 0;
        for (const auto& p : panels)
            if (p.title == "Error terminating Vesk Zintra" &&
                p.message == "Could not terminate the application, please exit it manually.")
                ++errors;
        EXPECT_EQ(errors, c.errorPanels) << c.refuses;
    }
}

TEST_F(InstallerTest, NoDialogUnlessRunningFromADiskImageOrATranslocatedPath)
{
    struct Case {
        const char* what;
        std::string bundlePath;
        bool dialog;
        const char* message;
    } const cases[] = {
        {"from the Applications folder", "/Applications/Vesk Zintra.app", false, ""},
        {"from a writable folder", path("plain/Vesk Zintra.app"), false, ""},
        {"from a read-only disk that is no disk image", path("stick/Vesk Zintra.app"), false, ""},
        {"translocated", path("x/AppTranslocation/ABC/d/Vesk Zintra.app"), true, "How to Install Vesk Zintra 2.0"},
    };
    qxplatform::addDiskForTesting(path("stick"), "USB Stick", true);
    for (const Case& c : cases) {
        qxplatform::resetAlertsForTesting();
        if (c.bundlePath[0] != '/' || c.bundlePath.rfind(root, 0) == 0)
            writeBundle(c.bundlePath, "2.0", "");
        Vesk::setCurrentApplicationPath(c.bundlePath.c_str());
        press("OK");
        const VString result = Vesk::checkApplicationInstallation();
        const auto alerts = qxplatform::alertsShownForTesting();
        EXPECT_EQ(alerts.size(), c.dialog ? 1u : 0u) << c.what;
        if (c.dialog) {
            EXPECT_EQ(alerts[0].message, c.message) << c.what;
            EXPECT_EQ(alerts[0].informativeText,
                      "After pressing OK, drag the 'Vesk Zintra' icon to the 'Applications' icon to install version 2.0.");
            EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
            EXPECT_STREQ(result.c_str(), "cancel") << c.what;
        } else {
            EXPECT_STREQ(result.c_str(), "") << c.what;
        }
    }
}

TEST_F(InstallerTest, TheDiskImageTestAsksTheNearestVolumeAbove)
{
    struct Case {
        const char* what;
        std::string volume, model;
        bool readOnly;
        std::string probe;
        bool isDMG;
    } const cases[] = {
        {"a disk image two folders up", path("vol"), "Disk Image", true, path("vol/a/App.app"), true},
        {"another kind of disk", path("vol"), "Hard Disk", true, path("vol/App.app"), false},
        {"a disk without a model, then none", path("vol"), "", true, path("vol/App.app"), false},
        {"writable: never a disk image", path("vol"), "Disk Image", false, path("vol/App.app"), false},
    };
    for (const Case& c : cases) {
        qxplatform::resetDisksForTesting();
        fs::create_directories(c.probe);
        qxplatform::addDiskForTesting(c.volume, c.model, c.readOnly);
        EXPECT_EQ(Tr::M3InstallController::isDMGPath(c.probe.c_str()), c.isDMG) << c.what;
    }
    qxplatform::resetDisksForTesting();
    qxplatform::addDiskForTesting(path("vol"), "Disk Image", true);
    qxplatform::setDiskSessionAvailableForTesting(false);
    EXPECT_FALSE(Tr::M3InstallController::isDMGPath(path("vol/App.app").c_str()));
    EXPECT_TRUE(Tr::M3InstallController::isAppTranslocationPath("/private/var/AppTranslocation/X/d/A.app"));
    EXPECT_FALSE(Tr::M3InstallController::isApplicationsPath("/Applications"));
    EXPECT_TRUE(Tr::M3InstallController::isApplicationsPath("/Applications/A.app"));
}

}  // namespace
