// Fuzz target for the mouse action's text forms ("Mse1", "Mse2" and the XML form "Mse3"). The
// first byte chooses the direction, the rest is read as an action text. Beyond the sanitizers
// it checks that the reader never consumes more than the text, and that what was read writes a
// text that reads back whole to an action writing the same text again. A target-window text
// that is not UTF-8 is left out of that check: the XML writer replaces its bytes, which is the
// XML layer's business, not the action's.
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

// Strict UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool isMouseFuzzUtf8(const VString& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
    const unsigned char* end = p + text.length();
    while (p < end) {
        const unsigned char c = *p;
        int more = 0;
        unsigned int code = 0, minimum = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, code = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, code = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, code = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += more + 1;
    }
    return true;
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
        if (!isMouseFuzzUtf8(first.getWindowsTargetWindow()))
            return 0;
        // Every display text can be built, whatever was read.
        first.getDisplayText();
    }
    TTransMouseAction second(incoming);
    check(second.importFromString(written, params) == written.length());
    check(second.exportToString().equals(written));
    return 0;
}
