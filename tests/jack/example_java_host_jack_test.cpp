// The main job through the JVM: the Java host (examples/java) loads libqx.so and runs the
// example project (examples/demo.vqxp) on the private JACK server through the front end's
// natives; a probe client plays notes into the library's virtual port and hears what comes
// back. Skips without the server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/example_project_rounds.h"
#include "tests/support/jack_probe.h"
#include "tests/support/jack_test_util.h"
#include "tests/support/temp_folder.h"

using qxtest::ChildProcess;
using qxtest::FrameProbe;
using qxtest::connectPorts;
using qxtest::eventually;

namespace {

// A client without real-time rights on a loaded machine can take many seconds to open.
constexpr unsigned kSettleMs = 120000;

std::vector<std::string> javaHostJackPorts()
{
    std::string listing;
    std::vector<std::string> ports;
    if (!qxtest::jackList({}, &listing))
        return ports;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        ports.push_back(line);
    return ports;
}

// The port of that name ("client:port" with the client's name starting with `client`) that is
// not among `before`; "" when there is none.
std::string newJavaHostPort(const std::vector<std::string>& before, const std::string& client, const std::string& port)
{
    const std::set<std::string> old(before.begin(), before.end());
    for (const std::string& name : javaHostJackPorts()) {
        const size_t colon = name.find(':');
        if (colon != std::string::npos && name.compare(0, client.size(), client) == 0 &&
            name.substr(colon + 1) == port && !old.count(name))
            return name;
    }
    return "";
}

class ExampleJavaHostJack : public TempFolderTest {
protected:
    // What the JVM needs beside the host's own settings: the folders of a run of its own, and in
    // a sanitizer build the sanitizer's runtime loaded first, with the settings the JVM needs
    // under it (it handles SIGSEGV itself, and its own allocations are no leaks of ours).
    std::vector<std::string> javaHostEnvironment(const std::string& server) const
    {
        std::vector<std::string> env{"QX_MIDI_BACKEND=jack", "JACK_DEFAULT_SERVER=" + server,
                                     "HOME=" + path("home"), "XDG_RUNTIME_DIR=" + path("run"),
                                     "XDG_STATE_HOME=" + path("state"), "XDG_CONFIG_HOME=" + path("config")};
        const std::string preload = QX_JVM_PRELOAD;
        if (!preload.empty()) {
            const char* asan = getenv("ASAN_OPTIONS");
            env.push_back("LD_PRELOAD=" + preload);
            env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                          ":detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0");
        }
        return env;
    }
};

}  // namespace

TEST_F(ExampleJavaHostJack, TheExampleProjectRunThroughTheJvmTransposesANoteAndEchoesMiddleC)
{
    const std::string server = qxtest::jackTestServer();
    if (server.empty())
        GTEST_SKIP() << "no private JACK server: QX_JACK_TEST_SERVER is unset (tools/test starts one)";
    ASSERT_EQ(::mkdir(path("home").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(path("run").c_str(), 0700), 0);
    const std::vector<std::string> before = javaHostJackPorts();
    // Ended by SIGTERM when the test is done; the time limit only bounds a test left hanging.
    ChildProcess host({QX_JAVA, "-Xcheck:jni", "-cp", QX_JAVA_HOST_CLASSPATH, "com.vesk.qx.example.JavaHost", QX_LIBQX,
                       "--seconds", "600", "-vmidi", "1", "-settings",
                       path("settings.ini"), QX_EXAMPLE_PROJECT},
                      javaHostEnvironment(server));
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(eventually([&] { return host.output().find("project started") != std::string::npos; }, kSettleMs))
        << host.output();
    std::string in, out;
    ASSERT_TRUE(eventually([&] {
        in = newJavaHostPort(before, "Vesk Zintra", "Vesk Zintra 1 in");
        out = newJavaHostPort(before, "Vesk Zintra", "Vesk Zintra 1");
        return !in.empty() && !out.empty();
    }, kSettleMs)) << host.output();

    FrameProbe probe("qx-java-host-probe-" + std::to_string(getpid()), server);
    ASSERT_TRUE(probe.isOpen());
    ASSERT_TRUE(connectPorts(probe.outName(), in));
    ASSERT_TRUE(connectPorts(out, probe.inName()));

    // E4 comes back an octave up, middle C an octave up and a quarter second later as itself at
    // half velocity (qxtest::octaveRound, echoRound); each is played in rounds until one comes
    // back whole.
    int octaves = 0, echoes = 0;
    const int octave = qxtest::playUntilARoundComesBack(probe, qxtest::octaveRound, qxtest::kOctaveRounds,
                                                        kSettleMs, &octaves);
    ASSERT_GE(octave, 0) << "no transposed E4 came back\n" << host.output();
    const int echo = qxtest::playUntilARoundComesBack(probe, qxtest::echoRound, qxtest::kEchoRounds, kSettleMs,
                                                      &echoes);
    ASSERT_GE(echo, 0) << "no transposed middle C and its echo came back\n" << host.output();
    // The played notes themselves are not passed through.
    for (int r = 0; r < octaves; ++r)
        EXPECT_EQ(probe.arrivals(qxtest::octaveRound(r).played), 0) << "octave round " << r;
    for (int r = 0; r < echoes; ++r)
        EXPECT_EQ(probe.arrivals(qxtest::echoRound(r).played), 0) << "echo round " << r;

    // The records the host polled through the natives name what the engine matched and sent. The
    // JVM under load can take a while to poll and print them.
    const int velocity = qxtest::octaveRound(octave).velocity;
    const std::string matched = qxtest::midiLine(0x90, 0x40, velocity), sent = qxtest::midiLine(0x90, 0x4C, velocity);
    EXPECT_TRUE(eventually([&] {
        const std::string lines = host.output();
        return lines.find("matched") != std::string::npos && lines.find(matched) != std::string::npos &&
               lines.find(sent) != std::string::npos;
    }, kSettleMs)) << matched << ", " << sent << "\n" << host.output();

    // SIGTERM: the shutdown hook frees the engine and the host ends with 0.
    host.signal(SIGTERM);
    EXPECT_TRUE(host.exitedWithZero(kSettleMs)) << host.output();
    EXPECT_NE(host.output().find("host       closed"), std::string::npos) << host.output();
    // The JVM's JNI checks (-Xcheck:jni) found no misused call.
    EXPECT_EQ(("\n" + host.output()).find("\nWARNING"), std::string::npos) << host.output();
}
