// The JACK tests' probe runs in a process of its own: this program started again with
// QX_JACK_PROBE set (tests/support/jack_probe.h). Such a start becomes the probe before any
// test runs and never returns.
#include "tests/support/jack_probe.h"

namespace {

const bool g_probeProcess = (qxtest::runJackProbeProcessIfAsked(), false);

}  // namespace
