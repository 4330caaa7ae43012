// The installer: when the application runs from a disk image, or from a path to which the
// system moved it for security (app translocation), it offers to copy the application into the
// Applications folder (install, upgrade, downgrade or reinstall, depending on the version found
// there) or to run the copy installed already, and tells the front end what to do next. Every
// step writes a diagnostic line beginning "VeskInstaller: " to the system log.
#pragma once

#include "base/vstring.h"

namespace Vesk {

// -1 when a is older than b, 0 when equal, 1 when newer. Dot-separated numbers from the left (a
// missing part counts as 0), then the suffix ranks: a version without suffix is newer than the
// same version with "alpha", "beta", "rc".."rc4", "trial" or "demo".
int VVersionCompare(const VString& a, const VString& b);
// The lower-cased text without its suffix; rank gets the suffix's rank (0 "alpha" ... 7 "demo",
// 8 none).
VString VExtractSuffix(const VString& text, int& rank);
// Logs the comparison as "VersionCompare: 'a' < 'b'" (or "==", ">").
void VVersionCompareTest(const VString& a, const VString& b);

// The check the front end runs once at start: empty to go on running this copy, "cancel" to
// quit, otherwise the path of the installed application, which the front end starts before it
// quits. Shows the installer dialog on the main thread when this copy runs from a disk image or
// a translocated path, and waits for the answer.
VString checkApplicationInstallation();

}  // namespace Vesk

namespace Tr {

// One installation check: finds the installed copy, asks the user and installs.
// Threading: displayInstaller on any thread but the main thread; it hands the dialog to the main
// thread and waits. Everything else runs on the main thread during the dialog.
// Installing copies the bundle under a temporary name in the target folder first and swaps it
// in only when the copy is whole: a failed copy leaves the installed application as it was.
class M3InstallController {
public:
    M3InstallController() = default;

    // Empty, "cancel" or the installed application's path (see checkApplicationInstallation).
    Vesk::VString displayInstaller();
    // With it, the dialog offers "Run from Disk Image"; off by default, and the check never
    // sets it.
    void setCanRunFromDiskImage(bool flag) { m_canRunFromDiskImage = flag; }

    static bool isApplicationsPath(const Vesk::VString& path);
    static bool isAppTranslocationPath(const Vesk::VString& path);
    static bool isReadOnlyPath(const Vesk::VString& path);
    // Whether the path lies on a mounted disk image: asked of the disk of the nearest folder
    // above it that is a volume.
    static bool isDMGPath(const Vesk::VString& path);
    // The bundle's name ("CFBundleName", else "CFBundleExecutable").
    static Vesk::VString getAppName();

    // How long terminateApp waits between its checks: 1000 ms, ten times. Tests shorten it.
    static void setTerminateWaitMsForTesting(int ms);

private:
    void displayInstallerOnMainThread();
    void installApp(bool perUser);
    void terminateApp(const Vesk::VString& path);
    // Copies this bundle to the target through a temporary name; true when the target then
    // holds the whole copy.
    bool replaceBundle(const Vesk::VString& target);

    Vesk::VString m_programToRun;
    bool m_hasProgramToRun = false;  // nil versus a text
    bool m_canRunFromDiskImage = false;
};

}  // namespace Tr
