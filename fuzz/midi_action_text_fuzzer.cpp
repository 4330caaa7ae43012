// Fuzz target for the MIDI action's text forms ("MID1", "MID2", "MID3"). The first byte chooses
// the direction, the rest is read as an action text. Beyond the sanitizers it checks that what
// was read writes a text that reads back to an action equal to the one read in every field the
// text forms keep (direction, description, ports, the simple message, or the raw pattern's bytes
// and variables: its source text is kept without its blanks) and writing the same text again;
// an action without a message writes nothing; and that an "MID3" text read by the XML
// reader gives an action writing the same text as the one-pass reading.
// A text that is not valid UTF-8 cannot pass through the XML form unchanged (the XML writer
// re-encodes such bytes), so for it the check is that the second text written is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "actions/qxa_midi.h"
#include "midi/MidiAliasManager.h"
#include "system/exception.h"

using Tr::TTransMidiAction;
using Vesk::VString;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

bool isValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int more = 0;
        unsigned int codePoint = 0;
        if (c < 0x80) {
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
        if (codePoint < smallest[more] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// Whether two actions agree in every field their text forms keep. The description is written
// trimmed (blanks and control bytes at either end are not kept), so it compares trimmed.
bool sameFields(const TTransMidiAction& a, const TTransMidiAction& b)
{
    if (a.getDirection() != b.getDirection() || !a.getDescription().trim().equals(b.getDescription().trim()) ||
        !a.GetAliasList().equals(b.GetAliasList(), 1) || !b.GetAliasList().equals(a.GetAliasList(), 1))
        return false;
    if (a.getSimpleMIDI() || b.getSimpleMIDI())
        return a.getSimpleMIDI() && b.getSimpleMIDI() && a.getSimpleMIDI()->equals(*b.getSimpleMIDI());
    const TTransMidiAction::RawMIDI* rawA = a.getRawMIDI();
    const TTransMidiAction::RawMIDI* rawB = b.getRawMIDI();
    if (!rawA || !rawB)
        return !rawA && !rawB;
    if (rawA->getCount() != rawB->getCount())
        return false;
    for (int i = 0; i < rawA->getCount(); ++i) {
        if (rawA->getBytes()[i] != rawB->getBytes()[i] || rawA->getVariableAt(i) != rawB->getVariableAt(i))
            return false;
    }
    return true;
}

// Whether every text field of an action holds valid UTF-8. A length-counted field of the older
// forms can end inside a character; the XML form writes such bytes as character references,
// which read back as other characters, so those fields cannot come back byte for byte.
bool textFieldsAreUtf8(const TTransMidiAction& a)
{
    if (!isValidUtf8(a.getDescription().c_str()) || !isValidUtf8(a.GetAliasList().getCommaSeparatedString().c_str()))
        return false;
    return !a.getRawMIDI() || isValidUtf8(a.getRawMIDI()->getText().c_str());
}

// Reads text into a fresh action and writes it again.
VString readAndWrite(int incoming, const VString& text)
{
    Tr::TranslatorLoadParams params;  // no sink: messages are dropped
    TTransMidiAction action(incoming);
    try {
        action.importFromString(text, params);
    } catch (const Tr::Exception&) {
        abort();  // what the action writes it must read
    }
    return action.exportToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    // "MID2" texts create the aliases they name. One alias manager serves a run of inputs and
    // is renewed now and then, so that those aliases do not pile up.
    static int inputs = 0;
    static Tr::MIDIAliasManager* manager = nullptr;
    if (inputs++ % 512 == 0) {
        delete manager;
        manager = new Tr::MIDIAliasManager();
    }
    const int incoming = data[0] & 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const VString text(bytes.c_str());

    Tr::TranslatorLoadParams params;  // no sink: messages are dropped
    TTransMidiAction first(incoming);
    try {
        first.importFromString(text, params);
    } catch (const Tr::Exception&) {
        return 0;  // a malformed length field: the translator loader handles it
    }
    const VString written = first.exportToString();
    // The XML form is read in one pass where it has the writer's plain shape: the action it
    // gives writes what the XML reader's action writes.
    if (text.startsWith("MID3")) {
        TTransMidiAction tree(incoming);
        tree.importXmlFromString(text, VString("MID3"), VString("MIDI"), params);
        check(tree.exportToString().equals(written));
    }
    if (!first.getSimpleMIDI() && !first.getRawMIDI()) {
        check(written.isEmpty());  // without a message there is nothing to write
        return 0;
    }
    TTransMidiAction second(incoming);
    try {
        second.importFromString(written, params);
    } catch (const Tr::Exception&) {
        abort();  // what the action writes it must read
    }
    const VString again = second.exportToString();
    if (isValidUtf8(text.c_str()) && textFieldsAreUtf8(first)) {
        check(sameFields(second, first));
        check(again.equals(written));
    } else {
        check(readAndWrite(incoming, again).equals(again));
    }
    return 0;
}
