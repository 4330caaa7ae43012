// Stand-in for the application framework's threading mode (Foundation's NSThread on macOS): the
// framework runs single-threaded until the first thread object has been started through it,
// and multi-threaded from then on. The folder and settings lookups switch it over before use.
#pragma once

namespace qxplatform {

// Any thread may call these; the mode flag is atomic.
bool frameworkIsMultiThreaded();

// A started thread object with an empty body; starting it switches the framework into its
// multi-threaded mode for good.
struct FrameworkThread;
FrameworkThread* frameworkStartIdleThread();
bool frameworkThreadFinished(const FrameworkThread* thread);
// Waits for the body to end and frees the object.
void frameworkReleaseThread(FrameworkThread* thread);

// --- Test surface -----------------------------------------------------------------------
// Back to single-threaded mode, as in a fresh process.
void resetFrameworkThreadingForTesting();
// Thread objects started through frameworkStartIdleThread so far in the process.
int frameworkIdleThreadsStarted();

}  // namespace qxplatform
