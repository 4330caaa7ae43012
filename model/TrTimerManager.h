// The timer manager as the project, the engine, the master and the facade see it: the
// interface TTransTimerManager, reached through GetTransTimerManager, and the timer actions'
// names the project lists. The one implementation (TTTManager) and the timer action live with
// the actions (actions/qxa_timer.h), above this layer: that unit registers how the manager is
// made while the library loads, so the layers below call timers without naming it.
#pragma once

#include <atomic>

#include "base/vstring.h"

namespace Tr {

class TTransEngine;

// Receives the firings of a custom timer (StartCustomTimer), on the timer thread with the
// manager's lock held.
class TTimerCustomCallback {
public:
    virtual ~TTimerCustomCallback() = default;
    virtual void onCustomTimer(const Vesk::VString& name) = 0;
};

// What the rest of the system sees of the timer manager. Timer names are compared ignoring
// ASCII case and map to process-wide ids from 1 (0: no id).
// Threading: every operation from any thread. The engine that receives the triggers registers
// itself when it is built and clears the link when it is destroyed; clearing (or replacing) the
// link waits until no firing is being delivered to the old engine any more, so an engine is
// never called after it has left.
class TTransTimerManager {
public:
    // Timers that still have repetitions left; finished ones are dropped on the way.
    virtual int GetActiveCount() = 0;
    virtual ~TTransTimerManager();
    // Stops and forgets every running timer.
    virtual void RemoveAll() = 0;
    // Keeps the timers but lets them fire no more until ResumeAll.
    virtual void SuspendAll() = 0;
    // Timers fire again, from now on: what came due while suspended is not fired late.
    virtual void ResumeAll() = 0;
    // A timer outside the timer actions, calling callback instead of the engine; 1 when the
    // values were accepted (see TTTManagerEntry::set), else 0 and a timer of that name stops.
    virtual int StartCustomTimer(Vesk::VString name, int initialDelayMs, int repeatMs, int repetitions,
                                 TTimerCustomCallback* callback) = 0;
    virtual int StopCustomTimer(const Vesk::VString& name) = 0;
    // The id of a timer name; with create 0 a name without an id yields 0 and gets none.
    virtual unsigned int MapNameToID(const Vesk::VString& name, int create) = 0;

    // Queues one incoming timer event of that name to the registered engine's dispatcher (it
    // runs there later, not on the caller's thread); nothing without an engine. Returns 0.
    // Defined with the implementation (actions/qxa_timer.cpp), which knows the engine's queue.
    int triggerTimer(const Vesk::VString& name);

    void setEngine(TTransEngine* engine);
    TTransEngine* getEngine() const { return m_engine.load(std::memory_order_acquire); }
    int isSuspended() const { return m_suspended.load(std::memory_order_acquire); }

protected:
    // Brackets a call into the registered engine (see the class): the engine read inside is
    // valid until the guard goes.
    class EngineUse {
    public:
        explicit EngineUse(TTransTimerManager& manager);
        ~EngineUse();
        EngineUse(const EngineUse&) = delete;
        EngineUse& operator=(const EngineUse&) = delete;
        TTransEngine* engine() const { return m_engine; }

    private:
        TTransTimerManager& m_manager;
        TTransEngine* m_engine;
    };

    // Written under the implementation's lock, read once at the start of each tick.
    std::atomic<int> m_suspended{0};

private:
    std::atomic<TTransEngine*> m_engine{nullptr};
    std::atomic<int> m_engineUsers{0};
};

// The manager, created on first use. Throws Tr::Exception when no implementation has been
// registered (a program built without the timer actions).
TTransTimerManager* GetTransTimerManager();
// Whether it exists; never creates it (callers on the shutdown path ask first).
int IsTransTimerManagerAllocated();

// ---- The implementation's side ----
// Threading: from any thread; the registration runs while the library loads, before any
// manager is asked for.
namespace TransTimerManagerSlot {
// How GetTransTimerManager makes the manager on first use.
void registerMaker(TTransTimerManager* (*make)());
// For the manager's destructor: forgets it when it is the process's manager.
void forget(TTransTimerManager* manager);
}  // namespace TransTimerManagerSlot

// An action that runs a named timer (the timer actions): the project lists the names.
class TTimerNamedAction {
public:
    virtual ~TTimerNamedAction() = default;
    virtual const Vesk::VString& GetName() const = 0;
};

}  // namespace Tr
