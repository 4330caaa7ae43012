// The shutdown registry: process-wide singletons derive from AutoDelete and so register in
// their constructors; VeskSystem::shutdown, the last act of the engine, deletes them in the
// reverse order of their creation, so that objects created later, which may use earlier
// ones, go first.
#pragma once

namespace Vesk {

// Registers itself on construction and takes itself out (leaving a null slot) on destruction.
// Until the shutdown the object's owner may delete it at any time.
class AutoDelete {
public:
    AutoDelete();
    // A copy is an object of its own and registers as such.
    AutoDelete(const AutoDelete&) : AutoDelete() {}
    AutoDelete& operator=(const AutoDelete&) { return *this; }
    virtual ~AutoDelete();
};

// The registry (static members only). Any thread may call any operation: singletons are
// created on first use from whatever thread needs them. While the shutdown runs, registering
// and removing are ignored: an object created by a destructor then is neither registered nor
// deleted by it. After a shutdown the registry starts afresh; only another shutdown deletes
// what registers later.
class VeskSystem {
public:
    // Registers an object by hand (the AutoDelete constructor does this); once only.
    static void AddAutoDelete(AutoDelete* object);
    // Takes the object out: the shutdown will not delete it.
    static void RemoveAutoDelete(AutoDelete* object);
    // Deletes the registered objects, last registered first, then drops the error-message
    // listener list.
    static void shutdown();

    static bool isShuttingDown();
    // Whether shutdown was ever called.
    static bool isShutDown();
    // Whether the registry holds any slot (null slots of destroyed objects count).
    static bool hasAutoDeletes();

    // A process that exits without shutting the library down (a front end that quits without
    // its teardown, a fuzzer) would destroy the library's static objects while the library's
    // threads (timers, MIDI, capture) still run and use them. The first registration therefore
    // registers an exit handler; registered after the library's static objects were built, it
    // runs before they are destroyed: it calls the teardown set here (the highest layer present
    // sets its own, which frees what it owns first), then shuts the registry down. Null: the
    // shutdown alone. A teardown of a lower layer than the one set never replaces it (a master
    // made again after the front end's teardown keeps the front end's exit teardown).
    static void setExitTeardown(void (*teardown)(), int layer = 0);

private:
    friend class AutoDelete;
    // Nulls the object's slot without moving the others, so that a running shutdown keeps
    // its place.
    static void forget(AutoDelete* object);
};

}  // namespace Vesk
