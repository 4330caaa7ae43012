// Stand-in for the system log (NSLog on macOS): diagnostic lines of the library's installer.
// On Linux the lines go to standard error and are kept for tests.
#pragma once

#include <string>
#include <vector>

namespace qxplatform {

// Any thread; the kept lines are guarded by a lock.
void systemLog(const std::string& line);

// --- Test surface -----------------------------------------------------------------------
std::vector<std::string> systemLogLinesForTesting();
void resetSystemLogForTesting();

}  // namespace qxplatform
