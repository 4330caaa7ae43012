// TTransList, the preset: a named, ordered list of translators that is switched on and off as
// a whole, with per-type counters of the actions its translators hold. The project creates and
// owns presets; the engine walks the translators of every active preset for each event.
#pragma once

#include "base/vlist.h"
#include "base/vstring.h"
#include "model/TrTypes.h"

namespace Tr {

class TTransMsg;
class TPresetHandler;
class TTransEngine;

constexpr const char* SFFPresetActivated = "Activated preset %d: %s";
constexpr const char* SFFPresetDeactivated = "Deactivated preset %d: %s";

// Invariants: every listed translator has this preset as owner (a translator moved into
// another preset keeps its slot here until this preset deletes it); the usage counters count
// the action types of the translators owned. A preset always belongs to a project.
// Threading: the list operations (Insert, Delete, Replace, Move, Clear) take the project's
// structure lock for writing and notify after releasing it; the engine walks the list holding
// that lock for reading. Queries and property setters take no lock.
class TTransList {
public:
    // ownsTranslators: the preset releases (RemoveRef) every translator it removes or clears.
    explicit TTransList(int ownsTranslators);
    virtual ~TTransList();
    TTransList(const TTransList&) = delete;
    TTransList& operator=(const TTransList&) = delete;

    // ---- Queries (no lock) ----
    TPresetHandler* getOwner() const { return m_project; }
    int GetCount() const { return m_translators.getCount(); }
    bool hasTranslatorIndex(int index) const { return index >= 0 && index < m_translators.getCount(); }
    TTransMsg* GetTransMsg(int index) const { return hasTranslatorIndex(index) ? m_translators[index] : nullptr; }
    TTransMsg* GetTranslatorUnsafe(int index) const { return m_translators[index]; }
    int indexOf(const TTransMsg* translator) const;
    Vesk::VString GetName() const { return m_name; }
    int getPresetIndex() const;
    TTransEngine* getEngine() const;
    TGlobalTranslateParams* getParams() const { return m_params; }
    int IsActive() const { return m_active; }
    const Vesk::VString& getComments() const { return m_comments; }

    // ---- Translator list (structure lock for writing) ----
    // Puts translator at index (count appends) and moves its counts here; -1 when nothing
    // was inserted (index out of 0..count, or null).
    int Insert(int index, TTransMsg* translator);
    int Add(TTransMsg* translator);
    bool Delete(int index, int notify);
    void Replace(int index, TTransMsg* translator);
    void Move(int from, int to);
    // Detaches and releases every translator and empties the comments.
    void Clear();

    // ---- Properties (no lock) ----
    void SetActive(int active);
    bool Rename(const Vesk::VString& name);
    void setComments(const Vesk::VString& text);

    // ---- Action-type usage ----
    int getInActionTypeUsage(int type) const;
    int getOutActionTypeUsage(int type) const;
    // Adds delta to the counter of the type (ignored outside 0..19); returns the old value.
    int addActionTypeUsage(int incoming, int type, int delta);
    void clearActionTypeUsage();
    void FireListChange();
    void FireStateChange();

    // ---- Set by the project right after construction ----
    void setProject(TPresetHandler* project) { m_project = project; }
    void setParams(TGlobalTranslateParams* params) { m_params = params; }
    // The name as it is, without notification (project loading and InsertPreset).
    void setNameDirect(const Vesk::VString& name) { m_name = name; }

private:
    // Detaches a translator taken out of this list when it is ours: counts removed, owner
    // cleared, released when the preset owns its translators.
    void detach(TTransMsg* translator);
    // Clear without the notification; whether there were translators.
    bool clearTranslators();

    TPresetHandler* m_project = nullptr;
    Vesk::VList<TTransMsg*> m_translators;
    Vesk::VString m_name;
    int m_active = 1;
    Vesk::VString m_comments;
    TGlobalTranslateParams* m_params = nullptr;
    int m_inUsage[TransTypeCount] = {};
    int m_outUsage[TransTypeCount] = {};
    const int m_ownsTranslators;
};

}  // namespace Tr
