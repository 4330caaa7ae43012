// FrontEndEngineHold: a front-end call's hold on the running engine. The front end's threads
// (natives called by the JVM, scripting commands on the main thread) read the engine while its
// teardown, a shutdown hook among them, may close the master on another thread, which takes the
// engine away and deletes it: a call that had just found the engine would then read freed
// memory. A hold finds the engine and keeps it alive until the hold ends.
#pragma once

namespace Tr {

class TTransEngine;

// Threading: any thread. The master tells its listeners it is closing (before it takes the
// engine away); from then on no hold finds that master's engine, and the announcement returns
// only once the holds already taken have ended. So a hold must not wait for the closing thread
// (it runs with the master's lifecycle lock held). The lifecycle lock is not taken instead: a
// script's handler run by the dispatcher holds the script lock while it waits for scripting
// commands, and a project load holding the lifecycle lock may wait for that script lock (an
// AppleScript action it deletes). The master is only looked up, never made.
class FrontEndEngineHold {
public:
    FrontEndEngineHold();
    ~FrontEndEngineHold();
    FrontEndEngineHold(const FrontEndEngineHold&) = delete;
    FrontEndEngineHold& operator=(const FrontEndEngineHold&) = delete;
    // Lists the holds' gate with the master. Called where the front end sets up (the facade's
    // construction, the scripting commands' binding): a close already announcing when the very
    // first hold is taken would not wait for it.
    static void prepare();

    // The engine, or null without a master or engine, or once the master announced its
    // closing; valid while the hold lives.
    TTransEngine* engine() const { return m_engine; }

private:
    bool m_entered;
    TTransEngine* m_engine = nullptr;
};

}  // namespace Tr
