// VSnapshot and VSnapshotList: shared state that MIDI, timer and reader threads walk without a
// lock while other threads change it. Editors build a new immutable snapshot and publish it in
// one atomic store; a replaced snapshot is freed once no reader can still hold it. The alias
// manager keeps its aliases and listeners this way; the MIDI manager and router follow suit.
#pragma once

#include <atomic>

#include "base/vlist.h"
#include "system/vclasses.h"

namespace Vesk {

// The reader bookkeeping behind every VSnapshot: an epoch and two reader counters. A reader
// registers in the counter of the epoch it saw; the epoch advances only when the counter of
// the epoch before the current one has drained. Whatever was replaced while the epoch was e can
// be held only by readers registered at e or earlier, and all of them are gone once the epoch
// reaches e + 2. Readers never wait and never allocate; editors never wait either (see
// waitForReaders, the one operation that does).
// Threading: enter/leave from any thread; tryAdvance only under the owner's editor lock.
class VSnapshotReaders {
public:
    VSnapshotReaders() = default;
    VSnapshotReaders(const VSnapshotReaders&) = delete;
    VSnapshotReaders& operator=(const VSnapshotReaders&) = delete;

    // Registers a reader; returns the counter slot to hand back to leave.
    int enter();
    void leave(int slot);

    unsigned getEpoch() const { return m_epoch.load(); }
    // Advances the epoch by one when the readers of the previous epoch are gone.
    bool tryAdvance();
    // Whether something replaced at epoch `retiredAt` can no longer be held by any reader.
    bool isReclaimable(unsigned retiredAt) const { return m_epoch.load() - retiredAt >= 2; }

    // How many snapshot readers (of any VSnapshot) the calling thread holds.
    static int getThreadReaderDepth();

private:
    std::atomic<unsigned> m_epoch{0};
    std::atomic<int> m_active[2] = {{0}, {0}};
};

// One published value of type T. Readers hold a Reader for as long as they use the value; the
// value they got stays valid and unchanged for that time even when editors replace it.
// Invariants: the current snapshot is never null and never changed after publication; every
// replaced snapshot is on the retired list until it is freed, which happens on an editor's
// thread (never a reader's) once VSnapshotReaders says no reader can hold it.
// Threading: readers from any thread, without a lock and without allocating; they may hold a
// Reader while calling out (listeners), and may edit from inside a walk: the walk goes on over
// the snapshot it started with. Editors from any thread; edits are serialised by an internal
// lock that is never held while anything outside this class runs except the edit function
// itself, which must not call out. The destructor requires that no reader is left.
template <class T>
class VSnapshot {
public:
    VSnapshot() : m_current(new T()) {}
    // Takes ownership of the first value.
    explicit VSnapshot(T* initial) : m_current(initial ? initial : new T()) {}
    VSnapshot(const VSnapshot&) = delete;
    VSnapshot& operator=(const VSnapshot&) = delete;

    virtual ~VSnapshot()
    {
        delete m_current.load();
        for (int i = 0; i < m_retired.getCount(); ++i)
            delete m_retired[i].value;
    }

    // Holds the snapshot that was current when it was made. Hot path: two atomic increments,
    // no lock, no allocation. Readers nest freely.
    class Reader {
    public:
        explicit Reader(const VSnapshot& owner) : m_owner(owner)
        {
            m_slot = owner.m_readers.enter();
            m_value = owner.m_current.load();
        }
        ~Reader() { m_owner.m_readers.leave(m_slot); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        const T& operator*() const { return *m_value; }
        const T* operator->() const { return m_value; }
        const T* get() const { return m_value; }
        // Whether an editor has published a newer snapshot since this reader took its own.
        bool isStale() const { return m_owner.m_current.load() != m_value; }

    private:
        const VSnapshot& m_owner;
        const T* m_value;
        int m_slot;
    };

    // Builds the next snapshot from a copy of the current one: edit(T&) returns true when it
    // changed the copy, which is then published; false discards the copy. Edits run one at a
    // time. Returns what edit returned.
    template <class Edit>
    bool edit(Edit&& edit)
    {
        VLockHolder hold(m_editLock);
        T* next = new T(*m_current.load());
        if (!edit(*next)) {
            delete next;
            return false;
        }
        publishLocked(next);
        return true;
    }

    // Publishes a value built elsewhere (taking ownership) in place of the current one.
    void publish(T* next)
    {
        if (!next)
            return;
        VLockHolder hold(m_editLock);
        publishLocked(next);
    }

    // Returns once every reader that could hold a snapshot replaced before the call has left,
    // so that whatever an edit took out is no longer in use. Inside a walk (the calling thread
    // holds any snapshot reader) it returns at once: waiting there could wait for itself, or
    // for a thread that waits for this one.
    void waitForReaders()
    {
        if (VSnapshotReaders::getThreadReaderDepth() > 0)
            return;
        const unsigned target = m_readers.getEpoch() + 2;
        for (int round = 0;; ++round) {
            {
                VLockHolder hold(m_editLock);
                while (static_cast<int>(target - m_readers.getEpoch()) > 0 && m_readers.tryAdvance()) {
                }
                reclaimLocked();
            }
            if (static_cast<int>(target - m_readers.getEpoch()) <= 0)
                return;
            sleepMillis(round < 8 ? 0 : 1);
        }
    }

    // Frees the replaced snapshots no reader can hold any more; editors do this on every edit.
    void reclaim()
    {
        VLockHolder hold(m_editLock);
        m_readers.tryAdvance();
        m_readers.tryAdvance();
        reclaimLocked();
    }

    // Replaced snapshots not yet freed (for tests and diagnostics).
    int getRetiredCount() const
    {
        VLockHolder hold(m_editLock);
        return m_retired.getCount();
    }

private:
    struct Retired {
        T* value;
        unsigned epoch;
        bool operator==(const Retired& other) const { return value == other.value; }
    };

    void publishLocked(T* next)
    {
        T* old = m_current.exchange(next);
        m_retired.add(Retired{old, m_readers.getEpoch()});
        // Two steps are what a snapshot needs before it can go; readers that are still inside
        // simply hold the epoch back until a later edit.
        m_readers.tryAdvance();
        m_readers.tryAdvance();
        reclaimLocked();
    }

    void reclaimLocked()
    {
        int kept = 0;
        for (int i = 0; i < m_retired.getCount(); ++i) {
            const Retired r = m_retired[i];
            if (m_readers.isReclaimable(r.epoch))
                delete r.value;
            else
                m_retired[kept++] = r;
        }
        if (kept < m_retired.getCount())
            m_retired.remove(kept, m_retired.getCount() - kept);
    }

    std::atomic<T*> m_current;
    mutable VSnapshotReaders m_readers;
    mutable VLock m_editLock;
    VList<Retired> m_retired;  // under m_editLock
};

// A list published as a VSnapshot of a VList: readers walk one immutable list, editors copy,
// change and publish. For small lists that are read far more often than they change
// (listeners, aliases, routes): every change copies the list.
template <class T>
class VSnapshotList : public VSnapshot<VList<T>> {
public:
    using List = VList<T>;
    using Reader = typename VSnapshot<List>::Reader;

    VSnapshotList() = default;
    // The first list gets room for `capacity` items.
    explicit VSnapshotList(int capacity) : VSnapshot<List>(new List(capacity)) {}

    // Appends the item.
    void add(const T& item)
    {
        this->edit([&item](List& list) {
            list.add(item);
            return true;
        });
    }
    // Appends the item unless the list holds it; whether it was appended.
    bool addIfMissing(const T& item)
    {
        return this->edit([&item](List& list) {
            if (list.indexOf(item) >= 0)
                return false;
            list.add(item);
            return true;
        });
    }
    // Removes the first equal item; whether there was one.
    bool remove(const T& item)
    {
        return this->edit([&item](List& list) { return list.remove(item) != 0; });
    }
    // Empties the list; whether it had items.
    bool clear()
    {
        return this->edit([](List& list) { return list.clear() != 0; });
    }

    int getCount() const
    {
        Reader r(*this);
        return r->getCount();
    }
    bool contains(const T& item) const
    {
        Reader r(*this);
        return r->indexOf(item) >= 0;
    }
};

// One pointer (a listener or a handler) published as a VSnapshot: the front end fills or
// empties the slot while callers on any thread call through it. Storing or exchanging returns
// only once the calls made through the replaced pointer have finished (but for one on the
// storing thread's own stack), so the replaced object may be destroyed next. The memory-order
// arguments are there for callers written against std::atomic and are not needed: the snapshot
// orders itself.
// Threading: any thread. A call through the slot holds a Reader for as long as it runs (hot
// path: no lock, no allocation); store and compare_exchange_strong allocate and may wait.
template <class T>
class VSnapshotSlot {
public:
    VSnapshotSlot() = default;
    VSnapshotSlot(const VSnapshotSlot&) = delete;
    VSnapshotSlot& operator=(const VSnapshotSlot&) = delete;

    // Keeps the pointer it read from being replaced-and-waited-past while it is held.
    class Reader {
    public:
        explicit Reader(const VSnapshotSlot& slot) : m_reader(slot.m_snapshot) {}
        T* get() const { return *m_reader; }

    private:
        typename VSnapshot<T*>::Reader m_reader;
    };

    // The current pointer, for tests and comparisons only: calling through it needs a Reader.
    T* load(std::memory_order = std::memory_order_seq_cst) const { return Reader(*this).get(); }

    void store(T* value, std::memory_order = std::memory_order_seq_cst)
    {
        m_snapshot.publish(new T*(value));
        m_snapshot.waitForReaders();
    }
    VSnapshotSlot& operator=(T* value)
    {
        store(value);
        return *this;
    }

    // Replaces the pointer only while it equals expected (so one owner never empties a slot that
    // another has taken since); otherwise expected receives the current pointer.
    bool compare_exchange_strong(T*& expected, T* desired)
    {
        T* seen = nullptr;
        const bool swapped = m_snapshot.edit([&](T*& current) {
            seen = current;
            if (current != expected)
                return false;
            current = desired;
            return true;
        });
        if (!swapped) {
            expected = seen;
            return false;
        }
        m_snapshot.waitForReaders();
        return true;
    }

private:
    VSnapshot<T*> m_snapshot;
};

}  // namespace Vesk
