// The serial-port action: data, compilation of the three notations, binding to a serial-port
// alias, copies, display text, the XML and text forms, and registration.
#include "actions/qxa_serial.h"

#include <algorithm>
#include <memory>

#include "base/vxml.h"
#include "model/TrParams.h"
#include "system/errormessages.h"

using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

const VString SerialPortActionMagic("SerP");
const VString XML_TAG_SPA("Serial Port");
const VString XML_TAG_SPA_MESSAGE("Message");
const VString XML_TAG_SPA_DESCRIPTION("Description");
const VString XML_TAG_SPA_PORTALIAS("PortAlias");

namespace {

// Names of the notations, indexed by the notation.
const char* const spaTypeNames[] = {"ASCII", "Numbers", "Hexdump"};

// Request modes of the alias: the action's side, kept pending while the alias is unassigned,
// the port absent or failing to open, so that the port opens once it can.
constexpr unsigned spaPendingModes =
    Device::ModePendingUnassigned | Device::ModePendingAbsent | Device::ModePendingOnFailure;
constexpr unsigned spaIncomingMode = Device::ModeInput | spaPendingModes;   // 29
constexpr unsigned spaOutgoingMode = Device::ModeOutput | spaPendingModes;  // 30

// Blanks of the notations: the bytes 0x00 to 0x20.
bool isSpaBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// Keeps the compile error (a compilation stops at its first) until the lock is left.
class SpaCompileError : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType, const VString& text) override
    {
        if (!found) {
            found = true;
            message = text;
        }
    }
    bool found = false;
    VString message;
};

int skipSpaBlanks(const VString& text, int pos)
{
    const int length = text.length();
    while (pos < length && isSpaBlank(text[pos]))
        ++pos;
    return pos;
}

}  // namespace

VString getSPA_TypeToXML(SerialPortAction::Type type)
{
    const int index = static_cast<int>(type);
    return index >= 0 && index < 3 ? VString(spaTypeNames[index]) : VString();
}

SerialPortAction::Type getSPA_XMLtoType(const VString& text)
{
    for (int i = 0; i < 3; ++i) {
        if (text.equalsIgnoreCase(spaTypeNames[i]))
            return static_cast<SerialPortAction::Type>(i);
    }
    return SerialPortAction::Invalid;
}

void SetString(VString& s, char* bytes, int length)
{
    s = VString();
    if (bytes == nullptr)
        return;
    if (length >= 2)
        s = VString(bytes, length);
    else if (length < 0)
        s = VString(bytes);
}

// ---- Life ----

SerialPortAction::SerialPortAction(int incoming) : TTransAction(incoming) {}

SerialPortAction::~SerialPortAction()
{
    // A translator takes its actions out before deleting them; an action deleted while still
    // owned must not stay in the data listener's list as a dangling pointer.
    if (getOwner() != nullptr && isIncoming())
        serialPortActionDataListener.onActionDeleted(this);
    // The requester base withdraws the alias request after this.
}

TTransAction* SerialPortAction::CreateProc(int incoming)
{
    return new SerialPortAction(incoming);
}

void SerialPortAction::init() {}

void SerialPortAction::addedToTranslator()
{
    serialPortActionDataListener.onActionCreated(this);
}

void SerialPortAction::removedFromTranslator()
{
    serialPortActionDataListener.onActionDeleted(this);
}

// ---- Data ----

void SerialPortAction::setDataString(Type type, const VString& text, Vesk::ErrorMessageCallback* errors)
{
    SpaCompileError problem;
    {
        Vesk::VLockHolder hold(m_lock);
        m_type = type;
        m_dataText = text;
        setupLocked(&problem);
    }
    // Reported after the lock is left: the sink is the caller's code.
    if (errors && problem.found)
        errors->error(problem.message);
}

void SerialPortAction::setup(Vesk::ErrorMessageCallback* errors)
{
    SpaCompileError problem;
    {
        Vesk::VLockHolder hold(m_lock);
        setupLocked(&problem);
    }
    if (errors && problem.found)
        errors->error(problem.message);
}

VString SerialPortAction::getDataString() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_dataText;
}

SerialPortAction::Type SerialPortAction::getType() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_type;
}

VString SerialPortAction::getDescription() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_description;
}

void SerialPortAction::setDescription(const VString& description)
{
    Vesk::VLockHolder hold(m_lock);
    m_description = description;
}

void SerialPortAction::clear()
{
    {
        Vesk::VLockHolder hold(m_lock);
        m_dataText = VString();
        m_description = VString();
        m_type = Numbers;
        // The pattern follows the emptied text, so that a cleared action no longer fires.
        setupLocked(nullptr);
    }
    if (m_alias.load() != nullptr)
        bind(nullptr);
}

int SerialPortAction::getPatternLength() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_pattern.getCount();
}

int SerialPortAction::getPatternEntry(int index) const
{
    Vesk::VLockHolder hold(m_lock);
    return index >= 0 && index < m_pattern.getCount() ? m_pattern.getData()[index] : 0;
}

int SerialPortAction::getTemplateByte(int index) const
{
    Vesk::VLockHolder hold(m_lock);
    return index >= 0 && index < m_template.getCount() ? m_template.getData()[index] : 0;
}

int SerialPortAction::getInputBufferCount() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_input.getCount();
}

int SerialPortAction::getInputBufferSize() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_input.getSize();
}

// ---- Compilation ----

void SerialPortAction::appendLiteral(int byte)
{
    const int entry = byte & 0xFF;
    const unsigned char b = static_cast<unsigned char>(entry);
    m_pattern.append(&entry, 1);
    m_template.append(&b, 1);
}

void SerialPortAction::appendVariable(int index)
{
    const int entry = VariableBit | (index & 0xFFFFFF);
    const unsigned char zero = 0;
    m_pattern.append(&entry, 1);
    m_template.append(&zero, 1);
}

void SerialPortAction::setupLocked(Vesk::ErrorMessageCallback* errors)
{
    m_pattern.setCount(0);
    m_template.setCount(0);
    switch (m_type) {
    case ASCII: {
        const int length = m_dataText.length();
        if (length > 0) {
            // Escapes only ever shorten the text.
            std::unique_ptr<unsigned char[]> bytes(new unsigned char[length]);
            const int count = m_dataText.unescapeToBinary(bytes.get(), length, 0);
            for (int i = 0; i < count; ++i)
                appendLiteral(bytes[i]);
        }
        break;
    }
    case Numbers:
        compileNumbers(m_dataText, errors);
        break;
    case Hexdump:
        compileHexdump(m_dataText, errors);
        break;
    default:
        break;  // an unknown notation compiles to nothing
    }
    // The two blocks always have the same count, even when memory ran out half-way.
    const int count = std::min(m_pattern.getCount(), m_template.getCount());
    m_pattern.setCount(count);
    m_template.setCount(count);
    m_input.setSize(count, 0);
}

void SerialPortAction::compileNumbers(const VString& text, Vesk::ErrorMessageCallback* errors)
{
    const int length = text.length();
    int pos = skipSpaBlanks(text, 0);
    while (pos < length) {
        TVarOrNumber value;
        const int taken = value.parse(text, pos);
        if (taken <= 0) {
            if (errors)
                errors->error("unexpected number or variable: " + text.substr(pos));
            return;
        }
        if (pos + taken < length && !isSpaBlank(text[pos + taken])) {
            if (errors)
                errors->error("not a number or variable: " + text.substr(pos));
            return;
        }
        if (value.isVar())
            appendVariable(value.getVarIndex());
        else
            appendLiteral(value.getNumber());
        pos = skipSpaBlanks(text, pos + taken);
    }
}

void SerialPortAction::compileHexdump(const VString& text, Vesk::ErrorMessageCallback* errors)
{
    const int length = text.length();
    int pos = skipSpaBlanks(text, 0);
    while (pos < length) {
        if (text[pos] == '%') {
            int end = pos + 1;
            while (end < length && text[end] != '%')
                ++end;
            if (end >= length) {
                if (errors)
                    errors->error("variable not terminated: " + text.substr(pos + 1));
                return;
            }
            const VString name = text.substr(pos + 1, end - pos - 1).trim();
            const int index = TVariables_getIndex(name);
            if (index < 0) {
                if (errors)
                    errors->error("not a valid variable: " + name);
                return;
            }
            appendVariable(index);
            pos = end + 1;
        } else {
            unsigned int value = 0;
            if (!text.parseHex(value, pos, 2, false)) {
                if (errors)
                    errors->error("not a valid hexadecimal number: " + text.substr(pos, 2));
                return;
            }
            appendLiteral(static_cast<int>(value));
            pos += 2;
        }
        pos = skipSpaBlanks(text, pos);
    }
}

// ---- Port ----

void SerialPortAction::emptyInputBuffer()
{
    Vesk::VLockHolder hold(m_lock);
    m_input.clear();
}

void SerialPortAction::bind(Device* device)
{
    if (device)
        device->open(this, isIncoming() ? spaIncomingMode : spaOutgoingMode);
    Device* old = m_alias.exchange(device);
    if (old && old != device)
        old->close(this, 0);
    emptyInputBuffer();
    serialPortActionDataListener.restartRefreshTimer();
}

int SerialPortAction::setSerialPortAlias(Device* device)
{
    if (device == m_alias.load())
        return 1;
    if (device) {
        if (device->getType() != SerialPortTypeCode || !device->isAlias())
            return 0;
        if (device->isDestroyed())
            device = nullptr;
    }
    bind(device);
    return 1;
}

int SerialPortAction::releaseAliasIfDestroyed()
{
    Device* alias = m_alias.load();
    if (alias == nullptr || !alias->isDestroyed())
        return 0;
    // Only the thread that takes it out closes it; the device model is called without m_lock.
    if (!m_alias.compare_exchange_strong(alias, nullptr))
        return 0;
    alias->close(this, 0);
    emptyInputBuffer();
    serialPortActionDataListener.restartRefreshTimer();
    return 1;
}

Device* SerialPortAction::liveAlias()
{
    releaseAliasIfDestroyed();
    return m_alias.load();
}

Device* SerialPortAction::getSerialPortAlias()
{
    return liveAlias();
}

// ---- Copies ----

void SerialPortAction::assignImpl(TTransAction& other)
{
    auto* source = dynamic_cast<SerialPortAction*>(&other);
    if (source == nullptr || source == this)
        return;
    VString data;
    VString description;
    Type type;
    {
        Vesk::VLockHolder hold(source->m_lock);
        data = source->m_dataText;
        description = source->m_description;
        type = source->m_type;
    }
    {
        Vesk::VLockHolder hold(m_lock);
        m_dataText = data;
        m_description = description;
        m_type = type;
    }
    Device* theirs = source->m_alias.load();
    if (theirs != m_alias.load())
        setSerialPortAlias(theirs);
    Vesk::VLockHolder hold(m_lock);
    setupLocked(nullptr);
}

TTransAction* SerialPortAction::cloneImpl()
{
    auto* copy = new SerialPortAction(getDirection());
    copy->assign(*this);
    return copy;
}

// ---- Texts ----

VString SerialPortAction::getDisplayTextImpl()
{
    VString text("Serial: ");
    {
        Vesk::VLockHolder hold(m_lock);
        if (m_description.isNotEmpty())
            text += m_description;
        else if (m_dataText.isNotEmpty())
            text += m_dataText;
        else
            text += "(none)";
    }
    if (Device* alias = liveAlias()) {
        text += isIncoming() ? " from " : " to ";
        text += alias->getName();
    } else {
        text += "[no port]";
    }
    return text;
}

int SerialPortAction::xmlSaveImpl(VXmlElement& element)
{
    element.setAttribute("Action", XML_TAG_SPA);
    VString data;
    VString description;
    Type type;
    {
        Vesk::VLockHolder hold(m_lock);
        data = m_dataText;
        description = m_description;
        type = m_type;
    }
    auto* message = new VXmlElement(XML_TAG_SPA_MESSAGE);
    element.addChildElement(message);
    message->setAttribute("Type", getSPA_TypeToXML(type));
    message->setAttribute("data", data);
    element.addStringTag(XML_TAG_SPA_DESCRIPTION, description, 0);
    if (Device* alias = liveAlias()) {
        element.addStringTag(XML_TAG_SPA_PORTALIAS, alias->getName(), 1);
        // The alias's configuration goes into every saved device configuration from now on.
        alias->setProperty(Device::PropSaveConfig, 1, 0);
    }
    return 1;
}

int SerialPortAction::xmlLoadImpl(const VXmlElement& element, TranslatorLoadParams& params)
{
    {
        Vesk::VLockHolder hold(m_lock);
        m_dataText = VString();
        m_description = VString();
        m_type = Numbers;
    }
    if (m_alias.load() != nullptr)
        bind(nullptr);

    for (int i = 0; i < element.getNumChildElements(); ++i) {
        const VXmlElement* child = element.getChildElement(i);
        if (child == nullptr || child->isTextElement())
            continue;
        const VString& tag = child->getTagName();
        if (tag.equalsIgnoreCase(XML_TAG_SPA_MESSAGE)) {
            VString data = child->getStringAttribute("data");
            if (data.isEmpty())
                data = child->getAllSubText();
            const VString typeName = child->getStringAttribute("Type");
            const Type type = getSPA_XMLtoType(typeName);
            if (type == Invalid) {
                if (typeName.isEmpty())
                    params.error(VString("Serial Port Action: type missing"));
                else
                    params.errors("serial Port Action: unknown type: %s", typeName.c_str());
            }
            Vesk::VLockHolder hold(m_lock);
            m_dataText = data;
            m_type = type;
        } else if (tag.equalsIgnoreCase(XML_TAG_SPA_DESCRIPTION)) {
            const VString description = child->getAllSubText();
            Vesk::VLockHolder hold(m_lock);
            m_description = description;
        } else if (tag.equalsIgnoreCase(XML_TAG_SPA_PORTALIAS)) {
            const VString name = child->getAllSubText();
            if (name.isNotEmpty()) {
                if (DeviceManager* manager = DeviceTypes::instance()->getDeviceManager(SerialPortTypeCode)) {
                    setSerialPortAlias(manager->getOrCreateAlias(name));
                    manager->fireListNotification();
                }
            }
        } else {
            params.infos("Serial Port Action: ignored tag: %s", tag.c_str());
        }
    }
    setup(&params);
    return 1;
}

VString SerialPortAction::exportToStringImpl()
{
    return exportXmlToString(SerialPortActionMagic);
}

int SerialPortAction::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    return importXmlFromString(text, SerialPortActionMagic, XML_TAG_SPA, params);
}

// ---- Registration ----

void RegisterSerialPortActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    _tagTTransActionDescriptor descriptor{static_cast<int>(sizeof(_tagTTransActionDescriptor)), "SerP",
                                          &SerialPortAction::CreateProc, ttSerialPort, 3};
    RegisterTransAction(descriptor);
}

namespace {
// Registers while the library loads.
struct SerialPortAction_Initializer {
    SerialPortAction_Initializer() { RegisterSerialPortActionKind(); }
} serialPortActionInitializer;
}  // namespace

}  // namespace Tr
