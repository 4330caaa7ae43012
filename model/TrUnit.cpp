// Static set-up of the model's unit: the process-wide project listeners and the registration
// of the none action while the library loads; the teardown flag.
#include "model/TrUnit.h"

namespace Tr {

namespace {

// Set when the library's static objects are torn down; unregistering does nothing afterwards.
bool unitAlreadyDeallocated = false;
// Constant-initialised, so it is valid whenever another unit's initialiser registers.
Vesk::VList<TProjectRawListener*>* g_ProjectListeners = nullptr;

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

Vesk::VList<TProjectRawListener*>* getGlobalProjectListeners()
{
    return g_ProjectListeners;
}

void RegisterGlobalPresetChangeListener(TProjectRawListener* listener)
{
    if (unitAlreadyDeallocated || listener == nullptr)
        return;
    if (g_ProjectListeners == nullptr)
        g_ProjectListeners = new Vesk::VList<TProjectRawListener*>();
    if (g_ProjectListeners->indexOf(listener) < 0)
        g_ProjectListeners->add(listener);
}

void UnregisterGlobalPresetChangeListener(TProjectRawListener* listener)
{
    if (unitAlreadyDeallocated || g_ProjectListeners == nullptr)
        return;
    g_ProjectListeners->remove(listener);
}

namespace {
TrUnit_Initializer trUnitInitializer;
}

}  // namespace Tr
