// The settings store: typed values, the change rules and the debounced notification.
#include "system/appsettings.h"

#include "base/vinifile.h"
#include "base/vjson.h"
#include "system/debugout.h"
#include "system/errormessages.h"
#include "system/singleton.h"

namespace Vesk {

namespace {

// One line, no blanks: the JSON text form of stored lists and values.
constexpr unsigned JsonOptions = 7;
constexpr int NotifyDelayMs = 20;

SingletonSlot<ApplicationSettings> g_slot("ApplicationSettings");

}  // namespace

// ---- Listener ----

ApplicationSettings::Listener::~Listener() {
    g_slot.withInstance([this](ApplicationSettings* store) { store->removeListener(this); });
}

// ---- Value ----

bool ApplicationSettings::Value::parseBool(const VString& text, int& result) {
    switch (text.c_str()[0]) {
    case '0': case 'F': case 'N': case 'f': case 'n':
        result = 0;
        return true;
    case '1': case 'T': case 'Y': case 't': case 'y':
        result = 1;
        return true;
    default:
        return false;
    }
}

// ---- Section ----

ApplicationSettings::Value* ApplicationSettings::Section::findLive(const VString& key) {
    Map::Element* e = m_values.getElement(key);
    return e && e->value.kind != Value::Deleted ? &e->value : nullptr;
}

void ApplicationSettings::Section::store(const VString& key, const Value& value) {
    VLockHolder hold(m_store->m_lock);
    int added;
    Value& old = m_values.getElementOrAdd(key, added)->value;
    bool same = false;
    if (!added) {
        switch (value.kind) {
        case Value::String:
            same = (old.kind == Value::String || old.kind == Value::Raw) && old.text == value.text;
            break;
        case Value::Integer: {
            // A loaded raw value that reads as the same number is no change either.
            int number;
            same = (old.kind == Value::Integer && old.number == value.number) ||
                   (old.kind == Value::Raw && !old.text.isEmpty() && old.text.parseInt(number) &&
                    number == value.number);
            break;
        }
        case Value::Boolean: {
            int truth;
            same = (old.kind == Value::Boolean && old.number == value.number) ||
                   (old.kind == Value::Raw && Value::parseBool(old.text, truth) &&
                    truth == (value.number != 0));
            break;
        }
        default:
            same = old.kind == Value::Deleted;
            break;
        }
    }
    // A missing key receives a deleted marker silently.
    if (added && value.kind == Value::Deleted)
        same = true;
    old = value;
    if (!same)
        m_store->onChange();
}

void ApplicationSettings::Section::reportError(const VString& key, const VString& message) {
    const VString section = m_store->getSectionName(this);
    ErrorMessages::errors("Settings error [section '%s', value '%s']: %s", section.c_str(),
                          key.c_str(), message.c_str());
}

void ApplicationSettings::Section::setString(const VString& key, const VString& text) {
    store(key, Value(Value::String, text, 0));
}

VString ApplicationSettings::Section::getString(const VString& key, const VString& defaultValue) {
    VLockHolder hold(m_store->m_lock);
    const Value* v = findLive(key);
    return v ? v->text : defaultValue;
}

void ApplicationSettings::Section::setInteger(const VString& key, int value) {
    store(key, Value(Value::Integer, VString(), value));
}

int ApplicationSettings::Section::getInteger(const VString& key, int defaultValue) {
    VLockHolder hold(m_store->m_lock);
    Value* v = findLive(key);
    if (!v)
        return defaultValue;
    if (v->kind == Value::Integer)
        return v->number;
    int number;
    if (v->kind == Value::Raw && !v->text.isEmpty() && v->text.parseInt(number)) {
        // Converted in place; reading is never a change.
        *v = Value(Value::Integer, VString(), number);
        return number;
    }
    return defaultValue;
}

void ApplicationSettings::Section::setBool(const VString& key, int value) {
    store(key, Value(Value::Boolean, VString(), value));
}

int ApplicationSettings::Section::getBool(const VString& key, int defaultValue) {
    VLockHolder hold(m_store->m_lock);
    Value* v = findLive(key);
    if (!v)
        return defaultValue;
    if (v->kind == Value::Boolean)
        return v->number != 0;
    int truth;
    if (v->kind == Value::Raw && Value::parseBool(v->text, truth)) {
        *v = Value(Value::Boolean, VString(), truth);
        return truth;
    }
    return defaultValue;
}

int ApplicationSettings::Section::deleteValue(const VString& key) {
    VLockHolder hold(m_store->m_lock);
    const int held = findLive(key) != nullptr;
    store(key, Value());
    return held;
}

int ApplicationSettings::Section::hasValue(const VString& key) {
    VLockHolder hold(m_store->m_lock);
    return findLive(key) != nullptr;
}

int ApplicationSettings::Section::hasValueAndGetString(const VString& key, VString& text) {
    VLockHolder hold(m_store->m_lock);
    const Value* v = findLive(key);
    if (!v)
        return 0;
    text = v->text;
    return 1;
}

void ApplicationSettings::Section::setStringList(const VString& key, const VStringList& list,
                                                 int keepEmpty) {
    if (list.getCount() > 0)
        setString(key, VJSON::toString(VVar(list), JsonOptions));
    else if (keepEmpty)
        setString(key, "[]");
    else
        deleteValue(key);
}

int ApplicationSettings::Section::getStringList(const VString& key, VStringList& list) {
    list.clear();
    VString text;
    if (!hasValueAndGetString(key, text) || text.isEmpty())
        return 0;
    VVar value;
    VResult result = VJSON::parse(text, value);
    if (result && value.getType() != VVar::Array)
        result = VResult(VString("not an array"));
    if (result)
        result = value.getStringArray(list);
    if (!result) {
        list.clear();
        reportError(key, result.getMessage());
        return 0;
    }
    return 1;
}

void ApplicationSettings::Section::setEnum(const VString& key, int index, const char* const* names,
                                           int count, int defaultIndex) {
    if (index < 0 || index >= count || index == defaultIndex) {
        // The default is stored as no key at all, and that is not announced.
        VLockHolder hold(m_store->m_lock);
        m_values.remove(key);
        return;
    }
    setString(key, names[index]);
}

int ApplicationSettings::Section::getEnum(const VString& key, int defaultIndex,
                                          const char* const* names, int count) {
    VString text;
    if (!hasValueAndGetString(key, text) || text.isEmpty())
        return defaultIndex;
    for (int i = 0; i < count; ++i) {
        if (text == names[i])
            return i;
    }
    return defaultIndex;
}

void ApplicationSettings::Section::setJSON(const VString& key, const VVar& value) {
    setString(key, VJSON::toString(value, JsonOptions));
}

VVar ApplicationSettings::Section::getJSON(const VString& key) {
    VString text;
    if (!hasValueAndGetString(key, text) || text.isEmpty())
        return VVar::nullVar;
    VVar value;
    const VResult result = VJSON::parse(text, value);
    if (!result)
        reportError(key, result.getMessage());
    return value;
}

// ---- Store ----

ApplicationSettings::ApplicationSettings()
    : m_notifyTimer(this, 1000, 0, "ApplicationSettings_Notify", 0) {
    m_notifyTimer.setInitialDelay(NotifyDelayMs);
    g_slot.attach(this);
}

ApplicationSettings::~ApplicationSettings() {
    g_slot.detach(this);
    // The callback uses the listener list: it must be over before anything goes.
    m_notifyTimer.stop(1);
    VLockHolder hold(m_lock);
    m_sections.clearAndDeleteValues();
    m_listeners.clear();
}

ApplicationSettings* ApplicationSettings::instance() {
    return g_slot.instance([] { return new ApplicationSettings(); });
}

bool ApplicationSettings::isInstanceAllocated() { return g_slot.get() != nullptr; }

ApplicationSettings::Section* ApplicationSettings::getSection(const VString& name) {
    VLockHolder hold(m_lock);
    int added;
    auto* e = m_sections.getElementOrAdd(name, added);
    if (added)
        e->value = new Section(this);
    return e->value;
}

ApplicationSettings::Section* ApplicationSettings::getSectionOrNULL(const VString& name) {
    VLockHolder hold(m_lock);
    auto* e = m_sections.getElement(name);
    return e ? e->value : nullptr;
}

int ApplicationSettings::hasSection(const VString& name) { return getSectionOrNULL(name) != nullptr; }

void ApplicationSettings::deleteSection(const VString& name) {
    VLockHolder hold(m_lock);
    auto* e = m_sections.getElement(name);
    if (!e)
        return;
    Section* section = e->value;
    m_sections.remove(name);
    delete section;
    onChange();
}

void ApplicationSettings::clear() {
    VLockHolder hold(m_lock);
    m_sections.clearAndDeleteValues();
    onChange();
}

VString ApplicationSettings::getSectionName(const Section* section) {
    VLockHolder hold(m_lock);
    auto* e = m_sections.getElementOfValue(const_cast<Section*>(section));
    return e ? e->key : VString();
}

void ApplicationSettings::setString(const VString& section, const VString& key,
                                    const VString& text) {
    VLockHolder hold(m_lock);  // the section may be deleted by another thread otherwise
    getSection(section)->setString(key, text);
}
VString ApplicationSettings::getString(const VString& section, const VString& key,
                                       const VString& defaultValue) {
    VLockHolder hold(m_lock);
    return getSection(section)->getString(key, defaultValue);
}
void ApplicationSettings::setInteger(const VString& section, const VString& key, int value) {
    VLockHolder hold(m_lock);
    getSection(section)->setInteger(key, value);
}
int ApplicationSettings::getInteger(const VString& section, const VString& key, int defaultValue) {
    VLockHolder hold(m_lock);
    return getSection(section)->getInteger(key, defaultValue);
}
void ApplicationSettings::setBool(const VString& section, const VString& key, int value) {
    VLockHolder hold(m_lock);
    getSection(section)->setBool(key, value);
}
int ApplicationSettings::getBool(const VString& section, const VString& key, int defaultValue) {
    VLockHolder hold(m_lock);
    return getSection(section)->getBool(key, defaultValue);
}
int ApplicationSettings::deleteValue(const VString& section, const VString& key) {
    VLockHolder hold(m_lock);
    return getSection(section)->deleteValue(key);
}
int ApplicationSettings::hasValue(const VString& section, const VString& key) {
    VLockHolder hold(m_lock);
    Section* s = getSectionOrNULL(section);
    return s ? s->hasValue(key) : 0;
}
void ApplicationSettings::setStringList(const VString& section, const VString& key,
                                        const VStringList& list, int keepEmpty) {
    VLockHolder hold(m_lock);
    getSection(section)->setStringList(key, list, keepEmpty);
}
int ApplicationSettings::getStringList(const VString& section, const VString& key,
                                       VStringList& list) {
    VLockHolder hold(m_lock);
    return getSection(section)->getStringList(key, list);
}
void ApplicationSettings::setEnum(const VString& section, const VString& key, int index,
                                  const char* const* names, int count, int defaultIndex) {
    VLockHolder hold(m_lock);
    getSection(section)->setEnum(key, index, names, count, defaultIndex);
}
int ApplicationSettings::getEnum(const VString& section, const VString& key, int defaultIndex,
                                 const char* const* names, int count) {
    VLockHolder hold(m_lock);
    return getSection(section)->getEnum(key, defaultIndex, names, count);
}
void ApplicationSettings::setJSON(const VString& section, const VString& key, const VVar& value) {
    VLockHolder hold(m_lock);
    getSection(section)->setJSON(key, value);
}
VVar ApplicationSettings::getJSON(const VString& section, const VString& key) {
    VLockHolder hold(m_lock);
    return getSection(section)->getJSON(key);
}

void ApplicationSettings::onChange() {
    VLockHolder hold(m_lock);
    if (m_updateDepth > 0)
        m_pending = 1;
    else
        m_notifyTimer.start();  // a restart moves the due time: one call after a burst
}

void ApplicationSettings::setNotifyDelay(int ms) {
    // A negative initial delay would make the timer fall back to its interval.
    m_notifyTimer.setInitialDelay(ms < 0 ? 0 : ms);
}

int ApplicationSettings::getNotifyDelay() const { return m_notifyTimer.getInitialDelay(); }

void ApplicationSettings::addListener(Listener* listener) {
    VLockHolder hold(m_lock);
    if (listener && m_listeners.indexOf(listener) < 0)
        m_listeners.add(listener);
}

void ApplicationSettings::removeListener(Listener* listener) {
    {
        VLockHolder hold(m_lock);
        m_listeners.remove(listener);
    }
    // A notification running on the timer thread may hold it in its snapshot.
    m_pass.waitForPass();
}

int ApplicationSettings::hasListener(Listener* listener) {
    VLockHolder hold(m_lock);
    return m_listeners.indexOf(listener) >= 0;
}

void ApplicationSettings::beginUpdate() {
    VLockHolder hold(m_lock);
    ++m_updateDepth;
}

void ApplicationSettings::endUpdate() {
    VLockHolder hold(m_lock);
    if (m_updateDepth == 0)
        return;
    if (--m_updateDepth == 0 && m_pending)
        m_notifyTimer.start();
}

int ApplicationSettings::isUpdating() {
    VLockHolder hold(m_lock);
    return m_updateDepth != 0;
}

void ApplicationSettings::saveToIni(VIniFile& iniFile) {
    VLockHolder hold(m_lock);
    for (VMap<VString, Section*>::Iterator s(m_sections); s.getElement(); s.next()) {
        const VString& name = s.getElement()->key;
        for (Section::Map::ConstIterator v(s.getElement()->value->m_values); v.getElement();
             v.next()) {
            const VString& key = v.getElement()->key;
            const Value& value = v.getElement()->value;
            switch (value.kind) {
            case Value::Boolean: iniFile.setBool(name, key, value.number != 0); break;
            case Value::Integer: iniFile.setInteger(name, key, value.number); break;
            case Value::String:
            case Value::Raw: iniFile.setString(name, key, value.text); break;
            default: iniFile.deleteValue(name, key); break;
            }
        }
    }
}

void ApplicationSettings::loadFromIni(const VIniFile& iniFile, int clearFirst) {
    VLockHolder hold(m_lock);
    beginUpdate();
    if (clearFirst)
        clear();
    VStringList names;
    iniFile.getNamesOfSections(names);
    for (int i = 0; i < names.getCount(); ++i) {
        Section* section = getSection(names[i]);
        const VIniSection::Map& values = iniFile.getSection(names[i]).getValues();
        int added;
        for (VIniSection::Map::ConstIterator v(values); v.getElement(); v.next())
            section->m_values.getElementOrAdd(v.getElement()->key, added)->value =
                Value(Value::Raw, v.getElement()->value, 0);
        section->m_values.compact();
    }
    m_sections.compact();
    onChange();
    endUpdate();
}

void ApplicationSettings::takeInSaved(const VIniFile& before, const VIniFile& written) {
    VLockHolder hold(m_lock);
    VStringList names;
    written.getNamesOfSections(names);
    for (int i = 0; i < names.getCount(); ++i) {
        const VIniSection& was = before.getSection(names[i]);
        Section* section = nullptr;
        const VIniSection::Map& values = written.getSection(names[i]).getValues();
        for (VIniSection::Map::ConstIterator v(values); v.getElement(); v.next()) {
            VString old;
            if (was.getValue(v.getElement()->key, old) && old == v.getElement()->value)
                continue;
            if (!section)
                section = getSection(names[i]);
            int added;
            section->m_values.getElementOrAdd(v.getElement()->key, added)->value =
                Value(Value::Raw, v.getElement()->value, 0);
        }
    }
    before.getNamesOfSections(names);
    for (int i = 0; i < names.getCount(); ++i) {
        Section* section = getSectionOrNULL(names[i]);
        if (!section)
            continue;
        const VIniSection& now = written.getSection(names[i]);
        const VIniSection::Map& values = before.getSection(names[i]).getValues();
        for (VIniSection::Map::ConstIterator v(values); v.getElement(); v.next()) {
            if (!now.hasValue(v.getElement()->key))
                section->m_values.remove(v.getElement()->key);
        }
    }
}

void ApplicationSettings::onTimer(VTimer* timer) {
    if (timer != &m_notifyTimer)
        return;
    m_pass.begin();
    VList<Listener*> snapshot;
    {
        VLockHolder hold(m_lock);
        // Cleared before the calls, so that a batch ending during them is not forgotten.
        m_pending = 0;
        for (int i = m_listeners.getCount() - 1; i >= 0; --i)
            snapshot.add(m_listeners[i]);
    }
    // Last registered first; no lock held, so a listener may call back into the store.
    for (int i = 0; i < snapshot.getCount(); ++i)
        snapshot[i]->applicationSettingsChanged();
    m_pass.end();
}

}  // namespace Vesk
