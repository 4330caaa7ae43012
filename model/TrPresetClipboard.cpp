// The clipboard form of a preset: its project-file section as key=value lines. Kept apart from
// the preset's other operations because it rests on the project file's section reader and
// writer.
#include "base/vinifile.h"
#include "base/vstringlist.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"

using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

void TTransList::ExportToStrings(VStringList& lines)
{
    Vesk::VIniFile ini;
    const VString section("dummy");
    SaveToIni(ini, section);
    lines.clear();
    ini.getSection(section, lines);
}

bool TTransList::ImportFromStrings(const Vesk::VIniSection& section, TranslatorLoadParams& params, int activate)
{
    LoadFromIniSection(section, params, 2, activate);
    return GetCount() > 0 || m_name.isNotEmpty() || m_defaultInPorts.getCount() > 0 ||
           m_defaultOutPorts.getCount() > 0 || m_comments.isNotEmpty();
}

int TPresetHandler::InsertPresetFromExportedStrings(int index, const VStringList& lines,
                                                   Vesk::ErrorMessageCallback* sink, int activate)
{
    TTransList* preset;
    int result;
    {
        TStructureWriteLock lock(this);
        preset = CreatePreset(index);
        TranslatorLoadParams params(sink);
        const Vesk::VIniSection section(lines);
        result = preset->ImportFromStrings(section, params, activate) ? 1 : 0;
    }
    // Renaming and removing tell listeners, so they follow the lock.
    if (!result) {
        DelPreset(preset);
        return 0;
    }
    MakeUniqueName(preset);
    FireProjectPresetListChanged();
    return 1;
}

}  // namespace Tr
