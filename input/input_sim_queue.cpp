// The key simulator's platform-independent half: the held-modifier bookkeeping, the queue of
// delayed key events with its "KeyQueue" thread, and the character-to-key table.
#include <atomic>
#include <mutex>

#include "input/input_sim.h"
#include "model/TrProjectServices.h"

namespace Tr {

using Vesk::VString;

namespace {
std::atomic<KeySimManager*> g_keySim{nullptr};
std::atomic<TextKeyManager*> g_textKeys{nullptr};

constexpr int kIdleRoundsBeforeEnd = 20;

// The generic key of each modifier group, in the order sendModifiers sends them.
struct GroupKey {
    uint32_t group;
    uint32_t generic;
    uint16_t vk;
    uint16_t scan;
    uint32_t extended;
};
constexpr GroupKey kGroupKeys[] = {
    {VModifier::kShiftGroup, VModifier::Shift, 16, 0x2A, 0},
    {VModifier::kCtrlGroup, VModifier::Ctrl, 17, 0x1D, 0},
    {VModifier::kAltGroup, VModifier::Alt, 18, 0x38, 0},
    {VModifier::kWindowsGroup, VModifier::Windows, 91, 0x5B, KeySimManager::kFlagExtended},
    {VModifier::Fn, VModifier::Fn, 147, 0, 0},
};

uint32_t groupOfBit(uint32_t bit) {
    if (bit & VModifier::kShiftGroup)
        return VModifier::kShiftGroup;
    if (bit & VModifier::kCtrlGroup)
        return VModifier::kCtrlGroup;
    if (bit & VModifier::kAltGroup)
        return VModifier::kAltGroup;
    if (bit & VModifier::kWindowsGroup)
        return VModifier::kWindowsGroup;
    return 0;
}
}  // namespace

// ---- Key queue -----------------------------------------------------------------------------

KeyQueue::KeyQueue() : Vesk::VThread(0, VString("KeyQueue")) {
    setStackSize(128 * 1024);
    m_lastScheduled = now();
}

KeyQueue::~KeyQueue() {
    reset();
    Kill();
}

uint32_t KeyQueue::now() const {
    return m_frozen.load() ? m_frozenNow.load() : Vesk::getMilliTime();
}

int KeyQueue::compareDue(KeyQueueEvent* a, KeyQueueEvent* b) {
    const int32_t difference = static_cast<int32_t>(a->dueTime - b->dueTime);
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

void KeyQueue::addMessage(KeyQueueEvent* event) {
    if (!event)
        return;
    Vesk::VLockHolder hold(m_lock);
    const uint32_t current = now();
    if (static_cast<int32_t>(event->dueTime - current) < 0)
        event->dueTime = current;
    if (static_cast<int32_t>(m_lastScheduled - event->dueTime) < 0)
        m_lastScheduled = event->dueTime;
    m_events.add(event);
    if (isActive() && !isTerminated()) {
        Notify();
        return;
    }
    // A body that asked for its own end may still be on its way out: wait until it has gone
    // before starting the next one, or two bodies would run on the one object. The leaving
    // body never takes the lock again, so waiting under it cannot deadlock.
    if (isActive())
        waitFor();
    m_threadStarts.fetch_add(1);
    Start();
}

void KeyQueue::stop() {
    reset();
    Kill();
}

void KeyQueue::reset() {
    Vesk::VLockHolder hold(m_lock);
    while (KeyQueueEvent* event = m_events.removeFirst())
        delete event;
    m_lastScheduled = now();
}

int KeyQueue::getCount() {
    Vesk::VLockHolder hold(m_lock);
    return m_events.getCount();
}

uint32_t KeyQueue::getLastScheduled() {
    Vesk::VLockHolder hold(m_lock);
    return m_lastScheduled;
}

int KeyQueue::dispatch() {
    KeyQueueEvent* event = nullptr;
    {
        Vesk::VLockHolder hold(m_lock);
        KeyQueueEvent* first = m_events.getFirst();
        if (!first)
            return -1;
        const int32_t wait = static_cast<int32_t>(first->dueTime - now());
        if (wait > 0)
            return wait;
        event = m_events.removeFirst();
    }
    // Sent outside the lock: the platform's send may take its time, and senders on other
    // threads must still be able to queue meanwhile.
    m_owner->sendKeyEvent(event->vk, event->scan, event->flags, event->kind, event->value,
                                            event->window, 0);
    delete event;
    return 0;
}

void KeyQueue::Execute() {
    int idleRounds = 0;
    while (!isTerminated()) {
        int wait = 1000;
        if (getCount() > 0) {
            int result;
            do {
                result = dispatch();
            } while (result == 0 && !isTerminated());
            wait = result > 0 ? result : 1000;
            idleRounds = 0;
        } else {
            if (idleRounds >= kIdleRoundsBeforeEnd) {
                Vesk::VLockHolder hold(m_lock);
                if (m_events.getCount() == 0) {
                    Terminate();
                    return;
                }
            }
            wait = m_idleRoundMs.load();
            ++idleRounds;
        }
        getNotifyEvent().WaitMs(wait);
    }
}

void KeyQueue::freezeClockForTesting(uint32_t current) {
    m_frozenNow.store(current);
    m_frozen.store(1);
}

void KeyQueue::advanceClockForTesting(uint32_t ms) {
    m_frozenNow.fetch_add(ms);
    Notify();
}

void KeyQueue::thawClockForTesting() {
    m_frozen.store(0);
    Notify();
}

void KeyQueue::setIdleRoundMsForTesting(int ms) { m_idleRoundMs.store(ms > 0 ? ms : 1000); }

int KeyQueue::threadStartsForTesting() { return m_threadStarts.load(); }

// ---- Key simulator -------------------------------------------------------------------------

KeySimManager::KeySimManager() { m_queue.m_owner = this; }

void KeySimManager::shutDownSimulation() {
    KeySimManager* self = this;
    g_keySim.compare_exchange_strong(self, nullptr);
    m_queue.stop();
}

KeySimManager::~KeySimManager() {
    shutDownSimulation();
    Vesk::VLockHolder hold(m_heldLock);
    m_windowModifiers.clear();
    for (int i = 0; i < m_heldKeys.getCount(); ++i)
        delete m_heldKeys[i];
    m_heldKeys.clear();
}

void KeySimManager::registerInstance() { g_keySim.store(this); }

int KeySimManager::isInstanceAllocated() { return g_keySim.load() != nullptr; }

KeySimManager* KeySimManager::currentInstance() { return g_keySim.load(); }

bool KeySimManager::sendKeyEvent(uint16_t vk, uint16_t scan, uint32_t flags, KeySimPriority kind, int32_t value,
                                 const VString& window, int delay) {
    if (delay != 0) {
        auto* event = new KeyQueueEvent();
        event->vk = vk;
        event->scan = scan;
        event->flags = flags;
        event->kind = kind;
        event->value = value;
        event->window = window;
        // Spaced one delay after the last scheduled event, so a burst keeps its rhythm.
        event->dueTime = m_queue.getLastScheduled() + static_cast<uint32_t>(delay);
        m_queue.addMessage(event);
        return true;
    }
    if (!sendKeyEventImpl(vk, scan, flags, kind, value, window))
        return false;
    noteSent(vk, scan, flags, kind, window);
    return true;
}

void KeySimManager::noteSent(uint16_t vk, uint16_t scan, uint32_t flags, KeySimPriority kind,
                             const VString& window) {
    const bool release = (flags & kFlagRelease) != 0;
    const uint32_t bit = kind <= KSP_SCANCODE ? VModifier::vkToModifier(vk) : 0;
    const bool heldKey = (flags & kFlagHold) && !release;
    if (!bit && !heldKey && !(release && m_heldKeyCount.load() > 0))
        return;  // hot path: an ordinary key changes no record
    Vesk::VLockHolder hold(m_heldLock);
    if (bit) {
        uint32_t* set = &m_heldModifiers;
        if (window.isNotEmpty()) {
            int added = 0;
            set = &m_windowModifiers.getElementOrAdd(window, added)->value;
        }
        *set = release ? (*set & ~bit) : (*set | bit);
    }
    if (heldKey) {
        m_heldKeys.add(new HeldKey{vk, scan, flags & kFlagExtended, kind, window});
        m_heldKeyCount.store(m_heldKeys.getCount());
    } else if (release) {
        for (int i = m_heldKeys.getCount() - 1; i >= 0; --i) {
            HeldKey* key = m_heldKeys[i];
            if (key->vk == vk && key->scan == scan && key->kind == kind && key->window.equals(window)) {
                delete key;
                m_heldKeys.remove(i, 1);
                m_heldKeyCount.store(m_heldKeys.getCount());
                break;
            }
        }
    }
}

bool KeySimManager::sendModifiers(uint32_t bits, uint32_t& sent, int release, const VString& window, int delay) {
    sent = 0;
    bool ok = true;
    for (const GroupKey& key : kGroupKeys) {
        if (!(bits & key.group))
            continue;
        if (!release && (getHeldModifiers(window) & key.group))
            continue;
        const uint32_t flags = key.extended | (release ? kFlagRelease : 0);
        if (sendKeyEvent(key.vk, key.scan, flags, KSP_VK, 0, window, delay)) {
            sent |= key.generic;
        } else {
            ok = false;
            if (key.generic == VModifier::Fn)
                return false;
        }
    }
    return ok;
}

uint32_t KeySimManager::getHeldModifiers(const VString& window) {
    Vesk::VLockHolder hold(m_heldLock);
    if (window.isEmpty())
        return m_heldModifiers;
    auto* element = m_windowModifiers.getElement(window);
    return element ? element->value : 0;
}

bool KeySimManager::isModifierDown(uint32_t bit, const VString& window) {
    const uint32_t held = getHeldModifiers(window);
    return (held & bit) != 0 || (held & groupOfBit(bit)) != 0;
}

bool KeySimManager::isShiftDown(const VString& window) { return (getHeldModifiers(window) & VModifier::kShiftGroup) != 0; }
bool KeySimManager::isCtrlDown(const VString& window) { return (getHeldModifiers(window) & VModifier::kCtrlGroup) != 0; }
bool KeySimManager::isAltDown(const VString& window) { return (getHeldModifiers(window) & VModifier::kAltGroup) != 0; }
bool KeySimManager::isWindowsDown(const VString& window) {
    return (getHeldModifiers(window) & VModifier::kWindowsGroup) != 0;
}
bool KeySimManager::isHankakuDown(const VString& window) { return (getHeldModifiers(window) & VModifier::Hankaku) != 0; }
bool KeySimManager::isFnDown(const VString& window) { return (getHeldModifiers(window) & VModifier::Fn) != 0; }

void KeySimManager::clearQueue() { m_queue.reset(); }

namespace {
// A project that closes leaves no delayed key of its translators waiting. Never freed: a
// project may close while static objects are torn down.
class KeySimProjectService : public TProjectServiceListener {
public:
    KeySimProjectService() { ProjectServices::addListener(this); }
    void onProjectClosed(TPresetHandler*) override { KeySimManager::instance()->clearQueue(); }
};
[[maybe_unused]] KeySimProjectService& keySimProjectService = *new KeySimProjectService();
}  // namespace

bool KeySimManager::releaseAllHeld() {
    m_queue.reset();
    // Taken out under the lock and released outside it: the sends update the records again.
    Vesk::VList<HeldKey*> keys;
    {
        Vesk::VLockHolder hold(m_heldLock);
        for (int i = 0; i < m_heldKeys.getCount(); ++i)
            keys.add(m_heldKeys[i]);
        m_heldKeys.clear();
        m_heldKeyCount.store(0);
    }
    bool ok = true;
    for (int i = keys.getCount() - 1; i >= 0; --i) {
        HeldKey* key = keys[i];
        ok &= sendKeyEvent(key->vk, key->scan, key->flags | kFlagRelease, key->kind, 0, key->window, 0);
        delete key;
    }
    // The modifiers still down once the held keys (modifiers among them) are released.
    Vesk::VList<VString> windows;
    Vesk::VList<uint32_t> windowSets;
    uint32_t global;
    {
        Vesk::VLockHolder hold(m_heldLock);
        global = m_heldModifiers;
        for (Vesk::VMap<VString, uint32_t>::Iterator it(m_windowModifiers); it.getElement(); it.next()) {
            windows.add(it.getElement()->key);
            windowSets.add(it.getElement()->value);
        }
    }
    auto releaseSet = [&](uint32_t set, const VString& window) {
        for (uint32_t bit = VModifier::LWindows; bit != 0; bit >>= 1) {
            if (!(set & bit))
                continue;
            const int vk = VModifier::modifierToVK(bit);
            if (vk == 0)
                continue;
            int32_t extended = 0;
            const uint16_t scan = VVirtualKeys::mapVKtoScanCode(vk, &extended);
            ok &= sendKeyEvent(static_cast<uint16_t>(vk), scan, (extended ? kFlagExtended : 0) | kFlagRelease,
                               KSP_VK, 0, window, 0);
        }
    };
    releaseSet(global, VString());
    for (int i = 0; i < windows.getCount(); ++i)
        releaseSet(windowSets[i], windows[i]);
    Vesk::VLockHolder hold(m_heldLock);
    m_heldModifiers = 0;
    m_windowModifiers.clear();
    return ok;
}

void KeySimManager::queueForTesting(uint16_t vk, int delayMs) {
    // Straight into the list, without the thread that would send it.
    auto* event = new KeyQueueEvent();
    event->vk = vk;
    event->dueTime = m_queue.now() + static_cast<uint32_t>(delayMs);
    Vesk::VLockHolder hold(m_queue.m_lock);
    m_queue.m_events.add(event);
}

// ---- Character-to-key table ------------------------------------------------------------------

namespace {
// Key events replaced in the character-to-key table: a thread typing at that moment may still
// use one, so they live until the table itself goes (a few hundred per layout change).
std::mutex g_retiredKeysMutex;
Vesk::VList<TKeyEvent*>* g_retiredKeys = nullptr;  // guarded by g_retiredKeysMutex

void retireKeyEvent(TKeyEvent* event) {
    if (!event)
        return;
    std::lock_guard<std::mutex> hold(g_retiredKeysMutex);
    if (!g_retiredKeys)
        g_retiredKeys = new Vesk::VList<TKeyEvent*>();
    g_retiredKeys->add(event);
}

void freeRetiredKeyEvents() {
    std::lock_guard<std::mutex> hold(g_retiredKeysMutex);
    if (!g_retiredKeys)
        return;
    g_retiredKeys->clearAndDelete();
    delete g_retiredKeys;
    g_retiredKeys = nullptr;
}
}  // namespace

TextKeyMapEntry::~TextKeyMapEntry() { delete m_key.load(); }

void TextKeyMapEntry::set(uint32_t character, uint32_t modifierWord, TKeyEvent* keyEvent) {
    TKeyEvent* old = m_key.exchange(keyEvent);
    if (old != keyEvent)
        retireKeyEvent(old);
    m_character.store(character, std::memory_order_relaxed);
    m_word.store(modifierWord, std::memory_order_release);
}

void TextKeyMapEntry::invalidate() {
    retireKeyEvent(m_key.exchange(nullptr));
    m_word.store(0, std::memory_order_release);
}

namespace {
uint32_t groupOfModifierKey(int vk) {
    switch (vk) {
    case 16: case 160: case 161: return VModifier::kShiftGroup;
    case 17: case 162: case 163: return VModifier::kCtrlGroup;
    case 18: case 164: case 165: return VModifier::kAltGroup;
    case 91: case 92: return VModifier::kWindowsGroup;
    case 147: return VModifier::Fn;
    default: return 0;
    }
}
}  // namespace

bool TextKeyMapEntry::hasModifier(const TKeyEvent& key) const {
    return (getModifiers() & groupOfModifierKey(key.getVK())) != 0;
}

bool TextKeyMapEntry::hasModifier(const TKeyData& key) const {
    return (getModifiers() & groupOfModifierKey(key.virtualKey)) != 0;
}

VString TextKeyMapEntry::toString() const {
    const VString modifiers = VModifier::modifiersToString(getModifiers());
    const unsigned int units[2] = {getCharacter(), 0};
    const VString character(units, 1);
    if (const TKeyEvent* key = getKeyEvent())
        return VString::format("KeyMapEntry: %s '%s' [%s]", modifiers.c_str(), character.c_str(),
                               key->toString(0).c_str());
    return VString::format("KeyMapEntry: %s '%s'", modifiers.c_str(), character.c_str());
}

TextKeyManager::TextKeyManager() {
    // The characters of the inline entries are fixed, so get() never writes them.
    for (uint32_t i = 0; i < 96; ++i)
        m_ascii[i].m_character.store(32 + i, std::memory_order_relaxed);
}

TextKeyManager::~TextKeyManager() {
    TextKeyManager* self = this;
    g_textKeys.compare_exchange_strong(self, nullptr);
    m_others.clearAndDeleteValues();
    freeRetiredKeyEvents();
}

void TextKeyManager::registerInstance() { g_textKeys.store(this); }

int TextKeyManager::isInstanceAllocated() { return g_textKeys.load() != nullptr; }

TextKeyManager* TextKeyManager::currentInstance() { return g_textKeys.load(); }

TextKeyMapEntry* TextKeyManager::get(uint32_t character) {
    // Hot path for printable ASCII: no lock, no lookup, no allocation.
    if (character >= 32 && character <= 127) {
        return &m_ascii[character - 32];
    }
    Vesk::VLockHolder hold(m_lock);
    int added = 0;
    auto* element = m_others.getElementOrAdd(character, added);
    if (!element->value) {
        element->value = new TextKeyMapEntry();
        element->value->m_character.store(character, std::memory_order_relaxed);
    }
    return element->value;
}

TextKeyMapEntry* TextKeyManager::getEntryLocked(uint32_t character) {
    TextKeyMapEntry* entry = get(character);
    if (!entry->getKeyEvent() && !entry->isLookedUp()) {
        entry->m_word.store(0, std::memory_order_release);
        createEntry(character, entry);
        entry->m_word.fetch_or(TextKeyMapEntry::kLookedUp, std::memory_order_acq_rel);
    }
    return entry;
}

TextKeyMapEntry* TextKeyManager::getEntry(uint32_t character) {
    Vesk::VLockHolder hold(m_lock);
    return getEntryLocked(character);
}

void TextKeyManager::freeRetiredKeyEventsForTesting() { freeRetiredKeyEvents(); }

void TextKeyManager::set(TextKeyMapEntry* entry, uint32_t character, uint32_t modifierWord, TKeyEvent* keyEvent) {
    if (entry)
        entry->set(character, modifierWord, keyEvent);
}

void TextKeyManager::invalidate() {
    Vesk::VLockHolder hold(m_lock);
    for (auto& entry : m_ascii)
        entry.invalidate();
    for (Vesk::VMap<uint32_t, TextKeyMapEntry*>::Iterator it(m_others); it.getElement(); it.next())
        it.getElement()->value->invalidate();
}

}  // namespace Tr
