#include "base/vinifile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "base/vstream.h"
#include "system/debugout.h"
#include "system/vclasses.h"
#include "system/vfile.h"

namespace Vesk {

namespace {

// A blank is a byte from 0x01 to 0x20. Bytes of 0x80 and above are never blanks: trimming them
// would cut the last character off names that end in a non-ASCII letter.
inline bool isIniBlank(char c) {
    return static_cast<unsigned char>(c) - 1u < 0x20u;
}

inline int skipBlanks(const char* s, int i) {
    while (isIniBlank(s[i]))
        ++i;
    return i;
}

inline bool isSectionForbidden(char c) {
    return c == '"' || c == '[' || c == ']';
}

inline bool isKeyForbidden(char c) {
    return c == '"' || c == '=' || c == '[' || c == ']';
}

// Leading and trailing blanks removed, inner ones kept; 0 for an empty name or a forbidden byte.
template <bool (*Forbidden)(char)>
int trimName(const VString& name, VString& result) {
    const char* s = name.c_str();
    int first = skipBlanks(s, 0);
    if (!s[first] || Forbidden(s[first]))
        return 0;
    int last = first;
    for (int i = first + 1; s[i]; ++i) {
        if (isIniBlank(s[i]))
            continue;
        if (Forbidden(s[i]))
            return 0;
        last = i;
    }
    if (first == 0 && !s[last + 1])
        result = name;
    else
        result = VString(s + first, last - first + 1);
    return 1;
}

// The first line of a file may open with a UTF-8 byte-order mark; it is not part of the text.
inline const char* skipByteOrderMark(const char* s) {
    return s[0] == '\xEF' && s[1] == '\xBB' && s[2] == '\xBF' ? s + 3 : s;
}

// The lines of a string list, one NUL-terminated line at a time; rewind() starts a new pass.
class ListLines {
public:
    explicit ListLines(const VStringList& lines) : lines(lines) {}
    void rewind() { index = 0; }
    const char* next() {
        if (index >= lines.getCount())
            return nullptr;
        const char* s = lines[index].c_str();
        return index++ == 0 ? skipByteOrderMark(s) : s;
    }

private:
    const VStringList& lines;
    int index = 0;
};

// The bytes of a whole file (with a NUL after them) cut into lines in place, split as the
// string list splits text: at LF, CR and CR LF, the text ending at its first NUL. Every CR and
// LF becomes a NUL, so a CR LF pair leaves an empty line between, which no reader looks at.
// Reading the lines in place spares one allocated string per line.
class BufferLines {
public:
    BufferLines(char* data, int size) : begin(data) {
        char* nul = static_cast<char*>(std::memchr(data, 0, static_cast<size_t>(size)));
        end = nul ? nul : data + size;
        for (char* p = begin; p < end; ++p) {
            if (*p == '\r' || *p == '\n')
                *p = 0;
        }
        pos = begin;
    }
    void rewind() { pos = begin; }
    const char* next() {
        if (pos >= end)
            return nullptr;
        const char* line = pos;
        pos += std::strlen(pos) + 1;
        return line == begin ? skipByteOrderMark(line) : line;
    }

private:
    char* begin;
    char* end;
    char* pos;
};

// The first and last non-blank bytes of a line that the content tests look at; false for the
// lines they pass over (empty lines, ';' and '//' comments).
bool significantSpan(const char* s, const char*& first, const char*& last) {
    s += skipBlanks(s, 0);
    if (!*s || *s == ';' || (s[0] == '/' && s[1] == '/'))
        return false;
    first = s;
    last = s + std::strlen(s) - 1;
    while (isIniBlank(*last))
        --last;
    return true;
}

template <class Lines>
int detectXMLIn(Lines& lines) {
    lines.rewind();
    const char *first, *last;
    while (const char* s = lines.next()) {
        if (significantSpan(s, first, last))
            return *first == '<' ? 1 : 0;
    }
    return 0;
}

template <class Lines>
int detectJSONIn(Lines& lines) {
    lines.rewind();
    const char *first, *last;
    while (const char* s = lines.next()) {
        if (!significantSpan(s, first, last))
            continue;
        if (*first == '{')
            return 1;
        if (*first == '[') {
            for (const char* p = first; p <= last; ++p) {
                if (*p == '"' || *p == '{')
                    return 1;
            }
            return *last != ']' ? 1 : 0;
        }
    }
    return 0;
}

// The name of a section header line, or the empty text.
VString sectionNameOf(const char* s) {
    int i = skipBlanks(s, 0);
    if (s[i] != '[')
        return VString();
    i = skipBlanks(s, i + 1);
    if (!s[i] || isSectionForbidden(s[i]))
        return VString();
    const int first = i;
    int last = i;
    for (++i; s[i] != ']'; ++i) {
        const char c = s[i];
        if (!c || c == '"' || c == '[')
            return VString();
        if (!isIniBlank(c))
            last = i;
    }
    return VString(s + first, last - first + 1);
}

// A CR or LF inside a name, key or value would start a new line in the file and let the text
// after it pose as a section header or a key of its own: it is written as a space.
void appendOneLine(std::string& out, const VString& text) {
    size_t start = out.size();
    out.append(text.c_str(), text.length());
    for (size_t i = start; i < out.size(); ++i) {
        if (out[i] == '\n' || out[i] == '\r')
            out[i] = ' ';
    }
}

void appendHeaderLine(std::string& out, const VString& name) {
    out += '[';
    appendOneLine(out, name);
    out += ']';
}

void appendKeyLine(std::string& out, const VString& key, const VString& value) {
    appendOneLine(out, key);
    out += '=';
    appendOneLine(out, value);
}

int writeAll(int fd, const unsigned char* data, int size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        data += n;
        size -= static_cast<int>(n);
    }
    return 1;
}

// Writes the bytes to the open file, syncs and closes it; 0 when any of these fails. The file
// is closed in every case.
int writeSyncClose(int fd, const unsigned char* data, int size) {
    int ok = writeAll(fd, data, size) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = 0;
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// VIniSection

VIniSection::VIniSection(const VStringList& lines) {
    add(lines, 1);
}

int VIniSection::add(const VStringList& lines, int overwrite) {
    int stored = 0;
    for (int i = 0; i < lines.getCount(); ++i)
        stored += addIniLine(lines[i], overwrite);
    return stored;
}

int VIniSection::addIniLine(const VString& line, int overwrite) {
    return addLine(line.c_str(), overwrite);
}

// Hot path of loading: runs once per line of a file.
int VIniSection::addLine(const char* s, int overwrite) {
    int i = skipBlanks(s, 0);
    char c = s[i];
    if (!c || c == ';' || c == '"' || c == '=' || c == '[' || c == ']' ||
        (c == '/' && s[i + 1] == '/'))
        return 0;
    const int first = i;
    int last = i;
    for (++i; s[i] != '='; ++i) {
        c = s[i];
        if (!c)
            return 0;
        if (isIniBlank(c))
            continue;
        if (c == '"' || c == '[' || c == ']')
            return 0;
        last = i;
    }
    int added;
    Map::Element* e = values.getElementOrAdd(VString(s + first, last - first + 1), added);
    if (!overwrite && !added)
        return 0;
    e->value = VString(s + i + 1);
    return 1;
}

int VIniSection::getValue(const VString& key, VString& result) const {
    VString name;
    if (!getTrimmedKeyName(key, name))
        return 0;
    const Map::Element* e = values.getElement(name);
    if (!e)
        return 0;
    result = e->value;
    return 1;
}

VString VIniSection::getValue(const VString& key) const {
    VString result;
    getValue(key, result);
    return result;
}

int VIniSection::hasValue(const VString& key) const {
    VString name;
    return getTrimmedKeyName(key, name) && values.getElement(name) ? 1 : 0;
}

int VIniSection::deleteValue(const VString& key) {
    VString name;
    return getTrimmedKeyName(key, name) ? values.remove(name) : 0;
}

int VIniSection::setValue(const VString& key, const VString& value) {
    VString name;
    if (!getTrimmedKeyName(key, name))
        return 0;
    int added;
    values.getElementOrAdd(name, added)->value = value;
    return 1;
}

int VIniSection::setIntValue(const VString& key, int value) {
    return setValue(key, VString::fromInt(value));
}

int VIniSection::setBoolValue(const VString& key, int value) {
    return setValue(key, VString(value ? "1" : "0"));
}

int VIniSection::getIntValue(const VString& key, int defaultValue) const {
    VString text;
    int result;
    return getValue(key, text) && parseIntValue(text, 0, result) ? result : defaultValue;
}

int VIniSection::getBoolValue(const VString& key, int defaultValue) const {
    VString text;
    int result;
    return getValue(key, text) && parseBoolValue(text, 0, result) ? result : defaultValue;
}

int VIniSection::getTrimmedKeyName(const VString& name, VString& result) {
    return trimName<isKeyForbidden>(name, result);
}

int VIniSection::parseBoolValue(const VString& text, int start, int& result) {
    if (start < 0 || start > text.length())
        return 0;
    switch (text.c_str()[skipBlanks(text.c_str(), start)]) {
    case '0': case 'F': case 'N': case 'f': case 'n':
        result = 0;
        return 1;
    case '1': case 'T': case 'Y': case 't': case 'y':
        result = 1;
        return 1;
    default:
        return 0;
    }
}

int VIniSection::parseIntValue(const VString& text, int start, int& result) {
    if (start < 0 || start > text.length())
        return 0;
    int i = skipBlanks(text.c_str(), start);
    // An empty or all-blank value is no number (the parser would read it as 0).
    if (!text.c_str()[i])
        return 0;
    return text.parseInt(result, i, -1) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// VIniFile: reading

const VIniSection& VIniFile::emptySection() {
    static const VIniSection empty;
    return empty;
}

void VIniFile::reset() {
    sections.clear();
    header.clear();
    xmlFlag = 0;
    jsonFlag = 0;
}

int VIniFile::load(int flags) {
    xmlFlag = 0;
    jsonFlag = 0;
    int size = 0, allocated = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> data(
        readFileToMemory(fileName, size, allocated, nullptr, 1), &freeMemoryMappedFile);
    if (!data) {
        if (!(flags & Merge))
            reset();
        return 0;
    }
    data.get()[size] = 0;
    BufferLines lines(reinterpret_cast<char*>(data.get()), size);
    return loadLines(lines, flags);
}

int VIniFile::load(VInputStream& stream, int flags) {
    VStringList lines;
    if (!lines.loadFromStream(stream)) {
        xmlFlag = 0;
        jsonFlag = 0;
        return 0;
    }
    return load(lines, flags);
}

int VIniFile::load(const VStringList& lines, int flags) {
    ListLines source(lines);
    return loadLines(source, flags);
}

template <class Lines>
int VIniFile::loadLines(Lines& lines, int flags) {
    if (!(flags & Merge)) {
        sections.clear();
        header.clear();
    }
    xmlFlag = 0;
    jsonFlag = 0;
    if (detectXMLIn(lines)) {
        xmlFlag = 1;
        return 0;
    }
    if (detectJSONIn(lines)) {
        jsonFlag = 1;
        return 0;
    }
    const int overwrite = (flags & KeepFirstValue) ? 0 : 1;
    VIniSection* current = nullptr;
    lines.rewind();
    // Hot path of loading: one pass over every line.
    while (const char* s = lines.next()) {
        const int j = skipBlanks(s, 0);
        const char c = s[j];
        if (!c || c == '=' || (c == '/' && s[j + 1] == '/'))
            continue;
        if (c == '[') {
            VString name = sectionNameOf(s);
            if (name.isEmpty())
                continue;  // an invalid header leaves the current section current
            if (current)
                current->compact();
            int added;
            current = &sections.getElementOrAdd(name, added)->value;
        } else if (current) {
            current->addLine(s, overwrite);
        }
    }
    if (current)
        current->compact();
    sections.compact();
    return 1;
}

int VIniFile::detectXML(const VStringList& lines) {
    ListLines source(lines);
    return detectXMLIn(source);
}

int VIniFile::detectJSON(const VStringList& lines) {
    ListLines source(lines);
    return detectJSONIn(source);
}

VString VIniFile::parseSectionName(const VString& line) {
    return sectionNameOf(line.c_str());
}

int VIniFile::getTrimmedSectionName(const VString& name, VString& result) {
    return trimName<isSectionForbidden>(name, result);
}

// ---------------------------------------------------------------------------------------------
// VIniFile: access

const VIniSection* VIniFile::findSection(const VString& name) const {
    VString trimmed;
    if (!getTrimmedSectionName(name, trimmed))
        return nullptr;
    const SectionMap::Element* e = sections.getElement(trimmed);
    return e ? &e->value : nullptr;
}

void VIniFile::getNamesOfSections(VStringList& list) const {
    list.clear();
    list.setCapacity(sections.getCount());
    for (SectionMap::ConstIterator it(sections); it.getElement(); it.next())
        list.add(it.getElement()->key);
}

int VIniFile::hasSection(const VString& name) const {
    return findSection(name) ? 1 : 0;
}

VIniSection& VIniFile::getSection(const VString& name, int create, int* found) {
    VString trimmed;
    if (getTrimmedSectionName(name, trimmed)) {
        SectionMap::Element* e;
        int added;
        if (create)
            e = sections.getElementOrAdd(trimmed, added);
        else
            e = sections.getElement(trimmed);
        if (e) {
            if (found)
                *found = 1;
            return e->value;
        }
    }
    if (found)
        *found = 0;
    // Never the shared empty section: callers write into what they get.
    scratch = VIniSection();
    return scratch;
}

const VIniSection& VIniFile::getSection(const VString& name, int* found) const {
    const VIniSection* section = findSection(name);
    if (found)
        *found = section ? 1 : 0;
    return section ? *section : emptySection();
}

int VIniFile::getSection(const VString& name, VStringList& lines) const {
    lines.clear();
    const VIniSection* section = findSection(name);
    if (!section)
        return 0;
    lines.setCapacity(section->getCount());
    for (VIniSection::Map::ConstIterator it(section->getValues()); it.getElement(); it.next())
        lines.add(it.getElement()->key + "=" + it.getElement()->value);
    return 1;
}

int VIniFile::getSection(const VString& name, VStringList& keys, VStringList& values) const {
    keys.clear();
    values.clear();
    const VIniSection* section = findSection(name);
    if (!section)
        return 0;
    keys.setCapacity(section->getCount());
    values.setCapacity(section->getCount());
    for (VIniSection::Map::ConstIterator it(section->getValues()); it.getElement(); it.next()) {
        keys.add(it.getElement()->key);
        values.add(it.getElement()->value);
    }
    return 1;
}

int VIniFile::getKeysOfSection(const VString& name, VStringList& keys) const {
    keys.clear();
    const VIniSection* section = findSection(name);
    if (!section)
        return 0;
    keys.setCapacity(section->getCount());
    for (VIniSection::Map::ConstIterator it(section->getValues()); it.getElement(); it.next())
        keys.add(it.getElement()->key);
    return 1;
}

int VIniFile::deleteSection(const VString& name) {
    VString trimmed;
    return getTrimmedSectionName(name, trimmed) ? sections.remove(trimmed) : 0;
}

int VIniFile::hasValue(const VString& section, const VString& key) const {
    const VIniSection* s = findSection(section);
    return s ? s->hasValue(key) : 0;
}

int VIniFile::deleteValue(const VString& section, const VString& key) {
    VString name;
    if (!getTrimmedSectionName(section, name))
        return 0;
    SectionMap::Element* e = sections.getElement(name);
    if (!e)
        return 0;
    int existed = e->value.deleteValue(key);
    if (e->value.getCount() == 0)
        sections.remove(name);
    return existed;
}

VString VIniFile::getString(const VString& section, const VString& key,
                            const VString& defaultValue) const {
    const VIniSection* s = findSection(section);
    VString result;
    return s && s->getValue(key, result) ? result : defaultValue;
}

void VIniFile::setString(const VString& section, const VString& key, const VString& value) {
    VString name;
    if (!getTrimmedSectionName(section, name))
        return;
    int added;
    VIniSection& s = sections.getElementOrAdd(name, added)->value;
    if (!s.setValue(key, value) && s.getCount() == 0)
        sections.remove(name);
}

void VIniFile::setStringOrDeleteIfEmpty(const VString& section, const VString& key,
                                        const VString& value) {
    if (value.isNotEmpty())
        setString(section, key, value);
    else
        deleteValue(section, key);
}

int VIniFile::getInteger(const VString& section, const VString& key, int defaultValue) const {
    const VIniSection* s = findSection(section);
    return s ? s->getIntValue(key, defaultValue) : defaultValue;
}

void VIniFile::setInteger(const VString& section, const VString& key, int value) {
    getSection(section, 1).setIntValue(key, value);
}

int VIniFile::getBool(const VString& section, const VString& key, int defaultValue) const {
    const VIniSection* s = findSection(section);
    return s ? s->getBoolValue(key, defaultValue) : defaultValue;
}

void VIniFile::setBool(const VString& section, const VString& key, int value) {
    getSection(section, 1).setBoolValue(key, value);
}

void VIniFile::compact() {
    sections.compact();
    for (SectionMap::Iterator it(sections); it.getElement(); it.next())
        it.getElement()->value.compact();
}

// ---------------------------------------------------------------------------------------------
// VIniFile: writing

int VIniFile::save(VOutputStream& stream) const {
    const int headerLength = header.length();
    // Announced so that a memory stream, which grows by a fixed step, allocates once.
    long long total = headerLength + 1;
    for (SectionMap::ConstIterator it(sections); it.getElement(); it.next()) {
        const VIniSection& section = it.getElement()->value;
        if (section.getCount() == 0)
            continue;
        total += it.getElement()->key.length() + 4;
        for (VIniSection::Map::ConstIterator k(section.getValues()); k.getElement(); k.next())
            total += k.getElement()->key.length() + k.getElement()->value.length() + 2;
    }
    if (total < 0x7fffffff)
        stream.setCapacity(static_cast<int>(total));

    if (headerLength > 0) {
        if (!stream.writeString(header))
            return 0;
        const char last = header[headerLength - 1];
        if (last != '\n' && last != '\r' && !stream.writeString("\n", 1))
            return 0;
    }
    // One reused buffer holds a whole section, so each section is a single write.
    std::string text;
    text.reserve(1000);
    for (SectionMap::ConstIterator it(sections); it.getElement(); it.next()) {
        const VIniSection& section = it.getElement()->value;
        if (section.getCount() == 0)
            continue;
        text.clear();
        appendHeaderLine(text, it.getElement()->key);
        text += '\n';
        for (VIniSection::Map::ConstIterator k(section.getValues()); k.getElement(); k.next()) {
            appendKeyLine(text, k.getElement()->key, k.getElement()->value);
            text += '\n';
        }
        text += '\n';
        if (!stream.write(text.data(), static_cast<int>(text.size())))
            return 0;
    }
    return 1;
}

void VIniFile::save(VStringList& list, int clear, const VString& skipSection) const {
    if (clear)
        list.clear();
    VStringList headerLines(header);
    int needed = list.getCount() + headerLines.getCount() + 2;
    for (SectionMap::ConstIterator it(sections); it.getElement(); it.next())
        needed += it.getElement()->value.getCount() + 2;
    list.setCapacity(needed);
    list.add(headerLines);

    VString skipName;
    const bool skipping = getTrimmedSectionName(skipSection, skipName) != 0;
    std::string text;
    text.reserve(1000);
    for (SectionMap::ConstIterator it(sections); it.getElement(); it.next()) {
        const VIniSection& section = it.getElement()->value;
        if (section.getCount() == 0 || (skipping && it.getElement()->key.equalsIgnoreCase(skipName)))
            continue;
        text.clear();
        appendHeaderLine(text, it.getElement()->key);
        list.add(VString(text.data(), static_cast<int>(text.size())));
        for (VIniSection::Map::ConstIterator k(section.getValues()); k.getElement(); k.next()) {
            text.clear();
            appendKeyLine(text, k.getElement()->key, k.getElement()->value);
            list.add(VString(text.data(), static_cast<int>(text.size())));
        }
        list.add(VString());
    }
}

VStringList VIniFile::saveToStringList() const {
    VStringList list;
    save(list, 1, VString());
    return list;
}

int VIniFile::save() {
    if (fileName.isEmpty())
        return 0;
    const VString dir = fileName.extractFileDir();
    ForceDirectories(dir);

    // A bare file name has no directory part; the temporary file must still be made beside
    // the target, or the final rename would cross file systems.
    const bool hasDir = fileName.indexOf('/') >= 0;
    const VString beside = hasDir ? fileName : "./" + fileName;
    const VString besideDir = hasDir ? dir : VString(".");

    VString tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        VString candidate = GetTempFilename(FileExists(fileName) ? beside : besideDir);
        for (int counter = 1; candidate == fileName || FileExists(candidate); ++counter) {
            candidate = candidate.extractFileDir() + "/" +
                        candidate.extractFileNameWithoutExtension() + VString::fromInt(counter) +
                        candidate.extractFileExtension();
        }
        // O_EXCL: a file that appeared under this name since the check is never written into.
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            tempName = candidate;
            break;
        }
        sleepMillis(static_cast<unsigned int>(attempt * 5 + 5));
    }
    if (fd < 0)
        return 0;

    VMemOutputStream text;
    const int rendered = save(text);
    // The target is replaced only by a file whose every byte reached the disk: a failed write,
    // sync or close leaves the old file as it was and takes the temporary file away.
    if (!writeSyncClose(fd, text.getData(), text.getSize()) || !rendered) {
        EH_out(EH_ERROR, "inifile: cannot write to temp file: %s", tempName.c_str());
        FileDelete(tempName);
        return 0;
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (FileRename(tempName, fileName))
            return 1;
        sleepMillis(1);
    }
    EH_out(EH_ERROR, "inifile: could not rename temp file to: %s", fileName.c_str());
    FileDelete(tempName);
    return 0;
}

}  // namespace Vesk
