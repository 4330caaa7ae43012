// The main job end to end: the example host program (examples/qx_host) runs the example
// project (examples/demo.vqxp) on the private JACK server, a probe client plays notes into the
// library's virtual port and hears what comes back. Skips without the server.
#include <gtest/gtest.h>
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

std::vector<std::string> jackPorts()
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
std::string newPort(const std::vector<std::string>& before, const std::string& client, const std::string& port)
{
    const std::set<std::string> old(before.begin(), before.end());
    for (const std::string& name : jackPorts()) {
        const size_t colon = name.find(':');
        if (colon != std::string::npos && name.compare(0, client.size(), client) == 0 &&
            name.substr(colon + 1) == port && !old.count(name))
            return name;
    }
    return "";
}

class ExampleHostJack : public TempFolderTest {};

}  // namespace

TEST_F(ExampleHostJack, TheExampleProjectTransposesANoteAndEchoesMiddleC)
{
    const std::string server = qxtest::jackTestServer();
    if (server.empty())
        GTEST_SKIP() << "no private JACK server: QX_JACK_TEST_SERVER is unset (tools/test starts one)";
    const std::vector<std::string> before = jackPorts();
    // Ended by SIGTERM when the test is done; the time limit only bounds a test left hanging.
    ChildProcess host({QX_EXAMPLE_HOST, "--seconds", "600", "-vmidi", "1", "-settings", path("settings.ini"),
                       QX_EXAMPLE_PROJECT},
                      {"QX_MIDI_BACKEND=jack", "JACK_DEFAULT_SERVER=" + server, "XDG_STATE_HOME=" + path("state"),
                       "XDG_CONFIG_HOME=" + path("config")});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(eventually([&] { return host.output().find("project started") != std::string::npos; }, kSettleMs))
        << host.output();
    std::string in, out;
    ASSERT_TRUE(eventually([&] {
        in = newPort(before, "Vesk Zintra", "Vesk Zintra 1 in");
        out = newPort(before, "Vesk Zintra", "Vesk Zintra 1");
        return !in.empty() && !out.empty();
    }, kSettleMs)) << host.output();

    FrameProbe probe("qx-example-probe-" + std::to_string(getpid()), server);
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
    // Nothing else came back: the played notes themselves are not passed through.
    for (int r = 0; r < octaves; ++r)
        EXPECT_EQ(probe.arrivals(qxtest::octaveRound(r).played), 0) << "octave round " << r;
    for (int r = 0; r < echoes; ++r)
        EXPECT_EQ(probe.arrivals(qxtest::echoRound(r).played), 0) << "echo round " << r;

    // The echo, queued for later while the transposed note went out at once, comes after it on
    // the port. (How much later is not checked here: a server without real-time rights on a
    // busy machine misses cycles, and its frame times then no longer follow the clock.)
    jack_nframes_t transposed = 0, echoed = 0;
    ASSERT_TRUE(probe.arrival(qxtest::echoRound(echo).heard[0], &transposed) &&
                probe.arrival(qxtest::echoRound(echo).heard[1], &echoed));
    EXPECT_GE(static_cast<std::int32_t>(echoed - transposed), 0);

    // The engine's event lines name what it matched and sent (the host prints them as it polls).
    const int velocity = qxtest::octaveRound(octave).velocity;
    const std::string matched = qxtest::midiLine(0x90, 0x40, velocity), sent = qxtest::midiLine(0x90, 0x4C, velocity);
    EXPECT_TRUE(eventually([&] {
        const std::string lines = host.output();
        return lines.find(matched) != std::string::npos && lines.find(sent) != std::string::npos;
    }, kSettleMs)) << matched << ", " << sent << "\n" << host.output();

    // SIGTERM: the host closes the engine and ends with 0.
    host.signal(SIGTERM);
    EXPECT_TRUE(host.exitedWithZero(kSettleMs)) << host.output();
    EXPECT_NE(host.output().find("master     closed"), std::string::npos) << host.output();
}
