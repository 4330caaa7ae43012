// A pseudo-terminal for tests of serial ports: the test talks through the master end while the
// code under test opens the slave's path like a serial port. Also counts this process's open
// descriptors on a path, to show that a port was (or was never) opened.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/support/eventually.h"

namespace qxtest {

// One pseudo-terminal: the test talks through its master end; the serial port opens the
// slave's path.
class PseudoTerminal {
public:
    PseudoTerminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        path = ptsname(m_master);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal() { closeMaster(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool isOpen() const { return m_master >= 0 && !path.empty(); }
    // The master's descriptor (-1 once closed).
    int master() const { return m_master; }

    void closeMaster() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // Writes what the master takes now; false when nothing could be written.
    bool sendSome(const std::string& bytes) { return ::write(m_master, bytes.data(), bytes.size()) > 0; }

    // Writes every byte, waiting for room; false when the limit passed.
    bool send(const std::string& bytes, unsigned limitMs = 10000) {
        size_t done = 0;
        return eventually(
            [&] {
                const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
                if (n > 0)
                    done += static_cast<size_t>(n);
                return done == bytes.size();
            },
            limitMs);
    }

    // Reads until `count` bytes came or the limit passed.
    std::string receive(size_t count, unsigned limitMs = 10000) {
        std::string got;
        eventually(
            [&] {
                char buffer[4096];
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0)
                    got.append(buffer, static_cast<size_t>(n));
                return got.size() >= count;
            },
            limitMs);
        return got;
    }

    // Throws away what the master has received so far.
    void drain() {
        char buffer[4096];
        while (::read(m_master, buffer, sizeof buffer) > 0) {
        }
    }

    // The slave's terminal settings, read through a descriptor of our own.
    bool slaveSettings(termios& settings) const {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        const bool ok = tcgetattr(fd, &settings) == 0;
        ::close(fd);
        return ok;
    }

    std::string path;

private:
    int m_master = -1;
};

// The descriptors of this process that refer to a path.
inline int descriptorsOn(const std::string& path) {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        char target[512];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
            ++count;
    }
    closedir(dir);
    return count;
}

}  // namespace qxtest
