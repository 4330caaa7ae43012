// Fuzz target for the serial-port action's own text form ("SerP" and the action's XML on one
// line). The first byte chooses the direction (bit 0) and what the rest is (bit 1):
//   - a text to read: what was read writes a text that reads back to an action equal to it in
//     every field (notation, data text, description, port alias, compiled pattern) and writing
//     the same text again;
//   - the fields of an action (notation from bits 2-3, then the data text and the description,
//     split at the first zero byte): the action they make writes a text that reads back to
//     exactly those fields. The description is element text, which the reader gives back
//     trimmed: it is set trimmed.
// Bytes that are not valid UTF-8, and control characters that XML cannot carry, do not pass
// through the XML form unchanged (its writer re-encodes them): for a text holding them the check
// is that the text written by the action read back is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "actions/qxa_serial.h"
#include "midi/device_lists.h"
#include "system/exception.h"

using Tr::SerialPortAction;
using Vesk::VString;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// Whether text is valid UTF-8 free of the control characters XML 1.0 cannot hold (all below
// 0x20 but tab, line feed and carriage return) and of carriage returns, which an XML reader
// turns into line feeds.
bool survivesXml(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int more = 0;
        unsigned int codePoint = 0;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n')
                return false;
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            codePoint = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            codePoint = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= text.size())
            return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        const unsigned int smallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[more] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
            codePoint == 0xFFFE || codePoint == 0xFFFF)
            return false;
        i += more + 1;
    }
    return true;
}

// Every field the action keeps, compiled pattern and template included.
struct Fields {
    int type;
    std::string data;
    std::string description;
    std::string alias;
    std::vector<int> pattern;
    std::vector<int> bytes;

    bool operator==(const Fields& other) const
    {
        return type == other.type && data == other.data && description == other.description &&
               alias == other.alias && pattern == other.pattern && bytes == other.bytes;
    }
};

Fields fieldsOf(SerialPortAction& action)
{
    Fields fields{static_cast<int>(action.getType()), action.getDataString().c_str(),
                  action.getDescription().c_str(), std::string(), {}, {}};
    if (Tr::Device* alias = action.getSerialPortAlias())
        fields.alias = alias->getName().c_str();
    for (int i = 0; i < action.getPatternLength(); ++i) {
        fields.pattern.push_back(action.getPatternEntry(i));
        fields.bytes.push_back(action.getTemplateByte(i));
    }
    return fields;
}

// Reads what an action wrote into a fresh one; what it wrote it must read.
void readBack(SerialPortAction& action, const VString& text)
{
    Tr::TranslatorLoadParams params;  // no sink: messages are dropped
    try {
        check(action.importFromString(text, params) == text.length());
    } catch (const Tr::Exception&) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const int incoming = data[0] & 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    SerialPortAction first(incoming);
    bool carried = survivesXml(bytes);
    if (data[0] & 2) {
        const size_t split = bytes.find('\0');
        const std::string dataText = bytes.substr(0, split);
        std::string description;
        if (split != std::string::npos)
            description = bytes.substr(split + 1, bytes.find('\0', split + 1) - split - 1);
        description = VString(description.c_str()).trim().c_str();
        carried = survivesXml(dataText) && survivesXml(description);
        const auto type = static_cast<SerialPortAction::Type>((data[0] >> 2) & 3);
        first.setDataString(type, VString(dataText.c_str()), nullptr);
        first.setDescription(VString(description.c_str()));
        // The fields went in as given.
        check(first.getType() == type);
        check(dataText == first.getDataString().c_str());
        check(description == first.getDescription().c_str());
    } else {
        Tr::TranslatorLoadParams params;  // no sink: messages are dropped
        try {
            if (first.importFromString(VString(bytes.c_str()), params) == 0)
                return 0;
        } catch (const Tr::Exception&) {
            return 0;
        }
    }
    const VString written = first.exportToString();
    check(written.startsWith(Tr::SerialPortActionMagic));
    SerialPortAction second(incoming);
    readBack(second, written);
    const VString again = second.exportToString();
    if (carried) {
        check(fieldsOf(second) == fieldsOf(first));
        check(again.equals(written));
    } else {
        SerialPortAction third(incoming);
        readBack(third, again);
        check(third.exportToString().equals(again));
    }
    return 0;
}
