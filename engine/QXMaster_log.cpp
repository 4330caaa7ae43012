// The master's messages for the user and its log file: ShowMessage copies each message to
// standard output, the log file and the front end's handler by its importance; the log file
// lies in a per-user folder and is rotated once past its size limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/QXMaster.h"
#include "platform/app_paths.h"
#include "system/Utils.h"
#include "system/vfile.h"

namespace Tr {

using Vesk::VString;

namespace {

// Creates the folder for the user alone; an existing one must be a real folder of this user
// (a link or someone else's folder could redirect our log). 1 when usable.
int makePrivateFolder(const VString& folder) {
    const VString parent = folder.extractFileDir();
    if (parent.isNotEmpty() && !Vesk::DirExists(parent))
        Vesk::ForceDirectories(parent);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return 0;
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return 0;
    if ((info.st_mode & 077) != 0)
        ::chmod(folder.c_str(), 0700);
    return 1;
}

// Opens for appending without following a link planted at the name; a new file is the user's
// alone.
FILE* openLogForAppend(const VString& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* stream = ::fdopen(fd, "a");
    if (!stream)
        ::close(fd);
    return stream;
}

}  // namespace

void TQXMaster::ShowMessage(const VString& text, TImportance importance) {
    const int debug = m_debug.load();
    if (debug || importance >= 2 || (importance == 1 && m_verbose.load())) {
        if (m_timeStamp.load())
            std::printf("%d: %s\n", static_cast<int>(Vesk::getMilliTime()), text.c_str());
        else
            std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    if (importance != 0 || debug) {
        Vesk::VLockHolder hold(m_logLock);
        if (m_logFile.isNotEmpty())
            printToLogFile(text, &m_logHandle, m_logFile, 1, 1);
    }
    Vesk::VSnapshot<ShowMessageHandler*>::Reader handler(m_handler);
    if (*handler)
        (*handler)->onShowMessage(text, importance);
}

void TQXMaster::setShowMessageHandler(ShowMessageHandler* handler) {
    m_handler.publish(new ShowMessageHandler*(handler));
    m_handler.waitForReaders();
}

TQXMaster::ShowMessageHandler* TQXMaster::getShowMessageHandler() const {
    Vesk::VSnapshot<ShowMessageHandler*>::Reader handler(m_handler);
    return *handler;
}

void TQXMaster::onMessage(Vesk::ErrorMessageType type, const VString& text) {
    switch (type) {
    case Vesk::EMT_ERROR:
    case Vesk::EMT_WARNING:
        ShowMessage(text, 2);
        break;
    case Vesk::EMT_INFO:
        ShowMessage(text, 3);
        break;
    case Vesk::EMT_DEBUG:
        ShowMessage(text, 0);
        break;
    default:
        break;
    }
}

void TQXMaster::SetVerbose(int verbose) {
    m_verbose.store(verbose ? 1 : 0);
    CheckLogger();
}

void TQXMaster::SetDebug(int debug) {
    m_debug.store(debug ? 1 : 0);
    CheckLogger();
}

void TQXMaster::setDefaultLogFilename() {
    VString name = Vesk::getCurrentApplicationPath().extractFileNameWithoutExtension();
    if (name.isEmpty())
        name = m_title.replaceAll(" ", "");
    // Not the shared temporary folder: another local user could plant a link at a name known
    // in advance there and have us append to, or rotate away, a file of their choice.
    const std::string state = qxplatform::userStateFolder();
    if (state.empty())
        return;
    const VString folder = VString(state.c_str()) + "/" + m_title;
    if (!makePrivateFolder(folder))
        return;
    setLogFileName(folder + "/" + name + ".log");
}

VString TQXMaster::getLogFileName() const {
    Vesk::VLockHolder hold(m_logLock);
    return m_logFile;
}

void TQXMaster::setLogFileName(const VString& fileName) {
    Vesk::VLockHolder hold(m_logLock);
    if (fileName == m_logFile)
        return;
    closeLogFile(&m_logHandle);
    m_logFile = fileName;
}

void TQXMaster::logToFile(const VString& text) {
    Vesk::VLockHolder hold(m_logLock);
    printToLogFile(text, &m_logHandle, m_logFile, 1, 1);
}

void TQXMaster::closeLogFile(FILE** handle) {
    Vesk::VLockHolder hold(m_logLock);
    if (*handle)
        std::fclose(*handle);
    *handle = nullptr;
}

void TQXMaster::printToLogFile(const VString& text, FILE** handle, const VString& file, int prefix, int date) {
    Vesk::VLockHolder hold(m_logLock);
    if (file.isEmpty())
        return;
    if (*handle) {
        const long position = std::ftell(*handle);
        if (position >= 0 && Vesk::FileExists(file)) {
            if (static_cast<unsigned long>(position) > m_logSizeLimit.load()) {
                closeLogFile(handle);
                // Both names lie in the log's own folder, so the rename never leaves it.
                const VString rotated =
                    file.extractFileDir().addLastBackSlash() + file.extractFileNameWithoutExtension() + "1" +
                    file.extractFileExtension();
                Vesk::FileDelete(rotated);
                Vesk::FileRename(file, rotated);
            }
        } else {
            // Deleted or moved away meanwhile: start a new file under the configured name.
            closeLogFile(handle);
        }
    }
    if (!*handle) {
        *handle = openLogForAppend(file);
        if (!*handle)
            return;
    }
    VString line;
    if (prefix && date)
        line = Vesk::VString::formatDateTime() + ": " + text + "\n";
    else if (prefix)
        line = VString::fromInt(Vesk::getMilliTime()) + " " + text + "\n";
    else
        line = text;
    const size_t length = static_cast<size_t>(line.length());
    if (std::fwrite(line.c_str(), 1, length, *handle) != length) {
        if (std::fwrite(line.c_str(), 1, length, *handle) != length)
            return;
    }
    if (!prefix)
        std::fputs("\n", *handle);
    if (std::fflush(*handle) != 0)
        closeLogFile(handle);
}

}  // namespace Tr
