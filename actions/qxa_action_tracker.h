// QXActionTracker: the base of the trackers that run an event source (the MIDI manager's port
// notifications, the system's application-activation capture) only while incoming actions of
// one kind exist. Incoming actions add themselves when constructed and remove themselves when
// destroyed; a subclass starts its source when the list stops being empty and stops it when
// the list becomes empty again.
#pragma once

#include <mutex>

#include "base/vlist.h"

namespace Tr {

class TTransAction;
struct TIncomingActionParams;

// Invariants: each action is listed at most once; the list holds pointers it does not own.
// Threading: addAction and removeAction may come from any thread (the front end's, the project
// loader's, the dispatcher's when it clones actions). They are serialised by the tracker's
// lock, which is also held across onActionAdded, onActionRemoved and onChange, so that a
// source is never started and stopped out of order. Those slots must therefore not wait for a
// thread that adds or removes an action of the same kind. The event handlers of subclasses run
// on their sources' threads and never take this lock.
// After the destructor has run, addAction and removeAction do nothing: actions destroyed during
// the process's teardown, after the tracker, find it gone and leave it alone.
class QXActionTracker {
public:
    QXActionTracker();
    virtual ~QXActionTracker();
    QXActionTracker(const QXActionTracker&) = delete;
    QXActionTracker& operator=(const QXActionTracker&) = delete;

    // Appends the action unless listed (null ignored), then onActionAdded and onChange.
    void addAction(TTransAction* action);
    // Takes the action out when listed, then onActionRemoved and onChange.
    void removeAction(TTransAction* action);
    int getActionCount() const;
    int hasAction(TTransAction* action) const;

    // Queues the event into the engine of the master (through the engine's dispatcher, after
    // delay 0); 1 when queued. Nothing while there is no master, and nothing from the moment the
    // master announces that it is closing: the master deletes its engine while the trackers'
    // sources may still report on their threads, so a report either finishes queueing before
    // the close goes on, or queues nothing. The road stays shut after the close until a master
    // made later (or one initialising) is there; looking for the master never makes one.
    static int queueIntoMasterEngine(const TIncomingActionParams& params);

protected:
    virtual void onActionAdded(TTransAction* action);
    virtual void onActionRemoved(TTransAction* action);
    // Called after each add and remove, with the tracker's lock held.
    virtual void onChange();
    // For onChange: whether the list is empty (the caller holds the lock).
    int isEmptyLocked() const { return m_actions.getCount() == 0; }
    // Subclass destructors stop their source first; this marks the tracker gone and empties
    // the list, after which add and remove do nothing.
    void shutDownTracker();

private:
    mutable std::recursive_mutex m_lock;
    Vesk::VList<TTransAction*> m_actions;  // under m_lock; not owned
    bool m_gone = false;                    // under m_lock
};

}  // namespace Tr
