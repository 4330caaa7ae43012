// The project file: reading a loaded INI document into the project and its presets, and
// writing them back. Sections, keys and value forms are the file format every saved project
// depends on; readers never rely on the order of sections or keys.
#include "model/TrProjectFile.h"

#include <cstring>

#include "base/vinifile.h"
#include "base/vxml.h"
#include "midi/MidiAlias.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiRouter.h"
#include "midi/device_lists.h"
#include "midi/serialmidi.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "model/qx_projectsigner.h"
#include "system/errormessages.h"
#include "system/exception.h"

using Vesk::ErrorMessageCallback;
using Vesk::VIniFile;
using Vesk::VIniSection;
using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

namespace {

// The project properties with keys of their own in "Project"; every other property goes into
// the "Properties" element.
const char* const AuthorKeys[] = {"Author", "AuthorContact", "AuthorWWW", "AuthorCopyright"};
const char* const CommentsKey = "Comments";
const char* const PropertiesKey = "Properties";
const char* const AppleScriptKey = "AppleScript";
const char* const DefaultInPortsKey = "DefaultInPorts";
const char* const DefaultOutPortsKey = "DefaultOutPorts";

bool isOwnKeyProperty(const VString& key)
{
    if (key.equals(CommentsKey))
        return true;
    for (const char* author : AuthorKeys) {
        if (key.equals(author))
            return true;
    }
    return false;
}

VString numbered(const char* key, int n)
{
    return VString(key) + VString::fromInt(n);
}

// The values of the four keys of one translator in a preset section, pointing into the section
// (which outlives them): a load collects thousands, and copies would only count references up
// and down. A missing key has no value.
struct TranslatorKeys {
    const VString* name = nullptr;
    const VString* incoming = nullptr;
    const VString* outgoing = nullptr;
    const VString* options = nullptr;

    static const VString& text(const VString* value) { return value ? *value : VString::empty; }

    bool isEmpty() const
    {
        return text(name).isEmpty() && text(incoming).isEmpty() && text(outgoing).isEmpty() &&
               text(options).isEmpty();
    }
    // What a list of them needs; the lists here are only ever indexed.
    bool operator==(const TranslatorKeys& other) const
    {
        return text(name) == text(other.name) && text(incoming) == text(other.incoming) &&
               text(outgoing) == text(other.outgoing) && text(options) == text(other.options);
    }
    bool operator<(const TranslatorKeys& other) const { return text(name) < text(other.name); }
    bool operator>(const TranslatorKeys& other) const { return text(name) > text(other.name); }
};

// The number after prefix when key is prefix followed by a decimal number written as fromInt
// writes it (no sign, no leading zero), below limit; else -1.
int keyNumber(const char* key, const char* prefix, int prefixLength, int limit)
{
    if (std::strncmp(key, prefix, static_cast<size_t>(prefixLength)) != 0)
        return -1;
    const char* digits = key + prefixLength;
    if (digits[0] < '0' || digits[0] > '9' || (digits[0] == '0' && digits[1] != 0))
        return -1;
    long long n = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (*p - '0');
        if (n >= limit)
            return -1;
    }
    return static_cast<int>(n);
}

// The translator keys of a section by number, in one walk over its keys: a section holds
// four keys per translator, and looking each one up by a built name costs more than the
// rest of reading it. Numbers run consecutively from 0, so none can reach the key count.
void collectTranslatorKeys(const VIniSection& section, Vesk::VList<TranslatorKeys>& out)
{
    static const struct {
        const char* prefix;
        int length;
        const VString* TranslatorKeys::*field;
    } fields[] = {{"Name", 4, &TranslatorKeys::name},
                  {"Incoming", 8, &TranslatorKeys::incoming},
                  {"Outgoing", 8, &TranslatorKeys::outgoing},
                  {"Options", 7, &TranslatorKeys::options}};
    const int limit = section.getCount();
    // Room for all at once: four keys per translator, and a few of the preset's own.
    if (out.getCapacity() < limit / 4 + 1)
        out.setCapacity(limit / 4 + 1, 1);
    for (VIniSection::Map::ConstIterator it(section.getValues()); it.getElement(); it.next()) {
        const char* key = it.getElement()->key.c_str();
        // The first two characters tell which prefix alone can match: one comparison per key
        // instead of one per prefix tried.
        int which = -1;
        switch (key[0]) {
        case 'N':
            which = 0;
            break;
        case 'I':
            which = 1;
            break;
        case 'O':
            which = key[1] == 'u' ? 2 : key[1] == 'p' ? 3 : -1;
            break;
        default:
            break;
        }
        if (which < 0)
            continue;
        const auto& field = fields[which];
        const int n = keyNumber(key, field.prefix, field.length, limit);
        if (n < 0)
            continue;
        while (out.getCount() <= n)
            out.add(TranslatorKeys());
        out[n].*field.field = &it.getElement()->value;
    }
}

// A translator is written unless it holds nothing a load could give back: no trigger of a
// known kind, no rules and no kept option text. A trigger kept as a placeholder counts as
// content: dropping it would lose the very text the placeholder keeps for saving.
bool isWritten(TTransMsg* translator)
{
    if (!translator->IsEmpty())
        return true;
    return dynamic_cast<TTransUnknownAction*>(translator->GetInAction()) != nullptr;
}

void readProperties(const VString& text, Vesk::VMap<VString, VString>& properties)
{
    Vesk::XmlDocument document;
    // A value is read back as it was written, blanks at its ends included (the writer has
    // always written them; the trimming reader lost them). Blanks between elements become text
    // elements, which have no key and are skipped.
    document.setPreserveWhiteSpace(true);
    document.setInputText(text);
    VXmlElement* root = document.getDocumentElement(false);
    if (root == nullptr)
        return;
    for (VXmlElement* child = root->getChildElement(0); child; child = child->getNextElement()) {
        const VString key = child->getStringAttribute("Key");
        const VString value = child->getAllSubText();
        if (key.isEmpty() || value.isEmpty())
            continue;
        int added = 0;
        properties.getElementOrAdd(key, added)->value = value;
    }
    delete root;
}

// The free properties as one line of XML; empty when none has a value.
VString writeProperties(const Vesk::VMap<VString, VString>& properties)
{
    VXmlElement root(VString("Properties"));
    bool any = false;
    for (Vesk::VMap<VString, VString>::ConstIterator it(properties); it.getElement(); it.next()) {
        const VString& key = it.getElement()->key;
        const VString& value = it.getElement()->value;
        if (value.isEmpty() || isOwnKeyProperty(key))
            continue;
        VXmlElement* p = root.addStringTag(VString("P"), value, 0);
        p->setAttribute("Key", key);
        any = true;
    }
    if (!any)
        return VString();
    // Element text keeps its line breaks; as references they stay inside the one INI line.
    return root.createDocument(VString(), true, false, "UTF-8")
        .replaceAll(VString("\n"), VString("&#10;"))
        .replaceAll(VString("\r"), VString("&#13;"));
}

}  // namespace

// ---- Value forms ----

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
    // The first byte alone tells (the empty text has its terminator there): measuring the
    // whole text for it would cost a pass over every value a load reads.
    if (stored.c_str()[0] != '\\')
        return stored;
    return stored.substr(1).unescape();
}

VString OneLineText(const VString& text)
{
    if (text.indexOf('\n') < 0 && text.indexOf('\r') < 0)
        return text;
    return text.replaceAll(VString("\n"), VString(" ")).replaceAll(VString("\r"), VString(" "));
}

// ---- The project ----

// A load changes the project under the structure lock, so that an event handled meanwhile sees
// the old or the new project whole, and does its port work after releasing the lock: closing a
// port (a MIDI input of the old project, a serial MIDI input, a route's port) waits for the
// delivery under way, and that delivery may be an event waiting for the lock.
int TPresetHandler::LoadFromIni(VIniFile& ini, ErrorMessageCallback* sink, int append, int start)
{
    BeginUpdate();
    beginLoading();
    DeviceTypes::instance()->beginUpdate();
    setActivationInProgress(1);

    int result = 0;
    try {
        ClosingProject closing;
        Vesk::VList<TTransList*> loaded;
        if (!append)
            beginClosing(closing);
        // Aliases the file names are made under the lock; the MIDI manager hears of them, and
        // opens or closes ports, when the alias update ends after it.
        MIDIAliasManager* aliases = MIDIAliasManager::instance();
        aliases->beginUpdate();
        try {
            TStructureWriteLock lock(this);
            if (!append)
                takeContents(closing);
            readProjectSection(ini, sink);
            readPresetSections(ini, sink, loaded);
            readSecuritySection(ini);
            // Counted while the load still holds the lock: an editor may delete a preset as
            // soon as it is released.
            result = GetCount();
        } catch (...) {
            // What was closed and what was read so far get their ports as without the failure.
            aliases->endUpdate();
            if (!append)
                finishClosing(closing);
            commitDefaultPorts();
            applyLoadedPresets(loaded);
            throw;
        }
        aliases->endUpdate();
        if (!append)
            finishClosing(closing);
        commitDefaultPorts();
        applyLoadedPresets(loaded);
        loadPortSettings(ini);
    } catch (...) {
        EndUpdate();
        endLoading();
        DeviceTypes::instance()->endUpdate();
        setActivationInProgress(0);
        Vesk::ErrorMessages::errors(SFErrorLoadingProject, ini.getFileName().c_str());
        throw;
    }

    EndUpdate();
    endLoading();
    setActivationInProgress(0);
    DeviceTypes::instance()->endUpdate();
    if (start)
        StartProject();
    return result;
}

void TPresetHandler::readProjectSection(VIniFile& ini, ErrorMessageCallback* sink)
{
    const VString project(ProjectSection);
    m_version = ini.getInteger(project, VString(ProjectVersionKey), -1);
    if (m_version == -1)
        throw Exception(SProjectNotCompatible);
    if (m_version >= 3 && sink)
        sink->error(VString(SProjectLaterVersion));

    const VString comments = ini.getString(project, VString(CommentsKey)).unescape();
    if (!comments.isEmpty()) {
        int added = 0;
        m_properties.getElementOrAdd(VString(CommentsKey), added)->value = comments;
    }
    for (const char* key : AuthorKeys) {
        const VString value = ini.getString(project, VString(key));
        if (!value.isEmpty()) {
            int added = 0;
            m_properties.getElementOrAdd(VString(key), added)->value = value;
        }
    }
    const VString properties = ini.getString(project, VString(PropertiesKey));
    if (!properties.isEmpty())
        readProperties(properties, m_properties);
    setAppleScript(ini.getString(project, VString(AppleScriptKey)).unescape());
    // Only the lists: they are requested open after the lock is released.
    const VString inPorts = ini.getString(project, VString(DefaultInPortsKey));
    if (!inPorts.isEmpty())
        m_defaultInPorts.importFromString(inPorts, 0, aliasTypeMidiIn);
    const VString outPorts = ini.getString(project, VString(DefaultOutPortsKey));
    if (!outPorts.isEmpty())
        m_defaultOutPorts.importFromString(outPorts, 0, aliasTypeMidiOut);
    // The listeners hear of the new name when the load's update ends.
    m_fileName = ini.getFileName();
}

void TPresetHandler::readPresetSections(VIniFile& ini, ErrorMessageCallback* sink, Vesk::VList<TTransList*>& loaded)
{
    // Messages name presets and translators by their numbers in the file, also when the
    // presets are appended to others.
    TranslatorLoadParams params(sink);
    params.presetIndex = 0;
    for (int n = 0;; ++n) {
        const VString name = numbered(PresetSectionPrefix, n);
        int found = 0;
        const VIniSection& section = static_cast<const VIniFile&>(ini).getSection(name, &found);
        if (!found)
            break;
        TTransList* preset = CreatePreset(GetCount());
        // Pinned until its ports are applied after the lock: an edit meanwhile may delete it.
        preset->pin();
        loaded.add(preset);
        bool cleared = false;
        preset->readIniSection(section, params, m_version, cleared);
        ini.deleteSection(name);
        ++params.presetIndex;
    }
}

void TPresetHandler::readSecuritySection(VIniFile& ini)
{
    if (ini.hasSection(VString(SecuritySection)))
        m_securityKept = CopyIniSection(ini, m_security, VString(SecuritySection)) ? 1 : 0;
    if (ini.hasSection(VString(SignaturesSection)))
        m_signedFile = 1;
}

void TPresetHandler::applyLoadedPresets(Vesk::VList<TTransList*>& loaded)
{
    // A new preset held nothing before, so it has nothing to tell about being emptied.
    for (int i = 0; i < loaded.getCount(); ++i)
        loaded[i]->applyLoadedSection(1, false);
    unpinPresets(loaded);
}

void TPresetHandler::loadPortSettings(VIniFile& ini)
{
    DeviceTypes::instance()->loadDeviceConfigFromIniFile(ini);
    if (ini.hasSection(VString(SECTION_ROUTER)))
        MIDIRouter::instance()->loadFromIni(ini);
    SerialMIDIFactory::instance()->loadFromIniFile(ini);
}

void TPresetHandler::SaveToIni(VIniFile& ini, ErrorMessageCallback*, int clear)
{
    writeDocument(ini, clear);
    SetFilename(ini.getFileName());
}

void TPresetHandler::SaveCopyToIni(VIniFile& ini)
{
    writeDocument(ini, 1);
}

void TPresetHandler::writeDocument(VIniFile& ini, int clear)
{
    if (clear)
        ini.clear();
    // Users of devices mark again what this project references while it is written below.
    DeviceTypes::instance()->setPropertyAllDevices(Device::PropSaveConfig, 0, 1, 1);
    // The project's part is written under the structure lock held for writing, beside the
    // structure: a load or an editor on another thread frees presets and translators as soon as
    // nobody holds it, and the save records the version, the end of the signature and each
    // preset's stored activation, which other threads read under the lock for reading.
    {
        TStructureWriteLock lock(this, TStructureWriteLock::stateBeside);
        saveProjectPart(ini);
    }
    MIDIRouter::instance()->saveToIni(ini);
    SerialMIDIFactory::instance()->saveToIniFile(ini);
    DeviceTypes::instance()->saveDeviceConfigToIniFile(ini);
}

void TPresetHandler::saveProjectPart(VIniFile& ini)
{
    const VString project(ProjectSection);
    ini.setInteger(project, VString(ProjectVersionKey), ProjectFileVersion);
    m_version = ProjectFileVersion;
    ini.setStringOrDeleteIfEmpty(project, VString(CommentsKey),
                                 getProjectProperty(VString(CommentsKey)).escape(false, false));
    for (const char* key : AuthorKeys)
        ini.setStringOrDeleteIfEmpty(project, VString(key), OneLineText(getProjectProperty(VString(key))));
    ini.setStringOrDeleteIfEmpty(project, VString(PropertiesKey), writeProperties(m_properties));
    ini.setString(project, VString(DefaultInPortsKey), m_defaultInPorts.exportToString(aliasTypeMidiIn));
    ini.setString(project, VString(DefaultOutPortsKey), m_defaultOutPorts.exportToString(aliasTypeMidiOut));
    ini.setStringOrDeleteIfEmpty(project, VString(AppleScriptKey), m_appleScript.escape(false, false));

    int n = 0;
    for (; n < m_presets.getCount(); ++n)
        m_presets[n]->SaveToIni(ini, numbered(PresetSectionPrefix, n));
    // Sections of presets a document saved into before may still follow; the first missing
    // number ends the list when the file is read.
    ini.deleteSection(numbered(PresetSectionPrefix, n));

    if (m_security.getCountOfSections() > 0)
        CopyIniSection(m_security, ini, VString(SecuritySection));
    // A changed project carries no signature: it would not verify any more.
    ini.deleteSection(VString(SignaturesSection));
    m_signedFile = 0;
}

int TPresetHandler::Load(const VString& fileName, ErrorMessageCallback* sink, int append, int start)
{
    VIniFile ini(fileName);
    if (!ini.load()) {
        if (ini.isXML() || ini.isJSON())
            throw Exception(SProjectIncompatibleFormat);
        throw Exception(VString(SErrorReadingFile) + fileName);
    }
    return LoadFromIni(ini, sink, append, start);
}

int TPresetHandler::Save(const VString& fileName, ErrorMessageCallback* sink)
{
    VIniFile ini(fileName);
    SaveToIni(ini, sink, 1);
    // The safe save: the old file is replaced only by a completely written new one.
    if (!ini.save()) {
        if (sink)
            sink->error(VString(SErrorSavingProject));
        return 0;
    }
    return 1;
}

// ---- One preset ----

int TTransList::LoadFromIniSection(const VIniSection& section, TranslatorLoadParams& params, int version,
                                   int activate)
{
    bool cleared = false;
    const int count = readIniSection(section, params, version, cleared);
    applyLoadedSection(activate, cleared);
    return count;
}

int TTransList::readIniSection(const VIniSection& section, TranslatorLoadParams& params, int version,
                               bool& cleared)
{
    TStructureWriteLock lock(m_project);
    {
        cleared = clearTranslators();
        params.translatorIndex = -1;

        m_name = section.getValue(VString("Name")).trim();
        m_storedActive = section.getBoolValue(VString("Active"), 0);
        int alwaysActive = section.getBoolValue(VString("PresetSwitchIgnore"), 0);
        // Older files marked an always-active preset by its name only.
        if (!alwaysActive && version <= 2 && IsAlwaysOnPresetName(m_name))
            alwaysActive = 1;
        setAlwaysActiveDirect(alwaysActive);
        m_comments = section.getValue(VString("Comments")).unescape();
        const VString inPorts = section.getValue(VString("DefaultInPorts"));
        if (!inPorts.isEmpty())
            m_defaultInPorts.importFromString(inPorts, 0, aliasTypeMidiIn);
        const VString outPorts = section.getValue(VString("DefaultOutPorts"));
        if (!outPorts.isEmpty())
            m_defaultOutPorts.importFromString(outPorts, 0, aliasTypeMidiOut);

        // One list per thread, kept between presets: a new one per preset would be a block of
        // a few kilobytes each time, and asking the allocator for one that size makes it merge
        // all the small blocks the previous preset's section just gave back. Nothing read below
        // reads a preset section, so the list is not in use twice at once.
        static thread_local Vesk::VList<TranslatorKeys> keys;
        keys.remove(0, keys.getCount());
        collectTranslatorKeys(section, keys);
        for (int i = 0; i < keys.getCount() && !keys[i].isEmpty(); ++i) {
            const TranslatorKeys& k = keys[i];
            params.translatorIndex = i;
            auto* translator = new TTransMsg();
            appendUnderLock(translator);
            translator->SetName(TranslatorKeys::text(k.name));
            try {
                translator->CreateOptionErrors(DecodeProjectText(TranslatorKeys::text(k.incoming)),
                                               DecodeProjectText(TranslatorKeys::text(k.outgoing)),
                                               DecodeProjectText(TranslatorKeys::text(k.options)), params);
                if (version <= 0) {
                    translator->SetOutputOriginal(section.getBoolValue(numbered("OutputOriginal", i), 0));
                    translator->SetStopProcessing(section.getBoolValue(numbered("Stop", i), 1));
                }
            } catch (const Exception& e) {
                // Reported at the translator, which stays with whatever was built.
                params.actionPart = -1;
                params.ruleIndex = -1;
                params.error(VString(e.what()));
            }
        }
        params.translatorIndex = -1;
        // The flag changes with the port lists, under the lock: readers see the loaded state as
        // soon as it is released; what it brings besides (port requests, log line, listeners)
        // follows in applyLoadedSection.
        setActiveDirect(m_storedActive);
    }
    return GetCount();
}

void TTransList::applyLoadedSection(int activate, bool cleared)
{
    if (cleared)
        FireListChange();
    // The ports follow the flag as it stands. The load switched the preset on when it is
    // stored active: it is announced as a switch.
    commitDefaultPorts();
    if (activate && IsActive())
        activeChanged(1);
}

int TTransList::SaveToIni(VIniFile& ini, const VString& sectionName)
{
    try {
        ini.deleteSection(sectionName);
        VIniSection& section = ini.getSection(sectionName, 1);
        section.setValue(VString("Name"), OneLineText(GetName()));
        m_storedActive = IsActive() ? 1 : 0;
        section.setBoolValue(VString("Active"), m_storedActive);
        section.setValue(VString("Comments"), getComments().escape(false, false));
        section.setBoolValue(VString("PresetSwitchIgnore"), IsAlwaysActive());
        if (m_defaultInPorts.getCount() > 0)
            section.setValue(VString("DefaultInPorts"), m_defaultInPorts.exportToString(aliasTypeMidiIn));
        if (m_defaultOutPorts.getCount() > 0)
            section.setValue(VString("DefaultOutPorts"), m_defaultOutPorts.exportToString(aliasTypeMidiOut));

        int n = 0;
        for (int i = 0; i < m_translators.getCount(); ++i) {
            TTransMsg* translator = m_translators[i];
            if (!isWritten(translator))
                continue;
            TTransAction* in = translator->GetInAction();
            TTransAction* out = translator->GetOutAction();
            section.setValue(numbered("Name", n), OneLineText(translator->GetName()));
            section.setValue(numbered("Incoming", n), in ? EncodeProjectText(in->exportToString()) : VString());
            section.setValue(numbered("Outgoing", n), out ? EncodeProjectText(out->exportToString()) : VString());
            section.setValue(numbered("Options", n), EncodeProjectText(translator->GetOptionsExportString()));
            ++n;
        }
        return n;
    } catch (const Exception&) {
        return -1;
    }
}

}  // namespace Tr
