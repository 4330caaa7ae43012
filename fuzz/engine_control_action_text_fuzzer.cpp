// Fuzz target for the text forms of the preset ("Pres"), project ("EnDi") and execute-file
// ("ExF1") actions. The first byte chooses the kind and the direction, the rest is read as an
// action text. Beyond the sanitizers it checks that what was read writes a text that reads
// back, whole, to an action writing the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "actions/qxa_executefile.h"
#include "actions/qxa_preset.h"
#include "actions/qxa_project.h"
#include "system/exception.h"

using Vesk::VString;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

std::unique_ptr<Tr::TTransAction> make(int kind, int incoming)
{
    switch (kind) {
    case 0:
        return std::make_unique<Tr::QXA_Preset>(incoming, Tr::QXA_Preset::ptThisPresetOff, VString(), 0);
    case 1:
        return std::make_unique<Tr::QXA_Project>(incoming, Tr::QXA_Project::ptDisable);
    default:
        return std::make_unique<Tr::TTransExecuteFileAction>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const int kind = data[0] % 3;
    const int incoming = (data[0] >> 2) & 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const VString text(bytes.c_str());

    Tr::TranslatorLoadParams params;  // no sink: messages are dropped
    VString written;
    {
        auto first = make(kind, incoming);
        try {
            if (first->importFromString(text, params) == 0)
                return 0;
        } catch (const Tr::Exception&) {
            return 0;  // a malformed length field: the translator loader handles it
        }
        written = first->exportToString();
    }
    auto second = make(kind, incoming);
    int consumed = 0;
    try {
        consumed = second->importFromString(written, params);
    } catch (const Tr::Exception&) {
        abort();  // what the action writes it must read
    }
    check(consumed == written.length());
    check(second->exportToString().equals(written));
    return 0;
}
