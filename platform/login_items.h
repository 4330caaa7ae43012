// Stand-in for the user's login-item list (the session login items of the shared file lists on
// macOS): XDG autostart entries, one desktop-entry file per item in the "autostart" folder of
// the user's configuration folder. An item is identified by the file URL of the program its
// Exec line starts, so entries the desktop or the user made count as well.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qxplatform {

struct LoginItem {
    std::string entryFile;  // full path of the desktop-entry file
    std::string url;        // file URL of the program it starts
};

// A snapshot of the items taken when the list was opened, in entry-file name order; inserting
// and removing change the folder and the snapshot together. One list belongs to one thread;
// lists opened on other threads see the folder as it was when they were opened.
struct LoginItemList;

// Null when there is no configuration folder to hold the entries.
LoginItemList* loginItemsOpen();
void loginItemsRelease(LoginItemList* list);
const std::vector<std::shared_ptr<LoginItem>>& loginItems(const LoginItemList* list);
// Writes a new entry that starts the program at path (an absolute path without control bytes)
// and puts it first in the snapshot. The entry file is named after name when that is a plain
// file name, else after the program's file name; an existing entry is never overwritten.
// False when nothing was written.
bool loginItemsInsertFirst(LoginItemList* list, const std::string& name, const std::string& path);
// Deletes the item's entry file; false when it could not be deleted.
bool loginItemsRemove(LoginItemList* list, const LoginItem& item);

// --- Test surface -----------------------------------------------------------------------
// While set, loginItemsOpen fails as it does without a configuration folder.
void setLoginItemsUnavailableForTesting(bool unavailable);

}  // namespace qxplatform
