// QXHighLevel: the facade through which the front end's natives reach the engine for anything
// more than one call: initialisation, the event queue the front end polls, the single-instance
// question and the command lines of later starts, the messages the master shows, rule editing,
// the engine switch, the MIDI panic, and the product's name with the front end's version. It
// keeps no project data: every operation looks the engine's objects up again through the
// master.
#pragma once

#include <atomic>

#include "base/vstring.h"
#include "base/vstringlist.h"
#include "engine/QXMaster.h"
#include "engine/qx_event_queue.h"
#include "frontend/vsingleinstance.h"
#include "system/autodelete.h"

namespace Tr {

class TTransAction;
class TTransMsg;
class TTransStepMath;
class TTransStepMathEntry;
class TVarOrNumber;

// The product's full name (also the start of the single-instance id).
extern const char* const QXProductFullName;

// One per process, made by the first native that needs it (normally nCreate) and deleted by
// the shutdown registry when the master is freed.
// Threading: no lock and no thread of its own. Operations run on the calling front-end thread;
// onInstanceData runs on "VSingleInstance", onShowMessage on whichever thread shows a message;
// both post into the event queue, which any thread may write. The instance pointer is
// published atomically; the version is set by the front end at start, before other threads
// read it. The rule editors change rules under the project's structure lock held for writing,
// so the engine never reads a rule half changed. The engine switch, the panic, the variable
// list and the message log read the engine's parameters under a FrontEndEngineHold: the
// teardown may close the master on another thread, and its close waits for them.
// Teardown: the front end's teardown closes the event queue before the master is freed (the
// queue hands the model's error slot back to the master, which must still exist then); the
// shutdown registry deletes the facade after the master. The destructor first clears the
// instance pointer, then detaches from everything that could call it (the single-instance
// listener thread is ended, the master's message handler cleared, the queue closed), so no
// thread reaches a deleted facade.
class QXHighLevel : private Vesk::AutoDelete,
                    public VSingleInstance::Listener,
                    public TQXMaster::ShowMessageHandler {
public:
    enum Status { stInitialised = 0, stFailed = 6, stNotInitialised = 7 };

    QXHighLevel();
    ~QXHighLevel() override;
    QXHighLevel(const QXHighLevel&) = delete;
    QXHighLevel& operator=(const QXHighLevel&) = delete;

    // The instance, made first when there is none.
    static QXHighLevel* instance();
    static int isInstanceAllocated();
    // The instance or null; never makes one (for threads that must not create the facade).
    static QXHighLevel* existingInstance();

    // Runs once per process: the master's Init; afterwards the master no longer saves the
    // settings by itself at Close (the front end saves them). Returns the status, 0 or 6;
    // throws Tr::Exception with the master's text, or "Severe initialization error".
    int init();
    int getStatus() const { return m_status.load(); }
    // Runs the master's Close when a master exists.
    void close();
    // What the facade does before the master goes: the single-instance listener thread is
    // ended (after a command line it is handling), the event queue closed, and the master's
    // message handler cleared; from then on nothing reaches the master through the facade.
    // Runs on the front end's thread; idempotent.
    void detachFromMaster();
    // The front end's teardown (the delete native): the facade, when there is one, lets go of
    // the master, then the master is freed, and the shutdown registry deletes the facade. Runs
    // alone (JniCall::runAlone): no native call of another thread is in progress meanwhile.
    static void freeMaster();
    // The same at the process's exit for a front end that quit without its teardown; natives
    // called afterwards wait for the process's end.
    static void freeMasterAtExit();

    // 1 when another start of this application (same product and path) runs and this start's
    // command line was handed to it: the process must end. The command-line switch
    // "multiinstance" ("/" or "-", any case) turns the check off.
    int shouldStopBecauseOtherInstanceIsRunning();
    // The single-instance id: the full name, "/" and the application path (when there is one),
    // with every blank removed.
    static Vesk::VString buildInstanceId(const Vesk::VString& fullName, const Vesk::VString& applicationPath);

    // The command line of a later start: becomes the master's command line and is parsed at
    // once, whatever the master's state.
    void onInstanceData(const Vesk::VStringList& args) override;
    // Every message the master shows; handed to the engine's log when logging is on (debug
    // detail only in debug mode, normal messages only in verbose mode).
    void onShowMessage(const Vesk::VString& text, TImportance importance) override;

    // ---- Event queue ----
    // The records the front end polls; owned here, alive as long as the facade.
    TQVEventQueue& getEventQueue() { return m_eventQueue; }
    // Every record type off and every source left. Run before the master goes; idempotent.
    void closeEventQueue() { m_eventQueue.Close(); }

    // ---- Project and variables ----
    // Writes the current project to the file; 1 when written (the file then becomes the
    // master's project file), 0 without project or when writing failed.
    int saveProject(const Vesk::VString& fileName);
    // Globals 0: the ten locals as "name=0" (they live only during one event). Otherwise every
    // named global from index 10 up as "name=value", zero values left out with nonZeroOnly.
    void getVariableValues(Vesk::VStringList& out, int globals, int nonZeroOnly);

    // ---- Translators and actions ----
    // getTransMsgFromPreset, getAction and getRule find their object under the project's
    // structure lock and return its address: it stays valid only while the caller holds that
    // lock (a project load on another thread frees it as soon as nobody does). No native calls
    // them; natives use the look-ups of frontend/jni_help.h, which work under the lock.
    // The translator, or null when the preset or the translator index does not exist.
    TTransMsg* getTransMsgFromPreset(int preset, int translator);
    // The translator's incoming (incoming non-zero) or outgoing action; throws Tr::Exception
    // when the translator or the action is absent.
    TTransAction* getAction(int preset, int translator, int incoming);
    // Gives the translator a None action in that direction (an existing one stays); a replaced
    // action hands its delay on and is deleted; the project's listeners hear of the change.
    // Nothing happens without the preset or translator.
    void createNoneTranslation(int preset, int translator, int incoming);
    // Gives the translator an execute-file outgoing action with the file and parameters: an
    // existing one is changed in place, any other is replaced (its delay handed on). Nothing
    // happens without the preset or translator.
    void createExecuteFileTranslation(int preset, int translator, const Vesk::VString& file,
                                      const Vesk::VString& parameters);

    // ---- Rules ----
    // The setters change the rule at the index in place: a missing preset or translator is
    // ignored; a rule index outside the list (also: no rules at all) throws "rule index out of
    // bounds". Flags non-zero mean the paired value is a variable index, else a number. The
    // rule's own checks stay: a value it refuses (a target that is no named variable, an
    // operation outside its range) leaves that field as it was.
    void setRuleAssigment(int preset, int translator, int rule, int targetFlag, int target, int valueFlag, int value);
    // The operation changes only when it is 1 to 10 (the arithmetic ones).
    void setRuleExpression(int preset, int translator, int rule, int targetFlag, int target, int firstFlag, int first,
                           int secondFlag, int second, int operation);
    void setRuleJump(int preset, int translator, int rule, const Vesk::VString& label);
    void setRuleLabel(int preset, int translator, int rule, const Vesk::VString& label);
    void setRuleExitAndExecute(int preset, int translator, int rule);
    void setRuleExitAndIgnore(int preset, int translator, int rule);
    void setRuleConditional(int preset, int translator, int rule, int comparison, int operation, int leftFlag, int left,
                            int rightFlag, int right, int targetFlag, int target, int firstFlag, int first,
                            int secondFlag, int second, const Vesk::VString& text);
    // The rule, or null outside the list; throws when the translator or its rules are absent.
    TTransStepMathEntry* getRule(int preset, int translator, int rule);
    // Throws "rule index out of bounds" outside the list (or without a list).
    static TTransStepMathEntry* getStepMathEntry(int rule, TTransStepMath* rules);
    static TVarOrNumber translateToVarOrNumber(int isVariable, int value);
    // Appends every non-empty goto target and label once, sorted ignoring case: the names the
    // rule editor offers.
    void getGoTos(int preset, int translator, Vesk::VStringList& out);
    // Both ignore an index outside the list.
    void deleteRule(int preset, int translator, int rule);
    void moveRule(int preset, int translator, int rule, int up);
    // The rule list's description; "" (and the setter does nothing) without rules.
    void setRuleDescription(int preset, int translator, const Vesk::VString& text);
    Vesk::VString getRuleDescription(int preset, int translator);

    // ---- Engine ----
    // On: timers resumed, MIDI resumed. Off: timers removed and suspended, queued keys dropped
    // and simulated keys still held released; MIDI ports stay open.
    void setEngineEnabled(int enabled);
    int isEngineEnabled();
    // Engine off (as above), All Sound Off and All Notes Off on every channel to every output,
    // then the MIDI manager suspended with its ports closed.
    void panic();

    // ---- Names ----
    const Vesk::VString& getVersion() const { return m_version; }
    void setVersion(const Vesk::VString& version) { m_version = version; }
    static Vesk::VString getFullName();
    Vesk::VString getFullNameAndVersion() const;

private:
    Vesk::VString m_version;
    std::atomic<int> m_status{stNotInitialised};
    TQVEventQueue m_eventQueue;
};

// The facade, made first when there is none; the natives test the result for null.
QXHighLevel* getQXHighLevel();
// The same, stored in *out; 1 when a facade exists.
int getQXHighLevel(QXHighLevel** out);

// The plain construction of the master object.
TQXMaster* CreateQXMaster();

}  // namespace Tr
