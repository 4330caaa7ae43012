// Bounded waiting for tests of threaded code: poll a condition until it holds or a generous
// limit passes, so that slow machines and sanitizer builds never fail a test that works.
#pragma once

#include <functional>

#include "system/vclasses.h"

namespace qxtest {

// The bound of every wait in the tests: how long a step that takes milliseconds when all is
// well may take on a loaded two-core machine under a sanitizer. A test that needs to tell
// "soon" from "never" or from "after a limit" sets that limit well beyond this bound.
constexpr unsigned int BoundMs = 10000;

inline bool eventually(const std::function<bool()>& pred, unsigned int limitMs = BoundMs) {
    const unsigned long long end = Vesk::getHighResolutionTime() + limitMs * 1000000ULL;
    while (!pred()) {
        if (Vesk::getHighResolutionTime() > end)
            return false;
        Vesk::sleepMillis(1);
    }
    return true;
}

}  // namespace qxtest
