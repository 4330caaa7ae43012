// TRuntimeDispatcher: the engine's worker thread "QX Runtime Dispatcher". It runs what must not
// or cannot run on the thread that delivered an event: outgoing actions with a delay or with a
// higher execution context than the event offers (handed over by the engine), and incoming
// events that their sources queue instead of handling them at once (project and engine events,
// port and application events, timer triggers). The engine owns the one dispatcher; actions
// reach it through the TRuntimeDispatcher interface to cancel queued events and to read how
// full it is.
#pragma once

#include <atomic>

#include "base/vlinkedlist.h"
#include "model/TrTypes.h"
#include "system/vclasses.h"
#include "system/vthread.h"

namespace Tr {

constexpr const char* SQueueFull = "engine queue overflow";
constexpr const char* SOutOfMemory = "engine out of memory";
constexpr const char* SUnknownOutgoingException = "Unknown in during Outgoing Action processing.";
constexpr const char* SRuntimeDispatcherThreadName = "QX Runtime Dispatcher";

enum TRuntimeEventType { rteOutgoingAction = 0, rteIncomingEvent = 1 };

// One queued event. It is in at most one queue or free stack at a time (linked through next).
// Outgoing: a copy of the outgoing record whose locals point at the event's own copy of the
// ten locals; the translator carries one reference for as long as the event holds it.
// Incoming: a copy of the whole record; its text and data point at copies the event owns
// (text only when the queued record had one, data only when it had data and a length above 0).
struct TRuntimeEvent {
    TRuntimeEventType kind;
    TRuntimeEvent* next;
    unsigned int dueTime;  // getMilliTime clock; 0 for immediate events
    int cancelled;         // under the dispatcher's lock while queued
    _TOutgoingActionParams out;
    TLocalVariables outLocals;
    TIncomingActionParams in;
};

// Visits queued events; returns non-zero to go on, 0 to stop.
class RuntimerDispatcherIterator {
public:
    virtual ~RuntimerDispatcherIterator() = default;
    virtual int visit(TRuntimeEvent* event, void* user) = 0;
};

// What actions see of the dispatcher.
class TRuntimeDispatcher {
public:
    virtual ~TRuntimeDispatcher();
    // Empties both queues without running anything; an event running at that moment runs on.
    virtual void reset() = 0;
    // Marks every queued incoming event of that record type whose first type-specific integer
    // is key as cancelled; returns how many.
    virtual int RemoveAllIncoming(TTransType type, int key) = 0;
    // Visit the immediate queue in order under the lock, cancelled events left out: all events,
    // those of one kind, or those of one kind and action type (incoming: the record's type;
    // outgoing: the type of the translator's outgoing action).
    virtual void iterate(RuntimerDispatcherIterator* it, void* user) = 0;
    virtual void iterate(RuntimerDispatcherIterator* it, TRuntimeEventType kind, void* user) = 0;
    virtual void iterate(RuntimerDispatcherIterator* it, TRuntimeEventType kind, TTransType type,
                         void* user) = 0;
    // Events in the immediate queue divided by 4: 0 to 100 with the pool of 400.
    virtual int GetUtilizationPercent() = 0;
    virtual Vesk::VLock& GetLock() = 0;
    virtual int isInRuntimeDispatcherThread() = 0;
};

// Invariants: every event is in exactly one place: its free stack, its queue, or taken out by
// the thread while it runs; an event always goes back to the stack of its own pool (immediate
// events to the 400 preallocated ones, timed events to the blocks of 50). The immediate queue is
// first in, first out; the timed queue is sorted by due time (equal times in arrival order).
// Threading: producers queue from any thread, the dispatcher thread included (an action may
// queue further actions); the one lock guards both queues, both stacks and the cancelled flags,
// and is never held while an event runs, while a payload is released (a translator may go
// with its last reference) or while an error is reported. Only the dispatcher thread runs
// events, one at a time. The queues and pools live in a block shared with the thread: when the
// thread does not end within the stop wait (an action that does not return), the block stays
// until the thread ends, so the thread never runs on freed events.
class TRuntimeDispatcherImpl : public TRuntimeDispatcher, public Vesk::VThread {
public:
    static constexpr int ImmediatePoolSize = 400;
    static constexpr int TimedBlockSize = 50;
    static constexpr int IdleWaitMs = 1000;

    using EventStack = Vesk::VLinkedListStack<TRuntimeEvent*>;

    // Builds the pools and queues and starts the thread.
    TRuntimeDispatcherImpl();
    // Drops every queued event without running it, stops the thread (at most the stop wait of
    // VThread, 2 s) and frees the pools once the thread has ended.
    ~TRuntimeDispatcherImpl() override;

    // Stops the thread for good and waits, without a limit, until it has ended: queued events
    // are dropped, no new one is taken, an event in progress runs to its end. Afterwards the
    // thread uses nothing any more, so its owner may free what events use (the engine its
    // parameters and project), which the destructor's bounded wait cannot promise. On the
    // dispatcher's own thread (an action that deletes its engine) it returns without waiting:
    // the event in progress is the caller's.
    void Finish();

    // The engine-wide parameters, set by the engine right after construction. Through their
    // engine link the dispatcher reaches the engine's run switch and its event handling.
    void setParams(TGlobalTranslateParams* params);
    TGlobalTranslateParams* getParams() const;

    // Queues an outgoing action (a copy of out and of the ten locals it points at, with one
    // reference to its translator) to run after delay ms (0 or less: as soon as possible, in
    // arrival order). 1 when queued; 0 when the thread is told to terminate, the record names
    // no translator, or the immediate pool is exhausted (the action is then dropped, counted
    // and reported once per burst, and the caller is not held up).
    int AddMessage(const _TOutgoingActionParams& out, int delay);
    // Queues a copy of an incoming event with copies of its text and data; 1 when queued, 0 as
    // above or when a copy cannot be made ("engine out of memory").
    int AddMessage(const TIncomingActionParams& params, int delay);

    // Takes and runs at most one event of one queue: -1 when that queue is empty, the ms until
    // the first timed event is due when it is not due yet, 0 after running or dropping one.
    int DoDispatch(int timed);
    // Takes the first event off a queue regardless of its due time (null when empty); with
    // release its payload is released. The event goes back to no stack: the caller keeps it.
    TRuntimeEvent* Remove(int release, int timed);
    // Zeroes count consecutive events and pushes them on stack.
    static void batchAddEvents(TRuntimeEvent* events, int count, EventStack& stack);

    // TRuntimeDispatcher
    void reset() override;
    int RemoveAllIncoming(TTransType type, int key) override;
    void iterate(RuntimerDispatcherIterator* it, void* user) override;
    void iterate(RuntimerDispatcherIterator* it, TRuntimeEventType kind, void* user) override;
    void iterate(RuntimerDispatcherIterator* it, TRuntimeEventType kind, TTransType type,
                 void* user) override;
    int GetUtilizationPercent() override;
    Vesk::VLock& GetLock() override;
    int isInRuntimeDispatcherThread() override;

    // VThread: every queued event, a terminate request and Notify wake the thread; a wake-up
    // between the thread's look at the queues and its wait is never lost.
    void Execute() override;
    void Notify() override;

    // Events dropped because the immediate pool was exhausted, since construction.
    int getDroppedCount() const;
    int getImmediateCount();
    int getTimedCount();

    struct Core;

private:
    // kind -1: every kind; type -1: every type.
    void visitImmediate(RuntimerDispatcherIterator* it, int kind, int type, void* user);

    Core* m_core;

public:
    // --- Test surface ---------------------------------------------------------------------
    // Replaces the millisecond clock of due times and waits (null: getMilliTime again). After
    // advancing its clock a test calls Notify so that the thread looks again.
    using Clock = unsigned int (*)();
    void setClockForTesting(Clock clock);
    // The wait when no timed event is pending (0 or less: IdleWaitMs again).
    void setIdleWaitForTesting(int ms);
    // Called on the dispatcher thread, without a lock, each time it has found nothing to run
    // and is about to wait (null removes it).
    using WaitHook = void (*)(void* user);
    void setBeforeWaitHookForTesting(WaitHook hook, void* user);
};

}  // namespace Tr
