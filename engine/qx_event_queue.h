// TQVEventQueue: the engine's side of the front end's event channel. It listens to the master,
// the engine's project and switches, the MIDI manager, the alias manager, the MIDI router, the
// device model, the log and the model's error slot, and turns what it hears into records of its
// TGUICallbacks, which the front end polls. The front end chooses the kinds of record it wants:
// enabling a type registers the queue with the matching source, disabling unregisters it. The
// activity monitor TGUIEventMonitor gathers the engine's activity bits into one record every
// 33 ms. The facade owns the one queue; tests make their own.
#pragma once

#include <atomic>

#include "engine/QXMaster.h"
#include "engine/qx_gui_callbacks.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiBase.h"
#include "midi/MidiManager.h"
#include "midi/MidiRouter.h"
#include "midi/device_lists.h"
#include "model/TrParams.h"
#include "model/TrProject.h"
#include "system/errormessages.h"
#include "system/vtimer.h"

namespace Tr {

class TQVEventQueue;
class TTransEngine;

// The record types (integers i1 to i5 of the record; an integer not named is 0).
enum TQVEventType : int {
    qvError = 1,              // i1 error-message type (0 error .. 3 debug); the message
    qvFrontEnd = 2,           // i1 0 key captured for the keystroke editor, 1 second instance
    qvProject = 3,            // i1 project notice (see TQVProjectNotice), i2 preset or switch
    qvMidiPorts = 4,          // i1 0 port list, 1 alias list, 2 port state changed
    qvActivity = 5,           // i1 activity bits since the previous record
    qvLog = 6,                // i4 time; the line
    qvLogIn = 7,              // i1 action type, i2 preset, i3 translator, i4 time; the line
    qvLogOut = 8,             // as qvLogIn
    qvLogRule = 9,            // i1 rule, i2 preset, i3 translator, i4 time; the line
    qvMidiIn = 10,            // i1 port index, i4 time; the data in hexadecimal
    qvMidiOther = 11,         // as qvMidiIn, for an alias that is not an input
    qvReservedA = 12,         // enabled only together with qvReservedB; nothing posts it
    qvReservedB = 13,
    qvTargetPicking = 19,
    qvTargetPicked = 20,
    qvTargetCancelled = 21,
    qvDeviceList = 22,        // i1 mask of the device types concerned
    qvDeviceState = 23,       // i1 type code, i2 and i3 the device's address, upper and lower half
    qvSerialCaptured = 24,
    qvMidiLearn = 25,
    qvTrayMenu = 26,
    qvMasterState = 27,       // i1 master state (see TQVMasterState); the project file for 4 to 6
    qvMidiRoutes = 28,
};

enum TQVProjectNotice : int {
    qvpPropertyChanged = 0,
    qvpLoaded = 1,
    qvpClosed = 2,
    qvpPresetListChanged = 3,
    qvpPresetPropertyChanged = 4,
    qvpTranslatorListChanged = 5,
    qvpPresetActiveChanged = 6,
    qvpEngineEnabled = 7,
};

enum TQVMasterState : int {
    qvmStarting = 0,
    qvmStarted = 1,
    qvmCommandLineParsed = 2,
    qvmSettingsLoaded = 3,
    qvmProjectLoading = 4,
    qvmProjectLoaded = 5,
    qvmProjectStarted = 6,
    qvmProjectClosed = 7,
    qvmSettingsSaved = 8,
    qvmClosing = 9,
    qvmClosed = 10,
};

// Gathers the activity bits the engine reports for every event (OR-ed atomically on the event
// threads) and posts them as one record per 33 ms tick of its "GUIEventMonitor" timer, also
// when no bit was set, so that no bit is lost between two ticks.
// Threading: OnShowEvents from any event thread; onTimer on the timer thread; the start and
// stop operations from the front end's threads. The tablet monitor is never switched on.
class TGUIEventMonitor : public Vesk::VTimer::Listener, public TShowEventsListener {
public:
    static constexpr int IntervalMs = 33;

    explicit TGUIEventMonitor(TQVEventQueue* owner);
    ~TGUIEventMonitor() override;
    TGUIEventMonitor(const TGUIEventMonitor&) = delete;
    TGUIEventMonitor& operator=(const TGUIEventMonitor&) = delete;

    // Becomes the engine's activity listener and starts the ticks: 1, or 0 without an engine.
    int StartEventMonitor();
    void StopEventMonitor();
    void StopAll();
    int StartTabletMonitor() { return 0; }
    void StopTabletMonitor() {}
    // Runs the timer exactly while a monitor is on. Returns 1.
    int StartStopTimer();
    int isEventMonitorOn() const { return m_eventMonitor.load(); }
    int isTimerRunning() const { return m_timer.isStarted(); }

    // Hot path (every event the engine handles): one atomic OR.
    void OnShowEvents(void* source, unsigned int bits) override;
    void onTimer(Vesk::VTimer* timer) override;
    // Takes the gathered bits and clears them.
    unsigned int getEventMonitorEvents() { return m_bits.exchange(0); }

private:
    // Stops being the engine's activity listener (only when it still is).
    void leaveEngine();

    std::atomic<unsigned int> m_bits{0};
    TQVEventQueue* const m_owner;
    Vesk::VTimer m_timer;
    std::atomic<int> m_tabletMonitor{0};
    std::atomic<int> m_eventMonitor{0};
};

// Invariants: the mask holds only what the front end asked for and was carried out; records
// are written whenever a registered source calls, whatever the mask says (the engine-enabled
// notice and error records arrive with their types disabled). Every registration a type made
// is undone by disabling it; Close disables them all and must come while the sources still
// exist, before the queue is destroyed.
// The model's one error slot: the master takes it when it is created so that errors without a
// caller (the dispatcher's) reach the log file. The queue takes it after the master and passes
// every message on to the handler it found there, so those errors reach both the front end
// and the log; disabling error records gives the slot back to that handler. When that handler
// is the master, the queue keeps no pointer to it: it reaches the master through the lower
// layers' link (system/masterlink.h) for each message and gives the slot back to the master
// still linked, or empties it, so a master deleted before the queue is neither called nor put
// back. Any other handler found must outlive the queue's hold of the slot. A message the queue
// passes on and which comes back through EnqueueError on the same thread (the master shows an
// error to the facade, which posts it) is not posted twice.
// Threading: listener calls on their sources' threads, each ending in one record;
// SetEventTypeEnabled, Init and Close on the front end's threads, one at a time, relying on the
// sources' registration operations for their locking. The MIDI listener lists are changed only
// through the MIDI manager's snapshot operations, so a removed queue is never called again.
class TQVEventQueue : public MidiDeviceListListener,
                      public MidiManagerDeviceControlListener,
                      public MIDIAliasManager::Listener,
                      public MIDIMessageListener,
                      public TProjectRawListener,
                      public TEngineEnabledListener,
                      public QXMasterListener,
                      public MIDIRouter::Listener,
                      public Vesk::ErrorMessageCallback,
                      public DeviceManager::Listener,
                      public TLogListener {
public:
    static constexpr int MaxEventType = 28;
    static constexpr int MidiListenerPriority = 1;  // before the engine (50)

    // Asks for the engine once (the master is made on demand), takes the error slot and
    // enables error records.
    TQVEventQueue();
    ~TQVEventQueue() override;
    TQVEventQueue(const TQVEventQueue&) = delete;
    TQVEventQueue& operator=(const TQVEventQueue&) = delete;

    // errors: take the error slot (again) and enable error records; with an engine always the
    // engine-enabled notices, and with log the engine's log lines; aliases: alias-list notices.
    void Init(int errors, int log, int aliases);
    // Disables every type, leaves the engine's switch, activity and log slots and the alias
    // manager, stops the monitor. The destructor closes as well.
    void Close();

    // 1 when carried out, 0 when refused (a type outside 1 to 28, a reserved one, or a source
    // that does not exist for an enabling request).
    int SetEventTypeEnabled(TQVEventType type, int enable);
    int IsEventTypeEnabled(TQVEventType type) const;
    // Log and MIDI records carry the millisecond time in i4 while on.
    void SetTimestampingEnabled(int on) { m_timestamps.store(on ? 1 : 0); }

    // Error records (type 1), whatever the mask says.
    void EnqueueError(const Vesk::VString& text, Vesk::ErrorMessageType type);
    void onMessage(Vesk::ErrorMessageType type, const Vesk::VString& text) override;
    void OnEventMonitorState(unsigned int bits);

    TGUICallbacks& getCallbacks() { return m_callbacks; }
    TGUIEventMonitor& getEventMonitor() { return m_monitor; }

    // ---- Sources ----
    void onMidiDeviceListChanged() override;
    void OnProjectLoaded(TPresetHandler* project) override;
    void OnProjectClosed(TPresetHandler* project) override;
    void OnProjectPropertyChange(TPresetHandler* project) override;
    void OnProjectPresetListChange(TPresetHandler* project) override;
    void OnPresetPropertyChange(TPresetHandler* project, TTransList* preset) override;
    void OnPresetActiveChange(TPresetHandler* project, TTransList* preset, int index) override;
    void OnPresetTranslatorListChange(TPresetHandler* project, TTransList* preset) override;
    void OnTranslatorActionChange(TPresetHandler*, TTransList*, TTransMsg*) override {}
    void OnProjectInstanceDestroyed(TPresetHandler* project) override;
    void onMIDIAliasListChanged() override;
    void onMidiDeviceStateChange(int index, int isIn) override;
    // Hot path (every MIDI message while types 10 or 11 are on): one record, no allocation.
    void onMIDIMessage(MIDIAlias* alias, MIDIMessage& message, int& cont) override;
    int getMIDIMessageListenerPriority() const override { return MidiListenerPriority; }
    void OnLogMsg(const Vesk::VString& text) override;
    void OnLogInAction(const Vesk::VString& text, TTransType type, TPresetHandler* project, int preset,
                       int translator) override;
    void OnLogOutAction(const Vesk::VString& text, TTransType type, TPresetHandler* project, int preset,
                        int translator) override;
    void OnLogRule(const Vesk::VString& text, TPresetHandler* project, int preset, int translator, int rule) override;
    void onDeviceListChanged(unsigned typeCode) override;
    void onDeviceStateChanged(Device* device) override;
    void QXMaster_parseCommandLineParamsDone() override;
    void QXMaster_settingsLoaded() override;
    void QXMaster_starting() override;
    void QXMaster_started() override;
    void QXMaster_projectLoading(const Vesk::VString& file) override;
    void QXMaster_projectLoaded(const Vesk::VString& file) override;
    void QXMaster_projectStarted(const Vesk::VString& file) override;
    void QXMaster_projectClosed() override;
    void QXMaster_settingsSaved() override;
    void QXMaster_closing() override;
    void QXMaster_closed() override;
    void onMIDIRouteListChanged() override;
    void OnEngineEnabled(int enabled) override;

    // The master's engine when a master exists; null otherwise (never makes a master).
    static TTransEngine* currentEngine();

private:
    // Takes the error slot, remembering the handler it held (unless the queue holds it).
    void takeErrorSlot();
    // Gives the slot back to that handler (the master only while it is still linked; the front
    // end closes the queue and deletes the master one at a time), when the queue still holds it.
    void giveBackErrorSlot();
    // The project notices come through the process-wide project listeners: only those of the
    // engine's own project become records.
    bool isEngineProject(TPresetHandler* project) const;
    int timeStamp() const;
    // Carries out one request; 1 when done, 0 when refused (the bit is handled by the caller).
    int applyEventType(int type, int enable);
    void projectNotice(TPresetHandler* project, int notice, int value);

    TGUICallbacks m_callbacks;
    TGUIEventMonitor m_monitor;
    std::atomic<unsigned int> m_mask{0};
    std::atomic<int> m_timestamps{0};
    // The handler found in the error slot; null when it was the master (m_previousIsMaster).
    std::atomic<Vesk::ErrorMessageCallback*> m_previousErrorHandler{nullptr};
    std::atomic<int> m_previousIsMaster{0};
    std::atomic<TPresetHandler*> m_project{nullptr};  // the engine's, while type 3 is on
};

}  // namespace Tr
