// VThread: the thread abstraction of the library. Worker threads of every subsystem derive from
// it or run a runner on it; the static helpers identify the calling thread for locks and for
// the thread column of debug lines.
#pragma once

#include <pthread.h>

namespace Vesk {

// The native handle of a thread, as returned by getCurrentThreadID().
using VThreadID = pthread_t;

// Static helpers may be called from any thread.
class VThread {
public:
    // The calling thread's native handle; equal for every call on one thread.
    static VThreadID getCurrentThreadID();
};

}  // namespace Vesk
