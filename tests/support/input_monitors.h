// What the system-wide capture has installed, for tests that push input events. The capture
// installs its monitor for our own application first and then the one for other applications,
// which pushed events reach: a test that pushes as soon as it sees the first one loses its
// first events. Each test waits for both.
#pragma once

#include <vector>

#include "platform/input_events.h"

namespace qxtest {

// Key presses, releases and modifier changes.
constexpr unsigned long long kKeyEventTypes = (1ULL << qxplatform::kKeyDown) | (1ULL << qxplatform::kKeyUp) |
                                              (1ULL << qxplatform::kFlagsChanged);

inline bool anyMonitorWatches(const std::vector<unsigned long long>& masks, unsigned long long types)
{
    for (unsigned long long mask : masks)
        if (mask & types)
            return true;
    return false;
}

// Whether events of these types reach the capture, from our own application and from others.
inline bool inputMonitorsWatch(unsigned long long types)
{
    return anyMonitorWatches(qxplatform::inputMonitorMasksForTesting(true), types) &&
           anyMonitorWatches(qxplatform::inputMonitorMasksForTesting(false), types);
}

// Whether no monitor, local or global, watches events of these types.
inline bool noInputMonitorWatches(unsigned long long types)
{
    return !anyMonitorWatches(qxplatform::inputMonitorMasksForTesting(), types);
}

}  // namespace qxtest
