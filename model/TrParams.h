// The records of one translation run and the engine-wide state around it: the incoming event
// (TIncomingActionParams), the context of an outgoing action (_TOutgoingActionParams), the
// engine-wide parameters with their log switches, listeners, global variables and statistics
// (TGlobalTranslateParams), the activity bits, the load context of actions and rules, and the
// text constants of the model. The engine fills them; actions, rules and translators read them.
#pragma once

#include <atomic>

#include "base/vlist.h"
#include "base/vstring.h"
#include "model/TrTransType.h"
#include "model/TrVariables.h"
#include "system/errormessages.h"
#include "system/keydata.h"
#include "system/vsnapshot.h"

namespace Tr {

class TGlobalTranslateParams;
class TTransList;
class TTransMsg;
class TPresetHandler;
class TTransEngine;

// ---- Shared text constants ----

constexpr const char* StepMathMagic = "StMa";
constexpr const char* ActiveMagic = "Actv";
constexpr const char* StopProcMagic = "Stop";
constexpr const char* OutputOriginalMagic = "OutO";
constexpr const char* DelayMagic = "Dlay";
constexpr const char* SECTION_SECURITY = "Security";
constexpr const char* PROJECTFILE_SECTION_PROJECT = "Project";
constexpr const char* PROJECTFILE_SECTION_PRESET_PREFIX = "Preset.";
constexpr const char* PROJECTFILE_TEMPORARY_FILENAME_KEY = "AutoSaveFor";
constexpr const char* PROJECTFILE_TEMPORARY_FILEDATE_KEY = "AutoSaveDate";
constexpr const char* SAlwaysOnPresetDisplay = "[always active]";

constexpr const char* SLogIn = "IN   %02d.%02d: %s";
constexpr const char* SLogOut = "OUT  %02d.%02d: %s";
constexpr const char* SLogRule = "RULE %02d.%02d:%d: %s";

// True for "(always active)" and "[always active]", ignoring ASCII case.
bool IsAlwaysOnPresetName(const Vesk::VString& name);

// ---- Records of one run ----

// One incoming event. Every producer starts from a cleared record (ClearIncomingActionParams,
// then key.invalidate()) and fills the fields of its kind. The text and data are borrowed from
// the producer for the synchronous handling. Belongs to the one thread that handles the event.
struct TIncomingActionParams {
    TTransType type;
    int context;                          // execution level of the delivering thread
    TGlobalTranslateParams* globalParams; // set by the engine
    int value1;                           // kind-specific (MIDI: input port index, timer id, ...)
    int value2;                           // kind-specific (preset index of preset events)
    void* source;                         // kind-specific object (the serial port), else null
    const char* text;                     // kind-specific text (preset or application name)
    TTransList* preset;                   // the preset being tried, set by the engine
    int presetIndex;
    int translatorIndex;
    const unsigned char* data;            // MIDI or serial bytes
    int length;
    int realtime;                         // MIDI: first byte 0xF8 or 0xFE
    int passThrough;                      // MIDI: continue flag in, output-original option out
    int retrigger;                        // set by matches: run this translator once more
    int repeated;                         // 1 while such a repeated run is made
    TKeyData key;                         // keystroke events only
    TLocalVariables locals;               // oo to xx
};

// The context of one run of an outgoing action. Belongs to the thread that runs it.
struct _TOutgoingActionParams {
    TGlobalTranslateParams* globalParams;
    int translatorIndex;   // -1 when the translator is not found in its preset
    TTransMsg* translator;
    int presetIndex;
    TTransList* preset;
    TLocalVariables* locals;  // the event's locals, or the dispatcher's copy of them
};

// Every field zero, the key included (producers then invalidate the key).
void ClearIncomingActionParams(TIncomingActionParams& params);
void ClearLocalVars(TLocalVariables& locals);
// Nothing for null. The globals are shared, so each is cleared whole.
void ClearGlobalVars(TGlobalVariables* globals);

// ---- Listener interfaces (implemented by the engine runtime and the front end) ----

class TLogListener {
public:
    virtual ~TLogListener() = default;
    virtual void OnLogMsg(const Vesk::VString& text) = 0;
    virtual void OnLogInAction(const Vesk::VString& text, TTransType type, TPresetHandler* project,
                               int preset, int translator) = 0;
    virtual void OnLogOutAction(const Vesk::VString& text, TTransType type, TPresetHandler* project,
                                int preset, int translator) = 0;
    virtual void OnLogRule(const Vesk::VString& text, TPresetHandler* project, int preset,
                           int translator, int rule) = 0;
};

class TShowEventsListener {
public:
    virtual ~TShowEventsListener() = default;
    virtual void OnShowEvents(void* source, unsigned int bits) = 0;
};

class TEngineEnabledListener {
public:
    virtual ~TEngineEnabledListener() = default;
    virtual void OnEngineEnabled(int enabled) = 0;
};

// Turns the structured log calls into plain lines for its own OnLogMsg.
class TDefaultLogListener : public TLogListener {
public:
    void OnLogInAction(const Vesk::VString& text, TTransType type, TPresetHandler* project, int preset,
                       int translator) override;
    void OnLogOutAction(const Vesk::VString& text, TTransType type, TPresetHandler* project, int preset,
                        int translator) override;
    void OnLogRule(const Vesk::VString& text, TPresetHandler* project, int preset, int translator,
                   int rule) override;
};

// ---- Activity bits ----

// A set of activity bits collected while one event is handled.
using VEventShows = unsigned int;
enum : unsigned int {
    esTranslating = 0x1,
    esMidiInput = 0x2,
    esMidiOutput = 0x4,
    esMidiTimeClock = 0x8,
    esMidiActiveSensing = 0x10,
    esTimerInput = 0x20,
    esTimerOutput = 0x40,
    esKeystrokeInput = 0x80,
    esKeystrokeOutput = 0x100,
    esMouseInput = 0x200,
    esMouseOutput = 0x400,
    esMessageOutput = 0x800,
    esMidiThru = 0x1000,
    esSerialInput = 0x2000,
    esSerialOutput = 0x4000,
    esOscInput = 0x8000,
    esOscOutput = 0x10000,
    esOtherIn = 0x20000,
    esOtherOut = 0x40000,
    esCustomIn = 0x80000,
    esCustomOut = 0x100000,
};

// The bits an action type shows for its incoming (non-zero) or outgoing side.
unsigned int TransType2EventShows(TTransType type, int incoming);
// The name of exactly one bit; empty for no bit or several.
Vesk::VString EventShows2String(VEventShows bit);
int isIncomingState(unsigned int bits);
int isOutgoingState(unsigned int bits);

// ---- Statistics ----

// 63 counters: 0 events handled, 1 translators matched, 2 outgoing actions started, then 20 of
// each by the event's type. The engine counts on every event thread at once, so each counter
// is atomic (no ordering between them).
class TTransStats {
public:
    enum {
        EventsHandled = 0,
        TranslatorsMatched = 1,
        ActionsStarted = 2,
        EventsByType = 3,
        MatchedByType = 23,
        StartedByType = 43,
        CounterCount = 63,
    };

    TTransStats() { Reset(); }
    virtual ~TTransStats() = default;
    TTransStats(const TTransStats&) = delete;
    TTransStats& operator=(const TTransStats&) = delete;

    void Reset();
    // Out-of-range indexes read 0 and count nothing.
    int get(int index) const;
    void increment(int index);

private:
    std::atomic<int> m_counters[CounterCount];
};

// ---- Engine-wide parameters ----

// Threading: no lock. Every event thread reads the switches, calls the listeners and reads and
// writes the globals while the front end changes switches and globals: each switch and global is
// read and written whole (atomically, without ordering); the listener slots are snapshots. The project and
// engine links are set once, before events flow. The engine-enabled list is changed only while
// the engine and the event queue are set up or taken down.
class TGlobalTranslateParams {
public:
    TGlobalTranslateParams();
    ~TGlobalTranslateParams();
    TGlobalTranslateParams(const TGlobalTranslateParams&) = delete;
    TGlobalTranslateParams& operator=(const TGlobalTranslateParams&) = delete;

    // Translation on (1) or off (0). While off the engine still matches and runs rules, but
    // executes only outgoing project actions.
    std::atomic<int> enabled;
    // Switches of the four kinds of log output.
    std::atomic<int> logLines;
    std::atomic<int> logIncoming;
    std::atomic<int> logOutgoing;
    std::atomic<int> logRules;
    // The listeners are called through a snapshot reader: once a store or exchange that replaces
    // one returns, it is called no more and may be destroyed (the front end's event queue goes
    // while the dispatcher, MIDI and serial threads log).
    Vesk::VSnapshotSlot<TLogListener> logListener;
    Vesk::VSnapshotSlot<TShowEventsListener> showEventsListener;
    TGlobalVariables globals;  // read and written through loadGlobal/storeGlobal
    TTransStats stats;

    // Store the link only while it is still null.
    void SetProject(TPresetHandler* project);
    void SetEngine(TTransEngine* engine);
    TPresetHandler* getProject() const { return m_project.load(std::memory_order_acquire); }
    TTransEngine* getEngine() const { return m_engine.load(std::memory_order_acquire); }

    // A changed value is stored as given and announced to every engine-enabled listener.
    void setEnabled(int value);
    int isEnabled() const { return enabled.load(std::memory_order_relaxed); }
    void AddEngineEnabledListener(TEngineEnabledListener* listener);
    void RemoveEngineEnabledListener(TEngineEnabledListener* listener);

    void fireShowEvents(void* source, unsigned int bits);
    void Log(const Vesk::VString& text);
    void LogIn(const Vesk::VString& text, TIncomingActionParams& params, int force);
    void LogOut(const Vesk::VString& text, TTransType type, _TOutgoingActionParams& params, int force);
    void LogRule(const Vesk::VString& text, int rule, TIncomingActionParams& params, int force);

private:
    std::atomic<TPresetHandler*> m_project;
    std::atomic<TTransEngine*> m_engine;
    Vesk::VList<TEngineEnabledListener*> m_enabledListeners;
};

// ---- Load context ----

// The context of loading actions and rules: puts the location ("PRESET 2", "RULE 2.5:1",
// "IN 2.5", ...) and a blank in front of each message and hands it to the sink; without a sink
// messages are dropped. Indexes are 0-based, -1 for none. Used by the one loading thread.
class TranslatorLoadParams : public Vesk::ErrorMessageCallback {
public:
    explicit TranslatorLoadParams(Vesk::ErrorMessageCallback* sink = nullptr) : sink(sink) {}

    int presetIndex = -1;
    int translatorIndex = -1;
    int actionPart = -1;  // 0 while an action's text is read; above 0 a third location number
    int ruleIndex = -1;
    bool incoming = false;
    Vesk::ErrorMessageCallback* sink;

    Vesk::VString getLocationString() const;
    void onMessage(Vesk::ErrorMessageType type, const Vesk::VString& text) override;
};

}  // namespace Tr
