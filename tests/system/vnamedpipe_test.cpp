#include "system/vnamedpipe.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "system/vclasses.h"
#include "system/vfile.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thread_test_util.h"

using namespace Vesk;

namespace {

VString V(const std::string& text) {
    return VString(text.c_str());
}

// Waits at most timeoutMs for the child to end; its exit status, or -1 when it was ended by a
// signal or had to be killed for taking too long.
int waitForChild(pid_t child, int timeoutMs = 10000) {
    for (int waited = 0;; waited += 5) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (waited >= timeoutMs) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        sleepMillis(5);
    }
}

// Runs body in a forked child, which exits with body's result.
pid_t runInChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    return child;
}

// A one-way signal between processes: the child says it is ready, the parent waits for it.
class ReadySignal {
public:
    ReadySignal() { ok = pipe(fds) == 0; }
    ~ReadySignal() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send() const {
        const char byte = 1;
        if (::write(fds[1], &byte, 1) != 1) _exit(99);
    }
    bool wait(int timeoutMs = 10000) const {
        pollfd p{fds[0], POLLIN, 0};
        char byte;
        return poll(&p, 1, timeoutMs) == 1 && ::read(fds[0], &byte, 1) == 1;
    }
    bool ok = false;

private:
    int fds[2] = {-1, -1};
};

mode_t modeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class VNamedPipeTest : public TempFolderTest {
protected:
    std::string fifo() const { return path("run/qx.pipe"); }
    std::string lockFile() const { return fifo() + ".lck"; }
};

TEST_F(VNamedPipeTest, OwnerCreatesFifoAndLockFileForThisUserOnly) {
    VNamedPipe owner(V(fifo()));
    EXPECT_EQ(owner.exists(), 0);
    EXPECT_EQ(owner.isValid(), 0);
    ASSERT_EQ(owner.createAndOpen(1), 0);
    EXPECT_EQ(owner.isValid(), 1);
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo())));
    EXPECT_EQ(modeOf(fifo()) & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(modeOf(lockFile())));
    EXPECT_EQ(modeOf(lockFile()) & 0777, 0600u);

    EXPECT_EQ(owner.createAndOpen(1), 0);
    EXPECT_EQ(owner.isValid(), 1);

    owner.close();
    EXPECT_EQ(owner.isValid(), 0);
    EXPECT_FALSE(exists("run/qx.pipe"));
    EXPECT_FALSE(exists("run/qx.pipe.lck"));
}

TEST_F(VNamedPipeTest, SecondProcessHandsItsBytesToTheOwner) {
    VNamedPipe owner(V(fifo()));
    ASSERT_EQ(owner.createAndOpen(1), 0);
    const std::string message = "-open \"My Song.mid\"";
    const pid_t child = runInChild([&] {
        VNamedPipe second(V(fifo()));
        if (second.exists() != 1) return 10;
        if (second.open(0) != 0) return 11;
        if (second.write(V(message)) != static_cast<int>(message.size())) return 12;
        second.close();
        return FileExists(V(fifo())) ? 0 : 13;  // not its FIFO to delete
    });
    ASSERT_EQ(waitForChild(child), 0);

    unsigned char buffer[256] = {};
    const int got = owner.read(buffer, sizeof buffer);
    ASSERT_EQ(got, static_cast<int>(message.size()));  // the text's bytes, no terminator
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), message);
}

TEST_F(VNamedPipeTest, FifoOfAKilledOwnerIsTakenOver) {
    ReadySignal ready;
    ASSERT_TRUE(ready.ok);
    const pid_t owner = runInChild([&] {
        VNamedPipe pipe(V(fifo()));
        if (pipe.createAndOpen(1) != 0) return 10;
        ready.send();
        for (;;) pause();
    });
    ASSERT_TRUE(ready.wait());

    VNamedPipe successor(V(fifo()));
    EXPECT_EQ(successor.exists(), 1);  // the owner is alive
    kill(owner, SIGKILL);
    EXPECT_EQ(waitForChild(owner), -1);
    ASSERT_TRUE(exists("run/qx.pipe"));

    EXPECT_EQ(successor.exists(), 0);  // stale: the successor now holds the lock
    ASSERT_EQ(successor.createAndOpen(1), 0);
    const pid_t probe = runInChild([&] { return VNamedPipe(V(fifo())).exists() == 1 ? 0 : 10; });
    EXPECT_EQ(waitForChild(probe), 0);

    successor.close();  // the FIFO is the successor's now
    EXPECT_FALSE(exists("run/qx.pipe"));
    EXPECT_FALSE(exists("run/qx.pipe.lck"));
}

TEST_F(VNamedPipeTest, ProbeInTheOwnersProcessNeitherTakesNorDropsTheLock) {
    VNamedPipe owner(V(fifo()));
    ASSERT_EQ(owner.createAndOpen(1), 0);
    {
        VNamedPipe probe(V(fifo()));
        EXPECT_EQ(probe.exists(), 1);
    }
    const pid_t probe = runInChild([&] { return VNamedPipe(V(fifo())).exists() == 1 ? 0 : 10; });
    EXPECT_EQ(waitForChild(probe), 0);
}

TEST_F(VNamedPipeTest, OpeningWithoutFifoReportsTheError) {
    VNamedPipe pipe(V(fifo()));
    EXPECT_EQ(pipe.open(1), ENOENT);
    EXPECT_EQ(pipe.isValid(), 0);
    EXPECT_FALSE(exists("run/qx.pipe.lck"));
    EXPECT_EQ(pipe.write(V("x")), -1);
    unsigned char byte;
    EXPECT_EQ(pipe.read(&byte, 1), -1);
}

TEST_F(VNamedPipeTest, PathThatIsNoFifoOfThisUserIsRefusedAndLeftAlone) {
    std::filesystem::create_directories(path("run"));
    writeBytes("run/qx.pipe", "not a pipe");
    {
        VNamedPipe pipe(V(fifo()));
        EXPECT_EQ(pipe.createAndOpen(1), EPERM);
        EXPECT_EQ(pipe.open(0), EPERM);
        EXPECT_EQ(pipe.isValid(), 0);
    }
    EXPECT_EQ(readBytes("run/qx.pipe"), "not a pipe");

    // A link to a FIFO is refused too: it could lead anywhere.
    std::filesystem::remove(fifo());
    ASSERT_EQ(mkfifo(path("real.pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(path("real.pipe"), fifo());
    {
        VNamedPipe pipe(V(fifo()));
        EXPECT_EQ(pipe.createAndOpen(1), EPERM);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(fifo()));
    EXPECT_TRUE(exists("real.pipe"));
}

TEST_F(VNamedPipeTest, FifoOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "handing a FIFO to another user needs root";
    std::filesystem::create_directories(path("run"));
    ASSERT_EQ(mkfifo(fifo().c_str(), 0666), 0);
    ASSERT_EQ(chown(fifo().c_str(), 65534, 65534), 0);
    VNamedPipe pipe(V(fifo()));
    EXPECT_EQ(pipe.createAndOpen(1), EPERM);
    EXPECT_EQ(pipe.open(0), EPERM);
}

TEST_F(VNamedPipeTest, LockFileIsNeverOpenedThroughALink) {
    std::filesystem::create_directories(path("run"));
    writeBytes("victim", "keep");
    std::filesystem::create_symlink(path("victim"), lockFile());
    VNamedPipe pipe(V(fifo()));
    EXPECT_EQ(pipe.createAndOpen(1), ELOOP);
    EXPECT_EQ(pipe.isValid(), 0);
    EXPECT_FALSE(exists("run/qx.pipe"));
    EXPECT_EQ(readBytes("victim"), "keep");
}

class VNamedPipeThreads : public VNamedPipeTest {};

TEST_F(VNamedPipeThreads, CloseWakesABlockedReader) {
    const std::string fifo = path("pipe");
    VNamedPipe owner(V(fifo));
    ASSERT_EQ(owner.createAndOpen(1), 0);

    std::atomic<pid_t> readerTid{0};
    std::promise<int> result;
    std::future<int> done = result.get_future();
    std::thread reader([&] {
        readerTid = qxtest::currentTid();
        unsigned char buffer[16];
        result.set_value(owner.read(buffer, sizeof buffer));
    });
    // Closed once the reader sleeps inside read().
    EXPECT_TRUE(qxtest::eventually([&] { return qxtest::sleepsInSyscall(readerTid, SYS_read); }));

    owner.close();
    if (done.wait_for(std::chrono::milliseconds(qxtest::BoundMs)) != std::future_status::ready) {
        reader.detach();
        FAIL() << "close() did not wake the reader";
    }
    reader.join();
    EXPECT_EQ(done.get(), -1);
    EXPECT_FALSE(std::filesystem::exists(fifo));
    EXPECT_FALSE(std::filesystem::exists(fifo + ".lck"));
}

// The reader may be anywhere when close() comes: before read(), inside it, or between reads
// with bytes waiting. Every time it must end with -1, and soon.
TEST_F(VNamedPipeThreads, ReaderLoopEndsWithMinusOneWheneverCloseComes) {
    for (int round = 0; round < 40; ++round) {
        const std::string fifo = path("pipe" + std::to_string(round));
        VNamedPipe owner(V(fifo));
        ASSERT_EQ(owner.createAndOpen(1), 0);
        VNamedPipe sender(V(fifo));
        ASSERT_EQ(sender.open(0), 0);

        std::promise<int> result;
        std::future<int> done = result.get_future();
        std::thread reader([&] {
            unsigned char buffer[64];
            int last;
            while ((last = owner.read(buffer, sizeof buffer)) >= 0) {
            }
            result.set_value(last);
        });
        for (int i = 0; i < round % 7; ++i) sender.write(V("ping"));
        if (round % 2) std::this_thread::yield();
        owner.close();
        if (done.wait_for(std::chrono::milliseconds(qxtest::BoundMs)) != std::future_status::ready) {
            reader.detach();
            FAIL() << "reader still blocked in round " << round;
        }
        reader.join();
        EXPECT_EQ(done.get(), -1);
    }
}

}  // namespace
