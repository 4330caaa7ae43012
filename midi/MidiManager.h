// MidiManager: the process-wide owner of the MIDI ports. It holds the port factories, merges
// what they enumerate into its port lists, binds aliases to ports, opens and closes them and
// carries every message in and out. So far only the operations the port factories call exist;
// the port lists and the message roads join them.
#pragma once

#include <atomic>

#include "system/autodelete.h"

namespace Tr {

class MidiDeviceFactory;

// Made on first use by instance() and deleted by the shutdown registry. Created suspended:
// nothing is enumerated before the engine resumes it.
// Threading: every operation from any thread.
class MidiManager : public Vesk::AutoDelete {
public:
    static MidiManager* instance();
    // Whether the singleton exists; callers that must not create it (destructors) ask first.
    static int IsInstanceAllocated();

    ~MidiManager() override;
    MidiManager(const MidiManager&) = delete;
    MidiManager& operator=(const MidiManager&) = delete;

    // Asks for a refresh of the port lists after the delay; several requests in a row give
    // one pass. Nothing while suspended.
    void RefreshDevListAsync(int delayMs);
    // Takes the factory out: port records it made lose their factory. Whether a record
    // changed; 0 when the factory was not in the list.
    int RemoveFactory(MidiDeviceFactory* factory, int notify);

    int isSuspended() const { return m_suspended.load(); }

private:
    MidiManager();

    std::atomic<int> m_suspended{1};
};

} // namespace Tr
