#include "input/qxa_keystroke.h"

#include <memory>

#include "base/vxml.h"
#include "input/keystroke_hook.h"
#include "model/TrParams.h"
#include "system/appsettings.h"
#include "system/exception.h"

namespace Tr {

using Vesk::VString;
using Vesk::VXmlElement;

namespace {

constexpr const char* KeyActionMagic1 = "KAM1";
constexpr const char* KeyActionMagic2 = "KAM2";
constexpr const char* KeyActionMagic3 = "KAM3";
constexpr const char* KeyActionXmlName = "KeyStrokes";

constexpr const char* SUndefinedKeyActionType = "Undefined type of Key Action";
constexpr const char* SIllegalKeyRepeatValues = "Illegal key repeat values";
constexpr const char* SKeystrokeTypeNotSupported = "Keystroke type note supported: '%s'";
constexpr const char* SInjectingNotSupported = "injecting keystrokes is not supported on this OS.";
constexpr const char* SKeystrokeDelayVariable = "Variable for keystroke delay is not supported.";
constexpr const char* SKeystrokeDelayOutOfBounds = "Keystroke delay out of bounds: %d.";
constexpr const char* SKeystrokeSpeedVariable = "Variable for keystroke speed is not supported.";
constexpr const char* SKeystrokeSpeedOutOfBounds = "Keystroke speed out of bounds: %d.";

constexpr int kMaxRepeatDelay = 60000;
constexpr int kMaxRepeatSpeed = 255;
// Entries of the pressed-key list past this many take no part in the check of extra keys.
constexpr int kTrackedPressedKeys = 64;

std::once_flag keystrokeHookRegistered;

const char* const keyTypeXmlNames[] = {"Text", "Physical", "DownOnly", "UpOnly", "Shortcut"};

int keyTypeFromXmlName(const VString& name)
{
    for (int i = 0; i < 5; ++i) {
        if (name.equals(keyTypeXmlNames[i]))
            return i;
    }
    return name.equals("Sequence") ? tkPhysical : -1;
}

int keystrokeClamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// Modifier keys by code, for the kinds that carry Windows codes (native codes would be misread).
bool isModifierKeyEvent(const TKeyEvent* event)
{
    return event->getKeyPriority() <= KSP_SCANCODE && event->isModifier();
}

bool isCapturedModifier(const TKeyData& key) { return VModifier::vkToModifier(key.virtualKey) != 0; }

}  // namespace

// ---- Process-wide state ----

std::atomic<int> FDefaultKeyRepeatInitialDelay{-1};
std::atomic<int> FDefaultKeyRepeatSpeed{-1};
std::atomic<int> KeySuppressOutWhenActive{0};
std::atomic<int> KeySuppressInWhenActive{0};
std::atomic<int> FAppIsActive{0};

void SetSuppressKeyOutWhenActive(int suppress) { KeySuppressOutWhenActive.store(suppress ? 1 : 0); }
void SetSuppressKeyInWhenActive(int suppress) { KeySuppressInWhenActive.store(suppress ? 1 : 0); }
void SetApplicationActiveKeys(int active) { FAppIsActive.store(active ? 1 : 0); }

void SetupDefaultKeyRepeatValues()
{
    if (FDefaultKeyRepeatInitialDelay.load() < 0)
        FDefaultKeyRepeatInitialDelay.store(TKeySequence::getKeyboardRepeatDelay());
    if (FDefaultKeyRepeatSpeed.load() < 0)
        FDefaultKeyRepeatSpeed.store(TKeySequence::getKeyboardRepeatSpeed());
}

int DefaultKeyRepeatInitialDelay()
{
    SetupDefaultKeyRepeatValues();
    return FDefaultKeyRepeatInitialDelay.load();
}

int DefaultKeyRepeatSpeed()
{
    SetupDefaultKeyRepeatValues();
    return FDefaultKeyRepeatSpeed.load();
}

bool isCustomRepeat(int delay, int speed)
{
    return delay != DefaultKeyRepeatInitialDelay() || speed != DefaultKeyRepeatSpeed();
}

VString TTransKeyActionType2String(int type)
{
    switch (type) {
    case tkText:
        return "Text Key";
    case tkPhysical:
        return "Physical Key";
    case tkKeyDown:
        return "Key Down";
    case tkKeyUp:
        return "Key Up";
    case tkShortcut:
        return "Shortcut";
    default:
        return VString();
    }
}

const Vesk::VOwnedList<TKeyEvent*>& TTransKeyAction::modifierKeyEvents()
{
    // Built once, before any thread can read it (static initialisation is thread-safe).
    static const Vesk::VOwnedList<TKeyEvent*>* events = [] {
        auto* list = new Vesk::VOwnedList<TKeyEvent*>();
        for (int vk : {16, 160, 161, 17, 162, 163, 18, 164, 165, 91, 92, 147})
            list->add(TKeyEvent::createFromVK(static_cast<uint16_t>(vk), 0));
        return list;
    }();
    return *events;
}

// ---- Life ----

TTransKeyAction::TTransKeyAction(int incoming) : TTransAction(incoming)
{
    clear();
    if (incoming)
        registerGlobalPresetListener();
}

TTransKeyAction::~TTransKeyAction()
{
    stopRepeatTimers();
    std::lock_guard<std::mutex> hold(m_timerLock);
    delete m_repeatTimer;  // waits for a callback in progress
    m_repeatTimer = nullptr;
}

TTransAction* TTransKeyAction::CreateProc(int incoming) { return new TTransKeyAction(incoming); }

void TTransKeyAction::registerGlobalPresetListener()
{
    std::call_once(keystrokeHookRegistered,
                   [] { RegisterGlobalPresetChangeListener(GlobalKeystrokeHookManager::instance()); });
}

void TTransKeyAction::modifierDisplayModeChanged()
{
    VVirtualKeys::setUseIconsForModifierNames(
        Vesk::ApplicationSettings::instance()->getBool("Current", "DisplayShortModifiers", 1));
}

void TTransKeyAction::clear()
{
    stopRepeatTimers();
    m_repeatDelay = DefaultKeyRepeatInitialDelay();
    m_repeatSpeed = DefaultKeyRepeatSpeed();
    m_type = tkText;
    m_repeat = 0;
    m_slowness = TVarOrNumber(0);
    m_swap = 0;
    resetMatch();
    m_sequence.Clear();
    normalise();
}

void TTransKeyAction::resetMatch()
{
    m_matchPos = 0;
    m_heldModifiers = 0;
    m_pressed.clear();
}

void TTransKeyAction::normalise()
{
    if (m_type == tkText)
        m_sequence.removeRedundantModifiers();
    m_sequence.setOnlyOneChar(m_type == tkKeyDown || m_type == tkKeyUp, 0);
}

void TTransKeyAction::fixupKeySequence() { m_sequence.setOnlyOneChar(m_type == tkKeyDown || m_type == tkKeyUp, 0); }

// ---- Editing ----

void TTransKeyAction::SetKeySequence(const TKeySequence* sequence)
{
    resetMatch();
    if (sequence)
        m_sequence.Assign(*sequence);
    else
        m_sequence.Clear();
    normalise();
}

void TTransKeyAction::SetKeyType(TTransKeyActionType type)
{
    if (type == m_type)
        return;
    if (m_type == tkText)
        m_sequence.Clear();
    resetMatch();
    m_type = type;
    normalise();
}

void TTransKeyAction::addKeyEvent(TKeyEvent* event)
{
    resetMatch();
    m_sequence.AddKeyEvent(event);
    normalise();
}

void TTransKeyAction::addKeyData(const TKeyData& key)
{
    resetMatch();
    m_sequence.Add(key);
    normalise();
}

void TTransKeyAction::removeLast()
{
    resetMatch();
    m_sequence.RemoveLast();
    normalise();
}

void TTransKeyAction::removeRedundantModifiers()
{
    resetMatch();
    m_sequence.removeRedundantModifiers();
    normalise();
}

void TTransKeyAction::setShortcutModifiers(uint32_t bits)
{
    resetMatch();
    m_sequence.setModifiers(bits);
    normalise();
}

void TTransKeyAction::setRepeatValues(int delayMs, int speed)
{
    m_repeatDelay = delayMs;
    m_repeatSpeed = speed;
}

VString TTransKeyAction::getKeySequenceDisplayText() const
{
    return m_type == tkShortcut ? m_sequence.getDisplayTextAsShortcut() : m_sequence.getDisplayText();
}

VString TTransKeyAction::getKeyRepeatTimerName() const
{
    if (m_sequence.GetCount() == 0)
        return VString();
    const TKeyEvent* first = m_sequence.getEvent(0);
    const unsigned code = first->getVK() != 0 ? first->getVK() : first->GetScanCode();
    return VString::format("KeyRepeatTimer:%X", (code << 8) | static_cast<unsigned>(first->isExtended()));
}

void TTransKeyAction::assignImpl(TTransAction& other)
{
    auto* source = dynamic_cast<TTransKeyAction*>(&other);
    if (source == nullptr)
        return;
    stopRepeatTimers();
    m_type = source->m_type;
    m_repeat = source->m_repeat;
    m_repeatDelay = source->m_repeatDelay;
    m_repeatSpeed = source->m_repeatSpeed;
    m_slowness = source->m_slowness;
    m_swap = source->m_swap;
    resetMatch();
    if (source != this)
        m_sequence.Assign(source->m_sequence);
    normalise();
}

TTransAction* TTransKeyAction::cloneImpl()
{
    auto* copy = new TTransKeyAction(getDirection());
    copy->assign(*this);
    return copy;
}

// ---- Text forms ----

VString TTransKeyAction::exportToStringImpl()
{
    if (m_type == tkKeyDown || m_type == tkKeyUp)
        m_sequence.removeAllExceptFirst();
    const bool plain = !m_sequence.isInjected() && m_slowness.equalsNumber(0) && !m_swap;
    if (m_type == tkKeyDown && m_repeat) {
        // Kept clamped in the action, so that what is shown is what was written.
        m_repeatDelay = keystrokeClamp(m_repeatDelay, 0, kMaxRepeatDelay);
        m_repeatSpeed = keystrokeClamp(m_repeatSpeed, 1, kMaxRepeatSpeed);
    }
    const bool custom = m_type == tkKeyDown && m_repeat && isCustomRepeat(m_repeatDelay, m_repeatSpeed);
    if (plain && (m_type == tkPhysical || m_type == tkKeyDown || m_type == tkKeyUp)) {
        if (!custom)
            return VString::format("%s%X%X00", KeyActionMagic1, m_type - 1, m_repeat ? 1 : 0) +
                   m_sequence.ExportToString();
        return VString::format("%s%X%X%02X%04X", KeyActionMagic2, m_type - 1, 1, m_repeatSpeed, m_repeatDelay) +
               m_sequence.ExportToString();
    }
    return exportXmlToString(KeyActionMagic3);
}

int TTransKeyAction::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    resetMatch();
    m_sequence.setOnlyOneChar(0, 0);
    m_swap = 0;
    int consumed = 0;
    const bool form1 = text.startsWith(KeyActionMagic1);
    if (form1 || text.startsWith(KeyActionMagic2)) {
        // Every field is read before anything changes: a text that fails leaves the action as
        // it was.
        unsigned type = 0;
        unsigned repeat = 0;
        unsigned speed = 0;
        unsigned delay = 0;
        const int header = form1 ? 8 : 12;
        bool ok = text.length() >= header && text.parseHex(type, 4, 1, true) && type <= 2 &&
                  text.parseHex(repeat, 5, 1, true);
        if (ok && !form1)
            ok = text.parseHex(speed, 6, 2, true) && text.parseHex(delay, 8, 4, true);
        if (!ok) {
            params.error(SUndefinedKeyActionType);
            return 0;
        }
        if (!form1 && speed == 0) {
            params.error(SIllegalKeyRepeatValues);
            return 0;
        }
        const int taken = m_sequence.ImportFromString(text, header);
        m_type = static_cast<TTransKeyActionType>(type + 1);
        m_repeat = repeat ? 1 : 0;
        m_repeatDelay = form1 ? DefaultKeyRepeatInitialDelay() : static_cast<int>(delay);
        m_repeatSpeed = form1 ? DefaultKeyRepeatSpeed() : static_cast<int>(speed);
        normalise();
        consumed = header + taken;
    } else if (text.startsWith(KeyActionMagic3)) {
        consumed = importXmlFromString(text, KeyActionMagic3, KeyActionXmlName, params);
    } else {
        // The bare key-sequence forms of older files.
        const int taken = m_sequence.ImportFromString(text);
        m_type = tkPhysical;
        normalise();
        consumed = taken;
    }
    if (consumed > 0 && m_sequence.isInjected())
        params.error(SInjectingNotSupported);
    return consumed;
}

int TTransKeyAction::xmlSaveImpl(VXmlElement& element)
{
    element.setAttribute("Action", KeyActionXmlName);
    if (m_swap)
        element.setBoolAttribute("SwapWinForCtrl", 1);
    element.addStringTag("Type", keyTypeXmlNames[m_type >= tkText && m_type <= tkShortcut ? m_type : tkText], 1);
    if (!m_slowness.equalsNumber(0))
        m_slowness.xmlSave(element, "SlownessMs", 0);
    if (m_type == tkKeyDown && m_repeat && isCustomRepeat(m_repeatDelay, m_repeatSpeed)) {
        auto* repeat = new VXmlElement(VString("Repeat"));
        element.addChildElement(repeat);
        TVarOrNumber(m_repeatDelay < 0 ? 0 : m_repeatDelay).xmlSave(*repeat, "Delay", 0);
        TVarOrNumber(keystrokeClamp(m_repeatSpeed, 1, kMaxRepeatSpeed)).xmlSave(*repeat, "Speed", 0);
    }
    const bool firstOnly = m_type == tkKeyDown || m_type == tkKeyUp;
    if (m_swap) {
        std::unique_ptr<TKeySequence> copy(m_sequence.Clone());
        if (firstOnly)
            copy->removeAllExceptFirst();
        copy->swapWindowsForControlKeys();
        copy->xmlSave(&element, "Keys");
    } else {
        if (firstOnly)
            m_sequence.removeAllExceptFirst();
        m_sequence.xmlSave(&element, "Keys");
    }
    return 1;
}

int TTransKeyAction::xmlLoadImpl(const VXmlElement& element, TranslatorLoadParams& params)
{
    clear();
    m_swap = element.getBoolAttribute("SwapWinForCtrl", 0) ? 1 : 0;
    for (VXmlElement* child = element.getChildElement(0); child != nullptr; child = child->getNextElement()) {
        if (child->isTextElement())
            continue;
        const VString& name = child->getTagName();
        if (name.equalsIgnoreCase("Type")) {
            const VString text = child->getAllSubText();
            const int type = keyTypeFromXmlName(text);
            if (type < 0) {
                params.errors(SKeystrokeTypeNotSupported, text.c_str());
                return 0;
            }
            m_type = static_cast<TTransKeyActionType>(type);
        } else if (name.equalsIgnoreCase("Repeat")) {
            m_repeat = 1;
            TVarOrNumber value;
            VXmlElement* found = nullptr;
            if (value.xmlLoad(*child, "Delay", &found) || found) {
                if (value.isVar())
                    params.warning(SKeystrokeDelayVariable);
                else if (value.getNumber() < 0)
                    params.warnings(SKeystrokeDelayOutOfBounds, value.getNumber());
                else
                    m_repeatDelay = value.getNumber();
            }
            value = TVarOrNumber(0);
            found = nullptr;
            if (value.xmlLoad(*child, "Speed", &found) || found) {
                if (value.isVar())
                    params.warning(SKeystrokeSpeedVariable);
                else if (value.getNumber() <= 0)
                    params.warnings(SKeystrokeSpeedOutOfBounds, value.getNumber());
                else
                    m_repeatSpeed = value.getNumber();
            }
        } else if (name.equalsIgnoreCase("Keys")) {
            m_sequence.xmlLoad(child, &params);
        } else if (name.equalsIgnoreCase("SlownessMs")) {
            if (!m_slowness.xmlLoad(child))
                m_slowness = TVarOrNumber(0);
        }
    }
    normalise();
    if (m_swap)
        m_sequence.swapWindowsForControlKeys();
    return 1;
}

// ---- Display ----

VString TTransKeyAction::getDisplayTextImpl()
{
    VString note;
    if (!isIncoming()) {
        if (m_sequence.isInjected())
            note = "injected";
        if (!m_slowness.equalsNumber(0)) {
            if (note.isNotEmpty())
                note += ", ";
            note += "slow:" + m_slowness.toString() + " ms";
        }
        if (note.isNotEmpty())
            note = " (" + note + ")";
    }
    const VString keys = getKeySequenceDisplayText();
    switch (m_type) {
    case tkText:
        return VString::format("Text: %s%s", keys.c_str(), note.c_str());
    case tkPhysical:
        return VString::format("Keystrokes: %s%s", keys.c_str(), note.c_str());
    case tkKeyUp:
        return VString::format("Key up: %s%s", keys.c_str(), note.c_str());
    case tkShortcut:
        return VString::format("Shortcut: %s%s", keys.c_str(), note.c_str());
    case tkKeyDown:
        if (!m_repeat)
            return VString::format("Key down: %s%s", keys.c_str(), note.c_str());
        if (!isCustomRepeat(m_repeatDelay, m_repeatSpeed))
            return VString::format("Key down: %s%s [repeat active]", keys.c_str(), note.c_str());
        return VString::format("Key down: %s%s [repeat delay %dms, speed %d c/s]", keys.c_str(), note.c_str(),
                               m_repeatDelay, m_repeatSpeed);
    default:
        return VString();
    }
}

// ---- Matching ----

int TTransKeyAction::matches(TIncomingActionParams& params)
{
    const int count = m_sequence.GetCount();
    if (count == 0 || (KeySuppressInWhenActive.load() && FAppIsActive.load()))
        return 0;
    const TKeyData& key = params.key;
    int matched = 0;
    switch (m_type) {
    case tkKeyDown:
    case tkKeyUp:
        matched = m_sequence.getEvent(0)->KeyEquals(key) && !key.repeat &&
                  (m_type == tkKeyDown ? key.down != 0 : key.down == 0);
        break;
    case tkText:
        matched = matchesText(key);
        break;
    case tkPhysical:
    case tkShortcut:
        matched = matchesPhysical(key);
        break;
    default:
        break;
    }
    if (matched && params.globalParams)
        params.globalParams->LogIn(getDisplayText(), params, 0);
    return matched;
}

int TTransKeyAction::matchesText(const TKeyData& key)
{
    const uint32_t bit = VModifier::vkToModifier(key.virtualKey);
    if (!key.down) {
        m_heldModifiers &= ~bit;
        return 0;
    }
    if (bit != 0) {
        m_heldModifiers |= bit;
        return 0;
    }
    const int result = tryTextFrom(m_matchPos, key);
    if (result >= 0)
        return result;
    // The key may begin a new match.
    m_matchPos = 0;
    const int again = tryTextFrom(0, key);
    if (again >= 0)
        return again;
    m_matchPos = 0;
    return 0;
}

// 1 match, 0 partial, -1 the key does not fit here.
int TTransKeyAction::tryTextFrom(int start, const TKeyData& key)
{
    const int count = m_sequence.GetCount();
    int i = start;
    while (i < count) {
        const TKeyEvent* event = m_sequence.getEvent(i);
        if (event->isRelease() || isModifierKeyEvent(event))
            ++i;
        else
            break;
    }
    if (i >= count)
        return -1;
    TKeyEvent* event = m_sequence.getEvent(i);
    if (!event->KeyEquals(key))
        return -1;
    // The modifiers the sequence itself holds at this character, and those the layout needs.
    uint32_t needed = 0;
    for (int j = 0; j < i; ++j) {
        const TKeyEvent* before = m_sequence.getEvent(j);
        if (!isModifierKeyEvent(before))
            continue;
        const uint32_t bit = VModifier::vkToModifier(before->getVK());
        if (before->isRelease())
            needed &= ~bit;
        else
            needed |= bit;
    }
    needed |= event->getTextRequiredModifiers();
    if (!VModifier::match(needed, m_heldModifiers))
        return -1;
    int pos = i + 1;
    while (pos < count) {
        const TKeyEvent* next = m_sequence.getEvent(pos);
        if (next->isRelease() || isModifierKeyEvent(next))
            ++pos;
        else
            break;
    }
    if (pos >= count) {
        m_matchPos = 0;
        return 1;
    }
    m_matchPos = pos;
    return 0;
}

int TTransKeyAction::pressedIndexOf(const TKeyEvent* event) const
{
    for (int i = 0; i < m_pressed.getCount(); ++i) {
        if (m_pressed[i] == event || m_pressed[i]->Equals(*event))
            return i;
    }
    return -1;
}

// 3 next key, 1 chord key, 2 still held, 4 extra modifier (Shortcut), 0 none; index receives
// the event found.
int TTransKeyAction::classifyIncomingKeyDown(const TKeyData& key, int& index) const
{
    const int count = m_sequence.GetCount();
    int j = m_matchPos;
    while (j < count && m_sequence.getEvent(j)->isRelease())
        ++j;
    for (; j < count && !m_sequence.getEvent(j)->isRelease(); ++j) {
        if (!m_sequence.getEvent(j)->KeyEquals(key))
            continue;
        index = j;
        if (j + 1 >= count || m_sequence.getEvent(j + 1)->isRelease())
            return 3;
        return 1;
    }
    for (j = m_matchPos - 1; j >= 0; --j) {
        const TKeyEvent* event = m_sequence.getEvent(j);
        if (event->isRelease() || !event->KeyEquals(key))
            continue;
        if (m_sequence.indexOfMatchingReleaseEvent(j, m_matchPos - 1) == -1) {
            index = j;
            return 2;
        }
    }
    if (m_type == tkShortcut && isCapturedModifier(key))
        return 4;
    return 0;
}

int TTransKeyAction::completionCheck()
{
    const int count = m_sequence.GetCount();
    int j = m_matchPos;
    bool blocked = false;
    for (; j < count && m_sequence.getEvent(j)->isRelease(); ++j) {
        if (!blocked && pressedIndexOf(m_sequence.getEvent(j)) < 0)
            m_matchPos = j + 1;
        else
            blocked = true;
    }
    if (j >= count) {
        m_matchPos = 0;
        return 1;
    }
    return 0;
}

int TTransKeyAction::handleKeyDown(const TKeyData& key, int& matched)
{
    int index = -1;
    const int kind = classifyIncomingKeyDown(key, index);
    switch (kind) {
    case 4: {
        const auto& modifiers = modifierKeyEvents();
        for (int i = 0; i < modifiers.getCount(); ++i) {
            if (modifiers[i]->getVK() == key.virtualKey) {
                if (pressedIndexOf(modifiers[i]) < 0)
                    m_pressed.add(modifiers[i]);
                break;
            }
        }
        matched = 0;
        return 1;
    }
    case 1:
    case 2: {
        const TKeyEvent* event = m_sequence.getEvent(index);
        if (pressedIndexOf(event) >= 0) {
            matched = 0;
            return 1;
        }
        m_pressed.add(event);
        matched = completionCheck();
        return 1;
    }
    case 3: {
        // Every key the sequence holds down at this point must be held, and the first other
        // key held (if any) must be one the sequence holds down here as well. Hot path (per
        // captured press): no list is built, the presses held here are found again by index.
        auto heldHere = [this, index](int j) {
            const TKeyEvent* event = m_sequence.getEvent(j);
            return !event->isRelease() && m_sequence.indexOfMatchingReleaseEvent(j, index - 1) == -1;
        };
        for (int j = 0; j < index; ++j) {
            if (heldHere(j) && pressedIndexOf(m_sequence.getEvent(j)) < 0)
                return 0;
        }
        const int tracked = m_pressed.getCount() < kTrackedPressedKeys ? m_pressed.getCount() : kTrackedPressedKeys;
        for (int p = 0; p < tracked; ++p) {
            const TKeyEvent* entry = m_pressed[p];
            bool among = false;
            for (int j = 0; j < index && !among; ++j) {
                const TKeyEvent* event = m_sequence.getEvent(j);
                among = (event == entry || event->Equals(*entry)) && heldHere(j);
            }
            if (among)
                continue;
            if (!m_sequence.isKeyDownAtIndex(*entry, index))
                return 0;
            break;
        }
        m_matchPos = index + 1;
        const TKeyEvent* event = m_sequence.getEvent(index);
        if (pressedIndexOf(event) < 0)
            m_pressed.add(event);
        matched = completionCheck();
        return 1;
    }
    default:
        return 0;
    }
}

int TTransKeyAction::matchesPhysical(const TKeyData& key)
{
    if (key.down) {
        int matched = 0;
        if (handleKeyDown(key, matched))
            return matched;
        m_matchPos = 0;
        if (handleKeyDown(key, matched))
            return matched;
        return 0;
    }
    bool removed = false;
    for (int i = 0; i < m_pressed.getCount(); ++i) {
        if (m_pressed[i]->KeyEquals(key)) {
            m_pressed.remove(i, 1);
            removed = true;
            break;
        }
    }
    const int count = m_sequence.GetCount();
    if (m_matchPos < count) {
        const TKeyEvent* event = m_sequence.getEvent(m_matchPos);
        if (event->isRelease() && event->KeyEquals(key)) {
            ++m_matchPos;
            return completionCheck();
        }
    }
    if (removed)
        return completionCheck();
    m_matchPos = 0;
    return 0;
}

// ---- Typing ----

bool TTransKeyAction::suppressedOut() const
{
    return KeySuppressOutWhenActive.load() && FAppIsActive.load() && !m_sequence.isInjected();
}

void TTransKeyAction::stopRepeatTimers()
{
    const VString name = getKeyRepeatTimerName();
    if (name.isNotEmpty())
        Vesk::VTimer::stopAllByName(name);
    std::lock_guard<std::mutex> hold(m_timerLock);
    if (m_repeatTimer)
        m_repeatTimer->stop(0);
}

int TTransKeyAction::execute(_TOutgoingActionParams& params)
{
    TGlobalTranslateParams* globals = params.globalParams;
    const bool logOn = globals && globals->logOutgoing.load();
    if (suppressedOut()) {
        if (logOn)
            globals->LogOut(getDisplayText() + " : keystroke suppressed (main window active)", ttKeystroke, params, 0);
        return 0;
    }
    if (m_sequence.GetCount() == 0)
        return 0;
    const int delay = m_slowness.getValue(params);
    bool result = false;
    switch (m_type) {
    case tkKeyDown: {
        const VString name = getKeyRepeatTimerName();
        Vesk::VTimer::stopAllByName(name);
        result = m_sequence.ExecuteFirstDown(delay);
        if (m_repeat) {
            const TKeyEvent* first = m_sequence.getEvent(0);
            {
                std::lock_guard<std::mutex> hold(m_repeatKeyLock);
                m_repeatKey.vk = first->getVK();
                m_repeatKey.scan = first->GetScanCode();
                m_repeatKey.flags =
                    KeySimManager::kFlagHold | (first->isExtended() ? KeySimManager::kFlagExtended : 0);
                m_repeatKey.kind = first->getKeyPriority();
                m_repeatKey.window = m_sequence.getWindowsTargetWindow();
                m_repeatKey.slow = m_slowness.equalsNumber(0) ? 0 : 1;
                m_repeatKey.injected = m_sequence.isInjected();
            }
            const int speed = m_repeatSpeed > 0 ? m_repeatSpeed : 1;
            std::lock_guard<std::mutex> hold(m_timerLock);
            if (m_repeatTimer == nullptr)
                m_repeatTimer = new Vesk::VTimer(this, 1000, 1, name, 0);
            m_repeatTimer->setName(name);
            m_repeatTimer->setInitialDelay(m_repeatDelay);
            m_repeatTimer->setInterval(1000 / speed);
            m_repeatTimer->start();
        }
        break;
    }
    case tkKeyUp:
        Vesk::VTimer::stopAllByName(getKeyRepeatTimerName());
        result = m_sequence.ExecuteFirstUp(delay);
        break;
    default:
        result = m_sequence.Execute(delay);
        break;
    }
    if (logOn)
        globals->LogOut(result ? getDisplayText() : "Error: " + getDisplayText(), ttKeystroke, params, 0);
    return result ? 1 : 0;
}

// On the timer thread, without the structure lock: only the key execute kept is read.
void TTransKeyAction::onTimer(Vesk::VTimer*)
{
    RepeatKey key;
    {
        std::lock_guard<std::mutex> hold(m_repeatKeyLock);
        key = m_repeatKey;
    }
    if (KeySuppressOutWhenActive.load() && FAppIsActive.load() && !key.injected)
        return;
    KeySimManager::instance()->sendKeyEvent(key.vk, key.scan, key.flags, key.kind, 0, key.window, key.slow);
}

// ---- Registration ----

GlobalKeystrokeHookManager* GlobalKeystrokeHookManager::instance()
{
    // Lives until the library's static objects go; its destructor leaves the project
    // listeners and the capture.
    static GlobalKeystrokeHookManager hook;
    return &hook;
}

void RegisterKeystrokeActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    for (const char* magic : {KeyActionMagic1, KeyActionMagic2, KeyActionMagic3, "KSQ1", "Key "}) {
        _tagTTransActionDescriptor descriptor{static_cast<int>(sizeof(_tagTTransActionDescriptor)), magic,
                                              &TTransKeyAction::CreateProc, ttKeystroke, 3};
        RegisterTransAction(descriptor);
    }
    GlobalKeystrokeHookManager::instance();
}

namespace {
// Registers while the library loads.
struct KeystrokeAction_Initializer {
    KeystrokeAction_Initializer() { RegisterKeystrokeActionKind(); }
} keystrokeActionInitializer;
}  // namespace

}  // namespace Tr
