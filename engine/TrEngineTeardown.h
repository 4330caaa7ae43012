// EngineTeardown: how an engine tells the layers above it that it goes. Those that hand events
// to an engine from threads of their own (the serial-port readers of the serial actions) must
// forget it and let their deliveries in progress finish before it is freed; the engine cannot
// name them, so they add a listener while the library loads, as the master fills in the lower
// layers' MasterLink (system/masterlink.h). Tests add a recorder.
#pragma once

namespace Tr {

class TTransEngine;

class TEngineTeardownListener {
public:
    virtual ~TEngineTeardownListener();
    // The engine goes: after this returns nothing of the listener's is inside it, and nothing
    // is handed to it again. Called by the engine's destructor once its project is closed, on
    // the destroying thread.
    virtual void onEngineGone(TTransEngine* engine) = 0;
};

// Threading: every operation from any thread. announceEngineGone calls the listeners on the
// calling thread without any lock held; once removeListener returns, the listener is not called
// again (except by a call on the returning thread's own stack).
namespace EngineTeardown {

// A listener already added is not added twice; null is ignored.
void addListener(TEngineTeardownListener* listener);
void removeListener(TEngineTeardownListener* listener);
// The engine's side: tells every listener, the last added first.
void announceEngineGone(TTransEngine* engine);

}  // namespace EngineTeardown

}  // namespace Tr
