// Stand-in for the system's application folders and bundle information (the "/Applications"
// folders and NSBundle's info dictionary on macOS). The folders default to "/Applications" and
// the user's "~/Applications"; a bundle's information is read from the key and string pairs of
// its "Contents/Info.plist". Tests point the folders at a test folder.
#pragma once

#include <string>

namespace qxplatform {

// Any thread may call these; the folders are kept under a lock.
// "/Applications" unless a test set another.
std::string systemApplicationsFolder();
// "~/Applications" with the tilde expanded to the user's home folder, unless a test set
// another.
std::string userApplicationsFolder();
// The string value of the key in the bundle's Contents/Info.plist; empty when the file or the
// key is missing.
std::string bundleInfoValue(const std::string& bundlePath, const std::string& key);

// --- Test surface -----------------------------------------------------------------------
// Empty texts restore the defaults.
void setApplicationsFoldersForTesting(const std::string& systemFolder, const std::string& userFolder);

}  // namespace qxplatform
