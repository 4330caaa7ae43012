// Feeds arbitrary bytes to the INI value decoder and the integer parser at arbitrary positions.
// The decoder must either throw or hand back exactly the bytes it claims to have consumed, and
// what it decodes must survive another encoding; nothing may read outside the text.

#include "base/vstring.h"
#include "system/exception.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes pick the positions; the rest is the text (up to a NUL, as VString).
    const int position = static_cast<int8_t>(data[0]);
    const int numberPosition = static_cast<int8_t>(data[1]);
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    const Vesk::VString text(bytes.c_str());
    const int length = text.length();

    Vesk::VString out("unchanged");
    try {
        const int consumed = Vesk::DecodeStringFromIniFile(text, position, out);
        if (position < 0 || consumed != 4 + out.length() || position + consumed > length ||
            std::memcmp(out.c_str(), text.c_str() + position + 4, out.length()) != 0)
            std::abort();
        Vesk::VString again;
        const Vesk::VString encoded = Vesk::EncodeStringForIniFile(out);
        if (Vesk::DecodeStringFromIniFile(encoded, 0, again) != encoded.length() ||
            std::strcmp(again.c_str(), out.c_str()) != 0)
            std::abort();
    } catch (const Tr::Exception&) {
        if (std::strcmp(out.c_str(), "unchanged") != 0)
            std::abort();
    }

    int value = 0;
    const int consumed = Vesk::parseNumber(text, numberPosition, value, true);
    const int start = (numberPosition < 1 ? 1 : numberPosition) - 1;
    if (consumed < 0 || (consumed > 0 && start + consumed > length))
        std::abort();
    int count = 0;
    Vesk::parseHex(text, position, count);
    if (count < 0 || (count > 0 && position + count > length))
        std::abort();
    Vesk::parseInt(text, position, count);
    if (count < 0 || (count > 0 && position + count > length))
        std::abort();
    return 0;
}
