// The front end's event queue: which record each source's call becomes, the type switches
// that register the queue with its sources, and the activity monitor's ticks.
#include "engine/qx_event_queue.h"

#include "engine/TrEngine.h"
#include "model/TrPreset.h"
#include "model/TrTransMsg.h"
#include "system/vclasses.h"

using Vesk::VString;

namespace Tr {

namespace {

// The queue passing a message on to the error handler it found, on this thread: what comes back
// from there through EnqueueError was posted already.
thread_local const TQVEventQueue* t_forwardingQueue = nullptr;

class ForwardingScope {
public:
    explicit ForwardingScope(const TQVEventQueue* queue) : m_outer(t_forwardingQueue) { t_forwardingQueue = queue; }
    ~ForwardingScope() { t_forwardingQueue = m_outer; }
    ForwardingScope(const ForwardingScope&) = delete;
    ForwardingScope& operator=(const ForwardingScope&) = delete;

private:
    const TQVEventQueue* m_outer;
};

// The master as the lower layers reach it, when it is still there; never makes one. The link
// is taken out before the master is freed, and that waits for this look-up.
TQXMaster* linkedQueueMaster()
{
    MasterAccess::Use link;
    return dynamic_cast<TQXMaster*>(link.get());
}

// Addresses travel as two 32-bit halves; the receiver joins them.
int upperHalf(const void* p)
{
    return static_cast<int>(static_cast<unsigned int>(reinterpret_cast<unsigned long long>(p) >> 32));
}

int lowerHalf(const void* p)
{
    return static_cast<int>(static_cast<unsigned int>(reinterpret_cast<unsigned long long>(p)));
}

}  // namespace

// ---- Activity monitor ----

TGUIEventMonitor::TGUIEventMonitor(TQVEventQueue* owner)
    : m_owner(owner), m_timer(nullptr, 1000, 1, VString(), 0)
{
}

TGUIEventMonitor::~TGUIEventMonitor()
{
    leaveEngine();
    m_eventMonitor.store(0);
    m_timer.stop(1);
}

void TGUIEventMonitor::leaveEngine()
{
    if (TTransEngine* engine = TQVEventQueue::currentEngine()) {
        // Another monitor may have taken the slot meanwhile: only our own registration goes.
        // Emptying the slot waits for activity bits being handed to this monitor right now.
        TShowEventsListener* self = this;
        engine->GetGlobalParams()->showEventsListener.compare_exchange_strong(self, nullptr);
    }
}

int TGUIEventMonitor::StartEventMonitor()
{
    TTransEngine* engine = TQVEventQueue::currentEngine();
    if (!engine)
        return 0;
    if (m_eventMonitor.load() && m_timer.isStarted())
        return 1;
    engine->SetShowEventsListener(this);
    m_eventMonitor.store(1);
    m_bits.store(0);
    StartStopTimer();
    return 1;
}

void TGUIEventMonitor::StopEventMonitor()
{
    leaveEngine();
    m_eventMonitor.store(0);
    StartStopTimer();
}

void TGUIEventMonitor::StopAll()
{
    StopEventMonitor();
}

int TGUIEventMonitor::StartStopTimer()
{
    const bool wanted = m_tabletMonitor.load() || m_eventMonitor.load();
    if (wanted && !m_timer.isStarted()) {
        m_timer.setListener(this);
        m_timer.setName(VString("GUIEventMonitor"));
        m_timer.setInterval(IntervalMs);
        m_timer.setRepeating(1);
        m_timer.start();
    } else if (!wanted && m_timer.isStarted()) {
        m_timer.stop(0);
    }
    return 1;
}

void TGUIEventMonitor::OnShowEvents(void*, unsigned int bits)
{
    m_bits.fetch_or(bits, std::memory_order_relaxed);
}

void TGUIEventMonitor::onTimer(Vesk::VTimer*)
{
    if (!m_eventMonitor.load())
        return;
    // One exchange takes the bits and clears them: a bit set meanwhile is in this record or the
    // next, never in neither.
    m_owner->OnEventMonitorState(m_bits.exchange(0, std::memory_order_relaxed));
}

// ---- Construction ----

TTransEngine* TQVEventQueue::currentEngine()
{
    // Never makes a master (the monitor's timer and the teardown ask too); a check followed by
    // GetQXMaster could make one when the master goes between the two.
    TQXMaster* master = findQXMaster();
    return master ? master->getEngine() : nullptr;
}

TQVEventQueue::TQVEventQueue() : m_monitor(this)
{
    GetQXMaster();  // the master (and its engine) exist from here on
    takeErrorSlot();
    m_mask.store(1u << qvError);
}

TQVEventQueue::~TQVEventQueue()
{
    // The facade closes the queue first, while the sources exist; closing again finds nothing
    // left to undo. A queue destroyed without Close would otherwise stay in the lists of every
    // source it was registered with.
    Close();
    giveBackErrorSlot();
}

void TQVEventQueue::Init(int errors, int log, int aliases)
{
    if (errors) {
        takeErrorSlot();
        m_mask.fetch_or(1u << qvError);
    }
    if (TTransEngine* engine = currentEngine()) {
        engine->GetGlobalParams()->AddEngineEnabledListener(this);
        if (log)
            engine->GetGlobalParams()->logListener.store(this);
    }
    if (aliases)
        MIDIAliasManager::instance()->addListener(this);
}

void TQVEventQueue::Close()
{
    // Every type is switched off even without a master: the MIDI manager, the device model and
    // the router outlive it, and each switch leaves a source that is gone alone.
    for (int type = 0; type <= MaxEventType; ++type)
        SetEventTypeEnabled(static_cast<TQVEventType>(type), 0);
    if (TTransEngine* engine = currentEngine()) {
        engine->GetGlobalParams()->RemoveEngineEnabledListener(this);
        // The engine would otherwise go on handing forced log lines (which ignore the log
        // switches) to a queue that the facade is about to destroy. Emptying the slot waits for
        // a line being handed over right now.
        TLogListener* self = this;
        engine->GetGlobalParams()->logListener.compare_exchange_strong(self, nullptr);
    }
    m_monitor.StopAll();
    if (MIDIAliasManager::isInstanceAllocated())
        MIDIAliasManager::instance()->removeListener(this);
}

// ---- Error slot ----

void TQVEventQueue::takeErrorSlot()
{
    Vesk::ErrorMessageCallback* current = GetGlobalErrorHandler();
    if (current == this)
        return;
    // The master is not kept by pointer: the front end may delete it before the queue, which
    // would then pass errors to, and give the slot back to, a freed master.
    const bool master = dynamic_cast<TQXMaster*>(current) != nullptr;
    m_previousIsMaster.store(master ? 1 : 0);
    m_previousErrorHandler.store(master ? nullptr : current);
    SetGlobalErrorHandler(this);
}

void TQVEventQueue::giveBackErrorSlot()
{
    if (GetGlobalErrorHandler() == this)
        SetGlobalErrorHandler(m_previousIsMaster.load() ? linkedQueueMaster() : m_previousErrorHandler.load());
    m_previousErrorHandler.store(nullptr);
    m_previousIsMaster.store(0);
}

void TQVEventQueue::onMessage(Vesk::ErrorMessageType type, const VString& text)
{
    m_callbacks.enqueue(qvError, type, text);
    if (m_previousIsMaster.load()) {
        // Through the lower layers' link, held for the call: the master's deletion takes the
        // link away first and waits for this call, and a master deleted already is not called.
        MasterAccess::Use link;
        if (TQXMaster* master = dynamic_cast<TQXMaster*>(link.get())) {
            ForwardingScope scope(this);
            master->onMessage(type, text);
        }
    } else if (Vesk::ErrorMessageCallback* previous = m_previousErrorHandler.load()) {
        ForwardingScope scope(this);
        previous->onMessage(type, text);
    }
}

void TQVEventQueue::EnqueueError(const VString& text, Vesk::ErrorMessageType type)
{
    if (t_forwardingQueue == this)
        return;
    m_callbacks.enqueue(qvError, type, text);
}

// ---- Type switches ----

int TQVEventQueue::IsEventTypeEnabled(TQVEventType type) const
{
    return (m_mask.load() >> (static_cast<unsigned int>(type) % 32)) & 1;
}

int TQVEventQueue::SetEventTypeEnabled(TQVEventType type, int enable)
{
    const int t = static_cast<int>(type);
    if (t < 1 || t > MaxEventType)
        return 0;
    const unsigned int bit = 1u << t;
    if (!enable)
        m_mask.fetch_and(~bit);
    if (!applyEventType(t, enable))
        return 0;
    if (enable)
        m_mask.fetch_or(bit);
    return 1;
}

int TQVEventQueue::applyEventType(int type, int enable)
{
    TTransEngine* engine = currentEngine();
    // A missing source refuses an enabling request; a disabling one is carried out.
    auto needs = [enable](bool present) { return present || !enable; };
    switch (type) {
    case qvError:
        if (enable)
            takeErrorSlot();
        else
            giveBackErrorSlot();
        return 1;
    case qvProject:
        if (!needs(engine != nullptr))
            return 0;
        if (enable) {
            m_project.store(engine->GetPresetHandler());
            RegisterGlobalPresetChangeListener(this);
        } else {
            UnregisterGlobalPresetChangeListener(this);
            m_project.store(nullptr);
        }
        return 1;
    case qvMidiPorts: {
        const bool manager = MidiManager::IsInstanceAllocated() != 0;
        if (!needs(manager))
            return 0;
        if (enable) {
            MidiManager::instance()->AddDevListChangeListener(this);
            MidiManager::instance()->AddDeviceControlListener(this);
            MIDIAliasManager::instance()->addListener(this);
        } else {
            if (manager) {
                MidiManager::instance()->RemoveDevListChangeListener(this);
                MidiManager::instance()->RemoveDeviceControlListener(this);
            }
            if (MIDIAliasManager::isInstanceAllocated())
                MIDIAliasManager::instance()->removeListener(this);
        }
        return 1;
    }
    case qvActivity:
        if (enable)
            return m_monitor.StartEventMonitor();
        m_monitor.StopEventMonitor();
        return 1;
    case qvLog:
    case qvLogIn:
    case qvLogOut:
    case qvLogRule: {
        if (!needs(engine != nullptr))
            return 0;
        if (!engine)
            return 1;
        TGlobalTranslateParams* params = engine->GetGlobalParams();
        std::atomic<int>& log = type == qvLog     ? params->logLines
                                : type == qvLogIn ? params->logIncoming
                                : type == qvLogOut ? params->logOutgoing
                                                   : params->logRules;
        log.store(enable);
        return 1;
    }
    case qvMidiIn:
    case qvMidiOther: {
        const bool manager = MidiManager::IsInstanceAllocated() != 0;
        if (!needs(manager))
            return 0;
        if (!manager)
            return 1;
        // The manager's own operations: its lists are snapshots that the MIDI threads walk, a
        // list sorted by priority holds a listener once, and a removal returns only when no walk
        // can call the queue any more.
        MidiManager* midi = MidiManager::instance();
        if (type == qvMidiIn)
            enable ? midi->addGlobalInputListener(this) : midi->removeGlobalInputListener(this);
        else
            enable ? midi->addGlobalOutputListener(this) : midi->removeGlobalOutputListener(this);
        return 1;
    }
    case qvReservedA:
    case qvReservedB: {
        // Each may be switched on only while the other is on; nothing posts either.
        const int other = type == qvReservedA ? qvReservedB : qvReservedA;
        return !enable || IsEventTypeEnabled(static_cast<TQVEventType>(other)) ? 1 : 0;
    }
    case qvDeviceList:
    case qvDeviceState: {
        const int other = type == qvDeviceList ? qvDeviceState : qvDeviceList;
        if (enable)
            DeviceTypes::instance()->addGlobalListener(this);
        else if (!IsEventTypeEnabled(static_cast<TQVEventType>(other)) && DeviceTypes::isInstanceAllocated())
            DeviceTypes::instance()->removeGlobalListener(this);
        return 1;
    }
    case qvMasterState:
        // The listener list is process-wide and outlives a master: leave it in any case.
        if (enable)
            TQXMaster::AddListener(this);
        else
            TQXMaster::RemoveListener(this);
        return 1;
    case qvMidiRoutes:
        if (enable)
            MIDIRouter::instance()->addListener(this);
        else if (MIDIRouter::isInstanceAllocated())
            MIDIRouter::instance()->removeListener(this);
        return 1;
    case qvFrontEnd:
    case qvTargetPicking:
    case qvTargetPicked:
    case qvTargetCancelled:
    case qvSerialCaptured:
    case qvMidiLearn:
    case qvTrayMenu:
        return 1;  // posted by other units straight into the record queue
    default:
        return 0;  // 14 to 18: reserved, refused
    }
}

// ---- Records ----

int TQVEventQueue::timeStamp() const
{
    return m_timestamps.load() ? static_cast<int>(Vesk::getMilliTime()) : 0;
}

void TQVEventQueue::OnEventMonitorState(unsigned int bits)
{
    m_callbacks.enqueue(qvActivity, static_cast<int>(bits), 0, 0, 0, 0);
}

void TQVEventQueue::onMidiDeviceListChanged()
{
    m_callbacks.enqueue(qvMidiPorts, 0, 0, 0, 0, 0);
}

void TQVEventQueue::onMIDIAliasListChanged()
{
    m_callbacks.enqueue(qvMidiPorts, 1, 0, 0, 0, 0);
}

void TQVEventQueue::onMidiDeviceStateChange(int, int)
{
    m_callbacks.enqueue(qvMidiPorts, 2, 0, 0, 0, 0);
}

bool TQVEventQueue::isEngineProject(TPresetHandler* project) const
{
    return project != nullptr && project == m_project.load();
}

void TQVEventQueue::projectNotice(TPresetHandler* project, int notice, int value)
{
    if (isEngineProject(project))
        m_callbacks.enqueue(qvProject, notice, value, 0, 0, 0);
}

void TQVEventQueue::OnProjectLoaded(TPresetHandler* project)
{
    projectNotice(project, qvpLoaded, 0);
}

void TQVEventQueue::OnProjectClosed(TPresetHandler* project)
{
    projectNotice(project, qvpClosed, 0);
}

void TQVEventQueue::OnProjectPropertyChange(TPresetHandler* project)
{
    projectNotice(project, qvpPropertyChanged, 0);
}

void TQVEventQueue::OnProjectPresetListChange(TPresetHandler* project)
{
    projectNotice(project, qvpPresetListChanged, 0);
}

void TQVEventQueue::OnPresetPropertyChange(TPresetHandler* project, TTransList* preset)
{
    projectNotice(project, qvpPresetPropertyChanged, preset ? preset->getPresetIndex() : -1);
}

void TQVEventQueue::OnPresetActiveChange(TPresetHandler* project, TTransList*, int index)
{
    projectNotice(project, qvpPresetActiveChanged, index);
}

void TQVEventQueue::OnPresetTranslatorListChange(TPresetHandler* project, TTransList* preset)
{
    projectNotice(project, qvpTranslatorListChanged, preset ? preset->getPresetIndex() : -1);
}

void TQVEventQueue::OnProjectInstanceDestroyed(TPresetHandler* project)
{
    // Only compared with, never used: a later project at the same address is not ours.
    TPresetHandler* expected = project;
    m_project.compare_exchange_strong(expected, nullptr);
}

void TQVEventQueue::OnEngineEnabled(int enabled)
{
    m_callbacks.enqueue(qvProject, qvpEngineEnabled, enabled ? 1 : 0, 0, 0, 0);
}

// Hot path: the MIDI input thread, before the engine sees the message.
void TQVEventQueue::onMIDIMessage(MIDIAlias* alias, MIDIMessage& message, int&)
{
    if (!alias)
        return;
    const int type = alias->getType() == aliasTypeMidiIn ? qvMidiIn : qvMidiOther;
    m_callbacks.enqueueMIDI(type, message.data, message.length, alias->getMidiManagerDevIndex(), 0, 0, timeStamp(),
                            0);
}

void TQVEventQueue::OnLogMsg(const VString& text)
{
    m_callbacks.enqueue(qvLog, 0, 0, 0, timeStamp(), text);
}

void TQVEventQueue::OnLogInAction(const VString& text, TTransType type, TPresetHandler*, int preset, int translator)
{
    m_callbacks.enqueue(qvLogIn, static_cast<int>(type), preset, translator, timeStamp(), text);
}

void TQVEventQueue::OnLogOutAction(const VString& text, TTransType type, TPresetHandler*, int preset, int translator)
{
    m_callbacks.enqueue(qvLogOut, static_cast<int>(type), preset, translator, timeStamp(), text);
}

void TQVEventQueue::OnLogRule(const VString& text, TPresetHandler*, int preset, int translator, int rule)
{
    m_callbacks.enqueue(qvLogRule, rule, preset, translator, timeStamp(), text);
}

void TQVEventQueue::onDeviceListChanged(unsigned typeCode)
{
    m_callbacks.enqueue(qvDeviceList, static_cast<int>(typeCode), 0, 0, 0, 0);
}

void TQVEventQueue::onDeviceStateChanged(Device* device)
{
    const int code = device ? static_cast<int>(device->getType()) : 0;
    m_callbacks.enqueue(qvDeviceState, code, upperHalf(device), lowerHalf(device), 0, 0);
}

void TQVEventQueue::QXMaster_parseCommandLineParamsDone()
{
    m_callbacks.enqueue(qvMasterState, qvmCommandLineParsed, 0, 0, 0, 0);
}

void TQVEventQueue::QXMaster_settingsLoaded()
{
    m_callbacks.enqueue(qvMasterState, qvmSettingsLoaded, 0, 0, 0, 0);
}

void TQVEventQueue::QXMaster_starting()
{
    m_callbacks.enqueue(qvMasterState, qvmStarting, 0, 0, 0, 0);
}

void TQVEventQueue::QXMaster_started()
{
    m_callbacks.enqueue(qvMasterState, qvmStarted, 0, 0, 0, 0);
}

void TQVEventQueue::QXMaster_projectLoading(const VString& file)
{
    m_callbacks.enqueue(qvMasterState, qvmProjectLoading, 0, 0, 0, file);
}

void TQVEventQueue::QXMaster_projectLoaded(const VString& file)
{
    m_callbacks.enqueue(qvMasterState, qvmProjectLoaded, 0, 0, 0, file);
}

void TQVEventQueue::QXMaster_projectStarted(const VString& file)
{
    m_callbacks.enqueue(qvMasterState, qvmProjectStarted, 0, 0, 0, file);
}

void TQVEventQueue::QXMaster_projectClosed()
{
    m_callbacks.enqueue(qvMasterState, qvmProjectClosed, 0, 0, 0, 0);
}

void TQVEventQueue::QXMaster_settingsSaved()
{
    m_callbacks.enqueue(qvMasterState, qvmSettingsSaved, 0, 0, 0, 0);
}

void TQVEventQueue::QXMaster_closing()
{
    m_callbacks.enqueue(qvMasterState, qvmClosing, 0, 0, 0, 0);
}

void TQVEventQueue::QXMaster_closed()
{
    m_callbacks.enqueue(qvMasterState, qvmClosed, 0, 0, 0, 0);
}

void TQVEventQueue::onMIDIRouteListChanged()
{
    m_callbacks.enqueue(qvMidiRoutes, 0, 0, 0, 0, 0);
}

}  // namespace Tr
