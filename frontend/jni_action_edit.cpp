#include "frontend/jni_action_edit.h"

#include <cstdint>
#include <optional>

#include "frontend/jni_help.h"
#include "model/TrAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"

namespace Tr {

TTransAction* jniEditAction(int preset, int translator, int incoming, TTransType type, const JniActionMaker& make,
                            const JniActionEditor& edit, bool reuse) {
    TPresetHandler* project = QXJNIUtil::getProject();
    if (!project)
        return nullptr;
    TTransMsg* msg = nullptr;
    TTransAction* action = nullptr;
    // The translator and its preset are held past the lock for the notification: a project
    // load on another thread (the dispatcher's execute-file action, a later start's command
    // line) may delete them as soon as the lock is released.
    std::optional<TPresetPin> presetHeld;
    {
        TStructureWriteLock hold(project);
        TTransList* list = project->GetPreset(preset);
        msg = list && list->hasTranslatorIndex(translator) ? list->GetTransMsg(translator) : nullptr;
        if (!msg)
            return nullptr;
        action = reuse ? msg->GetActionIfType(incoming ? 1 : 0, type) : nullptr;
        const bool fresh = action == nullptr;
        if (fresh) {
            action = make();
            action->init();
        }
        edit(*action, fresh);
        // A replaced action of another kind hands its delay on, as every editor's change does.
        msg->SetActionDirect(action, TTransMsg::rtRetain, 0);
        // Taken after the change: a translator held while its action is replaced would keep
        // the old action for queued runs instead of freeing it.
        presetHeld.emplace(list);
        msg->AddRef();
    }
    msg->fireNotification();
    msg->RemoveRef();
    return action;
}

TTransAction* jniActionFromHandle(jlong handle, TTransType type) {
    auto* action = reinterpret_cast<TTransAction*>(static_cast<intptr_t>(handle));
    if (!action || action->getActionType() != type)
        return nullptr;
    return action;
}

void jniFillTestRunParams(TTransAction& action, TGlobalTranslateParams* globals, TLocalVariables& locals,
                          _TOutgoingActionParams& params) {
    ClearLocalVars(locals);
    params = {};
    params.globalParams = globals;
    params.locals = &locals;
    TStructureReadLock hold(action.getOwnerProject());
    params.translator = action.getOwner();
    params.preset = action.getOwnerPreset();
    if (params.translator && params.preset) {
        params.translatorIndex = params.preset->indexOf(params.translator);
        if (TPresetHandler* project = params.preset->getOwner())
            params.presetIndex = project->indexOf(params.preset);
    }
}

}  // namespace Tr
