#include "frontend/jni_action_edit.h"

#include <cstdint>

#include "engine/TrEngine.h"
#include "frontend/jni_help.h"
#include "model/TrAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"

namespace Tr {

TTransAction* jniEditAction(int preset, int translator, int incoming, TTransType type, const JniActionMaker& make,
                            const JniActionEditor& edit, bool reuse) {
    TTransAction* action = nullptr;
    jniChangeTranslator(preset, translator, [&](TTransMsg& msg) {
        action = reuse ? msg.GetActionIfType(incoming ? 1 : 0, type) : nullptr;
        const bool fresh = action == nullptr;
        if (fresh) {
            action = make();
            action->init();
        }
        edit(*action, fresh);
        // A replaced action of another kind hands its delay on, as every editor's change does.
        msg.SetActionDirect(action, TTransMsg::rtRetain, 0);
        return true;
    });
    return action;
}

namespace {

TPresetHandler* jniActionReadProject(const FrontEndEngineHold& engine) {
    return engine.engine() ? engine.engine()->GetPresetHandler() : nullptr;
}

}  // namespace

JniActionRead::JniActionRead(jlong handle, TTransType type)
    : m_lock(jniActionReadProject(m_engine)), m_action(nullptr) {
    // Without an engine (the master closed or closing) every action went with its project.
    if (jniActionReadProject(m_engine) == nullptr)
        return;
    m_action = static_cast<int>(type) == -1 ? reinterpret_cast<TTransAction*>(static_cast<intptr_t>(handle))
                                            : jniActionFromHandle(handle, type);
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
