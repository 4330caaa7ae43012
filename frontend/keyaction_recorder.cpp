#include "frontend/keyaction_recorder.h"

#include <cstring>
#include <utility>

#include "engine/qx_event_queue.h"
#include "engine/qx_gui_callbacks.h"
#include "frontend/qx_highlevel.h"
#include "input/qxa_keystroke.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"

namespace Tr {

KeyActionKeyListener* keyActionKeyListener = nullptr;

namespace {

// Serialises the natives' starts and stops, and guards keyActionKeyListener. Never taken on the
// capture's thread, so it may be held while the capture starts or stops.
std::mutex keyRecorderNativesLock;

// A listener that an action still lists although it left that action (the action had left its
// place: its project was closing, or its editor replaced it while a queued run kept it). The
// action tells it when it goes, so it is never deleted, only kept here for the next recording.
// Guarded by keyRecorderNativesLock.
KeyActionKeyListener* keyRecorderKept = nullptr;

// Deletes a listener that no action lists any more, keeps the other, its capture stopped as
// its destructor would.
void keyRecorderRetire(KeyActionKeyListener* listener)
{
    if (!listener->isListedByAnAction()) {
        delete listener;
        return;
    }
    if (MsgCaptureManager::IsInstanceAllocated())
        MsgCaptureManager::instance()->stop(MsgCaptureManager::KEYBOARD, static_cast<MsgCapture_KeyListener*>(listener));
    keyRecorderKept = listener;
}

constexpr int kVKBackspace = 8;
constexpr int kVKTab = 9;
constexpr int kVKSpace = 32;

MsgCaptureManager* keyRecorderCapture() { return MsgCaptureManager::instance(); }

}  // namespace

KeyActionKeyListener::~KeyActionKeyListener()
{
    leave();
    // At teardown the capture may be gone already; it must not be made again for a stop.
    if (MsgCaptureManager::IsInstanceAllocated())
        keyRecorderCapture()->stop(MsgCaptureManager::KEYBOARD, static_cast<MsgCapture_KeyListener*>(this));
}

void KeyActionKeyListener::startCapture(TTransKeyAction* action)
{
    if (action == nullptr)
        return;
    std::lock_guard<std::mutex> natives(keyRecorderNativesLock);
    if (keyActionKeyListener == nullptr)
        keyActionKeyListener = keyRecorderKept ? std::exchange(keyRecorderKept, nullptr) : new KeyActionKeyListener;
    KeyActionKeyListener* listener = keyActionKeyListener;
    if (listener->getWatchedAction() != action)
        listener->leave();
    listener->watch(action);
    keyRecorderCapture()->start(MsgCaptureManager::KEYBOARD, static_cast<MsgCapture_KeyListener*>(listener));
}

void KeyActionKeyListener::stopCapture(TTransKeyAction* action)
{
    std::lock_guard<std::mutex> natives(keyRecorderNativesLock);
    KeyActionKeyListener* listener = keyActionKeyListener;
    if (listener == nullptr)
        return;
    if (action != nullptr && listener->getWatchedAction() == action) {
        listener->leave();
        // Waits for a key being delivered to the listener; after it no key reaches it.
        keyRecorderCapture()->stop(MsgCaptureManager::KEYBOARD, static_cast<MsgCapture_KeyListener*>(listener));
    }
    if (listener->getWatchedAction() == nullptr) {
        keyActionKeyListener = nullptr;
        keyRecorderRetire(listener);
    }
}

void KeyActionKeyListener::stopAll()
{
    std::lock_guard<std::mutex> natives(keyRecorderNativesLock);
    KeyActionKeyListener* listener = keyActionKeyListener;
    keyActionKeyListener = nullptr;
    if (listener == nullptr)
        return;
    // Leaves the action, then stops the capture, which waits for a key being delivered.
    listener->leave();
    if (MsgCaptureManager::IsInstanceAllocated())
        keyRecorderCapture()->stop(MsgCaptureManager::KEYBOARD, static_cast<MsgCapture_KeyListener*>(listener));
    keyRecorderRetire(listener);
}

TTransKeyAction* KeyActionKeyListener::getWatchedAction() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_action;
}

void KeyActionKeyListener::watch(TTransKeyAction* action)
{
    // The owners are read on the front end's thread, which is the one that changes them.
    TTransMsg* translator = action->getOwner();
    TTransList* preset = translator ? translator->getOwner() : nullptr;
    TPresetHandler* project = preset ? preset->getOwner() : nullptr;
    TStructureWriteLock structure(project);
    std::lock_guard<std::mutex> hold(m_lock);
    m_action = action;
    m_translator = translator;
    m_preset = preset;
    m_project = project;
    m_incoming = action->isIncoming() ? 1 : 0;
    m_modifiersCleared = 0;
    // The action's listener list is read when it is destroyed, under this lock or after its
    // preset left the project.
    action->addListener(this);
}

void KeyActionKeyListener::leave()
{
    TPresetHandler* project;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_action == nullptr)
            return;
        project = m_project;
    }
    TStructureWriteLock structure(project);
    std::lock_guard<std::mutex> hold(m_lock);
    // An action of a closing project is deleted outside the lock: it is only forgotten, and its
    // destroy notice finds nothing to do.
    if (m_action != nullptr && m_project == project && watchedIsInPlace())
        m_action->removeListener(this);
    else if (m_action != nullptr)
        m_listedByAnAction = true;
    m_action = nullptr;
    m_translator = nullptr;
    m_preset = nullptr;
    m_project = nullptr;
}

void KeyActionKeyListener::onActionDestroyed(TTransAction* action)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (action == nullptr || action != m_action)
        return;
    action->removeListener(this);
    m_action = nullptr;
    m_translator = nullptr;
    m_preset = nullptr;
    m_project = nullptr;
}

bool KeyActionKeyListener::watchedIsInPlace() const
{
    if (m_project == nullptr)
        return true;
    // Pointers are compared before they are followed: each one is followed only once its owner,
    // known to be alive, still lists it.
    return m_project->indexOf(m_preset) >= 0 && m_preset->indexOf(m_translator) >= 0 &&
           m_translator->GetAction(m_incoming) == m_action;
}

// Hot path: every key while recording. Keys are rare (typed by a person), so the structure
// lock taken per key costs nothing that matters.
void KeyActionKeyListener::OnGlobalKey(const TKeyData& key)
{
    TTransKeyAction* action;
    TPresetHandler* project;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        action = m_action;
        project = m_project;
    }
    if (action == nullptr)
        return;
    TTransList* preset;
    TTransMsg* translator;
    {
        // The structure lock before our own: the front end deletes actions under it and their
        // destroy notice takes our lock.
        TStructureWriteLock structure(project);
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_action != action || m_project != project || !watchedIsInPlace())
            return;
        if (!recordKey(*action, key))
            return;
        preset = m_preset;
        translator = m_translator;
    }
    // Told after the lock is released: a project listener may start or stop the capture, which
    // this thread holds already (its lock is re-entrant). The preset and translator are only
    // named: no listener reads them, and holding them here would move their deletion, when the
    // project closes meanwhile, onto the capture's thread.
    if (QXHighLevel* facade = QXHighLevel::existingInstance())
        facade->getEventQueue().getCallbacks().enqueue(qvFrontEnd, 0, 0, 0, 0, 0);
    if (project != nullptr)
        project->FireTranslatorActionChange(preset, translator);
}

bool KeyActionKeyListener::recordKey(TTransKeyAction& action, const TKeyData& key)
{
    const TTransKeyActionType type = action.GetKeyType();
    const int vk = key.virtualKey;
    if (type == tkShortcut && m_modifiersCleared == 0 && VModifier::vkToModifier(vk) != 0) {
        m_modifiersCleared = 1;
        action.setShortcutModifiers(0);
    }
    const bool pending = action.GetKeySequence().isModifierPending();
    bool add = true;
    if (vk == kVKBackspace && !pending) {
        if (!key.down)
            return false;
        action.removeLast();
        add = false;
    } else {
        if (vk == kVKTab && !(pending && (type != tkShortcut || m_modifiersCleared != 0)))
            return false;
        if (key.repeat)
            return false;
        if (type == tkKeyDown || type == tkKeyUp) {
            if (!key.down)
                add = false;
            else
                action.SetKeySequence(nullptr);
        } else if (type == tkText) {
            const char* name = VVirtualKeys::GetVKKeyNameText(vk);
            const bool typed = name == nullptr || std::strlen(name) <= 1 || vk == kVKSpace;
            if (typed && key.unicodeChar >= 32) {
                if (key.down)
                    action.addKeyEvent(TKeyEvent::createFromTextChar(key.unicodeChar));
                add = false;
            }
        }
    }
    if (add) {
        TKeyData stored = key;
        // The left-hand modifier keys are stored as the generic ones, as the editor shows them.
        if (vk == 160)
            stored.virtualKey = 16;
        else if (vk == 164)
            stored.virtualKey = 18;
        else if (vk == 162)
            stored.virtualKey = 17;
        action.addKeyData(stored);
    }
    if (type == tkText)
        action.removeRedundantModifiers();
    else if (type == tkShortcut)
        action.setShortcutModifiers(action.getShortcutModifiers(1));
    return true;
}

}  // namespace Tr
