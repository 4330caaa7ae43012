// The timer manager behind the timer actions: one entry per running timer, reached through
// GetTransTimerManager. The project, the engine, the master and the facade stop all timers
// through it. For now it keeps and forgets entries; running them on the "TimerManager" thread
// comes with the timer actions.
#pragma once

#include <atomic>

#include "base/vlist.h"
#include "base/vstring.h"
#include "base/vstringlist.h"
#include "system/autodelete.h"
#include "system/vclasses.h"

namespace Tr {

class TTransEngine;

// What the rest of the system sees of the timer manager. The engine that receives the timer
// triggers registers itself when it is built and clears the link when it is destroyed; any
// thread may read the link.
class TTransTimerManager {
public:
    // Timers that still have repetitions left; finished ones are dropped on the way.
    virtual int GetActiveCount() = 0;
    virtual ~TTransTimerManager();
    // Stops and forgets every running timer of the timer actions.
    virtual void RemoveAll() = 0;

    // The process-wide id of a timer name (names compare case-insensitively; ids count from 1
    // and are never reused). With create 0 an unknown name gives 0.
    virtual unsigned int MapNameToID(const Vesk::VString& name, int create) = 0;
    // Queues an incoming timer event of that name (context 0) to the registered engine, which
    // runs it on its dispatcher thread; nothing without an engine. Returns 0.
    int triggerTimer(const Vesk::VString& name);

    void setEngine(TTransEngine* engine) { m_engine.store(engine, std::memory_order_release); }
    TTransEngine* getEngine() const { return m_engine.load(std::memory_order_acquire); }

private:
    std::atomic<TTransEngine*> m_engine{nullptr};
};

// One running timer.
class TTTManagerEntry {
public:
    virtual ~TTTManagerEntry();
    unsigned int nameId = 0;
    int repetitionsLeft = -1;  // -1 endless, 0 finished
    Vesk::VString name;
};

// The one implementation; deleted by the shutdown registry.
// Threading: every operation from any thread; the re-entrant lock guards the entry list.
class TTTManager : public TTransTimerManager, public Vesk::AutoDelete {
public:
    TTTManager();
    ~TTTManager() override;
    int GetActiveCount() override;
    void RemoveAll() override;
    unsigned int MapNameToID(const Vesk::VString& name, int create) override;

private:
    Vesk::VLock m_lock;
    Vesk::VStringList m_names;  // upper-cased; name i has the id m_ids[i]
    Vesk::VList<unsigned int> m_ids;
    Vesk::VList<TTTManagerEntry*> m_entries;  // owned, in order of creation

public:
    // --- Test surface ---------------------------------------------------------------------
    // Adds an entry as a started timer would, without running it.
    void addEntryForTesting(const Vesk::VString& name, int repetitions);
};

// The manager, created on first use.
TTransTimerManager* GetTransTimerManager();
// Whether it exists; never creates it (callers on the shutdown path ask first).
int IsTransTimerManagerAllocated();

}  // namespace Tr
