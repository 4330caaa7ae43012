// MIDICapture: MIDI learn for the action editor. While started it listens to every incoming
// MIDI message, turns each one into a ready-made incoming MIDI action that describes it (one
// per matching kind: a Control Change also completes 14-bit, bank, RPN and NRPN actions), keeps
// these actions in a list and announces each one to the front end as a MIDI-learn record.
// The front end copies a captured action into a translator and removes the ones it no longer
// needs; only the MIDI action natives drive it.
#pragma once

#include <atomic>
#include <cstdint>

#include "actions/qxa_midi.h"
#include "base/vownedlist.h"
#include "midi/MidiBase.h"
#include "model/TrParams.h"
#include "system/autodelete.h"
#include "system/vclasses.h"

namespace Tr {

class TGUICallbacks;

// Threading: onMIDIMessage runs on the threads that deliver MIDI and holds the capture's lock
// (re-entrant) while it matches the templates, appends and announces; close, removeCaptured and
// applyCaptured take the same lock. A handle is a number counted up for the whole run, never an
// address, and is only ever looked up in the captured list under that lock: a handle of an
// action removed or closed meanwhile is refused, and never names a newer captured action. start and stop change the MIDI manager's listener list only
// through the manager's own add and remove (snapshot lists: a stop that returns means no call
// is in progress or follows). The options are atomics read once per message.
class MIDICapture : public Vesk::AutoDelete, public MIDIMessageListener {
public:
    // Where the records go: the front end's queue, or null while there is none (the message is
    // then ignored). The MIDI layer knows nothing of the front end, which installs its source
    // with setRecordSource; tests install a recorder.
    class RecordSource {
    public:
        virtual ~RecordSource();
        virtual TGUICallbacks* captureRecordQueue() = 0;
    };

    static constexpr int RecordType = 25;          // the front end's MIDI-learn record
    static constexpr int InitialCapacity = 1000;
    static constexpr int CompactAfterRemovals = 8000;
    static constexpr int ShrinkSlack = 5000;
    static constexpr int ShrinkKeep = 2000;
    static constexpr int BufferStep = 64;

    MIDICapture();
    // Leaves the MIDI manager's input listeners (when the manager still exists): a capture freed
    // by the shutdown registry must never be called by a MIDI thread afterwards.
    ~MIDICapture() override;
    MIDICapture(const MIDICapture&) = delete;
    MIDICapture& operator=(const MIDICapture&) = delete;

    // The process-wide capture; made here when create is set, else null until it was made.
    static MIDICapture* get(int create);
    // The record source of every capture; null: no records, every message is ignored.
    static void setRecordSource(RecordSource* source);

    // Joins the MIDI manager's global input listeners unless present (the list stays sorted by
    // priority); stop leaves them. The captured actions stay.
    void start();
    void stop();
    int isStarted() const;
    // Stops, then deletes every captured action (the list keeps its capacity).
    void close();

    // Hot path (every incoming MIDI message while started). Never clears cont.
    void onMIDIMessage(MIDIAlias* source, MIDIMessage& message, int& cont) override;

    // Options; each returns the value stored.
    int setRaw(int flag);
    int setIgnoreTimingClock(int ignore);
    int setIgnoreActiveSensing(int ignore);
    int getRaw() const { return m_raw.load(); }
    int getIgnoreTimingClock() const { return m_ignoreTimingClock.load(); }
    int getIgnoreActiveSensing() const { return m_ignoreActiveSensing.load(); }

    // 1 when the handle names an action in the captured list, which is deleted; else 0.
    int removeCaptured(uint64_t handle);
    // Copies the captured action named by handle into target (simple: kind, channel, values,
    // parameter bytes and flags without any variable; raw: its text, parsed with sink as message
    // sink); 1 when done, 0 when the handle is not in the list (target unchanged).
    int applyCaptured(uint64_t handle, TTransMidiAction& target, TranslatorLoadParams& sink);
    // What applyCaptured copies, from any MIDI action: the front end applies a captured action
    // to a copy first and installs that copy under the project's lock.
    static void copyLearned(TTransMidiAction& from, TTransMidiAction& target, TranslatorLoadParams& sink);

    // For tests and the front end's list: the number of live captured actions and of slots.
    int getCapturedCount();
    int getSlotCount();
    int getSlotCapacity();

    // The handle the action was announced with while it is in the captured list; else 0.
    uint64_t handleOf(const TTransMidiAction* action);
    // Test surface: the captured action named by the handle, or null; valid until it is removed
    // or the capture closed (single-threaded tests only).
    TTransMidiAction* findCapturedForTesting(uint64_t handle);

private:
    void enqueueLocked(TTransMidiAction* action, int flagA, int flagB, TGUICallbacks* queue);
    void enqueueReceiveBuffer(TGUICallbacks* queue);
    void appendToBuffer(const unsigned char* data, int length);
    int indexOfLocked(uint64_t handle) const;
    void compactLocked();

    Vesk::VOwnedList<TTransMidiAction*> m_templates;
    Vesk::VOwnedList<TTransMidiAction*> m_captured;  // under m_lock; removed entries are null
    Vesk::VList<uint64_t> m_handles;                 // under m_lock; entry i names m_captured[i]
    std::atomic<int> m_ignoreActiveSensing{1};
    std::atomic<int> m_ignoreTimingClock{0};
    std::atomic<int> m_raw{0};
    Vesk::VLock m_lock;
    TGlobalTranslateParams m_params;
    TIncomingActionParams m_record;  // under m_lock
    int m_pp, m_qq, m_rr;            // indexes of the capture variables
    unsigned char* m_buffer = nullptr;  // under m_lock: a System Exclusive being collected
    int m_bufferUsed = 0;
    int m_bufferCapacity = 0;
    int m_removals = 0;  // under m_lock
};

}  // namespace Tr
