// Utils: what the rest of the system asks of the operating system and the user's desktop: the
// application's path and the user's folders, the settings file's name and place, the system
// version and its release names, a few desktop facts, login items, the dock icon, the
// unsaved-changes mark of windows, folder icons, and opening documents and running programs.
#pragma once

#include <memory>

#include "base/vstring.h"

namespace qxplatform {
struct LoginItem;
struct LoginItemList;
struct UiObject;
}  // namespace qxplatform

namespace Vesk {

// Threading: every function may be called from any thread. The application path and the
// version cache are process-wide and kept under short locks; the folder and settings lookups
// read the environment afresh on each call. Failures are reported by the result only.

// ---- Application path and folders ----

// The path is empty until set or first asked for; the front end sets it when it creates the
// engine and the master object again from its command line.
void setCurrentApplicationPath(const VString& path);
// The stored path; when it is empty, getCurrentApplicationPathImpl() is stored first.
VString getCurrentApplicationPath();
// Whether a path is stored (set, or filled by a question), without filling it.
bool hasCurrentApplicationPath();
// The main bundle's path (on Linux the running executable).
VString getCurrentApplicationPathImpl();
// HOME; when it is not set, the home folder of the current user's user-database entry; "~"
// when that is missing too.
VString getHomeDirectory();
// The user's documents folder.
VString getMyDocumentsDirectory();
// The user's application-support folder followed by "/Vesk"; the empty text when the user has
// no home folder.
VString getUserAppDirectory();
// The all-users application-support folder followed by "/Vesk".
VString getCommonAppDirectory();
// The full path of fileName in the maker's folder: the all-users folder when shared is non-zero;
// otherwise the user's folder, where, when lookForExisting is non-zero and the file is missing,
// a file of the legacy folder "~/.Vesk" is copied first (and used where it is when the copy
// fails).
VString getSettingsFilenameImpl(int lookForExisting, const VString& fileName, int shared);
// The application's settings file: with lookForExisting, a file beside the application with its
// extension changed to extension wins; otherwise baseName (else the application's file name)
// with that extension in the maker's folder, whose folder is created when lookForExisting is 0.
VString getSettingsFilename(int lookForExisting, const VString& extension, const VString& baseName);
// Switches the application framework into its multi-threaded mode, as the folder lookups do
// before their first use; for callers outside the library.
extern "C" __attribute__((visibility("default"))) void vesk_apple_init();

// ---- Operating-system version ----
// The version is read once (and again only while it could not be read at all) and cached.
// Failure results: 0, the empty text, or "(unknown version)".

int getOSVersionMajor();
int getOSVersionMinor();
int getOSVersionMinorMinor();
// "major.minor.patch".
VString getOSVersionString();
// 1 when the version is known or can be read.
int needPlatform();
// 1 when the system is at least the named release (10.4 to 10.16; any major version above 10
// counts as later).
int isTiger();
int isLeopard();
int isSnowleopard();
int isLion();
int isMountainLion();
int isMavericks();
int isYosemite();
int isElCapitan();
int isSierra();
int isHighSierra();
int isMojave();
int isCatalina();
int isBigSur();
// 1 when the system is newer than every release the names below know: a major version above
// 11, or 10.17 and later.
int isMacOSUnknown();
// The release name ("Catalina"); empty for releases unknown, newer or older than those named.
VString getOSMarketingVersion();
// "macOS" from Sierra on, "OS X" before.
VString getOSName();

// ---- Desktop facts ----

// 0 for the empty name; otherwise 1 when a font of that name is installed.
int fontExists(const VString& name);
// The identifier of the user's locale ("en_US"); empty when there is none.
VString getCurrentInputLanguage();
// The main language of the current keyboard layout ("en"); empty when it lists none.
VString getCurrentKeyboardLocale();
// 1 when the user's interface style contains "Dark".
int isOperatingSystemDarkModeActive();
// Always 0 on this platform.
int isScreenReaderRunning();
// The master object calls it during its start; nothing is needed on this platform.
void checkWhenApplicationIsStarted();

// ---- Login items ----
// An item is identified by the file URL of the application's path; arguments and flag are not
// used, name only names the new entry.

// 1 when the application at path is a login item afterwards (at once when it already is one).
int AddProgramToAutostart(const VString& name, const VString& path, const VString& arguments, int flag);
// 1 when the login items of path were removed or there were none; 0 when a removal failed or
// the list cannot be opened.
int RemoveProgramFromAutostart(const VString& name, const VString& path);
// 1 when path is a login item.
int IsProgramInAutostart(const VString& name, const VString& path);
// The first item of the list whose program's file URL equals url, shared with the caller;
// null when there is none or an argument is null.
std::shared_ptr<qxplatform::LoginItem> OSX_findAutostartItem(const char* url, qxplatform::LoginItemList* list);

// ---- Dock icon and application ----

// Critical: the icon asks for attention until the application is activated; otherwise once.
void bounceApplicationIcon(bool critical);
// Shows the dock icon and the menu bar, or hides both.
void showApplicationIcon(bool show);
void bringApplicationToFront();

// ---- Windows ----
// Handles are framework objects (qxplatform::UiObject).

// 0 for a null handle; otherwise brings the handle's window (or the handle itself when it has
// none to give) to the front as key window and returns 1.
int SetForegroundWindow(void* handle);
// Marks the unsaved-changes state of the main and the key window, each with its parent
// windows; 1 when at least one window was marked. The marks are applied on the main thread.
int setWindowHasUnsavedChanges(int edited);
// The same for one window and its parents; the number of windows marked, 0 for null.
int setWindowHasUnsavedChangesImpl(qxplatform::UiObject* window, int edited);

// ---- Folder icon ----

// An icon file name without a leading '/' is taken from the bundle's "Contents/Resources"
// folder. 1 when the icon was set.
int setFolderIcon(const VString& folder, const VString& iconFile);

// ---- Opening files ----

// Runs a program or script (no extension or ".sh") directly, or opens any other file through
// the desktop's opening command, and waits for it to end; 1 when it ended with status 0. No
// shell reads the file name or the arguments: the argument text is split by the command-line
// rules of VStringList and each argument is passed on as it is. A script without interpreter
// line is run by /bin/sh as a script file. workingDirectory is not used: the started program
// inherits the process's working directory. newInstance asks the opening command for a new
// instance of the application.
int ExecuteFile(const VString& file, const VString& arguments, const VString& workingDirectory, int newInstance);
// Starts the file as ExecuteFile does but does not wait for the program (or the opening
// command) to end: a helper thread of its own collects its end, so the caller goes on at once.
// 1 when it started; how it ends is not reported.
int StartFile(const VString& file, const VString& arguments, const VString& workingDirectory, int newInstance);
// Always the empty text: there is no native file dialog here (the front end shows its own).
VString askUserForFileDialog(const VString& title, const VString& folder, const VString& filter,
                             const VString& defaultName, const VString& extension, int flag);

// --- Test surface -----------------------------------------------------------------------
// Forgets the cached version, so the next query reads it again.
void resetOSVersionCacheForTesting();
// Programs started by StartFile whose end has not been collected yet.
int getStartedFilesRunningForTesting();

}  // namespace Vesk
