// Stand-in for the application's main thread (the AppKit main run loop and
// performSelectorOnMainThread on macOS): work handed to it runs there one item after another, in
// the order handed over. Headless, the "main thread" is a thread of this unit, started on first
// use and kept for the life of the process.
#pragma once

#include <functional>

namespace qxplatform {

// Any thread may call these.
// Runs work on the main thread; with wait, returns when it has run. Called on the main thread
// itself, the work runs at once (waiting there would never end).
void runOnMainThread(std::function<void()> work, bool wait);
// Whether the caller is the main thread.
bool isMainThread();

// --- Test surface -----------------------------------------------------------------------
// Returns when everything handed over before the call has run.
void drainMainThreadForTesting();
// Work handed over and not yet begun.
int queuedMainThreadWorkForTesting();

}  // namespace qxplatform
