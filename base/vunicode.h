// Measuring and converting text between UTF-8, UTF-16 and UTF-32 (wchar_t is 32 bits here),
// and classifying code points. Used by VString for all its conversions and by the readers of
// files and data formats.
#pragma once

namespace Vesk {

// The rules are forgiving on purpose: nothing is rejected, malformed input decodes by fixed
// rules into some code point, and every text ends at its first 0 unit. Length arguments are
// maximum source unit counts. A null output pointer only counts, by exactly the same steps as
// a conversion, so callers size buffers by counting first. All functions are pure; the
// classification reads the locale, which the system sets once at start-up.
class VUnicodeUtils {
public:
    // Units before the 0 unit (0 for null); the bounded forms look at no more than n units
    // and give n itself when n <= 0.
    static int len(const unsigned char* s);
    static int len(const unsigned char* s, int n);
    static int len(const unsigned short* s);
    static int len(const unsigned int* s);
    static int len(const unsigned short* s, int n);
    static int len(const unsigned int* s, int n);
    static int len(const wchar_t* s, int n);

    // Code points as the decoders below yield them.
    static int uniLen(const unsigned char* s);
    static int uniLen(const unsigned short* s);
    static int uniLen(const unsigned int* s);
    static int uniLen(const wchar_t* s);

    static int utf32_len8(unsigned int codePoint);
    static int utf32_len16(unsigned int codePoint);
    // The sequence length a UTF-8 lead byte announces (1 for stray and invalid bytes).
    static int utf8_len8(unsigned char lead);

    // One code point from at most n bytes; returns the bytes used, 0 at a NUL (storing 0) or
    // when the announced sequence is longer than n (storing nothing).
    static int convert8to32(const unsigned char* p, int n, unsigned int* out);
    // UTF-8 of one code point, without terminator; returns its length (0 for code point 0).
    static int convert32to8(unsigned int codePoint, unsigned char* out);

    // Text conversions over at most n source units; they return the units written (or
    // counted) without the terminator and terminate a non-null output.
    static int convert8to32(const unsigned char* src, unsigned int* dst, int n);
    static int convert8to16(const unsigned char* src, unsigned short* dst, int n);
    static int convert16to8(const unsigned short* src, unsigned char* dst, int n);
    static int convert16to32(const unsigned short* src, unsigned int* dst, int n);
    static int convert32to8(const unsigned int* src, unsigned char* dst, int n);
    static int convert32to16(const unsigned int* src, unsigned short* dst, int n);

    // '0' to '9' only.
    static bool isDigit(unsigned int codePoint);
    // ASCII letters below 0x80, the locale's iswalpha above.
    static bool isLetter(unsigned int codePoint);
    // The six ASCII spaces below 0x80, the locale's iswspace above.
    static bool isWhitespace(unsigned int codePoint);
};

} // namespace Vesk
