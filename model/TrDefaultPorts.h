// TDefaultPorts: the default MIDI ports of a preset and of the project, and the requests they
// make of the MIDI manager. A preset and the project derive from it, so that both change their
// port lists, and bring the ports' requests in line with them, by the same code under the same
// lock.
#pragma once

#include "midi/MidiAlias.h"
#include "midi/MidiDeviceRequester.h"

namespace Tr {

class TPresetHandler;

// Invariants: the in list holds MIDI IN aliases and the out list MIDI OUT aliases, each at most
// once. Whenever the structure lock is free, the requests stand as the state last set: while
// the owner is active it requests exactly the listed aliases open and uses none of them; while
// inactive it requests none and is the user of exactly the listed aliases.
// Threading: the lists and the owner's active flag are one state. They are changed under the
// structure lock of the owner's project held for writing (no lock for a preset without a
// project), and the aliases' requests are brought in line within that same hold
// (syncDefaultPortRequests). That is bookkeeping on the aliases only: the alias update that the
// structure write lock holds keeps the MIDI manager from opening or closing ports until the lock
// is released, when it acts on the requests as they then stand. So two threads that switch the
// owner and edit its ports leave the requests of whichever came last, and no request follows a
// list another thread is changing. Readers of the lists (the event walks, the natives) hold the
// structure lock for reading. The setters take the lock for writing: never call them holding it
// for reading.
class TDefaultPorts : public MIDIDeviceRequester {
public:
    // By the alias's direction (MIDI IN to the in list, any other to the out list); 0 for a
    // null alias, one of type none, one already present (add) or absent (remove); else 1.
    int addDefaultPort(MIDIAlias* alias);
    int removeDefaultPort(MIDIAlias* alias);
    // Nothing when list holds the same aliases as the current one (order and repetition aside).
    void SetDefaultInPorts(const MIDIAliasList& list);
    void SetDefaultOutPorts(const MIDIAliasList& list);
    // Brings the requests in line with the state, under the lock: after the project file or
    // a clear changed the lists directly.
    void commitDefaultPorts();
    // Under the structure lock (either way).
    const MIDIAliasList& GetDefaultInPorts() const { return m_defaultInPorts; }
    const MIDIAliasList& GetDefaultOutPorts() const { return m_defaultOutPorts; }
    // The lists themselves, for the project file, under the lock for writing;
    // commitDefaultPorts afterwards.
    MIDIAliasList& defaultInPorts() { return m_defaultInPorts; }
    MIDIAliasList& defaultOutPorts() { return m_defaultOutPorts; }

protected:
    TDefaultPorts() = default;
    ~TDefaultPorts() override;

    // The project whose structure lock guards the state; null for none.
    virtual TPresetHandler* defaultPortsProject() const = 0;
    // Whether the ports are to be open (a preset's active flag; the project always).
    virtual int defaultPortsActive() const = 0;
    // Tells the owner's listeners that the lists changed; after the lock is released.
    virtual void defaultPortsChanged() = 0;

    // Under the lock for writing (or without project): the aliases' requests and uses of this
    // owner are made to match the state.
    void syncDefaultPortRequests();

    MIDIAliasList m_defaultInPorts;
    MIDIAliasList m_defaultOutPorts;

private:
    int changeDefaultPort(MIDIAlias* alias, bool add);
    void setDefaultPorts(MIDIAliasList& target, const MIDIAliasList& list);
};

}  // namespace Tr
