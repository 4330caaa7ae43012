#include "engine/TrEngineTeardown.h"

#include "system/vsnapshot.h"

namespace Tr {

namespace {

using TeardownListeners = Vesk::VSnapshotList<TEngineTeardownListener*>;

// Made on first use and never freed: listeners are added by static initialisers, and engines
// may go while static objects are torn down.
TeardownListeners& teardownListeners()
{
    static auto* list = new TeardownListeners();
    return *list;
}

}  // namespace

TEngineTeardownListener::~TEngineTeardownListener() = default;

namespace EngineTeardown {

void addListener(TEngineTeardownListener* listener)
{
    if (listener)
        teardownListeners().addIfMissing(listener);
}

void removeListener(TEngineTeardownListener* listener)
{
    if (listener && teardownListeners().remove(listener))
        teardownListeners().waitForReaders();
}

void announceEngineGone(TTransEngine* engine)
{
    TeardownListeners& list = teardownListeners();
    TeardownListeners::Reader walk(list);
    for (int i = walk->getCount() - 1; i >= 0; --i) {
        TEngineTeardownListener* listener = (*walk)[i];
        // Removed by an earlier listener of this walk: not called any more.
        if (walk.isStale() && !list.contains(listener))
            continue;
        listener->onEngineGone(engine);
    }
}

}  // namespace EngineTeardown

}  // namespace Tr
