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
    if (size > 4096)
        return 0;
    VIniFile ini;
    ini.load(VStringList(VString(reinterpret_cast<const char*>(data), static_cast<int>(size))));

    TPresetHandler first(&params(), nullptr);
    try {
        first.LoadFromIni(ini, nullptr, 0, 0);
    } catch (const Tr::Exception&) {
        return 0;  // no version: nothing more to compare
    }
    const int version = first.getVersion();
    VStringList written = savedLines(first);
    // A file of a later version can name a preset "[always active]" without making it always
    // active, which a version 2 file cannot say: its first save may change that once.
    if (version >= 3)
        written = roundTrip(written);
    const VStringList rewritten = roundTrip(written);

    check(rewritten.getCount() == written.getCount());
    for (int i = 0; i < written.getCount(); ++i)
        check(rewritten[i].equals(written[i]));
    return 0;
}
