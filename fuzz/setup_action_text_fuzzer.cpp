// Fuzz target for the text forms of the actions that change the set-up: the MIDI port action
// ("MIPo"), the MIDI router action ("MRte") and the application activation action ("AcAp").
// The first byte chooses the kind (bits 1-2) and the direction (bit 0); the rest is read as the
// action's text. Beyond the sanitizers it checks that whatever was read writes a text that
// reads back to an action writing that same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "actions/qxa_app_activation.h"
#include "actions/qxa_midi_port.h"
#include "actions/qxa_midi_router.h"
#include "midi/MidiAliasManager.h"
#include "system/exception.h"

using Vesk::VString;

namespace {

Tr::TTransAction* makeAction(int kind, int incoming)
{
    switch (kind) {
    case 0:
        return Tr::QXA_MIDIPort::CreateProc(incoming);
    case 1:
        return Tr::QXA_MIDIRouter::CreateProc(incoming);
    default:
        return Tr::QXA_AppActivation::CreateProc(incoming);
    }
}

// Reads text into a fresh action and writes it again; what an action wrote it must read.
VString readAndWrite(int kind, int incoming, const VString& text)
{
    Tr::TranslatorLoadParams params;  // no sink: messages are dropped
    std::unique_ptr<Tr::TTransAction> action(makeAction(kind, incoming));
    try {
        action->importFromString(text, params);
    } catch (const Tr::Exception&) {
        abort();
    }
    return action->exportToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    // Port and router texts create the aliases they name. One alias manager serves a run of
    // inputs and is renewed now and then, so that those aliases do not pile up.
    static int inputs = 0;
    static Tr::MIDIAliasManager* manager = nullptr;
    if (inputs++ % 512 == 0) {
        delete manager;
        manager = new Tr::MIDIAliasManager();
    }
    const int incoming = data[0] & 1;
    const int kind = (data[0] >> 1) % 3;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const VString text(bytes.c_str());

    VString written;
    {
        Tr::TranslatorLoadParams params;
        std::unique_ptr<Tr::TTransAction> first(makeAction(kind, incoming));
        try {
            first->importFromString(text, params);
        } catch (const Tr::Exception&) {
            return 0;  // a malformed length field: the translator loader handles it
        }
        written = first->exportToString();
    }
    const VString again = readAndWrite(kind, incoming, written);
    if (!again.equals(written))
        abort();
    return 0;
}
