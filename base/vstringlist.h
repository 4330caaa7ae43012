// VStringList: the list of texts used across the library: the lines of INI files read from
// disk or streams, command-line arguments, device and port names, collected messages, and the
// double-NUL-terminated blocks of the single-instance hand-over.
#pragma once

#include "base/vlist.h"
#include "base/vstring.h"

namespace Vesk {

template <typename T> class VMemBlock;
class VInputStream;
class VOutputStream;

// Entries are VString values (possibly empty) in a VList that grows as VList::add does. The
// separator is "\n" after every constructor and is written after each entry by getText and
// used as the line end when saving; copying a list copies its entries only.
// Not synchronised: a list belongs to one thread at a time; callers lock.
class VStringList {
public:
    VStringList();
    explicit VStringList(const VString& text);
    explicit VStringList(int capacity);
    VStringList(const VStringList& other);
    virtual ~VStringList();

    VStringList& operator=(const VStringList& other);
    void assign(const VStringList& other);

    int getCount() const { return m_entries.getCount(); }
    int getCapacity() const { return m_entries.getCapacity(); }
    const VString& operator[](int index) const { return m_entries[index]; }
    VString& operator[](int index) { return m_entries[index]; }

    void setCapacity(int n);
    void clear(int capacity = -1);

    void add(const VString& text);
    void add(const VStringList& other);
    int addIfNotExists(const VString& text, int ignoreCase);
    void insertSorted(const VString& text, int ignoreCase, int allowDuplicates);

    int indexOf(const VString& text) const;
    int indexOfIgnoreCase(const VString& text) const;
    int contains(const VString& text, int ignoreCase) const;
    int remove(const VString& text, int ignoreCase);
    int equals(const VStringList& other) const;
    int equalsIgnoreCase(const VStringList& other) const;
    VStringList& sort(int ignoreCase);
    static int compare(const VString* a, const VString* b);
    static int compareIgnoreCase(const VString* a, const VString* b);

    void setText(const VString& text);
    void setText(const char* data, int length);
    void append(const char* data, int length, char& carry);
    void explodeFrom(const VString& text, char separator);
    VString getText() const;
    int getTextLen(int extra) const;
    VString explode(VString separator) const;
    void parseCommandLine(const VString& commandLine);
    static char escape(char c);

    bool toDoubleZeroTerminatedList(VMemBlock<char>& block, const char* emptyMarker) const;
    int fromDoubleZeroTerminatedList(const VMemBlock<char>& block, const char* emptyMarker);

    int loadFromFile(const VString& path);
    int loadFromStream(VInputStream& stream);
    int saveToFile(const VString& path, int append);
    int saveToStream(VOutputStream& stream) const;

private:
    VList<VString> m_entries;

protected:
    // Written after each entry; a derived list may set its own.
    VString m_separator;

private:
    // The entries with the separator after each one, or only between them.
    VString join(const VString& separator, bool trailing) const;
    void addLine(const char* begin, const char* end, char& carry);
};

} // namespace Vesk
