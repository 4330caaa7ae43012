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
    {
        // Writing the section records the stored activation, which other threads read under
        // the lock for reading.
        TStructureWriteLock lock(m_project, TStructureWriteLock::stateBeside);
        SaveToIni(ini, section);
    }
    lines.clear();
    ini.getSection(section, lines);
}

bool TTransList::hasImportedContent() const
{
    return GetCount() > 0 || m_name.isNotEmpty() || m_defaultInPorts.getCount() > 0 ||
           m_defaultOutPorts.getCount() > 0 || m_comments.isNotEmpty();
}

bool TTransList::ImportFromStrings(const Vesk::VIniSection& section, TranslatorLoadParams& params, int activate)
{
    bool cleared = false;
    bool content;
    {
        TStructureWriteLock lock(m_project);
        readIniSection(section, params, 2, cleared);
        content = hasImportedContent();
    }
    applyLoadedSection(activate, cleared);
    return content;
}

int TPresetHandler::InsertPresetFromExportedStrings(int index, const VStringList& lines,
                                                   Vesk::ErrorMessageCallback* sink, int activate)
{
    TTransList* preset;
    int result;
    bool cleared = false;
    {
        TStructureWriteLock lock(this);
        preset = CreatePreset(index);
        // Pinned while it is used after the lock: an edit meanwhile may delete it.
        preset->pin();
        TranslatorLoadParams params(sink);
        const Vesk::VIniSection section(lines);
        preset->readIniSection(section, params, 2, cleared);
        result = preset->hasImportedContent() ? 1 : 0;
    }
    // Ports are requested and released only after the lock is released: closing a port waits
    // for a delivery that may be waiting for the lock. Renaming and removing tell listeners,
    // so they follow the lock too.
    preset->applyLoadedSection(activate, cleared);
    if (!result)
        DelPreset(preset);
    else
        MakeUniqueName(preset);
    preset->unpin();
    if (!result)
        return 0;
    FireProjectPresetListChanged();
    return 1;
}

}  // namespace Tr
