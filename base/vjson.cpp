#include "base/vjson.h"

#include "base/vstream.h"
#include "base/vunicode.h"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace Vesk {

namespace {

// Numbers are read by the C locale's rules whatever the process locale: a German locale would
// otherwise stop 1.5 at its point.
locale_t numberLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

bool isDigit(unsigned int c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned int c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Exactly four hexadecimal digits; false (cursor somewhere inside them) otherwise.
bool readHex4(CharPointer& cursor, unsigned int& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(cursor.getAndAdvance());
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<unsigned int>(digit);
    }
    return true;
}

// After a high surrogate escape: a following low surrogate escape is consumed and joined with
// it, so that the writer's pairs for characters above U+FFFF read back as those characters.
unsigned int joinSurrogates(unsigned int high, CharPointer& cursor)
{
    CharPointer look = cursor;
    unsigned int low = 0;
    if (look.getAndAdvance() != '\\' || look.getAndAdvance() != 'u' || !readHex4(look, low) ||
        low < 0xDC00 || low > 0xDFFF)
        return high;
    cursor = look;
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

bool matchLiteral(CharPointer& cursor, const char* rest)
{
    for (; *rest; ++rest) {
        if (cursor.getAndAdvance() != static_cast<unsigned char>(*rest))
            return false;
    }
    return true;
}

void writeText(VMemOutputStream& stream, const char* text) { stream.writeString(text, -1); }

void writeBlanks(VMemOutputStream& stream, int count)
{
    static const char blanks[] = "                                ";
    const int chunk = static_cast<int>(sizeof(blanks)) - 1;
    for (; count > 0; count -= chunk)
        stream.write(blanks, count < chunk ? count : chunk);
}

} // namespace

// ---- Cursor ------------------------------------------------------------------------------

unsigned int CharPointer::operator*() const
{
    CharPointer copy = *this;
    return copy.getAndAdvance();
}

unsigned int CharPointer::getAndAdvance()
{
    const unsigned int lead = *m_data;
    if (lead == 0)
        return 0;
    ++m_data;
    if (lead < 0x80)
        return lead;
    if (lead < 0xC0)
        return lead & 0x7F;
    int extra;
    unsigned int c;
    if (lead < 0xE0) {
        extra = 1;
        c = lead & 0x1F;
    } else if (lead < 0xF0) {
        extra = 2;
        c = lead & 0x0F;
    } else {
        extra = 3;
        c = lead & 0x07;
    }
    for (; extra > 0 && (*m_data & 0xC0) == 0x80; --extra)
        c = c << 6 | (*m_data++ & 0x3F);
    return c;
}

void CharPointer::skipWhitespace()
{
    while (*m_data == ' ' || (*m_data >= 9 && *m_data <= 13))
        ++m_data;
}

// ---- Reader ------------------------------------------------------------------------------

VResult JSONParser::createFail(const char* message, const CharPointer* cursor)
{
    VString text(message);
    if (cursor) {
        const char* at = cursor->getAddress();
        int count = 0;
        while (count < 20 && at[count])
            ++count;
        text += ": \"";
        text.append(at, count);
        text += '"';
    }
    return VResult(text);
}

VResult JSONParser::parseObjectOrArray(CharPointer cursor, VVar& value)
{
    cursor.skipWhitespace();
    const unsigned int c = cursor.getAndAdvance();
    if (c == 0) {
        value = VVar();
        return VResult();
    }
    if (c == '{')
        return parseObject(cursor, value);
    if (c == '[')
        return parseArray(cursor, value);
    return createFail("Expected '{' or '['", &cursor);
}

VResult JSONParser::parseAny(CharPointer& cursor, VVar& value)
{
    cursor.skipWhitespace();
    const unsigned int c = *cursor;
    if (c == '{' || c == '[') {
        cursor.getAndAdvance();
        return parseContainer(cursor, value, c == '{');
    }
    return parseScalar(cursor, value);
}

VResult JSONParser::parseObject(CharPointer& cursor, VVar& value)
{
    return parseContainer(cursor, value, true);
}

VResult JSONParser::parseArray(CharPointer& cursor, VVar& value)
{
    return parseContainer(cursor, value, false);
}

VResult JSONParser::parseScalar(CharPointer& cursor, VVar& value)
{
    const CharPointer start = cursor;
    const unsigned int c = cursor.getAndAdvance();
    switch (c) {
    case '"':
    case '\'':
        return parseString(c, cursor, value);
    case '-':
        cursor.skipWhitespace();
        if (!isDigit(*cursor))
            break;
        return parseNumber(cursor, value, true);
    case 't':
        if (!matchLiteral(cursor, "rue"))
            break;
        value = true;
        return VResult();
    case 'f':
        if (!matchLiteral(cursor, "alse"))
            break;
        value = false;
        return VResult();
    case 'n':
        if (!matchLiteral(cursor, "ull"))
            break;
        value = VVar::nullVar;
        return VResult();
    default:
        if (!isDigit(c))
            break;
        cursor = start;
        return parseNumber(cursor, value, false);
    }
    return createFail("Syntax error", &start);
}

VResult JSONParser::parseContainer(CharPointer& cursor, VVar& value, bool isObject)
{
    struct Level {
        VVar* container;
        bool isObject;
        // VList's search needs it.
        bool operator==(const Level& o) const { return container == o.container; }
    };
    value = VVar(isObject ? VVar::Object : VVar::Array);
    VList<Level> levels;
    levels.add({&value, isObject});
    // Between items a comma or the closing bracket is due; at an item, a value or the bracket.
    bool atItem = true;
    for (;;) {
        const Level level = levels[levels.getCount() - 1];
        const unsigned int closer = level.isObject ? '}' : ']';
        cursor.skipWhitespace();
        const CharPointer at = cursor;
        const unsigned int c = cursor.getAndAdvance();
        if (c == closer) {
            levels.remove(levels.getCount() - 1, 1);
            if (levels.getCount() == 0)
                return VResult();
            atItem = false;
            continue;
        }
        if (!atItem) {
            if (c == ',') {
                atItem = true;
                continue;
            }
            return createFail(level.isObject ? "Expected object member declaration, but found"
                                             : "Expected object array item, but found",
                              &at);
        }
        if (c == 0) {
            return createFail(level.isObject ? "Unexpected end-of-input in object declaration"
                                             : "Unexpected end-of-input in array declaration",
                              nullptr);
        }

        VVar* slot;
        if (level.isObject) {
            if (c != '"')
                return createFail("Expected object member declaration, but found", &at);
            VVar name;
            const VResult read = parseString('"', cursor, name);
            if (!read)
                return read;
            const VString key = name.toString();
            if (key.isEmpty())
                return createFail("Expected object member declaration, but found", &at);
            cursor.skipWhitespace();
            const CharPointer colon = cursor;
            if (cursor.getAndAdvance() != ':')
                return createFail("Expected ':', but found", &colon);
            // A repeated name keeps its first place and takes the later value.
            slot = level.container->getPropertyValuePointer(
                level.container->setProperty(key, VVar::voidVar));
        } else {
            cursor = at;
            VList<VVar>& items = *level.container->getArray();
            items.add(VVar::voidVar);
            slot = &items[items.getCount() - 1];
        }

        cursor.skipWhitespace();
        const CharPointer valueStart = cursor;
        const unsigned int first = cursor.getAndAdvance();
        if (first == '{' || first == '[') {
            if (levels.getCount() >= MaxDepth)
                return createFail("Syntax error", &valueStart);
            *slot = VVar(first == '{' ? VVar::Object : VVar::Array);
            levels.add({slot, first == '{'});
            continue; // atItem stays true for the new level
        }
        cursor = valueStart;
        const VResult read = parseScalar(cursor, *slot);
        if (!read)
            return read;
        atItem = false;
    }
}

VResult JSONParser::parseString(unsigned int quote, CharPointer& cursor, VVar& value)
{
    std::string text;
    text.reserve(256);
    for (;;) {
        unsigned int c = cursor.getAndAdvance();
        if (c == quote)
            break;
        if (c == '\\') {
            c = cursor.getAndAdvance();
            switch (c) {
            case 'a':
                c = 7;
                break;
            case 'b':
                c = 8;
                break;
            case 'f':
                c = 12;
                break;
            case 'n':
                c = 10;
                break;
            case 'r':
                c = 13;
                break;
            case 't':
                c = 9;
                break;
            case 'u':
                if (!readHex4(cursor, c))
                    return createFail("Syntax error in unicode escape sequence", nullptr);
                if (c >= 0xD800 && c <= 0xDBFF)
                    c = joinSurrogates(c, cursor);
                break;
            default:
                break; // every other escaped character stands for itself
            }
        }
        if (c == 0)
            return createFail("Unexpected end-of-input in string constant", nullptr);
        unsigned char bytes[4];
        text.append(reinterpret_cast<const char*>(bytes),
                    static_cast<size_t>(VUnicodeUtils::convert32to8(c, bytes)));
    }
    value = VString(text.data(), static_cast<int>(text.size()));
    return VResult();
}

VResult JSONParser::parseNumber(CharPointer& cursor, VVar& value, bool isNegative)
{
    const CharPointer start = cursor;
    unsigned long long magnitude = 0; // wraps without a check, as stored files expect
    for (;;) {
        const CharPointer here = cursor;
        const unsigned int c = cursor.getAndAdvance();
        if (isDigit(c)) {
            magnitude = magnitude * 10 + (c - '0');
            continue;
        }
        if (c == '.' || c == 'e' || c == 'E') {
            char* end = nullptr;
            const double number = strtod_l(start.getAddress(), &end, numberLocale());
            cursor = CharPointer(end);
            value = isNegative ? -number : number;
            return VResult();
        }
        if (c == 0 || c == ',' || c == ']' || c == '}' || VUnicodeUtils::isWhitespace(c)) {
            cursor = here;
            break;
        }
        return createFail("Syntax error in number", &start);
    }
    const unsigned long long signedBits = isNegative ? 0 - magnitude : magnitude;
    if (magnitude < 2147483648ULL)
        value = static_cast<int>(static_cast<long long>(signedBits));
    else
        value = static_cast<long long>(signedBits);
    return VResult();
}

// ---- Writer ------------------------------------------------------------------------------

void JSONFormatter::writeString(VMemOutputStream& stream, CharPointer text)
{
    // Collected in a small buffer: one stream write per chunk, not per character.
    char buffer[256];
    int used = 0;
    const char* const hex = VString::HexDigits;
    auto escapeUnit = [&](unsigned int unit) {
        buffer[used++] = '\\';
        buffer[used++] = 'u';
        buffer[used++] = hex[unit >> 12 & 0xF];
        buffer[used++] = hex[unit >> 8 & 0xF];
        buffer[used++] = hex[unit >> 4 & 0xF];
        buffer[used++] = hex[unit & 0xF];
    };
    for (;;) {
        const unsigned int c = text.getAndAdvance();
        if (c == 0)
            break;
        if (used > static_cast<int>(sizeof(buffer)) - 12) {
            stream.write(buffer, used);
            used = 0;
        }
        char escaped = 0;
        switch (c) {
        case '"':
            escaped = '"';
            break;
        case '\\':
            escaped = '\\';
            break;
        case 7:
            escaped = 'a';
            break;
        case 8:
            escaped = 'b';
            break;
        case 9:
            escaped = 't';
            break;
        case 10:
            escaped = 'n';
            break;
        case 12:
            escaped = 'f';
            break;
        case 13:
            escaped = 'r';
            break;
        default:
            break;
        }
        if (escaped) {
            buffer[used++] = '\\';
            buffer[used++] = escaped;
        } else if (c >= 32 && c <= 126) {
            buffer[used++] = static_cast<char>(c);
        } else if (c < 0x10000) {
            escapeUnit(c);
        } else {
            escapeUnit(((c >> 10) + 0xD7C0) & 0xFFFF);
            escapeUnit(0xDC00 | (c & 0x3FF));
        }
    }
    if (used > 0)
        stream.write(buffer, used);
}

void JSONFormatter::writeScalar(VMemOutputStream& stream, const VVar& value)
{
    switch (value.getType()) {
    case VVar::Undefined:
        writeText(stream, "undefined");
        break;
    case VVar::Bool:
        writeText(stream, static_cast<bool>(value) ? "true" : "false");
        break;
    case VVar::Int:
    case VVar::Int64:
        stream.writeString(value.toString());
        break;
    case VVar::Double:
        // NaN and the infinities have no JSON form; their printf text would not read back.
        if (std::isfinite(static_cast<double>(value)))
            stream.writeString(value.toString());
        else
            writeText(stream, "null");
        break;
    case VVar::String:
        stream.writeByte('"');
        writeString(stream, CharPointer(value.toString().c_str()));
        stream.writeByte('"');
        break;
    default:
        writeText(stream, "null");
        break;
    }
}

void JSONFormatter::writeTree(VMemOutputStream& stream, const VList<VVar>* array,
                              const VVar* object, int indent, unsigned flags)
{
    struct Level {
        const VList<VVar>* array;
        const VVar* object;
        int next;
        int count;
        int indent;
        bool operator==(const Level& o) const { return array == o.array && object == o.object; }
    };
    const bool oneLine = (flags & 1) != 0;
    const bool compact = oneLine || (flags & 4) != 0;
    VList<Level> levels;
    auto open = [&](const VList<VVar>* items, const VVar* members, int levelIndent) {
        stream.writeByte(members ? '{' : '[');
        const int count = members ? (members->getType() == VVar::Object ? members->size() : 0)
                                  : items->getCount();
        if (count == 0) {
            stream.writeByte(members ? '}' : ']');
            return;
        }
        if (!oneLine)
            stream.writeLine();
        levels.add({items, members, 0, count, levelIndent});
    };

    open(array, object, indent);
    while (levels.getCount() > 0) {
        Level& level = levels[levels.getCount() - 1];
        if (level.next == level.count) {
            if (!oneLine) {
                stream.writeLine();
                writeBlanks(stream, level.indent);
            }
            stream.writeByte(level.object ? '}' : ']');
            levels.remove(levels.getCount() - 1, 1);
            continue;
        }
        const int index = level.next++;
        const int itemIndent = level.indent + 2;
        if (index > 0) {
            stream.writeByte(',');
            if (!compact)
                stream.writeLine();
        }
        if (!oneLine)
            writeBlanks(stream, itemIndent);
        const VVar* item;
        if (level.object) {
            stream.writeByte('"');
            writeString(stream, CharPointer(level.object->getPropertyName(index).c_str()));
            writeText(stream, compact ? "\":" : "\" : ");
            item = &level.object->getPropertyValue(index);
        } else {
            item = &(*level.array)[index];
        }
        // `level` may move once open() adds a level; it is not used below.
        if (item->getType() == VVar::Array)
            open(item->getArray(), nullptr, itemIndent);
        else if (item->getType() == VVar::Object)
            open(nullptr, item, itemIndent);
        else
            writeScalar(stream, *item);
    }
}

void JSONFormatter::write(VMemOutputStream& stream, const VVar& value, int indent, unsigned flags)
{
    if (value.getType() == VVar::Array)
        writeTree(stream, value.getArray(), nullptr, indent, flags);
    else if (value.getType() == VVar::Object)
        writeTree(stream, nullptr, &value, indent, flags);
    else
        writeScalar(stream, value);
}

void JSONFormatter::writeArray(VMemOutputStream& stream, const VList<VVar>& values, int indent,
                               unsigned flags)
{
    writeTree(stream, &values, nullptr, indent, flags);
}

void JSONFormatter::writeObject(VMemOutputStream& stream, const VVar& object, int indent,
                                unsigned flags)
{
    writeTree(stream, nullptr, &object, indent, flags);
}

// ---- Entry points ------------------------------------------------------------------------

VVar VJSON::parse(const VString& text)
{
    VVar value;
    if (!JSONParser::parseObjectOrArray(CharPointer(text.c_str()), value))
        return VVar();
    return value;
}

VResult VJSON::parse(const VString& text, VVar& value)
{
    return JSONParser::parseObjectOrArray(CharPointer(text.c_str()), value);
}

VVar VJSON::parseFile(const VString& path)
{
    VString text;
    if (!text.readFromFile(path))
        return VVar();
    return parse(text);
}

VResult VJSON::parseFile(const VString& path, VVar& value)
{
    VString text;
    if (!text.readFromFile(path))
        return VResult(VString::format("error reading file: %s", path.c_str()));
    return parse(text, value);
}

VResult VJSON::fromString(const VString& text, VVar& value)
{
    CharPointer cursor(text.c_str());
    const VResult read = JSONParser::parseAny(cursor, value);
    if (!read)
        return read;
    cursor.skipWhitespace();
    if (*cursor.getAddress() != 0)
        return JSONParser::createFail("unexpected trailing text", &cursor);
    return VResult();
}

VResult VJSON::parseQuotedString(CharPointer& cursor, VVar& value)
{
    const unsigned int quote = *cursor;
    if (quote != '"' && quote != '\'')
        return JSONParser::createFail("not a quoted string", nullptr);
    cursor.getAndAdvance();
    return JSONParser::parseString(quote, cursor, value);
}

VString VJSON::toString(const VVar& value, unsigned flags)
{
    VMemOutputStream stream(1024);
    JSONFormatter::write(stream, value, 0, flags);
    return stream.GetText();
}

VString VJSON::escapeString(const VString& text)
{
    VMemOutputStream stream;
    JSONFormatter::writeString(stream, CharPointer(text.c_str()));
    return stream.GetText();
}

} // namespace Vesk
