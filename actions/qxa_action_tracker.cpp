// The list of tracked incoming actions behind the port and application trackers.
#include "actions/qxa_action_tracker.h"

namespace Tr {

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
