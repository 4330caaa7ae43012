// The list of tracked incoming actions behind the port and application trackers.
#include "actions/qxa_action_tracker.h"

#include <atomic>

#include "engine/QXMaster.h"
#include "engine/TrEngine.h"

namespace Tr {

namespace {

// The one road of the trackers' events into the master's engine. It joins the master's
// process-wide listener list with the first tracked action (before any event can be queued)
// and shuts while a master closes: TQXMaster::Close deletes the engine, and a report arriving
// on a source thread at that moment would otherwise queue into a freed engine.
// Threading: m_lock is held across queueing and across the closing announcement, never while
// anything else runs; queueing takes the master registry's and the dispatcher's locks briefly
// and calls nothing out.
class MasterEngineGate : public QXMasterListener {
public:
    ~MasterEngineGate() override
    {
        if (m_listening.load())
            TQXMaster::RemoveListener(this);
    }

    void listen()
    {
        if (!m_listening.exchange(true))
            TQXMaster::AddListener(this);
    }

    int queue(const TIncomingActionParams& params)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_closing)
            return 0;
        if (m_closed) {
            // Reopening after the close would let a report reach the master that closed, which
            // is deleted next: only a master made since (or one initialising) opens the gate.
            if (QXMastersMade() == m_madeAtClose)
                return 0;
            m_closed = false;
        }
        // A look-up only: a tracker's thread must never make a master (the process may be
        // ending, or the front end may not have made one yet).
        TQXMaster* master = findQXMaster();
        if (!master || master->isClosed())
            return 0;
        TTransEngine* engine = master->getEngine();
        return engine ? engine->HandleIncomingActionAsync(params, 0) : 0;
    }

    void QXMaster_init() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = false;
    }
    // Waits for a queueing in progress; none starts until the master has closed.
    void QXMaster_closing() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closing = true;
    }
    void QXMaster_closed() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closing = false;
        m_closed = true;
        m_madeAtClose = QXMastersMade();
    }

private:
    std::atomic<bool> m_listening{false};
    std::mutex m_lock;
    bool m_closing = false;     // under m_lock
    bool m_closed = false;      // under m_lock: a master closed, and none was made or initialised since
    unsigned m_madeAtClose = 0;  // under m_lock: QXMastersMade() when the master closed
};

MasterEngineGate masterEngineGate;

}  // namespace

int QXActionTracker::queueIntoMasterEngine(const TIncomingActionParams& params)
{
    return masterEngineGate.queue(params);
}

QXActionTracker::QXActionTracker() = default;

QXActionTracker::~QXActionTracker()
{
    shutDownTracker();
}

void QXActionTracker::shutDownTracker()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_gone = true;
    m_actions.clear();
}

void QXActionTracker::addAction(TTransAction* action)
{
    if (!action)
        return;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_gone || m_actions.indexOf(action) >= 0)
        return;
    masterEngineGate.listen();
    m_actions.add(action);
    onActionAdded(action);
    onChange();
}

void QXActionTracker::removeAction(TTransAction* action)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_gone)
        return;
    const int index = m_actions.indexOf(action);
    if (index < 0)
        return;
    m_actions.remove(index, 1);
    onActionRemoved(action);
    onChange();
}

int QXActionTracker::getActionCount() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_actions.getCount();
}

int QXActionTracker::hasAction(TTransAction* action) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_actions.indexOf(action) >= 0 ? 1 : 0;
}

void QXActionTracker::onActionAdded(TTransAction*) {}

void QXActionTracker::onActionRemoved(TTransAction*) {}

void QXActionTracker::onChange() {}

}  // namespace Tr
