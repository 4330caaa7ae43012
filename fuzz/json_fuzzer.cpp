// libFuzzer target for the JSON reader: any input must be read or refused without a crash or a
// sanitizer report, and whatever reads must copy and compare equal, and be written as text that
// reads back and writes the same text again (in the one-line and the multi-line form).
#include "base/vjson.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using Vesk::VJSON;
using Vesk::VString;
using Vesk::VVar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text ends at the first NUL byte, as every text of the system does.
    const VString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

    VVar tree;
    VJSON::parse(text, tree);

    VVar value;
    if (!VJSON::fromString(text, value))
        return 0;
    if (!VVar(value).equals(value))
        abort();
    for (unsigned flags : {0u, 7u}) {
        const VString written = VJSON::toString(value, flags);
        VVar again;
        if (!VJSON::fromString(written, again))
            abort();
        if (std::strcmp(VJSON::toString(again, flags).c_str(), written.c_str()) != 0)
            abort();
    }
    return 0;
}
