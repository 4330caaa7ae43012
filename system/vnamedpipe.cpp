#include "system/vnamedpipe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/vclasses.h"
#include "system/vfile.h"

namespace Vesk {

namespace {

// Open-file locks where the system has them: a plain record lock belongs to the process, so a
// second object of the same process would "take" it at once and, when closing its descriptor,
// silently drop the owner's lock.
#ifdef F_OFD_SETLK
constexpr int kLockNow = F_OFD_SETLK;
constexpr int kLockWait = F_OFD_SETLKW;
#else
constexpr int kLockNow = F_SETLK;
constexpr int kLockWait = F_SETLKW;
#endif

int lockWholeFile(int fd, int command, short type) {
    struct flock request {};
    request.l_type = type;
    request.l_whence = SEEK_SET;  // start 0, length 0: the whole file, however it grows
    int result;
    while ((result = fcntl(fd, command, &request)) != 0 && errno == EINTR) {
    }
    return result;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void ensureFolderOf(const VString& path) {
    const VString folder = path.extractFileDir();
    if (folder.isNotEmpty() && !DirExists(folder)) ForceDirectories(folder);
}

}  // namespace

VNamedPipe::VNamedPipe(const VString& path) : m_path(path) {}

VNamedPipe::~VNamedPipe() {
    close();
}

int VNamedPipe::exists() {
    if (!FileExists(m_path)) return 0;
    if (m_lockFd >= 0) return 0;
    return takeLock() == 0 ? 0 : 1;
}

int VNamedPipe::createAndOpen(int takeLock) {
    if (m_fd.load() >= 0) return 0;
    const bool lockTaken = takeLock && m_lockFd < 0;
    if (lockTaken) {
        const int error = this->takeLock();
        if (error) return error;
    }
    const int error = openFifo(true);
    if (error) {
        if (lockTaken) releaseLock();
        return error;
    }
    m_created = 1;
    return 0;
}

int VNamedPipe::open(int takeLock) {
    if (m_fd.load() >= 0) return 0;
    const bool lockTaken = takeLock && m_lockFd < 0;
    if (lockTaken) {
        const int error = this->takeLock();
        if (error) return error;
    }
    const int error = openFifo(false);
    if (error && lockTaken) releaseLock();
    return error;
}

// Another user must not be able to feed commands to this pipe or redirect it: only a FIFO of
// this user is opened, never through a link, and the descriptor is checked to be the very file
// that was examined.
int VNamedPipe::openFifo(bool create) {
    struct stat named {};
    if (lstat(m_path.c_str(), &named) != 0) {
        if (errno != ENOENT || !create) return errno;
        ensureFolderOf(m_path);
        if (mkfifo(m_path.c_str(), 0600) != 0 && errno != EEXIST) return errno;
        if (lstat(m_path.c_str(), &named) != 0) return errno;
    }
    if (!S_ISFIFO(named.st_mode) || named.st_uid != geteuid()) return EPERM;
    // Reading and writing: opening never waits for a partner, and the pipe never reports its
    // end while this side is open.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !sameFile(opened, named)) {
        ::close(fd);
        return EPERM;
    }
    m_fd = fd;
    return 0;
}

int VNamedPipe::takeLock() {
    const VString lockPath = m_path + ".lck";
    ensureFolderOf(lockPath);
    // An owner deletes its lock file while still holding the lock; a lock won on a file that
    // is no longer the one at the path is worthless, and the attempt starts over.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        if (lockWholeFile(fd, kLockNow, F_WRLCK) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && lstat(lockPath.c_str(), &named) == 0 && sameFile(held, named)) {
            m_lockFd = fd;
            return 0;
        }
        ::close(fd);
    }
    return EAGAIN;
}

void VNamedPipe::releaseLock() {
    if (m_lockFd < 0) return;
    // Deleted before the unlock, so no newcomer can win the lock on a file about to vanish.
    FileDelete(m_path + ".lck");
    lockWholeFile(m_lockFd, kLockWait, F_UNLCK);
    ::close(m_lockFd);
    m_lockFd = -1;
}

int VNamedPipe::write(const unsigned char* data, int length) {
    const int fd = m_fd.load();
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t written;
    while ((written = ::write(fd, data, static_cast<size_t>(length))) < 0 && errno == EINTR) {
    }
    return static_cast<int>(written);
}

int VNamedPipe::write(const VString& text) {
    return write(reinterpret_cast<const unsigned char*>(text.c_str()), text.length());
}

int VNamedPipe::read(unsigned char* buffer, int size) {
    // The flag goes up before the descriptor is read, and close() takes the descriptor before
    // it looks at the flag: either this call sees the pipe closed, or close() sees the reader.
    m_reading = 1;
    const int fd = m_fd.load();
    ssize_t got = -1;
    if (fd >= 0) {
        while ((got = ::read(fd, buffer, static_cast<size_t>(size))) < 0 && errno == EINTR && m_fd.load() >= 0) {
        }
    }
    m_reading = 0;
    return m_fd.load() < 0 ? -1 : static_cast<int>(got);
}

void VNamedPipe::close() {
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) {
        if (m_reading.load()) {
            // Wake the reader with one byte through this side's own descriptor, which is open for
            // writing too, then wait until it has left read(): closing the descriptor under it
            // could let its read() reach a descriptor the process has meanwhile reused.
            const unsigned char wake = 0;
            if (::write(fd, &wake, 1) == 1)
                for (int waited = 0; waited < 2000 && m_reading.load(); ++waited) sleepMillis(1);
        }
        ::close(fd);
    }
    if (m_created) {
        FileDelete(m_path);
        m_created = 0;
    }
    releaseLock();
}

}  // namespace Vesk
