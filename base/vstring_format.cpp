// VString formatting and number conversion: printf-style formatting, decimal and hexadecimal
// output, date stamps, the number parsers of action text forms, INI values and user input, and
// generated text. Numbers are written and read with the C locale's rules, whatever locale the
// process runs under, so that files written on one machine read the same on another.

#include "base/vstring.h"

#include "system/vclasses.h"

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

namespace Vesk {

const char* const VString::HexDigits = "0123456789ABCDEF";

namespace {

constexpr int kFirstFormatPass = 512;
constexpr int kMaxFormatOutput = 0xFFFFF;

bool isFormatBlank(unsigned char c) { return c >= 0x01 && c <= 0x20; }

// The C locale, made once (glibc hands out its built-in object, so nothing is allocated).
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// Switches the calling thread to the C locale for one formatting call: a process running under
// de_DE would otherwise write 0,5 into INI files and project text.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

// The text from a byte position, or null when the position lies outside the text. Position 0 is
// always inside (an empty text then fails in the parser itself). Looks at no byte past the NUL.
const char* textFrom(const char* text, int position) {
    if (position < 0) return nullptr;
    if (position > 0 && strnlen(text, size_t(position) + 1) <= size_t(position)) return nullptr;
    return text + position;
}

// Decimal parser shared by the 32- and 64-bit forms: optional leading blanks, one '-', digits up
// to a blank or the end; accumulates without overflow checks (wrapping to the result's width).
template <typename T>
bool parseDecimal(const char* text, int count, T& result) {
    using U = std::make_unsigned_t<T>;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (*p == 0 || count == 0) return false;
    while (isFormatBlank(*p)) ++p;
    const bool negative = *p == '-';
    if (negative) ++p;
    U value = 0;
    for (int digits = 0; *p > 0x20 && digits != count; ++digits, ++p) {
        const int digit = VString::parseIntChar(char(*p));
        if (digit < 0) return false;
        value = U(value * 10u + U(digit));
    }
    result = T(negative ? U(U(0) - value) : value);
    return true;
}

template <typename U>
VString decimalText(U magnitude, bool negative) {
    char digits[24];
    char* p = digits + sizeof digits;
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    return VString(p, int(digits + sizeof digits - p));
}

template <typename U>
VString hexText(U value, int digits) {
    constexpr int width = int(sizeof(U) * 2);
    int significant = 1;
    for (U rest = U(value >> 4); rest != 0; rest = U(rest >> 4)) ++significant;
    const int count = std::max(significant, std::min(std::max(digits, 1), width));
    char text[width];
    for (int i = count - 1; i >= 0; --i, value = U(value >> 4)) text[i] = VString::HexDigits[value & 0xF];
    return VString(text, count);
}

bool localNow(tm& out) {
    const time_t now = time(nullptr);
    return localtime_r(&now, &out) != nullptr;
}

}  // namespace

// Hexadecimal parser. Without exact, leading blanks are skipped and count bounds the bytes used
// (blanks included); with exact, exactly count digits must stand at the start.
bool VString_parseHex(const char* text, int count, bool exact, unsigned int& result) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (p == nullptr || *p == 0 || count == 0 || (exact && count < 0)) return false;
    unsigned int value = 0;
    int used = 0;
    if (!exact)
        for (; used != count && isFormatBlank(*p); ++used) ++p;
    for (; used != count && (exact || *p > 0x20); ++used, ++p) {
        const int digit = VString::parseHexChar(char(*p));
        if (digit < 0) return false;
        value = value * 16u + unsigned(digit);
    }
    result = value;
    return true;
}

VString VString_format(const char* fmt, va_list args) { return VString::formatVA(fmt, args); }

VString VString::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VString result = VString_format(fmt, args);
    va_end(args);
    return result;
}

VString VString::formatVA(const char* fmt, va_list args) {
    VString result = createEmpty(kFirstFormatPass);
    if (fmt == nullptr) return result;
    CLocaleScope numbersInCLocale;
    char* text = result.writableText();
    va_list firstPass;
    va_copy(firstPass, args);
    int length = vsnprintf(text, kFirstFormatPass, fmt, firstPass);
    va_end(firstPass);
    int limit = kFirstFormatPass;
    if (length >= kFirstFormatPass) {
        limit = std::min(length, kMaxFormatOutput) + 1;
        result.eraseWithNewCapacity(limit);
        text = result.writableText();
        length = vsnprintf(text, size_t(limit), fmt, args);
    }
    // An encoding error leaves what was written; the text must still end inside the block.
    if (length < 0) text[limit - 1] = 0;
    return result;
}

VString VString::formatDateTime(const tm* time) {
    if (time == nullptr) return VString();
    return format("%d-%02d-%02d %02d:%02d:%02d", time->tm_year + 1900, time->tm_mon + 1, time->tm_mday,
                  time->tm_hour, time->tm_min, time->tm_sec);
}

VString VString::formatDate(const tm* time) {
    if (time == nullptr) return VString();
    return format("%d-%02d-%02d", time->tm_year + 1900, time->tm_mon + 1, time->tm_mday);
}

VString VString::formatTime(const tm* time) {
    if (time == nullptr) return VString();
    return format("%02d:%02d:%02d", time->tm_hour, time->tm_min, time->tm_sec);
}

// localtime_r, not localtime: stamps are made on any thread, and localtime's static result
// would be overwritten under another thread's feet.
VString VString::formatDateTime() {
    tm now;
    return localNow(now) ? formatDateTime(&now) : VString();
}

VString VString::formatDate() {
    tm now;
    return localNow(now) ? formatDate(&now) : VString();
}

VString VString::formatTime() {
    tm now;
    return localNow(now) ? formatTime(&now) : VString();
}

VString VString::fromInt(int value) {
    return decimalText(value < 0 ? 0u - unsigned(value) : unsigned(value), value < 0);
}

VString VString::fromInt(unsigned int value) { return decimalText(value, false); }

VString VString::fromInt(long long value) {
    using U = unsigned long long;
    return decimalText(value < 0 ? U(0) - U(value) : U(value), value < 0);
}

VString VString::fromInt(unsigned long long value) { return decimalText(value, false); }

// "%*.*f" gives what the pattern "%<width>.<precision>f" gives, and stays a valid conversion
// for a negative precision (taken as absent) instead of an undefined one.
VString VString::fromFloat(float value, int width, int precision) {
    return format("%*.*f", width, precision, double(value));
}

VString VString::fromDouble(double value, int width, int precision) {
    return format("%*.*f", width, precision, value);
}

VString VString::toHex(unsigned char value) { return hexText(value, 2); }
VString VString::toHex(unsigned short value, int digits) { return hexText(value, digits); }
VString VString::toHex(unsigned int value, int digits) { return hexText(value, digits); }
VString VString::toHex(unsigned long long value, int digits) { return hexText(value, digits); }

char VString::toHexChar(int value) { return value >= 0 && value < 16 ? HexDigits[value] : '\0'; }

VString VString::toHexDump(const unsigned char* data, int size, int maximum) {
    if (data == nullptr || size <= 0) return VString();
    const bool cut = maximum > 0 && maximum < size;
    const int shown = cut ? maximum : size;
    VString result = createEmpty(3 * shown + 4);
    char* out = result.writableText();
    for (int i = 0; i < shown; ++i) {
        if (i > 0) *out++ = ' ';
        *out++ = HexDigits[data[i] >> 4];
        *out++ = HexDigits[data[i] & 0xF];
    }
    if (cut) out = std::copy_n("...", 3, out);
    *out = '\0';
    return result;
}

bool VString::isNumber() const {
    const char* p = c_str();
    if (*p == '\0') return false;
    if (*p == '-') ++p;
    for (; *p != '\0'; ++p)
        if (!isNumberChar(*p)) return false;
    return true;
}

int VString::parseInt() const { return parseIntDef(0); }
long long VString::parseInt64() const { return parseInt64Def(0); }

int VString::parseIntDef(int defaultValue) const {
    int value = 0;
    return parseDecimal(c_str(), -1, value) ? value : defaultValue;
}

long long VString::parseInt64Def(long long defaultValue) const {
    long long value = 0;
    return parseDecimal(c_str(), -1, value) ? value : defaultValue;
}

bool VString::parseInt(int& result, int position, int count) const {
    const char* text = textFrom(c_str(), position);
    return text != nullptr && parseDecimal(text, count, result);
}

bool VString::parseInt64(long long& result, int position, int count) const {
    const char* text = textFrom(c_str(), position);
    return text != nullptr && parseDecimal(text, count, result);
}

unsigned int VString::parseHex() const { return parseHexDef(0); }

unsigned int VString::parseHexDef(unsigned int defaultValue) const {
    unsigned int value = 0;
    return VString_parseHex(c_str(), -1, false, value) ? value : defaultValue;
}

bool VString::parseHex(unsigned int& result, int position, int count, bool exact) const {
    const char* text = textFrom(c_str(), position);
    return text != nullptr && VString_parseHex(text, count, exact, result);
}

int VString::parseHexChar(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int VString::parseIntChar(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

int VString::parseHexDump(unsigned char* buffer, int size, int position, int count) const {
    if (buffer == nullptr || size <= 0 || count == 0) return 0;
    const char* text = c_str();
    // A position past the text reads nothing rather than whatever follows the block.
    const unsigned char* p =
        reinterpret_cast<const unsigned char*>(text + strnlen(text, size_t(std::max(position, 0))));
    int stored = 0;
    int high = -1;
    for (int examined = 0; *p != 0 && examined != count && stored < size; ++examined, ++p) {
        if (*p <= 0x20 || *p >= 0x80) continue;
        const int digit = parseHexChar(char(*p));
        if (digit < 0) return -1;
        if (high < 0) {
            high = digit;
        } else {
            buffer[stored++] = static_cast<unsigned char>(high << 4 | digit);
            high = -1;
        }
    }
    return stored;
}

bool VString::parseFloat(float& result, int position) const {
    const char* text = textFrom(c_str(), position);
    if (text == nullptr) return false;
    char* end = nullptr;
    const float value = strtof_l(text, &end, cLocale());
    if (end == text) return false;
    result = value;
    return true;
}

bool VString::parseDouble(double& result, int position) const {
    const char* text = textFrom(c_str(), position);
    if (text == nullptr) return false;
    char* end = nullptr;
    const double value = strtod_l(text, &end, cLocale());
    if (end == text) return false;
    result = value;
    return true;
}

float VString::parseFloat(int position) const {
    float value = 0;
    return parseFloat(value, position) ? value : 0.0f;
}

double VString::parseDouble(int position) const {
    double value = 0;
    return parseDouble(value, position) ? value : 0.0;
}

VString VString::fill(int count, char c) {
    VString result = createEmpty(count);
    char* out = result.writableText();
    if (c != '\0') {
        std::fill_n(out, std::max(count, 0), c);
        out[std::max(count, 0)] = '\0';
    }
    return result;
}

VString VString::random(int length, bool upper, bool lower, bool digits) {
    char alphabet[62];
    int size = 0;
    if (upper) size = int(std::copy_n("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26, alphabet + size) - alphabet);
    if (lower) size = int(std::copy_n("abcdefghijklmnopqrstuvwxyz", 26, alphabet + size) - alphabet);
    if (digits) size = int(std::copy_n("0123456789", 10, alphabet + size) - alphabet);
    // With no class chosen the filler is '0': vrandom(0, 0) always picks it.
    if (size == 0) alphabet[size++] = '0';
    const int count = std::max(length, 0);
    VString result = createEmpty(count);
    char* out = result.writableText();
    for (int i = 0; i < count; ++i) out[i] = alphabet[vrandom(0, size - 1)];
    out[count] = '\0';
    return result;
}

}  // namespace Vesk
