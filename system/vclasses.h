// Time, locks and events: the process-wide millisecond clock and sleep, the re-entrant lock
// that guards the shared lists, the events worker threads sleep on, the spinning reader/writer
// lock that guards the project structure, and the random-number helpers.
#pragma once

#include <atomic>

#include "system/vthread.h"

namespace Vesk {

// Unsigned 32-bit milliseconds since the first call in the process (that call returns 0);
// wraps after about 49.7 days. Any thread may call it.
unsigned int getMilliTime();
// The raw monotonic tick count (nanoseconds), unconverted.
unsigned long long getHighResolutionTime();
// Suspends the calling thread for ms milliseconds; 0 returns at once.
void sleepMillis(unsigned int ms);

struct VMutexBlock;
struct VEventBlock;

// A re-entrant lock: the owning thread may Enter again without blocking, and the lock is free
// once every Enter has been matched by a Leave on the same thread. Any thread may Enter; only
// the owner may Leave. Re-entrancy comes from the owner and the entry count kept beside a
// plain mutex, so re-entry by the owner costs one atomic increment and no system call.
class VLock {
public:
    VLock();
    ~VLock();
    VLock(const VLock&) = delete;
    VLock& operator=(const VLock&) = delete;

    void Enter();
    void Leave();
    // Re-creates the mutex; only for a lock that no thread holds.
    void Reset();

private:
    VMutexBlock* m_block;
};

// Holds a VLock for the lifetime of a scope, so that every path out of it leaves the lock.
class VLockHolder {
public:
    explicit VLockHolder(VLock& lock) : m_lock(lock) { m_lock.Enter(); }
    ~VLockHolder() { m_lock.Leave(); }
    VLockHolder(const VLockHolder&) = delete;
    VLockHolder& operator=(const VLockHolder&) = delete;

private:
    VLock& m_lock;
};

// An event without memory: Notify wakes the threads waiting at that moment and is lost when
// nobody waits. Waiters therefore pair it with state of their own, re-check it after every
// return and bound their waits. Notify and the waits may be called from any thread.
class VEvent {
public:
    VEvent();
    ~VEvent();
    VEvent(const VEvent&) = delete;
    VEvent& operator=(const VEvent&) = delete;

    void Notify();
    // Waits for the next Notify.
    void Wait();
    // Waits for the next Notify, at most ms milliseconds; ms <= 0 waits without limit. The
    // caller cannot tell a notification from a time-out.
    void WaitMs(int ms);
    // Re-creates the condition and mutex; only while no thread waits.
    void Reset();

private:
    VEventBlock* m_block;
};

// A condition with its mutex exposed, for a caller that tests its own state under Enter and
// then waits without losing a notification in between. Wait and WaitMs expect the caller to
// hold the mutex (Enter) and may return spuriously; the caller loops on its state.
class VLockedEvent {
public:
    VLockedEvent();
    ~VLockedEvent();
    VLockedEvent(const VLockedEvent&) = delete;
    VLockedEvent& operator=(const VLockedEvent&) = delete;

    void Enter();
    void Leave();
    void Notify();
    void Wait();
    // ms <= 0 waits without limit.
    void WaitMs(int ms);

private:
    VEventBlock* m_block;
};

// A spinning reader/writer lock: any number of readers, or one writer with its own nested
// writes and reads. Waiting yields the time slice; nothing sleeps or queues. New readers may
// join while readers are inside even when a writer waits, so that a reader's nested read never
// waits for a writer that waits for that reader. A thread holding a read lock must not call
// enterWriter: it would wait for itself for ever. Any thread may call any operation.
// Invariants: m_readers holds the number of readers inside plus WriterBit while a writer holds
// or drains the lock; a reader enters only by a compare-and-swap that sees either readers
// inside or no writer, so once a writer has seen the count drain to 0 no other thread gets in.
// The writer's own reads are not counted.
class VRWLock {
public:
    VRWLock();
    VRWLock(const VRWLock&) = delete;
    VRWLock& operator=(const VRWLock&) = delete;

    void enterReader();
    void leaveReader();
    void enterWriter();
    void leaveWriter();

    int getReaderCount() const { return m_readers.load() & ReaderMask; }
    int getWriterCount() const { return m_writerNesting.load(); }
    // Forgets every reader and writer; only for a lock nobody holds.
    void reset();

private:
    static constexpr int WriterBit = 0x40000000;
    static constexpr int ReaderMask = WriterBit - 1;

    std::atomic<int> m_readers;        // readers inside, plus WriterBit
    std::atomic<int> m_writerFlag;     // 1 while a writer holds or drains the lock
    std::atomic<int> m_writerNesting;  // enterWriter calls of the writer past its drain
    std::atomic<VThreadID> m_writerThread;
};

// Random numbers from the platform's standard generator, seeded from the time on first use.
// The generator is shared without a lock of ours.
int vrandom();                     // 0 to vrandom_max()
int vrandom_max();                 // 2147483647
int vrandom(int min, int max);     // min to max inclusive; min when max <= min
unsigned int vrandom32();
unsigned short vrandom16();
unsigned char vrandom8();

}  // namespace Vesk
