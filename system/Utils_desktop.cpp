// Login items, dock, windows, folder icons and opening files (declared in Utils.h).
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <pthread.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/vstringlist.h"
#include "platform/app_shell.h"
#include "platform/file_url.h"
#include "platform/login_items.h"
#include "platform/workspace.h"
#include "system/Utils.h"

extern char** environ;

namespace Vesk {

namespace {

// ---- Login items ----

struct ListCloser {
    void operator()(qxplatform::LoginItemList* list) const { qxplatform::loginItemsRelease(list); }
};
using LoginList = std::unique_ptr<qxplatform::LoginItemList, ListCloser>;

std::string fileUrlOf(const VString& path) {
    return qxplatform::fileUrlFromPath(path.c_str());
}

// ---- Starting programs ----

// Starts argv[0] (looked up in PATH when it has no '/', as a shell would) with the other
// entries as its arguments. The child's id, or 0 when it could not be started; startError
// receives posix_spawn's error number.
pid_t spawnChild(const std::vector<std::string>& args, int* startError) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The program starts with default signal handling and nothing blocked, whatever the
    // calling thread had set up for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    *startError = posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return *startError == 0 ? child : 0;
}

// Waits for the child to end: its exit status, or -1 when it was ended by a signal.
int waitForChild(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Programs started without waiting whose end nobody has collected yet.
std::atomic<int> g_childrenAwaited{0};

// Collects the child's end on a thread of its own, so that the starter goes on at once and no
// zombie is left. The thread uses nothing but the child's id: whatever the starter belonged
// to may be gone before the program ends.
void awaitInBackground(pid_t child) {
    g_childrenAwaited.fetch_add(1);
    auto body = [child] {
        pthread_setname_np(pthread_self(), "QX Program Wait");
        waitForChild(child);
        g_childrenAwaited.fetch_sub(1);
    };
    try {
        std::thread(body).detach();
    } catch (const std::system_error&) {
        // No thread to be had: waiting here holds the caller up, but leaves no zombie.
        waitForChild(child);
        g_childrenAwaited.fetch_sub(1);
    }
}

// Starts the program and waits for it, or (wait false) hands the wait to a helper thread. The
// exit status when waited for; 0 when started without waiting; -1 when it could not be
// started or was ended by a signal.
int runChild(const std::vector<std::string>& args, int* startError, bool wait) {
    const pid_t child = spawnChild(args, startError);
    if (child == 0) return -1;
    if (!wait) {
        awaitInBackground(child);
        return 0;
    }
    return waitForChild(child);
}

std::vector<std::string> splitArguments(const VString& arguments) {
    VStringList list;
    list.parseCommandLine(arguments);
    std::vector<std::string> split;
    for (int i = 0; i < list.getCount(); ++i) split.emplace_back(list[i].c_str());
    return split;
}

void appendAll(std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// A program or script: run directly; a file the system cannot execute (a script without
// interpreter line) is handed to the shell as a script file, never as command text.
int runProgram(const std::string& target, const std::vector<std::string>& arguments, bool wait) {
    std::vector<std::string> args{target};
    appendAll(args, arguments);
    int startError = 0;
    int status = runChild(args, &startError, wait);
    if (startError == ENOEXEC) {
        args.insert(args.begin(), {"/bin/sh", "--"});  // "--": a name starting with '-' is no option
        status = runChild(args, &startError, wait);
    }
    return status;
}

int openWithOpener(const std::string& target, bool isBundle, const std::vector<std::string>& arguments,
                   int newInstance, bool wait) {
    const qxplatform::OpenerCommand opener = qxplatform::openerCommand();
    if (opener.command.empty()) return -1;
    std::vector<std::string> args = opener.command;
    if (newInstance && !opener.newInstanceOption.empty()) args.push_back(opener.newInstanceOption);
    // Every byte outside the unreserved set is encoded, so '#', '?' and '%' in a file name
    // reach the opened application as part of that name.
    args.push_back(isBundle ? target : qxplatform::fileUrlFromPath(target));
    if (!arguments.empty() && !opener.argumentsOption.empty()) args.push_back(opener.argumentsOption);
    appendAll(args, arguments);
    int startError = 0;
    return runChild(args, &startError, wait);
}

}  // namespace

// ---- Login items ----

std::shared_ptr<qxplatform::LoginItem> OSX_findAutostartItem(const char* url, qxplatform::LoginItemList* list) {
    if (!url || !list) return nullptr;
    for (const auto& item : qxplatform::loginItems(list))
        if (item->url == url) return item;
    return nullptr;
}

int AddProgramToAutostart(const VString& name, const VString& path, const VString& /*arguments*/, int /*flag*/) {
    LoginList list(qxplatform::loginItemsOpen());
    if (!list) return 0;
    if (OSX_findAutostartItem(fileUrlOf(path).c_str(), list.get())) return 1;
    return qxplatform::loginItemsInsertFirst(list.get(), name.c_str(), path.c_str()) ? 1 : 0;
}

int RemoveProgramFromAutostart(const VString& /*name*/, const VString& path) {
    LoginList list(qxplatform::loginItemsOpen());
    if (!list) return 0;
    const std::string url = fileUrlOf(path);
    // Every entry that starts the application goes, so that it no longer starts at login.
    while (const auto item = OSX_findAutostartItem(url.c_str(), list.get()))
        if (!qxplatform::loginItemsRemove(list.get(), *item)) return 0;
    return 1;
}

int IsProgramInAutostart(const VString& /*name*/, const VString& path) {
    LoginList list(qxplatform::loginItemsOpen());
    if (!list) return 0;
    return OSX_findAutostartItem(fileUrlOf(path).c_str(), list.get()) ? 1 : 0;
}

// ---- Dock icon and application ----

void bounceApplicationIcon(bool critical) {
    qxplatform::appRequestUserAttention(critical ? qxplatform::AttentionRequest::Critical
                                                 : qxplatform::AttentionRequest::Informational);
}

void showApplicationIcon(bool show) {
    qxplatform::appSetActivationPolicy(show ? qxplatform::ActivationPolicy::Regular
                                            : qxplatform::ActivationPolicy::Accessory);
}

void bringApplicationToFront() {
    qxplatform::appActivateIgnoringOtherApps();
}

// ---- Windows ----

int SetForegroundWindow(void* handle) {
    if (!handle) return 0;
    auto* object = static_cast<qxplatform::UiObject*>(handle);
    qxplatform::UiObject* window = object->answersWindow ? object->window : object;
    if (window) qxplatform::windowMakeKeyAndOrderFront(window);
    return 1;
}

int setWindowHasUnsavedChangesImpl(qxplatform::UiObject* window, int edited) {
    int marked = 0;
    for (qxplatform::UiObject* w = window; w; w = w->answersParentWindow ? w->parentWindow : nullptr) {
        if (!w->answersDocumentEdited) continue;
        qxplatform::windowSetDocumentEditedOnMainThread(w, edited != 0);
        ++marked;
    }
    return marked;
}

int setWindowHasUnsavedChanges(int edited) {
    const int marked = setWindowHasUnsavedChangesImpl(qxplatform::appMainWindow(), edited) +
                       setWindowHasUnsavedChangesImpl(qxplatform::appKeyWindow(), edited);
    return marked > 0 ? 1 : 0;
}

// ---- Folder icon ----

int setFolderIcon(const VString& folder, const VString& iconFile) {
    const VString image = iconFile.startsWith('/') ? iconFile
                                                   : getCurrentApplicationPathImpl() + "/Contents/Resources/" + iconFile;
    return qxplatform::workspaceSetFolderIcon(folder.c_str(), image.c_str()) ? 1 : 0;
}

// ---- Opening files ----

namespace {

int executeOrStart(const VString& file, const VString& arguments, int newInstance, bool wait) {
    const VString target = file.removeQuotes();
    const VString extension = target.extractFileExtension();
    const std::vector<std::string> split = splitArguments(arguments);
    const int status = extension.isEmpty() || extension == ".sh"
                           ? runProgram(target.c_str(), split, wait)
                           : openWithOpener(target.c_str(), extension == ".app", split, newInstance, wait);
    return status == 0 ? 1 : 0;
}

}  // namespace

int ExecuteFile(const VString& file, const VString& arguments, const VString& /*workingDirectory*/, int newInstance) {
    return executeOrStart(file, arguments, newInstance, true);
}

int StartFile(const VString& file, const VString& arguments, const VString& /*workingDirectory*/, int newInstance) {
    return executeOrStart(file, arguments, newInstance, false);
}

int getStartedFilesRunningForTesting() {
    return g_childrenAwaited.load();
}

VString askUserForFileDialog(const VString& /*title*/, const VString& /*folder*/, const VString& /*filter*/,
                             const VString& /*defaultName*/, const VString& /*extension*/, int /*flag*/) {
    return VString();
}

}  // namespace Vesk
