#include "midi/MidiManager.h"

#include "system/singleton.h"

namespace Tr {

namespace {
Vesk::SingletonSlot<MidiManager> g_slot("MidiManager");
} // namespace

MidiManager::MidiManager() = default;

MidiManager::~MidiManager()
{
    g_slot.detach(this);
}

MidiManager* MidiManager::instance()
{
    return g_slot.instance([] { return new MidiManager(); });
}

int MidiManager::IsInstanceAllocated()
{
    return g_slot.get() != nullptr;
}

void MidiManager::RefreshDevListAsync(int delayMs)
{
    (void)delayMs;
    // The manager is created suspended and nothing resumes it yet, and there are no port lists
    // to refresh: the asynchronous refresh pass comes with them.
    if (m_suspended.load())
        return;
}

int MidiManager::RemoveFactory(MidiDeviceFactory* factory, int notify)
{
    (void)factory;
    (void)notify;
    // No factory is added yet, so none is in the list.
    return 0;
}

} // namespace Tr
