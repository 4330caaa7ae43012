// Keys in Windows terms, shared by the capture and the key simulation: the key record, the
// table of virtual keys (one row per virtual-key code, plus the numeric keypad's Enter), and
// the key simulator with its queue of delayed key events.
#pragma once

#include <cstdint>

#include "base/vlist.h"
#include "base/vstring.h"
#include "system/autodelete.h"
#include "system/vclasses.h"

namespace Tr {

// One key as Windows describes it.
struct TKeyData {
    uint16_t virtualKey = 0xFFFF;  // 0xFFFF: none
    int32_t extended = 0;
    int32_t repeat = 0;
    int32_t down = 0;  // 1 press, 0 release
    uint16_t scanCode = 0;
    uint32_t unicodeChar = 0;

    // Marks the record empty; the other fields stay.
    void invalidate() {
        virtualKey = 0xFFFF;
        unicodeChar = 0;
    }
};

// One row of the key table. Rows without a key hold virtual-key code 0 and an empty name.
struct TKeyTableEntry {
    uint16_t virtualKey;
    uint16_t scanCode;  // Windows set-1 scan code
    int32_t extended;
    const char* name;
};

class VVirtualKeys {
public:
    enum { kKeyTableRows = 257, kNumpadEnterRow = 256 };
    // The row of the virtual-key code (row 256: the numeric keypad's Enter); null outside
    // 0 to 256. The table is constant, so any thread may read it.
    static const TKeyTableEntry* getKeyTableEntry(int index);
};

// One delayed key event, owned by the queue while queued.
struct KeyQueueEvent {
    uint16_t vk = 0;
    uint16_t scan = 0;
    uint32_t flags = 0;
    int kind = 0;
    int32_t value = 0;
    Vesk::VString window;
    uint32_t dueTime = 0;  // getMilliTime milliseconds
};

// The delayed key events in order of due time. Sending them on the "KeyQueue" thread comes
// with the keystroke actions.
// Threading: every operation from any thread; the lock guards the list and the times.
class KeyQueue {
public:
    KeyQueue();
    ~KeyQueue();
    KeyQueue(const KeyQueue&) = delete;
    KeyQueue& operator=(const KeyQueue&) = delete;

    // Deletes every queued event; the last scheduled time becomes now.
    void reset();
    int getCount();

private:
    friend class KeySimManager;
    // Takes ownership; behind every event due no later.
    void insert(KeyQueueEvent* event);

    Vesk::VLock m_lock;
    Vesk::VList<KeyQueueEvent*> m_events;
    uint32_t m_lastScheduled = 0;
};

// The one place through which the system types keys; deleted by the shutdown registry.
// Threading: every operation from any thread.
class KeySimManager : public Vesk::AutoDelete {
public:
    static KeySimManager* instance();
    static int isInstanceAllocated();
    ~KeySimManager() override;

    // Drops every delayed key event still waiting; events already sent stay sent.
    void clearQueue();
    KeyQueue& getQueue() { return m_queue; }

private:
    KeySimManager();
    KeyQueue m_queue;

public:
    // --- Test surface ---------------------------------------------------------------------
    // Queues an event due after delayMs, as a delayed send would, without sending it.
    void queueForTesting(uint16_t vk, int delayMs);
};

}  // namespace Tr
