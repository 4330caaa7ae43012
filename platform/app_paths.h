// Stand-in for the platform's bundle and standard-folder lookups (the main bundle and the
// folder search of Foundation on macOS). On Linux the application is the running executable and
// the user's folders follow the XDG base-directory and user-directory conventions.
#pragma once

#include <string>

namespace qxplatform {

// Every function may be called from any thread; they read the environment and the file system
// afresh on each call (nothing is cached), so a changed HOME or XDG variable is seen at once.

// HOME when it is set and not empty, else the home folder of the user database entry of the
// effective user; empty when neither is known.
std::string userHomeFolder();
// The running program: /proc/self/exe resolved, unless a test has set a path; empty when it
// cannot be read.
std::string mainBundlePath();
// XDG_DOCUMENTS_DIR of the user-dirs.dirs file in the user's configuration folder, else the
// folder "Documents" in the home folder; empty when there is no home folder.
std::string documentsFolder();
// The user's per-application data folder: XDG_CONFIG_HOME when it is an absolute path, else
// ".config" in the home folder; empty when there is no home folder.
std::string userConfigFolder();
// The same for all users: the first absolute entry of XDG_CONFIG_DIRS, else /etc/xdg.
std::string sharedConfigFolder();
// The user's folder for state kept between runs (logs): XDG_STATE_HOME when it is an absolute
// path, else ".local/state" in the home folder; empty when there is no home folder.
std::string userStateFolder();

// --- Test surface -----------------------------------------------------------------------
// Replaces the executable's path as the main bundle's; the empty text restores the real one.
void setMainBundlePathForTesting(const std::string& path);

}  // namespace qxplatform
