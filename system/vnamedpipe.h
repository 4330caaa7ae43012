// VNamedPipe: a FIFO in the file system with a companion lock file, through which a second
// instance of the application hands its command line to the first. The first instance owns
// the FIFO and holds an exclusive lock on "<path>.lck" for its lifetime; a FIFO nobody holds
// the lock of was left behind by an instance that died, and the next owner takes it over.
#pragma once

#include <atomic>

#include "base/vstring.h"

namespace Vesk {

// Only this user's processes can use the pipe: the FIFO and the lock file are made with
// permissions 0600, an existing FIFO is used only when it is a FIFO (not a link or another kind
// of file) owned by this user, and the lock file is never opened through a symbolic link.
//
// Threading: one thread may block in read() while another calls close(); close() makes that
// read() return -1. All other calls come from one thread at a time. The lock is an open-file
// lock: it belongs to this object's descriptor, so a second object in the same process
// competes for it like another process would, and the system drops it when the owner dies.
class VNamedPipe {
public:
    explicit VNamedPipe(const VString& path);
    ~VNamedPipe();
    VNamedPipe(const VNamedPipe&) = delete;
    VNamedPipe& operator=(const VNamedPipe&) = delete;

    // 1 when the FIFO file exists and another holder has the lock (its owner is alive); 0 when
    // there is no file, or when this object could take the lock (the owner is gone): the
    // object then keeps the lock. Any failure to take the lock counts as a live owner.
    int exists();
    // Creates the FIFO (and its folder) when it is missing, opens it for reading and writing,
    // marks it as this object's (close() deletes it), and takes the lock when takeLock is
    // non-zero and none is held. 0 on success or when already open; otherwise an errno value,
    // with the pipe left closed (EPERM: the path is not a FIFO of this user).
    int createAndOpen(int takeLock);
    // The same for an existing FIFO, which is neither created nor marked as this object's.
    int open(int takeLock);
    int isValid() const { return m_fd.load() >= 0 ? 1 : 0; }

    // The system's count of bytes written, -1 on error.
    int write(const unsigned char* data, int length);
    // The text's UTF-8 bytes without a terminator.
    int write(const VString& text);
    // Blocks until bytes arrive; their count, or -1 when the pipe is closed or was closed
    // meanwhile (even when bytes had arrived).
    int read(unsigned char* buffer, int size);
    // Wakes a blocked reader, closes the FIFO, deletes it when it is this object's, and
    // releases and deletes the lock file.
    void close();

private:
    int openFifo(bool create);
    int takeLock();
    void releaseLock();

    std::atomic<int> m_fd{-1};
    std::atomic<int> m_reading{0};  // 1 while a reader is inside read()
    int m_created = 0;
    VString m_path;
    int m_lockFd = -1;
};

}  // namespace Vesk
