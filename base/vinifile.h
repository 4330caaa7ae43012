// VIniFile: the INI text of project, settings and device files. Sections and keys are kept in
// ordered maps and written back sorted; saving goes through a temporary file that replaces the
// target in one step. The reader refuses XML and JSON content so callers can report it.
#pragma once

#include "base/vmap.h"
#include "base/vstring.h"
#include "base/vstringlist.h"

namespace Vesk {

class VInputStream;
class VOutputStream;

// One section: keys and text values in byte-wise key order. Keys given to any operation are
// trimmed of blanks (bytes 0x01-0x20) and must be valid (getTrimmedKeyName); an invalid key
// makes getters return their default or 0 and setters do nothing.
// Threading: none; one thread at a time.
class VIniSection {
public:
    using Map = VMap<VString, VString>;

    VIniSection() = default;
    // Every line passed to addIniLine, the last value of a duplicate key winning.
    explicit VIniSection(const VStringList& lines);

    bool operator==(const VIniSection& other) const { return values == other.values; }
    bool operator!=(const VIniSection& other) const { return !(values == other.values); }

    // Every line passed to addIniLine; the number of lines that stored a value.
    int add(const VStringList& lines, int overwrite);
    // Parses one data line "key=value". With overwrite the value is stored (1); without it only
    // a new key is stored (1) and an existing one gives 0. Comments and invalid lines give 0.
    int addIniLine(const VString& line, int overwrite);

    int getValue(const VString& key, VString& result) const;
    VString getValue(const VString& key) const;
    int hasValue(const VString& key) const;
    int deleteValue(const VString& key);
    int setValue(const VString& key, const VString& value);
    int setIntValue(const VString& key, int value);
    int setBoolValue(const VString& key, int value);
    int getIntValue(const VString& key, int defaultValue) const;
    int getBoolValue(const VString& key, int defaultValue) const;

    int getCount() const { return values.getCount(); }
    const Map& getValues() const { return values; }

    void compact() { values.compact(); }

    static int getTrimmedKeyName(const VString& name, VString& result);
    // From start, blanks skipped, the first byte decides: 0 F N f n false, 1 T Y t y true.
    static int parseBoolValue(const VString& text, int start, int& result);
    // From start, blanks skipped: an optional '-' and decimal digits up to a blank or the end.
    static int parseIntValue(const VString& text, int start, int& result);

private:
    friend class VIniFile;
    int addLine(const char* line, int overwrite);

    Map values;
};

// An INI document: a header written before the first section, and named sections in
// byte-wise order. Section names given to any operation are trimmed and must be valid
// (getTrimmedSectionName). Only sections with keys are written.
// Threading: none; a document is used by one thread at a time.
class VIniFile {
public:
    // Load flags.
    enum { KeepFirstValue = 1, Merge = 2 };

    VIniFile() = default;
    explicit VIniFile(const VString& fileName) : fileName(fileName) {}

    // The path load() and save() use; empty for a document built in memory.
    const VString& getFileName() const { return fileName; }
    // Empties the document: sections, header and the XML and JSON flags; the file name stays.
    void clear() { reset(); }

    // Reads the document's own file; 1 when it was read as INI, 0 when it cannot be read or
    // holds XML or JSON (see isXML, isJSON).
    int load(int flags = 0);
    int load(const VStringList& lines, int flags = 0);
    int load(VInputStream& stream, int flags = 0);
    int isXML() const { return xmlFlag; }
    int isJSON() const { return jsonFlag; }

    // Replaces the document's file through a temporary file; on any failure the old file is
    // left as it was and the result is 0.
    int save();
    int save(VOutputStream& stream) const;
    // Appends the lines to list (emptied first when clear is set), leaving out the section
    // named skipSection ignoring ASCII case.
    void save(VStringList& list, int clear, const VString& skipSection) const;
    VStringList saveToStringList() const;

    void setFileHeader(const VString& text) { header = text; }

    int getCountOfSections() const { return sections.getCount(); }
    void getNamesOfSections(VStringList& list) const;
    int hasSection(const VString& name) const;
    // The section of name, created when missing and create is set. A missing section or an
    // invalid name gives a scratch section owned by this document and emptied on every such
    // call: writing into it changes nothing else.
    VIniSection& getSection(const VString& name, int create, int* found = nullptr);
    // Read-only lookup; a missing section gives the shared empty section.
    const VIniSection& getSection(const VString& name, int* found = nullptr) const;
    int getSection(const VString& name, VStringList& lines) const;
    int getSection(const VString& name, VStringList& keys, VStringList& values) const;
    int getKeysOfSection(const VString& name, VStringList& keys) const;
    int deleteSection(const VString& name);

    int hasValue(const VString& section, const VString& key) const;
    int deleteValue(const VString& section, const VString& key);
    VString getString(const VString& section, const VString& key,
                      const VString& defaultValue = VString()) const;
    void setString(const VString& section, const VString& key, const VString& value);
    void setStringOrDeleteIfEmpty(const VString& section, const VString& key,
                                  const VString& value);
    int getInteger(const VString& section, const VString& key, int defaultValue) const;
    void setInteger(const VString& section, const VString& key, int value);
    int getBool(const VString& section, const VString& key, int defaultValue) const;
    void setBool(const VString& section, const VString& key, int value);

    void compact();

    // Same sections with the same keys and values; header and file name are not compared.
    bool operator==(const VIniFile& other) const { return sections == other.sections; }
    bool operator!=(const VIniFile& other) const { return !(*this == other); }

    static int detectXML(const VStringList& lines);
    static int detectJSON(const VStringList& lines);
    // The section name of a header line "[name]", or the empty text.
    static VString parseSectionName(const VString& line);
    static int getTrimmedSectionName(const VString& name, VString& result);

    // The empty section handed out for missing sections; nobody can write into it.
    static const VIniSection& emptySection();

private:
    using SectionMap = VMap<VString, VIniSection>;

    void reset();
    template <class Lines>
    int loadLines(Lines& lines, int flags);
    const VIniSection* findSection(const VString& name) const;

    VString fileName;
    VString header;
    SectionMap sections;
    VIniSection scratch;
    int xmlFlag = 0;
    int jsonFlag = 0;
};

}  // namespace Vesk
