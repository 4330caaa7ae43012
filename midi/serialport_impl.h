// SerialPort::Impl: the POSIX side of a serial port (descriptor, terminal settings, reader
// thread). Private to the serial-port unit.
#pragma once

#include <termios.h>

#include <atomic>

#include "midi/serialport.h"
#include "system/vclasses.h"

namespace Tr {

// One Impl per SerialPort. Each opening is a Session: the descriptor, a wake-up pipe and a
// reader thread of its own. The reader waits in poll on the descriptor and on the pipe, so
// closing wakes it at once without signals (the library lives in a JVM that owns them).
// Invariants: a session's descriptors are closed only when no thread is inside a call on them
// (its user count is 0) and after it is marked closing, which keeps any thread from starting a
// new call; m_session is the open session or null. A session is freed by the last of its
// reader and its closer to let go of it; a reader never touches the Impl after counting
// itself out.
// Threading: open and close run under the device manager's lock (they are called from
// openImpl and closeImpl); m_event's mutex guards the session pointer, the user counts, the
// closing flags, the live-reader count and the generation, and is never held while calling
// out or while taking the manager's lock. Writers are serialised by m_writeLock.
class SerialPort::Impl {
public:
    explicit Impl(SerialPort* owner);
    // Closes the port and waits for every reader thread to end.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Opens the owner's device with its parameters, enables the given sides and starts the
    // reader; 1 on success, 0 (with an error line) on failure.
    int open(int input, int output);
    // 1 unless closing the descriptor failed; also 1 when nothing was open.
    int close();
    // close, then wait for the reader threads to end.
    void shutdown();
    bool isOpen();
    int write(const unsigned char* data, int length);
    int flush();
    // Counts every opening, closing and giving-up.
    unsigned getGeneration();

    std::atomic<int> inputEnabled{0};
    std::atomic<int> outputEnabled{0};

private:
    struct Session;
    class Reader;

    void readLoop(Session* session);
    // Registers the calling thread as using the session's descriptors; false once closing.
    bool enterCall(Session* session);
    // Counts the caller out; returns whether the session is closing.
    bool leaveCall(Session* session);
    // Waits up to ms on the wake-up pipe; false when the session is closing.
    bool pause(Session* session, int ms);
    // The reader's end of the port after repeated failures; false when a close came first.
    bool giveUp(Session* session);
    // Under m_event: marks the session closing, wakes its users and waits until they left.
    void drainLocked(Session* session);
    // Drops one reference of the session (under m_event); the last one frees it.
    static void releaseLocked(Session* session);
    // Close the session's descriptors, or one descriptor; the errno of a failed close, else 0.
    static int closeDescriptors(Session* session);
    static int closeDescriptor(int fd);
    // Logs a failed close (outside any lock); 1 when error is 0.
    static int reportClose(int error, const Vesk::VString& path);

    SerialPort* const m_owner;
    Vesk::VLockedEvent m_event;
    Session* m_session = nullptr;
    int m_liveReaders = 0;
    unsigned m_generation = 0;
    termios m_settings;
    Vesk::VLock m_writeLock;
};

}  // namespace Tr
