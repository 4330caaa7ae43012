// TPresetHandler, the project: the ordered presets the engine walks for every incoming event,
// guarded by the project structure lock, and the fan-out of change notifications to the
// project's own listeners (the engine) and the process-wide listeners (TProjectRawListener).
#pragma once

#include "base/vlist.h"
#include "base/vstring.h"
#include "model/TrTypes.h"
#include "system/vclasses.h"

namespace Tr {

class TTransList;
class TTransMsg;
class TTransEngine;
class TPresetHandler;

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

// Invariants: the project owns its presets, each pointing back to it and sharing its params;
// the own-listener list is filled only by the constructor. The structure lock is a spinning
// reader/writer lock that the thread holding it for writing may enter again.
// Threading: the preset list and every structural edit are guarded by the structure lock
// (CreatePreset, InsertPreset, DelPreset, MovePreset, Close, and the presets' list
// operations take it for writing); the engine holds it for reading across one incoming event.
// Queries take no lock; most notifications are sent after the lock is released.
class TPresetHandler {
public:
    TPresetHandler(TGlobalTranslateParams* params, TProjectRawListener* listener);
    virtual ~TPresetHandler();
    TPresetHandler(const TPresetHandler&) = delete;
    TPresetHandler& operator=(const TPresetHandler&) = delete;

    // The engine holds this for reading while it handles an event.
    Vesk::VRWLock& getStructureLock() { return m_structureLock; }

    // Empties the own-listener list, then closes the project.
    void Kill();
    // Deactivates and deletes every preset; a non-empty project tells its listeners.
    void Close();
    bool IsProjectNotEmpty() const;

    void BeginUpdate();
    void EndUpdate();
    int getUpdateCount() const { return m_updateCount; }

    // ---- Presets ----
    // A new active preset owned by the project at max(index, 0) (appended past the end).
    TTransList* CreatePreset(int index);
    int AddPreset(const Vesk::VString& name);
    // 0 when a preset of exactly that name exists.
    int InsertPreset(int index, const Vesk::VString& name);
    int DelPreset(int index);
    int DelPreset(TTransList* preset);
    int MovePreset(int from, int to, int notify);
    int GetCount() const { return m_presets.getCount(); }
    TTransList* GetPreset(int index) const { return hasPresetIndex(index) ? m_presets[index] : nullptr; }
    TTransList* GetPresetUnsafe(int index) const { return m_presets[index]; }
    bool hasPresetIndex(int index) const { return index >= 0 && index < m_presets.getCount(); }
    int indexOf(const TTransList* preset) const;
    int indexOf(const Vesk::VString& name, const TTransList* skip) const;
    TTransList* FindPresetByTransMsg(const TTransMsg* translator) const;
    TTransEngine* GetParentEngine() const;
    TGlobalTranslateParams* GetParams() const { return m_params; }

    const Vesk::VString& GetFilename() const { return m_fileName; }
    void SetFilename(const Vesk::VString& name);
    int isStarted() const { return m_started; }

    // ---- Action-type usage, summed over the presets on demand ----
    int getInActionTypeUsage(int type);
    int getOutActionTypeUsage(int type);
    void actionTypeUsageHasChanged() { m_usageDirty = 1; }
    int isActivationInProgress() const { return m_activationInProgress; }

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
    template <typename Call>
    void fanOut(Call call);
    void recountUsage();

    TGlobalTranslateParams* m_params;
    Vesk::VRWLock m_structureLock;
    Vesk::VList<TTransList*> m_presets;
    Vesk::VString m_fileName;
    int m_updateCount = 0;
    int m_started = 0;
    Vesk::VList<TProjectRawListener*> m_listeners;
    int m_inUsage[TransTypeCount] = {};
    int m_outUsage[TransTypeCount] = {};
    int m_usageDirty = 1;
    int m_activationInProgress = 0;
};

// Holds the structure lock of a project (none for null) for writing for a scope.
class TStructureWriteLock {
public:
    explicit TStructureWriteLock(TPresetHandler* project) : m_project(project)
    {
        if (m_project)
            m_project->getStructureLock().enterWriter();
    }
    ~TStructureWriteLock()
    {
        if (m_project)
            m_project->getStructureLock().leaveWriter();
    }
    TStructureWriteLock(const TStructureWriteLock&) = delete;
    TStructureWriteLock& operator=(const TStructureWriteLock&) = delete;

private:
    TPresetHandler* m_project;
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
