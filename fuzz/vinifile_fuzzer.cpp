// Fuzz target for the INI reader: arbitrary bytes are split into lines and loaded. Beyond the
// sanitizers it checks that both writers agree and that whatever was read writes out as text
// that reads back to the same document and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/vinifile.h"
#include "base/vstream.h"
#include "base/vstring.h"
#include "base/vstringlist.h"

using namespace Vesk;

namespace {

void check(bool condition) {
    if (!condition)
        abort();
}

VString writtenText(const VIniFile& ini) {
    VMemOutputStream out;
    check(ini.save(out) == 1);
    return out.GetText();
}

// The list writer with LF after every entry gives the stream writer's bytes.
VString joinedList(const VIniFile& ini) {
    VStringList list = ini.saveToStringList();
    VString text;
    for (int i = 0; i < list.getCount(); ++i) {
        text += list[i];
        text += '\n';
    }
    return text;
}

void exerciseLineHelpers(const VStringList& lines) {
    VIniSection section;
    for (int i = 0; i < lines.getCount() && i < 64; ++i) {
        const VString& line = lines[i];
        VString name;
        VIniFile::parseSectionName(line);
        VIniFile::getTrimmedSectionName(line, name);
        VIniSection::getTrimmedKeyName(line, name);
        section.addIniLine(line, i & 1);
        int value;
        VIniSection::parseIntValue(line, i % 5, value);
        VIniSection::parseBoolValue(line, i % 3, value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    VStringList lines;
    lines.setText(reinterpret_cast<const char*>(data), static_cast<int>(size));
    exerciseLineHelpers(lines);

    VIniFile ini;
    const int loaded = ini.load(lines, size & 1 ? VIniFile::KeepFirstValue : 0);
    check(loaded == (ini.isXML() || ini.isJSON() ? 0 : 1));
    if (!loaded)
        return 0;

    const VString text = writtenText(ini);
    check(joinedList(ini) == text);

    VStringList names;
    ini.getNamesOfSections(names);
    const VIniFile& constIni = ini;
    int written = 0;
    VString firstWritten;
    for (int i = 0; i < names.getCount(); ++i) {
        if (constIni.getSection(names[i]).getCount() == 0)
            continue;
        if (written++ == 0)
            firstWritten = names[i];
    }

    VIniFile back;
    if (!back.load(VStringList(text))) {
        // A first written section whose name holds '{' makes the reader take the text for
        // JSON (a rule kept for the files the system reads); everything else must read back.
        check(back.isJSON() && firstWritten.indexOf('{', 0) >= 0);
        return 0;
    }
    check(back.getCountOfSections() == written);
    check(writtenText(back) == text);
    return 0;
}
