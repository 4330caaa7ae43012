// How the action natives change a translator's action: the translator is looked up, its action
// of one direction is reused when it has the wanted type or a new one is made, the native's
// change is applied, and the action is installed with SetActionDirect. Shared by the natives of
// the timer, preset, project, application-activation, AppleScript and serial-port actions.
//
// Threading: any Java thread. The lookup, the change and the installation happen under the
// project's structure lock held for writing (jniChangeTranslator), so an event thread never reads
// an action half changed or one being replaced; the project's listeners hear of the change after
// the lock is released, since they may read the project themselves.
#pragma once

#include <jni.h>

#include <cstdint>
#include <functional>

#include "frontend/engine_hold.h"
#include "model/TrParams.h"
#include "model/TrProject.h"
#include "model/TrTransType.h"

namespace Tr {

class TTransAction;

// Makes the action to install when the translator has none of the type in that direction.
using JniActionMaker = std::function<TTransAction*()>;
// Changes the action to install; fresh tells whether the maker has just made it.
using JniActionEditor = std::function<void(TTransAction& action, bool fresh)>;

// The action installed, or null when the preset or the translator does not exist (nothing is
// made then). A made action gets its init() before the editor runs. With reuse false a new
// action is made even when one of the type is there.
TTransAction* jniEditAction(int preset, int translator, int incoming, TTransType type, const JniActionMaker& make,
                            const JniActionEditor& edit, bool reuse = true);

// The action behind a handle a native handed out (its address), or null for 0 and for the
// handle of an action of another type, so that a getter never reads an object as the wrong
// class.
TTransAction* jniActionFromHandle(jlong handle, TTransType type);

// The action behind a handle, read while the hold lives: the master's engine is held and its
// project's structure lock held for reading, since another editor changes actions in place
// under that lock held for writing (jniEditAction reuses an action of the same kind) and the
// recorder edits keys on the capture's thread. Null for 0 and for an action of another type
// (-1: any), which is told under the lock too. Every getter that reads an action through its handle takes
// one for the whole read. Not with the lock held for writing on another thread's behalf.
class JniActionRead {
public:
    JniActionRead(jlong handle, TTransType type);
    JniActionRead(const JniActionRead&) = delete;
    JniActionRead& operator=(const JniActionRead&) = delete;
    TTransAction* action() const { return m_action; }

private:
    FrontEndEngineHold m_engine;
    TStructureReadLock m_lock;
    TTransAction* m_action;
};

template <class ActionClass>
class JniActionReadAs : public JniActionRead {
public:
    JniActionReadAs(jlong handle, TTransType type) : JniActionRead(handle, type) {}
    explicit operator bool() const { return action() != nullptr; }
    ActionClass* operator->() const { return static_cast<ActionClass*>(action()); }
    ActionClass& operator*() const { return *static_cast<ActionClass*>(action()); }
};

template <class ActionClass>
ActionClass* jniActionFromHandleAs(jlong handle, TTransType type) {
    return static_cast<ActionClass*>(jniActionFromHandle(handle, type));
}

// The record of an editor's test run of an action, as the engine would fill it for an event:
// the engine-wide parameters of the running engine, the action's translator and its index in
// its preset (-1 when not found there), the preset and its index in the project (0 and null
// when the action has no translator or preset), and the ten locals, zeroed. Read under the
// project's structure lock; the run itself happens after, outside it.
void jniFillTestRunParams(TTransAction& action, TGlobalTranslateParams* globals, TLocalVariables& locals,
                          _TOutgoingActionParams& params);

inline jlong jniActionHandle(TTransAction* action) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(action));
}

}  // namespace Tr
