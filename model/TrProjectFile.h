// The project file (".vqxp"): its sections, the messages of loading and saving it, and the
// one-line forms of the values it stores. The reader and writer are members of the project and
// the preset (TPresetHandler::LoadFromIni, SaveToIni, TTransList::LoadFromIniSection,
// SaveToIni); the master object and the facade call them.
#pragma once

#include "base/vstring.h"

namespace Tr {

// Sections and keys of the project file.
constexpr const char* ProjectSection = "Project";
constexpr const char* PresetSectionPrefix = "Preset.";
constexpr const char* SecuritySection = "Security";
constexpr const char* ProjectVersionKey = "Version";
// The version every save writes.
constexpr int ProjectFileVersion = 2;

constexpr const char* SProjectNotCompatible =
    "This project file is not compatible with this version of Zintra. \n"
    "Please try to get an updated project file.";
constexpr const char* SProjectLaterVersion =
    "This project file was created with a later version of Zintra.\n"
    "    The file will be loaded, but newer features will be ignored.\n"
    "    Also, you may see error messages for specific translators that are not supported.\n"
    "    Be careful when saving this project file, as some of the newer features will be lost "
    "when saving.\n";
constexpr const char* SFErrorLoadingProject = "ERROR loading project file: '%s'";
constexpr const char* SProjectIncompatibleFormat =
    "This project file is incompatible with this version of Zintra.\n"
    "Please update Zintra in order use this project file.";
constexpr const char* SErrorReadingFile = "Error reading file: ";
constexpr const char* SErrorSavingProject = "Error saving project to file.";

// Action texts and option strings can hold line breaks (strings inside them carry their own
// length). A line break in an INI value would end the line and cut the text, so such a text is
// stored as a backslash followed by its escaped form (VString::escape); no stored action text
// or option string of any version begins with a backslash, so every other text is stored as
// it is and older files read unchanged. A text that itself begins with a backslash is escaped
// too, so that reading it back gives the same text.
Vesk::VString EncodeProjectText(const Vesk::VString& text);
Vesk::VString DecodeProjectText(const Vesk::VString& stored);

// Names and other raw one-line values: each CR and LF becomes a blank (a name is one line).
Vesk::VString OneLineText(const Vesk::VString& text);

}  // namespace Tr
