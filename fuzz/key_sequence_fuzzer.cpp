// Fuzz target for the key sequence's text forms ("KSQ1" and the older "Key "). Beyond the
// sanitizers it checks that a text that reads writes a "KSQ1" text that reads back to the same
// text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "input/keysequence.h"
#include "system/exception.h"

namespace {
void check(bool condition)
{
    if (!condition)
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Tr::TKeySequence seq;
    try {
        const int consumed = seq.ImportFromString(Vesk::VString(text.c_str()));
        check(consumed > 0);
    } catch (const Tr::Exception&) {
        return 0;
    }
    const Vesk::VString written = seq.ExportToString();
    Tr::TKeySequence back;
    check(back.ImportFromString(written) == written.length());
    check(back.ExportToString().equals(written));
    seq.getDisplayText();
    seq.getDisplayTextAsShortcut();
    return 0;
}
