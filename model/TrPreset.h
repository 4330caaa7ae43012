// TTransList, the preset: a named, ordered list of translators that is switched on and off as
// a whole, with default MIDI ports for the MIDI actions of its translators and per-type
// counters of the actions its translators hold. The project creates and owns presets; the
// engine walks the translators of every active preset for each event.
#pragma once

#include <atomic>

#include "base/vlist.h"
#include "base/vstring.h"
#include "midi/MidiAlias.h"
#include "model/TrDefaultPorts.h"
#include "model/TrTypes.h"
#include "system/vclasses.h"

namespace Vesk {
class VIniFile;
class VIniSection;
class VStringList;
class ErrorMessageCallback;
}  // namespace Vesk

namespace Tr {

class TTransMsg;
class TPresetHandler;
class TTransEngine;

constexpr const char* SFFPresetActivated = "Activated preset %d: %s";
constexpr const char* SFFPresetDeactivated = "Deactivated preset %d: %s";

// Invariants: every listed translator has this preset as owner (a translator moved into
// another preset keeps its slot here until this preset deletes it); the usage counters count
// the action types of the translators owned. The default port lists hold MIDI IN aliases
// (in) and MIDI OUT aliases (out), each at most once. While the preset is active its default
// ports are requested open under the preset as requester; while inactive the preset is only
// recorded as their user (TDefaultPorts).
// Threading: the list operations (Insert, Add, Delete, Replace, Move, Clear, Assign) take the
// project's structure lock for writing and notify after releasing it; the engine walks the
// list holding that lock for reading. The name and the comments are read by engine threads
// (lookups by name, the activation log line): Rename and setComments change them under the
// lock for writing, GetName and getComments copy them under it for reading. The active flag
// and the default port lists are one state: SetActive and the port setters change it, and the
// port requests with it, under the lock for writing (the preset action calls SetActive on the
// dispatcher thread, the port editor the setters on the front end's), so never call them
// holding the lock for reading; the engine reads the flag without the lock. The other queries
// take no lock. A preset without a project takes no lock and tells nobody. A preset being
// destroyed has left its project's list already and touches the project no more: the last pin
// of a switch on another thread may let go of it after the project is gone.
class TTransList : private TDefaultPorts {
public:
    // ownsTranslators: the preset releases (RemoveRef) every translator it removes or clears.
    explicit TTransList(int ownsTranslators);
    ~TTransList() override;
    TTransList(const TTransList&) = delete;
    TTransList& operator=(const TTransList&) = delete;

    // ---- Queries (no lock, but for the name and the comments) ----
    // The project link is read and written whole: the serial-port data listener follows it from
    // its timer thread while a preset that is leaving its project lets go of it.
    TPresetHandler* getOwner() const { return __atomic_load_n(&m_project, __ATOMIC_ACQUIRE); }
    int GetCount() const { return m_translators.getCount(); }
    bool hasTranslatorIndex(int index) const { return index >= 0 && index < m_translators.getCount(); }
    TTransMsg* GetTransMsg(int index) const { return hasTranslatorIndex(index) ? m_translators[index] : nullptr; }
    TTransMsg* GetTranslatorUnsafe(int index) const { return m_translators[index]; }
    int indexOf(const TTransMsg* translator) const;
    // Under the structure lock for reading (nested in an event walk as well).
    Vesk::VString GetName() const;
    // Position in the project's list; -1 without project or when the project does not hold it.
    int getPresetIndex() const;
    TTransEngine* getEngine() const;
    TGlobalTranslateParams* getParams() const { return m_params; }
    int IsActive() const { return m_active.load(std::memory_order_relaxed); }
    int IsAlwaysActive() const { return m_alwaysActive.load(std::memory_order_relaxed); }
    Vesk::VString getComments() const;
    int getOwnsTranslators() const { return m_ownsTranslators; }

    // ---- Translator list (structure lock for writing) ----
    // Puts translator at index (count appends) and moves its counts here; -1 when nothing
    // was inserted (index out of 0..count, or null).
    int Insert(int index, TTransMsg* translator);
    int Add(TTransMsg* translator);
    // Removes, detaches and (when owning) releases the translator; false out of range.
    bool Delete(int index, int notify);
    void Replace(int index, TTransMsg* translator);
    void Move(int from, int to);
    // Detaches and releases every translator, empties the comments and both port lists.
    void Clear();
    // Makes this preset a copy of other: translator copies, name, active flag, params, project
    // and default ports (not comments, always-active flag or stored activation state).
    void Assign(TTransList& other);

    // ---- Properties (no lock) ----
    // Switches the preset; logs, opens or releases its default ports and notifies.
    void SetActive(int active);
    void SetAlwaysActive(int flag);
    // The trimmed name; false (nothing changed) when it is empty or already the name. Rename
    // and setComments take the structure lock for writing, so never call them from a thread
    // that holds it for reading.
    bool Rename(const Vesk::VString& name);
    void setComments(const Vesk::VString& text);

    // ---- Default MIDI ports (TDefaultPorts) ----
    // Active: the default ports are requested open and the preset is no user; inactive: the
    // preset is the user of exactly these aliases and requests nothing.
    using TDefaultPorts::addDefaultPort;
    using TDefaultPorts::removeDefaultPort;
    using TDefaultPorts::SetDefaultInPorts;
    using TDefaultPorts::SetDefaultOutPorts;
    using TDefaultPorts::commitDefaultPorts;
    using TDefaultPorts::GetDefaultInPorts;
    using TDefaultPorts::GetDefaultOutPorts;

    // ---- Clipboard and text ----
    // The preset's project-file section as lines key=value, keys in ascending byte order.
    // Takes the project's structure lock for writing (it records the stored activation), so
    // not with the lock held for reading.
    void ExportToStrings(Vesk::VStringList& lines);
    // Reads the section as a version 2 preset section; true when the preset then has
    // translators, a name, default ports or comments.
    bool ImportFromStrings(const Vesk::VIniSection& section, TranslatorLoadParams& params, int activate);
    // The front end's paste of one translator (the four clipboard lines); false, and nothing
    // kept, when index is out of 0..count.
    bool InsertTranslatorFromExportedStrings(int index, const Vesk::VStringList& lines,
                                             Vesk::ErrorMessageCallback* sink);
    // Appends the readable text of the preset and its translators.
    void ExportAsText(Vesk::VStringList& lines);

    // ---- Project file (defined with the project file) ----
    // Empties the preset and reads one preset section into it; the number of translators.
    // readIniSection, then applyLoadedSection.
    int LoadFromIniSection(const Vesk::VIniSection& section, TranslatorLoadParams& params, int version,
                           int activate);
    // The part of loading a section that runs under the structure lock (taken, or held by the
    // caller): the preset is emptied (cleared: whether it held anything) and gets translators,
    // name, flags and port lists; the active flag becomes the stored state. Requests no port
    // and tells nobody. The number of translators.
    int readIniSection(const Vesk::VIniSection& section, TranslatorLoadParams& params, int version,
                       bool& cleared);
    // The rest, after the lock is released: an emptied preset tells its listeners, the default
    // ports are requested or released, and with activate a preset that is active is announced
    // as switched on (log line, listeners).
    void applyLoadedSection(int activate, bool cleared);
    // Replaces the named section of ini with the preset; translators written, -1 on failure.
    int SaveToIni(Vesk::VIniFile& ini, const Vesk::VString& sectionName);

    // ---- Facilities for whoever needs them ----
    void Lock(int write);
    void Unlock(int write);

    // ---- Action-type usage ----
    int getInActionTypeUsage(int type) const;
    int getOutActionTypeUsage(int type) const;
    // Adds delta to the counter of the type (ignored outside 0..19) and marks the project's
    // sums stale; returns the old value.
    int addActionTypeUsage(int incoming, int type, int delta);
    // Zeroes both tables and marks the project's sums stale.
    void clearActionTypeUsage();
    void FireListChange();
    void FireStateChange();

    // ---- Set by the project and the project file, without notification ----
    void setProject(TPresetHandler* project) { __atomic_store_n(&m_project, project, __ATOMIC_RELEASE); }
    void setParams(TGlobalTranslateParams* params) { m_params = params; }
    // The name as it is (project loading and InsertPreset), by a holder of the structure lock
    // for writing or before the preset is in a project.
    void setNameDirect(const Vesk::VString& name) { m_name = name; }
    void setCommentsDirect(const Vesk::VString& text) { m_comments = text; }
    // The flag as it is, by a holder of the structure lock for writing (it is one state with
    // the port lists); commitDefaultPorts afterwards.
    void setActiveDirect(int active) { m_active.store(active, std::memory_order_relaxed); }
    void setAlwaysActiveDirect(int flag) { m_alwaysActive.store(flag, std::memory_order_relaxed); }
    // The "Active" value last read from or written to the project file; StartProject
    // re-applies it. A preset that was neither loaded nor saved keeps its state (1 after
    // construction, like the active flag).
    int getStoredActivationState() const { return m_storedActive; }
    void setStoredActivationState(int active) { m_storedActive = active; }
    // The lists themselves, for the project file; commitDefaultPorts afterwards.
    using TDefaultPorts::defaultInPorts;
    using TDefaultPorts::defaultOutPorts;
    // Appends a translator owned by nobody yet under the structure lock, without notification
    // (loading); returns its index.
    int AddDirect(TTransMsg* translator);

private:
    friend class TPresetHandler;
    friend class TPresetPin;
    // The project's reference and the pins of walks that switch presets outside the structure
    // lock: a preset removed from the project meanwhile is deleted by whoever lets go last.
    void pin() { m_refs.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the preset when this was the last reference.
    void unpin();

    // Takes a translator that left this list: when it is ours, counts removed and owner
    // cleared, then released when the preset owns its translators.
    void detach(TTransMsg* translator);
    // AddDirect's work, for a caller that holds the structure lock already (a section's load
    // appends thousands).
    void appendUnderLock(TTransMsg* translator);
    // Clear under the structure lock, without telling the MIDI manager or the listeners;
    // whether there were translators or default ports.
    bool clearTranslators();
    // What an imported section gave: translators, a name, default ports or comments. Under
    // the structure lock.
    bool hasImportedContent() const;
    // What a change of the active flag brings once its port requests are made: views are
    // told, the log line is written, and the listeners hear of the switch.
    void activeChanged(int active);
    // TDefaultPorts: the project's structure lock guards the ports; they are open while the
    // preset is active; a change is told as a change of the preset's properties.
    TPresetHandler* defaultPortsProject() const override { return getOwner(); }
    int defaultPortsActive() const override { return IsActive(); }
    void defaultPortsChanged() override { FireStateChange(); }

    TPresetHandler* m_project = nullptr;
    Vesk::VList<TTransMsg*> m_translators;
    Vesk::VString m_name;
    // Read by the engine on event threads while switching writes them: whole-word atomics.
    std::atomic<int> m_active{1};
    Vesk::VString m_comments;
    TGlobalTranslateParams* m_params = nullptr;
    std::atomic<int> m_alwaysActive{0};
    int m_storedActive = 1;
    Vesk::VRWLock m_userLock;
    int m_inUsage[TransTypeCount] = {};
    int m_outUsage[TransTypeCount] = {};
    int m_ownsTranslators;
    std::atomic<int> m_refs{1};
};

// Keeps a preset alive for a scope, for a caller that found it under the structure lock and
// goes on using it after releasing the lock (the engine's dispatcher running an action that
// may itself load or close a project). A preset removed from its project meanwhile is deleted
// when the last pin lets go. Null pins nothing.
class TPresetPin {
public:
    explicit TPresetPin(TTransList* preset) : m_preset(preset)
    {
        if (m_preset)
            m_preset->pin();
    }
    ~TPresetPin()
    {
        if (m_preset)
            m_preset->unpin();
    }
    TPresetPin(const TPresetPin&) = delete;
    TPresetPin& operator=(const TPresetPin&) = delete;

private:
    TTransList* m_preset;
};

}  // namespace Tr
