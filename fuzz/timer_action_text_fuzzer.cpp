// Fuzz target for the timer action's text forms ("Tim0" with "TimS", "TimK", "TimT" and the
// older fixed form). The first byte chooses the direction, the rest is read as an action text.
// Beyond the sanitizers it checks that the reader never consumes more than the text, and that
// what was read writes a text that reads back whole to an action writing the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "actions/qxa_timer.h"
#include "system/exception.h"

using Tr::TTransTimerAction;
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
        TTransTimerAction first(incoming);
        int consumed = 0;
        try {
            consumed = first.importFromString(text, params);
        } catch (const Tr::Exception&) {
            return 0;  // a malformed length field: the translator loader handles it
        }
        check(consumed >= 0 && consumed <= text.length());
        written = first.exportToString();
    }
    TTransTimerAction second(incoming);
    int consumed = 0;
    try {
        consumed = second.importFromString(written, params);
    } catch (const Tr::Exception&) {
        abort();  // what the action writes it must read
    }
    check(consumed == written.length());
    check(second.exportToString().equals(written));
    return 0;
}
