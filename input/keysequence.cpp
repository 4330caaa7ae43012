#include "input/keysequence.h"

#include <cstring>
#include <memory>

#include "base/vxml.h"
#include "system/errormessages.h"
#include "system/exception.h"

namespace Tr {

using Vesk::VString;

namespace {
constexpr const char* kSequenceMagic = "KSQ1";
constexpr const char* kOldSequenceMagic = "Key ";
// Execute keeps its held-key marks on the stack up to this many events.
constexpr int kStackMarks = 1024;

// The count of a "KSQ1" text: four hex digits; a character that is not a hex digit makes it 0,
// a blank ends it early.
int parseSequenceCount(const char* text) {
    int value = 0;
    for (int i = 0; i < 4 && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= ' ')
            break;
        const int digit = VString::parseHexChar(static_cast<char>(c));
        if (digit < 0)
            return 0;
        value = value * 16 + digit;
    }
    return value;
}

// Modifier keys by code, for the kinds that carry Windows codes (native codes would be misread).
bool isModifierKey(const TKeyEvent* event) {
    return event->getKeyPriority() <= KSP_SCANCODE && event->isModifier();
}

uint32_t genericModifier(uint32_t bit) {
    if (bit & VModifier::kShiftGroup)
        return VModifier::Shift;
    if (bit & VModifier::kCtrlGroup)
        return VModifier::Ctrl;
    if (bit & VModifier::kAltGroup)
        return VModifier::Alt;
    if (bit & VModifier::kWindowsGroup)
        return VModifier::Windows;
    return bit & VModifier::Fn;
}
}  // namespace

TKeySequence* TKeySequence::Clone() const {
    auto* copy = new TKeySequence();
    copy->Assign(*this);
    return copy;
}

void TKeySequence::Assign(const TKeySequence& other) {
    if (&other == this)
        return;
    m_onlyOneKey = other.m_onlyOneKey;
    m_targetWindow = other.m_targetWindow;
    m_events.clear();
    for (int i = 0; i < other.m_events.getCount(); ++i)
        m_events.add(other.m_events[i]->Clone());
}

int TKeySequence::GetCount() const {
    const int count = m_events.getCount();
    return m_onlyOneKey && count > 1 ? 1 : count;
}

void TKeySequence::Add(const TKeyData& key) {
    if (key.repeat)
        return;
    AddKeyEvent(new TKeyEvent(key));
}

void TKeySequence::AddKeyEvent(TKeyEvent* event) {
    if (!event)
        return;
    const bool plainRelease = event->isRelease() && !event->isText();
    if (m_onlyOneKey) {
        if (plainRelease) {
            delete event;
            return;
        }
        m_events.clear();
        m_events.add(event);
        return;
    }
    if (plainRelease) {
        const TKeyEvent* latest = nullptr;
        for (int i = m_events.getCount() - 1; i >= 0 && !latest; --i) {
            if (m_events[i]->Equals(*event))
                latest = m_events[i];
        }
        // Every release has its press: a recording that began with the key already down, or
        // a release typed on its own, gets the press it lacks.
        if (!latest || latest->isRelease()) {
            TKeyEvent* press = event->Clone();
            press->setRelease(0);
            m_events.add(press);
        }
    }
    m_events.add(event);
}

void TKeySequence::RemoveLast() {
    if (m_onlyOneKey) {
        Clear();
        return;
    }
    int last = -1;
    for (int i = m_events.getCount() - 1; i >= 0 && last < 0; --i) {
        if (!m_events[i]->isRelease() || m_events[i]->isText())
            last = i;
    }
    if (last < 0)
        return;
    if (!m_events[last]->isText()) {
        for (int j = m_events.getCount() - 1; j > last; --j) {
            if (m_events[j]->isRelease() && m_events[last]->Equals(*m_events[j])) {
                m_events.remove(j, 1);
                break;
            }
        }
    }
    m_events.remove(last, 1);
}

void TKeySequence::Clear() {
    m_events.clear();
    m_targetWindow = VString();
}

void TKeySequence::removeAllExceptFirst() {
    if (m_events.getCount() > 1)
        m_events.remove(1, m_events.getCount() - 1);
}

TKeyEvent* TKeySequence::getLastKeyDown() const {
    for (int i = m_events.getCount() - 1; i >= 0; --i) {
        if (!m_events[i]->isRelease() || m_events[i]->isText())
            return m_events[i];
    }
    return nullptr;
}

void TKeySequence::setOnlyOneChar(int flag, int trim) {
    const int was = m_onlyOneKey;
    m_onlyOneKey = flag ? 1 : 0;
    if (was && !m_onlyOneKey && m_events.getCount() == 1 && !m_events[0]->isText() && !m_events[0]->isRelease()) {
        TKeyEvent* release = m_events[0]->Clone();
        release->setRelease(1);
        m_events.add(release);
    }
    if (trim && m_onlyOneKey && m_events.getCount() > 0) {
        removeAllExceptFirst();
        m_events[0]->setRelease(0);
    }
}

uint32_t TKeySequence::getModifiers(int generic) const {
    uint32_t bits = 0;
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        const TKeyEvent* event = m_events[i];
        if (event->isRelease() || !isModifierKey(event))
            continue;
        const uint32_t bit = VModifier::vkToModifier(event->getVK());
        bits |= generic ? genericModifier(bit) : bit;
    }
    return bits;
}

void TKeySequence::setModifiers(uint32_t bits) {
    for (int i = GetCount() - 1; i >= 0; --i) {
        if (isModifierKey(m_events[i]))
            m_events.remove(i, 1);
    }
    // Nested: the lowest bit is pressed first and released last.
    for (uint32_t bit = VModifier::LWindows; bit != 0; bit >>= 1) {
        if (!(bits & bit))
            continue;
        const int vk = VModifier::modifierToVK(bit);
        if (vk == 0)
            continue;
        m_events.insert(0, TKeyEvent::createFromVK(static_cast<uint16_t>(vk), 0));
        m_events.add(TKeyEvent::createFromVK(static_cast<uint16_t>(vk), 1));
    }
}

void TKeySequence::removeRedundantModifiers() {
    int i = 0;
    while (i < m_events.getCount()) {
        TKeyEvent* event = m_events[i];
        if (event->isText() && i > 0 && event->requireMappedText()) {
            const TextKeyMapEntry* entry = event->getMappedText();
            // Presses of modifiers the character needs anyway move behind it, in their order.
            int moved[kStackMarks];
            int movedCount = 0;
            for (int j = i - 1; j >= 0; --j) {
                const TKeyEvent* before = m_events[j];
                if (before->isText() || !isModifierKey(before))
                    break;
                if (!before->isRelease() && entry->hasModifier(*before) && movedCount < kStackMarks)
                    moved[movedCount++] = j;
            }
            TKeyEvent* items[kStackMarks];
            for (int k = 0; k < movedCount; ++k) {  // highest index first: the others stay put
                items[k] = m_events[moved[k]];
                m_events.Vesk::VList<TKeyEvent*>::remove(moved[k], 1);
            }
            const int text = i - movedCount;
            for (int k = movedCount - 1; k >= 0; --k)  // lowest original index first
                m_events.insert(text + (movedCount - k), items[k]);
            i = text + 1;
            continue;
        }
        if (i > 0 && event->isRelease() && isModifierKey(event)) {
            bool removed = false;
            for (int j = i - 1; j >= 0; --j) {
                const TKeyEvent* before = m_events[j];
                if (before->isText() || !isModifierKey(before))
                    break;
                if (!before->isRelease() && before->getVK() == event->getVK()) {
                    m_events.remove(i, 1);
                    m_events.remove(j, 1);
                    removed = true;
                    break;
                }
            }
            if (removed) {
                i = i - 1;
                continue;
            }
        }
        ++i;
    }
}

bool TKeySequence::swapWindowsForControlKeys() {
    bool changed = false;
    for (int i = 0; i < m_events.getCount(); ++i)
        changed |= m_events[i]->swapWindowsForControlKeys();
    return changed;
}

bool TKeySequence::isModifierPending() const {
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        const TKeyEvent* event = m_events[i];
        if (!event->isRelease() && isModifierKey(event) && indexOfMatchingReleaseEvent(i, -1) == -1)
            return true;
    }
    return false;
}

int TKeySequence::indexOfMatchingReleaseEvent(int index, int last) const {
    const int count = GetCount();
    if (index < 0 || index >= count)
        return -2;
    const TKeyEvent* event = m_events[index];
    if (event->isRelease())
        return -3;
    const int end = (last < 0 || last >= count) ? count - 1 : last;
    for (int j = index + 1; j <= end; ++j) {
        if (m_events[j]->isRelease() && event->Equals(*m_events[j]))
            return j;
    }
    return -1;
}

bool TKeySequence::isKeyDownAtIndex(const TKeyEvent& event, int index) const {
    const int count = m_events.getCount();
    for (int j = index < count ? index : count - 1; j >= 0; --j) {
        if (m_events[j]->Equals(event))
            return !m_events[j]->isRelease();
    }
    return false;
}

bool TKeySequence::hasTextKeyEvents() const {
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        if (m_events[i]->isText())
            return true;
    }
    return false;
}

// ---- Text and XML forms --------------------------------------------------------------------

VString TKeySequence::ExportToString() const {
    const int count = GetCount();
    VString text = VString::format("%s%04X", kSequenceMagic, count);
    for (int i = 0; i < count; ++i)
        text += m_events[i]->EncodeToHex();
    return text;
}

int TKeySequence::ImportFromString(const VString& text) {
    return ImportFromString(text, 0);
}

// Read in place: a project holds thousands of key sequences, and a copy of the text and of
// every event's three digits cost more than the events themselves.
int TKeySequence::ImportFromString(const VString& text, int offset) {
    const int whole = text.length();
    if (offset < 0 || offset > whole)
        offset = whole;
    const char* s = text.c_str() + offset;
    const int length = whole - offset;
    if (std::strncmp(s, kOldSequenceMagic, 4) == 0) {
        importEvents(s + 4, (length - 4) / 3);
        return length;
    }
    if (length > 7 && std::strncmp(s, kSequenceMagic, 4) == 0) {
        const int count = parseSequenceCount(s + 4);
        // In 64 bits: the count is at most 0xFFFF, but a consumed length must not overflow.
        const long long needed = 8LL + 3LL * count;
        if (length >= needed) {
            importEvents(s + 8, count);
            return static_cast<int>(needed);
        }
    }
    throw Exception("The string is not a valid key sequence");
}

void TKeySequence::ImportFromStringOld(const VString& text) {
    importEvents(text.c_str(), text.length() / 3);
}

void TKeySequence::importEvents(const char* digits, int count) {
    m_events.clear();
    if (count > m_events.getCapacity())
        m_events.setCapacity(count, 1);
    for (int i = 0; i < count; ++i)
        m_events.add(TKeyEvent::createFromHex(digits + 3 * i));
}

void TKeySequence::xmlSave(Vesk::VXmlElement* parent, const VString& name) const {
    if (!parent)
        return;
    auto* element = new Vesk::VXmlElement(name);
    const int count = GetCount();
    for (int i = 0; i < count; ++i)
        m_events[i]->xmlSave(element);
    if (m_targetWindow.isNotEmpty())
        element->addStringTag(VString("WindowsTargetWindow"), m_targetWindow, 1);
    parent->addChildElement(element);
}

bool TKeySequence::xmlLoad(const Vesk::VXmlElement* element, Vesk::ErrorMessageCallback* errors) {
    if (!element)
        return false;
    m_events.clear();
    m_targetWindow = VString();
    for (const Vesk::VXmlElement* child = element->getChildElement(0); child; child = child->getNextElement()) {
        if (child->isTextElement())
            continue;
        if (child->getTagName().equalsIgnoreCase("Key")) {
            if (TKeyEvent* event = TKeyEvent::createFromXML(child, errors))
                m_events.add(event);
        } else if (child->getTagName().equalsIgnoreCase("WindowsTargetWindow")) {
            m_targetWindow = child->getAllSubText();
        }
    }
    return true;
}

bool TKeySequence::xmlLoad(const Vesk::VXmlElement* parent, Vesk::ErrorMessageCallback* errors, const VString& name) {
    return xmlLoad(parent ? parent->getChildByName(name.c_str()) : nullptr, errors);
}

// ---- Display ---------------------------------------------------------------------------------

VString TKeySequence::getDisplayText() const {
    VString text;
    int open = 0;
    const TKeyEvent* previous = nullptr;
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        const TKeyEvent* event = m_events[i];
        if (!event->isRelease() || event->isText()) {
            if (previous && !previous->isText()) {
                if (!previous->isRelease()) {
                    text += '(';
                    ++open;
                } else if (!(event->isText() && text.endsWith(')'))) {
                    text += ' ';
                }
            } else if (previous && previous->isText() && !event->isText()) {
                text += ' ';
            }
            text += event->GetDisplayText();
        } else if (previous && open > 0 && !previous->Equals(*event)) {
            text += ')';
            --open;
        }
        previous = event;
    }
    for (; open > 0; --open)
        text += ')';
    return text;
}

VString TKeySequence::getDisplayTextAsShortcut() const {
    const VString modifiers = VModifier::modifiersToShortcut(getModifiers(1));
    VString keys;
    int keyCount = 0;
    const int count = GetCount();
    for (int i = 0; i < count; ++i) {
        const TKeyEvent* event = m_events[i];
        if ((event->isRelease() && !event->isText()) || isModifierKey(event))
            continue;
        if (keyCount++ > 0)
            keys += ' ';
        keys += event->GetDisplayText();
    }
    if (modifiers.isEmpty())
        return keys;
    if (keys.isEmpty())
        return modifiers;
    VString text = modifiers;
    text += '+';
    if (keyCount > 1) {
        text += '(';
        text += keys;
        text += ')';
    } else {
        text += keys;
    }
    return text;
}

VString TKeySequence::toString(int current, int plus) const {
    VString text;
    for (int i = 0; i < m_events.getCount(); ++i) {
        if (i > 0)
            text += ' ';
        if (i == current)
            text += '*';
        if (i == plus)
            text += '+';
        text += m_events[i]->toString(1);
    }
    return text;
}

// ---- Typing --------------------------------------------------------------------------------

bool TKeySequence::sendEvent(const TKeyEvent& event, uint32_t flags, int delay, int32_t value) {
    return KeySimManager::instance()->sendKeyEvent(event.getVK(), event.GetScanCode(), flags,
                                                   event.getKeyPriority(), value, m_targetWindow, delay);
}

bool TKeySequence::Execute(int delay) {
    // Hot path: per typed key. Printable text allocates nothing.
    const int count = GetCount();
    if (count == 0)
        return true;
    KeySimManager* keys = KeySimManager::instance();
    bool stackMarks[kStackMarks];
    std::unique_ptr<bool[]> heapMarks;
    bool* held = stackMarks;
    if (count > kStackMarks) {
        heapMarks.reset(new bool[count]);
        held = heapMarks.get();
    }
    bool result = true;
    for (int i = 0; i < count; ++i) {
        TKeyEvent* event = m_events[i];
        held[i] = false;
        if (event->isText()) {
            // Read once: a layout change may replace the entry's key meanwhile.
            const TextKeyMapEntry* entry = event->requireMappedText() ? event->getMappedText() : nullptr;
            const TKeyEvent* key = entry ? entry->getKeyEvent() : nullptr;
            if (!key) {
                Vesk::ErrorMessages::warnings("current keyboard does not have a key for emulation of: '%s'",
                                              event->GetDisplayText().c_str());
                result = false;
                continue;
            }
            uint32_t pressed = 0;
            bool ok = keys->sendModifiers(entry->getModifiers(), pressed, 0, m_targetWindow, delay);
            if (ok) {
                const uint32_t extended = key->isExtended() ? KeySimManager::kFlagExtended : 0;
                const int32_t character = static_cast<int32_t>(entry->getCharacter());
                ok = sendEvent(*key, extended, delay, character) &&
                     sendEvent(*key, extended | KeySimManager::kFlagRelease, delay, character);
            }
            uint32_t released = 0;
            ok &= keys->sendModifiers(pressed, released, 1, m_targetWindow, delay);
            result &= ok;
            continue;
        }
        const uint32_t flags = (event->isExtended() ? KeySimManager::kFlagExtended : 0) |
                               (event->isRelease() ? KeySimManager::kFlagRelease : 0);
        if (!sendEvent(*event, flags, delay)) {
            result = false;
            continue;
        }
        if (!event->isRelease()) {
            held[i] = true;
        } else {
            for (int j = i - 1; j >= 0; --j) {
                if (held[j] && m_events[j]->Equals(*event)) {
                    held[j] = false;
                    break;
                }
            }
        }
    }
    // Nothing stays down after the sequence: presses without their release are released now.
    for (int i = count - 1; i >= 0; --i) {
        if (!held[i])
            continue;
        const TKeyEvent* event = m_events[i];
        const uint32_t flags =
            (event->isExtended() ? KeySimManager::kFlagExtended : 0) | KeySimManager::kFlagRelease;
        result &= sendEvent(*event, flags, delay);
    }
    return result;
}

bool TKeySequence::executeFirst(int delay, bool release) {
    if (GetCount() == 0)
        return false;
    const TKeyEvent* event = m_events[0];
    const uint32_t flags = (event->isExtended() ? KeySimManager::kFlagExtended : 0) | KeySimManager::kFlagHold |
                           (release ? KeySimManager::kFlagRelease : 0);
    return sendEvent(*event, flags, delay);
}

bool TKeySequence::ExecuteFirstDown(int delay) { return executeFirst(delay, false); }

bool TKeySequence::ExecuteFirstUp(int delay) { return executeFirst(delay, true); }

}  // namespace Tr
