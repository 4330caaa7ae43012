#include "platform/workspace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace qxplatform {

namespace {

std::mutex g_workspaceLock;
OpenerCommand g_opener;                        // guarded by g_workspaceLock
std::vector<FolderIconRequest> g_iconRequests;  // guarded by g_workspaceLock

}  // namespace

OpenerCommand openerCommand() {
    std::lock_guard<std::mutex> hold(g_workspaceLock);
    return g_opener;
}

void setOpenerCommand(const OpenerCommand& opener) {
    std::lock_guard<std::mutex> hold(g_workspaceLock);
    g_opener = opener;
}

bool workspaceSetFolderIcon(const std::string& folder, const std::string& imageFile) {
    struct stat info {};
    const bool accepted = stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                          stat(imageFile.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                          access(imageFile.c_str(), R_OK) == 0;
    std::lock_guard<std::mutex> hold(g_workspaceLock);
    g_iconRequests.push_back({folder, imageFile, accepted});
    return accepted;
}

std::vector<FolderIconRequest> folderIconRequests() {
    std::lock_guard<std::mutex> hold(g_workspaceLock);
    return g_iconRequests;
}

void resetWorkspaceForTesting() {
    std::lock_guard<std::mutex> hold(g_workspaceLock);
    g_opener = OpenerCommand();
    g_iconRequests.clear();
}

}  // namespace qxplatform
