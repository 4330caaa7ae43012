// The execute-file action: text form, display text, and starting files or loading projects on
// the dispatcher thread.
#include "actions/qxa_executefile.h"

#include "base/vstringlist.h"
#include "engine/QXMaster.h"
#include "model/TrParams.h"
#include "model/TrProject.h"
#include "system/Utils.h"
#include "system/vfile.h"

using Vesk::VString;

namespace Tr {

namespace {

constexpr const char* SFProjectToLoadNotFound = "ERROR: project file to load not found: %s";
constexpr const char* SFLoadedProjectFile = "Loaded project file: %s";
constexpr const char* SFCannotLoadProjectFile = "ERROR: cannot load project file: %s";
constexpr const char* SFErrorParsingFilename = "Error parsing filename '%s'";
constexpr const char* SFAndParameters = " and parameters '%s'";
constexpr const char* SFExecuted = "Executed %s %s";
constexpr const char* SFCannotExecute = "Error: Cannot execute %s %s";

bool fileOutgoingLogOn(const _TOutgoingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    return global && global->logOutgoing.load(std::memory_order_relaxed) &&
           global->logListener.load(std::memory_order_acquire);
}

}  // namespace

// ---- TTransFileOutActionBase ----

void TTransFileOutActionBase::assignImpl(TTransAction& other)
{
    if (auto* file = dynamic_cast<TTransFileOutActionBase*>(&other))
        m_fileName = file->m_fileName;
}

VString TTransFileOutActionBase::exportToStringImpl()
{
    return GetMagic() + EncodeString(m_fileName);
}

int TTransFileOutActionBase::readFileName(const VString& text, TranslatorLoadParams& params, VString& name)
{
    if (text.length() > 5 && text.startsWith(GetMagic()))
        return 4 + DecodeString(text, 5, name);
    params.errors("%s", SCorruptFileAction);
    return 0;
}

int TTransFileOutActionBase::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    VString name;
    const int taken = readFileName(text, params, name);
    if (taken > 0)
        m_fileName = name;
    return taken;
}

// ---- TTransExecuteFileAction ----

TTransExecuteFileAction::TTransExecuteFileAction(const VString& fileName, const VString& parameters)
    : m_parameters(parameters)
{
    m_fileName = fileName;
}

TTransAction* TTransExecuteFileAction::CreateProc(int)
{
    return new TTransExecuteFileAction();
}

int TTransExecuteFileAction::hasProjectExtension(const VString& name)
{
    return TQXMaster::hasProjectExtension(name);
}

void TTransExecuteFileAction::assignImpl(TTransAction& other)
{
    TTransFileOutActionBase::assignImpl(other);
    if (auto* execute = dynamic_cast<TTransExecuteFileAction*>(&other))
        m_parameters = execute->m_parameters;
}

TTransAction* TTransExecuteFileAction::cloneImpl()
{
    auto* copy = new TTransExecuteFileAction();
    copy->assign(*this);
    return copy;
}

VString TTransExecuteFileAction::getDisplayTextImpl()
{
    VString name = m_fileName.removeQuotes();
    if (Vesk::IsAbsoluteFilename(name))
        name = name.extractFileName();
    if (name.isEmpty())
        return "[no file set]";
    if (hasProjectExtension(name))
        return VString::format("Load project: %s", name.c_str());
    if (m_parameters.isEmpty())
        return VString::format("Start/show: %s", name.c_str());
    return VString::format("Start/show: %s %s", name.c_str(), m_parameters.c_str());
}

VString TTransExecuteFileAction::exportToStringImpl()
{
    return TTransFileOutActionBase::exportToStringImpl() + EncodeString(m_parameters);
}

int TTransExecuteFileAction::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    VString name;
    const int taken = readFileName(text, params, name);
    if (taken == 0)
        return 0;
    VString parameters;
    const int total = taken + DecodeString(text, taken + 1, parameters);
    // Both fields or neither: a malformed parameter field throws before anything changed.
    m_fileName = name;
    m_parameters = parameters;
    return total;
}

int TTransExecuteFileAction::execute(_TOutgoingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    if (global == nullptr)
        return 0;
    TPresetHandler* project = global->getProject();
    // The dispatcher runs a private copy of the installed action (TUnlockedRun), so the fields
    // stay as they are; the project's name is read under the structure lock, since a load on
    // another thread may change it meanwhile.
    const VString rawName = m_fileName.removeQuotes();
    const VString rawParameters = m_parameters;
    VString projectFile;
    {
        TStructureReadLock lock(project);
        projectFile = project ? project->GetFilename() : VString();
    }
    static const TLocalVariables noLocals = {};
    const TLocalVariables& locals = params.locals ? *params.locals : noLocals;

    // The name may be built from incoming values (MIDI, serial data): whatever it then names
    // is started. That is the feature; the parameters never pass through a shell.
    Vesk::VStringList warnings;
    const VString name = FormatVariables(rawName, locals, global->globals, &warnings);
    // Relative names are found in the project's folder, not in the process's working folder.
    // A project that was never saved has no folder: the name is then used as it is.
    const VString folder = projectFile.removeQuotes().extractFileDir();
    const VString absolute = folder.isEmpty() ? name : Vesk::MakeAbsoluteFilename(name, folder.addLastBackSlash());

    // Warnings from the name do not stop a project load.
    if (hasProjectExtension(absolute))
        return loadProject(params, absolute, name);

    const VString parameters = FormatVariables(rawParameters, locals, global->globals, &warnings);
    const bool logOn = fileOutgoingLogOn(params);
    if (warnings.getCount() > 0) {
        if (logOn) {
            VString line = VString::format(SFErrorParsingFilename, rawName.c_str());
            if (rawParameters.isNotEmpty())
                line += VString::format(SFAndParameters, rawParameters.c_str());
            global->LogOut(line + ":", ttExecute, params, 0);
            for (int i = 0; i < warnings.getCount(); ++i)
                global->Log(" " + warnings[i]);
        }
        return 0;
    }

    // Not waited for: a program that runs for minutes must not hold up the other queued events.
    const int result = Vesk::StartFile(absolute, parameters, VString(), 0);
    if (logOn) {
        global->LogOut(VString::format(result ? SFExecuted : SFCannotExecute, absolute.addQuotes().c_str(),
                                       parameters.c_str()),
                       ttExecute, params, 0);
    }
    return result;
}

int TTransExecuteFileAction::loadProject(_TOutgoingActionParams& params, const VString& absoluteName,
                                         const VString& shownName)
{
    TGlobalTranslateParams* global = params.globalParams;
    if (!Vesk::FileExists(absoluteName)) {
        if (fileOutgoingLogOn(params))
            global->LogOut(VString::format(SFProjectToLoadNotFound, shownName.c_str()), ttExecute, params, 0);
        return 0;
    }
    // Only the master that owns this engine replaces its project; asking for the master must
    // not make one for an engine that runs without it.
    TQXMaster* master = findQXMaster();
    int loaded = 0;
    if (master) {
        // The front end's thread may still be loading or starting the project whose opening
        // triggered this action, or closing the master: one project operation at a time.
        std::lock_guard<std::recursive_mutex> hold(master->getProjectMutex());
        if (master->getEngine() == global->getEngine()) {
            // Closes the project that holds this action: the dispatcher keeps its translator
            // and preset alive until the action returns.
            master->SetProjectFilename(absoluteName, 0);
            loaded = master->LoadProject();
        }
    }
    if (fileOutgoingLogOn(params)) {
        global->LogOut(VString::format(loaded ? SFLoadedProjectFile : SFCannotLoadProjectFile, shownName.c_str()),
                       ttExecute, params, 0);
    }
    return loaded;
}

void SetApplicationActiveExec(int) {}

void SetApplicationMinimizedExec(int) {}

// ---- Registration ----

void RegisterExecuteFileActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterTransAction({static_cast<int>(sizeof(_tagTTransActionDescriptor)), "ExF1",
                         &TTransExecuteFileAction::CreateProc, ttExecute, 2});
}

namespace {
// Registers while the library loads.
struct ExecuteFileAction_Initializer {
    ExecuteFileAction_Initializer() { RegisterExecuteFileActionKind(); }
} executeFileActionInitializer;
}  // namespace

}  // namespace Tr
