// Feeds arbitrary raw MIDI text to the clean-up and the description. The clean-up keeps only
// printable ASCII (and single blanks when not compact); each message claims no more than the
// text holds; a description is never empty for a text with something in it; nothing may read
// outside the text.

#include "midi/MidiNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Vesk::VString text(bytes.c_str());

    int hasFormatting = -1;
    const Vesk::VString compact = Tr::RawMIDIRemoveFormatting(text, 1, &hasFormatting);
    const Vesk::VString spaced = Tr::RawMIDIRemoveFormatting(text, 0, nullptr);
    if ((hasFormatting != 0 && hasFormatting != 1) || compact.length() > text.length() ||
        spaced.length() > text.length())
        std::abort();
    for (int i = 0; i < compact.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(compact[i]);
        if (c <= 0x20 || c >= 0x80 || c == '/')
            std::abort();
    }
    for (int i = 0; i < spaced.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(spaced[i]);
        if (c < 0x20 || c >= 0x80 || c == '/' || (c == ' ' && (i == 0 || spaced[i - 1] == ' ')))
            std::abort();
    }

    for (int position = 1; position <= compact.length(); ++position) {
        int consumed = -1;
        const Vesk::VString description = Tr::ParseMIDIMessageToStringImpl(compact, position, consumed);
        if (consumed < 0 || consumed > compact.length() - position + 1 ||
            (consumed == 0) != description.isEmpty())
            std::abort();
    }

    const Vesk::VString description = Tr::parseMIDIMessageToStringRepresentation(text, 0);
    if (compact.isNotEmpty() && description.isEmpty())
        std::abort();
    return 0;
}
