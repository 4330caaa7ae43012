// Expansion of "%[format] name%" sections in texts (log rules and action texts).
#include "model/TrVariables.h"

#include "base/vstringlist.h"

using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

namespace {

// A width above this is taken as this: a format such as %999999999d must not make a text of
// gigabytes, and the digits must not overflow an int.
constexpr int MaxFieldWidth = 256;

void warn(VStringList* warnings, const VString& text)
{
    if (warnings)
        warnings->add(text);
}

// The value a section names: a variable, else a number read from the start of the name.
int resolveName(const VString& name, const TLocalVariables& locals, const TGlobalVariables& globals,
                VStringList* warnings)
{
    const int index = getVariableIndex(name);
    if (index >= 0)
        return GetVariable(index, locals, globals);
    int number = 0;
    if (Vesk::parseNumber(name, 1, number, true) > 0)
        return number;
    warn(warnings, VString::format("not a variable: '%s'", name.c_str()));
    return 0;
}

// The value written according to the format, with the warnings the format earns.
VString formatValue(const VString& format, const VString& name, int value, VStringList* warnings)
{
    if (format.isEmpty() || format.equals("d"))
        return VString::fromInt(value);
    if (format.equals("c")) {
        if (value >= 1 && value <= 255)
            return VString::fromChar(static_cast<char>(value));
        warn(warnings, VString::format("ANSI value out of range: %s=%d. Using ?.", name.c_str(), value));
        return VString("?");
    }
    const int length = format.length();
    VString text;
    switch (format[length - 1]) {
    case 'X':
        text = VString::toHex(static_cast<unsigned int>(value));
        break;
    case 'x':
        text = VString::toHex(static_cast<unsigned int>(value)).toLower();
        break;
    case 'd':
        text = VString::fromInt(value);
        break;
    default:
        warn(warnings, VString::format("Unknown format specifier: %s", format.c_str()));
        return VString();
    }
    if (length < 2)
        return text;

    // The characters before the last one: optional zeros, then the width's digits.
    int pos = 0;
    const int end = length - 1;
    while (pos < end && format[pos] == '0')
        ++pos;
    const bool zeroPad = pos > 0;
    const int digitsStart = pos;
    int width = 0;
    while (pos < end && VString::isNumberChar(format[pos])) {
        if (width < MaxFieldWidth)
            width = width * 10 + (format[pos] - '0');
        ++pos;
    }
    if (width > MaxFieldWidth)
        width = MaxFieldWidth;
    if (zeroPad && pos == digitsStart)
        warn(warnings, VString("Warning: malformed format: length 0 is ignored."));
    if (pos != end) {
        warn(warnings, VString::format("Unknown extra format specifiers: %s", format.c_str()));
        return text;
    }
    const int missing = width - text.length();
    if (missing > 0)
        return VString::fill(missing, zeroPad ? '0' : ' ') + text;
    return text;
}

}  // namespace

VString FormatVariables(const VString& text, const TLocalVariables& locals, const TGlobalVariables& globals,
                        VStringList* warnings)
{
    enum State { Copying, Pending, Section };
    State state = Copying;
    VString result;
    result.setCapacity(text.length());

    // The section being read: format and name once their tokens are complete, the token in
    // progress, the last non-empty token, how many tokens were completed, and whether a token
    // followed the name.
    VString format, name, token, lastToken;
    int completed = 0;
    bool faulty = false;

    const char* p = text.c_str();
    for (; *p; ++p) {
        const char c = *p;
        switch (state) {
        case Copying:
            if (c == '%')
                state = Pending;
            else
                result.append(c);
            break;
        case Pending:
            if (c == '%') {
                result.append('%');
                state = Copying;
                break;
            }
            // Any other byte, a blank too, starts the first token.
            format = name = lastToken = VString();
            token = VString::fromChar(c);
            completed = 0;
            faulty = false;
            state = Section;
            break;
        case Section:
            if (c == '%') {
                if (token.isNotEmpty())
                    lastToken = token;
                if (!faulty) {
                    if (token.isNotEmpty()) {
                        name = token;
                    } else if (completed == 1) {
                        // A blank before the closing sign ends the section's only token: that
                        // token is the name, not an empty one after it.
                        name = format;
                        format = VString();
                    }
                } else {
                    warn(warnings, VString::format("syntax error: '%s'", lastToken.c_str()));
                }
                const int value = resolveName(name, locals, globals, warnings);
                result.append(formatValue(format, name, value, warnings));
                state = Copying;
                break;
            }
            if (static_cast<unsigned char>(c) <= 0x20) {
                if (token.isEmpty())
                    break;
                lastToken = token;
                if (completed == 0)
                    format = token;
                else if (completed == 1)
                    name = token;
                ++completed;
                token = VString();
                break;
            }
            if (completed >= 2)
                faulty = true;
            token.append(c);
            break;
        }
    }
    if (state != Copying)
        warn(warnings, VString("unterminated % section. Specify %% for a single percent character."));
    return result;
}

}  // namespace Tr
