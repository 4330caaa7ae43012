// The application-activation action ("AcAp") and its tracker: text form, display texts,
// matching of activation events, bringing applications to the front, and the map from
// application names to running applications that the capture's reports keep up to date.
#include "actions/qxa_app_activation.h"

#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "model/TrProject.h"
#include "model/TrVariables.h"
#include "system/exception.h"
#include "system/vapplications.h"

using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

const VString SWrongAppActivationAction("corrupt app activation action");

namespace {

const char AppActivationMagic[] = "AcAp";

int nameHasVariables(const VString& name)
{
    return name.indexOf('%') >= 0 ? 1 : 0;
}

int nameHasWildcards(const VString& name)
{
    return name.indexOf('?') >= 0 || name.indexOf('*') >= 0 ? 1 : 0;
}

bool appIncomingLogOn(const TIncomingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    return global && global->logIncoming.load(std::memory_order_relaxed);
}

bool appOutgoingLogOn(const _TOutgoingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    return global && global->logOutgoing.load(std::memory_order_relaxed);
}

}  // namespace

// ---- Tracker ----

QXA_AppActivationTracker _globalQXA_AppActivationTracker;

QXA_AppActivationTracker::QXA_AppActivationTracker() = default;

QXA_AppActivationTracker::~QXA_AppActivationTracker()
{
    // The capture is stopped before the members go: a report in progress finishes first, and
    // none comes afterwards.
    shutDownTracker();
    stopCapture();
}

void QXA_AppActivationTracker::stopCapture()
{
    if (!m_captureStarted.exchange(0))
        return;
    if (MsgCaptureManager::IsInstanceAllocated())
        MsgCaptureManager::instance()->stop(MsgCaptureManager::SHELL, owner());
}

void QXA_AppActivationTracker::onChange()
{
    if (!isEmptyLocked()) {
        if (m_captureStarted.load())
            return;
        try {
            MsgCaptureManager::instance()->start(MsgCaptureManager::SHELL, owner());
            m_captureStarted.store(1);
        } catch (const Tr::Exception&) {
            // The capture manager is gone (the process is shutting down): nothing to listen to.
        }
    } else {
        stopCapture();
    }
}

void QXA_AppActivationTracker::setApplicationHandle(const VString& name, void* handle)
{
    if (!handle || name.isEmpty())
        return;
    std::lock_guard<std::mutex> hold(m_mapLock);
    m_applications[name.c_str()] = handle;
}

void* QXA_AppActivationTracker::getHandle(const VString& name, int ignoreCase, int wildcards)
{
    if (name.isEmpty())
        return nullptr;
    std::lock_guard<std::mutex> hold(m_mapLock);
    if (!ignoreCase && !wildcards) {
        auto it = m_applications.find(name.c_str());
        return it == m_applications.end() ? nullptr : it->second;
    }
    const VString wanted = ignoreCase ? name.toLower() : name;
    for (const auto& entry : m_applications) {
        VString key(entry.first.c_str());
        if (ignoreCase)
            key = key.toLower();
        if (key == wanted || (wildcards && key.matches(wanted)))
            return entry.second;
    }
    return nullptr;
}

void QXA_AppActivationTracker::removeApplicationHandle(const VString& name, void* handle)
{
    std::lock_guard<std::mutex> hold(m_mapLock);
    if (name.isNotEmpty()) {
        auto it = m_applications.find(name.c_str());
        if (it != m_applications.end()) {
            m_applications.erase(it);
            return;
        }
    }
    if (!handle)
        return;
    for (auto it = m_applications.begin(); it != m_applications.end();) {
        if (it->second == handle)
            it = m_applications.erase(it);
        else
            ++it;
    }
}

void QXA_AppActivationTracker::triggerEvent(const VString& name)
{
    TIncomingActionParams params;
    ClearIncomingActionParams(params);
    params.key.invalidate();
    params.type = ttActiveApplication;
    params.context = 1;
    // Borrowed for the call: the dispatcher keeps a copy of the text.
    params.text = name.c_str();
    queueIntoMasterEngine(params);
}

void QXA_AppActivationTracker::OnActivateShellWindow(void* handle, VString name)
{
    setApplicationHandle(name, handle);
    triggerEvent(name);
}

void QXA_AppActivationTracker::OnWindowActivated(void* handle, VString name)
{
    setApplicationHandle(name, handle);
    triggerEvent(name);
}

void QXA_AppActivationTracker::OnWindowCreated(void* handle, VString name)
{
    setApplicationHandle(name, handle);
}

void QXA_AppActivationTracker::OnWindowDestroyed(void* handle, VString name)
{
    removeApplicationHandle(name, handle);
}

// ---- Action ----

QXA_AppActivation::QXA_AppActivation(int incoming, const VString& name, int type)
    : TTransAction(incoming), m_type(type)
{
    setAppName(name);
    if (incoming)
        _globalQXA_AppActivationTracker.addAction(this);
}

QXA_AppActivation::~QXA_AppActivation()
{
    if (isIncoming())
        _globalQXA_AppActivationTracker.removeAction(this);
}

TTransAction* QXA_AppActivation::CreateProc(int incoming)
{
    return new QXA_AppActivation(incoming, VString(), Activated);
}

void QXA_AppActivation::setAppName(const VString& name)
{
    m_name = name;
    m_hasVariables = nameHasVariables(name);
    m_hasWildcards = nameHasWildcards(name);
}

void QXA_AppActivation::assignImpl(TTransAction& other)
{
    auto* source = dynamic_cast<QXA_AppActivation*>(&other);
    if (!source)
        return;
    setAppName(source->m_name);
    m_type = source->m_type;
}

TTransAction* QXA_AppActivation::cloneImpl()
{
    return new QXA_AppActivation(getDirection(), m_name, m_type);
}

VString QXA_AppActivation::getDisplayTextWithAppName(const VString& name) const
{
    if (!isIncoming())
        return VString::format("Activating app: \"%s\"", name.c_str());
    if (m_type == Deactivated)
        return VString::format("On app deactivated: \"%s\"", name.c_str());
    return VString::format("On app activated: \"%s\"", name.c_str());
}

VString QXA_AppActivation::getDisplayTextImpl()
{
    return getDisplayTextWithAppName(m_name);
}

VString QXA_AppActivation::exportToStringImpl()
{
    VString text(AppActivationMagic);
    text += (isIncoming() && m_type == Deactivated) ? "D" : "A";
    text += EncodeString(m_name);
    return text;
}

int QXA_AppActivation::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    setAppName(VString());
    m_type = Activated;
    m_wasActive.store(0);
    if (text.length() <= 8 || !text.startsWith(AppActivationMagic)) {
        params.error(SWrongAppActivationAction);
        return 0;
    }
    if (text.charAt(4) == 'D' && isIncoming())
        m_type = Deactivated;
    VString name;
    const int consumed = DecodeString(text, 6, name);
    setAppName(name);
    return 5 + consumed;
}

void QXA_AppActivation::expandName(const TLocalVariables& locals, TGlobalTranslateParams* globals,
                                   VString& expanded, VStringList& warnings) const
{
    expandName(m_name, m_hasVariables, locals, globals, expanded, warnings);
}

void QXA_AppActivation::expandName(const VString& name, int hasVariables, const TLocalVariables& locals,
                                   TGlobalTranslateParams* globals, VString& expanded, VStringList& warnings)
{
    if (!hasVariables || !globals) {
        expanded = name;
        return;
    }
    expanded = FormatVariables(name, locals, globals->globals, &warnings);
}

int QXA_AppActivation::matches(TIncomingActionParams& params)
{
    if (m_name.isEmpty() || params.text == nullptr || params.text[0] == 0)
        return 0;
    const VString eventName(params.text);
    VString name;
    VStringList warnings;
    expandName(params.locals, params.globalParams, name, warnings);
    if (warnings.getCount() > 0) {
        if (appIncomingLogOn(params)) {
            params.globalParams->LogIn(
                VString::format("Error parsing target application name '%s':", m_name.c_str()), params, 1);
            for (int i = 0; i < warnings.getCount(); ++i)
                params.globalParams->Log(" " + warnings[i]);
        }
        return 0;
    }
    const bool matchNow = eventName == name || (m_hasWildcards && eventName.matches(name));
    int fired = 0;
    if (matchNow && !m_wasActive.load()) {
        m_wasActive.store(1);
        fired = m_type == Activated;
    } else if (!matchNow && m_wasActive.load()) {
        m_wasActive.store(0);
        fired = m_type == Deactivated;
    }
    if (fired && appIncomingLogOn(params))
        params.globalParams->LogIn(getDisplayTextWithAppName(m_type == Activated ? eventName : name), params, 0);
    return fired;
}

int QXA_AppActivation::execute(_TOutgoingActionParams& params)
{
    const bool logging = appOutgoingLogOn(params);
    // The dispatcher runs a private copy of the installed action (TUnlockedRun): no editor
    // changes these fields during the run.
    const VString rawName = m_name;
    const int hasVariables = m_hasVariables;
    const int hasWildcards = m_hasWildcards;
    const VString displayText = logging ? getDisplayText() : VString();
    if (rawName.isEmpty())
        return 0;
    TGlobalTranslateParams* globals = params.globalParams;
    static const TLocalVariables noLocals = {};
    VString name;
    VStringList warnings;
    expandName(rawName, hasVariables, params.locals ? *params.locals : noLocals, globals, name, warnings);
    if (warnings.getCount() > 0) {
        if (logging) {
            globals->LogOut(VString::format("Error parsing target application name '%s':", rawName.c_str()),
                            ttActiveApplication, params, 1);
            for (int i = 0; i < warnings.getCount(); ++i)
                globals->Log(" " + warnings[i]);
        }
        return 0;
    }
    QXA_AppActivationTracker& tracker = _globalQXA_AppActivationTracker;
    // Looks the name up among the running applications and remembers what it found.
    auto lookUp = [&]() -> void* {
        void* found = Vesk::getApplicationHandleFromName(name, false, hasWildcards != 0);
        if (!found) {
            if (logging)
                globals->LogOut("cannot find app: " + name, ttActiveApplication, params, 0);
            return nullptr;
        }
        tracker.setApplicationHandle(Vesk::getApplicationNameByHandle(found), found);
        return found;
    };
    void* handle = tracker.getHandle(name, 0, hasWildcards);
    const bool fromMap = handle != nullptr;
    if (!handle && !(handle = lookUp()))
        return 0;
    bool activated = Vesk::activateApplicationByHandle(handle);
    if (!activated && fromMap) {
        // The application may have quit and started anew under another handle.
        void* stale = handle;
        tracker.removeApplicationHandle(VString(), stale);
        if (!(handle = lookUp()))
            return 0;
        activated = Vesk::activateApplicationByHandle(handle);
    }
    if (!activated) {
        if (logging)
            globals->LogOut("cannot activate app: " + name, ttActiveApplication, params, 0);
        return 0;
    }
    if (logging)
        globals->LogOut(displayText, ttActiveApplication, params, 0);
    return 1;
}

// ---- Registration ----

void RegisterAppActivationActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterTransAction(_tagTTransActionDescriptor{static_cast<int>(sizeof(_tagTTransActionDescriptor)),
                                                   AppActivationMagic, &QXA_AppActivation::CreateProc,
                                                   ttActiveApplication, 3});
}

namespace {
struct AppActivationAction_Initializer {
    AppActivationAction_Initializer() { RegisterAppActivationActionKind(); }
} appActivationActionInitializer;
}  // namespace

}  // namespace Tr
