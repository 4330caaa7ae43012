// VXmlElement and XmlDocument: the XML tree of the library, its writer and its reader. The
// engine keeps routes, device configurations, action data and project properties as one-line
// XML fragments inside INI values and action texts; the writer's bytes are what those files hold.
#pragma once

#include "base/vstring.h"

namespace Vesk {

class VOutputStream;
class VStringList;

// One element of an XML tree: a named element with attributes and children, or (with an empty
// tag name) a text element whose text is its "text" attribute.
// Invariants: children form a singly linked list in document order and attributes one in
// insertion order; a parent owns its children, their subtrees and its attributes, and an
// element handed to addChildElement, insertChildElement or replaceChildElement becomes the
// parent's. Text elements have no children. Names are looked up ignoring ASCII case; values are
// compared byte-wise. Trees of any depth are walked with explicit stacks, never by recursion.
// Threading: none; a tree belongs to one thread at a time.
class VXmlElement {
public:
    struct XmlAttributeNode {
        XmlAttributeNode(const VString& name, const VString& value);
        // Copies name and value; the copy is not linked to anything.
        XmlAttributeNode(const XmlAttributeNode& other);
        XmlAttributeNode& operator=(const XmlAttributeNode&) = delete;

        VString name;
        VString value;
        XmlAttributeNode* next = nullptr;
    };

    explicit VXmlElement(const VString& tagName);
    // The first length bytes of tagName, stopping at a NUL.
    VXmlElement(const char* tagName, int length);
    // A text element; the argument carries no meaning.
    explicit VXmlElement(int);
    VXmlElement(const VXmlElement& other);
    // Deep copy; the element keeps its place among its siblings.
    VXmlElement& operator=(const VXmlElement& other);
    ~VXmlElement();

    // Deep-copies other's children and attributes in order; expects this element to have none.
    void copyChildrenAndAttributesFrom(const VXmlElement& other);

    // ---- Tag and children ----
    const VString& getTagName() const { return tagName; }
    bool hasTagName(const char* name) const;
    bool isTextElement() const { return tagName.isEmpty(); }
    bool hasChildElements() const { return firstChild != nullptr; }
    int getNumChildElements() const;
    // The child at the 0-based index (a negative index gives the first child); null past the end.
    VXmlElement* getChildElement(int index) const;
    VXmlElement* getChildByName(const char* name) const;
    // The next sibling after this element with that tag.
    VXmlElement* getNextElementWithTagName(const char* name) const;
    VXmlElement* getNextElement() const { return nextSibling; }
    bool containsChildElement(const VXmlElement* child) const;
    // The element of this subtree whose child list holds element; null for null, for this
    // element itself and for an element outside the subtree.
    VXmlElement* findParentElementOf(const VXmlElement* element) const;

    // Appends child (null is ignored); a child already in the list moves to the end.
    void addChildElement(VXmlElement* child);
    // Inserts after the first index children (a child already in the list is unlinked first);
    // a negative index or one past the end appends.
    void insertChildElement(VXmlElement* child, int index);
    // Unlinks child; with deleteIt, deletes it when it was found in this list.
    void removeChildElement(VXmlElement* child, bool deleteIt);
    // Puts replacement in current's place and deletes current; false when replacement is null
    // or current is not a child.
    bool replaceChildElement(VXmlElement* current, VXmlElement* replacement);
    void deleteAllChildElements();
    void deleteAllChildElementsWithTagName(const char* name);
    void deleteAllTextElements();
    // A new array (freed by the caller with delete[]) of the first count children in list
    // order; slots beyond the last child are null.
    VXmlElement** getChildElementsAsArray(int count) const;
    // Relinks the children in the order of the array, which must hold exactly the children
    // (as getChildElementsAsArray gives them).
    void reorderChildElements(VXmlElement** elements, int count);

    // ---- Attributes ----
    int getNumAttributes() const;
    VString getAttributeName(int index) const;
    VString getAttributeValue(int index) const;
    bool hasAttribute(const char* name) const;
    VString getStringAttribute(const char* name, const char* defaultValue = nullptr) const;
    VString getStringAttribute(const char* name, const VString& defaultValue) const;
    // The default only when the attribute is missing; 0 when its text is not one whole number.
    int getIntAttribute(const char* name, int defaultValue = 0) const;
    double getDoubleAttribute(const char* name, double defaultValue = 0.0) const;
    // 1 when the value starts (after blanks) with T, t, Y, y or 1; 0 for any other value.
    int getBoolAttribute(const char* name, int defaultValue = 0) const;
    bool compareAttribute(const char* name, const char* value, bool ignoreCase = false) const;

    void setAttribute(const char* name, const VString& value);
    void setAttribute(const char* name, const char* value);
    void setAttribute(const char* name, int value);
    void setAttribute(const char* name, double value);
    // "Y" or "N".
    void setBoolAttribute(const char* name, int value);
    // A value equal to its default removes the attribute, so defaults never reach the output.
    void setBoolAttributeIfNotDefault(const char* name, int value, int defaultValue);
    void setAttributeIfNotDefault(const char* name, const VString& value, const VString& defaultValue);
    void setAttributeIfNotDefault(const char* name, int value, int defaultValue);
    void removeAttribute(const char* name);
    void removeAllAttributes();

    // ---- Text ----
    VString getText() const;
    // Only a text element takes a text.
    void setText(const VString& text);
    static VXmlElement* createTextElement(const VString& text);
    void addTextElement(const VString& text);
    // The texts of the direct text children, in order.
    VString getAllSubText() const;
    VString getChildElementAllSubText(const char* tagName, const VString& defaultValue) const;

    // ---- Typed tags shared by the engine's savers and loaders ----
    // A child holding one text child; nothing (null) for an empty value unless addWhenEmpty.
    VXmlElement* addStringTag(const VString& tagName, const VString& value, int addWhenEmpty);
    int readStringTag(const VString& tagName, VString& value) const;
    VString readStringTagDef(const VString& tagName, const VString& defaultValue) const;
    void addStringList(const VString& listTagName, const VString& itemTagName, const VStringList& list);
    // -1 without the list tag, else the number of items read.
    int readStringList(const VString& listTagName, const VString& itemTagName, VStringList& list) const;
    // A child with the single attribute "num": decimal, or "0x" and upper-case hex digits.
    void addNumberTag(const VString& tagName, int value, int asHex);
    int readNumberTag(const VString& tagName, int& value) const;
    int readNumberTagDef(const VString& tagName, int defaultValue) const;

    // Same tags byte-wise, attributes alike (by name ignoring case when their order does not
    // matter, else pair by pair), children alike pair by pair.
    bool isEquivalentTo(const VXmlElement* other, bool ignoreOrderOfAttributes) const;

    // ---- Writing ----
    // The document text; every caller in the engine asks for the bare element on one line
    // (empty dtd, allOnOneLine, no header).
    VString createDocument(const VString& dtd, bool allOnOneLine, bool includeXmlHeader,
                           const char* encoding = "UTF-8") const;
    // Replaces the file in one step with the multi-line document; on any failure the old file
    // stays as it was, no temporary file is left, and the result is false.
    bool writeToFile(const VString& path, const VString& dtd, const char* encoding = "UTF-8") const;
    // A negative indent selects the one-line form. 1 when every write succeeded.
    int writeElementAsText(VOutputStream& stream, int indent) const;

private:
    friend class XmlDocument;

    XmlAttributeNode* findAttribute(const char* name) const;
    // Unlinks child from the list; false when it is not in it.
    bool unlinkChild(const VXmlElement* child);
    // Deletes the children for which remove() is true.
    template <typename Predicate>
    void deleteChildrenIf(Predicate remove);
    // Deletes a chain of siblings and everything below them without recursing.
    static void deleteChain(VXmlElement* first);

    VString tagName;
    VXmlElement* firstChild = nullptr;
    VXmlElement* nextSibling = nullptr;
    XmlAttributeNode* firstAttribute = nullptr;
};

// Writes text for an XML document, 7-bit ASCII only: every UTF-16 unit outside a fixed set of
// safe characters becomes a decimal reference; line breaks only inside attributes. 1 when every
// write succeeded.
int escapeIllegalXmlChars(VOutputStream& stream, const VString& text, bool isAttribute);

// Reads XML text into a tree of VXmlElement: a small, tolerant reader for the one-line
// fragments the engine keeps. It skips a declaration, a DOCTYPE, comments and processing
// instructions, expands the predefined entities and character references, and reports the first
// problem as a text; it does not validate, does not match closing tags against open ones and
// knows no DTD entities or namespaces. Nesting is limited to MaxDepth levels.
// A fatal error makes the result null; warnings leave it standing. A fatal error stays fatal:
// a later warning replaces neither the failure nor its message.
// Threading: a document belongs to one thread; documents on different threads may parse at once.
class XmlDocument {
public:
    static constexpr int MaxDepth = 512;

    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Reading starts at startOffset (4 skips an action's magic); an offset outside the text is
    // moved to its nearer end.
    void setInputText(const VString& text, int startOffset = 0);
    // Clears the input text; the file is read by getDocumentElement.
    void setInputFile(const VString& path);
    // The root element, owned by the caller, or null. With onlyReadOuterDocumentElement only the
    // root's tag and attributes are read, and a text read from the file is not kept.
    VXmlElement* getDocumentElement(bool onlyReadOuterDocumentElement = false);
    const VString& getLastParseError() const { return lastError; }
    // Off by default: text is trimmed and text of blanks alone is dropped, as every document
    // of the library has always been read. On (before reading): character data is kept as it
    // stands, the blanks at the ends of a text included, and blanks between markup become text
    // elements of their own; comments and processing instructions are still skipped. For
    // values whose blanks are part of them.
    void setPreserveWhiteSpace(bool preserve) { preserveWhiteSpace = preserve; }

    // Helpers the reading path does not use.
    // The byte at the position, advancing; 0 (and out of data) at the end.
    char readNextChar();
    // Name characters from the position.
    int findNextTokenLength() const;
    // A warning (carryOn) never replaces a fatal error; a fatal error replaces any message.
    void setLastError(const VString& message, bool carryOn);
    static VString getFileContents(const VString& path);
    // Predefined entities and "#" references as single bytes; other names come back unchanged.
    VString expandEntity(const VString& name);
    VString expandExternalEntity(const VString& name);
    VString getParameterEntity(const VString& name);

private:
    // Skips a declaration and a DOCTYPE before the first element; false when the declaration
    // is not closed.
    bool skipHeader();
    // The start tag at (or after) the position, with its attributes; hasContent tells whether
    // it ended with ">" so that its content follows.
    VXmlElement* readNextElement(bool& hasContent);
    // The content of root and of every element below it, with an explicit stack of the open
    // elements.
    void readChildElements(VXmlElement* root);
    // Reads text up to the next "<" into the text element, after the blanks that led to it
    // (trimmed, and none when only blanks, unless white space is preserved).
    void readText(VXmlElement* textElement, const VString& leadingBlanks);
    // Skips blanks, comments and processing instructions; the blanks are appended to blanks
    // when it is not null.
    void skipNextWhiteSpace(VString* blanks = nullptr);
    void readQuotedString(VString& out);
    // Appends the expansion of the entity or reference at the "&" to out: the character, the
    // name of a DTD entity, or the "&" itself when no entity follows it.
    void readEntity(VString& out);
    void readCharacterReference(VString& out);
    // Tag and attribute names: A-Z, a-z, 0-9, '-', '.', ':' and '_'. The table behind it is
    // built by the compiler, so no thread can ever see it half-filled.
    static bool isNameChar(char c);

    VString inputText;
    int startOffset = 0;
    const char* input = nullptr;
    bool outOfData = false;
    bool errorOccurred = false;
    bool preserveWhiteSpace = false;
    VString lastError;
    VString dtdText;
    VString inputFile;
};

} // namespace Vesk
