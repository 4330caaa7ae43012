#include "model/TrProjectServices.h"

#include "system/vsnapshot.h"

namespace Tr {

namespace {

using ServiceListeners = Vesk::VSnapshotList<TProjectServiceListener*>;

// Made on first use and never freed: listeners are added by static initialisers, and projects
// may close while static objects are torn down.
ServiceListeners& serviceListeners()
{
    static auto* list = new ServiceListeners();
    return *list;
}

template <class Call>
void forEachServiceListener(Call&& call)
{
    ServiceListeners& list = serviceListeners();
    ServiceListeners::Reader walk(list);
    for (int i = walk->getCount() - 1; i >= 0; --i) {
        TProjectServiceListener* listener = (*walk)[i];
        // Removed by an earlier listener of this walk: not called any more.
        if (walk.isStale() && !list.contains(listener))
            continue;
        call(listener);
    }
}

}  // namespace

TProjectServiceListener::~TProjectServiceListener() = default;

void TProjectServiceListener::onProjectScriptChanged(TPresetHandler*) {}

void TProjectServiceListener::onProjectClosed(TPresetHandler*) {}

namespace ProjectServices {

void addListener(TProjectServiceListener* listener)
{
    if (listener)
        serviceListeners().addIfMissing(listener);
}

void removeListener(TProjectServiceListener* listener)
{
    if (listener && serviceListeners().remove(listener))
        serviceListeners().waitForReaders();
}

void announceScriptChanged(TPresetHandler* project)
{
    forEachServiceListener([project](TProjectServiceListener* listener) {
        listener->onProjectScriptChanged(project);
    });
}

void announceProjectClosed(TPresetHandler* project)
{
    forEachServiceListener([project](TProjectServiceListener* listener) { listener->onProjectClosed(project); });
}

}  // namespace ProjectServices

}  // namespace Tr
