// Stand-in for the desktop's workspace services (NSWorkspace and the document-opening command
// on macOS): the command that opens documents and application bundles, and custom folder
// icons. On Linux documents open through xdg-open; folder icons are recorded, not shown.
#pragma once

#include <string>
#include <vector>

namespace qxplatform {

// The opening command, started directly (never through a shell) as the command's words, then
// the new-instance option when one is asked for, the document or bundle, then the arguments
// option and the arguments for the opened application. An empty option is left out: xdg-open
// has neither, so with it a new instance cannot be asked for and arguments follow the document
// as they are (xdg-open then refuses them and fails).
struct OpenerCommand {
    std::vector<std::string> command{"xdg-open"};
    std::string newInstanceOption;
    std::string argumentsOption;
};

// Any thread may call these; the settings are kept under a lock.
OpenerCommand openerCommand();
void setOpenerCommand(const OpenerCommand& opener);

// Sets the image file as the folder's custom icon; true when the folder is a directory and the
// image a readable file. Linux file managers keep no such icon: the request is only recorded.
bool workspaceSetFolderIcon(const std::string& folder, const std::string& imageFile);

// --- Test surface -----------------------------------------------------------------------
struct FolderIconRequest {
    std::string folder;
    std::string imageFile;
    bool accepted;
};
std::vector<FolderIconRequest> folderIconRequests();
// Forgets the recorded requests and restores the default opener.
void resetWorkspaceForTesting();

}  // namespace qxplatform
