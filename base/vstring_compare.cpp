// VString comparison, search, wildcard matching, natural order and case mapping. Exact order is
// strcmp's (unsigned bytes), which every ordered container of the library relies on; ignoring
// case folds ASCII letters only, so bytes from 0x80 on match only themselves.

#include "base/vstring.h"

#include "base/vcstring.h"
#include "base/vunicode.h"

#include <algorithm>
#include <cstring>

namespace Vesk {

namespace {

using Byte = unsigned char;

const Byte* bytes(const char* text) { return reinterpret_cast<const Byte*>(text); }

Byte foldUpper(Byte c) { return c >= 'a' && c <= 'z' ? Byte(c - ('a' - 'A')) : c; }

bool sameByte(Byte a, Byte b, bool ignoreCase) { return a == b || (ignoreCase && foldUpper(a) == foldUpper(b)); }

// Case-insensitive three-way comparison over at most count bytes. The first difference decides
// by the upper-cased bytes taken as signed values (so bytes from 0x80 on sort before ASCII); a
// text that ends first is the smaller.
int compareIgnoringCase(const char* a, const char* b, int count) {
    const Byte* p = bytes(a);
    const Byte* q = bytes(b);
    for (int i = 0; count < 0 || i < count; ++i) {
        const Byte x = foldUpper(p[i]);
        const Byte y = foldUpper(q[i]);
        if (x != y) {
            if (x == 0) return -1;
            if (y == 0) return 1;
            return static_cast<signed char>(x) > static_cast<signed char>(y) ? 1 : -1;
        }
        if (x == 0) break;
    }
    return 0;
}

// True when pattern (patternLength bytes, at least 1) stands at text.
bool standsAt(const char* text, const char* pattern, int patternLength, bool ignoreCase) {
    if (!ignoreCase) return strncmp(text, pattern, size_t(patternLength)) == 0;
    for (int i = 0; i < patternLength; ++i)
        if (text[i] == '\0' || !sameByte(Byte(text[i]), Byte(pattern[i]), true)) return false;
    return true;
}

// Text clamped to a position inside it: a position outside the text (negative, or past the
// terminator) never makes anything read beyond the text.
const char* clampedAt(const char* text, int position) {
    return text + strnlen(text, size_t(std::max(position, 0)));
}

int lengthOrNull(const char* text) { return text == nullptr ? 0 : int(strlen(text)); }

const char* orEmpty(const char* text) { return text == nullptr ? "" : text; }

// Walks text and pattern together; a '*' remembers where to resume, so a mismatch after a star
// retries with the star covering one more text byte instead of recursing.
bool wildcardMatch(const char* text, const char* pattern, bool ignoreCase) {
    const Byte* s = bytes(text);
    const Byte* p = bytes(pattern);
    const Byte* starPattern = nullptr;
    const Byte* starText = nullptr;
    while (*s != 0) {
        if (*p == '*') {
            if (*++p == 0) return true;
            starPattern = p;
            starText = s + 1;
        } else if (*p != 0 && (*p == '?' || sameByte(*p, *s, ignoreCase))) {
            ++p;
            ++s;
        } else if (starPattern != nullptr) {
            p = starPattern;
            s = starText++;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == 0;
}

int nonDigitRun(const char* text) {
    int run = 0;
    while (text[run] != '\0' && !VString::isNumberChar(text[run])) ++run;
    return run;
}

// Reads a run of decimal digits, wrapping in 32 bits, and moves past it.
unsigned int readNumber(const char*& text) {
    unsigned int value = 0;
    for (; VString::isNumberChar(*text); ++text) value = value * 10u + unsigned(*text - '0');
    return value;
}

int plainCompare(const char* a, const char* b, bool ignoreCase) {
    return ignoreCase ? compareIgnoringCase(a, b, -1) : strcmp(a, b);
}

}  // namespace

// Byte searches allocate nothing; ignoring case, candidate starts are found by scanning for
// either case of the pattern's first byte.
const char* VString_find(const char* text, const char* pattern, int ignoreCase) {
    text = orEmpty(text);
    const int patternLength = lengthOrNull(pattern);
    if (patternLength == 0) return nullptr;
    if (!ignoreCase) return strstr(text, pattern);
    const Byte first = foldUpper(Byte(pattern[0]));
    const Byte firstLower = Byte(VString::loCase(char(first)));
    for (const char* p = text; *p != '\0'; ++p) {
        const Byte c = Byte(*p);
        if ((c == first || c == firstLower) && standsAt(p, pattern, patternLength, true)) return p;
    }
    return nullptr;
}

int VString_compare(const char* a, const char* b, int ignoreCase, int count) {
    a = orEmpty(a);
    b = orEmpty(b);
    if (count == 0) return *a == '\0' ? 0 : 1;
    if (ignoreCase) return compareIgnoringCase(a, b, count < 0 ? -1 : count);
    if (count < 0 || count == VString::ToEnd) return strcmp(a, b);
    return strncmp(a, b, size_t(count));
}

int VString::compareWith(const VString& other, int ignoreCase) const {
    return plainCompare(c_str(), other.c_str(), ignoreCase != 0);
}

int VString::compareWith(const char* other, int ignoreCase) const {
    return plainCompare(c_str(), orEmpty(other), ignoreCase != 0);
}

int VString::compareFilename(const VString& other) const { return strcmp(c_str(), other.c_str()); }

int VString::compareWithSubstr(const VString& other, int position, int count, int ignoreCase) const {
    return VString_compare(c_str(), clampedAt(other.c_str(), position), ignoreCase, count < 0 ? VString::ToEnd : count);
}

int VString::compareIndexed(const VString& other, int ignoreCase) const {
    const char* a = c_str();
    const char* b = other.c_str();
    const bool fold = ignoreCase != 0;
    for (;;) {
        if (*a == '\0') return *b == '\0' ? 0 : -1;
        if (*b == '\0') return 1;
        const int runA = nonDigitRun(a);
        const int runB = nonDigitRun(b);
        // A run that stops before the end stops at a digit: each rest still holds a number.
        if (a[runA] == '\0' || runA != runB || b[runB] == '\0') return plainCompare(a, b, fold);
        if (runA > 0) {
            const int runOrder = fold ? compareIgnoringCase(a, b, runA) : strncmp(a, b, size_t(runA));
            if (runOrder != 0) return runOrder;
        }
        a += runA;
        b += runB;
        const unsigned int numberA = readNumber(a);
        const unsigned int numberB = readNumber(b);
        if (numberA != numberB) {
            // The difference of the numbers, kept to its sign when it does not fit: a wrapped
            // difference would order a before b and b before a, which breaks any sort.
            const long long difference = static_cast<long long>(numberA) - static_cast<long long>(numberB);
            if (difference > 0x7FFFFFFF) return 1;
            if (difference < -0x7FFFFFFF) return -1;
            return int(difference);
        }
    }
}

bool VString::equals(const VString& other) const {
    return c_str() == other.c_str() || strcmp(c_str(), other.c_str()) == 0;
}

bool VString::equals(const char* other) const { return strcmp(c_str(), orEmpty(other)) == 0; }

bool VString::equalsIgnoreCase(const VString& other) const {
    return c_str() == other.c_str() || compareIgnoringCase(c_str(), other.c_str(), -1) == 0;
}

bool VString::equalsIgnoreCase(const char* other) const {
    return compareIgnoringCase(c_str(), orEmpty(other), -1) == 0;
}

bool VString::sameAs(const VString& other, int ignoreCase) const {
    return ignoreCase ? equalsIgnoreCase(other) : equals(other);
}

bool VString::sameAs(const char* other, int ignoreCase) const {
    return ignoreCase ? equalsIgnoreCase(other) : equals(other);
}

bool VString::sameFilename(const VString& other) const { return equals(other); }

bool VString::sameAsSubstr(const VString& other, int position, int count, int ignoreCase) const {
    return compareWithSubstr(other, position, count, ignoreCase) == 0;
}

bool VString::equalsSubstr(const VString& other, int position, int count) const {
    if (count == 0) return isEmpty();
    const char* piece = clampedAt(other.c_str(), position);
    return count < 0 ? strcmp(c_str(), piece) == 0 : strncmp(c_str(), piece, size_t(count)) == 0;
}

bool VString::equalsSubstrIgnoreCase(const VString& other, int position, int count) const {
    if (count == 0) return isEmpty();
    return compareIgnoringCase(c_str(), clampedAt(other.c_str(), position), count < 0 ? -1 : count) == 0;
}

bool operator==(const VString& a, const VString& b) { return a.equals(b); }
bool operator!=(const VString& a, const VString& b) { return !a.equals(b); }
bool operator==(const VString& a, const char* b) { return a.equals(b); }
bool operator!=(const VString& a, const char* b) { return !a.equals(b); }

// The wide text is compared as its UTF-8 encoding, one code point at a time, so the comparison
// allocates nothing.
bool operator==(const VString& a, const wchar_t* b) {
    const Byte* text = bytes(a.c_str());
    if (b != nullptr) {
        for (; *b != 0; ++b) {
            unsigned char encoded[4];
            const int size = VUnicodeUtils::convert32to8(static_cast<unsigned int>(*b), encoded);
            // Encoded bytes are never NUL, so the text's terminator mismatches here.
            for (int i = 0; i < size; ++i, ++text)
                if (*text != encoded[i]) return false;
        }
    }
    return *text == 0;
}

bool operator!=(const VString& a, const wchar_t* b) { return !(a == b); }

bool operator<(const VString& a, const VString& b) { return strcmp(a.c_str(), b.c_str()) < 0; }
bool operator>(const VString& a, const VString& b) { return strcmp(a.c_str(), b.c_str()) > 0; }
bool operator<=(const VString& a, const VString& b) { return strcmp(a.c_str(), b.c_str()) <= 0; }
bool operator>=(const VString& a, const VString& b) { return strcmp(a.c_str(), b.c_str()) >= 0; }

bool VString::startsWith(const VString& prefix, int ignoreCase) const {
    return startsWith(prefix.c_str(), ignoreCase);
}

bool VString::startsWith(const char* prefix, int ignoreCase) const {
    const int length = lengthOrNull(prefix);
    return length > 0 && standsAt(c_str(), prefix, length, ignoreCase != 0);
}

bool VString::startsWith(char c, int ignoreCase) const {
    const char first = *c_str();
    return first != '\0' && sameByte(Byte(first), Byte(c), ignoreCase != 0);
}

bool VString::startsWithAtOffset(const VString& prefix, int position, int ignoreCase) const {
    if (position < 0 || prefix.isEmpty()) return false;
    const char* text = c_str();
    if (strnlen(text, size_t(position)) < size_t(position)) return false;
    return standsAt(text + position, prefix.c_str(), prefix.length(), ignoreCase != 0);
}

bool VString::endsWith(const VString& suffix, int ignoreCase) const { return endsWith(suffix.c_str(), ignoreCase); }

bool VString::endsWith(const char* suffix, int ignoreCase) const {
    const int suffixLength = lengthOrNull(suffix);
    const int textLength = length();
    return suffixLength > 0 && suffixLength <= textLength &&
           standsAt(c_str() + textLength - suffixLength, suffix, suffixLength, ignoreCase != 0);
}

bool VString::endsWith(char c, int ignoreCase) const {
    const int textLength = length();
    return textLength > 0 && sameByte(Byte(c_str()[textLength - 1]), Byte(c), ignoreCase != 0);
}

int VString::indexOf(char c, int ignoreCase) const {
    if (c == '\0') return -1;
    const char* text = c_str();
    if (!ignoreCase) {
        const char* found = strchr(text, c);
        return found == nullptr ? -1 : int(found - text);
    }
    for (const char* p = text; *p != '\0'; ++p)
        if (sameByte(Byte(*p), Byte(c), true)) return int(p - text);
    return -1;
}

int VString::find(char c) const { return indexOf(c, 0); }

int VString::lastIndexOf(char c, int ignoreCase) const {
    if (c == '\0') return -1;
    const char* text = c_str();
    if (!ignoreCase) {
        const char* found = strrchr(text, c);
        return found == nullptr ? -1 : int(found - text);
    }
    for (int i = length() - 1; i >= 0; --i)
        if (sameByte(Byte(text[i]), Byte(c), true)) return i;
    return -1;
}

bool VString::contains(char c, int ignoreCase) const { return indexOf(c, ignoreCase) >= 0; }

int VString::indexOf(const VString& pattern, int ignoreCase) const {
    const char* text = c_str();
    const char* found = VString_find(text, pattern.c_str(), ignoreCase);
    return found == nullptr ? -1 : int(found - text);
}

int VString::indexOfAtOffset(const VString& pattern, int position, int ignoreCase) const {
    const int patternLength = pattern.length();
    if (position < 0 || patternLength == 0) return -1;
    const char* text = c_str();
    const int textLength = length();
    if (textLength == 0 || position > textLength - patternLength) return -1;
    const char* found = VString_find(text + position, pattern.c_str(), ignoreCase);
    return found == nullptr ? -1 : int(found - text);
}

int VString::lastIndexOf(const VString& pattern, int ignoreCase) const {
    const int patternLength = pattern.length();
    const int textLength = length();
    if (patternLength == 0 || patternLength > textLength) return -1;
    const char* text = c_str();
    for (int start = textLength - patternLength; start >= 0; --start)
        if (standsAt(text + start, pattern.c_str(), patternLength, ignoreCase != 0)) return start;
    return -1;
}

bool VString::contains(const VString& pattern, int ignoreCase) const { return indexOf(pattern, ignoreCase) >= 0; }

bool VString::matches(const VString& pattern) const { return wildcardMatch(c_str(), pattern.c_str(), false); }

bool VString::matchesIgnoreCase(const VString& pattern) const {
    return wildcardMatch(c_str(), pattern.c_str(), true);
}

bool VString::hasControlChars() const {
    for (const Byte* p = bytes(c_str()); *p != 0; ++p)
        if (*p < 0x20) return true;
    return false;
}

VString VString::mapAscii(char (*map)(char)) const {
    VString result(*this, ToEnd, getCapacity());
    for (char* p = result.writableText(); *p != '\0'; ++p) *p = map(*p);
    return result;
}

VString VString::mapCodePoints(wchar_t (*map)(wchar_t)) const {
    auto mapped = [map](unsigned int c) { return static_cast<unsigned int>(map(static_cast<wchar_t>(c))); };
    const unsigned int* units = toUTF32();
    int size = 0;
    for (const unsigned int* u = units; *u != 0; ++u) size += VUnicodeUtils::utf32_len8(mapped(*u));
    VString result = createEmpty(size);
    unsigned char* out = reinterpret_cast<unsigned char*>(result.writableText());
    for (const unsigned int* u = units; *u != 0; ++u) out += VUnicodeUtils::convert32to8(mapped(*u), out);
    *out = 0;
    return result;
}

VString VString::toLower() const { return mapAscii(loCase); }
VString VString::toUpper() const { return mapAscii(upCase); }
VString VString::uniToLower() const { return mapCodePoints(vtolower); }
VString VString::uniToUpper() const { return mapCodePoints(vtoupper); }

bool VString::isNumberChar(char c) { return c >= '0' && c <= '9'; }
bool VString::isHexNumberChar(char c) { return parseHexChar(c) >= 0; }

bool VString::isLetterOrNumberChar(char c) {
    return isNumberChar(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool VString::isLetterOrNumberChar(wchar_t c) { return viswalnum(c) != 0; }

bool VString::isWhiteSpace(char c) { return Byte(c) >= 0x01 && Byte(c) <= 0x20; }
char VString::loCase(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }
char VString::upCase(char c) { return char(foldUpper(Byte(c))); }

}  // namespace Vesk
