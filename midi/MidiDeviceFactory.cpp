#include "midi/MidiDeviceFactory.h"

#include <cwchar>

#include "midi/MidiBase.h"
#include "midi/MidiManager.h"

using namespace Vesk;

namespace Tr {

namespace {

const char SpecialPairFirst[] = "MIDIMATE II 1";
const char SpecialPairSecond[] = "MIDIMATE II 2";

// Blank or control character, as port names use them around numbers and prefixes.
bool isBlankOrControl(wchar_t c)
{
    return c >= 1 && c <= 32;
}

int commonRun(const wchar_t* a, const wchar_t* b)
{
    int k = 0;
    while (a[k] && a[k] == b[k])
        ++k;
    return k;
}

// A copy of the wide text that the VString conversion cache does not own.
VString fromWide(const wchar_t* text, int length)
{
    return VString(text, length);
}

} // namespace

// ---- MidiDeviceDescriptor ----

MidiDeviceDescriptor::MidiDeviceDescriptor(MidiDeviceFactory* factory, int direction, int deviceId,
                                           const VString& name, const VString& serial,
                                           const VString& interfaceId, const VString& publicName,
                                           const VString& manufacturer)
    : m_factory(factory),
      m_direction(direction),
      m_deviceId(deviceId),
      m_name(name),
      m_manufacturer(manufacturer),
      m_interface(interfaceId),
      m_serial(serial),
      m_publicName(publicName)
{
}

MidiDeviceDescriptor::~MidiDeviceDescriptor() = default;

MidiDeviceDescriptor* MidiDeviceDescriptor::Clone() const
{
    return new MidiDeviceDescriptor(*this);
}

void MidiDeviceDescriptor::AssignFrom(const MidiDeviceDescriptor& other)
{
    MidiDeviceDescriptor::operator=(other);
}

VString MidiDeviceDescriptor::getNameWithPossiblyAddedIndex(const VString& name, int n)
{
    if (n <= 1)
        return name;
    return name + " (" + VString::fromInt(n) + ")";
}

VString MidiDeviceDescriptor::GetName() const
{
    return getNameWithPossiblyAddedIndex(m_name, m_duplicateIndex);
}

unsigned int MidiDeviceDescriptor::GetType() const
{
    return m_factory ? m_factory->GetType() : 0;
}

VString MidiDeviceDescriptor::GetTypeName() const
{
    return m_factory ? m_factory->GetTypeName(m_direction) : VString();
}

MidiDeviceBase* MidiDeviceDescriptor::CreateDevice()
{
    return m_factory ? m_factory->CreateDevice(this) : nullptr;
}

MidiDeviceBase* MidiDeviceDescriptor::CreateInputDevice()
{
    return isInput() ? CreateDevice() : nullptr;
}

MidiDeviceBase* MidiDeviceDescriptor::CreateOutputDevice()
{
    return isInput() ? nullptr : CreateDevice();
}

void MidiDeviceDescriptor::InvalidateSerialAndInterface()
{
    m_interface = VString();
    m_serial = VString();
}

VString MidiDeviceDescriptor::toLongString() const
{
    VString text = "MIDI " + GetTypeName() + " '" + GetName() + "' DevID=" +
                   VString::fromInt(m_deviceId) + " ";
    if (m_manufacturer.isNotEmpty())
        text += "mfr:" + m_manufacturer + " ";
    if (m_serial.isNotEmpty())
        text += "serial:" + m_serial + " ";
    if (m_interface.isNotEmpty())
        text += "intf:" + m_interface + " ";
    return text;
}

int MidiDeviceDescriptor::isEqual(const MidiDeviceDescriptor* other) const
{
    return other && m_factory == other->m_factory && isInput() == other->isInput() &&
           m_duplicateIndex == other->m_duplicateIndex && m_deviceId == other->m_deviceId &&
           m_name.equals(other->m_name) && m_manufacturer.equals(other->m_manufacturer) &&
           m_serial.equals(other->m_serial) && m_publicName.equals(other->m_publicName) &&
           m_interface.equals(other->m_interface);
}

int MidiDeviceDescriptor::Matches(const MidiDeviceDescriptor* other) const
{
    if (!other)
        return 0;
    if (m_factory && other->m_factory && m_factory != other->m_factory)
        return 0;
    if (isInput() != other->isInput())
        return 0;
    if (!m_name.equals(other->m_name) || !m_manufacturer.equals(other->m_manufacturer))
        return 0;
    if (m_serial.isEmpty() && m_interface.isEmpty() && other->m_serial.isEmpty() &&
        other->m_interface.isEmpty())
        return m_duplicateIndex == other->m_duplicateIndex;
    return m_serial.equalsIgnoreCase(other->m_serial) &&
           m_interface.equalsIgnoreCase(other->m_interface);
}

int MidiDeviceDescriptor::isPairOf(const MidiDeviceDescriptor* other, int normalised) const
{
    if (!other)
        return 0;
    if (m_factory && other->m_factory && m_factory != other->m_factory)
        return 0;
    if (isInput() == other->isInput())
        return 0;
    if (!m_manufacturer.equals(other->m_manufacturer))
        return 0;
    if (m_interface.equals(other->m_interface)) {
        if (m_name.equals(SpecialPairFirst) || m_name.equals(SpecialPairSecond)) {
            return other->m_name.equals(MidiDeviceDescriptor_getSpecialPair(m_name, isInput())) &&
                   m_duplicateIndex == other->m_duplicateIndex;
        }
        if (m_interface.isNotEmpty())
            return 1;
    }
    if (normalised) {
        if (!getNormalizedMIDIPortName(m_name, isInput())
                 .equals(getNormalizedMIDIPortName(other->m_name, other->isInput())))
            return 0;
    } else if (getPortNameCommonString(m_name, other->m_name).isEmpty()) {
        return 0;
    }
    return m_duplicateIndex == other->m_duplicateIndex;
}

MidiDeviceDescriptor* MidiDeviceDescriptor::getPair(const VList<MidiDeviceDescriptor*>& list) const
{
    for (int normalised = 1; normalised >= 0; --normalised) {
        for (int i = 0; i < list.getCount(); ++i) {
            if (list[i] && isPairOf(list[i], normalised))
                return list[i];
        }
    }
    return nullptr;
}

VString MidiDeviceDescriptor::getDeviceNameFromPair(const MidiDeviceDescriptor* a,
                                                    const MidiDeviceDescriptor* b)
{
    if (!a || !b)
        return VString();
    const VString partner = MidiDeviceDescriptor_getSpecialPair(a->m_name, a->isInput());
    if (partner.isNotEmpty() && partner.equals(b->m_name))
        return a->GetName();
    const VString na = getNormalizedMIDIPortName(a->m_name, a->isInput());
    const VString nb = getNormalizedMIDIPortName(b->m_name, b->isInput());
    if (na.equals(nb))
        return getNameWithPossiblyAddedIndex(na, a->m_duplicateIndex);
    const VString common = getPortNameCommonString(na, nb);
    if (common.isNotEmpty())
        return getNameWithPossiblyAddedIndex(common, a->m_duplicateIndex);
    return getNameWithPossiblyAddedIndex(na, a->m_duplicateIndex);
}

// ---- MidiDeviceFactory ----

MidiDeviceFactory::Listener::~Listener() = default;

void MidiDeviceFactory::Listener::onMidiDeviceAsyncOpenFailed(MidiDeviceBase*, const VString&) {}

MidiDeviceFactory::MidiDeviceFactory() = default;

MidiDeviceFactory::~MidiDeviceFactory()
{
    {
        VLockHolder hold(m_lock);
        deleteDescriptors(m_outputs);
    }
    {
        VLockHolder hold(m_lock);
        deleteDescriptors(m_inputs);
        m_sortScratch.clear();
    }
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RemoveFactory(this, 1);
    AutoAliasAccess::deleteAliasListener(m_aliasListener);
    m_aliasListener = nullptr;
}

void MidiDeviceFactory::deleteDescriptors(VList<MidiDeviceDescriptor*>& list)
{
    list.clearAndDelete();
}

unsigned int MidiDeviceFactory::getCacheClockMs() const
{
    return getMilliTime();
}

void MidiDeviceFactory::requireCache()
{
    const unsigned int now = getCacheClockMs();
    const unsigned int previous = m_lastCacheAccess.exchange(now);
    const int accessedBefore = m_cacheAccessed.exchange(1);
    // Unsigned difference: right across the clock's wrap.
    if (accessedBefore && now - previous < m_cacheLifetimeMs.load())
        return;
    VLockHolder hold(m_lock);
    rebuildDirection(0);
    rebuildDirection(1);
}

void MidiDeviceFactory::rebuildDirection(int direction)
{
    VList<MidiDeviceDescriptor*>& list = listFor(direction);
    recreateCache(direction, list);

    // Numbering works on a sorted copy; the cache keeps the kind's own order.
    m_sortScratch.clear();
    for (int i = 0; i < list.getCount(); ++i)
        m_sortScratch.add(list[i]);
    m_sortScratch.sort(&MidiDeviceFactory::sort);

    VList<MidiDeviceDescriptor*> renames;
    for (int i = 0; i < m_sortScratch.getCount(); ++i) {
        MidiDeviceDescriptor* current = m_sortScratch[i];
        if (!current)
            continue;
        MidiDeviceDescriptor* previous = i > 0 ? m_sortScratch[i - 1] : nullptr;
        if (!previous || !previous->m_name.equalsIgnoreCase(current->m_name)) {
            current->m_duplicateIndex = 0;
            continue;
        }
        if (previous->m_duplicateIndex == 0)
            previous->m_duplicateIndex = 1;
        current->m_duplicateIndex = previous->m_duplicateIndex + 1;
        // Ports that cannot be told apart by their identity carry the number in the name.
        if (previous->m_interface.isNotEmpty() && previous->Matches(current)) {
            if (renames.indexOf(previous) < 0)
                renames.add(previous);
            if (renames.indexOf(current) < 0)
                renames.add(current);
        }
    }
    for (int i = 0; i < renames.getCount(); ++i) {
        MidiDeviceDescriptor* d = renames[i];
        d->m_name = VString::format("%s %d", d->m_name.c_str(), d->m_duplicateIndex);
        d->m_duplicateIndex = 0;
    }
    m_sortScratch.clear();
}

int MidiDeviceFactory::sort(const void* a, const void* b)
{
    const MidiDeviceDescriptor* x = *static_cast<MidiDeviceDescriptor* const*>(a);
    const MidiDeviceDescriptor* y = *static_cast<MidiDeviceDescriptor* const*>(b);
    if (!x || !y)
        return (x ? 1 : 0) - (y ? 1 : 0);
    int order = x->m_name.compareIndexed(y->m_name, 1);
    if (order != 0)
        return order < 0 ? -1 : 1;
    order = (x->m_serial + x->m_interface).compareWith(y->m_serial + y->m_interface);
    if (order != 0)
        return order < 0 ? -1 : 1;
    if (x->m_deviceId != y->m_deviceId)
        return x->m_deviceId < y->m_deviceId ? -1 : 1;
    return 0;
}

void MidiDeviceFactory::change()
{
    m_changed.store(1);
}

int MidiDeviceFactory::GetNumDevs(int direction)
{
    requireCache();
    VLockHolder hold(m_lock);
    return listFor(direction).getCount();
}

void MidiDeviceFactory::GetDeviceList(int direction, VOwnedList<MidiDeviceDescriptor*>& out)
{
    requireCache();
    VLockHolder hold(m_lock);
    out.clear();
    const VList<MidiDeviceDescriptor*>& list = listFor(direction);
    for (int i = 0; i < list.getCount(); ++i) {
        if (list[i])
            out.add(list[i]->Clone());
    }
}

void MidiDeviceFactory::GetDeviceList(int direction, VStringList& out)
{
    requireCache();
    VLockHolder hold(m_lock);
    out.clear();
    const VList<MidiDeviceDescriptor*>& list = listFor(direction);
    for (int i = 0; i < list.getCount(); ++i) {
        if (!list[i])
            continue;
        const VString name = list[i]->GetName();
        if (name.isNotEmpty())
            out.add(name);
    }
}

void MidiDeviceFactory::GetPublicDeviceNameList(int direction, VStringList& out)
{
    requireCache();
    VLockHolder hold(m_lock);
    out.clear();
    const VList<MidiDeviceDescriptor*>& list = listFor(direction);
    for (int i = 0; i < list.getCount(); ++i) {
        if (list[i] && list[i]->m_publicName.isNotEmpty())
            out.add(list[i]->m_publicName);
    }
}

MidiDeviceDescriptor* MidiDeviceFactory::getDevice(bool input, int index)
{
    requireCache();
    VLockHolder hold(m_lock);
    const VList<MidiDeviceDescriptor*>& list = listFor(input ? 1 : 0);
    if (index < 0 || index >= list.getCount())
        return nullptr;
    return list[index];
}

void MidiDeviceFactory::SetCacheCount(int direction, int count, int fill)
{
    VLockHolder hold(m_lock);
    VList<MidiDeviceDescriptor*>& list = listFor(direction);
    while (list.getCount() > count && list.getCount() > 0)
        list.removeAndDelete(list.getCount() - 1, 1);
    if (fill) {
        while (list.getCount() < count)
            list.add(nullptr);
    }
}

MidiDeviceBase* MidiDeviceFactory::CreateInputDevice(MidiDeviceDescriptor* descriptor)
{
    return descriptor && descriptor->isInput() ? CreateDevice(descriptor) : nullptr;
}

MidiDeviceBase* MidiDeviceFactory::CreateOutputDevice(MidiDeviceDescriptor* descriptor)
{
    return descriptor && !descriptor->isInput() ? CreateDevice(descriptor) : nullptr;
}

void MidiDeviceFactory::setMidiDeviceDescriptorName(MidiDeviceDescriptor* descriptor,
                                                    const VString& name)
{
    if (descriptor)
        descriptor->m_name = name;
}

void MidiDeviceFactory::FireMidiErrorEvent(MidiDeviceBase* device, const VString& message)
{
    if (Listener* listener = m_listener.load())
        listener->onMidiDeviceError(device, message);
}

// ---- Automatic aliases ----

VString MidiDeviceFactory::getAutoAliasBaseName() const
{
    VLockHolder hold(m_nameLock);
    return m_autoAliasBaseName;
}

int MidiDeviceFactory::isAutoAliasName(const VString& name) const
{
    const VString base = getAutoAliasBaseName();
    if (base.isEmpty())
        return 0;
    const VString prefix = base + " ";
    if (!name.startsWith(prefix))
        return 0;
    // Digits only: a sign or an empty rest is no number of ours.
    const char* rest = name.c_str() + prefix.length();
    if (!*rest)
        return 0;
    for (; *rest; ++rest) {
        if (!VString::isNumberChar(*rest))
            return 0;
    }
    return 1;
}

void MidiDeviceFactory::setCreatesAutoAliases(int on)
{
    on = on ? 1 : 0;
    if (m_createsAutoAliases.exchange(on) == on)
        return;
    change();
    MidiManager::instance()->RefreshDevListAsync(50);
    if (on)
        m_aliasListener = AutoAliasAccess::attachAliasListener(this, m_aliasListener);
    else
        AutoAliasAccess::detachAliasListener(m_aliasListener);
}

void MidiDeviceFactory::setAutoAliasBaseName(const VString& name)
{
    if (!m_createsAutoAliases.load()) {
        VLockHolder hold(m_nameLock);
        m_autoAliasBaseName = name;
        return;
    }
    // Release every alias of the old name from its port before the name changes.
    const VList<MidiDeviceDescriptor*> none;
    updateAutoAliases(none, none);
    {
        VLockHolder hold(m_nameLock);
        m_autoAliasBaseName = name;
    }
    change();
    MidiManager::instance()->RefreshDevListAsync(50);
}

void MidiDeviceFactory::updateAutoAliases(const VList<MidiDeviceDescriptor*>& inputs,
                                          const VList<MidiDeviceDescriptor*>& outputs)
{
    if (getAutoAliasBaseName().isEmpty())
        return;
    VList<MidiDeviceDescriptor*> in(inputs);
    VList<MidiDeviceDescriptor*> out(outputs);
    in.sort(&MidiDeviceFactory::sort);
    out.sort(&MidiDeviceFactory::sort);

    AutoAliasAccess::beginUpdate();
    AutoAliasAccess::clearFactoryCreated();
    if (m_createsAutoAliases.load()) {
        // An input and its paired output share one number; unpaired ports get their own.
        VList<MidiDeviceDescriptor*> used;
        int n = 0;
        const int rows = in.getCount() > out.getCount() ? in.getCount() : out.getCount();
        for (int j = 0; j < rows; ++j) {
            if (j < in.getCount() && in[j] && used.indexOf(in[j]) < 0) {
                MidiDeviceDescriptor* partner = out.getCount() ? in[j]->getPair(out) : nullptr;
                if (partner && used.indexOf(partner) >= 0)
                    partner = nullptr;
                createAutoAlias(n, in[j], partner, &used);
                ++n;
            }
            if (j < out.getCount() && out[j] && used.indexOf(out[j]) < 0) {
                MidiDeviceDescriptor* partner = in.getCount() ? out[j]->getPair(in) : nullptr;
                if (partner && used.indexOf(partner) >= 0)
                    partner = nullptr;
                createAutoAlias(n, partner, out[j], &used);
                ++n;
            }
        }
    }
    AutoAliasAccess::releaseUnclaimedAutoAliases(*this);
    AutoAliasAccess::endUpdate();
}

int MidiDeviceFactory::createAutoAlias(int n, MidiDeviceDescriptor* input,
                                       MidiDeviceDescriptor* output,
                                       VList<MidiDeviceDescriptor*>* used)
{
    const VString name = getAutoAliasBaseName() + " " + VString::fromInt(n + 1);
    int result = 1;
    if (input) {
        if (used)
            used->add(input);
        if (!AutoAliasAccess::addAutoAlias(name, input->GetName(), 1))
            result = 0;
    }
    if (output) {
        if (used)
            used->add(output);
        if (!AutoAliasAccess::addAutoAlias(name, output->GetName(), 2))
            result = 0;
    }
    return result;
}

// ---- Port-name helpers ----

VString RemoveWindowsNumberedPrefix(const VString& name)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(name.c_str());
    int i = 0;
    while (s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i == 0 || s[i] != '-')
        return name;
    const int afterDash = ++i;
    while (s[i] >= 1 && s[i] <= 32)
        ++i;
    if (i == afterDash)
        return name;
    return name.substr(i);
}

VString getNormalizedMIDIPortName(const VString& name, int)
{
    VString body = RemoveWindowsNumberedPrefix(name);
    // The tail of trailing digits and blanks goes back on after the direction words are gone.
    int cut = body.length();
    while (cut > 0 && (VString::isNumberChar(body[cut - 1]) || body[cut - 1] == ' '))
        --cut;
    const VString tail = body.substr(cut);
    body = body.substr(0, cut);
    body = body.removePrefix("From ", 1);
    body = body.removeSuffix(" In", 1);
    body = body.removeSuffix(" Input", 1);
    body = body.removePrefix("To ", 1);
    body = body.removeSuffix(" Out", 1);
    body = body.removeSuffix(" Output", 1);
    return body + tail;
}

int RemoveNonCommonPrefix(const wchar_t** a, const wchar_t** b, int skipBlanks)
{
    if (!a || !b || !*a || !*b)
        return 0;
    const int la = static_cast<int>(std::wcslen(*a));
    const int lb = static_cast<int>(std::wcslen(*b));
    if (la < 1 || lb < 1)
        return 0;
    for (int i = 0; i < la; ++i) {
        for (int j = 0; j < lb; ++j) {
            int k = commonRun(*a + i, *b + j);
            if (k < (la - i) / 2)
                k = 0;
            if (k >= la / 2 && k >= lb / 2) {
                const wchar_t* pa = *a + i;
                const wchar_t* pb = *b + j;
                if (skipBlanks) {
                    while (isBlankOrControl(*pa))
                        ++pa;
                    while (isBlankOrControl(*pb))
                        ++pb;
                }
                *a = pa;
                *b = pb;
                return 1;
            }
        }
    }
    return 0;
}

int GetLengthOfCommonBeginning(const wchar_t* a, const wchar_t* b, int trimBlanks)
{
    if (!a || !b)
        return 0;
    int k = commonRun(a, b);
    if (k < static_cast<int>(std::wcslen(a)) / 2)
        return 0;
    if (trimBlanks) {
        while (k > 0 && a[k - 1] >= 0 && a[k - 1] <= 32)
            --k;
    }
    return k;
}

VString getPortNameCommonString(const VString& a, const VString& b)
{
    // Own copies: the conversion cache of a VString belongs to that object.
    const VString wa = RemoveWindowsNumberedPrefix(a);
    const VString wb = RemoveWindowsNumberedPrefix(b);
    const wchar_t* pa = wa.toWChar();
    const wchar_t* pb = wb.toWChar();
    if (!RemoveNonCommonPrefix(&pa, &pb, 1))
        return VString();
    int k = commonRun(pa, pb);
    if (k < static_cast<int>(std::wcslen(pa)) / 2)
        k = 0;
    const VString restA = VString(pa + k).trim();
    const VString restB = VString(pb + k).trim();
    // 'Keys 1' and 'Keys 2' are two ports, not one name.
    if (restA.isNotEmpty() && restB.isNotEmpty() &&
        (VString::isNumberChar(restA[0]) || VString::isNumberChar(restB[0])))
        return VString();
    return fromWide(pa, k).trim();
}

int isMIDI_DIN_PortName(const VString& name)
{
    static const char* const prefixes[] = {"MIDIMATE", "ESI M4U", "MIDISPORT", "USB MIDI",
                                           "USB2.0-MIDI", "iConnectMIDI", "UMONE"};
    for (const char* prefix : prefixes) {
        if (name.startsWith(prefix))
            return 1;
    }
    return name.startsWith("Delta") && name.contains(VString("MIDI"));
}

VString MidiDeviceDescriptor_getSpecialPair(const VString& name, int)
{
    if (name.equals(SpecialPairFirst))
        return SpecialPairSecond;
    if (name.equals(SpecialPairSecond))
        return SpecialPairFirst;
    return VString();
}

} // namespace Tr
