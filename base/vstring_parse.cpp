// Integer, digit-run and double parsing of texts typed by users or read from XML, and the
// length-prefixed encoding of a text inside an INI value. Numbers are read by the C locale's
// rules, whatever locale the process runs in.

#include "base/vstring.h"

#include <cstring>

#include "system/exception.h"

namespace Vesk {

namespace {

// The longest text an INI value can carry: its length must fit into four hex digits.
constexpr int kMaxIniTextLength = 0xFFFF;

// Reads the run of digits at p (NUL-terminated), wrapping in 32 bits; digits counts them.
unsigned int readDigits(const char* p, unsigned int base, int& digits)
{
    unsigned int value = 0;
    digits = 0;
    for (;; ++digits) {
        const int d =
            base == 16 ? VString::parseHexChar(p[digits]) : VString::parseIntChar(p[digits]);
        if (d < 0)
            return value;
        value = value * base + static_cast<unsigned int>(d);
    }
}

bool isSign(char c)
{
    return c == '-' || c == '+';
}

// The run of digits of a parse-by-index helper; a start outside the text reads nothing.
unsigned int parseRun(const VString& text, int start, int& count, unsigned int base)
{
    count = 0;
    if (start < 0 || strnlen(text.c_str(), static_cast<size_t>(start) + 1) <= static_cast<size_t>(start))
        return 0;
    return readDigits(text.c_str() + start, base, count);
}

[[noreturn]] void throwIllegalIniFormat()
{
    throw Tr::Exception("illegal ini format");
}

} // namespace

int parseNumber(const VString& text, int position, int& value, bool allowHex)
{
    const int start = (position < 1 ? 1 : position) - 1;
    // Measured only up to the start: readers call this at positions inside long texts.
    if (strnlen(text.c_str(), static_cast<size_t>(start) + 1) <= static_cast<size_t>(start))
        return 0;
    const char* p = text.c_str() + start;

    bool negative = false;
    int signLength = 0;
    if (isSign(p[0])) {
        negative = p[0] == '-';
        signLength = 1;
    }

    // The text is NUL-terminated, so looking one byte past a matched byte stays inside it.
    const char* q = p + signLength;
    unsigned int parsed = 0;
    int digits = 0;
    int consumed = 0;
    if (allowHex && q[0] == '0' && q[1] == 'x') {
        int prefix = signLength + 2;
        const bool signAfterX = isSign(q[2]);
        if (signAfterX) {
            if (signLength != 0)
                return 0; // a second sign in one number
            negative = q[2] == '-';
            ++prefix;
        }
        parsed = readDigits(p + prefix, 16, digits);
        if (digits == 0) {
            if (signLength != 0 || signAfterX)
                return 0;
            value = 0; // a bare "0x" reads as the 0 alone
            return 1;
        }
        consumed = prefix + digits;
    } else {
        parsed = readDigits(q, 10, digits);
        if (digits == 0)
            return 0;
        consumed = signLength + digits;
    }
    // A value already negative (top bit set, or wrapped) stays: "-0x80000000" and
    // "-2147483648" both give the smallest int.
    if (negative && static_cast<int>(parsed) >= 0)
        parsed = 0u - parsed;
    value = static_cast<int>(parsed);
    return consumed;
}

int parseNumber(const VString& text, int& value)
{
    // The empty text consumes 0 of its 0 characters and so counts as a number; callers rely
    // on this to treat an empty field as "unchanged".
    return parseNumber(text, 1, value, true) == text.length() ? 1 : 0;
}

int parseHex(const VString& text, int start, int& count)
{
    return static_cast<int>(parseRun(text, start, count, 16));
}

int parseInt(const VString& text, int start, int& count)
{
    return static_cast<int>(parseRun(text, start, count, 10));
}

double parseDouble(const VString& text)
{
    // The text type's reader is atof in the C locale: blanks skipped, 0.0 without a number.
    return text.parseDouble();
}

VString EncodeStringForIniFile(const VString& text)
{
    const char* bytes = text.c_str();
    int n = text.length();
    if (n > kMaxIniTextLength) {
        // Cut before the character that straddles the limit, so the value stays valid UTF-8.
        n = kMaxIniTextLength;
        int back = 0;
        while (back < 3 && (static_cast<unsigned char>(bytes[n - back]) & 0xC0) == 0x80)
            ++back;
        if (static_cast<unsigned char>(bytes[n - back]) >= 0xC0)
            n -= back;
    }
    VString result(VString::toHex(static_cast<unsigned short>(n), 4), VString::ToEnd, 4 + n);
    result.append(bytes, n);
    return result;
}

int DecodeStringFromIniFile(const VString& text, int position, VString& out)
{
    if (position < 0 || position > text.length() - 4)
        throwIllegalIniFormat();
    const int rest = text.length() - position;
    const char* p = text.c_str() + position;
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = VString::parseHexChar(p[i]);
        if (d < 0)
            throwIllegalIniFormat();
        n = n * 16 + d;
    }
    if (n > rest - 4)
        throwIllegalIniFormat();
    out = VString(p + 4, n);
    return 4 + n;
}

} // namespace Vesk
