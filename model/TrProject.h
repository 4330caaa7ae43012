// TPresetHandler, the project: the ordered presets the engine walks for every incoming event,
// guarded by the project structure lock, the project-wide settings the project file carries
// (properties, AppleScript, default MIDI ports, the kept "Security" section), preset switching,
// and the fan-out of change notifications to the project's own listeners (the engine) and the
// process-wide listeners (TProjectRawListener). The engine owns one project; the master loads,
// starts and closes it; the front end edits it.
#pragma once

#include <atomic>
#include <mutex>

#include "base/vinifile.h"
#include "base/vlist.h"
#include "base/vmap.h"
#include "base/vstring.h"
#include "midi/MidiAlias.h"
#include "midi/MidiRouter.h"
#include "model/TrDefaultPorts.h"
#include "model/TrTypes.h"
#include "system/vclasses.h"

namespace Vesk {
class VStringList;
class ErrorMessageCallback;
}  // namespace Vesk

namespace Tr {

class TTransList;
class TTransMsg;
class TTransEngine;
class TPresetHandler;

constexpr const char* SFPresetIndexOutOfBounds = "Preset index %d out of bounds.";
constexpr const char* SFPresetNotFound = "Preset '%s' not found.";

// Change notifications of a project. Operations 4 to 9 are not sent while an update is open.
class TProjectRawListener {
public:
    virtual ~TProjectRawListener() = default;
    virtual void OnProjectLoaded(TPresetHandler* project) = 0;
    virtual void OnProjectBeforeClosing(TPresetHandler* project);
    virtual void OnProjectClosed(TPresetHandler* project) = 0;
    virtual void OnProjectPropertyChange(TPresetHandler* project) = 0;
    virtual void OnProjectPresetListChange(TPresetHandler* project) = 0;
    virtual void OnPresetActiveChange(TPresetHandler* project, TTransList* preset, int index) = 0;
    virtual void OnPresetPropertyChange(TPresetHandler* project, TTransList* preset) = 0;
    virtual void OnPresetTranslatorListChange(TPresetHandler* project, TTransList* preset) = 0;
    virtual void OnTranslatorActionChange(TPresetHandler* project, TTransList* preset, TTransMsg* translator) = 0;
    virtual void OnProjectInstanceDestroyed(TPresetHandler* project);
};

// Process-wide listeners hear every project after its own listeners. Registering happens while
// the front end and the keystroke hook are set up; the list takes no lock.
void RegisterGlobalPresetChangeListener(TProjectRawListener* listener);
// Does nothing once the library's static objects are torn down.
void UnregisterGlobalPresetChangeListener(TProjectRawListener* listener);

// Copies every key of the section name of from into the same section of to (made when
// missing); true when the source section has a key. Defined with the project file.
bool CopyIniSection(const Vesk::VIniFile& from, Vesk::VIniFile& to, const Vesk::VString& name);

// Invariants: the project owns its presets, each pointing back to it and sharing its params;
// the own-listener list is filled only by the constructor; from construction to Kill or
// destruction the project listens to the MIDI router. The structure lock is a spinning
// reader/writer lock that the thread holding it for writing may enter again. The default port
// lists hold MIDI IN (in) and MIDI OUT (out) aliases, each at most once, and are requested open
// under the project as requester (TDefaultPorts, as a preset's, the project being always active).
// Threading: the preset list and every structural edit are guarded by the structure lock
// (CreatePreset, InsertPreset, InsertPresetFromExportedStrings, DelPreset, MovePreset, Close,
// LoadFromIni and the presets' list operations take it for writing); the engine holds it for
// reading across one incoming event, so a preset is never deleted while an event walks it.
// No port is opened or closed, and no project listener is told, while the lock is held for
// writing: closing a MIDI input waits for the delivery under way, and that delivery may be
// waiting for the lock. So Close and LoadFromIni change the project under the lock and do the
// port, router and serial work after releasing it; they must not be called by a thread that
// holds the lock. Switching (ChangePresetIndex, NextPreset, PreviousPreset, StartProject)
// takes the presets under the lock for reading, pins them, and chooses and switches within
// that one list after releasing it; a preset deleted meanwhile goes when the last pin lets go.
// Lookups by position or name read the list under the lock for reading; the property setters
// take it for writing (readers of the properties hold it for reading), and so do the default
// port setters, which bring the port requests in line within the same hold (Close and
// LoadFromIni rewrite the lists under the lock and commit after). Listeners are called after
// the lock is released; a listener may remove itself
// (Kill, UnregisterGlobalPresetChangeListener) while it is told, the others are still told.
class TPresetHandler : private MIDIRouter::Listener, private TDefaultPorts {
public:
    TPresetHandler(TGlobalTranslateParams* params, TProjectRawListener* listener);
    ~TPresetHandler() override;
    TPresetHandler(const TPresetHandler&) = delete;
    TPresetHandler& operator=(const TPresetHandler&) = delete;

    // The engine holds this for reading while it handles an event.
    Vesk::VRWLock& getStructureLock() { return m_structureLock; }
    // Changes whenever the structure lock is taken or left for writing. A reader that finds
    // the same value under the lock for reading as when it built something from the structure
    // (under the same lock) knows that nothing structural changed in between, edits of actions
    // in place included (they, too, happen under the lock held for writing).
    unsigned getStructureVersion() const { return m_structureVersion.load(std::memory_order_acquire); }
    // Under the structure lock held for writing (TStructureWriteLock).
    void structureWritten() { m_structureVersion.fetch_add(1, std::memory_order_acq_rel); }

    // ---- Lifecycle ----
    // Empties the own-listener list, leaves the router, then closes the project.
    void Kill();
    // Deactivates and deletes every preset and forgets the project's settings; a non-empty
    // project tells its listeners. Not with the structure lock held.
    void Close();
    // Clears timers and global variables, re-applies each preset's stored activation state,
    // enables the engine and resumes the MIDI manager, then tells the listeners.
    void StartProject();
    // Presets, a kept security section, deletable routes, default ports, AppleScript or a
    // property.
    bool IsProjectNotEmpty() const;
    int isStarted() const { return m_started.load(); }
    bool isLoading() const { return m_loadingCount > 0; }

    void BeginUpdate();
    void EndUpdate();
    int getUpdateCount() const { return m_updateCount.load(std::memory_order_relaxed); }

    // ---- Presets ----
    // A new active preset owned by the project at max(index, 0) (appended past the end).
    TTransList* CreatePreset(int index);
    int AddPreset(const Vesk::VString& name);
    // 0 when a preset of exactly that name exists.
    int InsertPreset(int index, const Vesk::VString& name);
    // The front end's paste of a preset (exported section lines); the import's result.
    int InsertPresetFromExportedStrings(int index, const Vesk::VStringList& lines,
                                       Vesk::ErrorMessageCallback* sink, int activate);
    // A new preset at the end holding a copy of preset.
    TTransList* ClonePreset(TTransList* preset);
    // Renames preset to "base (n)" when another preset has its name; 1 when renamed.
    int MakeUniqueName(TTransList* preset);
    int DelPreset(int index);
    int DelPreset(TTransList* preset);
    // Indexes are clamped to the list; 0 when nothing moved.
    int MovePreset(int from, int to, int notify);
    int GetCount() const { return m_presets.getCount(); }
    TTransList* GetPreset(int index) const { return hasPresetIndex(index) ? m_presets[index] : nullptr; }
    TTransList* GetPresetUnsafe(int index) const { return m_presets[index]; }
    bool hasPresetIndex(int index) const { return index >= 0 && index < m_presets.getCount(); }
    int indexOf(const TTransList* preset) const;
    int indexOf(const Vesk::VString& name, const TTransList* skip) const;
    TTransList* FindPresetByTransMsg(const TTransMsg* translator) const;
    int getFirstActivePresetIndex() const;
    TTransEngine* GetParentEngine() const;
    TGlobalTranslateParams* GetParams() const { return m_params; }

    // ---- Preset switching ----
    // Activates the preset at index and deactivates every other switchable preset (-1:
    // deactivates them all). 0, with the error reported to sink, when index names no preset.
    int ChangePresetIndex(int index, Vesk::ErrorMessageCallback* sink);
    int ChangePreset(const Vesk::VString& name, Vesk::ErrorMessageCallback* sink);
    // Switches to the switchable preset after (before) the active one, wrapping around.
    // NextPreset: ChangePresetIndex's result, 0 when there was nothing to switch to.
    int NextPreset();
    void PreviousPreset();
    int isIgnoringPresetSelected() const { return m_ignoringPresetSelected.load(); }

    // ---- Project settings ----
    // Read under the structure lock held for reading; SetFilename takes it for writing, so not
    // with it held for reading.
    const Vesk::VString& GetFilename() const { return m_fileName; }
    void SetFilename(const Vesk::VString& name);
    // 1 when the value changed (an empty value for a missing key changes nothing).
    int setProjectProperty(const Vesk::VString& key, const Vesk::VString& value);
    int deleteProjectProperty(const Vesk::VString& key);
    // Empty for a missing key.
    Vesk::VString getProjectProperty(const Vesk::VString& key) const;
    const Vesk::VMap<Vesk::VString, Vesk::VString>& getProperties() const { return m_properties; }
    // The map itself, for the project file (no notification).
    Vesk::VMap<Vesk::VString, Vesk::VString>& properties() { return m_properties; }
    const Vesk::VString& getAppleScript() const { return m_appleScript; }
    // Stores a changed text and asks for the collected scripts to be compiled again.
    void setAppleScript(const Vesk::VString& text);

    // ---- Default MIDI ports (TDefaultPorts) ----
    using TDefaultPorts::addDefaultPort;
    using TDefaultPorts::removeDefaultPort;
    using TDefaultPorts::SetDefaultInPorts;
    using TDefaultPorts::SetDefaultOutPorts;
    using TDefaultPorts::GetDefaultInPorts;
    using TDefaultPorts::GetDefaultOutPorts;
    // The lists themselves, for the project file; commitDefaultPorts afterwards.
    using TDefaultPorts::defaultInPorts;
    using TDefaultPorts::defaultOutPorts;
    // The MIDI manager, when it exists, is asked to open exactly the default ports.
    using TDefaultPorts::commitDefaultPorts;
    // From the MIDI router.
    void onMIDIRouteListChanged() override;

    // ---- Information for the front end ----
    // Adds the name of every timer action not yet listed, then sorts ignoring ASCII case.
    void GetTimerNames(Vesk::VStringList& list);
    int getInActionTypeUsage(int type);
    int getOutActionTypeUsage(int type);
    // Whether translators use MIDI, and whether ports are set for it; returns portsSet.
    int getMIDIInfo(int& usesMIDI, int& portsSet);
    int HasDefaultAliasesSet() const;
    void ExportAsText(Vesk::VStringList& lines);
    void Lock(int write);
    void Unlock(int write);

    // ---- Project file (defined with the project file) ----
    // Not with the structure lock held (see the threading contract). SaveToIni takes it for
    // writing for the project's own part and names the project after the document's file.
    int LoadFromIni(Vesk::VIniFile& ini, Vesk::ErrorMessageCallback* sink, int append, int start);
    void SaveToIni(Vesk::VIniFile& ini, Vesk::ErrorMessageCallback* sink, int clear);
    // The same document into an emptied ini, without naming the project after its file: the
    // editor's autosave copy (the project keeps its name, which the execute-file action
    // resolves relative names against).
    void SaveCopyToIni(Vesk::VIniFile& ini);
    int Load(const Vesk::VString& fileName, Vesk::ErrorMessageCallback* sink, int append, int start);
    int Save(const Vesk::VString& fileName, Vesk::ErrorMessageCallback* sink);

    // ---- State the project file reads and writes ----
    int getVersion() const { return m_version; }
    void setVersion(int version) { m_version = version; }
    int isSecurityKept() const { return m_securityKept; }
    void setSecurityKept(int kept) { m_securityKept = kept; }
    int isSignedFile() const { return m_signedFile; }
    void setSignedFile(int isSigned) { m_signedFile = isSigned; }
    // Holds only the "Security" section of the loaded file.
    Vesk::VIniFile& getSecurityStore() { return m_security; }
    const Vesk::VIniFile& getSecurityStore() const { return m_security; }
    // loadingCount + 1 / - 1 around a load.
    void beginLoading() { ++m_loadingCount; }
    void endLoading() { --m_loadingCount; }
    void setActivationInProgress(int inProgress) { m_activationInProgress.store(inProgress); }

    // ---- Action-type usage, summed over the presets on demand ----
    void actionTypeUsageHasChanged() { m_usageDirty.store(1, std::memory_order_release); }
    int isActivationInProgress() const { return m_activationInProgress.load(); }

    // ---- Notifications: own listeners, then the process-wide ones ----
    void FireProjectLoaded();
    void FireProjectBeforeClosing();
    void FireProjectClosed();
    void FireProjectPropertyChange();
    void FireProjectPresetListChanged();
    // A negative index is looked up.
    void FirePresetActiveChange(TTransList* preset, int index);
    void FirePresetPropertyChange(TTransList* preset);
    void FirePresetTranslatorListChange(TTransList* preset);
    void FireTranslatorActionChange(TTransList* preset, TTransMsg* translator);
    void FireInstanceDestroyed();

private:
    // What Close takes out of the project under the structure lock and lets go of after it.
    struct ClosingProject {
        bool notEmpty = false;
        Vesk::VList<TTransList*> presets;
    };
    // Close in three steps. beginClosing tells the listeners before the lock is taken;
    // takeContents runs under the lock for writing and leaves an empty project; finishClosing
    // runs after the lock is released: timers and queued keys go, the presets taken are
    // switched off and released, the router is reset, the default ports are requested as the
    // project now has them and the serial MIDI ports are hidden; then the listeners hear it.
    void beginClosing(ClosingProject& closing);
    void takeContents(ClosingProject& closing);
    void finishClosing(ClosingProject& closing);

    // The steps of LoadFromIni (defined with the project file). Under the structure lock:
    // the "Project" section, the preset sections (each preset made and read, its ports not yet
    // requested; pinned and appended to loaded) and the kept "Security" section. After the
    // lock: the presets' ports and activation (unpinning them), then device settings, routes
    // and serial MIDI ports.
    void readProjectSection(Vesk::VIniFile& ini, Vesk::ErrorMessageCallback* sink);
    void readPresetSections(Vesk::VIniFile& ini, Vesk::ErrorMessageCallback* sink,
                            Vesk::VList<TTransList*>& loaded);
    void readSecuritySection(Vesk::VIniFile& ini);
    // The whole document; the project section, the preset sections and the kept security
    // section (under the lock).
    void writeDocument(Vesk::VIniFile& ini, int clear);
    void saveProjectPart(Vesk::VIniFile& ini);
    static void applyLoadedPresets(Vesk::VList<TTransList*>& loaded);
    static void loadPortSettings(Vesk::VIniFile& ini);

    // The presets, each pinned, taken under the structure lock for reading: switching walks
    // them and calls out without holding the lock.
    void pinPresets(Vesk::VList<TTransList*>& out);
    // ChangePresetIndex within a pinned list; the list stays pinned.
    int switchPinned(Vesk::VList<TTransList*>& presets, int index, Vesk::ErrorMessageCallback* sink);
    // The switchable preset after (step 1) or before (step -1) the first active switchable one
    // met in that direction, wrapping around; the first switchable one in that direction when
    // none is active; -1 when no preset is switchable.
    static int neighbourOfActive(const Vesk::VList<TTransList*>& presets, int step);
    static void unpinPresets(Vesk::VList<TTransList*>& presets);
    // Removes nothing; deletes a preset already taken out of the list (or lets its last pin
    // do it).
    static void releasePreset(TTransList* preset);
    // After DelPreset took preset (null: none) out of the list: deletes it and tells.
    int presetRemoved(TTransList* preset);
    template <typename Call>
    void fanOut(Call call);
    void recountUsage();
    // TDefaultPorts: the project's own structure lock guards its ports, which are always
    // wanted open; a change is told as a change of the project's properties.
    TPresetHandler* defaultPortsProject() const override { return const_cast<TPresetHandler*>(this); }
    int defaultPortsActive() const override { return 1; }
    void defaultPortsChanged() override { FireProjectPropertyChange(); }

    TGlobalTranslateParams* m_params;
    Vesk::VRWLock m_userLock;
    Vesk::VRWLock m_structureLock;
    std::atomic<unsigned> m_structureVersion{0};
    Vesk::VList<TTransList*> m_presets;
    Vesk::VString m_fileName;
    int m_version = 2;
    // Read by switching on other threads while the front end opens and closes updates.
    std::atomic<int> m_updateCount{0};
    std::atomic<int> m_ignoringPresetSelected{0};
    int m_loadingCount = 0;
    std::atomic<int> m_started{0};
    Vesk::VList<TProjectRawListener*> m_listeners;
    int m_securityKept = 0;
    int m_signedFile = 0;
    Vesk::VIniFile m_security;
    Vesk::VMap<Vesk::VString, Vesk::VString> m_properties;
    Vesk::VString m_appleScript;
    // The sums are read by the keystroke hook and the front end while editors mark them stale.
    std::mutex m_usageMutex;
    int m_inUsage[TransTypeCount] = {};
    int m_outUsage[TransTypeCount] = {};
    std::atomic<int> m_usageDirty{1};
    std::atomic<int> m_activationInProgress{0};
};

// Holds the structure lock of a project (none for null) for writing for a scope.
class TStructureWriteLock {
public:
    // An alias update is held around the lock: what an edit does to port requests (a deleted
    // MIDI action gives up its ports) reaches the MIDI manager, which opens and closes ports,
    // only when the lock is released. Closing a port waits for the delivery under way, and that
    // delivery may be an event waiting for this lock.
    // What a hold changes: the structure (presets, translators, their actions), which moves
    // the structure version on; or only state kept beside it that nothing built from the
    // structure describes (a preset's activation, the default ports), which leaves the version,
    // and so the engine's translator index, as it is.
    enum Change { structure, stateBeside };
    explicit TStructureWriteLock(TPresetHandler* project, Change change = structure);
    ~TStructureWriteLock();
    TStructureWriteLock(const TStructureWriteLock&) = delete;
    TStructureWriteLock& operator=(const TStructureWriteLock&) = delete;

private:
    TPresetHandler* m_project;
    bool m_aliasUpdate = false;
    bool m_structural;
};

// Holds it for reading, as the engine does across one event.
class TStructureReadLock {
public:
    explicit TStructureReadLock(TPresetHandler* project) : m_project(project)
    {
        if (m_project)
            m_project->getStructureLock().enterReader();
    }
    ~TStructureReadLock()
    {
        if (m_project)
            m_project->getStructureLock().leaveReader();
    }
    TStructureReadLock(const TStructureReadLock&) = delete;
    TStructureReadLock& operator=(const TStructureReadLock&) = delete;

private:
    TPresetHandler* m_project;
};

}  // namespace Tr
