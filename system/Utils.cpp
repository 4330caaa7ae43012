#include "system/Utils.h"

#include <mutex>

#include "platform/app_framework.h"
#include "platform/app_paths.h"
#include "platform/font_manager.h"
#include "platform/input_sources.h"
#include "platform/os_version.h"
#include "platform/user_defaults.h"
#include "system/vclasses.h"
#include "system/vfile.h"

// The last fallback of the settings file name: maker, product and edition words.
#ifndef QX_PRODUCT_FULL_NAME
#define QX_PRODUCT_FULL_NAME "Vesk Zintra"
#endif

namespace Vesk {

namespace {

const char* const kMakerFolder = "Vesk";

std::mutex g_applicationPathLock;
VString g_applicationPath;  // guarded by g_applicationPathLock

// The framework switches to its multi-threaded mode once it has started a thread of its own;
// lookups may come from threads it has never seen, so one idle thread is started and awaited.
void ensureFrameworkMultiThreaded() {
    if (qxplatform::frameworkIsMultiThreaded()) return;
    qxplatform::FrameworkThread* thread = qxplatform::frameworkStartIdleThread();
    for (int i = 0; i < 200 && !qxplatform::frameworkThreadFinished(thread); ++i) sleepMillis(1);
    qxplatform::frameworkReleaseThread(thread);
}

VString fromStd(const std::string& text) {
    return VString(text.c_str(), static_cast<int>(text.size()));
}

// ---- Version cache ----

std::mutex g_versionLock;
int g_major = -1;  // -1 until the major number has been read; all three guarded by g_versionLock
int g_minor = 0;
int g_patch = 0;

struct OSVersion {
    int major, minor, patch;
    bool known;
};

// Reads the parts in order and stops at the first that fails; what was read stays cached, and
// the parts are read again only while the major number is missing.
OSVersion osVersion() {
    std::lock_guard<std::mutex> hold(g_versionLock);
    if (g_major == -1) {
        using qxplatform::OSVersionPart;
        int value = 0;
        if (qxplatform::osVersionQuery(OSVersionPart::Major, &value) != 0) return {0, 0, 0, false};
        g_major = value;
        if (qxplatform::osVersionQuery(OSVersionPart::Minor, &value) != 0) return {0, 0, 0, false};
        g_minor = value;
        if (qxplatform::osVersionQuery(OSVersionPart::Patch, &value) != 0) return {0, 0, 0, false};
        g_patch = value;
    }
    return {g_major, g_minor, g_patch, true};
}

// Whether the system is at least 10.minor; every major version above 10 is later.
int isAtLeast10(int minor) {
    const OSVersion v = osVersion();
    if (!v.known || v.major < 10) return 0;
    return v.major > 10 || v.minor >= minor ? 1 : 0;
}

struct ReleaseName {
    int minor;  // of 10.minor
    const char* name;
};
// Newest first: the first release the system has reached names it.
const ReleaseName kReleases[] = {
    {16, "Big Sur"}, {15, "Catalina"}, {14, "Mojave"},      {13, "High Sierra"}, {12, "Sierra"},
    {11, "El Capitan"}, {10, "Yosemite"}, {9, "Mavericks"}, {8, "Mountain Lion"}, {7, "Lion"},
    {6, "Snow Leopard"}, {5, "Leopard"}, {4, "Tiger"},
};

}  // namespace

// ---- Application path and folders ----

void setCurrentApplicationPath(const VString& path) {
    std::lock_guard<std::mutex> hold(g_applicationPathLock);
    g_applicationPath = path;
}

VString getCurrentApplicationPath() {
    std::lock_guard<std::mutex> hold(g_applicationPathLock);
    if (g_applicationPath.isEmpty()) g_applicationPath = getCurrentApplicationPathImpl();
    return g_applicationPath;
}

bool hasCurrentApplicationPath() {
    std::lock_guard<std::mutex> hold(g_applicationPathLock);
    return g_applicationPath.isNotEmpty();
}

VString getCurrentApplicationPathImpl() {
    return fromStd(qxplatform::mainBundlePath());
}

VString getHomeDirectory() {
    const std::string home = qxplatform::userHomeFolder();
    return home.empty() ? VString("~") : fromStd(home);
}

VString getMyDocumentsDirectory() {
    ensureFrameworkMultiThreaded();
    return fromStd(qxplatform::documentsFolder());
}

VString getUserAppDirectory() {
    ensureFrameworkMultiThreaded();
    const std::string folder = qxplatform::userConfigFolder();
    return folder.empty() ? VString() : fromStd(folder) + "/" + kMakerFolder;
}

VString getCommonAppDirectory() {
    ensureFrameworkMultiThreaded();
    return fromStd(qxplatform::sharedConfigFolder()) + "/" + kMakerFolder;
}

VString getSettingsFilenameImpl(int lookForExisting, const VString& fileName, int shared) {
    ensureFrameworkMultiThreaded();
    if (shared) return getCommonAppDirectory() + "/" + fileName;
    const VString path = getUserAppDirectory() + "/" + fileName;
    if (lookForExisting && !FileExists(path)) {
        const VString legacy = getHomeDirectory() + "/." + kMakerFolder + "/" + fileName;
        if (FileExists(legacy) && !FileCopy(legacy, path)) return legacy;
    }
    return path;
}

VString getSettingsFilename(int lookForExisting, const VString& extension, const VString& baseName) {
    const VString applicationPath = getCurrentApplicationPath();
    if (lookForExisting && applicationPath.isNotEmpty()) {
        // A settings file beside the application wins: portable use.
        const VString beside = applicationPath.changeFileExt(extension);
        if (FileExists(beside)) return beside;
    }
    const VString name = baseName.isNotEmpty() ? baseName : applicationPath.extractFileName();
    // Without any name the file would be the bare extension, a hidden file named by nobody.
    const VString fileName = name.isNotEmpty() ? name.changeFileExt(extension)
                                               : VString(QX_PRODUCT_FULL_NAME) + extension;
    const VString path = getSettingsFilenameImpl(lookForExisting, fileName, 0);
    if (!lookForExisting) {
        const VString folder = path.extractFileDir();
        if (!DirExists(folder)) ForceDirectories(folder);
    }
    return path;
}

extern "C" void vesk_apple_init() {
    ensureFrameworkMultiThreaded();
}

// ---- Operating-system version ----

int getOSVersionMajor() {
    const OSVersion v = osVersion();
    return v.known ? v.major : 0;
}

int getOSVersionMinor() {
    const OSVersion v = osVersion();
    return v.known ? v.minor : 0;
}

int getOSVersionMinorMinor() {
    const OSVersion v = osVersion();
    return v.known ? v.patch : 0;
}

VString getOSVersionString() {
    const OSVersion v = osVersion();
    return v.known ? VString::format("%d.%d.%d", v.major, v.minor, v.patch) : VString("(unknown version)");
}

int needPlatform() {
    return osVersion().known ? 1 : 0;
}

int isTiger() { return isAtLeast10(4); }
int isLeopard() { return isAtLeast10(5); }
int isSnowleopard() { return isAtLeast10(6); }
int isLion() { return isAtLeast10(7); }
int isMountainLion() { return isAtLeast10(8); }
int isMavericks() { return isAtLeast10(9); }
int isYosemite() { return isAtLeast10(10); }
int isElCapitan() { return isAtLeast10(11); }
int isSierra() { return isAtLeast10(12); }
int isHighSierra() { return isAtLeast10(13); }
int isMojave() { return isAtLeast10(14); }
int isCatalina() { return isAtLeast10(15); }
int isBigSur() { return isAtLeast10(16); }

int isMacOSUnknown() {
    const OSVersion v = osVersion();
    if (!v.known) return 0;
    return v.major > 11 || (v.major == 10 && v.minor > 16) ? 1 : 0;
}

VString getOSMarketingVersion() {
    if (isMacOSUnknown()) return VString();
    for (const ReleaseName& release : kReleases)
        if (isAtLeast10(release.minor)) return VString(release.name);
    return VString();
}

VString getOSName() {
    return VString(isSierra() ? "macOS" : "OS X");
}

void resetOSVersionCacheForTesting() {
    std::lock_guard<std::mutex> hold(g_versionLock);
    g_major = -1;
    g_minor = 0;
    g_patch = 0;
}

// ---- Desktop facts ----

int fontExists(const VString& name) {
    if (name.isEmpty()) return 0;
    return qxplatform::fontManagerHasFont(name.c_str()) ? 1 : 0;
}

VString getCurrentInputLanguage() {
    return fromStd(qxplatform::currentLocaleIdentifier());
}

VString getCurrentKeyboardLocale() {
    const std::vector<std::string> languages = qxplatform::keyboardLayoutLanguages();
    return languages.empty() ? VString() : fromStd(languages.front());
}

int isOperatingSystemDarkModeActive() {
    return qxplatform::userDefaultsString("AppleInterfaceStyle").find("Dark") != std::string::npos ? 1 : 0;
}

int isScreenReaderRunning() {
    return 0;
}

void checkWhenApplicationIsStarted() {}

}  // namespace Vesk
