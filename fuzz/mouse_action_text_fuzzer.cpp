// Fuzz target for the mouse action's text forms ("Mse1", "Mse2" and the XML form "Mse3"). The
// first byte chooses the direction, the rest is read as an action text. Beyond the sanitizers
// it checks that the reader never consumes more than the text, and that what was read writes a
// text that reads back whole to an action writing the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "input/qxa_mouse.h"

using Tr::TTransMouseAction;
using Vesk::VString;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const int incoming = data[0] & 1;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const VString text(bytes.c_str());

    Tr::TranslatorLoadParams params;  // no sink: messages are dropped
    VString written;
    {
        TTransMouseAction first(incoming);
        const int consumed = first.importFromString(text, params);
        check(consumed >= 0 && consumed <= text.length());
        // A failed read still leaves an action (its type possibly read): that must save too.
        written = first.exportToString();
        // Every display text can be built, whatever was read.
        first.getDisplayText();
    }
    TTransMouseAction second(incoming);
    check(second.importFromString(written, params) == written.length());
    check(second.exportToString().equals(written));
    return 0;
}
