#include "system/autodelete.h"

#include <atomic>
#include <cstdlib>

#include "base/vlist.h"
#include "system/errormessages.h"
#include "system/vclasses.h"

namespace Vesk {

namespace {

using AutoDeleteRegistry = VList<AutoDelete*>;

// Never destroyed: singletons of static objects may still come and go at exit.
VLock& registryLock() {
    static VLock* lock = new VLock;
    return *lock;
}

// In order of registration; null before the first registration and after a shutdown.
AutoDeleteRegistry* g_registry = nullptr;  // guarded by registryLock()
std::atomic<int> g_shuttingDown{0};  // written under registryLock()
std::atomic<int> g_shutDown{0};
std::atomic<void (*)()> g_exitTeardown{nullptr};  // written under registryLock()
int g_exitTeardownLayer = 0;                      // guarded by registryLock()
bool g_exitHandlerRegistered = false;  // guarded by registryLock()

void veskSystemAtExit() {
    if (void (*teardown)() = g_exitTeardown.load())
        teardown();
    VeskSystem::shutdown();
}

}  // namespace

AutoDelete::AutoDelete() { VeskSystem::AddAutoDelete(this); }

AutoDelete::~AutoDelete() { VeskSystem::forget(this); }

void VeskSystem::AddAutoDelete(AutoDelete* object) {
    VLockHolder hold(registryLock());
    if (g_shuttingDown.load() != 0)
        return;
    if (!g_registry)
        g_registry = new AutoDeleteRegistry;
    if (!g_exitHandlerRegistered) {
        // Once per process: later shutdowns and registries are served by the same handler.
        g_exitHandlerRegistered = true;
        std::atexit(veskSystemAtExit);
    }
    if (g_registry->indexOf(object) < 0)
        g_registry->add(object);
}

void VeskSystem::RemoveAutoDelete(AutoDelete* object) {
    VLockHolder hold(registryLock());
    if (g_shuttingDown.load() == 0 && g_registry)
        g_registry->remove(object);
}

void VeskSystem::forget(AutoDelete* object) {
    VLockHolder hold(registryLock());
    if (!g_registry)
        return;
    const int index = g_registry->indexOf(object);
    if (index >= 0)
        g_registry->setItem(index, nullptr);
}

void VeskSystem::shutdown() {
    g_shutDown.fetch_add(1);
    AutoDeleteRegistry* done = nullptr;
    {
        VLockHolder hold(registryLock());
        if (g_registry && g_shuttingDown.load() == 0) {
            g_shuttingDown.fetch_add(1);
            // Slots neither move nor grow meanwhile: registering and removing are ignored and
            // destructors only null their own slot. The lock is left around each deletion so
            // that destructors waiting for other threads never wait for this lock as well.
            for (int i = g_registry->getCount() - 1; i >= 0; --i) {
                if (AutoDelete* object = (*g_registry)[i]) {
                    registryLock().Leave();
                    delete object;
                    registryLock().Enter();
                }
            }
            g_shuttingDown.fetch_sub(1);
            done = g_registry;
            g_registry = nullptr;
        }
    }
    delete done;
    ErrorMessages::shutdown();
}

void VeskSystem::setExitTeardown(void (*teardown)(), int layer) {
    VLockHolder hold(registryLock());
    if (g_exitTeardown.load() && layer < g_exitTeardownLayer)
        return;
    g_exitTeardown.store(teardown);
    g_exitTeardownLayer = layer;
}

bool VeskSystem::isShuttingDown() { return g_shuttingDown.load() != 0; }

bool VeskSystem::isShutDown() { return g_shutDown.load() != 0; }

bool VeskSystem::hasAutoDeletes() {
    VLockHolder hold(registryLock());
    return g_registry && g_registry->getCount() > 0;
}

}  // namespace Vesk
