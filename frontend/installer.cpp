#include "frontend/installer.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/alerts.h"
#include "platform/app_folders.h"
#include "platform/disk_images.h"
#include "platform/main_thread.h"
#include "platform/running_apps.h"
#include "platform/system_log.h"
#include "system/Utils.h"

namespace fs = std::filesystem;
using Vesk::VString;

namespace Vesk {

namespace {

std::string versionStd(const VString& text)
{
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

VString versionVString(const std::string& text)
{
    return VString(text.c_str(), static_cast<int>(text.size()));
}

// NSString's integerValue: optional blanks and sign, then the leading digits; 0 when none.
long long versionLeadingInteger(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value < 100000000000000000LL)  // far beyond any version part; no overflow
            value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

std::vector<std::string> versionSplitDots(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

}  // namespace

VString VExtractSuffix(const VString& text, int& rank)
{
    std::string lower = versionStd(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // In the table's order: "rc1" is tried after "rc".
    static const struct {
        const char* suffix;
        int rank;
    } suffixes[] = {{"alpha", 0}, {"beta", 1}, {"rc", 2}, {"rc1", 2}, {"rc2", 3},
                    {"rc3", 4},   {"rc4", 5},  {"trial", 6}, {"demo", 7}};
    for (const auto& s : suffixes) {
        const size_t n = std::char_traits<char>::length(s.suffix);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, s.suffix) == 0) {
            rank = s.rank;
            return versionVString(lower.substr(0, lower.size() - n));
        }
    }
    rank = 8;
    return versionVString(lower);
}

int VVersionCompare(const VString& a, const VString& b)
{
    int rankA = 8, rankB = 8;
    const std::vector<std::string> partsA = versionSplitDots(versionStd(VExtractSuffix(a, rankA)));
    const std::vector<std::string> partsB = versionSplitDots(versionStd(VExtractSuffix(b, rankB)));
    const size_t count = std::max(partsA.size(), partsB.size());
    for (size_t i = 0; i < count; ++i) {
        const long long x = i < partsA.size() ? versionLeadingInteger(partsA[i]) : 0;
        const long long y = i < partsB.size() ? versionLeadingInteger(partsB[i]) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return rankA == rankB ? 0 : (rankA > rankB ? 1 : -1);
}

void VVersionCompareTest(const VString& a, const VString& b)
{
    const int result = VVersionCompare(a, b);
    const char* op = result < 0 ? "<" : (result == 0 ? "==" : ">");
    qxplatform::systemLog("VersionCompare: '" + versionStd(a) + "' " + op + " '" + versionStd(b) + "'");
}

VString checkApplicationInstallation()
{
    vesk_apple_init();
    Tr::M3InstallController controller;
    return controller.displayInstaller();
}

}  // namespace Vesk

namespace Tr {

namespace {

std::atomic<int> g_installerTerminateWaitMs{1000};

std::string installerStd(const VString& text)
{
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

VString installerVString(const std::string& text)
{
    return VString(text.c_str(), static_cast<int>(text.size()));
}

// Fills each "%@" with the next argument, in order.
std::string installerFill(const std::string& pattern, std::initializer_list<std::string> args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '@') {
            out += next != args.end() ? *next++ : std::string("(null)");
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

void installerLog(const std::string& line)
{
    qxplatform::systemLog("VeskInstaller: " + line);
}

std::string installerBundlePath()
{
    return installerStd(Vesk::getCurrentApplicationPath());
}

std::string installerLastComponent(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string installerParentOf(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? "/" : p.substr(0, slash);
}

bool installerExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

void M3InstallController::setTerminateWaitMsForTesting(int ms)
{
    g_installerTerminateWaitMs.store(ms);
}

bool M3InstallController::isApplicationsPath(const VString& path)
{
    return path.startsWith("/Applications/");
}

bool M3InstallController::isAppTranslocationPath(const VString& path)
{
    return path.contains(VString("/AppTranslocation/"));
}

bool M3InstallController::isReadOnlyPath(const VString& path)
{
    return qxplatform::pathIsOnReadOnlyVolume(installerStd(path));
}

bool M3InstallController::isDMGPath(const VString& path)
{
    if (!isReadOnlyPath(path)) {
        installerLog("path is not read-only --> cannot be a DMG.");
        return false;
    }
    if (!qxplatform::diskSessionAvailable()) {
        installerLog("cannot get DASession --> bailing out.");
        return false;
    }
    for (std::string folder = installerParentOf(installerStd(path)); !folder.empty() && folder != "/" && folder != "/Volumes";
         folder = installerParentOf(folder)) {
        bool hasModel = false;
        std::string model;
        if (!qxplatform::diskForVolumePath(folder, hasModel, model))
            continue;
        if (hasModel) {
            const bool isDMG = model == "Disk Image";
            installerLog(installerFill("disk description of %@: %@ --> isDMG=%@", {folder, model, isDMG ? "YES" : "NO"}));
            return isDMG;
        }
        installerLog(installerFill("disk description set of %@: %@", {folder, "{}"}));
    }
    installerLog("tried all parent directories, cannot get DADiskRef --> bailing out.");
    return false;
}

VString M3InstallController::getAppName()
{
    const std::string bundle = installerBundlePath();
    std::string name = qxplatform::bundleInfoValue(bundle, "CFBundleName");
    if (name.empty())
        name = qxplatform::bundleInfoValue(bundle, "CFBundleExecutable");
    return installerVString(name);
}

VString M3InstallController::displayInstaller()
{
    m_programToRun = VString();
    m_hasProgramToRun = false;
    const VString bundle = installerVString(installerBundlePath());
    installerLog("installerBundlePath=" + installerStd(bundle));
    if (!bundle.startsWith("/Applications/") && (isDMGPath(bundle) || isAppTranslocationPath(bundle)))
        qxplatform::runOnMainThread([this] { displayInstallerOnMainThread(); }, true);
    return m_hasProgramToRun ? m_programToRun : VString();
}

void M3InstallController::displayInstallerOnMainThread()
{
    const std::string bundle = installerBundlePath();
    const std::string bundleName = installerLastComponent(bundle);
    const std::string systemTarget = qxplatform::systemApplicationsFolder() + "/" + bundleName;
    const std::string userTarget = qxplatform::userApplicationsFolder() + "/" + bundleName;

    // 1. The installed copy; a copy in the user's folder wins, and then installs go there too.
    std::string installed;
    bool perUser = false;
    if (installerExists(userTarget)) {
        installed = userTarget;
        perUser = true;
    } else if (installerExists(systemTarget)) {
        installed = systemTarget;
    }
    const bool hasInstalled = !installed.empty();

    // 2. Versions and builds.
    auto versionOf = [](const std::string& path) {
        const std::string v = qxplatform::bundleInfoValue(path, "CFBundleShortVersionString");
        return v.empty() ? std::string("1.0") : v;
    };
    const std::string thisVersion = versionOf(bundle);
    const std::string thisBuild = qxplatform::bundleInfoValue(bundle, "CFBundleVersion");
    const std::string installedVersion = hasInstalled ? versionOf(installed) : std::string();
    const std::string installedBuild = hasInstalled ? qxplatform::bundleInfoValue(installed, "CFBundleVersion") : std::string();
    installerLog(installerFill("app version:%@  (installed version:%@)", {thisVersion, hasInstalled ? installedVersion : "(null)"}));

    // 3. Translocated copies cannot be installed automatically.
    const std::string name = installerStd(getAppName());
    const bool translocated = isAppTranslocationPath(installerVString(bundle));
    qxplatform::AlertRequest alert;
    if (translocated) {
        installerLog("running in translocated mode: cannot automatically install.");
        alert.informativeText = installerFill("After pressing OK, drag the '%@' icon to the 'Applications' icon to install version %@.",
                                     {name, thisBuild.empty() ? thisVersion : thisBuild});
    }

    // 4. Which copy is newer: the builds decide when they differ, else the versions.
    int decision = 0;
    std::string thisShown = thisVersion, installedShown = installedVersion;
    if (hasInstalled) {
        const int versionCmp = Vesk::VVersionCompare(installerVString(installedVersion), installerVString(thisVersion));
        const bool bothBuilds = !installedBuild.empty() && !thisBuild.empty();
        const int buildCmp = bothBuilds ? Vesk::VVersionCompare(installerVString(installedBuild), installerVString(thisBuild)) : versionCmp;
        decision = buildCmp != 0 ? buildCmp : versionCmp;
        if (versionCmp == 0 && bothBuilds && installedBuild != thisBuild) {
            thisShown = thisBuild;
            installedShown = installedBuild;
        }
    }
    const std::string thisBuildElseShown = thisBuild.empty() ? thisShown : thisBuild;
    const std::string installedBuildElseShown = installedBuild.empty() ? installedShown : installedBuild;

    // 5. Texts and buttons.
    const std::string diskImageNote =
        m_canRunFromDiskImage ? "\r\rClick 'Run from Disk Image' to run the new version without installation." : "";
    const std::string lastButton = m_canRunFromDiskImage ? "Run from Disk Image" : "Cancel";
    std::string installButton;
    if (translocated) {
        if (!hasInstalled) {
            alert.message = installerFill("How to Install %@ %@", {name, thisVersion});
            alert.buttons = {"OK"};
        } else if (decision < 0) {
            alert.message = installerFill("How to Upgrade %@ to version %@", {name, thisShown});
            alert.buttons = {"OK"};
        } else {
            const std::string tail =
                decision > 0
                    ? installerFill("If you want to downgrade to version %@, click 'Cancel' and then drag the '%@' icon to the 'Applications' icon.",
                           {thisShown, name})
                    : installerFill("If you want to reinstall version %@, click 'Cancel' and then drag the '%@' icon to the 'Applications' icon.",
                           {thisShown, name});
            alert.message = decision > 0 ? installerFill("A newer version of %@ is already installed.", {name})
                                         : installerFill("%@ %@ is already installed.", {name, thisShown});
            alert.informativeText = installerFill("Click 'Run from Applications' to run the already installed version %@.\r\r%@",
                                         {installedBuildElseShown, tail});
            alert.buttons = {"Run from Applications", "Cancel"};
        }
    } else if (!hasInstalled) {
        alert.message = installerFill("Install %@ %@", {name, thisVersion});
        alert.informativeText = installerFill("Click 'Install' to copy %@ to your 'Applications' folder.\r\rClick 'Run from Disk Image' to run it without installation.", {name});
        installButton = "Install";
        alert.buttons = {installButton, lastButton};
    } else if (decision < 0) {
        alert.message = installerFill("Upgrade %@ to version %@", {name, thisShown});
        alert.informativeText = installerFill("Click 'Upgrade' to update the already installed version %@ in your Applications folder to version %@.%@",
                                     {installedBuildElseShown, thisBuildElseShown, diskImageNote});
        installButton = "Upgrade";
        alert.buttons = {installButton, lastButton};
    } else if (decision > 0) {
        alert.message = installerFill("A newer version of %@ is already installed.", {name});
        alert.informativeText = installerFill(
            "You are trying to install version %@, but a newer version %@ is already installed in your Applications folder.\rClick 'Run from Applications' to run the already installed version %@.\r\rClick 'Downgrade' to install this older version %@.%@",
            {thisShown, installedShown, installedShown, thisShown, diskImageNote});
        installButton = "Downgrade";
        alert.buttons = {"Run from Applications", installButton, lastButton};
    } else {
        alert.message = installerFill("%@ %@ is already installed.", {name, thisShown});
        alert.informativeText = installerFill("Click 'Run from Applications' to run the installed version %@.\r\rClick 'Reinstall' to overwrite the installed version.%@",
                                     {thisBuildElseShown, diskImageNote});
        installButton = "Reinstall";
        alert.buttons = {"Run from Applications", installButton, lastButton};
    }

    // 6. Act on the button pressed.
    const int response = qxplatform::alertRunModal(alert);
    const int index = response - qxplatform::AlertFirstButtonReturn;
    const std::string pressed =
        index >= 0 && index < static_cast<int>(alert.buttons.size()) ? alert.buttons[index] : std::string();
    if (!installButton.empty() && pressed == installButton) {
        installerLog("Installing in /Applications");
        installApp(perUser);
    } else if (pressed == "Run from Applications" && hasInstalled) {
        installerLog("Running from /Applications");
        m_programToRun = installerVString(installed);
        m_hasProgramToRun = true;
    } else if (pressed == "Run from Disk Image") {
        installerLog("Run from DMG");
    } else {
        installerLog("OK or Cancel.");
        m_programToRun = "cancel";
        m_hasProgramToRun = true;
    }
}

bool M3InstallController::replaceBundle(const VString& targetText)
{
    const std::string target = installerStd(targetText);
    const std::string folder = installerParentOf(target);
    const std::string stamp = std::to_string(static_cast<long>(getpid()));
    const std::string incoming = folder + "/." + installerLastComponent(target) + ".installing-" + stamp;
    const std::string outgoing = folder + "/." + installerLastComponent(target) + ".replaced-" + stamp;
    std::error_code ec;
    fs::remove_all(incoming, ec);
    // The copy goes to a temporary name first: removing the installed copy before copying
    // would leave neither copy when the copy fails half way.
    fs::copy(installerBundlePath(), incoming, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        installerLog("copy to " + folder + " failed: " + ec.message());
        fs::remove_all(incoming, ec);
        return false;
    }
    const bool hadTarget = installerExists(target);
    if (hadTarget) {
        terminateApp(targetText);
        fs::remove_all(outgoing, ec);
        fs::rename(target, outgoing, ec);
        if (ec) {
            fs::remove_all(incoming, ec);
            return false;
        }
    }
    fs::rename(incoming, target, ec);
    if (ec) {
        if (hadTarget)
            fs::rename(outgoing, target, ec);
        fs::remove_all(incoming, ec);
        return false;
    }
    if (hadTarget)
        fs::remove_all(outgoing, ec);
    return true;
}

void M3InstallController::installApp(bool perUser)
{
    const std::string name = installerStd(getAppName());
    const std::string bundleName = installerLastComponent(installerBundlePath());
    const std::string systemTarget = qxplatform::systemApplicationsFolder() + "/" + bundleName;
    const std::string userFolder = qxplatform::userApplicationsFolder();
    const std::string userTarget = userFolder + "/" + bundleName;
    std::string title, message;
    bool installed = false;
    if (!perUser && replaceBundle(installerVString(systemTarget))) {
        title = "Installation successful";
        message = installerFill("%@ was installed in your Applications folder.", {name});
        m_programToRun = installerVString(systemTarget);
        m_hasProgramToRun = true;
        installed = true;
    }
    if (!installed) {
        if (!replaceBundle(installerVString(userTarget))) {
            qxplatform::alertShowPanel(
                installerFill("Error installing %@", {name}),
                "An error occurred during installation.\rMaybe you don't have permission to write to the Applications folder?",
                "Run From Disk Image");
            return;
        }
        title = "Installation successful";
        message = installerFill("%@ was installed in:\r%@", {name, userFolder});
        m_programToRun = installerVString(userTarget);
        m_hasProgramToRun = true;
    }
    qxplatform::alertShowPanel(title, message, "OK");
}

void M3InstallController::terminateApp(const VString& pathText)
{
    const std::string path = installerStd(pathText);
    int pid = 0;
    for (const auto& app : qxplatform::runningApplications()) {
        if (app.bundlePath == path) {
            pid = app.pid;
            break;
        }
    }
    if (pid == 0)
        return;
    installerLog("terminating previous app: " + path);
    qxplatform::terminateRunningApplication(pid);
    for (int i = 0; i < 10; ++i) {
        if (qxplatform::isRunningApplicationTerminated(pid)) {
            installerLog("previous app terminated.");
            return;
        }
        installerLog("waiting...");
        std::this_thread::sleep_for(std::chrono::milliseconds(g_installerTerminateWaitMs.load()));
    }
    if (qxplatform::isRunningApplicationTerminated(pid)) {
        installerLog("previous app terminated.");
        return;
    }
    installerLog("error, could not terminate: " + path);
    qxplatform::alertShowPanel(installerFill("Error terminating %@", {installerStd(getAppName())}),
                               "Could not terminate the application, please exit it manually.", "OK");
}

}  // namespace Tr
