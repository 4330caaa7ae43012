#include "engine/QXMaster.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "engine/TrEngine.h"
#include "midi/device_lists.h"
#include "midi/vmidi.h"
#include "model/TrParams.h"
#include "model/TrTimerManager.h"
#include "model/TrTransMsg.h"
#include "platform/app_paths.h"
#include "system/Utils.h"
#include "system/vfile.h"

namespace Tr {

using Vesk::VString;
using Vesk::VStringList;
using Vesk::VIniFile;

// ---- Message texts ----
const VString SFUnknownParameter("Unknown parameter: %s");
const VString SFLoadedProject("Loaded Project file: %s");
const VString SProjectFileNotSigned(
    "This project file is not compatible with this program.\n(must be signed by the vendor)\n"
    "Please contact the vendor of this tool, or Vesk Software, for more information.");
const VString SProjectDocs("The project '%s' provides documentation in %s format.\nDo you want to open it now?");
const VString SProjectWebsite("The project '%s' has an associated web page.\nDo you want to see it now?");
const VString SFFErrorLoadingProject("Loading project from '%s': %s");
const VString SFReqVariable("Parameter %s requires a variable argument.");
const VString SFReqTimerName("Parameter %s requires a timer name argument.");
const VString SFReqNumber("Parameter %s requires a number argument.");
const VString SFNumberOfPortsNotSupported("Requested number of virtual MIDI ports %d out of range.");
const VString SFSettingsLoadedSuccess("Settings loaded successfully from %s.");
const VString SFSettingsLoadedError("Error loading settings from file: %s.");
const VString SFSettingsSavedSuccess("Settings saved successfully to %s.");
const VString SFSettingsSavedError("Error saving settings to file: %s.");
const VString SFUninstallSuccessful("Successfully uninstalled '%s'.");
const VString SFUninstallError("Error uninstalling '%s'!");
const VString SFInstallSuccessful("Successfully installed autostart of %s");
const VString SFInstallError("Error installing autostart for '%s'!");
const VString StrInstallingAutostart("Installing autostart");
const VString StrSilentMode("Silent mode");
const VString StrVerboseMode("Verbose mode");
const VString StrDebugMode("Debug mode");
const VString StrNoDebugMode("No Debug mode");
const VString StrWillCloseImmediate("will close immediately");
const VString SFProjectFileDoesNotExist("ERROR: Project file does not exist: \n%s");

namespace {

constexpr const char* kTitle = "Vesk Zintra";
constexpr const char* kEdition = "Plus";
// The base of this application's virtual port ids: the product's earlier name, which ports
// saved by other programs still carry.
constexpr const char* kProjectExtension = ".vqxp";
constexpr const char* kSettingsExtension = ".vqxs";
constexpr int kSettingsSaveDelayMs = 5000;
// How much later a timer save comes again when the lifecycle lock is busy.
constexpr int kSaveRetryMs = 100;

struct MasterGlobals {
    std::mutex mutex;
    // Held while a master is made, so that threads asking at once get one master: the second
    // waits and finds the first. Recursive: the master's construction may ask for itself.
    std::recursive_mutex making;
    // A master is being made under making. The master registers itself from the first line of
    // its construction (so that the construction may ask for itself): meanwhile the other
    // threads wait for making rather than take a master without its engine.
    bool makingNow = false;
    std::vector<QXMasterListener*>* listeners = nullptr;  // null until the first AddListener
    bool freed = false;
    TQXMaster* master = nullptr;
    TQXMaster* testMaster = nullptr;
    QXFrontEndHooks* hooks = nullptr;
    unsigned made = 0;  // masters constructed so far
};

MasterGlobals& globals() {
    // Never destroyed: listeners leave during the teardown of other static objects.
    static MasterGlobals* g = new MasterGlobals;
    return *g;
}

}  // namespace

// ---- Listener defaults ----
void QXMasterListener::QXMaster_init() {}
void QXMasterListener::QXMaster_parseCommandLineParams(VStringList&) {}
void QXMasterListener::QXMaster_parseCommandLineParamsDone() {}
void QXMasterListener::QXMaster_loadSettings(VIniFile&) {}
void QXMasterListener::QXMaster_settingsLoaded() {}
void QXMasterListener::QXMaster_starting() {}
void QXMasterListener::QXMaster_started() {}
void QXMasterListener::QXMaster_projectLoading(const VString&) {}
void QXMasterListener::QXMaster_projectLoaded(const VString&) {}
void QXMasterListener::QXMaster_projectStarted(const VString&) {}
void QXMasterListener::QXMaster_projectBeforeClosing() {}
void QXMasterListener::QXMaster_projectClosed() {}
void QXMasterListener::QXMaster_showUndetectedMidiAliases(MIDIAliasList*) {}
void QXMasterListener::QXMaster_saveSettings(VIniFile&) {}
void QXMasterListener::QXMaster_settingsSaved() {}
void QXMasterListener::QXMaster_aboutToClose() {}
void QXMasterListener::QXMaster_closing() {}
void QXMasterListener::QXMaster_closed() {}

void QXSetFrontEndHooks(QXFrontEndHooks* hooks) {
    std::lock_guard<std::mutex> hold(globals().mutex);
    globals().hooks = hooks;
}

VString QXMaster_getBackupFilename(const VString& file, int n) {
    const VString dir = file.extractFileDir();
    VString name = file.extractFileNameWithoutExtension() + "_Backup";
    if (n != 1)
        name = name + VString::fromInt(n);
    name = name + file.extractFileExtension();
    return dir.isEmpty() ? name : dir.addLastBackSlash() + name;
}

// ---- Listener list ----

std::vector<QXMasterListener*> TQXMaster::listenersNow() {
    std::lock_guard<std::mutex> hold(globals().mutex);
    const auto* list = globals().listeners;
    return list ? *list : std::vector<QXMasterListener*>();
}

bool TQXMaster::isListed(QXMasterListener* listener) {
    std::lock_guard<std::mutex> hold(globals().mutex);
    const auto* list = globals().listeners;
    return list && std::find(list->begin(), list->end(), listener) != list->end();
}

void TQXMaster::AddListener(QXMasterListener* listener) {
    std::lock_guard<std::mutex> hold(globals().mutex);
    auto& g = globals();
    if (!g.listeners) {
        if (g.freed)
            return;
        g.listeners = new std::vector<QXMasterListener*>;
    }
    if (!listener || std::find(g.listeners->begin(), g.listeners->end(), listener) != g.listeners->end())
        return;
    g.listeners->push_back(listener);
}

void TQXMaster::RemoveListener(QXMasterListener* listener) {
    std::lock_guard<std::mutex> hold(globals().mutex);
    if (auto* list = globals().listeners)
        list->erase(std::remove(list->begin(), list->end(), listener), list->end());
}

void TQXMaster::projectStarted(const VString& projectName) {
    notify([&](QXMasterListener* l) { l->QXMaster_projectStarted(projectName); });
    MasterAccess::announceProjectStarted(projectName);
}

// ---- Global master ----

TQXMaster* GetQXMaster() {
    // whole: only a master whose making has ended (the maker's own thread asks with false).
    auto existing = [](QXFrontEndHooks** hooks, bool whole) -> TQXMaster* {
        std::lock_guard<std::mutex> hold(globals().mutex);
        if (globals().testMaster)
            return globals().testMaster;
        if (hooks)
            *hooks = globals().hooks;
        return whole && globals().makingNow ? nullptr : globals().master;
    };
    auto setMakingNow = [](bool now) {
        std::lock_guard<std::mutex> hold(globals().mutex);
        globals().makingNow = now;
    };
    if (TQXMaster* master = existing(nullptr, true))
        return master;
    QXFrontEndHooks* hooks = nullptr;
    TQXMaster* made;
    {
        std::lock_guard<std::recursive_mutex> making(globals().making);
        // Another thread's master is whole once it let go of making; this thread's own is the
        // one it is making.
        if (TQXMaster* master = existing(&hooks, false))
            return master;
        setMakingNow(true);
        try {
            // Constructed outside the globals' lock: the constructor registers itself as the
            // global master.
            made = hooks ? hooks->CreateQXMaster() : nullptr;
            if (!made)
                made = new TQXMaster;
        } catch (...) {
            setMakingNow(false);
            throw;
        }
        std::lock_guard<std::mutex> hold(globals().mutex);
        globals().makingNow = false;
        globals().master = made;
        if (globals().testMaster)
            return made;
    }
    // Outside the lock: attaching waits for calls into the previous link.
    MasterAccess::attach(made);
    return made;
}

void TQXMaster::Free() {
    TQXMaster* master = nullptr;
    {
        std::lock_guard<std::mutex> hold(globals().mutex);
        master = globals().master;
    }
    if (!master)
        return;
    master->Close();
    delete master;  // sets the freed flag and clears the global pointer
    Vesk::VeskSystem::shutdown();
}

void FreeQXMaster() {
    TQXMaster::Free();
    std::lock_guard<std::mutex> hold(globals().mutex);
    globals().freed = true;
}

int isQXMasterAllocated() {
    std::lock_guard<std::mutex> hold(globals().mutex);
    if (globals().testMaster)
        return 1;
    return globals().master != nullptr && !globals().freed ? 1 : 0;
}

TQXMaster* findQXMaster() {
    std::lock_guard<std::mutex> hold(globals().mutex);
    if (globals().testMaster)
        return globals().testMaster;
    return globals().freed ? nullptr : globals().master;
}

unsigned QXMastersMade() {
    std::lock_guard<std::mutex> hold(globals().mutex);
    return globals().made;
}

void TQXMaster::setInstanceForTesting(TQXMaster* master) {
    TQXMaster* link;
    {
        std::lock_guard<std::mutex> hold(globals().mutex);
        globals().testMaster = master;
        link = master ? master : globals().master;
    }
    // Outside the lock: attaching waits for calls into the previous link, which may ask for
    // the master themselves.
    MasterAccess::attach(link);
}

// ---- Construction ----

TQXMaster::TQXMaster() : m_saveTimer(this, kSettingsSaveDelayMs, 0, "QXMaster settings save", 0) {
    {
        std::lock_guard<std::mutex> hold(globals().mutex);
        globals().master = this;
        // A master made after the last one was freed (a native called after the front end's
        // teardown) is the master: found like the first.
        globals().freed = false;
        ++globals().made;
    }
    setVirtualPortIdBase(DefaultVirtualPortIdBase);
    VMIDIFactory::instance()->setInternalNameReplacement("VQX", kTitle);
    m_title = kTitle;
    MIDIAliasManager::instance()->setMIDIAliasNameFilter(this);
    m_engine = new TTransEngine;
    // A process that exits without freeing the master closes it first.
    Vesk::VeskSystem::setExitTeardown(&FreeQXMaster);
}

TQXMaster::~TQXMaster() {
    Close();
    // The lower layers may be calling this master right now; they are done when this returns.
    MasterAccess::detach(this);
    // Only when the slot still holds the master: another may have taken it meanwhile.
    if (GetGlobalErrorHandler() == this)
        SetGlobalErrorHandler(nullptr);
    Vesk::ErrorMessages::removeListener(this);
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->RemoveDeviceControlListener(this);
    if (MIDIAliasManager::isInstanceAllocated()) {
        MIDIAliasManager::instance()->setMIDIAliasNameFilter(nullptr);
        MIDIAliasManager::instance()->removeListener(this);
    }
    if (Vesk::ApplicationSettings::isInstanceAllocated())
        Vesk::ApplicationSettings::instance()->removeListener(this);
    UnregisterGlobalPresetChangeListener(this);
    m_saveTimer.stop(1);
    Vesk::VTimer::stopAllByListener(this);
    ShowMessage(m_title + " exit.", 3);
    {
        std::lock_guard<std::mutex> hold(globals().mutex);
        if (globals().master == this) {
            globals().master = nullptr;
            globals().freed = true;
        }
    }
    closeLogFile(&m_logHandle);
    Vesk::VeskSystem::RemoveAutoDelete(this);
}

// ---- Lifecycle ----

void TQXMaster::Create() {
    if (m_state > stNew)
        return;
    m_state = stCreated;
    // From here the layers below reach this master (a master made directly, not through
    // GetQXMaster, becomes their link too), unless a test master stands in.
    bool current;
    {
        std::lock_guard<std::mutex> hold(globals().mutex);
        current = !globals().testMaster || globals().testMaster == this;
    }
    if (current)
        MasterAccess::attach(this);
    ShowMessage(m_title + " start.", 3);
    Vesk::ErrorMessages::addListener(this);

    const VString appPath = Vesk::getCurrentApplicationPath();
    VString project = appPath.isEmpty() ? VString() : appPath.changeFileExt(kProjectExtension);
    if (project.isNotEmpty() && !Vesk::FileExists(project))
        project = VString();

    // Settings file name: an application renamed to something without the edition word keeps
    // its own settings, first taken over from the default file.
    const VString edition(kEdition);
    const VString appName = appPath.extractFileNameWithoutExtension();
    const VString defaultFile = Vesk::getSettingsFilename(1, kSettingsExtension, VString());
    VString settings;
    if (edition.isEmpty() || appName.contains(edition, 1)) {
        settings = defaultFile;
    } else {
        const VString word = appName.contains(' ') ? " " + edition : edition;
        settings = Vesk::getSettingsFilename(1, kSettingsExtension, appName + word + kSettingsExtension);
        if (!Vesk::FileExists(settings) && defaultFile != settings && Vesk::FileExists(defaultFile)) {
            if (Vesk::FileCopy(defaultFile, settings)) {
                Vesk::ErrorMessages::warning("importing settings from older version of " + m_title);
            } else {
                settings = defaultFile;
                Vesk::ErrorMessages::error("cannot import legacy settings file.");
            }
        }
    }

    // The dispatcher's errors reach the model's one handler slot: the master holds it so that
    // they are logged; the front end sees them through the message handler.
    SetGlobalErrorHandler(this);
    std::lock_guard<std::mutex> hold(m_namesMutex);
    m_projectFile = project;
    m_settingsFile = settings;
    m_cmdProjectFile = VString();
    m_cmdSettingsFile = VString();
    m_hasCmdHolder = 1;
}

int TQXMaster::Init() {
    if (m_state > stCreated)
        return 1;
    if (m_state == stNew)
        Create();
    CheckLogger();
    RegisterGlobalPresetChangeListener(this);
    MidiManager::instance()->AddDeviceControlListener(this);
    MIDIAliasManager::instance()->addListener(this);
    m_state = stInitialised;
    notify([](QXMasterListener* l) { l->QXMaster_init(); });
    return 1;
}

void TQXMaster::Start(int resumeMidi) {
    if (HasCloseParam() || m_state > stSettingsLoaded)
        return;
    if (m_state < stCreated)
        Create();
    if (m_state < stInitialised)
        Init();
    if (m_state < stCommandLineParsed)
        ParseCommandlineArgs();
    if (m_state < stSettingsLoaded)
        LoadSettings();
    notify([](QXMasterListener* l) { l->QXMaster_starting(); });
    MidiManager* midi = MidiManager::instance();
    if (resumeMidi && midi->isSuspended())
        midi->SetSuspended(0, 1);
    DeviceTypes::instance()->refreshAll();
    Vesk::checkWhenApplicationIsStarted();
    m_state = stStarted;
    notify([](QXMasterListener* l) { l->QXMaster_started(); });
}

void TQXMaster::saveSettingsIfClosing() {
    const int state = m_state;
    if (state >= stSettingsLoaded && state <= stProjectLoaded && !HasCloseParam() && m_saveOnClose)
        SaveSettings(1);
}

void TQXMaster::Close() {
    if (m_state == stClosed || isClosing())
        return;
    // Outside the lifecycle lock: a recorded key waits for a project's structure lock, whose
    // holder may be waiting for the lifecycle lock.
    notify([](QXMasterListener* l) { l->QXMaster_aboutToClose(); });
    // Stopped before the lifecycle lock is taken: stopping waits for a timer save in progress,
    // which holds that lock.
    m_saveTimer.stop(1);
    TTransEngine* engine;
    {
        std::lock_guard<std::recursive_mutex> hold(m_projectMutex);
        // A second Close, on another thread, may have come first.
        if (isClosing())
            return;
        saveSettingsIfClosing();
        if (IsTransTimerManagerAllocated())
            GetTransTimerManager()->RemoveAll();
        if (MidiManager::IsInstanceAllocated())
            MidiManager::instance()->StopDetectingMIDIDeviceChanges();
        notify([](QXMasterListener* l) { l->QXMaster_closing(); });
        if (MidiManager::IsInstanceAllocated()) {
            MidiManager::instance()->SetSuspended(1, 1);
            MidiManager::instance()->enableIOStats(0);
        }
        // From here every operation that takes the lifecycle lock does nothing: a later start's
        // command line or a project load on the dispatcher thread finds no engine.
        m_closing.store(1);
        engine = m_engine.exchange(nullptr);
    }
    // A message shown on another thread may be in the front end's handler, which may have read
    // the engine before it was taken away: putting the same handler back returns once those
    // calls have returned, and later ones find no engine. Only the handler still there is put
    // back: a plain store could bring back one the front end has just replaced and destroys.
    ShowMessageHandler* handler = m_handler.load();
    while (!m_handler.compare_exchange_strong(handler, handler)) {
    }
    // Not under the lifecycle lock: deleting the engine waits for the dispatcher thread, which
    // may be waiting for that lock to load a project.
    delete engine;
    {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        m_hasCmdHolder = 0;
        m_cmdProjectFile = VString();
        m_cmdSettingsFile = VString();
    }
    m_state = stClosed;
    notify([](QXMasterListener* l) { l->QXMaster_closed(); });
}

void TQXMaster::prepareForState(int target) {
    if (target >= stClosed) {
        saveSettingsIfClosing();
        return;
    }
    if (target >= stInitialised && m_state == stNew)
        Create();
    if (target >= stCommandLineParsed && m_state <= stCreated)
        Init();
    if (target >= stSettingsLoaded && m_state <= stInitialised)
        ParseCommandlineArgs();
    if (target >= stStarted && m_state <= stCommandLineParsed)
        LoadSettings();
    if (target >= stProjectLoaded && m_state <= stSettingsLoaded)
        Start();
}

TPresetHandler* TQXMaster::GetPresetHandler() const {
    // One load: Close may take the engine away on another thread in between.
    TTransEngine* engine = m_engine.load();
    return engine ? engine->GetPresetHandler() : nullptr;
}

int TQXMaster::Confirm(const VString&) { return 0; }

int TQXMaster::ConfirmCheck(const VString&, const VString&, int&, int*) { return 0; }

void TQXMaster::onMidiStringMessage(int, int, const VString& text) { Vesk::ErrorMessages::info(text); }

void TQXMaster::onMidiErrorMessage(int, int, const VString& text) { Vesk::ErrorMessages::error(text); }

// ---- Settings-save timer ----

void TQXMaster::onTimer(Vesk::VTimer* timer) {
    // A save scheduled by a change that came in during or after Close is dropped: Close saved
    // (or was told not to), and a closed master may be deleted while this runs, which waits
    // for the callback only a short while.
    if (timer != &m_saveTimer || isClosing())
        return;
    // This thread serves every timer of the process, and a holder of the lifecycle lock may be
    // waiting for one of them (closing a project stops its translators' timers): waiting here
    // could deadlock. A busy lock (a settings load that has taken the aliases away, say) puts
    // the save off a little instead.
    std::unique_lock<std::recursive_mutex> hold(m_projectMutex, std::try_to_lock);
    if (!hold.owns_lock()) {
        if (!isClosing())
            SaveSettingsAsync(kSaveRetryMs);
        return;
    }
    SaveSettings(1);
}

void TQXMaster::applicationSettingsChanged() {
    const unsigned int quiet = m_quietUntil.load();
    if (quiet != 0) {
        // Wrap-safe: the timer clock's difference read as signed.
        if (static_cast<int>(Vesk::VTimerManager::currentTime() - quiet) < 0)
            return;
        m_quietUntil.store(0);
    }
    SaveSettingsAsync(kSettingsSaveDelayMs);
}

void TQXMaster::SaveSettingsAsync(int ms) {
    m_saveTimer.stop(0);
    m_saveTimer.setInterval(ms);
    m_saveTimer.setRepeating(0);
    m_saveTimer.start();
}

void TQXMaster::setVirtualPortIdBase(const VString& id) {
    const VString base = id.isEmpty() ? VString(DefaultVirtualPortIdBase) : id;
    {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        m_virtualPortIdBase = base;
    }
    InitMidiManagerVirtualPortID(base);
}

void TQXMaster::onMIDIAliasAssignmentChanged(MIDIAlias*) {
    if (m_state >= stSettingsLoaded && m_state < stClosed && !m_loadingSettings)
        SaveSettingsAsync(1000);
}

}  // namespace Tr
