#include "system/vsnapshot.h"

namespace Vesk {

namespace {
// Readers this thread holds, over every snapshot: waitForReaders must not wait inside a walk.
thread_local int t_readerDepth = 0;
}  // namespace

// All operations are sequentially consistent: a reader's increment must be ordered before its
// second look at the epoch, and an editor's store of the new snapshot before its look at the
// counters. The two fences a weaker scheme would need cost about as much on the platforms we
// build for.
int VSnapshotReaders::enter()
{
    ++t_readerDepth;
    for (;;) {
        const unsigned epoch = m_epoch.load();
        const int slot = static_cast<int>(epoch & 1u);
        m_active[slot].fetch_add(1);
        // Registered under the epoch still current: an editor that advances from here on sees
        // this reader in the counter it waits for.
        if (m_epoch.load() == epoch)
            return slot;
        m_active[slot].fetch_sub(1);
    }
}

void VSnapshotReaders::leave(int slot)
{
    m_active[slot].fetch_sub(1);
    --t_readerDepth;
}

bool VSnapshotReaders::tryAdvance()
{
    const unsigned epoch = m_epoch.load();
    // The counter of the previous epoch, which the next epoch will reuse.
    if (m_active[(epoch + 1) & 1u].load() != 0)
        return false;
    m_epoch.store(epoch + 1);
    return true;
}

int VSnapshotReaders::getThreadReaderDepth() { return t_readerDepth; }

}  // namespace Vesk
