// SerialPort::Impl on POSIX terminal I/O: opening and configuring the descriptor, the reader
// thread, closing, and the serialised writes.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "midi/serialport_impl.h"
#include "system/debugout.h"
#include "system/vthread.h"

namespace Tr {

using Vesk::VString;

namespace {

// Reads that fail are retried this often, sleeping 1, 2, ... ms in between (about 1.3 s in
// all), before the port is given up.
constexpr int MaxReadRetries = 50;
constexpr int ReaderStackSize = 51200;
constexpr int ReaderPriority = 2;
// A configured buffer size outside these bounds would make the reader allocate nothing or
// far too much; it is clamped when the port opens.
constexpr int MinBufferSize = 1;
constexpr int MaxBufferSize = 1 << 20;

bool speedForBaudRate(int baudRate, speed_t& speed) {
    struct Rate {
        int rate;
        speed_t speed;
    };
    static const Rate rates[] = {{50, B50},       {75, B75},       {110, B110},       {134, B134},
                                 {200, B200},     {300, B300},     {600, B600},       {1200, B1200},
                                 {1800, B1800},   {2400, B2400},   {4800, B4800},     {9600, B9600},
                                 {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
                                 {230400, B230400}};
    for (const Rate& r : rates) {
        if (r.rate == baudRate) {
            speed = r.speed;
            return true;
        }
    }
    return false;
}

void setCloseOnExecAndNonBlocking(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

struct SerialPort::Impl::Session {
    int fd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    int users = 0;         // threads inside a call on fd or wakeRead
    bool closing = false;  // once set, nobody starts a new call
    int closeError = 0;    // errno of closing the descriptor when the reader gave up
    // The reader and the Impl (while this is its open session) each hold one; the last to let
    // go frees the session, so that a closer and the reader never free it under each other.
    int refs = 2;
    unsigned generation = 0;
    int bufferSize = DefaultBufferSize;
    VString path;
    VString threadName;
};

// The reader thread of one session; it deletes itself when its body returns.
class SerialPort::Impl::Reader : public Vesk::VThread {
public:
    Reader(Impl* impl, Session* session)
        : VThread(0, session->threadName), m_impl(impl), m_session(session) {
        SetPriority(ReaderPriority);
        setStackSize(ReaderStackSize);
        SetFreeOnTerminate(1);
    }
    void Execute() override { m_impl->readLoop(m_session); }

private:
    Impl* const m_impl;
    Session* const m_session;
};

SerialPort::Impl::Impl(SerialPort* owner) : m_owner(owner) { memset(&m_settings, 0, sizeof m_settings); }

SerialPort::Impl::~Impl() { shutdown(); }

unsigned SerialPort::Impl::getGeneration() {
    m_event.Enter();
    const unsigned generation = m_generation;
    m_event.Leave();
    return generation;
}

bool SerialPort::Impl::isOpen() {
    m_event.Enter();
    const bool open = m_session != nullptr;
    m_event.Leave();
    return open;
}

int SerialPort::Impl::closeDescriptor(int fd) {
    // Non-blocking first, so that closing never waits for output to drain.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return ::close(fd) == 0 ? 0 : errno;
}

int SerialPort::Impl::closeDescriptors(Session* session) {
    int error = 0;
    if (session->fd >= 0)
        error = closeDescriptor(session->fd);
    session->fd = -1;
    if (session->wakeRead >= 0)
        ::close(session->wakeRead);
    if (session->wakeWrite >= 0)
        ::close(session->wakeWrite);
    session->wakeRead = session->wakeWrite = -1;
    return error;
}

int SerialPort::Impl::reportClose(int error, const VString& path) {
    if (error == 0)
        return 1;
    Vesk::EH_out(Vesk::EH_ERROR, "Unable to close serial port %s, errno %d", path.c_str(), error);
    return 0;
}

int SerialPort::Impl::open(int input, int output) {
    if (isOpen())
        return 1;
    // The owner's name and parameters; the manager's lock is held by our caller.
    const VString path = m_owner->getName();
    const int baudRate = m_owner->getBaudRate();
    const int dataBits = m_owner->getDataBits();
    const int parity = m_owner->getParity();
    const int stopBits = m_owner->getStopBits();
    int bufferSize = m_owner->getBufferSize();
    bufferSize = bufferSize < MinBufferSize ? MinBufferSize : bufferSize > MaxBufferSize ? MaxBufferSize : bufferSize;

    // Non-blocking: opening never waits for a carrier, and reads and writes wait in poll,
    // where closing can wake them.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        Vesk::EH_out(Vesk::EH_ERROR, "Unable to open serial port %s, errno %d, strerror %s",
                     path.c_str(), error, strerror(error));
        return 0;
    }

    termios settings;
    memset(&settings, 0, sizeof settings);
    tcflush(fd, TCIOFLUSH);
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    settings.c_cflag |= CREAD | CLOCAL;

    bool failed = false;
    speed_t speed;
    if (speedForBaudRate(baudRate, speed)) {
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
    } else if (baudRate != 0 && baudRate != 31250) {
        // 0 and 31250 (MIDI) keep the speed the device reported.
        Vesk::EH_out(Vesk::EH_ERROR, "Illegal baud rate %d", baudRate);
        failed = true;
    }

    settings.c_cflag &= ~CSIZE;
    switch (dataBits) {
        case 5: settings.c_cflag |= CS5; break;
        case 6: settings.c_cflag |= CS6; break;
        case 7: settings.c_cflag |= CS7; break;
        case 8: settings.c_cflag |= CS8; break;
        default:
            Vesk::EH_out(Vesk::EH_ERROR, "Illegal data bits %d", dataBits);
            failed = true;
    }

    if (stopBits == StopBitsTwo) {
        settings.c_cflag |= CSTOPB;
    } else if (stopBits == StopBitsOne) {
        settings.c_cflag &= ~CSTOPB;
    } else {
        Vesk::EH_out(Vesk::EH_ERROR, "Illegal stop bits %d", stopBits);
        failed = true;
    }

    if (parity == ParityEven) {
        settings.c_cflag &= ~(PARENB | PARODD);
        settings.c_cflag |= PARENB;
    } else if (parity == ParityOdd) {
        settings.c_cflag |= PARENB | PARODD;
    } else if (parity == ParityNone) {
        settings.c_cflag &= ~PARENB;
    } else {
        Vesk::EH_out(Vesk::EH_ERROR, "Illegal parity %d", parity);
        failed = true;
    }

    // Settings with an illegal value are never applied.
    if (!failed && tcsetattr(fd, TCSANOW, &settings) != 0) {
        Vesk::EH_out(Vesk::EH_ERROR, "Unable to set settings of serial port %s, errno %d",
                     path.c_str(), errno);
        failed = true;
    }
    int wake[2] = {-1, -1};
    if (!failed && pipe(wake) != 0) {
        Vesk::EH_out(Vesk::EH_ERROR, "Unable to open serial port %s, errno %d, strerror %s",
                     path.c_str(), errno, strerror(errno));
        failed = true;
    }
    if (failed) {
        reportClose(closeDescriptor(fd), path);
        return 0;
    }
    setCloseOnExecAndNonBlocking(wake[0]);
    setCloseOnExecAndNonBlocking(wake[1]);

    Session* session = new Session;
    session->fd = fd;
    session->wakeRead = wake[0];
    session->wakeWrite = wake[1];
    session->bufferSize = bufferSize;
    session->path = path;
    session->threadName = path + " SerPort Thread";

    m_event.Enter();
    m_settings = settings;
    m_session = session;
    session->generation = ++m_generation;
    ++m_liveReaders;
    m_event.Leave();
    // Enabled before the reader starts, so that the first bytes are not dropped.
    if (input)
        inputEnabled.store(1);
    if (output)
        outputEnabled.store(1);

    Reader* reader = new Reader(this, session);
    if (reader->Start())
        return 1;
    delete reader;
    m_event.Enter();
    m_session = nullptr;
    ++m_generation;
    --m_liveReaders;
    m_event.Leave();
    inputEnabled.store(0);
    outputEnabled.store(0);
    closeDescriptors(session);
    delete session;
    return 0;
}

void SerialPort::Impl::releaseLocked(Session* session) {
    if (--session->refs == 0)
        delete session;
}

void SerialPort::Impl::drainLocked(Session* session) {
    session->closing = true;
    const char wake = 1;
    // The pipe stays readable from now on, so every poll on it returns at once.
    (void)!::write(session->wakeWrite, &wake, 1);
    while (session->users > 0)
        m_event.Wait();
}

int SerialPort::Impl::close() {
    m_event.Enter();
    ++m_generation;
    Session* session = m_session;
    if (!session) {
        m_event.Leave();
        return 1;
    }
    m_session = nullptr;
    inputEnabled.store(0);
    outputEnabled.store(0);
    // The reader only waits in poll here, never in a listener, so this returns promptly.
    drainLocked(session);
    const VString path = session->path;
    const int error = closeDescriptors(session);
    releaseLocked(session);
    m_event.Leave();
    // Reported outside the lock: error lines reach listeners.
    return reportClose(error, path);
}

void SerialPort::Impl::shutdown() {
    close();
    for (int waits = 1;; ++waits) {
        m_event.Enter();
        if (m_liveReaders > 0)
            m_event.WaitMs(1000);
        const bool busy = m_liveReaders > 0;
        m_event.Leave();
        if (!busy)
            return;
        // A listener that never returns keeps the reader, and so the owner, alive.
        if (waits == 5)
            Vesk::EH_out(Vesk::EH_ERROR, "%s: serial port reader still busy in a listener",
                         m_owner->getName().c_str());
    }
}

bool SerialPort::Impl::enterCall(Session* session) {
    m_event.Enter();
    const bool usable = !session->closing;
    if (usable)
        ++session->users;
    m_event.Leave();
    return usable;
}

bool SerialPort::Impl::leaveCall(Session* session) {
    m_event.Enter();
    if (--session->users == 0)
        m_event.Notify();
    const bool closing = session->closing;
    m_event.Leave();
    return closing;
}

bool SerialPort::Impl::pause(Session* session, int ms) {
    if (!enterCall(session))
        return false;
    pollfd wake = {session->wakeRead, POLLIN, 0};
    ::poll(&wake, 1, ms);
    return !leaveCall(session);
}

bool SerialPort::Impl::giveUp(Session* session) {
    m_event.Enter();
    if (session->closing) {
        m_event.Leave();
        return false;
    }
    // Writers still inside are woken and waited for before the descriptor goes.
    drainLocked(session);
    // The wait let go of the lock: a close() that came meanwhile has closed the descriptors and
    // dropped the Impl's reference. Closing or releasing again would close descriptors that may
    // already be reused and free the session under the reader.
    if (m_session != session) {
        m_event.Leave();
        return false;
    }
    session->closeError = closeDescriptors(session);
    // Not closing, so this is still the open session and the Impl's reference is ours to drop.
    m_session = nullptr;
    releaseLocked(session);
    inputEnabled.store(0);
    outputEnabled.store(0);
    session->generation = ++m_generation;
    m_event.Leave();
    return true;
}

// Hot path: runs once per read of incoming serial data.
void SerialPort::Impl::readLoop(Session* session) {
    unsigned char* buffer = new unsigned char[session->bufferSize + 1];
    int retries = 0;
    int lastCount = 0;
    bool gaveUp = false;
    for (;;) {
        if (!enterCall(session))
            break;
        pollfd fds[2] = {{session->fd, POLLIN, 0}, {session->wakeRead, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        bool haveCount = false;
        int count = 0;
        if (ready > 0 && !fds[1].revents && fds[0].revents) {
            count = static_cast<int>(::read(session->fd, buffer, session->bufferSize));
            // Nothing there after all: not a failure.
            haveCount = !(count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
        }
        if (leaveCall(session))
            break;
        if (!haveCount)
            continue;
        if (count > 0) {
            retries = 0;
            if (inputEnabled.load())
                m_owner->onData(buffer, count);
            continue;
        }
        lastCount = count;
        // A first plain end of file gives up at once; errors are retried with a growing pause.
        if (retries < MaxReadRetries && (count < 0 || retries > 0)) {
            ++retries;
            if (!pause(session, retries))
                break;
            continue;
        }
        gaveUp = giveUp(session);
        break;
    }
    delete[] buffer;
    if (gaveUp) {
        reportClose(session->closeError, session->path);
        if (lastCount < 0)
            Vesk::EH_out(Vesk::EH_ERROR, "%s: ERROR repeatedly reading from serial port failed.",
                         session->threadName.c_str());
        m_owner->readerGaveUp(session->generation);
    }
    m_event.Enter();
    releaseLocked(session);
    --m_liveReaders;
    m_event.Notify();
    // Nothing of this object may be touched after this: the owner may be freed at once.
    m_event.Leave();
}

int SerialPort::Impl::write(const unsigned char* data, int length) {
    if (!data || length <= 0 || !outputEnabled.load())
        return 0;
    // One message at a time, so that bytes of different callers never interleave.
    Vesk::VLockHolder serial(m_writeLock);
    m_event.Enter();
    Session* session = m_session;
    const bool usable = session && !session->closing && outputEnabled.load();
    if (usable)
        ++session->users;
    m_event.Leave();
    if (!usable)
        return 0;

    int written = 0;
    bool failed = false;
    while (written < length) {
        const ssize_t n = ::write(session->fd, data + written, static_cast<size_t>(length - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The output buffer is full: wait until it takes more, or until the port closes.
            pollfd fds[2] = {{session->fd, POLLOUT, 0}, {session->wakeRead, POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready > 0 && fds[1].revents)
                break;
            if (ready < 0 && errno != EINTR) {
                failed = true;
                break;
            }
            continue;
        }
        failed = true;
        break;
    }
    leaveCall(session);
    return failed ? -1 : written;
}

int SerialPort::Impl::flush() {
    m_event.Enter();
    Session* session = m_session;
    const bool usable = session && !session->closing;
    if (usable)
        ++session->users;
    m_event.Leave();
    if (!usable)
        return 0;
    const int result = tcdrain(session->fd);
    leaveCall(session);
    return result;
}

}  // namespace Tr
