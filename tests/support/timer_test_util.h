// Waiting for timers in tests: serveTimers() returns once a timer manager has called every
// timer due within a given time, however late its thread gets to run. Tests use it where
// they would otherwise sleep "long enough" before checking that nothing more was called.
#pragma once

#include <atomic>

#include "system/vtimer.h"
#include "tests/support/thread_test_util.h"

namespace qxtest {

// Waits until the manager (the default one for an empty name) has called every timer that is
// due within afterMs from now, and those calls have returned. A one-shot probe due then starts
// itself once more from its callback: its second call comes in a later pass than its first,
// and a pass calls every timer that is due when it begins. False when that took longer than
// the bound. Not for a frozen clock, which never reaches the probe's second due time.
inline bool serveTimers(int afterMs, const Vesk::VString& manager = Vesk::VString()) {
    struct Probe : Vesk::VTimer::Listener {
        void onTimer(Vesk::VTimer* timer) override {
            if (calls.fetch_add(1) == 0) {
                timer->setInitialDelay(1);
                timer->start();
            } else {
                served.open();
            }
        }
        std::atomic<int> calls{0};
        Gate served;
    } probe;
    Vesk::VTimer timer(manager, &probe, 1, 0, "test probe");
    timer.setInitialDelay(afterMs);
    timer.start();
    const bool served = probe.served.wait(BoundMs + static_cast<unsigned int>(afterMs));
    timer.stop(1);
    return served;
}

}  // namespace qxtest
