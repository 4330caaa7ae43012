// Variable names and indexes, variable access, TVarOrNumber and the length-prefixed texts.
#include "model/TrVariables.h"

#include "base/vxml.h"
#include "system/exception.h"

using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

const TVarOrNumber TVarOrNumber::empty;
const TVarOrNumber TVarOrNumber::invalid(TVarOrNumber::Variable, -1);

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The index the two characters name, or -1.
int indexFromPair(char first, char second)
{
    first = lowerAscii(first);
    second = lowerAscii(second);
    if (first >= 'o' && first <= 'x' && second == first)
        return first - 'o';
    if (first < 'g' || first > 'z')
        return -1;
    int k;
    if (second >= 'a' && second <= 'z')
        k = second - 'a';
    else if (second >= '0' && second <= '9')
        k = 26 + (second - '0');
    else
        return -1;
    return LocalVariableCount + (first - 'g') * 36 + k;
}

// The name standing at the 0-based position, or -1; positions outside the text name nothing.
int indexAt(const VString& text, int pos)
{
    if (pos < 0 || pos + 1 >= text.length())
        return -1;
    return indexFromPair(text[pos], text[pos + 1]);
}

[[noreturn]] void throwWrongNumber()
{
    throw Exception(SWrongVONFormat);
}

}  // namespace

// ---- Names and indexes ----

int getVariableIndex(const VString& name)
{
    return indexAt(name, 0);
}

int getVariableIndex(const char* name)
{
    if (name == nullptr || name[0] == 0 || name[1] == 0)
        return -1;
    return indexFromPair(name[0], name[1]);
}

int TVariables_getIndex(const VString& name, int)
{
    return name.length() == 2 ? indexAt(name, 0) : -1;
}

int getVariableIndexStr(const VString& text, int pos)
{
    if (pos < 1)
        return -1;
    return indexAt(text, pos - 1);
}

int getVariableIndexStr0(const VString& text, int pos)
{
    return indexAt(text, pos);
}

namespace {

// The two letters of a global variable's index (which must be one).
void globalVariableLetters(int index, char& first, char& second)
{
    const int offset = index - LocalVariableCount;
    first = static_cast<char>('g' + offset / 36);
    const int r = offset % 36;
    second = static_cast<char>(r < 26 ? 'a' + r : '0' + (r - 26));
}

}  // namespace

bool hasVariableName(int index)
{
    if (isLocalVariableIndex(index))
        return true;
    if (!isGlobalVariableIndex(index))
        return false;
    char first, second;
    globalVariableLetters(index, first, second);
    return !(first == second && first >= 'o' && first <= 'x');
}

VString getVariableNameFromIndex(int index)
{
    if (!hasVariableName(index))
        return VString();
    if (isLocalVariableIndex(index)) {
        const char c = static_cast<char>('o' + index);
        const char name[3] = {c, c, 0};
        return VString(name);
    }
    char name[3] = {0, 0, 0};
    globalVariableLetters(index, name[0], name[1]);
    return VString(name);
}

bool isLocalVariableIndex(int index)
{
    return index >= 0 && index < LocalVariableCount;
}

bool isGlobalVariableIndex(int index)
{
    return index >= LocalVariableCount && index < VariableCount;
}

bool isValidVariableIndex(int index)
{
    return index >= 0 && index < VariableCount;
}

bool isLocalVariable(const VString& name)
{
    return isLocalVariableIndex(getVariableIndex(name));
}

bool isGlobalVariable(const VString& name)
{
    return isGlobalVariableIndex(getVariableIndex(name));
}

// ---- Reading and writing by index ----

void SetVariable(int index, int value, TLocalVariables* locals, TGlobalVariables* globals)
{
    // Indexes outside the space are dropped: they would write outside both arrays.
    if (isLocalVariableIndex(index)) {
        if (locals)
            (*locals)[index] = value;
    } else if (isGlobalVariableIndex(index)) {
        if (globals)
            storeGlobal((*globals)[index - LocalVariableCount], value);
    }
}

void SetVariable(int index, int value, TLocalVariables& locals, TGlobalVariables& globals)
{
    SetVariable(index, value, &locals, &globals);
}

void SetVariable(int index, int value, TLocalVariables* locals, TGlobalVariables& globals)
{
    SetVariable(index, value, locals, &globals);
}

int GetVariable(int index, const TLocalVariables* locals, const TGlobalVariables* globals)
{
    if (isLocalVariableIndex(index))
        return locals ? (*locals)[index] : 0;
    if (isGlobalVariableIndex(index))
        return globals ? loadGlobal((*globals)[index - LocalVariableCount]) : 0;
    return 0;
}

int GetVariable(int index, const TLocalVariables& locals, const TGlobalVariables& globals)
{
    return GetVariable(index, &locals, &globals);
}

int GetVariable(int index, const TLocalVariables* locals, const TGlobalVariables& globals)
{
    return GetVariable(index, locals, &globals);
}

// ---- TVarOrNumber ----

TVarOrNumber::TVarOrNumber(const VString& text) : TVarOrNumber()
{
    parse(text, 0);
}

TVarOrNumber::TVarOrNumber(const char* text) : TVarOrNumber()
{
    if (text != nullptr)
        parse(VString(text), 0);
}

bool TVarOrNumber::equals(const TVarOrNumber& other) const
{
    if (!isValid() || !other.isValid())
        return isValid() == other.isValid();
    return m_kind == other.m_kind && m_value == other.m_value;
}

int TVarOrNumber::getValue(const TLocalVariables* locals, const TGlobalVariables* globals) const
{
    return isNumber() ? m_value : GetVariable(m_value, locals, globals);
}

int TVarOrNumber::getValue(const TLocalVariables& locals, const TGlobalVariables& globals) const
{
    return getValue(&locals, &globals);
}

int TVarOrNumber::getValue(const TLocalVariables* locals, const TGlobalVariables& globals) const
{
    return getValue(locals, &globals);
}

int TVarOrNumber::parse(const VString& text, int pos)
{
    const int index = indexAt(text, pos);
    if (index >= 0) {
        setVariable(index);
        return 2;
    }
    int number = 0;
    const int taken = pos >= 0 ? Vesk::parseNumber(text, pos + 1, number, true) : 0;
    setNumber(taken > 0 ? number : 0);
    return taken;
}

VXmlElement* TVarOrNumber::xmlSave(VXmlElement& parent, const VString& tag, int hex) const
{
    auto* child = new VXmlElement(tag);
    parent.addChildElement(child);
    if (isVar())
        child->setAttribute("var", getVariableNameFromIndex(m_value));
    else if (hex)
        child->setAttribute("num", "0x" + VString::toHex(static_cast<unsigned int>(m_value), 2));
    else
        child->setAttribute("num", VString::fromInt(m_value));
    return child;
}

int TVarOrNumber::xmlLoad(const VXmlElement* element)
{
    if (element == nullptr || element->getNumAttributes() == 0)
        return 0;
    const VString num = element->getStringAttribute("num");
    if (num.isNotEmpty()) {
        int number = 0;
        const int taken = Vesk::parseNumber(num, 1, number, true);
        setNumber(taken > 0 ? number : 0);
        return taken == num.length() ? 1 : 0;
    }
    // Without a name the value becomes the invalid variable: keeping the old number as an index
    // would silently point it at some unrelated variable.
    const int index = getVariableIndex(element->getStringAttribute("var"));
    if (index < 0) {
        invalidate();
        return 0;
    }
    setVariable(index);
    return 1;
}

int TVarOrNumber::xmlLoad(const VXmlElement& parent, const VString& tag, VXmlElement** child)
{
    VXmlElement* found = parent.getChildByName(tag.c_str());
    if (child)
        *child = found;
    return xmlLoad(found);
}

int GetVariableOrNumber(const TVarOrNumber& value, const TLocalVariables& locals,
                       const TGlobalVariables& globals)
{
    const int kind = value.getKind();
    if (kind != TVarOrNumber::Number && kind != TVarOrNumber::Variable)
        return 0;
    return value.getValue(locals, globals);
}

// ---- Text forms ----

VString varOrNumberToString(const TVarOrNumber& value)
{
    switch (value.getKind()) {
    case TVarOrNumber::Number:
        return VString::fromInt(value.getNumber());
    case TVarOrNumber::Variable:
        return getVariableNameFromIndex(value.getVarIndex());
    default:
        return VString();
    }
}

int parseVarOrNumber(const VString& text, int pos, TVarOrNumber& out, bool allowHex)
{
    if (pos < 1) {
        out.setNumber(0);
        return 0;
    }
    const int index = indexAt(text, pos - 1);
    if (index >= 0) {
        out.setVariable(index);
        return 2;
    }
    int number = 0;
    const int taken = Vesk::parseNumber(text, pos, number, allowHex);
    out.setNumber(taken > 0 ? number : 0);
    return taken;
}

VString EncodeVarOrNumber(const TVarOrNumber& value, int digits)
{
    if (value.isVar())
        return getVariableNameFromIndex(value.getVarIndex());
    return VString::toHex(static_cast<unsigned int>(value.getNumber()), digits);
}

int DecodeVarOrNumber(const VString& text, int pos, TVarOrNumber& out, int digits, int signExtend)
{
    if (pos < 0 || text.length() - pos < 2 || digits < 1)
        throwWrongNumber();
    const int index = indexAt(text, pos);
    if (index >= 0) {
        out.setVariable(index);
        return 2;
    }
    unsigned int field = 0;
    if (!text.parseHex(field, pos, digits, false))
        throwWrongNumber();
    long long value = field;
    if (signExtend && digits <= 7) {
        const long long top = 1LL << (4 * digits - 1);
        if (value >= top)
            value -= top * 2;
    }
    out.setNumber(static_cast<int>(value));
    return digits;
}

// ---- Length-prefixed texts ----

VString EncodeString(const VString& text)
{
    int n = text.length();
    if (n > 0xFFFF)
        n = 0xFFFF;
    VString result(VString::toHex(static_cast<unsigned short>(n), 4), VString::ToEnd, 4 + n);
    result.append(text.c_str(), n);
    return result;
}

int DecodeString(const VString& text, int pos, VString& out)
{
    const int start = pos - 1;
    const int length = text.length();
    if (start < 0 || length - start < 4)
        throw Exception(SWrongFormat);
    // Kept as stored files have it: four characters that are no hexadecimal number announce 0.
    unsigned int n = 0;
    if (!text.parseHex(n, start, 4, false))
        n = 0;
    if (static_cast<long long>(n) > length - start - 4)
        throw Exception(SWrongFormat);
    out = text.substr(start + 4, static_cast<int>(n));
    return static_cast<int>(n) + 4;
}

}  // namespace Tr
