#include "frontend/vsingleinstance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/captured_lines.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "system/vnamedpipe.h"

extern char** environ;

namespace {

using Tr::SingleInstanceMessages;
using Tr::VSingleInstance;
using Vesk::VString;
using Vesk::VStringList;

const char* const kId = "VeskZintraPlus//Applications/VeskZintraPlus.app";

VStringList list(const std::vector<std::string>& items) {
    VStringList result;
    for (const std::string& item : items)
        result.add(VString(item.c_str()));
    return result;
}

std::vector<std::string> items(const VStringList& args) {
    std::vector<std::string> result;
    for (int i = 0; i < args.getCount(); ++i)
        result.emplace_back(args[i].c_str());
    return result;
}

std::string bytesOf(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ---- Wire format ----

struct WireCase {
    std::vector<std::string> args;
    std::string bytes;
};

TEST(SingleInstanceMessages, EncodesEachArgumentWithNulAndEndsWithOneMoreNul) {
    const WireCase cases[] = {
        {{"song.vqxp", ""}, std::string("song.vqxp\0\"\"\0\0", 14)},
        {{}, std::string("\0\0", 2)},
        {{"-close"}, std::string("-close\0\0", 8)},
        {{"a", "b c", "\xc3\xa4"}, std::string("a\0b c\0\xc3\xa4\0\0", 10)},
    };
    for (const WireCase& c : cases) {
        EXPECT_EQ(bytesOf(SingleInstanceMessages::encode(list(c.args))), c.bytes);
        SingleInstanceMessages reader;
        std::vector<VStringList> got;
        reader.feed(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), got);
        ASSERT_EQ(got.size(), 1u) << c.bytes;
        EXPECT_EQ(items(got[0]), c.args);
    }
}

TEST(SingleInstanceMessages, AMessageCutIntoPiecesIsDeliveredOnceAfterItsLastPiece) {
    const std::string bytes("song.vqxp\0\"\"\0\0", 14);
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        SingleInstanceMessages reader;
        std::vector<VStringList> got;
        reader.feed(reinterpret_cast<const unsigned char*>(bytes.data()), cut, got);
        EXPECT_TRUE(got.empty()) << "cut at " << cut;
        reader.feed(reinterpret_cast<const unsigned char*>(bytes.data()) + cut, bytes.size() - cut, got);
        ASSERT_EQ(got.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(items(got[0]), (std::vector<std::string>{"song.vqxp", ""}));
    }
}

TEST(SingleInstanceMessages, TwoCommandLinesInOneReadAreTwoCommandLines) {
    std::string bytes = bytesOf(SingleInstanceMessages::encode(list({"a.vqxp"})));
    bytes += bytesOf(SingleInstanceMessages::encode(list({})));
    bytes += bytesOf(SingleInstanceMessages::encode(list({"-close", "b.vqxp"})));
    SingleInstanceMessages reader;
    std::vector<VStringList> got;
    reader.feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), got);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(items(got[0]), (std::vector<std::string>{"a.vqxp"}));
    EXPECT_TRUE(items(got[1]).empty());
    EXPECT_EQ(items(got[2]), (std::vector<std::string>{"-close", "b.vqxp"}));
}

TEST(SingleInstanceMessages, AnOverLongMessageIsDroppedWithAMessageAndTheNextOneArrives) {
    CapturedLines lines;
    const std::string huge(SingleInstanceMessages::kMaxMessageBytes + 100, 'x');
    std::string bytes = bytesOf(SingleInstanceMessages::encode(list({huge, "tail"})));
    bytes += bytesOf(SingleInstanceMessages::encode(list({"next.vqxp"})));
    // In the listener's chunk size (the end of the long message then arrives in the same read
    // as the bound is passed), and in one read.
    for (size_t chunk : {size_t(256), bytes.size()}) {
        SingleInstanceMessages reader;
        std::vector<VStringList> got;
        for (size_t at = 0; at < bytes.size(); at += chunk)
            reader.feed(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(chunk, bytes.size() - at), got);
        ASSERT_EQ(got.size(), 1u) << chunk;
        EXPECT_EQ(items(got[0]), (std::vector<std::string>{"next.vqxp"}));
        EXPECT_EQ(reader.droppedCount(), 1);
    }
    // The rest of the message can also arrive in later reads.
    SingleInstanceMessages reader;
    std::vector<VStringList> got;
    for (size_t at = 0; at < bytes.size(); at += 100)
        reader.feed(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min<size_t>(100, bytes.size() - at), got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(items(got[0]), (std::vector<std::string>{"next.vqxp"}));
    EXPECT_EQ(lines.count("was dropped"), 3);
}

// ---- The per-user folder ----

class SingleInstanceFolder : public TempFolderTest {
protected:
    ScopedEnv env;
};

TEST_F(SingleInstanceFolder, TheFifoLiesInTheRuntimeFolderUnderTheIdsFolderPart) {
    env.set("XDG_RUNTIME_DIR", root);
    VString reason;
    EXPECT_EQ(std::string(VSingleInstance::fifoPathFor(kId, &reason).c_str()),
              root + "/VeskZintraPlus//Applications/_pipe_VeskZintraPlus.app")
        << reason.c_str();
    EXPECT_EQ(std::string(VSingleInstance::fifoPathFor("plain").c_str()), root + "/_pipe_plain");
}

TEST_F(SingleInstanceFolder, WithoutARuntimeFolderAPrivateFolderInTheTemporaryDirectoryIsUsed) {
    env.unset("XDG_RUNTIME_DIR");
    const std::string own = "/tmp/vesk-zintra-" + std::to_string(geteuid());
    const VString path = VSingleInstance::fifoPathFor("id");
    EXPECT_EQ(std::string(path.c_str()), own + "/_pipe_id");
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(SingleInstanceFolder, AFolderOpenToOthersOrOfAnotherUserIsRefused) {
    CapturedLines lines;
    const std::string open = path("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    const std::string link = path("link");
    ASSERT_EQ(symlink(root.c_str(), link.c_str()), 0);
    // A folder of another user: made and given away when we are root, else one root owns.
    std::string foreign = "/root";
    if (geteuid() == 0) {
        foreign = path("foreign");
        ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    for (const std::string& folder : {open, link, foreign}) {
        env.set("XDG_RUNTIME_DIR", folder);
        VString reason;
        EXPECT_TRUE(VSingleInstance::fifoPathFor(kId, &reason).isEmpty()) << folder;
        EXPECT_FALSE(reason.isEmpty()) << folder;
        // The check is refused: this start runs on its own and creates nothing there.
        EXPECT_EQ(VSingleInstance::appStarted(kId, list({"a.vqxp"}), nullptr, "multiinstance"), 0) << folder;
        EXPECT_EQ(VSingleInstance::disable(), 1);
    }
    EXPECT_EQ(lines.count("Single instance check refused"), 3);
    EXPECT_FALSE(exists("open/VeskZintraPlus"));
}

TEST_F(SingleInstanceFolder, TheDisableSwitchInAnyCaseAndWithEitherPrefixTurnsTheCheckOff) {
    env.set("XDG_RUNTIME_DIR", root);
    for (const char* arg : {"-MultiInstance", "/multiinstance", "MULTIINSTANCE"}) {
        EXPECT_EQ(VSingleInstance::appStarted(kId, list({"a.vqxp", arg}), nullptr, "multiinstance"), 0);
        EXPECT_EQ(VSingleInstance::getInstance(), nullptr) << arg;
        EXPECT_FALSE(exists("VeskZintraPlus")) << arg;
    }
}

// ---- Two processes ----

// The second start, in a process of its own: this test program again, running only the
// child's "test" below with the id and the arguments in its environment.
constexpr const char* kChildId = "QX_SINGLE_INSTANCE_CHILD_ID";
constexpr const char* kChildArgs = "QX_SINGLE_INSTANCE_CHILD_ARGS";  // separated by 0x1F
constexpr int kHandedOver = 41;
constexpr int kWentOn = 40;

TEST(SingleInstanceChildProcess, RunsTheSecondStartWhenLaunchedByATwoProcessTest) {
    const char* id = getenv(kChildId);
    if (!id)
        GTEST_SKIP() << "only runs as the child of a two-process test";
    VStringList args;
    const std::string joined = getenv(kChildArgs) ? getenv(kChildArgs) : "";
    size_t start = 0;
    while (!joined.empty() && start <= joined.size()) {
        const size_t end = std::min(joined.find('\x1f', start), joined.size());
        args.add(VString(joined.substr(start, end - start).c_str()));
        start = end + 1;
    }
    const int result = VSingleInstance::appStarted(id, args, nullptr, "multiinstance");
    std::_Exit(result ? kHandedOver : kWentOn);
}

// Starts the second start and waits for it to end; its exit code.
int runSecondStart(const std::string& runtimeFolder, const char* id, const std::vector<std::string>& args) {
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i)
        joined += (i ? "\x1f" : "") + args[i];
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("GTEST_", 0) != 0)
            envStrings.push_back(entry);
    }
    envStrings.push_back("XDG_RUNTIME_DIR=" + runtimeFolder);
    envStrings.push_back(std::string(kChildId) + "=" + id);
    envStrings.push_back(std::string(kChildArgs) + "=" + joined);
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=SingleInstanceChildProcess.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

class Recorder : public VSingleInstance::Listener {
public:
    void onInstanceData(const VStringList& args) override {
        std::lock_guard<std::mutex> hold(mutex);
        received.push_back(items(args));
    }
    std::vector<std::vector<std::string>> snapshot() {
        std::lock_guard<std::mutex> hold(mutex);
        return received;
    }

private:
    std::mutex mutex;
    std::vector<std::vector<std::string>> received;
};

class SingleInstanceThreads : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        env.set("XDG_RUNTIME_DIR", root);
    }
    void TearDown() override {
        VSingleInstance::disable();
        TempFolderTest::TearDown();
    }
    std::string fifo() const { return root + "/VeskZintraPlus//Applications/_pipe_VeskZintraPlus.app"; }

    ScopedEnv env;
};

TEST_F(SingleInstanceThreads, TheSecondStartWritesItsArgumentsInTheWireFormatAndQuits) {
    // The first instance's side by hand, to see the bytes exactly as they arrive.
    Vesk::VNamedPipe first(fifo().c_str());
    ASSERT_EQ(first.createAndOpen(1), 0);
    ASSERT_EQ(runSecondStart(root, kId, {"song.vqxp", ""}), kHandedOver);
    const std::string expected("song.vqxp\0\"\"\0\0", 14);
    std::string got;
    unsigned char chunk[256];
    while (got.size() < expected.size()) {
        const int n = first.read(chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        got.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, expected);
}

TEST_F(SingleInstanceThreads, TheFirstInstanceReceivesTheCommandLinesOfLaterStarts) {
    Recorder recorder;
    ASSERT_EQ(VSingleInstance::appStarted(kId, list({"first.vqxp"}), &recorder, "multiinstance"), 0);
    struct stat st {};
    ASSERT_EQ(lstat(fifo().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(runSecondStart(root, kId, {"song.vqxp", ""}), kHandedOver);
    EXPECT_EQ(runSecondStart(root, kId, {}), kHandedOver);
    ASSERT_TRUE(qxtest::eventually([&] { return recorder.snapshot().size() == 2; }));
    const auto received = recorder.snapshot();
    EXPECT_EQ(received[0], (std::vector<std::string>{"song.vqxp", ""}));
    EXPECT_TRUE(received[1].empty());

    // A start with the switch runs on its own beside the first.
    EXPECT_EQ(runSecondStart(root, kId, {"-multiinstance"}), kWentOn);
    // Another application path is another FIFO: that start is a first instance of its own.
    EXPECT_EQ(runSecondStart(root, "VeskZintraPlus//Other/VeskZintraPlus.app", {"x"}), kWentOn);
}

TEST_F(SingleInstanceThreads, ACommandLineTooLongToHandOverIsNotWrittenAndAShortOneIs) {
    CapturedLines lines;
    Recorder recorder;
    ASSERT_EQ(VSingleInstance::appStarted(kId, list({}), &recorder, "multiinstance"), 0);
    // A second object competes for the lock like another process would.
    VSingleInstance second(kId);
    ASSERT_EQ(second.isAlreadyRunning(), 1);
    EXPECT_EQ(second.write(list({std::string(SingleInstanceMessages::kMaxMessageBytes, 'y')})), 0);
    EXPECT_EQ(lines.count("was not handed over"), 1);
    EXPECT_EQ(second.write(list({"short.vqxp"})), 1);
    ASSERT_TRUE(qxtest::eventually([&] { return recorder.snapshot().size() == 1; }));
    EXPECT_EQ(recorder.snapshot()[0], (std::vector<std::string>{"short.vqxp"}));
}

TEST_F(SingleInstanceThreads, AFifoLeftByACrashedFirstInstanceIsTakenOver) {
    // What a killed first instance leaves: the FIFO and its lock file, with no lock held.
    ASSERT_EQ(system(("mkdir -p '" + root + "/VeskZintraPlus//Applications'").c_str()), 0);
    ASSERT_EQ(mkfifo(fifo().c_str(), 0600), 0);
    const int lockFd = open((fifo() + ".lck").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(lockFd, 0);
    close(lockFd);

    Recorder recorder;
    ASSERT_EQ(VSingleInstance::appStarted(kId, list({}), &recorder, "multiinstance"), 0);
    EXPECT_EQ(runSecondStart(root, kId, {"after.vqxp"}), kHandedOver);
    ASSERT_TRUE(qxtest::eventually([&] { return recorder.snapshot().size() == 1; }));
    EXPECT_EQ(recorder.snapshot()[0], (std::vector<std::string>{"after.vqxp"}));
}

TEST_F(SingleInstanceThreads, DisablingTheFirstInstanceRemovesItsFifoSoTheNextStartIsFirst) {
    Recorder recorder;
    ASSERT_EQ(VSingleInstance::appStarted(kId, list({}), &recorder, "multiinstance"), 0);
    EXPECT_EQ(VSingleInstance::appStarted(kId, list({}), &recorder, "multiinstance"), 0);  // called twice
    EXPECT_EQ(VSingleInstance::disable(), 1);
    EXPECT_EQ(VSingleInstance::disable(), 0);
    EXPECT_FALSE(exists("VeskZintraPlus//Applications/_pipe_VeskZintraPlus.app"));
    EXPECT_FALSE(exists("VeskZintraPlus//Applications/_pipe_VeskZintraPlus.app.lck"));
    EXPECT_EQ(runSecondStart(root, kId, {"alone.vqxp"}), kWentOn);
    EXPECT_TRUE(recorder.snapshot().empty());
}

}  // namespace
