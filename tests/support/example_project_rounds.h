// The example project (examples/demo.vqxp) heard through a probe client (FrameProbe), for the
// tests that run it in a host program on the private JACK server: the notes that check its
// octave and echo presets, played in rounds until one comes back whole. On a loaded machine a
// cycle that a client misses loses what it would have carried, so a note played once may never
// come back; each round plays at a velocity of its own, so that what one round brings back is
// never taken for another's, and nothing of a round that came back late is lost.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/jack_probe.h"

namespace qxtest {

// A probe note's number: note | (velocity - 1) << 7 (FrameProbe's numbering).
inline int probeNote(int note, int velocity) { return note | (velocity - 1) << 7; }

// One round: the note played, and the notes that come back for it, in the order the library's
// port sends them.
struct ExampleRound {
    int played = 0;
    std::vector<int> heard;
    int velocity = 0;  // of the note played
};

// Octave round r (0..126): E4 (64) at velocity r + 1 comes back an octave up (76) at that velocity.
inline ExampleRound octaveRound(int r) {
    const int velocity = r + 1;
    return {probeNote(64, velocity), {probeNote(76, velocity)}, velocity};
}

// Echo round r (0..31): middle C (60) at velocity 4r + 2 comes back an octave up (72) at that
// velocity, and a quarter second later as itself at half of it: 2r + 1, odd, so the echo is never
// a note some round played.
inline ExampleRound echoRound(int r) {
    const int velocity = 4 * r + 2;
    return {probeNote(60, velocity), {probeNote(72, velocity), probeNote(60, velocity / 2)}, velocity};
}

constexpr int kOctaveRounds = 127;
constexpr int kEchoRounds = 32;

// What a host program prints for a MIDI message of three bytes ("MIDI 90 40 01").
inline std::string midiLine(int status, int data1, int data2) {
    char text[32];
    std::snprintf(text, sizeof text, "MIDI %02X %02X %02X", status, data1, data2);
    return text;
}

// Plays round 0, 1, ... of `roundAt` into the probe, a new one every few seconds, until every
// note of one round (a late one as well as the last) came back or `limitMs` passed. The index of
// that round, -1 when none came back; *played: how many rounds were played.
inline int playUntilARoundComesBack(FrameProbe& probe, const std::function<ExampleRound(int)>& roundAt,
                                    int rounds, unsigned limitMs, int* played) {
    using Clock = std::chrono::steady_clock;
    *played = 0;
    int whole = -1;
    Clock::time_point last{};
    eventually([&] {
        for (int r = 0; r < *played; ++r) {
            bool all = true;
            jack_nframes_t at = 0;
            for (int number : roundAt(r).heard)
                all = all && probe.arrival(number, &at);
            if (all) {
                whole = r;
                return true;
            }
        }
        if (*played < rounds && (*played == 0 || Clock::now() - last > std::chrono::seconds(3))) {
            jack_nframes_t sent = 0;
            // A probe that did not run within the bound plays nothing: the next round tries again.
            probe.play(roundAt(*played).played, 0, &sent);
            ++*played;
            last = Clock::now();
        }
        return false;
    }, limitMs);
    return whole;
}

}  // namespace qxtest
