#include "frontend/vsingleinstance.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/debugout.h"
#include "system/vclasses.h"
#include "system/vfile.h"
#include "system/vnamedpipe.h"

namespace Tr {

using Vesk::VString;
using Vesk::VStringList;

VSingleInstance* VSingleInstance::s_instance = nullptr;

// ---- Messages ----

std::vector<unsigned char> SingleInstanceMessages::encode(const VStringList& args) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < args.getCount(); ++i) {
        const VString& arg = args[i];
        if (arg.isEmpty()) {
            bytes.push_back('"');
            bytes.push_back('"');
        } else {
            bytes.insert(bytes.end(), arg.c_str(), arg.c_str() + arg.length());
        }
        bytes.push_back(0);
    }
    bytes.push_back(0);
    if (args.getCount() == 0)
        bytes.push_back(0);  // the empty list: two NULs
    return bytes;
}

void SingleInstanceMessages::feed(const unsigned char* data, size_t size, std::vector<VStringList>& messages) {
    size_t start = 0;
    if (m_discarding) {
        // The rest of a dropped message ends at the first two NULs in a row.
        for (; start < size; ++start) {
            const bool nul = data[start] == 0;
            if (nul && m_discardLastWasNul) {
                m_discarding = false;
                ++start;
                break;
            }
            m_discardLastWasNul = nul;
        }
        if (m_discarding)
            return;
    }
    m_buffer.insert(m_buffer.end(), data + start, data + size);

    size_t pos = 0;
    const size_t n = m_buffer.size();
    while (pos < n) {
        if (m_buffer[pos] == 0) {
            // A message that starts with NUL is the empty list (two NULs); a lone NUL is no
            // message at all and is skipped.
            if (pos + 1 >= n)
                break;
            if (m_buffer[pos + 1] == 0) {
                messages.emplace_back();
                pos += 2;
            } else {
                pos += 1;
            }
            continue;
        }
        // Arguments are never empty, so the first two NULs in a row end the message.
        size_t end = pos;
        while (end + 1 < n && !(m_buffer[end] == 0 && m_buffer[end + 1] == 0))
            ++end;
        if (end + 1 >= n)
            break;  // incomplete: wait for the next read
        if (end + 2 - pos > kMaxMessageBytes) {
            // Complete within this read, but longer than any start writes.
            reportDropped();
            pos = end + 2;
            continue;
        }
        VStringList args;
        size_t argStart = pos;
        for (size_t i = pos; i <= end; ++i) {
            if (m_buffer[i] != 0)
                continue;
            VString arg(reinterpret_cast<const char*>(m_buffer.data() + argStart), static_cast<int>(i - argStart));
            args.add(arg == "\"\"" ? VString() : arg);
            argStart = i + 1;
        }
        messages.push_back(args);
        pos = end + 2;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(pos));

    if (m_buffer.size() > kMaxMessageBytes) {
        // The rest of an over-long message still to come is skipped up to its end.
        reportDropped();
        m_discarding = true;
        m_discardLastWasNul = m_buffer.back() == 0;
        m_buffer.clear();
    }
}

void SingleInstanceMessages::reportDropped() {
    ++m_dropped;
    Vesk::EH_out(Vesk::EH_ERROR, "Single instance: a command line of more than %d bytes from another start was dropped",
                 static_cast<int>(kMaxMessageBytes));
}

// ---- Per-user folder ----

namespace {

// The folder must be a real directory (not a link), this user's, and closed to group and
// others: anyone else who can enter it could read the command lines or plant a FIFO.
bool singleInstanceFolderIsPrivate(const VString& folder, VString* reason) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        if (reason)
            *reason = VString::format("%s: %s", folder.c_str(), strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (reason)
            *reason = VString::format("%s is not a folder", folder.c_str());
        return false;
    }
    if (st.st_uid != geteuid()) {
        if (reason)
            *reason = VString::format("%s belongs to another user", folder.c_str());
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        if (reason)
            *reason = VString::format("%s is open to other users (mode %03o)", folder.c_str(),
                                      static_cast<unsigned>(st.st_mode & 0777));
        return false;
    }
    return true;
}

VString singleInstanceUserFolder(VString* reason) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        VString folder(runtime);
        while (folder.length() > 1 && folder[folder.length() - 1] == '/')
            folder.setLength(folder.length() - 1);
        return singleInstanceFolderIsPrivate(folder, reason) ? folder : VString();
    }
    VString folder = Vesk::GetTempDir();
    while (folder.length() > 1 && folder[folder.length() - 1] == '/')
        folder.setLength(folder.length() - 1);
    folder += VString::format("/vesk-zintra-%u", static_cast<unsigned>(geteuid()));
    // An existing folder is checked rather than trusted: someone else may have made it first.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (reason)
            *reason = VString::format("%s: %s", folder.c_str(), strerror(errno));
        return VString();
    }
    return singleInstanceFolderIsPrivate(folder, reason) ? folder : VString();
}

}  // namespace

VString VSingleInstance::fifoPathFor(const VString& id, VString* reason) {
    const VString base = singleInstanceUserFolder(reason);
    if (base.isEmpty())
        return base;
    const int slash = id.lastIndexOf('/');
    const VString folderPart = slash >= 0 ? id.substr(0, slash) : VString();
    const VString namePart = slash >= 0 ? id.substr(slash + 1) : id;
    VString path = base + "/";
    if (folderPart.isNotEmpty())
        path += folderPart + "/";
    return path + "_pipe_" + namePart;
}

// ---- The instance ----

VSingleInstance::VSingleInstance(const VString& id) : Vesk::VThread(0, "VSingleInstance"), m_id(id) {}

VSingleInstance::~VSingleInstance() {
    exit();
    if (s_instance == this)
        s_instance = nullptr;
}

void VSingleInstance::exit() {
    if (m_otherInstance) {
        delete m_pipe;  // only our open end: the first instance's FIFO and lock file stay
        m_pipe = nullptr;
        return;
    }
    // Also without a pipe (refused or failed check): the thread was started and may still be
    // on its way out, and the object must not go before it has left.
    Terminate();
    // The listener lets go first, after a command line it is handling: the thread may outlive
    // the wait below, and the listener (the facade, and through it the master) may be freed as
    // soon as this returns.
    if (!isCurrentThread())
        setListener(nullptr);
    if (m_pipe)
        m_pipe->close();  // wakes the listener thread's blocked read
    if (!Kill()) {
        // The thread may still touch the pipe: keep it, and with it the FIFO on disk.
        Vesk::EH_out(Vesk::EH_ERROR, "Single instance: the listener thread did not end");
        return;
    }
    delete m_pipe;
    m_pipe = nullptr;
}

int VSingleInstance::isAlreadyRunning() {
    if (m_checked)
        return m_otherInstance;
    m_checked = 1;
    VString reason;
    const VString path = fifoPathFor(m_id, &reason);
    if (path.isEmpty()) {
        Vesk::EH_out(Vesk::EH_ERROR, "Single instance check refused: %s", reason.c_str());
        return 0;
    }
    m_pipe = new Vesk::VNamedPipe(path);
    if (m_pipe->exists()) {
        m_otherInstance = 1;
        m_pipe->open(0);
        return 1;
    }
    m_otherInstance = 0;
    int error = m_pipe->createAndOpen(1);
    if (error && m_pipe->exists()) {
        // Another start took the lock between our look and our attempt: it is the first.
        m_otherInstance = 1;
        m_pipe->open(0);
        return 1;
    }
    if (error)
        Vesk::EH_out(Vesk::EH_ERROR, "Single instance: cannot open %s: %s", path.c_str(), strerror(error));
    return 0;
}

int VSingleInstance::write(const VStringList& args) {
    if (!m_pipe || !m_pipe->isValid())
        return 0;
    const std::vector<unsigned char> bytes = SingleInstanceMessages::encode(args);
    if (bytes.size() > SingleInstanceMessages::kMaxMessageBytes) {
        Vesk::EH_out(Vesk::EH_ERROR, "Single instance: the command line is longer than %d bytes and was not handed over",
                     static_cast<int>(SingleInstanceMessages::kMaxMessageBytes));
        return 0;
    }
    // One write: up to the pipe's atomic size it never mixes with another start's message.
    return m_pipe->write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size()) ? 1 : 0;
}

void VSingleInstance::setListener(Listener* listener) {
    std::lock_guard<std::mutex> hold(m_listenerMutex);
    m_listener.store(listener);
}

void VSingleInstance::startListening() {
    setStackSize(0x20000);
    Start();
}

void VSingleInstance::Execute() {
    SingleInstanceMessages reader;
    std::vector<VStringList> messages;
    unsigned char chunk[256];
    while (!isTerminated() && m_pipe && m_pipe->isValid()) {
        const int got = m_pipe->read(chunk, sizeof chunk);
        if (got > 0) {
            reader.feed(chunk, static_cast<size_t>(got), messages);
            for (const VStringList& args : messages) {
                // Held across the call, so that a listener taken away is not running here any
                // more once that returns (command lines of later starts are rare; nothing
                // time-critical ever waits for this lock).
                std::lock_guard<std::mutex> hold(m_listenerMutex);
                Listener* listener = m_listener.load();
                if (listener && !isTerminated())
                    listener->onInstanceData(args);
            }
            messages.clear();
        } else if (!isTerminated()) {
            Vesk::sleepMillis(1);
        }
    }
}

int VSingleInstance::appStarted(const VString& id, const VStringList& args, Listener* listener,
                                const VString& disableSwitch) {
    if (s_instance) {
        Vesk::EH_out(Vesk::EH_ERROR, "Internal Error: OneInstance called twice.");
        return 0;
    }
    if (disableSwitch.isNotEmpty()) {
        for (int i = 0; i < args.getCount(); ++i) {
            const VString& arg = args[i];
            if (arg.equalsIgnoreCase(disableSwitch) || arg.equalsIgnoreCase("/" + disableSwitch) ||
                arg.equalsIgnoreCase("-" + disableSwitch))
                return 0;
        }
    }
    auto* instance = new VSingleInstance(id);
    s_instance = instance;
    if (!instance->isAlreadyRunning()) {
        instance->setListener(listener);
        instance->startListening();
        return 0;
    }
    instance->write(args);
    return 1;
}

int VSingleInstance::appStarted(const VString& id, const char* const* argv, int argc, Listener* listener,
                                const VString& disableSwitch) {
    VStringList args;
    for (int i = 1; argv && i < argc; ++i)
        args.add(VString(argv[i] ? argv[i] : ""));
    return appStarted(id, args, listener, disableSwitch);
}

int VSingleInstance::disable() {
    VSingleInstance* instance = s_instance;
    if (!instance)
        return 0;
    s_instance = nullptr;
    delete instance;
    return 1;
}

}  // namespace Tr
