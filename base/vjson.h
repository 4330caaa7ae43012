// VJSON: reads JSON text into a VVar and writes a VVar as JSON text. The settings store keeps
// string lists and structured values as one-line JSON inside INI values with it. The reader is
// lenient where stored files may rely on it (trailing commas, single-quoted strings, leading
// zeros, any escaped character standing for itself); the writer's output is pure ASCII.
#pragma once

#include "base/vvar.h"

namespace Vesk {

class VMemOutputStream;

// A read cursor over NUL-terminated UTF-8. Decoding is lenient: a stray continuation byte
// stands for its low 7 bits; a lead byte takes as many following continuation bytes as it
// announces (0xF0 and above: three) and a sequence cut short ends with the bits gathered, the
// interrupting byte being read next. The cursor never moves past the terminating NUL.
class CharPointer {
public:
    explicit CharPointer(const char* text) : m_data(reinterpret_cast<const unsigned char*>(text)) {}

    // The code point at the cursor, which stays where it is.
    unsigned int operator*() const;
    unsigned int getAndAdvance();
    // Skips the bytes 9 to 13 and 32.
    void skipWhitespace();
    const char* getAddress() const { return reinterpret_cast<const char*>(m_data); }

private:
    const unsigned char* m_data;
};

// The reading steps. Each reports through its VResult; the first failure stops reading and the
// containers keep what was read before it. Containers are read level by level with an explicit
// stack, and nesting deeper than MaxDepth levels is refused as a syntax error, so hostile text
// cannot overflow the stack. Reentrant.
class JSONParser {
public:
    static constexpr int MaxDepth = 512;

    // An object or an array; the empty (or blank) text gives void and succeeds. Text after the
    // closing bracket is not examined.
    static VResult parseObjectOrArray(CharPointer cursor, VVar& value);
    // Any single value, after white space.
    static VResult parseAny(CharPointer& cursor, VVar& value);
    // The cursor just after the opening bracket.
    static VResult parseObject(CharPointer& cursor, VVar& value);
    static VResult parseArray(CharPointer& cursor, VVar& value);
    // The cursor just after the opening quote; only that quote closes the string.
    static VResult parseString(unsigned int quote, CharPointer& cursor, VVar& value);
    // The cursor on the first digit; the sign has been read by the caller.
    static VResult parseNumber(CharPointer& cursor, VVar& value, bool isNegative);
    // message, and with a cursor ": " and the next 20 bytes at most in double quotes.
    static VResult createFail(const char* message, const CharPointer* cursor);

private:
    static VResult parseContainer(CharPointer& cursor, VVar& value, bool isObject);
    // A value that is not an array or object; the cursor on its first code point.
    static VResult parseScalar(CharPointer& cursor, VVar& value);
};

// The writing steps. Flags: bit 0 (1) writes everything on one line (always compact); bit 2 (4)
// selects compact separators in the multi-line form; bit 1 has no effect. Containers are written
// with an explicit stack.
class JSONFormatter {
public:
    static void write(VMemOutputStream& stream, const VVar& value, int indent, unsigned flags);
    static void writeArray(VMemOutputStream& stream, const VList<VVar>& values, int indent,
                           unsigned flags);
    static void writeObject(VMemOutputStream& stream, const VVar& object, int indent,
                            unsigned flags);
    // The text escaped for the inside of a JSON string: pure ASCII, \uXXXX (upper-case digits,
    // surrogate pairs above U+FFFF) for everything outside 32 to 126.
    static void writeString(VMemOutputStream& stream, CharPointer text);

private:
    static void writeTree(VMemOutputStream& stream, const VList<VVar>* array, const VVar* object,
                          int indent, unsigned flags);
    static void writeScalar(VMemOutputStream& stream, const VVar& value);
};

// Entry points of the reader and writer (all static, reentrant).
class VJSON {
public:
    // A void value when reading fails (the partly read value is discarded).
    static VVar parse(const VString& text);
    // After a failure value holds whatever was read up to the error.
    static VResult parse(const VString& text, VVar& value);
    // The file's text (byte-order marks recognised) read as by parse; void when unreadable.
    static VVar parseFile(const VString& path);
    static VResult parseFile(const VString& path, VVar& value);
    // Any single JSON value; the rest of the text must be white space.
    static VResult fromString(const VString& text, VVar& value);
    // One string in double or single quotes at the cursor.
    static VResult parseQuotedString(CharPointer& cursor, VVar& value);
    // No line end after the text.
    static VString toString(const VVar& value, unsigned flags);
    static VString escapeString(const VString& text);
};

} // namespace Vesk
