// Feeds arbitrary text to the "MIDA" alias-list reader at an arbitrary offset. The reader must
// throw the engine exception or return a count that fits into the text from the offset; the
// list it fills holds each alias once, of the type asked for, and writing it back and reading
// that again gives the same list.

#include "midi/MidiAlias.h"
#include "system/exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the offset (a few out of range) and the type; the rest is the text.
    const int offset = static_cast<int>(data[0] & 0x3f) - 2;
    const int type = (data[0] & 0x40) ? Tr::aliasTypeMidiIn : Tr::aliasTypeMidiOut;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const Vesk::VString text(bytes.c_str());

    // One manager for a run of inputs: every manager registers with the shutdown registry,
    // which keeps a slot for it, so a new one per input would slow the run down. Renewed now
    // and then, so the aliases the inputs create do not pile up.
    static int inputs = 0;
    static Tr::MIDIAliasManager* manager = nullptr;
    if (inputs++ % 512 == 0) {
        delete manager;
        manager = new Tr::MIDIAliasManager();
    }
    Tr::MIDIAliasList list;
    try {
        const int consumed = list.importFromString(text, offset, type);
        if (consumed < 0 || (consumed > 0 && (offset < 0 || offset + consumed > text.length())))
            std::abort();
        for (int i = 0; i < list.getCount(); ++i) {
            if (!list[i] || list[i]->getType() != type || list.indexOf(list[i]) != i)
                std::abort();
        }
        Tr::MIDIAliasList again;
        const Vesk::VString written = list.exportToString(type);
        if (again.importFromString(written, 0, type) != written.length() || !again.equals(list, 0))
            std::abort();
    } catch (const Tr::Exception&) {
    }
    return 0;
}
