// ProjectServices: what a project asks of the layers above the model, which it cannot name.
// When its AppleScript text changes, the AppleScript actions compile the script again; when it
// closes, the key simulation drops the delayed keys still waiting. Those layers add a listener
// while the library loads, as the master fills in the lower layers' MasterLink
// (system/masterlink.h); tests add a recorder. The timers a project stops go through the timer
// manager's own interface (model/TrTimerManager.h).
#pragma once

namespace Tr {

class TPresetHandler;

// Both calls do nothing unless overridden.
class TProjectServiceListener {
public:
    virtual ~TProjectServiceListener();
    // The project's AppleScript text was set to a different text.
    virtual void onProjectScriptChanged(TPresetHandler* project);
    // The project has let go of its presets and its timers are removed; its presets are
    // switched off next. Called after the project's lock is released.
    virtual void onProjectClosed(TPresetHandler* project);
};

// Threading: every operation from any thread. The announcements call the listeners on the
// calling thread without any lock held, the last added first; once removeListener returns, the
// listener is not called again (except by a call on the returning thread's own stack).
namespace ProjectServices {

// A listener already added is not added twice; null is ignored.
void addListener(TProjectServiceListener* listener);
void removeListener(TProjectServiceListener* listener);

// ---- The project's side ----
void announceScriptChanged(TPresetHandler* project);
void announceProjectClosed(TPresetHandler* project);

}  // namespace ProjectServices

}  // namespace Tr
