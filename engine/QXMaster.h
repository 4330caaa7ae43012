// TQXMaster: the engine runtime's master object. It owns the translation engine, walks the
// application through its lifecycle states (new, created, initialised, command line parsed,
// settings loaded, started, project loaded, closed), holds the settings file with its backups,
// the log file and the current project file, and announces every step to the registered
// QXMasterListener objects. Messages for the user pass through ShowMessage to standard output,
// the log file and the front end's handler. The front end's facade drives it; tests drive it
// directly.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include "base/vinifile.h"
#include "base/vstring.h"
#include "base/vstringlist.h"
#include "midi/MidiAlias.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiManager.h"
#include "model/TrProject.h"
#include "model/qx_projectsigner.h"
#include "system/appsettings.h"
#include "system/autodelete.h"
#include "system/errormessages.h"
#include "system/exception.h"
#include "system/masterlink.h"
#include "system/vclasses.h"
#include "system/vsnapshot.h"
#include "system/vtimer.h"

namespace Tr {

class TTransEngine;
class TQXMaster;

// TImportance (0 debug detail, 1 normal message, 2 error, 3 start, exit and information of the
// error framework) comes with MasterLink, through which the layers below reach the master.

// ---- Message texts of the master's operations (the dispatcher's own two, SQueueFull and
// SOutOfMemory, live with the dispatcher) ----
extern const Vesk::VString SFUnknownParameter;
extern const Vesk::VString SFLoadedProject;
extern const Vesk::VString SProjectFileNotSigned;
extern const Vesk::VString SProjectDocs;
extern const Vesk::VString SProjectWebsite;
extern const Vesk::VString SFFErrorLoadingProject;
extern const Vesk::VString SFReqVariable;
extern const Vesk::VString SFReqTimerName;
extern const Vesk::VString SFReqNumber;
extern const Vesk::VString SFNumberOfPortsNotSupported;
extern const Vesk::VString SFSettingsLoadedSuccess;
extern const Vesk::VString SFSettingsLoadedError;
extern const Vesk::VString SFSettingsSavedSuccess;
extern const Vesk::VString SFSettingsSavedError;
extern const Vesk::VString SFUninstallSuccessful;
extern const Vesk::VString SFUninstallError;
extern const Vesk::VString SFInstallSuccessful;
extern const Vesk::VString SFInstallError;
extern const Vesk::VString StrInstallingAutostart;
extern const Vesk::VString StrSilentMode;
extern const Vesk::VString StrVerboseMode;
extern const Vesk::VString StrDebugMode;
extern const Vesk::VString StrNoDebugMode;
extern const Vesk::VString StrWillCloseImmediate;
extern const Vesk::VString SFProjectFileDoesNotExist;

// Lifecycle announcements; every operation does nothing unless overridden. Listeners are called
// the last registered first, on the thread of the announcing step.
class QXMasterListener {
public:
    virtual ~QXMasterListener() = default;
    virtual void QXMaster_init();
    virtual void QXMaster_parseCommandLineParams(Vesk::VStringList& args);
    virtual void QXMaster_parseCommandLineParamsDone();
    virtual void QXMaster_loadSettings(Vesk::VIniFile& ini);
    virtual void QXMaster_settingsLoaded();
    virtual void QXMaster_starting();
    virtual void QXMaster_started();
    virtual void QXMaster_projectLoading(const Vesk::VString& file);
    virtual void QXMaster_projectLoaded(const Vesk::VString& file);
    virtual void QXMaster_projectStarted(const Vesk::VString& file);
    virtual void QXMaster_projectBeforeClosing();
    virtual void QXMaster_projectClosed();
    virtual void QXMaster_showUndetectedMidiAliases(MIDIAliasList* aliases);
    virtual void QXMaster_saveSettings(Vesk::VIniFile& ini);
    virtual void QXMaster_settingsSaved();
    // First step of Close, before it takes the lifecycle lock: listeners stop what could still
    // call into the engine or the front end from threads of their own (key recording, MIDI
    // learn), each waiting for a call in progress. Such a call may wait for a lock whose holder
    // waits for the lifecycle lock, so this must not run under it. May come twice when two
    // threads close at once.
    virtual void QXMaster_aboutToClose();
    virtual void QXMaster_closing();
    virtual void QXMaster_closed();
};

// What the master needs of the front end's layer, which sits above the engine: the front end
// fills it in at start-up (QXSetFrontEndHooks); without it the engine uses its own defaults, so
// engine tests run without the front end and without a Java machine.
class QXFrontEndHooks {
public:
    virtual ~QXFrontEndHooks() = default;
    // Makes the process's master object (the facade's own construction); null: a plain
    // TQXMaster.
    virtual TQXMaster* CreateQXMaster() = 0;
};
// Not owned; null removes the hooks. Set before the first GetQXMaster.
void QXSetFrontEndHooks(QXFrontEndHooks* hooks);

// Backup n (1 to 5) of a settings file: its name without extension, "_Backup", n (left out for
// 1) and its extension, in the same folder.
Vesk::VString QXMaster_getBackupFilename(const Vesk::VString& file, int n);

// Invariants: the state only increases, except that loading or closing a project returns it
// from 6 to 5; the engine exists from construction until Close.
// Threading: the lifecycle, settings and project operations run on the front end's threads;
// the master has no thread of its own. Two other threads run such operations too: the engine's
// dispatcher thread loads, starts and closes projects (a translator's action), and the
// single-instance listener's thread parses a later start's command line, whose commands load
// settings and projects. The lifecycle lock (getProjectMutex, recursive) serialises all of
// them: Close (up to taking the engine away), the command line's parsing, loading, importing,
// exporting and saving the settings, saving the alias settings, and loading, starting and
// closing a project. Close marks the master closing under it, then deletes the engine without
// it; every one of those operations that comes later does nothing. The settings-save timer
// fires on the "VTimerManager" thread, which serves every timer while holders of the lifecycle
// lock may wait for a timer: the timer's save only tries the lock and, when busy, comes again a
// little later. Saves are also serialised by the save lock (taken after the lifecycle lock);
// the project and settings file names and the documents' deny list have a short lock of their
// own. ShowMessage, logToFile and the error callbacks may be called from any thread: the log
// lock serialises every log-file access, standard output is written without a lock, and the
// message handler is published as a snapshot and called through a reader, without a lock. A
// second instance's stored command line has its own lock and the command-line answers are
// atomics. The listener list is process-wide; a notification walks a copy taken when it
// begins, calls only listeners still listed, and never calls under the list's lock.
// The master is the MasterLink of the layers below the engine (system/masterlink.h): the
// master that GetQXMaster makes, a test master while one is set, or one whose Create ran.
class TQXMaster : public MasterLink,
                  private Vesk::AutoDelete,
                  private Vesk::VTimer::Listener,
                  public Vesk::ErrorMessageCallback,
                  public TProjectRawListener,
                  public MidiManagerDeviceControlListener,
                  public MIDIAliasManager::AliasNameFilter,
                  public MIDIAliasManager::Listener,
                  public Vesk::ApplicationSettings::Listener {
public:
    enum State {
        stNew = 0,
        stCreated = 1,
        stInitialised = 2,
        stCommandLineParsed = 3,
        stSettingsLoaded = 4,
        stStarted = 5,
        stProjectLoaded = 6,
        stClosed = 7,
    };

    // Receives every message whatever its importance, on the sending thread.
    class ShowMessageHandler {
    public:
        virtual ~ShowMessageHandler() = default;
        virtual void onShowMessage(const Vesk::VString& text, TImportance importance) = 0;
    };

    TQXMaster();
    ~TQXMaster() override;
    TQXMaster(const TQXMaster&) = delete;
    TQXMaster& operator=(const TQXMaster&) = delete;

    // ---- Listeners (process-wide) ----
    // Makes the list on first use unless the master was freed already (then nothing is added);
    // ignores null and listeners already listed; appends.
    static void AddListener(QXMasterListener* listener);
    static void RemoveListener(QXMasterListener* listener);
    // Close, delete and forget the master when one exists (marking the master freed), then run
    // the shutdown registry, which deletes the remaining singletons. Deleting a master by hand
    // leaves the registry alone, so that a program (or a test) keeps its other singletons.
    static void Free();

    // ---- Lifecycle ----
    virtual void Create();
    virtual int Init();
    virtual void Start() { Start(1); }
    // resumeMidi: whether to resume a suspended MIDI manager.
    virtual void Start(int resumeMidi);
    virtual void Close();
    int isClosed() const { return m_state == stClosed; }
    int getState() const { return m_state; }
    // Runs the steps that a step into target needs; for stClosed only saves the settings.
    void prepareForState(int target);

    // ---- Command line (QXMaster_commandline.cpp) ----
    // The stored arguments, without the program path. Replaced whole by each call; parsing
    // works on a copy, so the stored list keeps every option. The first form also sets the
    // application path from argv[0] (made absolute) while that is still empty; the text form
    // splits with VStringList::parseCommandLine.
    void SetCommandlineArgs(int argc, const char** argv);
    void SetCommandlineArgs(const Vesk::VStringList& args);
    void SetCommandlineArgs(const Vesk::VString& commandLine);
    void setCommandLineArgs(const Vesk::VStringList& args) { SetCommandlineArgs(args); }
    // A copy: a second instance may replace the list from its own thread.
    Vesk::VStringList getCommandLineArgs() const;
    // Runs Create and Init when missing, then parses and executes a copy of the stored list
    // and reports what is left over as unknown; enters state 3 from a state up to 2. Parses
    // again on every call. Throws Tr::Exception when a started master fails to open a project
    // named there.
    void ParseCommandlineArgs();
    // Executes the options of the list in two passes, removing what it consumed; 1 when an
    // install or uninstall option ran.
    virtual int ParseCommands(Vesk::VStringList& args);
    // A second instance's command line, on the thread that received it: stored and parsed like
    // the local one, but a failure is shown (importance 2) instead of leaving the caller, so
    // the first instance runs on whatever the other one sent.
    void ParseCommandlineFromOtherInstance(const Vesk::VStringList& args);
    // Reads the number after the option at index (removing the option); 1 on success, else the
    // number message. The number entry is left for the caller to remove.
    int ReadIntParamImpl(Vesk::VString& option, Vesk::VStringList& args, int index, int& value);
    // Between the two passes; a derived master may consume options of its own.
    virtual void parseCommandLineParamsImpl(Vesk::VStringList& args) { (void)args; }
    // Tri-state answers: from the raw list until the parser decided them. 1 or 0.
    int HasCloseParam();
    int HasSilentParam();
    int HasMultiInstanceParam();
    int HasVMIDIParam();
    int HasNoShowParam() const { return m_noShow.load(); }
    // 1 when a stored argument is "/" or "-" followed by name (options consumed by parsing
    // count too).
    int hasCommandLineParam(const Vesk::VString& name, int ignoreCase);
    int AreCommandLineParamsExecuted() const { return m_executed.load(); }
    // Brings the state to 4 (running what is missing) and applies the settings store again;
    // the file itself is read once per run. 1, or 0 when an engine exception was shown.
    int LoadSettings();
    // The name the virtual-port options give the application's numbered ports; empty (no
    // ports are made) until the front end sets it.
    void setVirtualPortBaseName(const Vesk::VString& name);
    Vesk::VString getVirtualPortBaseName() const;

    // ---- Port, alias, route and autostart commands (QXMaster_commands.cpp) ----
    // Each reports a refusal through ShowMessage and returns 0 (1 on success).
    int assignAlias(int isIn, const Vesk::VString& alias, const Vesk::VString& device);
    int deleteAlias(int isIn, const Vesk::VString& name);
    int addRoute(const Vesk::VString& source, const Vesk::VString& destination);
    int deleteRoute(const Vesk::VString& source, const Vesk::VString& destination);
    int enableRoute(const Vesk::VString& source, const Vesk::VString& destination, int enable);
    void deleteRoute(int index);
    void enableRoute(int index, int enable);
    // "<" in front: a MIDI IN alias, ">" a MIDI OUT one; otherwise of the given type. Null
    // (with the label's message) when none matches.
    MIDIAlias* getAliasFromCommandLine(Vesk::VString name, MIDIAliasType type, const Vesk::VString& label);
    int assignSerialAlias(const Vesk::VString& alias, const Vesk::VString& device);
    int deleteSerialDevice(const Vesk::VString& name, int aliasOnly);
    void Install();
    void UnInstall();
    // Asked of the login items once, then remembered until the next install or uninstall.
    int isAutostartEnabled();
    // The MIDI, alias and serial-alias sections into the settings file, without backups.
    void SaveAliasSettings();

    // ---- Messages and log file ----
    void ShowMessage(const Vesk::VString& text, TImportance importance) override;
    virtual void FYI(const Vesk::VString& text) { ShowMessage(text, 1); }
    virtual void ErrorDlg(const Vesk::VString& text) { ShowMessage(text, 2); }
    // The master itself answers every question with no.
    virtual int Confirm(const Vesk::VString& text);
    virtual int ConfirmCheck(const Vesk::VString& text, const Vesk::VString& checkText, int& flag, int* reserved);
    void HandleException(Tr::Exception& e) { ShowMessage(e.what(), 2); }
    // Returns once the calls in progress in the handler it replaces have returned (but for one
    // on the calling thread's own stack), so the front end may destroy that handler next.
    void setShowMessageHandler(ShowMessageHandler* handler) { m_handler.store(handler); }
    ShowMessageHandler* getShowMessageHandler() const { return m_handler.load(); }
    virtual void SetVerbose(int verbose);
    virtual void SetDebug(int debug);
    int isVerbose() const { return m_verbose.load(); }
    int isDebug() const { return m_debug.load(); }
    void setTimeStamp(int on) { m_timeStamp.store(on ? 1 : 0); }

    // The per-user log folder (created with mode 0700) and, in it, the application's file
    // name with ".log".
    void setDefaultLogFilename();
    Vesk::VString getLogFileName() const override;
    // Names the log file (empty: no log); an open log is closed first.
    void setLogFileName(const Vesk::VString& fileName);
    // One line with date and time in the log file; nothing without a log file. Any thread.
    void logToFile(const Vesk::VString& text) override;
    // prefix 0: the text as it is; else the date and time (date != 0) or the millisecond time
    // in front of it.
    void printToLogFile(const Vesk::VString& text, FILE** handle, const Vesk::VString& file, int prefix, int date);
    void closeLogFile(FILE** handle);
    void closeLogFile() { closeLogFile(&m_logHandle); }
    void setLogSizeLimit(unsigned int bytes) { m_logSizeLimit.store(bytes); }
    virtual void CheckLogger() {}

    // ErrorMessageCallback: the error framework's messages and the model's global errors.
    void onMessage(Vesk::ErrorMessageType type, const Vesk::VString& text) override;

    // ---- Settings file ----
    void SetSettingsFilename(const Vesk::VString& file) {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        m_settingsFile = file;
    }
    // A settings file named on the command line (kept for reading and writing).
    void setCommandLineSettingsFilename(const Vesk::VString& file) {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        m_cmdSettingsFile = file;
    }
    Vesk::VString GetSettingsFilenameForReading();
    Vesk::VString GetSettingsFilenameForWriting();
    int LoadSettingsIniFile();
    void LoadSettingsFromIni(Vesk::VIniFile& ini);
    // Writes the settings file; with backups rotates them after a successful write. 1 on
    // success.
    virtual int SaveSettings(int backups);
    virtual void SaveSettingsToIni(Vesk::VIniFile& ini);
    virtual void ImportSettings(const Vesk::VString& file);
    virtual void ExportSettings(const Vesk::VString& file);
    // Starts the settings-save timer, one-shot, after ms.
    void SaveSettingsAsync(int ms);
    void applicationSettingsChanged() override;
    void setSaveOnClose(int on) { m_saveOnClose = on; }
    int isFirstTime() const { return m_firstTime; }
    int getConfirmProjectDocs() const { return m_confirmProjectDocs.load(); }
    int getShowProjectDocs() const { return m_showProjectDocs.load(); }
    void setConfirmProjectDocs(int on) { m_confirmProjectDocs.store(on ? 1 : 0); }
    // The identifier from which this application's virtual MIDI ports are told apart from
    // those of other programs ("VQX" unless the settings' "Current" section names another in
    // "VirtualPortIDBase"). Set it before virtual ports are made.
    static constexpr const char* DefaultVirtualPortIdBase = "VQX";
    void setVirtualPortIdBase(const Vesk::VString& id);
    Vesk::VString getVirtualPortIdBase() const {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        return m_virtualPortIdBase;
    }
    void setShowProjectDocs(int on) { m_showProjectDocs.store(on ? 1 : 0); }
    const Vesk::VStringList& getProjectDocsDenyList() const { return m_docsDenyList; }

    // ---- Projects ----
    static int hasProjectExtension(const Vesk::VString& file);
    void SetProjectFilename(const Vesk::VString& file, int clearCommandLine);
    // A project named on the command line before the master started.
    void setCommandLineProjectFilename(const Vesk::VString& file) {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        m_cmdProjectFile = file;
    }
    Vesk::VString GetProjectFilename() const {
        std::lock_guard<std::mutex> hold(m_namesMutex);
        return m_projectFile;
    }
    int HasProjectFilenameToLoad() const { return GetProjectFilenameToLoad().isNotEmpty(); }
    Vesk::VString GetProjectFilenameToLoad() const;
    int LoadProject() { return LoadProject(0, Vesk::VString(), 1, 0, Vesk::VString()); }
    // The file is the current project file (SetProjectFilename); 1 when loaded.
    int LoadProject(int append, Vesk::VString unused, int start, int documentsShown, const Vesk::VString& unused2);
    void CloseProject();
    virtual int StartProject(Vesk::VString unused, int quiet);
    // The lifecycle lock (see the class comment): a translator's action may load a project on the
    // engine's dispatcher thread while the front end's thread is still loading or starting the
    // one that triggered it, and a later start's command line may arrive at any time. A caller
    // on another thread holds it across its own check that the engine is still there.
    std::recursive_mutex& getProjectMutex() { return m_projectMutex; }
    virtual int ResetProject() { return StartProject(Vesk::VString(), 0); }
    int isProjectStarted() const;
    virtual int IsProjectNotEmpty() const;
    virtual void HandleAliasAssignments(int report);
    virtual int hasProjectUnassignedAliasesToBeQueried();
    virtual int hasPendingMIDIPorts();
    virtual void FillProjectDocExtensions(Vesk::VStringList& list);
    virtual int hasProjectDocuments();
    virtual void ShowProjectDocuments(int ask, int ignoreDenyList);
    int isCurrentProjectInDocsDenyList() const;
    int addCurrentProjectToDocsDenyList();
    void removeCurrentProjectFromDocsDenyList();

    TTransEngine* getEngine() const { return m_engine.load(); }
    TPresetHandler* GetPresetHandler() const;
    const Vesk::VString& getApplicationTitle() const { return m_title; }

    // ---- Notifications the master receives ----
    void OnProjectLoaded(TPresetHandler* project) override;
    void OnProjectBeforeClosing(TPresetHandler* project) override;
    void OnProjectClosed(TPresetHandler* project) override;
    void OnProjectPropertyChange(TPresetHandler*) override {}
    void OnProjectPresetListChange(TPresetHandler*) override {}
    void OnPresetActiveChange(TPresetHandler*, TTransList*, int) override {}
    void OnPresetPropertyChange(TPresetHandler*, TTransList*) override {}
    void OnPresetTranslatorListChange(TPresetHandler*, TTransList*) override {}
    void OnTranslatorActionChange(TPresetHandler*, TTransList*, TTransMsg*) override {}
    void onMidiStringMessage(int index, int isIn, const Vesk::VString& text) override;
    void onMidiErrorMessage(int index, int isIn, const Vesk::VString& text) override;
    // Aliases named after the product's former name carry its current name.
    Vesk::VString onMIDIAliasNameFilter(const Vesk::VString& name) override;
    // An alias bound to another port: saved a second later.
    void onMIDIAliasAssignmentChanged(MIDIAlias* alias) override;

    // Announces a started project to the listeners (StartProject does; the global capture's
    // tests call it directly).
    void projectStarted(const Vesk::VString& projectName);

    // --- Test surface ---------------------------------------------------------------------
    // Makes GetQXMaster return the given master (null: the default one again), and makes it
    // the registered link. Not owned.
    static void setInstanceForTesting(TQXMaster* master);
    // Whether LoadProject accepts only project files whose signatures verify with the
    // verifier's keys (off from construction; nothing in the system turns it on).
    void setSignedProjectsOnlyForTesting(int on) { m_signedOnly = on; }
    ProjectVerifier& getProjectVerifierForTesting() { return m_verifier; }
    // Whether the settings-save timer is running.
    int isSettingsSaveScheduledForTesting() const { return m_saveTimer.isStarted(); }
    int getSettingsSaveDelayForTesting() const { return m_saveTimer.getInterval(); }

protected:
    void onTimer(Vesk::VTimer* timer) override;

private:
    // Calls each listener that was listed when the announcement began, the last registered
    // first, and only while it is still listed. Walking a copy keeps a listener that leaves
    // during the walk (on any thread) from shifting the others: an index into the live list
    // would skip the next one or call one twice.
    template <typename Call>
    static void notify(Call call) {
        const std::vector<QXMasterListener*> walk = listenersNow();
        for (auto it = walk.rbegin(); it != walk.rend(); ++it)
            if (isListed(*it))
                call(*it);
    }
    // A copy of the list, and whether a listener is still in it, each read under its lock.
    static std::vector<QXMasterListener*> listenersNow();
    static bool isListed(QXMasterListener* listener);
    void saveSettingsIfClosing();
    // Set by Close under the lifecycle lock once it takes the engine away; checked under it.
    bool isClosing() const { return m_closing.load() != 0; }
    // The tri-state answer of one option from the raw list (prefix: any option starting so).
    int rawOptionAnswer(std::atomic<int>& answer, const char* option, bool prefix);
    // One option of each pass at index i: true when it was recognised (and removed).
    bool parsePass1Option(Vesk::VStringList& args, int i);
    bool parsePass2Option(Vesk::VStringList& args, int i, int& installed, int& aliasesChanged);
    void openProjectFromCommandLine(const Vesk::VString& file, int append);
    void setVirtualPortsFromCommandLine(Vesk::VString& option, Vesk::VStringList& args, int i, int atLeast);
    void setVariableFromCommandLine(const Vesk::VString& option, Vesk::VStringList& args, int i);
    void routeTestFromCommandLine();
    // Before the settings are applied, the saved aliases are read in first, so that saving
    // the command line's alias changes keeps the others.
    void readSavedAliasesForCommands();
    // Without the save lock (SaveSettings takes it); under the lifecycle lock.
    int saveSettingsLocked(int backups);
    // Every save's document: the store's values, then what `live` writes from the running
    // state over them; the store takes in what `live` changed. Under the save lock.
    void gatherSettings(Vesk::VIniFile& ini, const std::function<void(Vesk::VIniFile&)>& live);
    void rotateBackups(const Vesk::VString& file);
    void projectNotification(void (QXMasterListener::*method)());
    // The project documents' names, per extension in order, that exist.
    Vesk::VString documentFile(const Vesk::VString& extension) const;

    std::atomic<int> m_state{stNew};
    // Written under the lifecycle lock (construction, Close); read on any thread (the front end's
    // message handler looks for the engine's log switch on the thread that shows a message).
    std::atomic<TTransEngine*> m_engine{nullptr};
    // The names and lists that a save reads, on the settings-save timer's thread too: written
    // under this lock (on the front end's thread, which reads them without it), read under it
    // elsewhere. A copy of a name being replaced could take a reference on freed text.
    mutable std::mutex m_namesMutex;
    Vesk::VString m_projectFile;
    // The file whose content the project holds (empty when closed): a load that fails before
    // closing anything names it again.
    Vesk::VString m_loadedProjectFile;
    // The command-line holder: a project and a settings file named there.
    Vesk::VString m_cmdProjectFile;  // under m_namesMutex
    Vesk::VString m_cmdSettingsFile;  // under m_namesMutex
    int m_hasCmdHolder = 0;
    Vesk::VString m_title;
    // The stored command line: replaced by a second instance's thread while the front end
    // reads it, so it is read and written under its lock (never held while calling out).
    mutable std::mutex m_argsMutex;
    Vesk::VStringList m_args;
    // Tri-states: 0 not yet determined, 1 given, 2 not given. m_silent is also the parsed
    // silent mode (1 silent, 2 not).
    std::atomic<int> m_closeOption{0};
    std::atomic<int> m_silent{0};
    std::atomic<int> m_multiInstance{0};
    std::atomic<int> m_vmidiOption{0};
    std::atomic<int> m_noShow{0};
    std::atomic<int> m_executed{0};
    mutable std::mutex m_vportMutex;
    Vesk::VString m_virtualPortBaseName;  // under m_vportMutex
    std::atomic<int> m_autostart{0};  // 0 not yet asked, 1 installed, 2 not

    std::atomic<int> m_debug{0};
    std::atomic<int> m_verbose{0};
    std::atomic<int> m_timeStamp{1};
    // Called from any thread without a lock; set by the front end, which destroys the handler
    // it replaces.
    Vesk::VSnapshotSlot<ShowMessageHandler> m_handler;
    mutable Vesk::VLock m_logLock;
    Vesk::VString m_logFile;  // under m_logLock
    FILE* m_logHandle = nullptr;  // under m_logLock
    std::atomic<unsigned int> m_logSizeLimit{0x40000};

    Vesk::VString m_settingsFile;  // under m_namesMutex
    int m_settingsRead = 0;
    int m_saveOnClose = 1;
    std::atomic<unsigned int> m_quietUntil{0};  // 0: none
    // Read by alias notifications on the MIDI manager's refresh threads.
    std::atomic<int> m_loadingSettings{0};
    int m_firstTime = 0;
    std::atomic<int> m_confirmProjectDocs{1};
    std::atomic<int> m_showProjectDocs{1};
    Vesk::VString m_virtualPortIdBase;  // under m_namesMutex
    int m_documentsShown = 0;
    Vesk::VStringList m_docsDenyList;  // under m_namesMutex
    // One save at a time: the timer's, the front end's and Close's saves can overlap, and
    // two rotations at once would lose a backup.
    std::mutex m_saveMutex;
    Vesk::VTimer m_saveTimer;

    int m_signedOnly = 0;
    ProjectVerifier m_verifier;
    // Set by the closing notification; tells CloseProject whether an empty project announced
    // its close itself.
    int m_closedNotified = 0;
    // The lifecycle lock. Never taken by the engine's MIDI or timer threads (the settings-save
    // timer only tries it), so its holders may wait for them; Close does not hold it while the
    // engine is deleted, which waits for the dispatcher thread.
    std::recursive_mutex m_projectMutex;
    std::atomic<int> m_closing{0};
};

// The master object, created on first use (through the front end's hooks when set).
TQXMaster* GetQXMaster();
// Closes and deletes the master when one exists; marks the master freed in every case.
void FreeQXMaster();
// 1 when a master exists (a test master counts) and the master was not freed.
int isQXMasterAllocated();
// The master when one exists (a test master counts) and was not freed, else null; unlike
// GetQXMaster it never makes one, so threads that only look may call it while the process ends.
TQXMaster* findQXMaster();
// How many masters this process has constructed: tells a listener whether the master it sees
// is one made after the one it heard close.
unsigned QXMastersMade();

}  // namespace Tr
