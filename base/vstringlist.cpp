// VStringList: splitting text into lines, joining, searching, sorting, command-line parsing,
// double-NUL blocks and line-wise file and stream I/O.

#include "base/vstringlist.h"

#include "base/vcstring.h"
#include "base/vmemblock.h"
#include "base/vstream.h"
#include "system/vfile.h"

#include <cstring>
#include <memory>
#include <string>

namespace Vesk {

namespace {

// An entry made of the bytes [begin, end); empty pieces share the empty text, so blank lines
// cost no allocation.
VString makeEntry(const char* begin, const char* end)
{
    return begin == end ? VString() : VString(begin, static_cast<int>(end - begin));
}

bool sameText(const VString& a, const VString& b, int ignoreCase)
{
    return ignoreCase ? a.equalsIgnoreCase(b) : a == b;
}

int compareSlotsIgnoreCase(const void* a, const void* b)
{
    return VStringList::compareIgnoreCase(static_cast<const VString*>(a),
                                          static_cast<const VString*>(b));
}

} // namespace

VStringList::VStringList() : m_separator("\n") {}

VStringList::VStringList(const VString& text) : m_separator("\n")
{
    setText(text);
}

VStringList::VStringList(int capacity) : m_separator("\n")
{
    if (capacity > 0)
        m_entries.setCapacity(capacity, 0);
}

VStringList::VStringList(const VStringList& other) : m_separator("\n")
{
    assign(other);
}

VStringList::~VStringList() = default;

VStringList& VStringList::operator=(const VStringList& other)
{
    assign(other);
    return *this;
}

void VStringList::assign(const VStringList& other)
{
    if (&other == this)
        return;
    m_entries.clear();
    const int count = other.getCount();
    if (count == 0)
        return;
    m_entries.setCapacity(count, 0);
    for (int i = 0; i < count; ++i)
        m_entries.add(other[i]);
}

void VStringList::setCapacity(int n)
{
    if (n > getCount())
        m_entries.setCapacity(n, 1);
}

void VStringList::clear(int capacity)
{
    if (capacity >= 0)
        m_entries.clear(capacity);
    else
        m_entries.clear();
}

void VStringList::add(const VString& text)
{
    m_entries.add(text);
}

void VStringList::add(const VStringList& other)
{
    // Taken before growing, so that adding a list to itself appends each entry once.
    const int count = other.getCount();
    if (count == 0)
        return;
    m_entries.setCapacity(getCount() + count, 1);
    for (int i = 0; i < count; ++i)
        m_entries.add(other[i]);
}

int VStringList::addIfNotExists(const VString& text, int ignoreCase)
{
    if (contains(text, ignoreCase))
        return 0;
    m_entries.add(text);
    return 1;
}

void VStringList::insertSorted(const VString& text, int ignoreCase, int allowDuplicates)
{
    int low = 0;
    int high = getCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        const VString& entry = m_entries[middle];
        const int order =
            ignoreCase ? text.compareWith(entry, 1) : (text < entry ? -1 : (text > entry ? 1 : 0));
        if (order == 0) {
            if (!allowDuplicates)
                return;
            low = middle;
            break;
        }
        if (order > 0)
            low = middle + 1;
        else
            high = middle;
    }
    m_entries.insert(low, text);
}

int VStringList::indexOf(const VString& text) const
{
    return m_entries.indexOf(text);
}

int VStringList::indexOfIgnoreCase(const VString& text) const
{
    for (int i = 0; i < getCount(); ++i) {
        if (m_entries[i].equalsIgnoreCase(text))
            return i;
    }
    return -1;
}

int VStringList::contains(const VString& text, int ignoreCase) const
{
    return (ignoreCase ? indexOfIgnoreCase(text) : indexOf(text)) >= 0 ? 1 : 0;
}

int VStringList::remove(const VString& text, int ignoreCase)
{
    // A copy: text may be one of the entries, which removal overwrites.
    const VString target(text);
    int removed = 0;
    for (int i = getCount() - 1; i >= 0; --i) {
        if (sameText(m_entries[i], target, ignoreCase)) {
            m_entries.remove(i, 1);
            removed = 1;
        }
    }
    return removed;
}

int VStringList::equals(const VStringList& other) const
{
    if (getCount() != other.getCount())
        return 0;
    for (int i = 0; i < getCount(); ++i) {
        if (m_entries[i] != other[i])
            return 0;
    }
    return 1;
}

int VStringList::equalsIgnoreCase(const VStringList& other) const
{
    if (getCount() != other.getCount())
        return 0;
    for (int i = 0; i < getCount(); ++i) {
        if (!m_entries[i].equalsIgnoreCase(other[i]))
            return 0;
    }
    return 1;
}

VStringList& VStringList::sort(int ignoreCase)
{
    if (ignoreCase)
        m_entries.sort(&compareSlotsIgnoreCase);
    else
        m_entries.sort(&VListCompare<VString>::compare);
    return *this;
}

int VStringList::compare(const VString* a, const VString* b)
{
    return a->compareWith(*b, 0);
}

int VStringList::compareIgnoreCase(const VString* a, const VString* b)
{
    return a->compareWith(*b, 1);
}

void VStringList::setText(const VString& text)
{
    setText(text.c_str(), text.length());
}

void VStringList::setText(const char* data, int length)
{
    m_entries.clear();
    char carry = 0;
    append(data, length, carry);
}

void VStringList::addLine(const char* begin, const char* end, char& carry)
{
    if (carry != 0) {
        m_entries[getCount() - 1].append(begin, static_cast<int>(end - begin));
        carry = 0;
    } else {
        m_entries.add(makeEntry(begin, end));
    }
}

void VStringList::append(const char* data, int length, char& carry)
{
    if (data == nullptr || length == 0)
        return;
    if (length < 0 && data[0] == '\0')
        return;
    // A NUL ends the text: nothing after it is looked at.
    const int size = length < 0 ? static_cast<int>(std::strlen(data))
                                : vstrlen(data, length);

    int pos = 0;
    if (carry == '\r') {
        if (size > 0 && data[0] == '\n')
            pos = 1; // the second half of a CR LF split between chunks
        // A CR not followed by LF ended its line too: what follows is a new entry, never a
        // continuation of the line before the CR.
        carry = 0;
    } else if (carry == '\n' || getCount() == 0) {
        carry = 0;
    }
    if (pos >= size) {
        carry = 0;
        return;
    }

    // Per byte of a loaded file: allocations happen once per line only.
    int lineStart = pos;
    for (; pos < size; ++pos) {
        const char c = data[pos];
        if (c != '\r' && c != '\n')
            continue;
        addLine(data + lineStart, data + pos, carry);
        if (c == '\r' && pos + 1 < size && data[pos + 1] == '\n')
            ++pos;
        lineStart = pos + 1;
    }
    if (lineStart < size)
        addLine(data + lineStart, data + size, carry);
    carry = data[size - 1];
}

void VStringList::explodeFrom(const VString& text, char separator)
{
    m_entries.clear();
    const char* piece = text.c_str();
    const char* end = piece + text.length();
    while (const void* hit = std::memchr(piece, separator, static_cast<size_t>(end - piece))) {
        const char* at = static_cast<const char*>(hit);
        m_entries.add(makeEntry(piece, at));
        piece = at + 1;
    }
    if (piece < end)
        m_entries.add(makeEntry(piece, end));
}

int VStringList::getTextLen(int extra) const
{
    int total = 0;
    for (int i = 0; i < getCount(); ++i)
        total += m_entries[i].length() + extra;
    return total;
}

VString VStringList::join(const VString& separator, bool trailing) const
{
    const int count = getCount();
    if (count == 0)
        return VString();
    const int separatorLength = separator.length();
    const int total = getTextLen(separatorLength) - (trailing ? 0 : separatorLength);
    // Every byte is written once into a block sized up front.
    std::string joined;
    joined.reserve(static_cast<size_t>(total));
    for (int i = 0; i < count; ++i) {
        joined.append(m_entries[i].c_str(), static_cast<size_t>(m_entries[i].length()));
        if (trailing || i + 1 < count)
            joined.append(separator.c_str(), static_cast<size_t>(separatorLength));
    }
    return VString(joined.data(), static_cast<int>(joined.size()));
}

VString VStringList::getText() const
{
    return join(m_separator, true);
}

VString VStringList::explode(VString separator) const
{
    return join(separator, false);
}

void VStringList::parseCommandLine(const VString& commandLine)
{
    m_entries.clear();
    setCapacity(20);
    std::string argument;
    bool quoted = false;
    for (const char* p = commandLine.c_str(); *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!quoted && c <= 32) {
            if (!argument.empty()) {
                m_entries.add(VString(argument.data(), static_cast<int>(argument.size())));
                argument.clear();
            }
        } else if (c == '"') {
            // No escape exists: a quote only toggles and never becomes part of an argument.
            quoted = !quoted;
        } else {
            argument += static_cast<char>(c);
        }
    }
    if (!argument.empty())
        m_entries.add(VString(argument.data(), static_cast<int>(argument.size())));
}

char VStringList::escape(char c)
{
    switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return c;
    }
}

bool VStringList::toDoubleZeroTerminatedList(VMemBlock<char>& block,
                                             const char* emptyMarker) const
{
    static const char nul = '\0';
    const int markerSize = emptyMarker ? vstrlen(emptyMarker) + 1 : 0;
    // Stop at the first failed append: carrying on would report a block with holes as good.
    for (int i = 0; i < getCount(); ++i) {
        const VString& entry = m_entries[i];
        const int ok = entry.isEmpty() ? block.append(emptyMarker, markerSize)
                                       : block.append(entry.c_str(), entry.length() + 1);
        if (!ok)
            return false;
    }
    if (block.getCount() == 0 && !block.append(&nul, 1))
        return false;
    return block.append(&nul, 1) != 0;
}

int VStringList::fromDoubleZeroTerminatedList(const VMemBlock<char>& block,
                                              const char* emptyMarker)
{
    m_entries.clear();
    const char* data = block.getData();
    const int size = block.getCount();
    if (size < 2 || data[size - 1] != '\0' || data[size - 2] != '\0')
        return 0;
    // A block of two NULs reads as one empty entry: the first text is always read.
    int pos = 0;
    do {
        const int length = vstrlen(data + pos, size - pos);
        const VString text = makeEntry(data + pos, data + pos + length);
        m_entries.add(emptyMarker && text == emptyMarker ? VString() : text);
        pos += length + 1;
    } while (pos < size - 1);
    return 1;
}

int VStringList::loadFromFile(const VString& path)
{
    int size = 0;
    std::unique_ptr<void, void (*)(void*)> file(getMemoryMappedFile(path, size),
                                                &freeMemoryMappedFile);
    if (!file)
        return 0;
    m_entries.clear();
    char carry = 0;
    append(static_cast<const char*>(file.get()), size, carry);
    return 1;
}

int VStringList::loadFromStream(VInputStream& stream)
{
    m_entries.clear();
    char carry = 0;
    char chunk[4096];
    for (;;) {
        const int n = stream.read(chunk, static_cast<int>(sizeof chunk));
        if (n == 0)
            return 1;
        if (n < 0)
            return 0;
        append(chunk, n, carry);
        // The text ends at a NUL, as for a whole file: later chunks would otherwise be glued
        // onto the line cut short by it.
        if (std::memchr(chunk, '\0', static_cast<size_t>(n)))
            return 1;
    }
}

int VStringList::saveToFile(const VString& path, int append)
{
    VFileOutputStream file(path);
    if (!file.open(append != 0))
        return 0;
    const int written = saveToStream(file);
    // Buffered bytes reach the disk only on closing; a full disk must not look like success.
    const int closed = file.close();
    return written && closed ? 1 : 0;
}

int VStringList::saveToStream(VOutputStream& stream) const
{
    // The stream's own line end comes back whatever happens, also when a write throws.
    struct LineEndRestore {
        VOutputStream& stream;
        VString saved;
        ~LineEndRestore() { stream.setLineEnd(saved); }
    } restore{stream, stream.getLineEnd()};
    stream.setLineEnd(m_separator);
    for (int i = 0; i < getCount(); ++i) {
        if (!stream.writeLine(m_entries[i]))
            return 0;
    }
    return 1;
}

} // namespace Vesk
