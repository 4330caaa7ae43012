// The XML element tree and its writer. The reader lives in vxml_reader.cpp.
#include "base/vxml.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "base/vlist.h"
#include "base/vstream.h"
#include "base/vstringlist.h"
#include "base/vunicode.h"
#include "system/vfile.h"

namespace Vesk {

namespace {

bool sameName(const VString& name, const char* other)
{
    return other && name.equalsIgnoreCase(other);
}

template <class T>
T pop(VList<T>& stack)
{
    const int last = stack.getCount() - 1;
    T item = stack[last];
    stack.remove(last, 1);
    return item;
}

// An element of one tree beside its counterpart in another (copying, comparing).
struct ElementPair {
    const VXmlElement* from;
    VXmlElement* to;
    bool operator==(const ElementPair& other) const { return from == other.from && to == other.to; }
};

struct ConstElementPair {
    const VXmlElement* a;
    const VXmlElement* b;
    bool operator==(const ConstElementPair& other) const { return a == other.a && b == other.b; }
};

// The 87 ASCII characters the writer passes through unchanged.
struct SafeXmlChars {
    bool safe[128] = {};
    constexpr SafeXmlChars()
    {
        for (int c = 'A'; c <= 'Z'; ++c)
            safe[c] = safe[c + 'a' - 'A'] = true;
        for (int c = '0'; c <= '9'; ++c)
            safe[c] = true;
        for (const char* p = " @!#%'()*+,-./:;=?[\\]_{}~"; *p; ++p)
            safe[static_cast<unsigned char>(*p)] = true;
    }
};
constexpr SafeXmlChars safeXmlChars;

bool isSafeXmlChar(unsigned int unit)
{
    return unit < 128 && safeXmlChars.safe[unit];
}

// Writes to a stream, remembering whether every write succeeded.
class XmlTextWriter {
public:
    explicit XmlTextWriter(VOutputStream& stream) : m_stream(stream) {}

    void bytes(const char* data, int count)
    {
        if (count > 0 && !m_stream.write(data, count))
            m_ok = 0;
    }
    void literal(const char* text) { bytes(text, static_cast<int>(std::strlen(text))); }
    void text(const VString& text) { bytes(text.c_str(), text.length()); }
    void spaces(int count)
    {
        static const char blanks[] = "                                                                ";
        constexpr int chunk = static_cast<int>(sizeof(blanks)) - 1;
        for (; count > 0; count -= chunk)
            bytes(blanks, count < chunk ? count : chunk);
    }

    // Hot path of every save: runs of safe bytes go out in one write.
    void escaped(const VString& value, bool isAttribute)
    {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(value.c_str());
        for (;;) {
            const unsigned char* run = p;
            while (*p && isSafeXmlChar(*p))
                ++p;
            bytes(reinterpret_cast<const char*>(run), static_cast<int>(p - run));
            if (!*p)
                return;
            // Decoded exactly as the UTF-16 conversion of the text decodes it.
            unsigned int codePoint = 0;
            const int used = VUnicodeUtils::convert8to32(p, INT_MAX, &codePoint);
            if (used == 0 || codePoint == 0)
                return;
            p += used;
            if (codePoint < 0x10000) {
                unit(codePoint, isAttribute);
            } else {
                unit(((codePoint >> 10) + 0xD7C0) & 0xFFFF, isAttribute);
                unit(0xDC00 | (codePoint & 0x3FF), isAttribute);
            }
        }
    }

    int ok() const { return m_ok; }

private:
    void unit(unsigned int u, bool isAttribute)
    {
        switch (u) {
        case '\n':
            isAttribute ? literal("&#10;") : literal("\n");
            return;
        case '\r':
            isAttribute ? literal("&#13;") : literal("\r");
            return;
        case '"':
            literal("&quot;");
            return;
        case '&':
            literal("&amp;");
            return;
        case '<':
            literal("&lt;");
            return;
        case '>':
            literal("&gt;");
            return;
        default:
            break;
        }
        if (isSafeXmlChar(u)) {
            const char c = static_cast<char>(u);
            bytes(&c, 1);
            return;
        }
        char reference[16];
        char* end = reference + sizeof(reference);
        char* digits = end;
        *--digits = ';';
        do {
            *--digits = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        *--digits = '#';
        *--digits = '&';
        bytes(digits, static_cast<int>(end - digits));
    }

    VOutputStream& m_stream;
    int m_ok = 1;
};

int writeAllBytes(int fd, const unsigned char* data, int size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return 0;
        data += written;
        size -= static_cast<int>(written);
    }
    return 1;
}

// Replaces the file at path with the bytes. They go to a fresh temporary file beside the target,
// which is renamed onto it in one step only after every write, the sync and the close
// succeeded: deleting the target first, or renaming a file that did not fully reach the disk,
// could lose both versions. On failure the target is untouched and the temporary file removed.
bool replaceFileContents(const VString& path, const unsigned char* data, int size)
{
    // A bare file name must still get its temporary file in its own directory, or the rename
    // would cross file systems.
    const VString beside = path.indexOf('/') >= 0 ? path : "./" + path;
    VString tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
        tempName = GetTempFilename(beside);
        // O_EXCL: a file that appeared under this name since it was chosen is never written.
        fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = writeAllBytes(fd, data, size) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok && FileRename(tempName, path))
        return true;
    FileDelete(tempName);
    return false;
}

VXmlElement* newStringTag(const VString& tagName, const VString& value)
{
    std::unique_ptr<VXmlElement> element(new VXmlElement(tagName));
    element->addChildElement(VXmlElement::createTextElement(value));
    return element.release();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction, copy, destruction

VXmlElement::XmlAttributeNode::XmlAttributeNode(const VString& n, const VString& v) : name(n), value(v) {}

VXmlElement::XmlAttributeNode::XmlAttributeNode(const XmlAttributeNode& other)
    : name(other.name), value(other.value)
{
}

VXmlElement::VXmlElement(const VString& name) : tagName(name) {}

VXmlElement::VXmlElement(const char* name, int length) : tagName(name, length > 0 ? length : 0) {}

VXmlElement::VXmlElement(int) {}

VXmlElement::VXmlElement(const VXmlElement& other) : tagName(other.tagName)
{
    copyChildrenAndAttributesFrom(other);
}

VXmlElement& VXmlElement::operator=(const VXmlElement& other)
{
    if (this == &other)
        return *this;
    // Copy first: other may lie inside this subtree, which is deleted next.
    VXmlElement copy(other);
    deleteAllChildElements();
    removeAllAttributes();
    tagName = copy.tagName;
    firstChild = copy.firstChild;
    firstAttribute = copy.firstAttribute;
    copy.firstChild = nullptr;
    copy.firstAttribute = nullptr;
    return *this;
}

VXmlElement::~VXmlElement()
{
    deleteChain(firstChild);
    removeAllAttributes();
}

void VXmlElement::deleteChain(VXmlElement* first)
{
    if (!first)
        return;
    VList<VXmlElement*> pending;
    pending.add(first);
    while (pending.getCount() > 0) {
        VXmlElement* element = pop(pending);
        if (element->nextSibling)
            pending.add(element->nextSibling);
        if (element->firstChild)
            pending.add(element->firstChild);
        // Detached first, so its destructor has nothing left to walk.
        element->nextSibling = nullptr;
        element->firstChild = nullptr;
        delete element;
    }
}

void VXmlElement::copyChildrenAndAttributesFrom(const VXmlElement& other)
{
    VList<ElementPair> pending;
    pending.add({&other, this});
    while (pending.getCount() > 0) {
        const ElementPair pair = pop(pending);
        XmlAttributeNode** attributeLink = &pair.to->firstAttribute;
        while (*attributeLink)
            attributeLink = &(*attributeLink)->next;
        for (const XmlAttributeNode* a = pair.from->firstAttribute; a; a = a->next) {
            *attributeLink = new XmlAttributeNode(*a);
            attributeLink = &(*attributeLink)->next;
        }
        VXmlElement** childLink = &pair.to->firstChild;
        while (*childLink)
            childLink = &(*childLink)->nextSibling;
        for (const VXmlElement* child = pair.from->firstChild; child; child = child->nextSibling) {
            // Linked at once, so the tree owns every copy even if a later allocation throws.
            VXmlElement* copy = new VXmlElement(child->tagName);
            *childLink = copy;
            childLink = &copy->nextSibling;
            if (child->firstChild || child->firstAttribute)
                pending.add({child, copy});
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tag and children

bool VXmlElement::hasTagName(const char* name) const
{
    return sameName(tagName, name);
}

int VXmlElement::getNumChildElements() const
{
    int count = 0;
    for (const VXmlElement* child = firstChild; child; child = child->nextSibling)
        ++count;
    return count;
}

VXmlElement* VXmlElement::getChildElement(int index) const
{
    VXmlElement* child = firstChild;
    for (; child && index > 0; --index)
        child = child->nextSibling;
    return child;
}

VXmlElement* VXmlElement::getChildByName(const char* name) const
{
    for (VXmlElement* child = firstChild; child; child = child->nextSibling) {
        if (child->hasTagName(name))
            return child;
    }
    return nullptr;
}

VXmlElement* VXmlElement::getNextElementWithTagName(const char* name) const
{
    for (VXmlElement* sibling = nextSibling; sibling; sibling = sibling->nextSibling) {
        if (sibling->hasTagName(name))
            return sibling;
    }
    return nullptr;
}

bool VXmlElement::containsChildElement(const VXmlElement* child) const
{
    for (const VXmlElement* c = firstChild; c; c = c->nextSibling) {
        if (c == child)
            return true;
    }
    return false;
}

VXmlElement* VXmlElement::findParentElementOf(const VXmlElement* element) const
{
    if (!element || element == this)
        return nullptr;
    VList<const VXmlElement*> pending;
    pending.add(this);
    while (pending.getCount() > 0) {
        const VXmlElement* parent = pop(pending);
        for (const VXmlElement* child = parent->firstChild; child; child = child->nextSibling) {
            if (child == element)
                return const_cast<VXmlElement*>(parent);
            if (child->firstChild)
                pending.add(child);
        }
    }
    return nullptr;
}

bool VXmlElement::unlinkChild(const VXmlElement* child)
{
    for (VXmlElement** link = &firstChild; *link; link = &(*link)->nextSibling) {
        if (*link == child) {
            VXmlElement* found = *link;
            *link = found->nextSibling;
            found->nextSibling = nullptr;
            return true;
        }
    }
    return false;
}

void VXmlElement::addChildElement(VXmlElement* child)
{
    insertChildElement(child, -1);
}

void VXmlElement::insertChildElement(VXmlElement* child, int index)
{
    // An element made its own child would own itself.
    if (!child || child == this)
        return;
    // Linking a child a second time would cut off the children behind its first place.
    unlinkChild(child);
    if (index < 0)
        index = INT_MAX;
    VXmlElement** link = &firstChild;
    for (; *link && index > 0; --index)
        link = &(*link)->nextSibling;
    child->nextSibling = *link;
    *link = child;
}

void VXmlElement::removeChildElement(VXmlElement* child, bool deleteIt)
{
    // Only a child of this element is deleted: the caller may still own anything else.
    if (unlinkChild(child) && deleteIt)
        delete child;
}

bool VXmlElement::replaceChildElement(VXmlElement* current, VXmlElement* replacement)
{
    if (!replacement || !firstChild || !containsChildElement(current))
        return false;
    if (current == replacement)
        return true;
    unlinkChild(replacement);
    VXmlElement** link = &firstChild;
    while (*link != current)
        link = &(*link)->nextSibling;
    replacement->nextSibling = current->nextSibling;
    *link = replacement;
    current->nextSibling = nullptr;
    delete current;
    return true;
}

template <typename Predicate>
void VXmlElement::deleteChildrenIf(Predicate remove)
{
    VXmlElement** link = &firstChild;
    while (*link) {
        VXmlElement* child = *link;
        if (remove(child)) {
            *link = child->nextSibling;
            child->nextSibling = nullptr;
            delete child;
        } else {
            link = &child->nextSibling;
        }
    }
}

void VXmlElement::deleteAllChildElements()
{
    deleteChain(firstChild);
    firstChild = nullptr;
}

void VXmlElement::deleteAllChildElementsWithTagName(const char* name)
{
    deleteChildrenIf([name](const VXmlElement* child) { return child->hasTagName(name); });
}

void VXmlElement::deleteAllTextElements()
{
    deleteChildrenIf([](const VXmlElement* child) { return child->isTextElement(); });
}

VXmlElement** VXmlElement::getChildElementsAsArray(int count) const
{
    if (count < 0)
        count = 0;
    VXmlElement** elements = new VXmlElement*[static_cast<size_t>(count)];
    VXmlElement* child = firstChild;
    for (int i = 0; i < count; ++i) {
        elements[i] = child;
        if (child)
            child = child->nextSibling;
    }
    return elements;
}

void VXmlElement::reorderChildElements(VXmlElement** elements, int count)
{
    if (!elements)
        return;
    VXmlElement** link = &firstChild;
    for (int i = 0; i < count; ++i) {
        if (!elements[i])
            continue;
        *link = elements[i];
        link = &elements[i]->nextSibling;
    }
    *link = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Attributes

VXmlElement::XmlAttributeNode* VXmlElement::findAttribute(const char* name) const
{
    for (XmlAttributeNode* a = firstAttribute; a; a = a->next) {
        if (sameName(a->name, name))
            return a;
    }
    return nullptr;
}

int VXmlElement::getNumAttributes() const
{
    int count = 0;
    for (const XmlAttributeNode* a = firstAttribute; a; a = a->next)
        ++count;
    return count;
}

VString VXmlElement::getAttributeName(int index) const
{
    const XmlAttributeNode* a = index < 0 ? nullptr : firstAttribute;
    for (; a && index > 0; --index)
        a = a->next;
    return a ? a->name : VString();
}

VString VXmlElement::getAttributeValue(int index) const
{
    const XmlAttributeNode* a = index < 0 ? nullptr : firstAttribute;
    for (; a && index > 0; --index)
        a = a->next;
    return a ? a->value : VString();
}

bool VXmlElement::hasAttribute(const char* name) const
{
    return findAttribute(name) != nullptr;
}

VString VXmlElement::getStringAttribute(const char* name, const char* defaultValue) const
{
    const XmlAttributeNode* a = findAttribute(name);
    return a ? a->value : VString(defaultValue);
}

VString VXmlElement::getStringAttribute(const char* name, const VString& defaultValue) const
{
    const XmlAttributeNode* a = findAttribute(name);
    return a ? a->value : defaultValue;
}

int VXmlElement::getIntAttribute(const char* name, int defaultValue) const
{
    const XmlAttributeNode* a = findAttribute(name);
    if (!a)
        return defaultValue;
    // The empty text counts as a number without a value: it gives 0, like any other non-number.
    int value = 0;
    return parseNumber(a->value, value) ? value : 0;
}

double VXmlElement::getDoubleAttribute(const char* name, double defaultValue) const
{
    const XmlAttributeNode* a = findAttribute(name);
    return a ? parseDouble(a->value) : defaultValue;
}

int VXmlElement::getBoolAttribute(const char* name, int defaultValue) const
{
    const XmlAttributeNode* a = findAttribute(name);
    if (!a)
        return defaultValue;
    const char* p = a->value.c_str();
    while (*p >= 1 && *p <= 32)
        ++p;
    return *p && std::strchr("TtYy1", *p) ? 1 : 0;
}

bool VXmlElement::compareAttribute(const char* name, const char* value, bool ignoreCase) const
{
    const XmlAttributeNode* a = findAttribute(name);
    if (!a)
        return false;
    const char* other = value ? value : "";
    return ignoreCase ? a->value.equalsIgnoreCase(other) : a->value.equals(other);
}

void VXmlElement::setAttribute(const char* name, const VString& value)
{
    if (!name)
        return;
    XmlAttributeNode** link = &firstAttribute;
    for (; *link; link = &(*link)->next) {
        if (sameName((*link)->name, name)) {
            (*link)->value = value;
            return;
        }
    }
    *link = new XmlAttributeNode(VString(name), value);
}

void VXmlElement::setAttribute(const char* name, const char* value)
{
    setAttribute(name, VString(value));
}

void VXmlElement::setAttribute(const char* name, int value)
{
    setAttribute(name, VString::fromInt(value));
}

void VXmlElement::setAttribute(const char* name, double value)
{
    setAttribute(name, VString::format("%.9g", value));
}

void VXmlElement::setBoolAttribute(const char* name, int value)
{
    setAttribute(name, value ? "Y" : "N");
}

void VXmlElement::setBoolAttributeIfNotDefault(const char* name, int value, int defaultValue)
{
    if (value == defaultValue)
        removeAttribute(name);
    else
        setBoolAttribute(name, value);
}

void VXmlElement::setAttributeIfNotDefault(const char* name, const VString& value, const VString& defaultValue)
{
    if (value.equals(defaultValue))
        removeAttribute(name);
    else
        setAttribute(name, value);
}

void VXmlElement::setAttributeIfNotDefault(const char* name, int value, int defaultValue)
{
    if (value == defaultValue)
        removeAttribute(name);
    else
        setAttribute(name, value);
}

void VXmlElement::removeAttribute(const char* name)
{
    for (XmlAttributeNode** link = &firstAttribute; *link; link = &(*link)->next) {
        if (sameName((*link)->name, name)) {
            XmlAttributeNode* found = *link;
            *link = found->next;
            delete found;
            return;
        }
    }
}

void VXmlElement::removeAllAttributes()
{
    while (firstAttribute) {
        XmlAttributeNode* next = firstAttribute->next;
        delete firstAttribute;
        firstAttribute = next;
    }
}

// ---------------------------------------------------------------------------------------------
// Text

VString VXmlElement::getText() const
{
    return getStringAttribute("text", VString::empty);
}

void VXmlElement::setText(const VString& text)
{
    if (isTextElement())
        setAttribute("text", text);
}

VXmlElement* VXmlElement::createTextElement(const VString& text)
{
    VXmlElement* element = new VXmlElement(0);
    element->firstAttribute = new XmlAttributeNode(VString("text"), text);
    return element;
}

void VXmlElement::addTextElement(const VString& text)
{
    addChildElement(createTextElement(text));
}

VString VXmlElement::getAllSubText() const
{
    VString text;
    for (const VXmlElement* child = firstChild; child; child = child->nextSibling) {
        if (child->isTextElement())
            text += child->getText();
    }
    return text;
}

VString VXmlElement::getChildElementAllSubText(const char* name, const VString& defaultValue) const
{
    const VXmlElement* child = getChildByName(name);
    return child ? child->getAllSubText() : defaultValue;
}

// ---------------------------------------------------------------------------------------------
// Typed tags

VXmlElement* VXmlElement::addStringTag(const VString& name, const VString& value, int addWhenEmpty)
{
    if (value.isEmpty() && !addWhenEmpty)
        return nullptr;
    VXmlElement* element = newStringTag(name, value);
    addChildElement(element);
    return element;
}

int VXmlElement::readStringTag(const VString& name, VString& value) const
{
    const VXmlElement* child = getChildByName(name.c_str());
    if (!child)
        return 0;
    value = child->getAllSubText();
    return 1;
}

VString VXmlElement::readStringTagDef(const VString& name, const VString& defaultValue) const
{
    return getChildElementAllSubText(name.c_str(), defaultValue);
}

void VXmlElement::addStringList(const VString& listTagName, const VString& itemTagName, const VStringList& list)
{
    std::unique_ptr<VXmlElement> listElement(new VXmlElement(listTagName));
    VXmlElement** link = &listElement->firstChild;
    for (int i = 0; i < list.getCount(); ++i) {
        if (list[i].isEmpty())
            continue;
        *link = newStringTag(itemTagName, list[i]);
        link = &(*link)->nextSibling;
    }
    addChildElement(listElement.release());
}

int VXmlElement::readStringList(const VString& listTagName, const VString& itemTagName, VStringList& list) const
{
    list.clear();
    const VXmlElement* listElement = getChildByName(listTagName.c_str());
    if (!listElement)
        return -1;
    int count = 0;
    for (const VXmlElement* item = listElement->firstChild; item; item = item->nextSibling) {
        if (item->hasTagName(itemTagName.c_str())) {
            list.add(item->getAllSubText());
            ++count;
        }
    }
    return count;
}

void VXmlElement::addNumberTag(const VString& name, int value, int asHex)
{
    std::unique_ptr<VXmlElement> element(new VXmlElement(name));
    element->setAttribute("num", asHex ? "0x" + VString::toHex(static_cast<unsigned int>(value))
                                       : VString::fromInt(value));
    addChildElement(element.release());
}

int VXmlElement::readNumberTag(const VString& name, int& value) const
{
    const VXmlElement* child = getChildByName(name.c_str());
    if (!child)
        return 0;
    const VString text = child->getStringAttribute("num", VString::empty).trim();
    int parsed = 0;
    const int consumed = parseNumber(text, 1, parsed, true);
    if (consumed <= 0 || consumed != text.length())
        return 0;
    value = parsed;
    return 1;
}

int VXmlElement::readNumberTagDef(const VString& name, int defaultValue) const
{
    int value = defaultValue;
    readNumberTag(name, value);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Comparison

bool VXmlElement::isEquivalentTo(const VXmlElement* other, bool ignoreOrderOfAttributes) const
{
    if (other == this)
        return true;
    if (!other)
        return false;
    VList<ConstElementPair> pending;
    pending.add({this, other});
    while (pending.getCount() > 0) {
        const ConstElementPair pair = pop(pending);
        if (pair.a == pair.b)
            continue;
        if (!pair.a->tagName.equals(pair.b->tagName))
            return false;
        if (ignoreOrderOfAttributes) {
            if (pair.a->getNumAttributes() != pair.b->getNumAttributes())
                return false;
            for (const XmlAttributeNode* a = pair.a->firstAttribute; a; a = a->next) {
                const XmlAttributeNode* partner = pair.b->findAttribute(a->name.c_str());
                if (!partner || !partner->value.equals(a->value))
                    return false;
            }
        } else {
            const XmlAttributeNode* a = pair.a->firstAttribute;
            const XmlAttributeNode* b = pair.b->firstAttribute;
            for (; a && b; a = a->next, b = b->next) {
                if (!a->name.equals(b->name) || !a->value.equals(b->value))
                    return false;
            }
            if (a || b)
                return false;
        }
        const VXmlElement* a = pair.a->firstChild;
        const VXmlElement* b = pair.b->firstChild;
        for (; a && b; a = a->nextSibling, b = b->nextSibling)
            pending.add({a, b});
        if (a || b)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

int escapeIllegalXmlChars(VOutputStream& stream, const VString& text, bool isAttribute)
{
    XmlTextWriter out(stream);
    out.escaped(text, isAttribute);
    return out.ok();
}

int VXmlElement::writeElementAsText(VOutputStream& stream, int indent) const
{
    XmlTextWriter out(stream);
    const bool multiLine = indent >= 0;
    const char* const tagEnd = multiLine ? ">\r\n" : ">";

    // An element whose children are being written.
    struct OpenTag {
        const VXmlElement* element;
        const VXmlElement* nextChild;
        int indent;
        bool lastWasText;
        bool operator==(const OpenTag& other) const { return element == other.element; }
    };
    VList<OpenTag> open;

    // Writes everything of element that comes before its children; an element with children
    // to write is pushed onto the open tags.
    auto writeStart = [&](const VXmlElement* element, int level) {
        out.spaces(level);
        if (element->isTextElement()) {
            if (multiLine)
                out.spaces(level + 1);
            out.escaped(element->getText(), false);
            return;
        }
        out.literal("<");
        out.text(element->tagName);
        const int tagLength = element->tagName.length();
        int lineLength = 0;
        for (const XmlAttributeNode* a = element->firstAttribute; a; a = a->next) {
            if (multiLine && lineLength > 60) {
                out.literal("\r\n");
                out.spaces(tagLength + level + 1);
                lineLength = 0;
            }
            out.literal(" ");
            out.text(a->name);
            out.literal("=\"");
            out.escaped(a->value, true);
            out.literal("\"");
            lineLength += a->name.length() + a->value.length() + 4;
        }
        const VXmlElement* child = element->firstChild;
        if (!child) {
            out.literal(multiLine ? "/>\r\n" : "/>");
            return;
        }
        out.literal(">");
        if (!child->nextSibling && child->isTextElement()) {
            out.escaped(child->getText(), false);
            out.literal("</");
            out.text(element->tagName);
            out.literal(tagEnd);
            return;
        }
        if (multiLine)
            out.literal("\r\n");
        open.add({element, child, level, false});
    };

    writeStart(this, indent);
    while (open.getCount() > 0) {
        OpenTag& top = open[open.getCount() - 1];
        const VXmlElement* child = top.nextChild;
        if (!child) {
            if (multiLine) {
                if (top.lastWasText)
                    out.literal("\r\n");
                out.spaces(top.indent);
            }
            out.literal("</");
            out.text(top.element->tagName);
            out.literal(tagEnd);
            pop(open);
            continue;
        }
        top.nextChild = child->nextSibling;
        if (child->isTextElement()) {
            if (multiLine && !top.lastWasText)
                out.spaces(top.indent + 1);
            out.escaped(child->getText(), false);
            top.lastWasText = true;
            continue;
        }
        if (multiLine && top.lastWasText)
            out.literal("\r\n");
        top.lastWasText = false;
        // Pushing may move the open tags, so top is not used after this.
        writeStart(child, multiLine ? top.indent + 1 : indent);
    }
    return out.ok();
}

VString VXmlElement::createDocument(const VString& dtd, bool allOnOneLine, bool includeXmlHeader,
                                    const char* encoding) const
{
    VString header = VString::createEmpty(1024);
    if (includeXmlHeader) {
        header += "<?xml version=\"1.0\" encoding=\"";
        header += encoding ? encoding : "UTF-8";
        header += allOnOneLine ? "\"?> " : "\"?> \r\n\r\n";
    }
    if (dtd.isNotEmpty()) {
        header += dtd;
        header += allOnOneLine ? " " : "\r\n";
    }
    VMemOutputStream stream(2048, 4096);
    if (!writeElementAsText(stream, allOnOneLine ? -1 : 0))
        return VString();
    return header + stream.GetText();
}

bool VXmlElement::writeToFile(const VString& path, const VString& dtd, const char* encoding) const
{
    if (FileExists(path) && FileIsReadOnly(path))
        return false;
    VMemOutputStream text(2048, 4096);
    int ok = text.writeLine(VString("<?xml version=\"1.0\" encoding=\"") + (encoding ? encoding : "UTF-8") +
                            "\"?>");
    ok = ok && text.writeLine();
    if (dtd.isNotEmpty())
        ok = ok && text.writeLine(dtd);
    ok = ok && writeElementAsText(text, 0);
    return ok && replaceFileContents(path, text.getData(), text.getSize());
}

} // namespace Vesk
