// XmlDocument: reads XML text into a VXmlElement tree, without recursion.
#include "base/vxml.h"

#include <cstring>
#include <memory>

#include "base/vlist.h"
#include "base/vunicode.h"

namespace Vesk {

namespace {

struct IdentifierLookupTable {
    unsigned char isName[128] = {};
    constexpr IdentifierLookupTable()
    {
        for (int c = 'A'; c <= 'Z'; ++c)
            isName[c] = isName[c + 'a' - 'A'] = 1;
        for (int c = '0'; c <= '9'; ++c)
            isName[c] = 1;
        for (const char* p = "-.:_"; *p; ++p)
            isName[static_cast<unsigned char>(*p)] = 1;
    }
};
constexpr IdentifierLookupTable identifierLookupTable;

const char* const MsgTagNameMissing = "tag name missing";
const char* const MsgUnmatchedQuotes = "unmatched quotes";
const char* const MsgUnmatchedTags = "unmatched tags";
const char* const MsgUnterminatedCdata = "unterminated CDATA section";
const char* const MsgIllegalEscape = "illegal escape sequence";
const char* const MsgDtdEntities = "DTD entities not supported";
const char* const MsgNestedTooDeeply = "elements nested too deeply";

// The character of a predefined entity name (any ASCII case), 0 for any other name.
char predefinedEntity(const char* name, int length)
{
    static const struct {
        const char* name;
        char character;
    } entities[] = {{"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}};
    for (const auto& entity : entities) {
        if (static_cast<int>(std::strlen(entity.name)) != length)
            continue;
        int i = 0;
        while (i < length && VString::loCase(name[i]) == entity.name[i])
            ++i;
        if (i == length)
            return entity.character;
    }
    return 0;
}

// The digits of a character reference from p, at most 8 hexadecimal or 12 decimal ones, kept
// in 16 bits as the reader always did. Returns the first byte after them.
const char* scanReferenceDigits(const char* p, bool hex, unsigned int& value)
{
    const int limit = hex ? 8 : 12;
    value = 0;
    for (int n = 0; n < limit; ++n, ++p) {
        const int digit = hex ? VString::parseHexChar(*p) : VString::parseIntChar(*p);
        if (digit < 0)
            break;
        value = (value * (hex ? 16 : 10) + static_cast<unsigned int>(digit)) & 0xFFFF;
    }
    return p;
}

// A complete reference "&#...;" at p: its value and the byte after the ";".
bool peekCharacterReference(const char* p, unsigned int& value, const char*& end)
{
    if (p[0] != '&' || p[1] != '#')
        return false;
    const bool hex = p[2] == 'x' || p[2] == 'X';
    const char* digits = p + (hex ? 3 : 2);
    if (!hex && VString::parseIntChar(*digits) < 0)
        return false;
    const char* stop = scanReferenceDigits(digits, hex, value);
    if (*stop != ';')
        return false;
    end = stop + 1;
    return true;
}

void appendCodePoint(VString& out, unsigned int codePoint)
{
    unsigned char bytes[4];
    const int length = VUnicodeUtils::convert32to8(codePoint, bytes);
    out.append(reinterpret_cast<const char*>(bytes), length);
}

bool isHighSurrogate(unsigned int unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(unsigned int unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The first "<" from p that is not "<?" or "<!": where the first element starts.
const char* findFirstElement(const char* p)
{
    while ((p = std::strchr(p, '<')) != nullptr) {
        if (p[1] != '?' && p[1] != '!')
            return p;
        ++p;
    }
    return nullptr;
}

// s occurs in the text from p on, before the first element.
const char* findBeforeFirstElement(const char* p, const char* s)
{
    const char* found = std::strstr(p, s);
    const char* element = findFirstElement(p);
    return found && (!element || found < element) ? found : nullptr;
}

// The open elements whose content is being read, innermost last.
struct OpenElement {
    VXmlElement* element;
    VXmlElement* lastChild;
    bool operator==(const OpenElement& other) const { return element == other.element; }
};

} // namespace

bool XmlDocument::isNameChar(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte < 128 && identifierLookupTable.isName[byte];
}

XmlDocument::XmlDocument() = default;

XmlDocument::~XmlDocument() = default;

void XmlDocument::setInputText(const VString& text, int offset)
{
    inputText = text;
    // Reading starts inside the text whatever the caller passed.
    const int length = text.length();
    startOffset = offset < 0 ? 0 : offset > length ? length : offset;
}

void XmlDocument::setInputFile(const VString& path)
{
    inputText = VString();
    startOffset = 0;
    inputFile = path;
}

VXmlElement* XmlDocument::getDocumentElement(bool onlyReadOuterDocumentElement)
{
    // Holds the text while input points into it.
    VString text = inputText;
    if (text.isEmpty() && inputFile.isNotEmpty()) {
        text = getFileContents(inputFile);
        if (!onlyReadOuterDocumentElement)
            inputText = text;
    }
    input = text.c_str() + (text.isEmpty() ? 0 : startOffset);
    lastError = VString();
    outOfData = false;
    errorOccurred = false;
    VXmlElement* root = nullptr;
    if (text.isEmpty()) {
        lastError = "not enough input";
    } else if (!skipHeader()) {
        lastError = "incorrect xml header";
    } else {
        bool hasContent = false;
        root = readNextElement(hasContent);
        if (root && hasContent && !onlyReadOuterDocumentElement)
            readChildElements(root);
    }
    if (errorOccurred) {
        delete root;
        root = nullptr;
    }
    input = nullptr;
    return root;
}

bool XmlDocument::skipHeader()
{
    // Only before the first element: a "<?xml" or "<!DOCTYPE" further on (in a comment, a
    // CDATA section or after the root) must not make the reader jump over the document.
    if (const char* declaration = findBeforeFirstElement(input, "<?xml")) {
        const char* end = std::strstr(declaration + 5, "?>");
        if (!end)
            return false;
        input = end + 2;
    }
    skipNextWhiteSpace();
    if (outOfData)
        return true;
    if (const char* doctype = findBeforeFirstElement(input, "<!DOCTYPE")) {
        const char* start = doctype + 9;
        int depth = 1;
        const char* p = start;
        for (; *p; ++p) {
            if (*p == '<')
                ++depth;
            else if (*p == '>' && --depth == 0)
                break;
        }
        input = p;
        if (!*p) {
            outOfData = true;
            return true;
        }
        dtdText = VString(start, static_cast<int>(p - start)).trim();
        ++input;
    }
    return true;
}

void XmlDocument::skipNextWhiteSpace(VString* blanks)
{
    while (!outOfData) {
        const unsigned char c = static_cast<unsigned char>(*input);
        if (c == 0) {
            outOfData = true;
        } else if (c <= 32) {
            if (blanks)
                blanks->append(input, 1);
            ++input;
        } else if (c == '<' && input[1] == '?') {
            const char* end = std::strstr(input + 2, "?>");
            if (!end)
                outOfData = true;
            else
                input = end + 2;
        } else if (c == '<' && std::strncmp(input, "<!--", 4) == 0) {
            const char* end = std::strstr(input, "-->");
            if (!end)
                outOfData = true;
            else
                input = end + 3;
        } else {
            return;
        }
    }
}

VXmlElement* XmlDocument::readNextElement(bool& hasContent)
{
    hasContent = false;
    skipNextWhiteSpace();
    if (outOfData)
        return nullptr;
    const char* open = std::strchr(input, '<');
    if (!open) {
        input += std::strlen(input);
        outOfData = true;
        return nullptr;
    }
    input = open + 1;
    int nameLength = findNextTokenLength();
    if (nameLength == 0) {
        skipNextWhiteSpace();
        nameLength = outOfData ? 0 : findNextTokenLength();
    }
    if (nameLength == 0) {
        setLastError(MsgTagNameMissing, false);
        return nullptr;
    }
    std::unique_ptr<VXmlElement> element(new VXmlElement(input, nameLength));
    input += nameLength;
    VXmlElement::XmlAttributeNode** attributeLink = &element->firstAttribute;
    for (;;) {
        skipNextWhiteSpace();
        const char c = *input;
        if (c == '/' && input[1] == '>') {
            input += 2;
            return element.release();
        }
        if (c == '>') {
            ++input;
            // Kept blanks are gathered with the content that follows.
            if (!preserveWhiteSpace)
                skipNextWhiteSpace();
            hasContent = true;
            return element.release();
        }
        if (!isNameChar(c)) {
            if (!outOfData)
                setLastError(VString("illegal character found in ") + element->tagName + ": '" + c + "'", false);
            return element.release();
        }
        const int length = findNextTokenLength();
        const VString name(input, length);
        input += length;
        skipNextWhiteSpace();
        if (*input != '=') {
            // Without "=" the start tag ends here, without a message.
            if (*input == 0)
                outOfData = true;
            else
                ++input;
            return element.release();
        }
        ++input;
        skipNextWhiteSpace();
        if (*input != '"' && *input != '\'')
            return element.release();
        VString value;
        readQuotedString(value);
        *attributeLink = new VXmlElement::XmlAttributeNode(name, value);
        attributeLink = &(*attributeLink)->next;
    }
}

void XmlDocument::readChildElements(VXmlElement* root)
{
    VList<OpenElement> open;
    open.add({root, nullptr});
    // Children are linked after the previously read one as soon as they exist, so the tree owns
    // them whatever happens next.
    auto link = [&open](VXmlElement* child) {
        OpenElement& top = open[open.getCount() - 1];
        (top.lastChild ? top.lastChild->nextSibling : top.element->firstChild) = child;
        top.lastChild = child;
    };
    // The blanks before the next markup or text, gathered only when they are kept.
    VString blanks;
    while (open.getCount() > 0) {
        if (preserveWhiteSpace && blanks.isNotEmpty())
            blanks = VString();
        skipNextWhiteSpace(preserveWhiteSpace ? &blanks : nullptr);
        if (outOfData) {
            setLastError(MsgUnmatchedTags, false);
            open.remove(open.getCount() - 1, 1);
            continue;
        }
        // Kept blanks before markup are a text of their own; before text they lead it.
        if (blanks.isNotEmpty() && *input == '<')
            link(VXmlElement::createTextElement(blanks));
        if (std::strncmp(input, "<![CDATA[", 9) == 0) {
            const char* start = input + 9;
            const char* end = std::strstr(start, "]]>");
            const int length = end ? static_cast<int>(end - start) : static_cast<int>(std::strlen(start));
            link(VXmlElement::createTextElement(VString(start, length)));
            input = start + length;
            if (end) {
                input += 3;
            } else {
                setLastError(MsgUnterminatedCdata, false);
                outOfData = true;
            }
            continue;
        }
        if (input[0] == '<' && input[1] == '/') {
            // The name in the closing tag is not compared with the open element's.
            const char* end = std::strchr(input + 2, '>');
            if (!end) {
                input += std::strlen(input);
                outOfData = true;
                setLastError(MsgUnmatchedTags, false);
            } else {
                input = end + 1;
            }
            open.remove(open.getCount() - 1, 1);
            continue;
        }
        if (*input == '<') {
            bool hasContent = false;
            VXmlElement* child = readNextElement(hasContent);
            if (!child) {
                open.remove(open.getCount() - 1, 1);
                continue;
            }
            link(child);
            if (open.getCount() >= MaxDepth) {
                // Deeper trees are refused: every level costs the walks of the tree.
                setLastError(MsgNestedTooDeeply, false);
                outOfData = true;
                return;
            }
            if (hasContent)
                open.add({child, nullptr});
            continue;
        }
        VXmlElement* text = new VXmlElement(0);
        link(text);
        readText(text, blanks);
    }
}

void XmlDocument::readText(VXmlElement* textElement, const VString& leadingBlanks)
{
    const char* end = std::strchr(input, '<');
    VString gathered = leadingBlanks;
    // Entities never expand to more bytes than they take, so the text fits.
    gathered.setCapacity(leadingBlanks.length() +
                         (end ? static_cast<int>(end - input) : static_cast<int>(std::strlen(input))));
    for (;;) {
        const char* run = input;
        while (*input && *input != '<' && *input != '&')
            ++input;
        gathered.append(run, static_cast<int>(input - run));
        if (*input == '&') {
            VString entity;
            readEntity(entity);
            // What is left is the name of a DTD entity. Read as markup it would give no
            // element, as a name holds no "<", so it is dropped.
            if (entity.startsWith('<') || entity.uniLength() < 2)
                gathered += entity;
            continue;
        }
        if (*input == 0) {
            setLastError(MsgUnmatchedTags, false);
            outOfData = true;
            return;
        }
        break;
    }
    const VString text = preserveWhiteSpace ? gathered : gathered.trim();
    if (text.isNotEmpty())
        textElement->setText(text);
}

void XmlDocument::readQuotedString(VString& out)
{
    const char quote = *input;
    if (quote == 0) {
        outOfData = true;
        return;
    }
    ++input;
    const char* end = std::strchr(input, quote);
    out.setCapacity(out.length() + (end ? static_cast<int>(end - input) : static_cast<int>(std::strlen(input))));
    for (;;) {
        const char* run = input;
        while (*input && *input != quote && *input != '&')
            ++input;
        out.append(run, static_cast<int>(input - run));
        if (*input == '&') {
            readEntity(out);
            continue;
        }
        if (*input == quote) {
            ++input;
            return;
        }
        setLastError(MsgUnmatchedQuotes, false);
        outOfData = true;
        return;
    }
}

void XmlDocument::readEntity(VString& out)
{
    ++input;
    if (*input == '#') {
        readCharacterReference(out);
        return;
    }
    // The name ends at the first byte that cannot be part of a name: an "&" that starts no
    // entity stays as text and never swallows the markup after it.
    const int length = findNextTokenLength();
    if (length == 0 || input[length] != ';') {
        out.append('&');
        return;
    }
    if (const char c = predefinedEntity(input, length)) {
        out.append(c);
    } else {
        setLastError(MsgDtdEntities, true);
        out.append(input, length);
    }
    input += length + 1;
}

void XmlDocument::readCharacterReference(VString& out)
{
    const bool hex = input[1] == 'x' || input[1] == 'X';
    if (!hex && VString::parseIntChar(input[1]) < 0) {
        setLastError(MsgIllegalEscape, true);
        out.append('&');
        ++input;
        return;
    }
    unsigned int value = 0;
    input = scanReferenceDigits(input + (hex ? 2 : 1), hex, value);
    const char stop = *input;
    if (stop == ';') {
        ++input;
        // Two references forming a surrogate pair are one character outside the basic plane, as
        // the writer puts it.
        unsigned int low = 0;
        const char* end = nullptr;
        if (isHighSurrogate(value) && peekCharacterReference(input, low, end) && isLowSurrogate(low)) {
            appendCodePoint(out, 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00));
            input = end;
            return;
        }
    } else if (stop == 0) {
        outOfData = true;
    } else {
        setLastError(MsgIllegalEscape, true);
        // The offending byte is dropped, unless it closes the value or starts markup: a broken
        // reference must not swallow the closing quote or the next tag.
        if (stop != '<' && stop != '&' && stop != '"' && stop != '\'')
            ++input;
    }
    // A unit of 0 or a lone surrogate half converts to nothing.
    if (value != 0 && !isHighSurrogate(value) && !isLowSurrogate(value))
        appendCodePoint(out, value);
}

// ---------------------------------------------------------------------------------------------
// Helpers outside the reading path

char XmlDocument::readNextChar()
{
    if (!input || *input == 0) {
        outOfData = true;
        return 0;
    }
    return *input++;
}

int XmlDocument::findNextTokenLength() const
{
    int length = 0;
    if (input) {
        while (isNameChar(input[length]))
            ++length;
    }
    return length;
}

void XmlDocument::setLastError(const VString& message, bool carryOn)
{
    // A warning never hides a fatal error: the partial tree must not pass for a success.
    if (carryOn && errorOccurred)
        return;
    lastError = message;
    if (!carryOn)
        errorOccurred = true;
}

VString XmlDocument::getFileContents(const VString& path)
{
    VString text;
    text.readFromFile(path);
    return text;
}

VString XmlDocument::expandEntity(const VString& name)
{
    if (const char c = predefinedEntity(name.c_str(), name.length()))
        return VString::fromChar(c);
    if (name.startsWith('#')) {
        const char kind = name[1];
        int count = 0;
        if (kind == 'x' || kind == 'X')
            return VString::fromChar(static_cast<char>(parseHex(name, 2, count) & 0xFF));
        if (VString::parseIntChar(kind) >= 0)
            return VString::fromChar(static_cast<char>(parseInt(name, 1, count) & 0xFF));
        setLastError(MsgIllegalEscape, false);
        return VString("&");
    }
    setLastError(MsgDtdEntities, true);
    return name;
}

VString XmlDocument::expandExternalEntity(const VString& name)
{
    setLastError(MsgDtdEntities, true);
    return name;
}

VString XmlDocument::getParameterEntity(const VString& name)
{
    return name;
}

} // namespace Vesk
