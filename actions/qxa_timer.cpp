// The timer manager's entry list and its process-wide instance.
#include "actions/qxa_timer.h"

#include <atomic>
#include <mutex>

#include "engine/TrEngine.h"
#include "model/TrParams.h"

namespace Tr {

namespace {
std::atomic<TTTManager*> FTimerManager{nullptr};
std::mutex FTimerManagerMutex;
// Ids are process-wide: a name keeps its id even across timer managers.
std::atomic<unsigned int> FNextTimerNameId{1};
}  // namespace

TTransTimerManager::~TTransTimerManager() = default;

TTTManagerEntry::~TTTManagerEntry() = default;

TTTManager::TTTManager() = default;

TTTManager::~TTTManager()
{
    TTTManager* self = this;
    FTimerManager.compare_exchange_strong(self, nullptr);
    RemoveAll();
}

int TTTManager::GetActiveCount()
{
    Vesk::VLockHolder hold(m_lock);
    int active = 0;
    for (int i = m_entries.getCount() - 1; i >= 0; --i) {
        if (m_entries[i]->repetitionsLeft != 0) {
            ++active;
        } else {
            delete m_entries[i];
            m_entries.remove(i, 1);
        }
    }
    return active;
}

void TTTManager::RemoveAll()
{
    Vesk::VLockHolder hold(m_lock);
    for (int i = 0; i < m_entries.getCount(); ++i)
        delete m_entries[i];
    m_entries.clear();
}

unsigned int TTTManager::MapNameToID(const Vesk::VString& name, int create)
{
    const Vesk::VString key = name.toUpper();
    Vesk::VLockHolder hold(m_lock);
    const int index = m_names.indexOf(key);
    if (index >= 0)
        return m_ids[index];
    if (!create)
        return 0;
    const unsigned int id = FNextTimerNameId.fetch_add(1);
    m_names.add(key);
    m_ids.add(id);
    return id;
}

int TTransTimerManager::triggerTimer(const Vesk::VString& name)
{
    TTransEngine* engine = getEngine();
    if (!engine)
        return 0;
    TIncomingActionParams params;
    ClearIncomingActionParams(params);
    params.key.invalidate();
    params.type = ttTimer;
    params.context = 0;
    params.value1 = static_cast<int>(MapNameToID(name, 1));
    engine->HandleIncomingActionAsync(params, 0);
    return 0;
}

void TTTManager::addEntryForTesting(const Vesk::VString& name, int repetitions)
{
    Vesk::VLockHolder hold(m_lock);
    auto* entry = new TTTManagerEntry();
    entry->name = name;
    entry->repetitionsLeft = repetitions == 0 ? -1 : repetitions;
    m_entries.add(entry);
}

TTransTimerManager* GetTransTimerManager()
{
    if (TTTManager* manager = FTimerManager.load(std::memory_order_acquire))
        return manager;
    std::lock_guard<std::mutex> hold(FTimerManagerMutex);
    if (TTTManager* manager = FTimerManager.load(std::memory_order_acquire))
        return manager;
    auto* manager = new TTTManager();
    FTimerManager.store(manager, std::memory_order_release);
    return manager;
}

int IsTransTimerManagerAllocated()
{
    return FTimerManager.load(std::memory_order_acquire) != nullptr;
}

}  // namespace Tr
