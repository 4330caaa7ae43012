// TTransMsg, the translator: one incoming action (the trigger), an optional rule list, one
// outgoing action (the effect), a name and three flags. Presets own translators; the engine
// matches events against them and fires them; the front end edits, copies and exports them.
// Also the model's process-wide error handler.
#pragma once

#include <atomic>

#include "base/vlist.h"
#include "base/vstring.h"
#include "model/TrAction.h"

namespace Vesk {
class VStringList;
class ErrorMessageCallback;
}  // namespace Vesk

namespace Tr {

class TTransStepMath;
class TTransList;
class TPresetHandler;
class TTransEngine;

constexpr const char* SFCorruptOptionsString = "corrupt options: %s";
constexpr const char* SFIncomingNotSupported = "Incoming Action corrupt or not supported: %s";
constexpr const char* SFOutgoingNotSupported = "Outgoing Action corrupt or not supported: %s";
constexpr const char* SDelayWithoutOutgoing = "[internal error] cannot specify delay if no outgoing action is defined.";

// The model's process-wide error handler (null: none). The engine runtime sets it; copying an
// action through its text reports there. Any thread may read it. Once SetGlobalErrorHandler
// returns, ErrorMessage no longer calls the handler it replaced (but for a call on the setting
// thread's own stack), so that handler may then be destroyed.
void SetGlobalErrorHandler(Vesk::ErrorMessageCallback* handler);
Vesk::ErrorMessageCallback* GetGlobalErrorHandler();
// Passes text to the handler as an error; nothing without a handler.
void ErrorMessage(const Vesk::VString& text);

// Invariants: an installed action has this translator as owner and the direction of its side;
// the flags hold 0 or 1; the owner preset's usage counters count the installed actions' types.
// Whatever could not be read is kept: an unreadable options tail as unparsed option text
// (written back after the known options), an unreadable action text as a placeholder action.
// Threading: the reference count is atomic and may change on any thread. Everything else is
// guarded by the project's structure lock: the engine reads translators (Matches, doTrigger,
// flags, delay) holding it for reading; whoever installs, frees or copies actions or rules, or
// changes flags, of a translator in a running project holds it for writing. The engine's
// dispatcher runs set-up changing outgoing actions without the lock (they may load a project),
// but on a private copy taken under it (TUnlockedRun), never on the installed action. An
// outgoing action replaced while queued runs hold the translator is kept, still owned, until a
// later change finds no such run, or until the translator goes: a holder of a reference may
// still ask it its type (the dispatcher's visit of its queue does).
class TTransMsg {
public:
    // How SetInActionDirect and its twins treat the action they replace: drop it, or first
    // carry its delay over to a new action that has none.
    enum Retain { rtDrop = 0, rtRetain = 1 };

    TTransMsg();
    virtual ~TTransMsg();
    TTransMsg(const TTransMsg&) = delete;
    TTransMsg& operator=(const TTransMsg&) = delete;

    // ---- Creation ----

    // Pass-through 0, stop 0, active 1, no unparsed option text, a new id.
    void MakeDefaultOptions();
    void CreateEmpty(const Vesk::VString& name);
    // Default options, the two actions from their texts, then the options when not empty.
    void CreateOptionErrors(const Vesk::VString& incoming, const Vesk::VString& outgoing,
                            const Vesk::VString& options, TranslatorLoadParams& params);
    // The same with messages dropped.
    void Create(const Vesk::VString& incoming, const Vesk::VString& outgoing);
    void CreateOption(const Vesk::VString& incoming, const Vesk::VString& outgoing, const Vesk::VString& options);
    // Frees rules and actions, then builds the actions from their texts; a text that does not
    // build becomes a placeholder with a warning.
    void SetupFromExportedStrings(Vesk::VString incoming, Vesk::VString outgoing, TranslatorLoadParams& params);
    // Reads the "Options" string: flags, outgoing delay, rules; an unreadable tail is kept.
    void ImportOptions(Vesk::VString options, TranslatorLoadParams& params);
    // Reads the four clipboard lines from index on (index advances by 4 in any case); true and
    // the translator rebuilt only when all four keys were found.
    bool ImportFromStrings(const Vesk::VStringList& lines, int& index, TranslatorLoadParams& params);
    // A new translator (new id) with this one's name, owner, flags, action copies and rules.
    TTransMsg* Clone();
    // Copies owner, flags, actions and rules of other (null: resets flags and frees all).
    void Assign(TTransMsg* other, int notify);

    // ---- Text forms ----

    Vesk::VString GetOptionsExportString();
    Vesk::VString GetInExportString();
    Vesk::VString GetOutExportString();
    // Appends "Name=", "Incoming=", "Outgoing=" and "Options=" lines.
    void ExportToStrings(Vesk::VStringList& lines);
    // Appends the readable text of the translator.
    void ExportAsText(Vesk::VStringList& lines, int translatorNumber, int presetNumber);

    // ---- Actions and rules ----

    // Install action (owned from now on; null removes the current one) and notify when asked.
    void SetInActionDirect(TTransAction* action, Retain retain, int notify);
    void SetOutActionDirect(TTransAction* action, Retain retain, int notify);
    void SetActionDirect(TTransAction* action, Retain retain, int notify);
    // Install a copy of action when it differs from the installed one; the caller keeps action.
    void SetInAction(TTransAction* action, int notify);
    void SetOutAction(TTransAction* action, int notify);
    void FreeInAction(int notify);
    void FreeOutAction(int notify);
    // Deletes the rules and frees both actions; one notification at the end when asked.
    void FreeObjects(int notify);
    void fireNotification();
    // A copy of rules becomes the rule list; null deletes it.
    void SetStepMath(const TTransStepMath* rules);
    TTransStepMath* GetStepMath() const { return m_rules; }

    TTransAction* GetAction(int incoming) const { return incoming ? m_inAction : m_outAction; }
    TTransAction* GetInAction() const { return m_inAction; }
    TTransAction* GetOutAction() const { return m_outAction; }
    TTransAction* GetActionIfType(int incoming, TTransType type) const;
    TTransType GetTransInType() const;
    TTransType GetTransOutType() const;

    int IsActive() const { return m_active; }
    void SetActive(int active) { m_active = active; }
    // Written directly by the front end; no notification.
    const Vesk::VString& GetName() const { return m_name; }
    void SetName(const Vesk::VString& name) { m_name = name; }
    int IsStopProcessing() const { return m_stop; }
    void SetStopProcessing(int stop) { m_stop = stop ? 1 : 0; }
    int IsOutputOriginal() const { return m_passThrough; }
    void SetOutputOriginal(int passThrough) { m_passThrough = passThrough ? 1 : 0; }
    int GetId() const { return m_id; }
    const Vesk::VString& GetUnparsedOptions() const { return m_unparsedOptions; }

    // No trigger (or a placeholder), no rules and no unparsed option text.
    bool IsEmpty() const;
    // Moves the usage counts of both actions from the old owner to preset; no notification.
    void SetOwner(TTransList* preset);
    TTransList* getOwner() const { return m_owner.load(std::memory_order_acquire); }

    // ---- Engine (hot path: per event and translator; no allocation, no lock) ----

    // Active, with a trigger of the event's type that matches it.
    bool Matches(TIncomingActionParams& params, unsigned int& bits);
    // Runs the outgoing action of an active translator; ORs its activity bits on success.
    // The run's preset, its index and the translator's index are set from the owner first
    // (none once the translator left its preset), so a delayed run never reaches a deleted one.
    void doTrigger(_TOutgoingActionParams& params, unsigned int& bits);
    // The outgoing delay in milliseconds, read now, between 0 and INT_MAX.
    int getOutActionDelayMillis(_TOutgoingActionParams& params);

    // References besides the owner's. RemoveRef on a count of 0 deletes the translator.
    void AddRef();
    void RemoveRef();
    long long GetRefCount() const { return m_refCount.load(std::memory_order_acquire); }

    // ---- Display ----

    Vesk::VString GetInDisplayString();
    Vesk::VString GetOutDisplayString();
    Vesk::VString GetRulesDisplayString();
    // "stop", "disabled", "swallow" and the rules' summary, those that apply, joined by ",".
    Vesk::VString GetOptionsDisplayString(int withDisabled, int withRules);

    // ---- Position ----

    int getTranslatorIndex() const;
    TPresetHandler* GetOwnerProject() const;
    TTransEngine* getEngine() const;

private:
    friend class TTransList;

    // Installs action on one side (Algorithm of SetInActionDirect / SetOutActionDirect).
    void setActionDirect(int incoming, TTransAction* action, Retain retain, int notify);
    // Notifies the project's listeners of an action change unless an update is open.
    void notifyActionChange();
    // Adds delta to the owner's counters of both installed actions.
    void countActionsIn(TTransList* preset, int delta);
    // Frees the outgoing actions kept for queued runs.
    void freeRetiredOutActions();

    // Atomic: the dispatcher reads it under the structure lock for reading while a preset taken
    // out of the project (no longer under that lock) detaches its translators as it goes.
    std::atomic<TTransList*> m_owner{nullptr};
    int m_id = 0;
    int m_passThrough = 0;
    int m_stop = 0;
    Vesk::VString m_name;
    int m_active = 0;
    Vesk::VString m_unparsedOptions;
    std::atomic<long long> m_refCount{0};
    TTransAction* m_inAction = nullptr;
    TTransAction* m_outAction = nullptr;
    TTransStepMath* m_rules = nullptr;
    Vesk::VList<TTransAction*>* m_retiredOutActions = nullptr;  // made by the first retirement
};

}  // namespace Tr
