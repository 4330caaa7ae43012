// Fuzz target for the text forms of the actions that change the set-up: the MIDI port action
// ("MIPo"), the MIDI router action ("MRte") and the application activation action ("AcAp").
// The first byte chooses the kind (bits 1-2) and the direction (bit 0); the rest is read as the
// action's text. Beyond the sanitizers it checks that whatever was read writes a text that
// reads back to an action equal to the one read in every field (the same port aliases, the same
// target, operation, application name and kind), and that this action writes the same text.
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

// Every field an action of these kinds keeps, as one text (aliases by identity: the alias
// manager keeps one alias per name).
std::string fieldsOf(int kind, Tr::TTransAction& action)
{
    std::string fields;
    const auto add = [&fields](const std::string& field) { fields.append(field).append(1, '\0'); };
    const auto pointer = [](const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); };
    switch (kind) {
    case 0: {
        auto& port = static_cast<Tr::QXA_MIDIPort&>(action);
        add(std::to_string(port.getKind()));
        add(pointer(port.getPort()));
        add(port.getTargetPort().c_str());
        break;
    }
    case 1: {
        auto& router = static_cast<Tr::QXA_MIDIRouter&>(action);
        add(std::to_string(router.getOperation()));
        add(pointer(router.getSource()));
        add(pointer(router.getTarget()));
        break;
    }
    default: {
        auto& activation = static_cast<Tr::QXA_AppActivation&>(action);
        add(activation.getAppName().c_str());
        add(std::to_string(activation.getType()));
        add(std::to_string(activation.hasVariables()));
        add(std::to_string(activation.hasWildcards()));
        break;
    }
    }
    return fields;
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

    Tr::TranslatorLoadParams params;  // no sink: messages are dropped
    std::unique_ptr<Tr::TTransAction> first(makeAction(kind, incoming));
    try {
        first->importFromString(text, params);
    } catch (const Tr::Exception&) {
        return 0;  // a malformed length field: the translator loader handles it
    }
    const VString written = first->exportToString();
    std::unique_ptr<Tr::TTransAction> second(makeAction(kind, incoming));
    try {
        second->importFromString(written, params);
    } catch (const Tr::Exception&) {
        abort();  // what an action wrote it must read
    }
    if (fieldsOf(kind, *second) != fieldsOf(kind, *first))
        abort();
    if (!second->exportToString().equals(written))
        abort();
    return 0;
}
