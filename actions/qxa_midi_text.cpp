// The MIDI action in words: its text forms in the project file ("MID1", "MID2", "MID3"), its XML
// element, the display texts of the action lists and the log, and the conversion of a raw
// action into the equivalent simple one.
#include <cstring>
#include <memory>

#include "actions/qxa_midi.h"
#include "base/vstringlist.h"
#include "base/vxml.h"
#include "midi/MidiBase.h"
#include "midi/MidiNames.h"

using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

using SimpleMIDI = TTransMidiAction::SimpleMIDI;
using RawMIDI = TTransMidiAction::RawMIDI;

// ---- The plain XML form, read in one pass ----

namespace {

// Two bytes are equal ignoring ASCII case (as VString::loCase compares them), inline: names and
// values are compared byte by byte, mostly equal as they stand or different in more than case.
// Bytes that differ match only as one ASCII letter in both cases, which differ in the 0x20 bit
// alone.
bool sameIgnoringCase(char a, char b)
{
    if (a == b)
        return true;
    const char lower = static_cast<char>(b | 0x20);
    return (a ^ b) == 0x20 && lower >= 'a' && lower <= 'z';
}

// What a byte may be to the plain XML reader below, looked up in one step: its scans take
// several bytes per name and value of every action read.
enum : unsigned char { NameChar = 1, EndsValue = 2, EndsText = 4 };
struct CharClasses {
    unsigned char of[256] = {};
    constexpr CharClasses()
    {
        for (int c = 'A'; c <= 'Z'; ++c)
            of[c] = of[c + ('a' - 'A')] = NameChar;
        for (int c = '0'; c <= '9'; ++c)
            of[c] = NameChar;
        of[static_cast<unsigned char>('-')] = of[static_cast<unsigned char>('.')] = NameChar;
        of[static_cast<unsigned char>(':')] = of[static_cast<unsigned char>('_')] = NameChar;
        // A NUL ends both; the text read ends with one.
        of[0] = EndsValue | EndsText;
        of[static_cast<unsigned char>('&')] = EndsValue | EndsText;
        of[static_cast<unsigned char>('"')] = EndsValue;
        of[static_cast<unsigned char>('<')] = EndsText;
    }
};
constexpr CharClasses Classes{};

// The "MID3" texts the writer makes, read in one pass over the text into element records that
// point into it: no tree, and only the strings the action keeps are made. It takes only the
// plain shape those texts have (a root, its children, theirs, each with attributes in double
// quotes after one blank, either text or elements inside, no entity, no blank between markup,
// closing tags that name their element, nothing after the root) and refuses anything else, which
// the XML reader then reads: where it takes a text, it gives what the XML reader's tree gives.
class PlainXml {
public:
    struct Attribute {
        const char* name;
        int nameLength;
        const char* value;
        int valueLength;
    };

    // An element; the methods are those of VXmlElement the loaders below call. No member
    // initialisers: a reader's records are set as they are taken (readElement), not all sixteen
    // zeroed for each action read.
    struct Element {
        const char* name;
        int nameLength;
        int firstAttribute;
        int attributeCount;
        const char* text;  // trimmed already: the text has no blank at either end
        int textLength;
        Element* firstChild;
        Element* nextSibling;
        const PlainXml* document;

        int getNumAttributes() const { return attributeCount; }
        Vesk::VString getStringAttribute(const char* attribute) const
        {
            const Attribute* a = find(attribute);
            return a ? VString(a->value, a->valueLength) : VString();
        }
        // As VXmlElement::getIntAttribute.
        int getIntAttribute(const char* attribute, int defaultValue) const
        {
            const Attribute* a = find(attribute);
            if (a == nullptr)
                return defaultValue;
            int value = 0;
            return Vesk::parseNumber(VString(a->value, a->valueLength), value) ? value : 0;
        }
        // As VXmlElement::getBoolAttribute.
        int getBoolAttribute(const char* attribute, int defaultValue) const
        {
            const Attribute* a = find(attribute);
            if (a == nullptr)
                return defaultValue;
            int i = 0;
            while (i < a->valueLength && a->value[i] >= 1 && a->value[i] <= 32)
                ++i;
            return i < a->valueLength && std::strchr("TtYy1", a->value[i]) ? 1 : 0;
        }
        const Element* getChildByName(const char* child) const
        {
            for (const Element* e = firstChild; e; e = e->nextSibling) {
                if (sameName(e->name, e->nameLength, child))
                    return e;
            }
            return nullptr;
        }
        VString getAllSubText() const { return text ? VString(text, textLength) : VString(); }

        // The number at the start of the attribute's value, read as parseNumber reads it from
        // its position in the action's text (the quote after the value ends a number there as
        // the end of a copy would); the characters it took, 0 for none.
        int parseNumberAt(const Attribute& a, int& number) const
        {
            return Vesk::parseNumber(*document->m_source, static_cast<int>(a.value - document->m_source->c_str()) + 1,
                                     number, true);
        }

        // The attribute of that name (ignoring ASCII case), or null.
        const Attribute* find(const char* attribute) const
        {
            for (int i = 0; i < attributeCount; ++i) {
                const Attribute& a = document->m_attributes[firstAttribute + i];
                if (sameName(a.name, a.nameLength, attribute))
                    return &a;
            }
            return nullptr;
        }
    };

    // Reads text from offset; the root, or null when the text is not of the plain shape.
    const Element* read(const VString& text, int offset)
    {
        m_source = &text;
        m_at = text.c_str() + offset;
        m_end = text.c_str() + text.length();
        const Element* root = readElement(0);
        return root && m_at == m_end ? root : nullptr;
    }

private:
    static constexpr int MaxElements = 16;
    static constexpr int MaxAttributes = 24;
    static constexpr int MaxDepth = 3;

    // Names are compared ignoring ASCII case, as the tree's lookups do. The end of wanted (a NUL)
    // matches no name character.
    static bool sameName(const char* name, int length, const char* wanted)
    {
        for (int i = 0; i < length; ++i) {
            if (!sameIgnoringCase(name[i], wanted[i]))
                return false;
        }
        return wanted[length] == 0;
    }
    static bool is(char c, unsigned char what) { return (Classes.of[static_cast<unsigned char>(c)] & what) != 0; }

    // The NUL at m_end is no name character and ends every scan, so the scans need no bound.
    int readName()
    {
        const char* start = m_at;
        while (is(*m_at, NameChar))
            ++m_at;
        return static_cast<int>(m_at - start);
    }
    bool take(char c)
    {
        if (*m_at == c) {  // never a NUL
            ++m_at;
            return true;
        }
        return false;
    }

    // An element at the position, with its content; depth 0 is the root.
    Element* readElement(int depth)
    {
        if (depth >= MaxDepth || m_elementCount == MaxElements || !take('<'))
            return nullptr;
        Element& element = m_elements[m_elementCount++];
        element = Element();
        element.document = this;
        element.name = m_at;
        element.nameLength = readName();
        if (element.nameLength == 0)
            return nullptr;
        element.firstAttribute = m_attributeCount;
        while (take(' ')) {
            if (m_attributeCount == MaxAttributes)
                return nullptr;
            Attribute& a = m_attributes[m_attributeCount];
            a.name = m_at;
            a.nameLength = readName();
            if (a.nameLength == 0 || !take('=') || !take('"'))
                return nullptr;
            a.value = m_at;
            while (!is(*m_at, EndsValue))
                ++m_at;
            a.valueLength = static_cast<int>(m_at - a.value);
            if (!take('"'))
                return nullptr;
            ++m_attributeCount;
            ++element.attributeCount;
        }
        if (take('/'))
            return take('>') ? &element : nullptr;
        if (!take('>'))
            return nullptr;
        if (m_at < m_end && *m_at != '<') {
            // Text alone: no entity, no markup, no blank at either end (the tree trims).
            element.text = m_at;
            while (!is(*m_at, EndsText))
                ++m_at;
            element.textLength = static_cast<int>(m_at - element.text);
            const unsigned char first = static_cast<unsigned char>(element.text[0]);
            const unsigned char last = static_cast<unsigned char>(element.text[element.textLength - 1]);
            if (first <= 32 || first >= 127 || last <= 32 || last >= 127)
                return nullptr;
        } else {
            Element** link = &element.firstChild;
            while (m_end - m_at >= 2 && m_at[0] == '<' && m_at[1] != '/') {
                Element* child = readElement(depth + 1);
                if (child == nullptr)
                    return nullptr;
                *link = child;
                link = &child->nextSibling;
            }
        }
        // The closing tag names its element.
        if (!take('<') || !take('/') || m_end - m_at < element.nameLength ||
            std::memcmp(m_at, element.name, static_cast<size_t>(element.nameLength)) != 0)
            return nullptr;
        m_at += element.nameLength;
        return take('>') ? &element : nullptr;
    }

    const VString* m_source = nullptr;
    const char* m_at = nullptr;
    const char* m_end = nullptr;
    Element m_elements[MaxElements];
    int m_elementCount = 0;
    Attribute m_attributes[MaxAttributes];
    int m_attributeCount = 0;
};

// What loadSimple asks of an attribute, for the tree and for the plain form; the plain form
// answers in place, without making a string of the value.
bool hasAttributeText(const VXmlElement& element, const char* attribute)
{
    return element.getStringAttribute(attribute).isNotEmpty();
}

bool hasAttributeText(const PlainXml::Element& element, const char* attribute)
{
    const PlainXml::Attribute* a = element.find(attribute);
    return a && a->valueLength > 0;
}

// The attribute's value equals text, ignoring ASCII case; a missing attribute has the empty value.
bool attributeIs(const VXmlElement& element, const char* attribute, const char* text)
{
    return element.getStringAttribute(attribute).equalsIgnoreCase(text);
}

bool attributeIs(const PlainXml::Element& element, const char* attribute, const char* text)
{
    const PlainXml::Attribute* a = element.find(attribute);
    const int length = a ? a->valueLength : 0;
    if (static_cast<int>(std::strlen(text)) != length)
        return false;
    for (int i = 0; i < length; ++i) {
        if (!sameIgnoringCase(a->value[i], text[i]))
            return false;
    }
    return true;
}

// The variable the attribute names (getVariableIndex of its value), or -1.
int attributeVariable(const VXmlElement& element, const char* attribute)
{
    return getVariableIndex(element.getStringAttribute(attribute));
}

int attributeVariable(const PlainXml::Element& element, const char* attribute)
{
    const PlainXml::Attribute* a = element.find(attribute);
    // Only the first two characters name the variable, and a value holds no NUL.
    return a && a->valueLength >= 2 ? getVariableIndex(a->value) : -1;
}

// A number or variable from the "num" and "var" attributes: TVarOrNumber::xmlLoad for the tree,
// the same steps for the plain form.
int loadValue(TVarOrNumber& value, const VXmlElement* element)
{
    return value.xmlLoad(element);
}

int loadValue(TVarOrNumber& value, const PlainXml::Element* element)
{
    if (element == nullptr || element->getNumAttributes() == 0)
        return 0;
    if (hasAttributeText(*element, "num")) {
        const PlainXml::Attribute& num = *element->find("num");
        int number = 0;
        const int taken = element->parseNumberAt(num, number);
        value.setNumber(taken > 0 ? number : 0);
        return taken == num.valueLength ? 1 : 0;
    }
    const int index = attributeVariable(*element, "var");
    if (index < 0) {
        value.invalidate();
        return 0;
    }
    value.setVariable(index);
    return 1;
}

// The kind the "Type" attribute names (SimpleTypeFromXML of its value), stNone for none.
TTransMidiAction::SimpleType simpleTypeAttribute(const VXmlElement& element)
{
    return TTransMidiAction::SimpleTypeFromXML(element.getStringAttribute("Type"));
}

TTransMidiAction::SimpleType simpleTypeAttribute(const PlainXml::Element& element)
{
    const PlainXml::Attribute* a = element.find("Type");
    return a ? TTransMidiAction::SimpleTypeFromXML(a->value, a->valueLength) : TTransMidiAction::stNone;
}

template <class Element>
int loadSimple(SimpleMIDI& part, const Element& element, int incoming, Vesk::ErrorMessageCallback& params);

// The marker stands at pos of text (compared in place, case-sensitively). Only the bytes up to
// the marker's end are looked at: an action's text is long and its length a count of its bytes.
bool magicAt(const VString& text, int pos, const char* magic)
{
    if (pos < 0)
        return false;
    const char* s = text.c_str();
    const size_t at = static_cast<size_t>(pos);
    return strnlen(s, at) == at && std::strncmp(s + at, magic, std::strlen(magic)) == 0;
}

bool magicAt(const VString& text, int pos, const VString& magic)
{
    return magicAt(text, pos, magic.c_str());
}

}  // namespace

// ---- Text forms ----

VString TTransMidiAction::GetTransMidiExportStringImpl(const VString& rawText, const VString& description,
                                                       const MIDIAliasList* ports)
{
    int portCount = 0;
    VString names;
    if (ports) {
        for (int i = 0; i < ports->getCount() && portCount < 0xFFFF; ++i) {
            const MIDIAlias* alias = (*ports)[i];
            if (alias->getType() == aliasTypeNone)
                continue;
            names += EncodeString(alias->getName());
            ++portCount;
        }
    }
    VString text(portCount > 0 ? MidiMessageMagic2 : MidiMessageMagic);
    if (description.isNotEmpty()) {
        text += MidiDescriptionMagic;
        text += EncodeString(description);
    }
    if (portCount > 0) {
        text += MidiAliasMagic;
        text += VString::toHex(static_cast<unsigned int>(portCount), 4);
        text += names;
    }
    VString compact = RawMIDIRemoveFormatting(rawText, 1);
    // A pattern that starts with the variable "MI" followed by the byte DD or DA would be read
    // back as a description or a port list. Variable names ignore case, and the markers are
    // read case-sensitively: written in lower case, the name is the same variable and no marker.
    if (compact.startsWith("MI"))
        compact = "mi" + compact.substr(2);
    text += compact;
    return text;
}

VString TTransMidiAction::GetTransMidiExportString(const VString& rawText, const VString& description)
{
    return GetTransMidiExportStringImpl(rawText, description, nullptr);
}

VString TTransMidiAction::GetTransMidiExportString2(const VString& rawText, const VString& description,
                                                    const MIDIAliasList& ports)
{
    return GetTransMidiExportStringImpl(rawText, description, &ports);
}

VString TTransMidiAction::exportToStringImpl()
{
    if (m_raw) {
        // The XML reader trims element text, so white space around the pattern never comes
        // back from the XML form: the form is chosen by the text that can come back. A text
        // whose only formatting is that white space is written compact, as it reads back.
        int formatting = 0;
        RawMIDIRemoveFormatting(m_raw->getText().trim(), 1, &formatting);
        if (!formatting)
            return GetTransMidiExportString2(m_raw->getText(), m_description, m_ports);
    }
    if (m_raw || m_simple)
        return exportXmlToString(MidiMessageMagic3);
    return VString();
}

int TTransMidiAction::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    if (magicAt(text, 0, MidiMessageMagic3)) {
        // The plain form in one pass (a project holds thousands); any other form, and a port
        // list, through the XML reader.
        PlainXml plain;
        const PlainXml::Element* root = plain.read(text, 4);
        if (root == nullptr || root->getChildByName(TAG_MIDI_PORTS.c_str()) != nullptr)
            return importXmlFromString(text, MidiMessageMagic3, TAG_MIDI_HEADER, params);
        if (!attributeIs(*root, "Action", TAG_MIDI_HEADER.c_str()))
            return 0;
        // As xmlLoadImpl, for an element without a port list.
        const PlainXml::Element* description = root->getChildByName(TAG_MIDI_DESCRIPTION.c_str());
        m_description = description ? description->getAllSubText() : VString();
        VXmlElement* noPorts = nullptr;
        m_ports.xmlLoad(nullptr, TAG_MIDI_PORTS.c_str(), GetAliasType(), &params, noPorts);
        onAliasListChanged();
        if (const PlainXml::Element* raw = root->getChildByName(TAG_MIDI_RAW_MESSAGE.c_str())) {
            setRawMIDI(raw->getAllSubText(), params);
            return text.length();
        }
        if (const PlainXml::Element* simple = root->getChildByName(TAG_MIDI_SIMPLE_MESSAGE.c_str())) {
            std::unique_ptr<SimpleMIDI> part(new SimpleMIDI());
            if (!loadSimple(*part, *simple, getDirection(), params))
                return 0;
            deleteRaw();
            deleteSimple();
            m_simple = part.release();
        }
        return text.length();
    }
    const bool withPorts = magicAt(text, 0, MidiMessageMagic2);
    if (!withPorts && !magicAt(text, 0, MidiMessageMagic)) {
        params.error(SInvalidMidiMessage);
        return 0;
    }
    const int length = text.length();
    int pos = 4;
    VString description;
    if (magicAt(text, pos, MidiDescriptionMagic))
        pos = 8 + DecodeString(text, 9, description);
    m_description = description;
    if (withPorts && magicAt(text, pos, MidiAliasMagic)) {
        // Stored files have it: a count that is no hexadecimal number announces no port.
        unsigned int count = 0;
        if (!text.parseHex(count, pos + 4, 4, true))
            count = 0;
        pos += 8;
        Vesk::VStringList names;
        for (unsigned int i = 0; i < count; ++i) {
            VString name;
            pos += DecodeString(text, pos + 1, name);
            names.add(name);
        }
        SetAliasStringList(names);
    } else {
        ClearAliasList();
    }
    // The bytes are stored without separators; the source text gets a blank between pairs of
    // characters. A character of several UTF-8 bytes (only in a damaged text) is not split.
    const int compactLength = pos < length ? length - pos : 0;
    const char* compact = text.c_str() + (pos < length ? pos : length);
    // Made in a buffer and copied once: a blank goes in after at most every second byte.
    char onStack[256];
    const int room = compactLength + compactLength / 2 + 1;
    std::unique_ptr<char[]> onHeap(room > static_cast<int>(sizeof(onStack)) ? new char[static_cast<size_t>(room)] : nullptr);
    char* spaced = onHeap ? onHeap.get() : onStack;
    int spacedLength = 0;
    int characters = 0;
    for (int i = 0; i < compactLength; ++i) {
        const char c = compact[i];
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            if (characters > 0 && characters % 2 == 0)
                spaced[spacedLength++] = ' ';
            ++characters;
        }
        spaced[spacedLength++] = c;
    }
    setRawMIDI(VString(spaced, spacedLength), params);
    return length;
}

// ---- XML form ----

int TTransMidiAction::xmlSaveImpl(VXmlElement& element)
{
    element.setAttribute("Action", TAG_MIDI_HEADER);
    // Element text is written as the reader will give it back: trimmed.
    element.addStringTag(TAG_MIDI_DESCRIPTION, m_description.trim(), 1);
    VXmlElement* ports = nullptr;
    m_ports.xmlSave(&element, TAG_MIDI_PORTS.c_str(), ports);
    if (m_raw)
        element.addStringTag(TAG_MIDI_RAW_MESSAGE, m_raw->getText().trim(), 1);
    else if (m_simple)
        m_simple->xmlSave(element);
    return 1;
}

int TTransMidiAction::xmlLoadImpl(const VXmlElement& element, TranslatorLoadParams& params)
{
    m_description = element.readStringTagDef(TAG_MIDI_DESCRIPTION, VString());
    VXmlElement* portsElement = nullptr;
    m_ports.xmlLoad(&element, TAG_MIDI_PORTS.c_str(), GetAliasType(), &params, portsElement);
    onAliasListChanged();
    if (const VXmlElement* raw = element.getChildByName(TAG_MIDI_RAW_MESSAGE.c_str())) {
        setRawMIDI(raw->getAllSubText(), params);
        return 1;
    }
    if (const VXmlElement* simple = element.getChildByName(TAG_MIDI_SIMPLE_MESSAGE.c_str())) {
        std::unique_ptr<SimpleMIDI> part(new SimpleMIDI());
        if (!part->xmlLoad(*simple, getDirection(), params))
            return 0;
        deleteRaw();
        deleteSimple();
        m_simple = part.release();
    }
    return 1;
}

void SimpleMIDI::xmlSave(VXmlElement& parent) const
{
    auto* element = new VXmlElement(TAG_MIDI_SIMPLE_MESSAGE);
    parent.addChildElement(element);
    element->setAttribute("Type", TTransMidiAction::SimpleType2XML(type));
    if (TTransMidiAction::SimpleTypeIsRPNorNRPN(type)) {
        element->setAttribute("MSB", static_cast<int>(paramMSB));
        element->setAttribute("LSB", static_cast<int>(paramLSB));
        if (flags & sfResetAfterSending)
            element->setBoolAttribute("ResetAfterSending", 1);
    }
    if (type == stPitchBend && (flags & sfPitchBendUnipolar))
        element->setAttribute("Representation", "unipolar");

    const bool hui = type == stHUI || type == stMPE;
    // The plain encoding cannot say "compare with this value and also store it"; files that
    // need it use the extended encoding, which older readers refuse field by field.
    const bool extended = hui || (flags & 0x03) == sfSetChannelVariable ||
                          (flags & 0x0C) == sfSetValue1Variable || (flags & 0x30) == sfSetValue2Variable;
    struct Field {
        bool present;
        const VString& tag;
        uint32_t anyBit;
        uint32_t setBit;
        const TVarOrNumber& value;
        int variable;
        bool hexNumber;
    };
    const Field fields[] = {
        {TTransMidiAction::SimpleTypeHasChannel(type) != 0, TAG_MIDI_SIMPLE_CHANNEL, sfAnyChannel,
         sfSetChannelVariable, channel, channelVariable, false},
        {TTransMidiAction::SimpleTypeHasValue1(type) != 0, TAG_MIDI_SIMPLE_VALUE1, sfAnyValue1, sfSetValue1Variable,
         value1, value1Variable, true},
        {TTransMidiAction::SimpleTypeHasValue2(type) != 0, TAG_MIDI_SIMPLE_VALUE2, sfAnyValue2, sfSetValue2Variable,
         value2, value2Variable, true},
    };
    for (const Field& field : fields) {
        if (!field.present)
            continue;
        const bool any = (flags & field.anyBit) != 0;
        const bool setsVariable = (flags & field.setBit) != 0;
        VXmlElement* child = nullptr;
        if (extended) {
            if (any && !setsVariable)
                continue;
            if (any) {
                child = new VXmlElement(field.tag);
                element->addChildElement(child);
            } else {
                child = field.value.xmlSave(*element, field.tag, 0);
            }
            if (setsVariable)
                child->setAttribute("setvar", getVariableNameFromIndex(field.variable));
            if (!hui)
                child->setAttribute("Type", "New Version Required");
        } else if (setsVariable) {
            child = new VXmlElement(field.tag);
            element->addChildElement(child);
            child->setAttribute("var", getVariableNameFromIndex(field.variable));
            child->setAttribute("Type", "SetVar");
        } else if (any) {
            child = new VXmlElement(field.tag);
            element->addChildElement(child);
            child->setAttribute("Type", "Any");
        } else {
            field.value.xmlSave(*element, field.tag, field.hexNumber && field.value.isNumber() ? 1 : 0);
        }
    }
}

namespace {

// Reads a "Simple" element, of the tree or of the plain form, into part (see SimpleMIDI::xmlLoad).
template <class Element>
int loadSimple(SimpleMIDI& part, const Element& element, int incoming, Vesk::ErrorMessageCallback& params)
{
    const TTransMidiAction::SimpleType kind = simpleTypeAttribute(element);
    if (kind == TTransMidiAction::stNone && hasAttributeText(element, "Type")) {
        params.errors("Unknown MIDI type: '%s' (you should install an update)",
                      element.getStringAttribute("Type").c_str());
        return 0;
    }
    uint32_t newFlags = 0;
    uint8_t msb = 0;
    uint8_t lsb = 0;
    if (TTransMidiAction::SimpleTypeIsRPNorNRPN(kind)) {
        msb = static_cast<uint8_t>(element.getIntAttribute("MSB", 0));
        lsb = static_cast<uint8_t>(element.getIntAttribute("LSB", 0));
        if (element.getBoolAttribute("ResetAfterSending", 0))
            newFlags |= TTransMidiAction::sfResetAfterSending;
    }
    if (kind == TTransMidiAction::stPitchBend) {
        const VString representation = element.getStringAttribute("Representation");
        if (representation.equalsIgnoreCase("unipolar"))
            newFlags |= TTransMidiAction::sfPitchBendUnipolar;
        else if (representation.isNotEmpty() && !representation.equalsIgnoreCase("bipolar"))
            params.warnings("invalid pitch bend representation: '%s'", representation.c_str());
    }

    TVarOrNumber values[3];
    int variables[3] = {-1, -1, -1};
    const VString* tags[3] = {&TAG_MIDI_SIMPLE_CHANNEL, &TAG_MIDI_SIMPLE_VALUE1, &TAG_MIDI_SIMPLE_VALUE2};
    const uint32_t anyBits[3] = {TTransMidiAction::sfAnyChannel, TTransMidiAction::sfAnyValue1, TTransMidiAction::sfAnyValue2};
    const uint32_t setBits[3] = {TTransMidiAction::sfSetChannelVariable, TTransMidiAction::sfSetValue1Variable, TTransMidiAction::sfSetValue2Variable};
    const bool present[3] = {TTransMidiAction::SimpleTypeHasChannel(kind) != 0,
                             TTransMidiAction::SimpleTypeHasValue1(kind) != 0,
                             TTransMidiAction::SimpleTypeHasValue2(kind) != 0};
    for (int f = 0; f < 3; ++f) {
        if (!present[f])
            continue;
        const Element* child = element.getChildByName(tags[f]->c_str());
        if (child == nullptr) {
            newFlags |= anyBits[f];
            continue;
        }
        // A value counts as read only when "num" is one whole number or "var" names a variable;
        // anything else would be written back as a different field.
        const bool hasValue = (hasAttributeText(*child, "num") || hasAttributeText(*child, "var")) &&
                              loadValue(values[f], child);
        if (!hasValue)
            values[f].clear();
        if (!hasAttributeText(*child, "Type") || attributeIs(*child, "Type", "New Version Required")) {
            if (!hasValue)
                newFlags |= anyBits[f];
            if (hasAttributeText(*child, "setvar")) {
                newFlags |= setBits[f];
                variables[f] = attributeVariable(*child, "setvar");
            }
        } else if (attributeIs(*child, "Type", "Any")) {
            newFlags |= anyBits[f];
            values[f].clear();
        } else if (attributeIs(*child, "Type", "SetVar")) {
            newFlags |= anyBits[f] | setBits[f];
            values[f].clear();
            variables[f] = hasAttributeText(*child, "var") ? attributeVariable(*child, "var") : -1;
        } else if (attributeIs(*child, "Type", "ByValue")) {
            if (!hasValue)
                params.warnings("invalid %s variable.", tags[f]->c_str());
        } else {
            params.warnings("invalid %s type: '%s'", tags[f]->c_str(), child->getStringAttribute("Type").c_str());
        }
    }

    part.type = kind;
    part.channel = values[0];
    part.value1 = values[1];
    part.value2 = values[2];
    part.channelVariable = variables[0];
    part.value1Variable = variables[1];
    part.value2Variable = variables[2];
    part.flags = newFlags;
    part.paramMSB = msb;
    part.paramLSB = lsb;
    part.pendingController = part.receivedMSB = part.receivedLSB = part.partialChannel = 0;
    part.sanityCheck(incoming, params);
    return 1;
}

}  // namespace

int SimpleMIDI::xmlLoad(const VXmlElement& element, int incoming, Vesk::ErrorMessageCallback& params)
{
    return loadSimple(*this, element, incoming, params);
}

// ---- Display texts ----

VString TTransMidiAction::getDisplayTextImpl()
{
    VString text;
    if (m_description.isNotEmpty())
        text = m_description;
    else if (m_simple)
        text = m_simple->getDisplayText(-1, 0, 0);
    else if (m_raw)
        text = m_raw->getDisplayText();
    if (text.isEmpty() || m_ports.getCount() == 0)
        return text;
    const bool one = m_ports.getCount() == 1;
    if (isIncoming())
        text += one ? ", on port " : ", on ports ";
    else
        text += one ? ", to port " : ", to ports ";
    text += m_ports.getCommaSeparatedString();
    return text;
}

VString RawMIDI::getDisplayText() const
{
    if (m_text.isEmpty())
        return VString();
    if (TTransAction::hasFriendlyDisplayText)
        return parseMIDIMessageToStringRepresentation(m_text, 1);
    return "MIDI " + RawMIDIRemoveFormatting(m_text, 0);
}

VString RawMIDI::getLogText(const uint8_t* bytes, int count)
{
    if (count <= 3)
        return "MIDI " + VString::toHexDump(bytes, count);
    VString text = VString::format("MIDI %d bytes: ", count);
    if (count <= 40) {
        text += VString::toHexDump(bytes, count);
    } else {
        // The first 34 bytes, "..." and the last 5.
        text += VString::toHexDump(bytes, count, 34);
        text += VString::toHexDump(bytes + count - 5, 5);
    }
    return text;
}

namespace {

VString variableName(int index)
{
    return getVariableNameFromIndex(index);
}

}  // namespace

VString SimpleMIDI::getDisplayText(int channelNow, int value1Now, int value2Now) const
{
    const bool concrete = channelNow != -1;
    if (type == stHUI) {
        const bool ping = (flags & sfAnyValue1) ? value1Now == 0 : value1.equalsNumber(0);
        return VString(ping ? "HUI Ping" : "HUI Ping Reply");
    }
    VString text = TTransMidiAction::SimpleType2Text(type);
    const VString name1 = TTransMidiAction::SimpleTypeValue1Name(type);
    const VString name2 = TTransMidiAction::SimpleTypeValue2Name(type);

    if (type == stMPE) {
        // A fixed number is neither *any* nor a variable; otherwise the concrete value counts.
        const int zone = !(flags & sfAnyChannel) && channel.isNumber() ? channel.getNumber() : channelNow;
        if (zone == 15)
            text += " upper zone";
        else if (zone == 0)
            text += " lower zone";
        else if (flags & sfAnyChannel)
            text += " any zone";
        else if (channel.isVar())
            text += VString::format(" <%s> zone", variableName(channel.getVarIndex()).c_str());
        if (flags & sfSetChannelVariable)
            text += VString::format(" set '%s' to zone.", variableName(channelVariable).c_str());

        const int n = !(flags & sfAnyValue1) && value1.isNumber() ? value1.getNumber() : value1Now;
        if (flags & sfAnyValue1)
            text += " with any size";
        else if (value1.isVar() && !concrete)
            text += VString::format(" with <%s> channels", variableName(value1.getVarIndex()).c_str());
        else if (n == 0)
            text += " off";
        else if (n == 1)
            text += zone == 0 ? " with 1 channel (2)" : zone == 15 ? " with 1 channel (15)" : " with 1 channel";
        else if (n >= 2 && n <= 15 && zone == 0)
            text += VString::format(" with %d channels (2..%d)", n, n + 1);
        else if (n >= 2 && n <= 15 && zone == 15)
            text += VString::format(" with %d channels (15..%d)", n, 16 - n);
        else
            text += VString::format(" with %d channels", n);
        if (flags & sfSetValue1Variable)
            text += VString::format(", set '%s' to size.", variableName(value1Variable).c_str());
        return text;
    }

    if (TTransMidiAction::SimpleTypeIsRPNorNRPN(type))
        text += VString::format(" with MSB=%d (0x%02X) LSB=%d (0x%02X)", paramMSB, paramMSB, paramLSB, paramLSB);

    if (TTransMidiAction::SimpleTypeHasChannel(type)) {
        if (flags & sfAnyChannel) {
            text += " on any channel";
            if (concrete)
                text += "=" + VString::fromInt(channelNow + 1);
        } else if (channel.isVar()) {
            text += VString::format(" on ch.'%s'", variableName(channel.getVarIndex()).c_str());
            if (concrete)
                text += VString::format("=%d (ch.%d)", channelNow, channelNow + 1);
        } else {
            text += " on ch. " + VString::fromInt(channel.getNumber() + 1);
        }
        if (flags & sfSetChannelVariable)
            text += VString::format(" set '%s' to ch.", variableName(channelVariable).c_str());
    }

    if (TTransMidiAction::SimpleTypeHasValue1(type)) {
        const bool any = (flags & sfAnyValue1) != 0;
        if (any)
            text += VString::format(" with any %s", name1.c_str());
        else
            text += VString::format(" with %s:%s", name1.c_str(), value1.toStringMultiNumberFormat().c_str());
        if (flags & sfSetValue1Variable) {
            text += VString::format(" %s '%s' to %s", (flags & sfSetChannelVariable) ? "and" : "set",
                                    variableName(value1Variable).c_str(), name1.c_str());
        }
        if (concrete && (any || value1.isVar()))
            text += VString::format("=%d", value1Now);
    }

    if (TTransMidiAction::SimpleTypeHasValue2(type)) {
        const bool any = (flags & sfAnyValue2) != 0;
        const char* word = (flags & sfSetValue1Variable) ? "with" : "and";
        if (any)
            text += VString::format(" %s any %s", word, name2.c_str());
        else
            text += VString::format(" %s %s:%s", word, name2.c_str(), value2.toStringMultiNumberFormat().c_str());
        if (flags & sfSetValue2Variable) {
            text += VString::format(" %s '%s' to %s", (flags & sfSetValue1Variable) ? "and" : "set",
                                    variableName(value2Variable).c_str(), name2.c_str());
        }
        if (concrete && (any || value2.isVar()))
            text += VString::format("=%d", value2Now);
    }
    return text;
}

// ---- Conversion ----

int TTransMidiAction::convertToSimpleType()
{
    if (m_simple || m_raw == nullptr || m_raw->getCount() == 0 || m_raw->getCount() > 3)
        return 0;
    const RawMIDI& raw = *m_raw;
    const int count = raw.getCount();
    if (raw.getVariableAt(0) >= 0)
        return 0;
    const int status = raw.getBytes()[0];
    if (count != ShortMidiMessageLength(status))
        return 0;
    const int incoming = getDirection();

    // The data bytes: fixed or a variable. A fixed byte with bit 7 set is a status byte, which
    // no simple message can put into a data position (its data bytes are sent as 7 bits).
    TVarOrNumber data[2];
    int variables[2] = {-1, -1};
    bool fixed[2] = {true, true};
    uint32_t flags = 0;
    for (int i = 1; i < count; ++i) {
        const int variable = raw.getVariableAt(i);
        if (variable < 0) {
            if (raw.getBytes()[i] & 0x80)
                return 0;
            data[i - 1] = TVarOrNumber(raw.getBytes()[i]);
            continue;
        }
        fixed[i - 1] = false;
        if (incoming) {
            flags |= i == 1 ? (sfAnyValue1 | sfSetValue1Variable) : (sfAnyValue2 | sfSetValue2Variable);
            variables[i - 1] = variable;
        } else {
            data[i - 1] = TVarOrNumber(TVarOrNumber::Variable, variable);
        }
    }
    const bool allFixed = fixed[0] && fixed[1];
    const int d1 = fixed[0] ? data[0].getNumber() : 0;
    const int d2 = fixed[1] ? data[1].getNumber() : 0;

    SimpleType kind = stNone;
    TVarOrNumber value1 = data[0];
    TVarOrNumber value2 = data[1];
    switch (status & 0xF0) {
    case 0x80:
        kind = stNoteOff;
        break;
    case 0x90:
        if (status == 0x90 && allFixed && d1 == 0 && (d2 == 0 || d2 == 0x7F)) {
            kind = stHUI;
            value1 = TVarOrNumber(d2 == 0x7F ? 1 : 0);
            value2 = TVarOrNumber();
        } else if (fixed[1] && d2 == 0) {
            // A Note On with velocity 0 is a Note Off. Incoming, the Note Off kind with velocity 0
            // matches exactly the messages the pattern matched (9n with velocity 0, and 8n);
            // outgoing, a Note Off with the usual release velocity does what the pattern did.
            kind = stNoteOff;
            value2 = TVarOrNumber(incoming ? 0 : 64);
        } else {
            kind = stNoteOn;
        }
        break;
    case 0xA0:
        kind = stPolyPressure;
        break;
    case 0xB0:
        kind = stControlChange;
        break;
    case 0xC0:
        kind = stProgramChange;
        break;
    case 0xD0:
        kind = stChannelPressure;
        break;
    case 0xE0:
        if (!allFixed)
            return 0;
        kind = stPitchBend;
        value1 = TVarOrNumber(d1 + d2 * 128 - 8192);
        value2 = TVarOrNumber();
        break;
    case 0xF0:
        switch (status) {
        case 0xF1:
            // One data byte holds both values (message type in bits 4..6, value in 0..3); a
            // variable cannot be split that way, so only a fixed byte converts.
            if (!allFixed)
                return 0;
            kind = stMTCQuarterFrame;
            value1 = TVarOrNumber(d1 >> 4);
            value2 = TVarOrNumber(d1 & 0x0F);
            break;
        case 0xF2:
            if (!allFixed)
                return 0;
            kind = stSongPosition;
            value1 = TVarOrNumber(d1 + d2 * 128);
            value2 = TVarOrNumber();
            break;
        case 0xF3:
            kind = stSongSelect;
            break;
        case 0xF6:
            kind = stTuneRequest;
            break;
        case 0xF8:
            kind = stTimingClock;
            break;
        case 0xFA:
            kind = stStart;
            break;
        case 0xFB:
            kind = stContinue;
            break;
        case 0xFC:
            kind = stStop;
            break;
        case 0xFE:
            kind = stActiveSensing;
            break;
        case 0xFF:
            kind = stReset;
            break;
        default:
            return 0;
        }
        break;
    default:
        return 0;
    }
    setSimpleMIDI(kind, TVarOrNumber(status & 0x0F), value1, value2, 0, 0, flags, -1, variables[0], variables[1]);
    return 1;
}

}  // namespace Tr
