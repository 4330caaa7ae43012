// Stand-in for the platform's serial-port registry (IOKit's serial stream services on macOS):
// lists the call-out device paths of the serial ports present. On Linux these are the tty
// devices under /sys/class/tty that have a device behind them. The serial-port manager is the
// only user; tests add pseudo-terminal paths of their own.
#pragma once

#include <string>
#include <vector>

namespace qxplatform {

// Appends the paths of the present serial ports ("/dev/ttyS0", ...), sorted, then the paths
// tests added in the order they were added. False when the system could not be asked; the list
// is then left as it was. Any thread may call it.
bool serialPortPaths(std::vector<std::string>& paths);

// --- Test surface -----------------------------------------------------------------------
// Adds a path to every following list (once); removes it again.
void serialPortAddForTesting(const std::string& path);
void serialPortRemoveForTesting(const std::string& path);
// Whether the machine's own serial ports are listed (true until a test says otherwise).
void serialPortIncludeSystemForTesting(bool include);
// While set, every query fails.
void serialPortFailForTesting(bool fail);
// Forgets the added paths and restores both switches.
void serialPortResetForTesting();

}  // namespace qxplatform
