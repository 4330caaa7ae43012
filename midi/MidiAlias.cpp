#include "midi/MidiAlias.h"

#include "base/vinifile.h"
#include "base/vxml.h"
#include "midi/MidiBase.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "system/errormessages.h"
#include "system/exception.h"

using Vesk::ErrorMessageCallback;
using Vesk::VIniFile;
using Vesk::VLockHolder;
using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

const char SAliasNone[] = "None";
const char SAliasMidiIn[] = "MIDI IN";
const char SAliasMidiOut[] = "MIDI OUT";

const char SECTION_ALIAS[] = "MIDI.alias";
const char MidiAliasMagic[] = "MIDA";
const char ALIAS_ASSIGNMENT_DONT_QUERY[] = "(none persistent)";
const char XML_TAG_MIDIALIAS[] = "Port";
const char IDENT_NAME[] = "Name";
const char IDENT_DEVICE[] = "Device";

namespace {

int validType(int type)
{
    return type == aliasTypeMidiIn || type == aliasTypeMidiOut ? type : aliasTypeNone;
}

VString nameKey(int i)
{
    return VString(IDENT_NAME) + VString::fromInt(i);
}

VString deviceKey(int i)
{
    return VString(IDENT_DEVICE) + VString::fromInt(i);
}

// The device as it is written: the marker for an alias the user left without a port on purpose.
VString storedDevice(const VString& device, int flags)
{
    if (device.isEmpty() && (flags & MIDIAlias::nonePersistent))
        return VString(ALIAS_ASSIGNMENT_DONT_QUERY);
    return device;
}

void raiseListChanged()
{
    if (MIDIAliasManager::isInstanceAllocated())
        MIDIAliasManager::instance()->fireAliasChangeEvent();
}

// The four hexadecimal digits at pos; 0 when any of them is not a hexadecimal digit.
int parseCount(const VString& text, int pos)
{
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = VString::parseHexChar(text.charAt(pos + i));
        if (digit < 0)
            return 0;
        value = value * 16 + digit;
    }
    return value;
}

}  // namespace

VString GetAliasTypeDisplayString(int type)
{
    switch (type) {
    case aliasTypeNone:
        return VString(SAliasNone);
    case aliasTypeMidiIn:
        return VString(SAliasMidiIn);
    case aliasTypeMidiOut:
        return VString(SAliasMidiOut);
    default:
        return VString();
    }
}

// ---- MIDIAlias ----

MIDIAlias::MIDIAlias(const VString& name, const VString& device, int type)
    : m_type(validType(type)), m_name(name.trim()), m_device(device.trim())
{
}

MIDIAlias::MIDIAlias(const VString& name, const VIniFile& file, int entry)
    : m_type(aliasTypeNone), m_name(name.trim())
{
    loadFromIniFile(file, entry);
}

MIDIAlias::MIDIAlias(const VXmlElement* element, int type, ErrorMessageCallback* callback)
    : m_type(aliasTypeNone)
{
    if (!element)
        return;
    const VString name = filterName(element->getStringAttribute("Name"));
    m_name = name;
    if (name.isEmpty()) {
        if (callback)
            callback->error("Alias does not define a name in XML.");
        return;
    }
    int resolved = validType(type);
    if (type == aliasTypeNone) {
        const VString word = element->getStringAttribute("Type");
        if (word.equalsIgnoreCase("in")) {
            resolved = aliasTypeMidiIn;
        } else if (word.equalsIgnoreCase("out")) {
            resolved = aliasTypeMidiOut;
        } else {
            // The name comes from a project file: an argument of the format, never the format.
            if (callback)
                callback->errors("Alias %s: does not define alias type in XML.", name.c_str());
            return;
        }
    }
    VString device = element->getStringAttribute("Device").trim();
    if (device.equalsIgnoreCase(ALIAS_ASSIGNMENT_DONT_QUERY)) {
        device = VString();
        m_flags.fetch_or(nonePersistent);
    }
    m_device = device;
    m_type.store(resolved);
}

MIDIAlias::~MIDIAlias() = default;

int MIDIAlias::loadFromIniFile(const VIniFile& file, int i)
{
    const VString value = file.getString(SECTION_ALIAS, deviceKey(i)).trim();
    int type = aliasTypeNone;
    VString device;
    bool unassigned = false;
    const int colon = value.indexOf(':');
    if (colon >= 1) {
        const VString head = value.substr(0, colon).trim();
        const int number = head.isNotEmpty() && head.isNumber() ? head.parseInt() : -1;
        if (number >= 0 && number <= 2) {
            type = number;
            device = value.substr(colon + 1).trim();
            if (device.equalsIgnoreCase(ALIAS_ASSIGNMENT_DONT_QUERY)) {
                device = VString();
                unassigned = true;
            }
        }
    }
    setDevice(device);
    if (unassigned)
        setFlagBits(nonePersistent);
    else
        clearFlagBits(nonePersistent);
    setType(type);
    return type != aliasTypeNone;
}

void MIDIAlias::saveToIniFile(VIniFile& file, int i) const
{
    file.setString(SECTION_ALIAS, nameKey(i), getName());
    file.setString(SECTION_ALIAS, deviceKey(i),
                   VString::fromInt(getType()) + ":" + storedDevice(getDevice(), getFlags()));
}

int MIDIAlias::xmlSave(VXmlElement* parent, const char* tag, int saveFlags, VXmlElement*& out) const
{
    out = nullptr;
    const int type = getType();
    if (type == aliasTypeNone || !parent || !tag)
        return 0;
    VXmlElement* element = new VXmlElement(VString(tag));
    element->setAttribute("Name", getName());
    if (!(saveFlags & 0x1))
        element->setAttribute("Type", type == aliasTypeMidiIn ? "in" : "out");
    if (!(saveFlags & 0x2))
        element->setAttribute("Device", storedDevice(getDevice(), getFlags()));
    parent->addChildElement(element);
    out = element;
    return 1;
}

VString MIDIAlias::toString() const
{
    const VString name = getName();
    const VString device = getDevice();
    const int type = getType();
    VString text("MIDIAlias ");
    text += type == aliasTypeMidiOut ? "OUT" : type == aliasTypeMidiIn ? "IN " : " (invalid)";
    const bool isDeviceAlias = name.equalsIgnoreCase(device);
    if (isDeviceAlias)
        text += " device";
    text += " \"";
    text += name;
    text += "\"";
    if (!isDeviceAlias && device.isNotEmpty()) {
        text += " --> \"";
        text += device;
        text += "\"";
    }
    return text;
}

VString MIDIAlias::getDisplayName() const
{
    const int type = getType();
    VString text = VString::createEmpty(150);
    text += type == aliasTypeMidiOut ? "OUT" : type == aliasTypeMidiIn ? "IN " : "(invalid)";
    text += " \"";
    text += getName();
    text += "\"";
    return text;
}

int MIDIAlias::sameAs(const VString& name, int type) const
{
    return getType() == type && sameAs(name);
}

int MIDIAlias::sameAs(const VString& name) const
{
    return getName().equalsIgnoreCase(name);
}

MIDIAlias::MatchType MIDIAlias::matches(const VString& name, int type) const
{
    if (getType() != type)
        return noMatch;
    const VString own = getName();
    if (own.equalsIgnoreCase(name))
        return exactMatch;
    if (own.startsWith(name, 1))
        return prefixMatch;
    if (name.isNotEmpty() && own.contains(name, 1))
        return partialMatch;
    return noMatch;
}

int MIDIAlias::compareName(const MIDIAlias& other) const
{
    const VString a = getName();
    const VString b = other.getName();
    if (a.equalsIgnoreCase(b))
        return 0;
    const int c = a.compareIndexed(b, 1);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int MIDIAlias::compareType(const MIDIAlias& other) const
{
    const int mine = getType();
    const int theirs = other.getType();
    if (theirs > mine)
        return 1;
    if (theirs < mine)
        return -1;
    return 0;
}

int MIDIAlias::compareWith(const MIDIAlias& other) const
{
    const int c = compareName(other);
    return c != 0 ? c : compareType(other);
}

int MIDIAlias::isInOutPairWith(const MIDIAlias* other) const
{
    if (!other)
        return 0;
    const int mine = getType();
    const int theirs = other->getType();
    if (mine == aliasTypeNone || theirs == aliasTypeNone || mine == theirs)
        return 0;
    const VString a = getNormalizedMIDIPortName(getName(), mine == aliasTypeMidiIn);
    const VString b = getNormalizedMIDIPortName(other->getName(), theirs == aliasTypeMidiIn);
    return a.equalsIgnoreCase(b);
}

int MIDIAlias::sameDeviceAs(const MIDIAlias* other) const
{
    if (!other || other->getType() != getType())
        return 0;
    const int index = getMidiManagerDevIndex();
    return index >= 0 && index == other->getMidiManagerDevIndex();
}

int MIDIAlias::isAssignedToExistingDevice() const
{
    const int index = getMidiManagerDevIndex();
    if (index < 0 || !MidiManager::IsInstanceAllocated())
        return 0;
    MidiManagerDev* record = MidiManager::instance()->GetDevDescriptor(index, getType() == aliasTypeMidiIn);
    return record && record->Exists();
}

int MIDIAlias::getIndex() const
{
    if (!MIDIAliasManager::isInstanceAllocated())
        return -1;
    return MIDIAliasManager::instance()->indexOf(this);
}

MIDIAlias* MIDIAlias::getDeviceAlias()
{
    const VString device = getDevice();
    if (device.isEmpty())
        return nullptr;
    if (getName().equalsIgnoreCase(device))
        return this;
    if (!MIDIAliasManager::isInstanceAllocated())
        return nullptr;
    return MIDIAliasManager::instance()->getAliasByName(device, getType(), 0);
}

int MIDIAlias::addTo(Vesk::VList<MIDIDeviceRequester*>& list, MIDIDeviceRequester* requester)
{
    if (!requester)
        return 0;
    bool first;
    {
        VLockHolder hold(m_lock);
        if (list.indexOf(requester) >= 0)
            return 0;
        list.add(requester);
        first = list.getCount() == 1;
    }
    // The event tells the MIDI manager that a port may have to open; raised after the lock.
    if (first)
        raiseListChanged();
    return 1;
}

int MIDIAlias::removeFrom(Vesk::VList<MIDIDeviceRequester*>& list, MIDIDeviceRequester* requester)
{
    if (!requester)
        return 0;
    bool last;
    {
        VLockHolder hold(m_lock);
        if (!list.remove(requester))
            return 0;
        last = list.getCount() == 0;
    }
    if (last)
        raiseListChanged();
    return 1;
}

int MIDIAlias::addRequester(MIDIDeviceRequester* requester)
{
    return addTo(m_requesters, requester);
}

int MIDIAlias::removeRequester(MIDIDeviceRequester* requester)
{
    return removeFrom(m_requesters, requester);
}

int MIDIAlias::addUser(MIDIDeviceRequester* requester)
{
    return addTo(m_users, requester);
}

int MIDIAlias::removeUser(MIDIDeviceRequester* requester)
{
    return removeFrom(m_users, requester);
}

int MIDIAlias::hasRequester(MIDIDeviceRequester* requester) const
{
    VLockHolder hold(m_lock);
    return m_requesters.indexOf(requester) >= 0;
}

int MIDIAlias::hasUser(MIDIDeviceRequester* requester) const
{
    VLockHolder hold(m_lock);
    return m_users.indexOf(requester) >= 0;
}

int MIDIAlias::getRequesterCount() const
{
    VLockHolder hold(m_lock);
    return m_requesters.getCount();
}

int MIDIAlias::getUserCount() const
{
    VLockHolder hold(m_lock);
    return m_users.getCount();
}

VString MIDIAlias::getName() const
{
    VLockHolder hold(m_lock);
    return m_name;
}

VString MIDIAlias::getDevice() const
{
    VLockHolder hold(m_lock);
    return m_device;
}

void MIDIAlias::setFlags(int flags)
{
    // The pending-event bits are the manager's bookkeeping of an open update: replacing the
    // word must not drop an event that is still to be delivered.
    const int keep = createdPending | assignmentPending;
    int current = m_flags.load();
    while (!m_flags.compare_exchange_weak(current, (flags & ~keep) | (current & keep))) {
    }
}

void MIDIAlias::setMidiManagerDev(int index, unsigned int typeCode)
{
    m_portIndex.store(index);
    m_portType.store(typeCode);
}

int MIDIAlias::markRemoved()
{
    return m_type.exchange(aliasTypeNone) != aliasTypeNone;
}

void MIDIAlias::setName(const VString& name)
{
    const VString trimmed = name.trim();
    VLockHolder hold(m_lock);
    m_name = trimmed;
}

void MIDIAlias::setDevice(const VString& device)
{
    const VString trimmed = device.trim();
    VLockHolder hold(m_lock);
    m_device = trimmed;
}

void MIDIAlias::setNameAndDevice(const VString& name, const VString& device)
{
    const VString trimmedName = name.trim();
    const VString trimmedDevice = device.trim();
    VLockHolder hold(m_lock);
    m_name = trimmedName;
    m_device = trimmedDevice;
}

VString MIDIAlias::filterName(const VString& name)
{
    if (MIDIAliasManager::isInstanceAllocated())
        return MIDIAliasManager::instance()->applyNameFilter(name);
    return name.trim();
}

// ---- MIDIAliasList ----

void MIDIAliasSlots::add(MIDIAlias* const& alias)
{
    if (alias && indexOf(alias) < 0)
        Vesk::VList<MIDIAlias*>::add(alias);
}

MIDIAliasList::~MIDIAliasList() = default;

MIDIAlias* MIDIAliasList::add(MIDIAlias* alias)
{
    MIDIAliasSlots::add(alias);
    return alias;
}

void MIDIAliasList::addAll(const MIDIAliasList* other)
{
    if (!other || other == this)
        return;
    const int needed = getCount() + other->getCount();
    if (needed > getCapacity())
        setCapacity(needed, 1);
    for (int i = 0; i < other->getCount(); ++i)
        add((*other)[i]);
}

void MIDIAliasList::assignFrom(const MIDIAliasList* other)
{
    if (other == this)
        return;
    clear();
    addAll(other);
}

bool MIDIAliasList::assignIfDifferent(const MIDIAliasList& other)
{
    bool same = true;
    for (int i = 0; same && i < other.getCount(); ++i)
        same = indexOf(other[i]) >= 0;
    for (int i = 0; same && i < getCount(); ++i)
        same = other.indexOf((*this)[i]) >= 0;
    if (same)
        return false;
    assignFrom(&other);
    return true;
}

int MIDIAliasList::containsMidiManagerDevIndex(int index) const
{
    for (int i = 0; i < getCount(); ++i) {
        if ((*this)[i]->getMidiManagerDevIndex() == index)
            return 1;
    }
    return 0;
}

int MIDIAliasList::containsMidiManagerDevType(unsigned int typeCode) const
{
    for (int i = 0; i < getCount(); ++i) {
        if ((*this)[i]->getMidiManagerDevType() == typeCode)
            return 1;
    }
    return 0;
}

MIDIAlias* MIDIAliasList::getAliasByNameAndType(const VString& name, int type) const
{
    const VString wanted = MIDIAlias::filterName(name);
    for (int i = 0; i < getCount(); ++i) {
        MIDIAlias* alias = (*this)[i];
        if (alias->sameAs(wanted, type))
            return alias;
    }
    return nullptr;
}

int MIDIAliasList::exists(const VString& name, int type) const
{
    return getAliasByNameAndType(name, type) != nullptr;
}

MIDIAlias* MIDIAliasList::getAliasByName(const VString& name) const
{
    const VString wanted = MIDIAlias::filterName(name);
    for (int i = 0; i < getCount(); ++i) {
        MIDIAlias* alias = (*this)[i];
        if (alias->sameAs(wanted))
            return alias;
    }
    return nullptr;
}

int MIDIAliasList::getCountOfType(int type) const
{
    int n = 0;
    for (int i = 0; i < getCount(); ++i) {
        if ((*this)[i]->getType() == type)
            ++n;
    }
    return n;
}

VString MIDIAliasList::getCommaSeparatedString() const
{
    VString text = VString::createEmpty(30 * getCount());
    bool first = true;
    for (int i = 0; i < getCount(); ++i) {
        const MIDIAlias* alias = (*this)[i];
        if (alias->getType() == aliasTypeNone)
            continue;
        if (!first)
            text += ", ";
        first = false;
        const VString name = alias->getName();
        if (name.contains(',')) {
            text += '"';
            text += name;
            text += '"';
        } else {
            text += name;
        }
    }
    return text;
}

VString MIDIAliasList::exportToString(int type) const
{
    // The count field has four hexadecimal digits.
    const int limit = 0xFFFF;
    int n = 0;
    VString names;
    for (int i = 0; i < getCount() && n < limit; ++i) {
        const MIDIAlias* alias = (*this)[i];
        if (alias->getType() != type)
            continue;
        names += Vesk::EncodeStringForIniFile(alias->getName());
        ++n;
    }
    VString text(MidiAliasMagic);
    text += VString::toHex(static_cast<unsigned int>(n), 4);
    text += names;
    return text;
}

int MIDIAliasList::importFromString(const VString& text, int offset, int type)
{
    clear();
    const int length = text.length();
    if (offset < 0 || offset > length)
        return 0;
    const int remaining = length - offset;
    if (remaining < 4 || !text.substr(offset, 4).equals(MidiAliasMagic))
        return 0;
    // A header cut short is no alias list: counting it as read would claim characters the
    // text does not hold.
    if (remaining < 8)
        return 0;
    const int count = parseCount(text, offset + 4);
    if (remaining == 8 || count <= 0)
        return 8;
    // Every name takes at least its 4-digit length: reserve no more than the text can hold.
    const int room = (remaining - 8) / 4;
    setCapacity(count < room ? count : room, 0);

    MIDIAliasManager* manager = MIDIAliasManager::instance();
    int consumed = 8;
    for (int k = 0; k < count; ++k) {
        VString name;
        // Throws "illegal ini format" when the prefix is broken or announces more than remains.
        const int used = Vesk::DecodeStringFromIniFile(text, offset + consumed, name);
        add(manager->getAliasByName(name, type, 1));
        consumed += used;
        if (consumed >= remaining)
            break;
    }
    return consumed;
}

int MIDIAliasList::xmlSave(VXmlElement* parent, const char* tag, VXmlElement*& out) const
{
    out = nullptr;
    if (getCount() == 0 || !parent || !tag)
        return 0;
    VXmlElement* element = new VXmlElement(VString(tag));
    for (int i = 0; i < getCount(); ++i) {
        const VString name = (*this)[i]->getName();
        if (name.isNotEmpty())
            element->addStringTag(XML_TAG_MIDIALIAS, name, 0);
    }
    parent->addChildElement(element);
    out = element;
    return 1;
}

int MIDIAliasList::xmlLoad(const VXmlElement* element, int type, ErrorMessageCallback* callback)
{
    (void)callback;  // part of the loaders' common signature; nothing here is reported
    clear();
    if (!element)
        return 0;
    MIDIAliasManager* manager = MIDIAliasManager::instance();
    for (const VXmlElement* port = element->getChildByName(XML_TAG_MIDIALIAS); port;
         port = port->getNextElementWithTagName(XML_TAG_MIDIALIAS)) {
        add(manager->getAliasByName(port->getAllSubText(), type, 1));
    }
    return 1;
}

int MIDIAliasList::xmlLoad(const VXmlElement* parent, const char* tag, int type,
                           ErrorMessageCallback* callback, VXmlElement*& out)
{
    out = parent && tag ? parent->getChildByName(tag) : nullptr;
    if (!out) {
        clear();
        return 0;
    }
    return xmlLoad(out, type, callback);
}

int MIDIAliasList::equals(const MIDIAliasList* other, int anyOrder) const
{
    if (!other || other->getCount() != getCount())
        return 0;
    for (int i = 0; i < getCount(); ++i) {
        if (anyOrder ? other->indexOf((*this)[i]) < 0 : (*other)[i] != (*this)[i])
            return 0;
    }
    return 1;
}

// ---- The source queries of MIDIMessage: they read the alias record ----

int MIDIMessage::getSourceAliasIndex() const
{
    return source ? source->getIndex() : -1;
}

int MIDIMessage::getSourceMIDIManagerIndex() const
{
    return source ? source->getMidiManagerDevIndex() : -1;
}

int MIDIMessage::isSourceInput() const
{
    return source && source->getType() == aliasTypeMidiIn;
}

int MIDIMessage::isSourceOutput() const
{
    return source && source->getType() == aliasTypeMidiOut;
}

VString MIDIMessage::getSourceName() const
{
    return source ? source->getName() : VString();
}

VString MIDIMessage::getSourceDisplayName() const
{
    return source ? source->getDisplayName() : VString();
}

}  // namespace Tr
