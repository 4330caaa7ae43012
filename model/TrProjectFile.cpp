// The project file: reading a loaded INI document into the project and its presets, and
// writing them back. Sections, keys and value forms are the file format every saved project
// depends on; readers never rely on the order of sections or keys.
#include "model/TrProjectFile.h"

#include "base/vinifile.h"

using Vesk::VIniFile;
using Vesk::VIniSection;
using Vesk::VString;

namespace Tr {

bool CopyIniSection(const VIniFile& from, VIniFile& to, const VString& name)
{
    const VIniSection& source = from.getSection(name);
    if (source.getCount() == 0)
        return false;
    VIniSection& target = to.getSection(name, 1);
    for (VIniSection::Map::ConstIterator it(source.getValues()); it.getElement(); it.next())
        target.setValue(it.getElement()->key, it.getElement()->value);
    return true;
}

bool IsAlwaysOnPresetName(const VString& name)
{
    const VString trimmed = name.trim();
    return trimmed.equalsIgnoreCase("(always active)") || trimmed.equalsIgnoreCase("[always active]");
}

VString EncodeProjectText(const VString& text)
{
    const char* p = text.c_str();
    bool needed = p[0] == '\\';
    for (; !needed && *p; ++p)
        needed = *p == '\n' || *p == '\r';
    if (!needed)
        return text;
    return "\\" + text.escape(false, false);
}

VString DecodeProjectText(const VString& stored)
{
    if (stored.length() == 0 || stored[0] != '\\')
        return stored;
    return stored.substr(1).unescape();
}

VString OneLineText(const VString& text)
{
    if (text.indexOf('\n', 0) < 0 && text.indexOf('\r', 0) < 0)
        return text;
    return text.replaceAll("\n", " ", false).replaceAll("\r", " ", false);
}

}  // namespace Tr
