// The timer manager's interface: the process-wide instance, made on first use by the maker the
// implementation registered, and the engine link every implementation shares.
#include "model/TrTimerManager.h"

#include <mutex>

#include "system/exception.h"
#include "system/vclasses.h"

namespace Tr {

namespace {

std::atomic<TTransTimerManager*> FTimerManager{nullptr};
std::mutex FTimerManagerMutex;
std::atomic<TTransTimerManager* (*)()> timerManagerMaker{nullptr};

// Uses of the engine link on this thread, so that an engine replaced from inside a firing
// does not wait for itself.
thread_local int timerEngineUsesHere = 0;

}  // namespace

// ---- Interface ----

TTransTimerManager::~TTransTimerManager() = default;

TTransTimerManager::EngineUse::EngineUse(TTransTimerManager& manager) : m_manager(manager)
{
    // Counted before the engine is read: a setEngine that stored a new engine after this
    // count sees it and waits; one that stored before is seen here.
    m_manager.m_engineUsers.fetch_add(1, std::memory_order_seq_cst);
    ++timerEngineUsesHere;
    m_engine = m_manager.m_engine.load(std::memory_order_seq_cst);
}

TTransTimerManager::EngineUse::~EngineUse()
{
    --timerEngineUsesHere;
    m_manager.m_engineUsers.fetch_sub(1, std::memory_order_seq_cst);
}

void TTransTimerManager::setEngine(TTransEngine* engine)
{
    TTransEngine* old = m_engine.exchange(engine, std::memory_order_seq_cst);
    if (old == nullptr || old == engine)
        return;
    // The old engine goes after this returns: a firing on its way to it is delivered first.
    while (m_engineUsers.load(std::memory_order_seq_cst) > timerEngineUsesHere)
        Vesk::sleepMillis(1);
}

// ---- Instance ----

TTransTimerManager* GetTransTimerManager()
{
    if (TTransTimerManager* manager = FTimerManager.load(std::memory_order_acquire))
        return manager;
    std::lock_guard<std::mutex> hold(FTimerManagerMutex);
    if (TTransTimerManager* manager = FTimerManager.load(std::memory_order_acquire))
        return manager;
    TTransTimerManager* (*make)() = timerManagerMaker.load(std::memory_order_acquire);
    if (make == nullptr)
        throw Exception("No timer manager: the timer actions are not part of this program");
    TTransTimerManager* manager = make();
    FTimerManager.store(manager, std::memory_order_release);
    return manager;
}

int IsTransTimerManagerAllocated()
{
    return FTimerManager.load(std::memory_order_acquire) != nullptr;
}

namespace TransTimerManagerSlot {

void registerMaker(TTransTimerManager* (*make)())
{
    timerManagerMaker.store(make, std::memory_order_release);
}

void forget(TTransTimerManager* manager)
{
    TTransTimerManager* expected = manager;
    FTimerManager.compare_exchange_strong(expected, nullptr);
}

}  // namespace TransTimerManagerSlot

}  // namespace Tr
