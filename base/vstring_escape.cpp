// VString rewriting: C-style escapes (into text or raw bytes for device data), quoted-printable
// coding, blank and quote removal, prefix and suffix removal, tokenizing and search-and-replace.
// Every operation returns a new string; when nothing changes it shares the source's block, so
// the common case allocates nothing.

#include "base/vstring.h"

#include <algorithm>
#include <cstring>

namespace Vesk {

namespace {

using Byte = unsigned char;

bool isBlank(Byte c) { return c >= 0x01 && c <= 0x20; }
bool isLineEnd(Byte c) { return c == '\r' || c == '\n'; }

// C escape letters and the control bytes they stand for.
constexpr struct {
    char letter;
    Byte byte;
} kEscapes[] = {{'a', 0x07}, {'b', 0x08}, {'t', 0x09}, {'n', 0x0A}, {'v', 0x0B}, {'f', 0x0C}, {'r', 0x0D}};

// The letter of a C escape for a control byte, or NUL when it has none.
char escapeLetter(Byte c) {
    for (const auto& escape : kEscapes)
        if (escape.byte == c) return escape.letter;
    return '\0';
}

// Bytes that escape() writes for one source byte.
int escapedSize(Byte c, bool quotes, bool hex) {
    if (c == '\\' || (quotes && c == '"') || (c < 0x20 && escapeLetter(c) != '\0')) return 2;
    if (hex && (c < 0x20 || c >= 0x80)) return 4;
    return 1;
}

// The byte an escape letter stands for; the letter itself when it has no meaning of its own.
Byte unescapedLetter(Byte c) {
    if (c == '0') return 0x00;
    for (const auto& escape : kEscapes)
        if (escape.letter == char(c)) return escape.byte;
    return c;
}

// Resolves escapes from text into out (at most size bytes) and returns the bytes written. In
// text mode an escaped NUL is dropped, since it would end the text.
int unescapeBytes(const char* text, Byte* out, int size, bool textMode) {
    const Byte* p = reinterpret_cast<const Byte*>(text);
    int written = 0;
    while (*p != 0 && written < size) {
        if (*p != '\\') {
            out[written++] = *p++;
            continue;
        }
        const Byte letter = p[1];
        if (letter == 0) break;
        p += 2;
        Byte value = unescapedLetter(letter);
        unsigned int hexValue = 0;
        // \x needs two bytes after it; it stands for 'x' when they are missing or not hex.
        if (letter == 'x' && p[0] != 0 && p[1] != 0 &&
            VString_parseHex(reinterpret_cast<const char*>(p), 2, false, hexValue)) {
            value = Byte(hexValue);
            p += 2;
        }
        if (value != 0 || !textMode) out[written++] = value;
    }
    return written;
}

// Quoted-printable encoder; with a null out it only counts, so the result is sized exactly once
// instead of growing in small steps over a large text.
int encodeQuotedPrintableBytes(const char* text, int lineLength, bool crlf, char* out) {
    int size = 0;
    auto put = [&](char c) {
        if (out != nullptr) out[size] = c;
        ++size;
    };
    auto softBreak = [&] {
        put('=');
        put('\r');
        put('\n');
    };
    int line = 0;
    for (const Byte* p = reinterpret_cast<const Byte*>(text); *p != 0; ++p) {
        const Byte c = *p;
        if (isLineEnd(c)) {
            if (crlf) {
                put('\r');
                put('\n');
                if (isLineEnd(p[1]) && p[1] != c) ++p;
            } else {
                put(char(c));
            }
            line = 0;
            continue;
        }
        const bool literal = (c >= 0x21 && c <= 0x7E && c != '=') ||
                             ((c == ' ' || c == '\t') && p[1] != 0 && !isLineEnd(p[1]));
        if (literal) {
            if (lineLength > 0 && line >= lineLength - 1) {
                softBreak();
                line = 0;
            }
            put(char(c));
            ++line;
        } else {
            if (lineLength > 0 && line + 3 >= lineLength - 1) {
                softBreak();
                line = 0;
            }
            put('=');
            put(VString::HexDigits[c >> 4]);
            put(VString::HexDigits[c & 0xF]);
            line += 3;
        }
    }
    return size;
}

// A new block holding count bytes of text from start (count 0 gives the shared empty text).
VString piece(const char* start, int count) { return count > 0 ? VString(start, count) : VString(); }

}  // namespace

VString VString::escape(bool quotes, bool hex) const {
    const Byte* text = reinterpret_cast<const Byte*>(c_str());
    int size = 0;
    int sourceLength = 0;
    for (; text[sourceLength] != 0; ++sourceLength) size += escapedSize(text[sourceLength], quotes, hex);
    if (size == sourceLength) return *this;
    VString result = createEmpty(size);
    char* out = result.writableText();
    for (const Byte* p = text; *p != 0; ++p) {
        const Byte c = *p;
        switch (escapedSize(c, quotes, hex)) {
            case 2:
                *out++ = '\\';
                *out++ = c < 0x20 ? escapeLetter(c) : char(c);
                break;
            case 4:
                *out++ = '\\';
                *out++ = 'x';
                *out++ = HexDigits[c >> 4];
                *out++ = HexDigits[c & 0xF];
                break;
            default:
                *out++ = char(c);
        }
    }
    *out = '\0';
    return result;
}

VString VString::unescape() const {
    const int sourceLength = length();
    VString result = createEmpty(sourceLength);
    char* out = result.writableText();
    out[unescapeBytes(c_str(), reinterpret_cast<Byte*>(out), sourceLength, true)] = '\0';
    return result;
}

int VString::unescapeToBinary(unsigned char* buffer, int size, int textMode) const {
    if (buffer == nullptr || size <= 0) return 0;
    return unescapeBytes(c_str(), buffer, size, textMode != 0);
}

VString VString::encodeQuotedPrintable(int lineLength, bool crlf) const {
    const char* text = c_str();
    const int size = encodeQuotedPrintableBytes(text, lineLength, crlf, nullptr);
    VString result = createEmpty(size);
    char* out = result.writableText();
    encodeQuotedPrintableBytes(text, lineLength, crlf, out);
    out[size] = '\0';
    return result;
}

VString VString::decodeQuotedPrintable() const {
    const Byte* p = reinterpret_cast<const Byte*>(c_str());
    VString result = createEmpty(length());
    char* out = result.writableText();
    while (*p != 0) {
        if (*p != '=') {
            *out++ = char(*p++);
        } else if (isLineEnd(p[1])) {
            p += isLineEnd(p[2]) && p[2] != p[1] ? 3 : 2;
        } else if (parseHexChar(char(p[1])) >= 0 && parseHexChar(char(p[2])) >= 0) {
            *out++ = char(parseHexChar(char(p[1])) << 4 | parseHexChar(char(p[2])));
            p += 3;
        } else {
            *out++ = char(*p++);
        }
    }
    *out = '\0';
    return result;
}

VString VString::trim() const {
    const char* text = c_str();
    const int textLength = length();
    int start = 0;
    int end = textLength;
    while (start < end && isBlank(Byte(text[start]))) ++start;
    while (end > start && isBlank(Byte(text[end - 1]))) --end;
    if (start == 0 && end == textLength) return *this;
    return piece(text + start, end - start);
}

VString VString::trimStart() const {
    const char* text = c_str();
    int start = 0;
    while (isBlank(Byte(text[start]))) ++start;
    return start == 0 ? *this : piece(text + start, int(strlen(text + start)));
}

VString VString::trimEnd() const {
    const char* text = c_str();
    const int textLength = length();
    int end = textLength;
    while (end > 0 && isBlank(Byte(text[end - 1]))) --end;
    return end == textLength ? *this : piece(text, end);
}

VString VString::removeWhiteSpace() const {
    const char* text = c_str();
    const int textLength = length();
    if (std::none_of(text, text + textLength, [](char c) { return isBlank(Byte(c)); })) return *this;
    VString result = createEmpty(textLength);
    char* out = result.writableText();
    *std::remove_copy_if(text, text + textLength, out, [](char c) { return isBlank(Byte(c)); }) = '\0';
    return result;
}

VString VString::addQuotes(char quote) const {
    const char* text = c_str();
    const int textLength = length();
    const bool opened = textLength > 0 && text[0] == quote;
    const bool closed = textLength >= 2 && text[textLength - 1] == quote;
    if (opened && closed) return *this;
    VString result = createEmpty(textLength + 2);
    char* out = result.writableText();
    if (!opened) *out++ = quote;
    out = std::copy_n(text, textLength, out);
    if (!closed) *out++ = quote;
    *out = '\0';
    return result;
}

VString VString::removeQuotes() const {
    const VString trimmed = trim();
    const char* text = trimmed.c_str();
    const int textLength = trimmed.length();
    if (textLength >= 2 && (text[0] == '\'' || text[0] == '"') && text[textLength - 1] == text[0])
        return piece(text + 1, textLength - 2);
    return trimmed;
}

VString VString::removePrefix(const VString& prefix, int ignoreCase) const {
    if (!startsWith(prefix, ignoreCase)) return *this;
    const int prefixLength = prefix.length();
    return piece(c_str() + prefixLength, length() - prefixLength);
}

VString VString::removeSuffix(const VString& suffix, int ignoreCase) const {
    if (!endsWith(suffix, ignoreCase)) return *this;
    return piece(c_str(), length() - suffix.length());
}

VString VString::extractTokenizedString(int& position, char separator) const {
    const char* text = c_str();
    if (position < 0) {
        position = length();
        return VString();
    }
    // At or past the end: the position is not moved (and nothing past the text is read).
    if (strnlen(text, size_t(position) + 1) <= size_t(position)) return VString();
    const char* start = text + position;
    const char* end = start;
    while (*end != '\0' && *end != separator) ++end;
    const VString token = piece(start, int(end - start));
    position = int(end - text) + (*end != '\0' ? 1 : 0);
    return token;
}

// Replaces up to limit occurrences of find (all for a negative limit), left to right and not
// overlapping. The first pass only counts, so the result block is allocated once at its final
// size however many occurrences a large text holds.
VString VString::replaceOccurrences(const VString& find, const VString& replacement, int ignoreCase, int limit) const {
    const int findLength = find.length();
    if (findLength == 0) return *this;
    const char* text = c_str();
    int occurrences = 0;
    for (const char* at = text; occurrences != limit && (at = VString_find(at, find.c_str(), ignoreCase)) != nullptr;
         at += findLength)
        ++occurrences;
    if (occurrences == 0) return *this;
    const int sourceLength = length();
    const int replacementLength = replacement.length();
    VString result = createEmpty(sourceLength + occurrences * (replacementLength - findLength));
    char* out = result.writableText();
    const char* rest = text;
    for (int i = 0; i < occurrences; ++i) {
        const char* at = VString_find(rest, find.c_str(), ignoreCase);
        out = std::copy(rest, at, out);
        out = std::copy_n(replacement.c_str(), replacementLength, out);
        rest = at + findLength;
    }
    out = std::copy(rest, text + sourceLength, out);
    *out = '\0';
    return result;
}

VString VString::replaceAll(const VString& find, const VString& replacement, int ignoreCase) const {
    return replaceOccurrences(find, replacement, ignoreCase, -1);
}

VString VString::replaceOnce(const VString& find, const VString& replacement, int ignoreCase) const {
    return replaceOccurrences(find, replacement, ignoreCase, 1);
}

}  // namespace Vesk
