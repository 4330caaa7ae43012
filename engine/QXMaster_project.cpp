// The master's side of projects: opening a project file into the engine's project, starting
// it, binding and reporting its aliases, offering its documents and closing it again, with the
// state changes and the listeners' notifications.
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "model/TrParams.h"
#include "system/Utils.h"
#include "system/vfile.h"

namespace Tr {

using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VStringList;

namespace {

const char* const kDocExtensions[] = {".txt", ".pdf", ".html", ".htm", ".rtf", ".ppt", ".doc", ".url"};

// An alias that the project (or anything else) asks for.
bool isAliasInUse(const MIDIAlias* alias) {
    return alias && alias->getType() != aliasTypeNone &&
           (alias->getRequesterCount() > 0 || alias->getUserCount() > 0);
}

}  // namespace

int TQXMaster::hasProjectExtension(const VString& file) {
    return file.removeQuotes().endsWith(".vqxp", 1) ? 1 : 0;
}

void TQXMaster::SetProjectFilename(const VString& file, int clearCommandLine) {
    std::lock_guard<std::mutex> hold(m_namesMutex);
    m_projectFile = file;
    if (clearCommandLine)
        m_cmdProjectFile = VString();
}

VString TQXMaster::GetProjectFilenameToLoad() const {
    std::lock_guard<std::mutex> hold(m_namesMutex);
    return m_cmdProjectFile.isNotEmpty() ? m_cmdProjectFile : m_projectFile;
}

int TQXMaster::LoadProject(int append, VString, int start, int documentsShown, const VString&) {
    std::lock_guard<std::recursive_mutex> hold(m_projectMutex);
    if (!m_engine || isClosing())
        return 0;
    prepareForState(stProjectLoaded);
    if (!m_engine)
        return 0;
    m_state = stStarted;
    m_documentsShown = documentsShown;
    {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        if (m_cmdProjectFile.isNotEmpty()) {
            m_projectFile = m_cmdProjectFile;
            m_cmdProjectFile = VString();
        }
    }
    // Copied under the names lock: a Java thread may name another file meanwhile.
    const VString file = GetProjectFilename();
    if (file.isEmpty()) {
        CloseProject();
        return 0;
    }
    // A missing file is reported before anything is closed: the running project stays.
    if (!Vesk::FileExists(file)) {
        ErrorDlg(VString::format(SFProjectFileDoesNotExist.c_str(), file.c_str()));
        if (GetPresetHandler()->IsProjectNotEmpty()) {
            std::lock_guard<std::mutex> hold(m_namesMutex);
            m_projectFile = m_loadedProjectFile;
            m_state = stProjectLoaded;
        }
        return 0;
    }
    m_engine.load()->reset();
    TPresetHandler* project = GetPresetHandler();
    if (!append)
        project->Close();

    notify([&](QXMasterListener* l) { l->QXMaster_projectLoading(file); });
    VIniFile ini(file);
    bool loaded = ini.load() != 0;
    if (loaded && m_signedOnly && !m_verifier.verify(ini)) {
        ErrorDlg(SProjectFileNotSigned);
        loaded = false;
    }
    if (!loaded) {
        // A failed append keeps the presets loaded before: the state and the notifications
        // say what is loaded.
        if (append && project->IsProjectNotEmpty()) {
            m_state = stProjectLoaded;
            return 0;
        }
        OnProjectClosed(project);
        return 0;
    }
    m_engine.load()->GetGlobalParams()->Log(VString::format(SFLoadedProject.c_str(), file.c_str()));
    project->LoadFromIni(ini, this, append, 0);
    ShowMessage(VString::format(SFLoadedProject.c_str(), file.extractFileName().c_str()), 1);
    m_loadedProjectFile = file;
    m_state = stProjectLoaded;
    HandleAliasAssignments(1);
    notify([&](QXMasterListener* l) { l->QXMaster_projectLoaded(file); });
    if (start)
        StartProject(VString(), 0);
    return 1;
}

void TQXMaster::CloseProject() {
    std::lock_guard<std::recursive_mutex> hold(m_projectMutex);
    TPresetHandler* project = GetPresetHandler();
    if (!project)
        return;
    if (GetProjectFilename().isNotEmpty() || project->IsProjectNotEmpty())
        ShowMessage("Closing project.", 1);
    {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        m_projectFile = VString();
    }
    m_closedNotified = 0;
    project->Close();
    // An empty project closes without telling its listeners; the master still announces it.
    if (!m_closedNotified)
        OnProjectClosed(project);
}

void TQXMaster::OnProjectLoaded(TPresetHandler*) {}

void TQXMaster::OnProjectBeforeClosing(TPresetHandler* project) {
    if (project != GetPresetHandler())
        return;
    if (m_state >= stStarted && m_state < stClosed)
        notify([](QXMasterListener* l) { l->QXMaster_projectBeforeClosing(); });
}

void TQXMaster::OnProjectClosed(TPresetHandler* project) {
    if (!project || project != GetPresetHandler())
        return;
    m_closedNotified = 1;
    if (m_state < stStarted || m_state >= stClosed)
        return;
    m_state = stStarted;
    m_loadedProjectFile = VString();
    HandleAliasAssignments(0);
    notify([](QXMasterListener* l) { l->QXMaster_projectClosed(); });
    if (GetProjectFilename().isEmpty() && m_engine)
        m_engine.load()->GetGlobalParams()->Log("Project closed.");
}

int TQXMaster::StartProject(VString, int quiet) {
    std::lock_guard<std::recursive_mutex> hold(m_projectMutex);
    TPresetHandler* project = GetPresetHandler();
    if (!project || HasCloseParam())
        return 0;
    if (m_state != stProjectLoaded && !project->IsProjectNotEmpty())
        return 0;
    project->StartProject();
    if (!quiet)
        projectStarted(GetProjectFilename());
    if (m_showProjectDocs && !m_documentsShown) {
        ShowProjectDocuments(m_confirmProjectDocs, 0);
        m_documentsShown = 1;
    }
    return 1;
}

int TQXMaster::isProjectStarted() const {
    TTransEngine* engine = m_engine.load();
    return engine && engine->GetPresetHandler()->isStarted() ? 1 : 0;
}

int TQXMaster::IsProjectNotEmpty() const {
    TTransEngine* engine = m_engine.load();
    return engine && engine->GetPresetHandler()->IsProjectNotEmpty() ? 1 : 0;
}

void TQXMaster::HandleAliasAssignments(int report) {
    if (!MidiManager::IsInstanceAllocated() || !MIDIAliasManager::isInstanceAllocated())
        return;
    MidiManager* midi = MidiManager::instance();
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAliasList undetected;
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = aliases->getAlias(i);
        if (!isAliasInUse(alias) || alias->hasDevice())
            continue;
        const int isIn = alias->getType() == aliasTypeMidiIn ? 1 : 0;
        const int index = midi->GetDevIndex(alias->getName(), isIn, 0);
        MidiManagerDev* port = index >= 0 ? midi->GetDevDescriptor(index, isIn) : nullptr;
        if (port) {
            aliases->modifyAlias(alias, VString(), port->GetName(), -1);
        } else if (report && !alias->hasFlag(MIDIAlias::nonePersistent)) {
            undetected.add(alias);
        }
    }
    if (report)
        notify([&](QXMasterListener* l) { l->QXMaster_showUndetectedMidiAliases(&undetected); });
}

int TQXMaster::hasProjectUnassignedAliasesToBeQueried() {
    if (!MIDIAliasManager::isInstanceAllocated())
        return 0;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = aliases->getAlias(i);
        if (isAliasInUse(alias) && !alias->hasDevice() && !alias->hasFlag(MIDIAlias::automatic) &&
            !alias->hasFlag(MIDIAlias::nonePersistent))
            return 1;
    }
    return 0;
}

int TQXMaster::hasPendingMIDIPorts() {
    if (!MidiManager::IsInstanceAllocated() || !MIDIAliasManager::isInstanceAllocated())
        return 0;
    MidiManager* midi = MidiManager::instance();
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    for (int i = 0; i < aliases->getCount(); ++i) {
        MIDIAlias* alias = aliases->getAlias(i);
        if (!alias || alias->getType() == aliasTypeNone || alias->getRequesterCount() == 0)
            continue;
        const bool automatic = alias->hasFlag(MIDIAlias::automatic);
        if (automatic && !alias->hasDevice())
            return 1;
        if (!automatic && alias->hasDevice()) {
            MidiManagerDev* port = midi->GetDevDescriptor(alias, 0);
            if (port && (!port->Exists() || port->IsPending()))
                return 1;
        }
    }
    return 0;
}

void TQXMaster::FillProjectDocExtensions(VStringList& list) {
    for (const char* extension : kDocExtensions)
        list.add(extension);
}

VString TQXMaster::documentFile(const VString& extension) const {
    const VString project = GetProjectFilename();
    if (project.isEmpty())
        return VString();
    const VString file = project.changeFileExt(extension);
    return Vesk::FileExists(file) ? file : VString();
}

int TQXMaster::hasProjectDocuments() {
    if (m_state != stProjectLoaded)
        return 0;
    for (const char* extension : kDocExtensions)
        if (documentFile(extension).isNotEmpty())
            return 1;
    return 0;
}

void TQXMaster::ShowProjectDocuments(int ask, int ignoreDenyList) {
    const VString projectName = GetProjectFilename().extractFileNameWithoutExtension();
    for (const char* extension : kDocExtensions) {
        const VString document = documentFile(extension);
        if (document.isEmpty())
            continue;
        const int denied = isCurrentProjectInDocsDenyList();
        if (!ignoreDenyList && denied)
            continue;
        int open = 1;
        if (ask) {
            const VString ext(extension);
            const VString text = ext.equalsIgnoreCase(".url")
                                     ? VString::format(SProjectWebsite.c_str(), projectName.c_str())
                                     : VString::format(SProjectDocs.c_str(), projectName.c_str(), ext.c_str());
            int ticked = denied;
            open = ConfirmCheck(text, "do not show documents for this project", ticked, nullptr);
            if (ticked && GetProjectFilename().isNotEmpty())
                addCurrentProjectToDocsDenyList();
        }
        if (open)
            Vesk::ExecuteFile(document, VString(), VString(), 0);
    }
}

int TQXMaster::isCurrentProjectInDocsDenyList() const {
    std::lock_guard<std::mutex> hold(m_namesMutex);
    if (m_projectFile.isEmpty())
        return 0;
    return m_docsDenyList.indexOf(m_projectFile) >= 0 ? 1 : 0;
}

int TQXMaster::addCurrentProjectToDocsDenyList() {
    std::lock_guard<std::mutex> hold(m_namesMutex);
    if (m_projectFile.isEmpty())
        return 0;
    if (m_docsDenyList.indexOf(m_projectFile) < 0)
        m_docsDenyList.add(m_projectFile);
    return 1;
}

void TQXMaster::removeCurrentProjectFromDocsDenyList() {
    std::lock_guard<std::mutex> hold(m_namesMutex);
    m_docsDenyList.remove(m_projectFile, 0);
}

}  // namespace Tr
