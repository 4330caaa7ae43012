// Fuzz target for the project file: arbitrary text is read as an INI document and loaded into
// a project. Beyond the sanitizers it checks that a loaded project writes a file which loads
// into a project that writes exactly the same file again (the routes, aliases and serial
// devices it names live in process-wide registries and are compared through that file too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "model/TrParams.h"
#include "model/TrProject.h"
#include "model/TrUnit.h"
#include "system/exception.h"

using namespace Tr;
using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VStringList;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

TGlobalTranslateParams& params()
{
    static TGlobalTranslateParams p;
    return p;
}

// Well-formed UTF-8: no stray, overlong or truncated sequences, no surrogates, nothing past
// U+10FFFF.
bool isUtf8(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size;) {
        const uint8_t lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t code;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(extra) >= size)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const uint8_t next = data[i + static_cast<size_t>(k)];
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

VStringList savedLines(TPresetHandler& project)
{
    VIniFile ini;
    project.SaveToIni(ini, nullptr, 1);
    return ini.saveToStringList();
}

// The saved lines loaded into a fresh project and saved again.
VStringList roundTrip(const VStringList& lines)
{
    VIniFile ini;
    ini.load(lines);
    TPresetHandler project(&params(), nullptr);
    project.LoadFromIni(ini, nullptr, 0, 0);
    return savedLines(project);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Room for a project of several presets, as max_len in CMakeLists.txt gives it.
    if (size > 1 << 15)
        return 0;
    VIniFile ini;
    ini.load(VStringList(VString(reinterpret_cast<const char*>(data), static_cast<int>(size))));

    TPresetHandler first(&params(), nullptr);
    try {
        first.LoadFromIni(ini, nullptr, 0, 0);
    } catch (const Tr::Exception&) {
        return 0;  // no version: nothing more to compare
    }
    // Properties, routes and serial ports are stored as XML, whose writer cannot carry bytes
    // that are no UTF-8 characters: such input is only loaded and saved, not compared.
    if (!isUtf8(data, size)) {
        savedLines(first);
        return 0;
    }
    const int version = first.getVersion();
    VStringList written = savedLines(first);
    // Two kinds of file can mean something a version 2 file cannot say, so their first save
    // may change it once: a later version can name a preset "[always active]" without making
    // it always active, and a version 0 file sets the stop and pass-through flags from keys of
    // their own after the options, whose kept unreadable tail may hold those tags again.
    if (version >= 3 || version <= 0)
        written = roundTrip(written);
    const VStringList rewritten = roundTrip(written);

    check(rewritten.getCount() == written.getCount());
    for (int i = 0; i < written.getCount(); ++i)
        check(rewritten[i].equals(written[i]));
    return 0;
}
