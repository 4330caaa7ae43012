// TTransEngine: the translation engine. It owns the project, the engine-wide parameters and
// the runtime dispatcher, and runs every incoming event (MIDI messages from the MIDI manager,
// keys, timers, serial data, its own project and preset events) through the presets and
// translators of the project: matching translators fill the event's locals, run their rules and
// trigger their outgoing actions, inline or on the dispatcher thread. The master creates the
// one engine; event sources call it on their own threads or queue events through it.
#pragma once

#include <atomic>

#include <mutex>

#include "system/vsnapshot.h"
#include "engine/TrRuntimeDispatcher.h"
#include "engine/TrTranslatorIndex.h"
#include "midi/MidiBase.h"
#include "midi/MidiManager.h"
#include "model/TrUnit.h"

namespace Tr {

// Codes of the project events (type 6) the engine produces, in the event's first integer.
enum TProjectEventCode {
    peEngineDisabled = 0,
    peEngineEnabled = 1,
    peProjectOpened = 2,
    peProjectClosing = 3,
};

// An exception inside one preset's processing, reported with where it happened: preset and
// translator indexes, preset and translator names, the exception's text.
constexpr const char* SFTranslationError = "TRANSLATOR %d.%d (preset \"%s\", translator \"%s\"): %s";
constexpr const char* SUnknownException = "unknown exception";

// Threading: events enter on any thread (MIDI input, the key hook, the timer thread, serial
// readers, the dispatcher, the front end's threads), several at once. Each event holds the
// project's structure lock for reading across its walk, inline outgoing actions included, so it
// never meets a structural edit, load or close; a thread that holds the lock for writing may
// still deliver events (its reads pass). The incoming record belongs to its event; the
// statistics and the globals are shared without a lock (each counter and each global whole).
// The engine never holds the dispatcher's lock while an action runs. The run switch is read on
// every event and changed from any thread.
class TTransEngine : public MIDIMessageListener,
                     public MidiThruListener,
                     public TProjectRawListener,
                     private TEngineEnabledListener {
public:
    // Builds parameters, project and dispatcher (its thread starts), and registers with the
    // timer manager and the MIDI manager (input listener and thru listener).
    TTransEngine();
    // Leaves the MIDI and timer managers, closes the project (its closing event still runs),
    // waits for an event in progress on the dispatcher thread to end (without a limit: that
    // event still uses the parameters and the project), and frees everything.
    ~TTransEngine() override;
    TTransEngine(const TTransEngine&) = delete;
    TTransEngine& operator=(const TTransEngine&) = delete;

    // ---- Events ----
    // Runs the event now and hands its activity bits to the show-events listener.
    void HandleIncomingAction(TIncomingActionParams& params);
    // Runs the event now; ORs its activity bits into bits and fires nothing.
    void HandleIncomingAction(TIncomingActionParams& params, unsigned int& bits);
    // Copies the event into the dispatcher, which runs it on its thread after delay ms (0 or
    // less: as soon as possible, in arrival order). 1 when queued.
    int HandleIncomingActionAsync(const TIncomingActionParams& params, int delay);

    // MIDIMessageListener: every MIDI message the MIDI manager receives.
    void onMIDIMessage(MIDIAlias* alias, MIDIMessage& message, int& cont) override;
    // MidiThruListener: a message went along a thru route.
    void onMidiThru(MIDIAliasList& targets) override;

    // ---- Project notifications (own project) ----
    void OnProjectLoaded(TPresetHandler* project) override;
    void OnProjectBeforeClosing(TPresetHandler* project) override;
    void OnProjectClosed(TPresetHandler* project) override;
    void OnProjectPropertyChange(TPresetHandler* project) override;
    void OnProjectPresetListChange(TPresetHandler* project) override;
    void OnPresetActiveChange(TPresetHandler* project, TTransList* preset, int index) override;
    void OnPresetPropertyChange(TPresetHandler* project, TTransList* preset) override;
    void OnTranslatorActionChange(TPresetHandler* project, TTransList* preset, TTransMsg* translator) override;
    void OnPresetTranslatorListChange(TPresetHandler* project, TTransList* preset) override;

    // ---- State ----
    // Clears the globals and drops every queued event; the master calls it before opening a
    // project.
    void reset();
    // The run switch: while 0 every event is dropped at the door and every queued event when it
    // comes due. Independent of the engine-wide enabled flag of the parameters.
    void setEnabled(int enabled) { m_enabled.store(enabled ? 1 : 0, std::memory_order_relaxed); }
    int isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    // The front end's activity monitor (null removes it).
    void SetShowEventsListener(TShowEventsListener* listener);

    // Tests and benchmarks: whether events walk only the translators the index names (1, the
    // default) or every translator (0). Both give the same results; the index is faster.
    void setTranslatorIndexUsed(int used);
    // Builds the translator index of the project as it is now. The engine calls it when the
    // project announces a change of its presets, translators or their incoming actions.
    void rebuildTranslatorIndex();
    // Tests: 1 when an event arriving now would use the index (built for the structure as it
    // is, and switched on).
    int isTranslatorIndexCurrent();
    // Tests and benchmarks: how many times the translator index has been built.
    long long getTranslatorIndexBuildCount() const { return m_indexBuilds.load(std::memory_order_relaxed); }

    // A number that names this engine and no other engine of the process, ever (its address
    // may name a later engine once this one has gone). Whatever keeps an engine past a call
    // (a timer action's direct trigger) keeps this and reaches the engine through the id.
    unsigned long long getEngineId() const { return m_engineId; }
    // Marks the queued incoming events of the type whose first integer is key as cancelled in
    // the dispatcher of the engine the id names (RemoveAllIncoming); how many. Nothing, 0, once
    // that engine has started going. Any thread; the engine's destruction waits for a call in
    // progress.
    static int RemoveQueuedIncoming(unsigned long long engineId, TTransType type, int key);

    TGlobalTranslateParams* GetGlobalParams() { return &m_params; }
    TPresetHandler* GetPresetHandler() { return &m_project; }
    TRuntimeDispatcher* getRuntimeDispatcher() { return m_dispatcher; }
    TRuntimeDispatcherImpl* getRuntimeDispatcherImpl() { return m_dispatcher; }

private:
    // Whether the published index was built for the project's structure as it is now (its
    // version and preset count), under the structure lock for reading.
    bool indexDescribesProject();
    // TEngineEnabledListener: queues project event 0 or 1 (from the parameters' flag).
    void OnEngineEnabled(int enabled) override;

    // One preset's translators; 1 when a stop-processing translator matched. With an index,
    // only the translators it names for the event (the record ends as after the full walk).
    int DoTranslations(TIncomingActionParams& params, unsigned int& bits, TTransList* preset,
                       _TOutgoingActionParams& out, const TTranslatorIndex* index, int key);
    // One translator of the walk, re-triggered while it asks; 1 when it counts as matched.
    int visitTranslator(TIncomingActionParams& params, unsigned int& bits, _TOutgoingActionParams& out,
                        TTransMsg* translator);
    // One translator; 1 when it counts as matched.
    int DoTranslationsTranslator(TIncomingActionParams& params, unsigned int& bits,
                                 _TOutgoingActionParams& out, TTransMsg* translator);
    // An exception stopped the processing of the record's preset: the text names where.
    Vesk::VString describeFailure(const TIncomingActionParams& params, const char* what);
    // Queues a project event (type 6, context 1) with the given locals oo, pp and qq.
    void queueProjectEvent(int code, int oo, int pp, int qq);
    // Counts under the event's type; types outside 0 to 19 count only in the totals.
    void count(int total, int byType, TTransType type);

    TGlobalTranslateParams m_params;
    TPresetHandler m_project;
    TRuntimeDispatcherImpl* m_dispatcher = nullptr;
    unsigned long long m_engineId = 0;  // listed among the live engines while not 0
    std::atomic<int> m_enabled{1};
    // The translator index, published whole; read on event threads under the structure lock
    // held for reading and used only while its version is the project's.
    Vesk::VSnapshot<TTranslatorIndex> m_index;
    // Builds one at a time, so that they are published in the order of the versions they saw.
    std::mutex m_indexBuildMutex;
    std::atomic<int> m_indexUsed{1};
    std::atomic<long long> m_indexBuilds{0};
};

}  // namespace Tr
