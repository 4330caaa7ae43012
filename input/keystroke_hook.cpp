#include "input/keystroke_hook.h"

#include "engine/TrEngine.h"
#include "model/TrParams.h"
#include "model/TrTransMsg.h"
#include "system/Utils.h"
#include "system/vclasses.h"

namespace Tr {

namespace {
// Deliveries the calling thread is inside: a decision made from inside a delivery (a key whose
// translator changes a project) must not wait for itself.
thread_local int keystrokeHookDeliveriesHere = 0;

constexpr const char* SKeystrokeRegisterError = "Error registering keystroke incoming action.";
constexpr const char* SKeystrokeCaptureNotAvailable =
    "Global keystroke capture not available. To enable it, go to System Preferences, Universal Access, and "
    "check 'access for assistive devices'.";
}  // namespace

GlobalKeystrokeHookManager::GlobalKeystrokeHookManager() { m_lastPress.invalidate(); }

GlobalKeystrokeHookManager::~GlobalKeystrokeHookManager()
{
    UnregisterGlobalPresetChangeListener(this);
    m_engine.store(nullptr);
    waitForDeliveries();
    // At teardown the capture may be gone already; it must not be made again for a stop.
    if (m_started.load() && MsgCaptureManager::IsInstanceAllocated())
        MsgCaptureManager::instance()->stop(MsgCaptureManager::KEYBOARD, static_cast<MsgCapture_KeyListener*>(this));
}

void GlobalKeystrokeHookManager::OnProjectLoaded(TPresetHandler* project) { decideToStartStopGlobalHook(project); }

void GlobalKeystrokeHookManager::OnProjectClosed(TPresetHandler* project) { forgetProject(project); }

void GlobalKeystrokeHookManager::OnProjectPresetListChange(TPresetHandler* project)
{
    decideToStartStopGlobalHook(project);
}

void GlobalKeystrokeHookManager::OnPresetTranslatorListChange(TPresetHandler* project, TTransList*)
{
    decideToStartStopGlobalHook(project);
}

void GlobalKeystrokeHookManager::OnTranslatorActionChange(TPresetHandler* project, TTransList*, TTransMsg*)
{
    decideToStartStopGlobalHook(project);
}

void GlobalKeystrokeHookManager::OnProjectInstanceDestroyed(TPresetHandler* project) { forgetProject(project); }

void GlobalKeystrokeHookManager::forgetProject(TPresetHandler* project)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_projects.remove(project);
    }
    decideToStartStopGlobalHook(nullptr);
}

int GlobalKeystrokeHookManager::getKnownProjectCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_projects.getCount();
}

void GlobalKeystrokeHookManager::decideToStartStopGlobalHook(TPresetHandler* project)
{
    TTransEngine* old = nullptr;
    TTransEngine* engine = nullptr;
    {
        // The usage counts are read under the lock: a project leaves the list (under the lock)
        // before it is destroyed, so every project asked here is alive.
        std::lock_guard<std::mutex> hold(m_lock);
        if (project != nullptr && m_projects.indexOf(project) < 0)
            m_projects.add(project);
        bool wanted = false;
        if (m_projects.getCount() > 0) {
            engine = m_projects[0]->GetParentEngine();
            for (int i = 0; i < m_projects.getCount() && !wanted; ++i)
                wanted = m_projects[i]->getInActionTypeUsage(ttKeystroke) > 0;
        }
        old = m_engine.exchange(engine);
        if (old != engine)
            m_session.fetch_add(1);
        m_wanted = wanted;
        ++m_wish;
    }
    if (old != nullptr && old != engine)
        waitForDeliveries();
    applyWish();
}

void GlobalKeystrokeHookManager::applyWish()
{
    for (;;) {
        bool wanted;
        unsigned wish;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            wanted = m_wanted;
            wish = m_wish;
        }
        if (wanted)
            startKeyboardHook();
        else
            stopKeyboardHook();
        std::lock_guard<std::mutex> hold(m_lock);
        // A decision made meanwhile may have been applied before this one: apply the newest
        // once more, so that the last word wins whatever the order of the threads.
        if (wish == m_wish)
            return;
    }
}

void GlobalKeystrokeHookManager::startKeyboardHook()
{
    MsgCaptureManager* capture = MsgCaptureManager::instance();
    // Registering twice changes nothing, so a race of two starts is harmless; the flag only
    // reports the outcome.
    if (capture->start(MsgCaptureManager::KEYBOARD, static_cast<MsgCapture_KeyListener*>(this))) {
        if (!m_started.exchange(true))
            m_session.fetch_add(1);
        return;
    }
    m_started.store(false);
    if (!m_failureReported.exchange(true))
        ErrorMessage(isAssistiveDeviceAccessEnabled() ? SKeystrokeRegisterError : SKeystrokeCaptureNotAvailable);
}

void GlobalKeystrokeHookManager::stopKeyboardHook()
{
    MsgCaptureManager::instance()->stop(MsgCaptureManager::KEYBOARD, static_cast<MsgCapture_KeyListener*>(this));
    m_started.store(false);
}

void GlobalKeystrokeHookManager::waitForDeliveries()
{
    while (m_deliveries.load(std::memory_order_seq_cst) > keystrokeHookDeliveriesHere)
        Vesk::sleepMillis(1);
}

// Hot path: every captured key while a project has keystroke triggers.
void GlobalKeystrokeHookManager::OnGlobalKey(const TKeyData& key)
{
    // Counted before the engine is read: a decision that replaced the engine after the count
    // sees it and waits; one that replaced it before is seen here.
    m_deliveries.fetch_add(1, std::memory_order_seq_cst);
    ++keystrokeHookDeliveriesHere;
    TTransEngine* engine = m_engine.load(std::memory_order_seq_cst);
    bool pass = engine != nullptr;
    if (pass) {
        const unsigned session = m_session.load();
        if (session != m_lastPressSession) {
            m_lastPressSession = session;
            m_lastPress.invalidate();
        }
        if (!key.down) {
            m_lastPress.invalidate();
        } else if (m_lastPress.virtualKey != 0xFFFF) {
            // A press equal to the remembered one is the same key reported twice; auto-repeats
            // carry the repeat flag and differ.
            pass = !m_lastPress.equals(key);
        } else {
            m_lastPress = key;
        }
    }
    if (pass) {
        TIncomingActionParams params;
        ClearIncomingActionParams(params);
        params.type = ttKeystroke;
        params.context = 2;
        params.key = key;
        engine->HandleIncomingAction(params);
    }
    --keystrokeHookDeliveriesHere;
    m_deliveries.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace Tr
