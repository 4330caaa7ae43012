// QXA_MIDIPort: the "MIDI Port" action. As an outgoing action it changes the port set-up at
// run time: binds a port alias to a named port, unbinds it, or restarts the port it is bound
// to. As an incoming action it triggers a translator when a port is plugged in, unplugged,
// opened, closed or fails to open. QXA_MIDIPortTracker turns the MIDI manager's port
// notifications into incoming events of the master's engine, and listens only while incoming
// port actions exist.
#pragma once

#include "actions/qxa_action_tracker.h"
#include "base/vstring.h"
#include "engine/QXMaster.h"
#include "midi/MidiAlias.h"
#include "midi/MidiManager.h"
#include "model/TrAction.h"

namespace Tr {

extern const Vesk::VString S_WrongMIDIPortAction;     // "corrupt MIDI port action"
extern const Vesk::VString S_MIDIPortAssignEmpty;     // "port to be assigned is empty"

// Threading: registration (onChange) runs under the base's lock on the thread that adds or
// removes an action. It goes through the MIDI manager's add and remove operations, whose
// remove waits for a notification in progress, so after unregistering (and after the
// destructor) the manager never calls the tracker again. The notification handlers run on the
// threads on which the MIDI manager opens, closes and refreshes ports; they only read the
// port records and queue an event. The master's listener list is changed and walked on the
// front end's threads.
class QXA_MIDIPortTracker : public QXActionTracker,
                            public MidiManagerDeviceControlListener,
                            public MidiManager::DiscoveryListener,
                            public QXMasterListener {
public:
    QXA_MIDIPortTracker();
    // Unregisters everywhere and forgets the actions.
    ~QXA_MIDIPortTracker() override;

    void registerListeners();
    void unregisterListeners();
    int isRegisteredWithMidiManager() const { return m_midiRegistered.load(); }
    int isRegisteredWithMaster() const { return m_masterRegistered.load(); }

    // MidiManagerDeviceControlListener
    void onAfterOpenMidiDevice(int index, int isIn) override;
    void onAfterCloseMidiDevice(int index, int isIn) override;
    void onMidiDeviceStateChange(int index, int isIn) override;
    // MidiManager::DiscoveryListener
    void onMIDIPortDiscovered(MidiManager* manager, int index, int isIn) override;
    void onMIDIPortVanished(MidiManager* manager, int index, int isIn) override;
    // QXMasterListener: one plug-in event per existing port, outputs first.
    void QXMaster_projectStarted(const Vesk::VString& file) override;

    // Queues the event of one port into the master's engine; nothing without a master.
    static void postEvent(int event, int index, int isIn);

protected:
    void onChange() override;

private:
    std::atomic<int> m_midiRegistered{0};
    std::atomic<int> m_masterRegistered{0};
};

extern QXA_MIDIPortTracker _globalQXA_MIDIPortTracker;

// Invariants: an incoming action is listed with the tracker from construction to destruction.
// The port alias is not owned (aliases live as long as the alias manager).
// Threading: data changes only under the project's structure lock held for writing; matches
// runs on the dispatcher thread under that lock held for reading, execute on the dispatcher
// thread without it, on a private copy of the installed action (TUnlockedRun).
class QXA_MIDIPort : public TTransAction {
public:
    enum TypeIn : int { PlugIn = 0, Unplug = 1, Open = 2, Close = 3, OpenError = 4 };
    enum TypeOut : int { Assign = 0, Unassign = 1, Restart = 2 };

    explicit QXA_MIDIPort(int incoming);
    QXA_MIDIPort(TypeIn kind, MIDIAlias* port);
    QXA_MIDIPort(TypeOut kind, MIDIAlias* port, const Vesk::VString& target);
    ~QXA_MIDIPort() override;
    static TTransAction* CreateProc(int incoming);

    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    void init() override {}
    int matches(TIncomingActionParams& params) override;
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttMidiPort; }
    int getOutgoingContext() override { return 3; }
    int getProperties() override { return 3; }

    // Ignored on an outgoing action.
    void setIncoming(TypeIn kind, MIDIAlias* port);
    // Ignored on an incoming action.
    void setOutgoing(TypeOut kind, MIDIAlias* port, const Vesk::VString& target);

    int getKind() const { return m_kind; }
    MIDIAlias* getPort() const { return m_port; }
    const Vesk::VString& getTargetPort() const { return m_target; }

    // "plug in", "unplug", "open", "close", "open error"; empty otherwise.
    static Vesk::VString inType2string(int kind);
    // The alias name, or the fallback without alias.
    static Vesk::VString getPortName(MIDIAlias* alias, const Vesk::VString& fallback);

private:
    int m_kind = 0;
    MIDIAlias* m_port = nullptr;
    Vesk::VString m_target;
};

void RegisterMidiPortActionKind();

}  // namespace Tr
