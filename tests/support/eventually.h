// Bounded waiting for tests of threaded code: poll a condition until it holds or a generous
// limit passes, so that slow machines and sanitizer builds never fail a test that works.
#pragma once

#include <functional>

#include "system/vclasses.h"

namespace qxtest {

inline bool eventually(const std::function<bool()>& pred, unsigned int limitMs = 10000) {
    const unsigned long long end = Vesk::getHighResolutionTime() + limitMs * 1000000ULL;
    while (!pred()) {
        if (Vesk::getHighResolutionTime() > end)
            return false;
        Vesk::sleepMillis(1);
    }
    return true;
}

}  // namespace qxtest
