// Static set-up of the model's unit: the process-wide project listeners and the registration
// of the none action while the library loads; the teardown flag.
#include "model/TrUnit.h"

#include <mutex>

namespace Tr {

namespace {

// Set when the library's static objects are torn down; unregistering does nothing afterwards.
bool unitAlreadyDeallocated = false;
// Constant-initialised, so it is valid whenever another unit's initialiser registers.
Vesk::VList<TProjectRawListener*>* g_ProjectListeners = nullptr;
// Guards g_ProjectListeners: listeners come and go on the front end's and the loading threads
// while notices are told on others (the capture's thread among them). Never held while a
// listener is called.
std::mutex g_ProjectListenersLock;

class TrUnit_Initializer {
public:
    TrUnit_Initializer()
    {
        if (g_ProjectListeners == nullptr)
            g_ProjectListeners = new Vesk::VList<TProjectRawListener*>();
        RegisterNoneActionKind();
    }
    ~TrUnit_Initializer()
    {
        std::lock_guard<std::mutex> hold(g_ProjectListenersLock);
        unitAlreadyDeallocated = true;
        delete g_ProjectListeners;
        g_ProjectListeners = nullptr;
    }
};

}  // namespace

// Named by the action registry, so that every program using the registry links this unit.
void RegisterNoneActionKind()
{
    static _tagTTransActionDescriptor descriptor = {
        static_cast<int>(sizeof(_tagTTransActionDescriptor)), "None", &TTransNoneAction::CreateProc, ttNone, 3};
    RegisterTransAction(descriptor);
}

int copyGlobalProjectListeners(TProjectRawListener** out, int capacity, Vesk::VList<TProjectRawListener*>& more)
{
    std::lock_guard<std::mutex> hold(g_ProjectListenersLock);
    if (g_ProjectListeners == nullptr)
        return 0;
    const int count = g_ProjectListeners->getCount();
    for (int i = 0; i < count; ++i) {
        if (count <= capacity)
            out[i] = (*g_ProjectListeners)[i];
        else
            more.add((*g_ProjectListeners)[i]);
    }
    return count;
}

bool isGlobalProjectListener(TProjectRawListener* listener)
{
    std::lock_guard<std::mutex> hold(g_ProjectListenersLock);
    return g_ProjectListeners != nullptr && g_ProjectListeners->indexOf(listener) >= 0;
}

void RegisterGlobalPresetChangeListener(TProjectRawListener* listener)
{
    std::lock_guard<std::mutex> hold(g_ProjectListenersLock);
    if (unitAlreadyDeallocated || listener == nullptr)
        return;
    if (g_ProjectListeners == nullptr)
        g_ProjectListeners = new Vesk::VList<TProjectRawListener*>();
    if (g_ProjectListeners->indexOf(listener) < 0)
        g_ProjectListeners->add(listener);
}

void UnregisterGlobalPresetChangeListener(TProjectRawListener* listener)
{
    std::lock_guard<std::mutex> hold(g_ProjectListenersLock);
    if (unitAlreadyDeallocated || g_ProjectListeners == nullptr)
        return;
    g_ProjectListeners->remove(listener);
}

namespace {
TrUnit_Initializer trUnitInitializer;
}

}  // namespace Tr
