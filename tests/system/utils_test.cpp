#include "system/Utils.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_framework.h"
#include "platform/app_paths.h"
#include "platform/font_manager.h"
#include "platform/input_sources.h"
#include "platform/os_version.h"
#include "platform/user_defaults.h"
#include "system/vfile.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

using namespace Vesk;

namespace {

std::string S(const VString& text) {
    return text.c_str();
}

VString V(const std::string& text) {
    return VString(text.c_str());
}

std::string runningProgram() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// A home folder and a configuration folder of their own under the test's temporary folder,
// with every process-wide setting of the environment functions restored afterwards.
class UtilsEnvironment : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        home = path("home");
        config = path("config");
        std::filesystem::create_directories(home);
        env.set("HOME", home);
        env.set("XDG_CONFIG_HOME", config);
    }

    void TearDown() override {
        setCurrentApplicationPath(VString());
        qxplatform::setMainBundlePathForTesting("");
        qxplatform::resetOSVersionForTesting();
        resetOSVersionCacheForTesting();
        qxplatform::clearFontsForTesting();
        qxplatform::clearKeyboardLayoutForTesting();
        qxplatform::clearUserDefaultsForTesting();
        TempFolderTest::TearDown();
    }

    // The application bundle X.app in an "Applications" folder of the temporary folder.
    std::string makeApplication() {
        std::filesystem::create_directories(path("Applications/X.app"));
        const std::string application = path("Applications/X.app");
        setCurrentApplicationPath(V(application));
        return application;
    }

    ScopedEnv env;
    std::string home;
    std::string config;
};

TEST_F(UtilsEnvironment, SettingsFileBesideTheApplicationWins) {
    makeApplication();
    writeBytes("Applications/X.vqxs", "[beside]\n");
    EXPECT_EQ(S(getSettingsFilename(1, ".vqxs", VString())), path("Applications/X.vqxs"));

    std::filesystem::remove(path("Applications/X.vqxs"));
    EXPECT_EQ(S(getSettingsFilename(1, ".vqxs", VString())), config + "/Vesk/X.vqxs");
}

TEST_F(UtilsEnvironment, BaseNameNamesTheSettingsFileAndBesideFileIsOnlyLookedForWhenAsked) {
    makeApplication();
    writeBytes("Applications/X.vqxs", "[beside]\n");
    EXPECT_EQ(S(getSettingsFilename(1, ".vqxs", "Studio")), path("Applications/X.vqxs"));
    EXPECT_EQ(S(getSettingsFilename(0, ".vqxs", "Studio.old")), config + "/Vesk/Studio.vqxs");
}

TEST_F(UtilsEnvironment, LegacySettingsFileIsCopiedIntoThePresentMakerFolder) {
    makeApplication();
    std::filesystem::create_directories(home + "/.Vesk");
    std::filesystem::create_directories(config + "/Vesk");
    writeBytes("home/.Vesk/X.vqxs", "legacy settings");

    EXPECT_EQ(S(getSettingsFilename(1, ".vqxs", VString())), config + "/Vesk/X.vqxs");
    EXPECT_EQ(readBytes("config/Vesk/X.vqxs"), "legacy settings");
    EXPECT_TRUE(exists("home/.Vesk/X.vqxs"));
}

TEST_F(UtilsEnvironment, LegacySettingsFileIsUsedInPlaceWhenItCannotBeCopied) {
    makeApplication();
    std::filesystem::create_directories(home + "/.Vesk");
    writeBytes("home/.Vesk/X.vqxs", "legacy settings");

    EXPECT_EQ(S(getSettingsFilename(1, ".vqxs", VString())), home + "/.Vesk/X.vqxs");
    EXPECT_FALSE(exists("config/Vesk"));
}

TEST_F(UtilsEnvironment, SettingsFolderIsCreatedOnlyWhenNotLookingForAnExistingFile) {
    makeApplication();
    EXPECT_EQ(S(getSettingsFilename(1, ".vqxs", VString())), config + "/Vesk/X.vqxs");
    EXPECT_FALSE(exists("config/Vesk"));
    EXPECT_EQ(S(getSettingsFilename(0, ".vqxs", VString())), config + "/Vesk/X.vqxs");
    EXPECT_TRUE(std::filesystem::is_directory(config + "/Vesk"));
}

TEST_F(UtilsEnvironment, SettingsFileWithoutAnyNameIsNamedAfterTheProduct) {
    setCurrentApplicationPath("/");
    EXPECT_EQ(S(getSettingsFilename(0, ".vqxs", VString())), config + "/Vesk/Vesk Zintra.vqxs");
}

TEST_F(UtilsEnvironment, SharedSettingsLiveInTheFirstAbsoluteSystemFolder) {
    env.set("XDG_CONFIG_DIRS", "relative/xdg:" + path("etc") + ":/etc/xdg");
    EXPECT_EQ(S(getSettingsFilenameImpl(1, "devices.ini", 1)), path("etc") + "/Vesk/devices.ini");
    env.unset("XDG_CONFIG_DIRS");
    EXPECT_EQ(S(getCommonAppDirectory()), "/etc/xdg/Vesk");
}

TEST_F(UtilsEnvironment, UserFoldersFollowTheXdgSettings) {
    EXPECT_EQ(S(getUserAppDirectory()), config + "/Vesk");
    env.set("XDG_CONFIG_HOME", "not/absolute");
    EXPECT_EQ(S(getUserAppDirectory()), home + "/.config/Vesk");

    EXPECT_EQ(S(getMyDocumentsDirectory()), home + "/Documents");
    std::filesystem::create_directories(home + "/.config");
    writeBytes("home/.config/user-dirs.dirs",
               "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n");
    EXPECT_EQ(S(getMyDocumentsDirectory()), home + "/My Papers");
    writeBytes("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n");
    EXPECT_EQ(S(getMyDocumentsDirectory()), "/srv/papers");
    writeBytes("home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME\"\n");
    EXPECT_EQ(S(getMyDocumentsDirectory()), home + "/Documents");
}

TEST_F(UtilsEnvironment, FolderLookupsSwitchTheFrameworkToMultiThreadedModeOnce) {
    qxplatform::resetFrameworkThreadingForTesting();
    const int started = qxplatform::frameworkIdleThreadsStarted();
    getUserAppDirectory();
    EXPECT_TRUE(qxplatform::frameworkIsMultiThreaded());
    EXPECT_EQ(qxplatform::frameworkIdleThreadsStarted(), started + 1);
    getMyDocumentsDirectory();
    getSettingsFilenameImpl(0, "a.ini", 0);
    vesk_apple_init();
    EXPECT_EQ(qxplatform::frameworkIdleThreadsStarted(), started + 1);
}

TEST_F(UtilsEnvironment, HomeComesFromHomeVariableElseFromTheUserDatabase) {
    EXPECT_EQ(S(getHomeDirectory()), home);
    env.unset("HOME");
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(S(getHomeDirectory()), entry->pw_dir);
}

TEST_F(UtilsEnvironment, ApplicationPathIsTheRunningProgramUntilSet) {
    setCurrentApplicationPath(VString());
    EXPECT_EQ(S(getCurrentApplicationPathImpl()), runningProgram());
    EXPECT_EQ(S(getCurrentApplicationPath()), runningProgram());

    // Once stored, the path stays what it was, whatever the bundle says later.
    qxplatform::setMainBundlePathForTesting("/Applications/Other.app");
    EXPECT_EQ(S(getCurrentApplicationPath()), runningProgram());
    setCurrentApplicationPath("/Applications/Set.app");
    EXPECT_EQ(S(getCurrentApplicationPath()), "/Applications/Set.app");
    setCurrentApplicationPath(VString());
    EXPECT_EQ(S(getCurrentApplicationPath()), "/Applications/Other.app");
}

// ---- Operating-system version ----

using ReleaseTest = int (*)();
struct Release {
    ReleaseTest test;
    int minor;  // at least 10.minor
};
const Release kReleases[] = {
    {isTiger, 4},        {isLeopard, 5},    {isSnowleopard, 6}, {isLion, 7},     {isMountainLion, 8},
    {isMavericks, 9},    {isYosemite, 10},  {isElCapitan, 11},  {isSierra, 12},  {isHighSierra, 13},
    {isMojave, 14},      {isCatalina, 15},  {isBigSur, 16},
};

struct VersionCase {
    int major, minor, patch;
    const char* text;
    int unknown;
    const char* marketing;
    const char* name;
};

class OSVersionNames : public UtilsEnvironment, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(OSVersionNames, FollowTheReleaseTable) {
    const VersionCase& c = GetParam();
    qxplatform::setOSVersionForTesting(c.major, c.minor, c.patch);
    resetOSVersionCacheForTesting();

    EXPECT_EQ(getOSVersionMajor(), c.major);
    EXPECT_EQ(getOSVersionMinor(), c.minor);
    EXPECT_EQ(getOSVersionMinorMinor(), c.patch);
    EXPECT_EQ(S(getOSVersionString()), c.text);
    EXPECT_EQ(needPlatform(), 1);
    for (const Release& release : kReleases) {
        const int expected = c.major > 10 || (c.major == 10 && c.minor >= release.minor);
        EXPECT_EQ(release.test(), expected) << "release 10." << release.minor;
    }
    EXPECT_EQ(isMacOSUnknown(), c.unknown);
    EXPECT_EQ(S(getOSMarketingVersion()), c.marketing);
    EXPECT_EQ(S(getOSName()), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OSVersionNames,
    ::testing::Values(VersionCase{10, 15, 7, "10.15.7", 0, "Catalina", "macOS"},
                      VersionCase{10, 11, 0, "10.11.0", 0, "El Capitan", "OS X"},
                      VersionCase{10, 12, 6, "10.12.6", 0, "Sierra", "macOS"},
                      VersionCase{10, 4, 11, "10.4.11", 0, "Tiger", "OS X"},
                      VersionCase{10, 3, 9, "10.3.9", 0, "", "OS X"},
                      VersionCase{9, 2, 2, "9.2.2", 0, "", "OS X"},
                      VersionCase{10, 16, 0, "10.16.0", 0, "Big Sur", "macOS"},
                      VersionCase{11, 7, 10, "11.7.10", 0, "Big Sur", "macOS"},
                      VersionCase{10, 17, 0, "10.17.0", 1, "", "macOS"},
                      VersionCase{12, 0, 1, "12.0.1", 1, "", "macOS"}));

TEST_F(UtilsEnvironment, UnreadableVersionGivesFailureResultsAndIsReadAgainLater) {
    qxplatform::setOSVersionForTesting(10, 15, 7, 0);
    resetOSVersionCacheForTesting();
    EXPECT_EQ(getOSVersionMajor(), 0);
    EXPECT_EQ(getOSVersionMinor(), 0);
    EXPECT_EQ(getOSVersionMinorMinor(), 0);
    EXPECT_EQ(S(getOSVersionString()), "(unknown version)");
    EXPECT_EQ(needPlatform(), 0);
    EXPECT_EQ(isTiger(), 0);
    EXPECT_EQ(isMacOSUnknown(), 0);
    EXPECT_EQ(S(getOSMarketingVersion()), "");
    EXPECT_EQ(S(getOSName()), "OS X");

    qxplatform::setOSVersionForTesting(10, 14, 2, 3);
    EXPECT_EQ(S(getOSVersionString()), "10.14.2");
}

TEST_F(UtilsEnvironment, VersionIsReadOnceAndCached) {
    resetOSVersionCacheForTesting();
    EXPECT_EQ(S(getOSVersionString()), "10.15.7");  // the stand-in's documented default
    qxplatform::setOSVersionForTesting(11, 0, 0);
    EXPECT_EQ(S(getOSVersionString()), "10.15.7");
    EXPECT_EQ(S(getOSMarketingVersion()), "Catalina");
}

// ---- Desktop facts ----

TEST_F(UtilsEnvironment, FontExistsAsksTheFontManagerOnlyForANonEmptyName) {
    const int queries = qxplatform::fontManagerQueries();
    EXPECT_EQ(fontExists(VString()), 0);
    EXPECT_EQ(qxplatform::fontManagerQueries(), queries);

    EXPECT_EQ(fontExists("Qx Test Sans Nonexistent 7f3a"), 0);
    qxplatform::fontManagerAddFont("Qx Test Sans Nonexistent 7f3a");
    EXPECT_EQ(fontExists("Qx Test Sans Nonexistent 7f3a"), 1);
    EXPECT_EQ(qxplatform::fontManagerQueries(), queries + 2);
}

TEST_F(UtilsEnvironment, InputLanguageIsTheLocaleIdentifier) {
    env.unset("LC_ALL");
    env.unset("LC_MESSAGES");
    env.set("LANG", "de_CH.UTF-8");
    EXPECT_EQ(S(getCurrentInputLanguage()), "de_CH");
    EXPECT_EQ(S(getCurrentKeyboardLocale()), "de");

    env.set("LC_ALL", "fr_FR@euro");
    EXPECT_EQ(S(getCurrentInputLanguage()), "fr_FR");

    env.set("LC_ALL", "C.UTF-8");
    EXPECT_EQ(S(getCurrentInputLanguage()), "");
    EXPECT_EQ(S(getCurrentKeyboardLocale()), "");
}

TEST_F(UtilsEnvironment, KeyboardLocaleIsTheFirstLanguageOfTheLayout) {
    qxplatform::setKeyboardLayoutLanguagesForTesting({"ja", "en"});
    EXPECT_EQ(S(getCurrentKeyboardLocale()), "ja");
    qxplatform::setKeyboardLayoutLanguagesForTesting({});
    EXPECT_EQ(S(getCurrentKeyboardLocale()), "");
}

TEST_F(UtilsEnvironment, DarkModeFollowsTheInterfaceStyle) {
    env.unset("GTK_THEME");
    EXPECT_EQ(isOperatingSystemDarkModeActive(), 0);
    env.set("GTK_THEME", "Adwaita:dark");
    EXPECT_EQ(isOperatingSystemDarkModeActive(), 1);
    qxplatform::setUserDefaultsStringForTesting("AppleInterfaceStyle", "Light");
    EXPECT_EQ(isOperatingSystemDarkModeActive(), 0);
    qxplatform::setUserDefaultsStringForTesting("AppleInterfaceStyle", "DarkAqua");
    EXPECT_EQ(isOperatingSystemDarkModeActive(), 1);
}

// ---- Threads ----

TEST(UtilsThreads, ApplicationPathAndVersionCanBeUsedFromManyThreads) {
    const std::vector<std::string> paths = {"/Applications/A.app", "/Applications/Bb.app", "/opt/c"};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t == 0) {
                    setCurrentApplicationPath(V(paths[i % paths.size()]));
                    if (i % 100 == 0) resetOSVersionCacheForTesting();
                    continue;
                }
                const std::string seen = S(getCurrentApplicationPath());
                if (seen != paths[0] && seen != paths[1] && seen != paths[2] && seen != runningProgram())
                    wrong = true;
                if (S(getOSVersionString()) != "10.15.7" || getOSVersionMajor() != 10) wrong = true;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    setCurrentApplicationPath(VString());
    EXPECT_FALSE(wrong);
}

}  // namespace
