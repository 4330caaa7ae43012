#include "base/vunicode.h"

#include <climits>
#include <cwctype>

namespace Vesk {

namespace {

template <typename Unit>
int unitsBefore0(const Unit* s)
{
    if (!s)
        return 0;
    int n = 0;
    while (s[n])
        ++n;
    return n;
}

template <typename Unit>
int unitsBefore0(const Unit* s, int n)
{
    if (!s)
        return 0;
    if (n <= 0)
        return n;
    int i = 0;
    while (i < n && s[i])
        ++i;
    return i;
}

// Decodes one code point of 16-bit text from at most n units: a unit in the surrogate range
// joins the next unit whatever it is. Returns the units used, 0 at the end of the text, or
// when the second unit of a pair is missing or 0 (the lone unit is then dropped).
int decode16(const unsigned short* p, int n, unsigned int* out)
{
    if (n <= 0 || p[0] == 0)
        return 0;
    unsigned int u0 = p[0];
    if (u0 < 0xD800 || u0 > 0xDFFF) {
        *out = u0;
        return 1;
    }
    if (n < 2 || p[1] == 0)
        return 0;
    *out = (u0 << 10) + p[1] - 0x35FDC00u;
    return 2;
}

// Writes the UTF-16 units of one code point (pairs from 0x10000; larger values wrap in the
// first unit) and returns their number; out may be null to count.
int encode16(unsigned int cp, unsigned short* out)
{
    if (cp < 0x10000) {
        if (out)
            out[0] = static_cast<unsigned short>(cp);
        return 1;
    }
    if (out) {
        out[0] = static_cast<unsigned short>(((cp >> 10) + 0xD7C0) & 0xFFFF);
        out[1] = static_cast<unsigned short>(0xDC00 | (cp & 0x3FF));
    }
    return 2;
}

int encode8(unsigned int cp, unsigned char* out)
{
    if (!out)
        return VUnicodeUtils::utf32_len8(cp);
    return VUnicodeUtils::convert32to8(cp, out);
}

// The shared loop of every text conversion: decode one code point at a time until the end,
// the unit limit or a stopping rule, encode it, terminate.
template <typename In, typename Out, int (*decode)(const In*, int, unsigned int*), int (*encode)(unsigned int, Out*)>
int convertText(const In* src, Out* dst, int n)
{
    int written = 0;
    if (src) {
        int used = 0;
        while (used < n) {
            unsigned int cp = 0;
            int step = decode(src + used, n - used, &cp);
            if (step == 0)
                break;
            used += step;
            written += encode(cp, dst ? dst + written : nullptr);
        }
    }
    if (dst)
        dst[written] = 0;
    return written;
}

int decode8(const unsigned char* p, int n, unsigned int* out)
{
    return VUnicodeUtils::convert8to32(p, n, out);
}

// A 32-bit unit is its own code point; 0 ends the text.
int decode32(const unsigned int* p, int n, unsigned int* out)
{
    if (n <= 0 || p[0] == 0)
        return 0;
    *out = p[0];
    return 1;
}

int encode32(unsigned int cp, unsigned int* out)
{
    if (out)
        *out = cp;
    return 1;
}

} // namespace

int VUnicodeUtils::len(const unsigned char* s) { return unitsBefore0(s); }
int VUnicodeUtils::len(const unsigned char* s, int n) { return unitsBefore0(s, n); }
int VUnicodeUtils::len(const unsigned short* s) { return unitsBefore0(s); }
int VUnicodeUtils::len(const unsigned int* s) { return unitsBefore0(s); }
int VUnicodeUtils::len(const unsigned short* s, int n) { return unitsBefore0(s, n); }
int VUnicodeUtils::len(const unsigned int* s, int n) { return unitsBefore0(s, n); }
int VUnicodeUtils::len(const wchar_t* s, int n) { return unitsBefore0(s, n); }

int VUnicodeUtils::uniLen(const unsigned char* s)
{
    return convert8to32(s, nullptr, INT_MAX);
}

int VUnicodeUtils::uniLen(const unsigned short* s)
{
    return convert16to32(s, nullptr, INT_MAX);
}

int VUnicodeUtils::uniLen(const unsigned int* s) { return unitsBefore0(s); }
int VUnicodeUtils::uniLen(const wchar_t* s) { return unitsBefore0(s); }

int VUnicodeUtils::utf32_len8(unsigned int cp)
{
    if (cp == 0)
        return 0;
    if (cp < 0x80)
        return 1;
    if (cp < 0x800)
        return 2;
    if (cp < 0x10000)
        return 3;
    return 4;
}

int VUnicodeUtils::utf32_len16(unsigned int cp)
{
    if (cp == 0)
        return 0;
    return cp < 0x10000 ? 1 : 2;
}

int VUnicodeUtils::utf8_len8(unsigned char lead)
{
    if (lead == 0)
        return 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

int VUnicodeUtils::convert8to32(const unsigned char* p, int n, unsigned int* out)
{
    if (!p || n <= 0)
        return 0;
    unsigned int b0 = p[0];
    if (b0 == 0) {
        *out = 0;
        return 0;
    }
    int announced = utf8_len8(static_cast<unsigned char>(b0));
    if (announced > n)
        return 0;
    if (announced == 1) {
        // Stray bytes read as Latin-1: 0x80 to 0xFF become code points of the same value.
        *out = b0;
        return 1;
    }
    static const unsigned int leadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
    unsigned int value = b0 & leadMask[announced];
    int used = 1;
    // Continuation bytes are not checked beyond the terminator: a NUL ends the sequence
    // early with the missing low bits 0, and only the bytes before it are consumed.
    for (; used < announced; ++used) {
        if (p[used] == 0)
            break;
        value = (value << 6) | (p[used] & 0x3Fu);
    }
    if (used == 1) {
        *out = b0;
        return 1;
    }
    *out = value << (6 * (announced - used));
    return used;
}

int VUnicodeUtils::convert32to8(unsigned int cp, unsigned char* out)
{
    if (cp == 0)
        return 0;
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    // Values above 0x1FFFFF lose their top bits in the lead byte; stored texts rely on
    // the same bytes coming back.
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

int VUnicodeUtils::convert8to32(const unsigned char* src, unsigned int* dst, int n)
{
    return convertText<unsigned char, unsigned int, decode8, encode32>(src, dst, n);
}

int VUnicodeUtils::convert8to16(const unsigned char* src, unsigned short* dst, int n)
{
    return convertText<unsigned char, unsigned short, decode8, encode16>(src, dst, n);
}

int VUnicodeUtils::convert16to8(const unsigned short* src, unsigned char* dst, int n)
{
    return convertText<unsigned short, unsigned char, decode16, encode8>(src, dst, n);
}

int VUnicodeUtils::convert16to32(const unsigned short* src, unsigned int* dst, int n)
{
    return convertText<unsigned short, unsigned int, decode16, encode32>(src, dst, n);
}

int VUnicodeUtils::convert32to8(const unsigned int* src, unsigned char* dst, int n)
{
    return convertText<unsigned int, unsigned char, decode32, encode8>(src, dst, n);
}

int VUnicodeUtils::convert32to16(const unsigned int* src, unsigned short* dst, int n)
{
    return convertText<unsigned int, unsigned short, decode32, encode16>(src, dst, n);
}

bool VUnicodeUtils::isDigit(unsigned int cp)
{
    return cp >= '0' && cp <= '9';
}

bool VUnicodeUtils::isLetter(unsigned int cp)
{
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    return std::iswalpha(static_cast<wint_t>(cp)) != 0;
}

bool VUnicodeUtils::isWhitespace(unsigned int cp)
{
    if (cp < 0x80)
        return cp == ' ' || (cp >= '\t' && cp <= '\r');
    return std::iswspace(static_cast<wint_t>(cp)) != 0;
}

} // namespace Vesk
