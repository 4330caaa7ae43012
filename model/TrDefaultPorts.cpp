// The default ports of a preset and of the project: list edits and the requests that follow
// them, under the owner's project's structure lock.
#include "model/TrDefaultPorts.h"

#include "midi/MidiAliasManager.h"
#include "midi/MidiManager.h"
#include "model/TrProject.h"

namespace Tr {

TDefaultPorts::~TDefaultPorts() = default;

void TDefaultPorts::syncDefaultPortRequests()
{
    // Without an alias manager no alias exists, so none can be listed or requested.
    if (!MIDIAliasManager::isInstanceAllocated())
        return;
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    if (defaultPortsActive()) {
        if (MidiManager::IsInstanceAllocated())
            MidiManager::instance()->setOpenAliases(this, m_defaultInPorts, m_defaultOutPorts);
        aliases->removeUser(this);
    } else {
        aliases->setUser(this, m_defaultInPorts, m_defaultOutPorts);
        if (MidiManager::IsInstanceAllocated())
            MidiManager::instance()->closeAll(this);
    }
}

void TDefaultPorts::commitDefaultPorts()
{
    TStructureWriteLock lock(defaultPortsProject(), TStructureWriteLock::stateBeside);
    syncDefaultPortRequests();
}

int TDefaultPorts::changeDefaultPort(MIDIAlias* alias, bool add)
{
    if (alias == nullptr)
        return 0;
    // Read once: the alias may be removed (type 0) by another thread meanwhile.
    const int type = alias->getType();
    if (type == aliasTypeNone)
        return 0;
    {
        TStructureWriteLock lock(defaultPortsProject(), TStructureWriteLock::stateBeside);
        MIDIAliasList& list = type == aliasTypeMidiIn ? m_defaultInPorts : m_defaultOutPorts;
        if (add) {
            if (list.indexOf(alias) >= 0)
                return 0;
            list.add(alias);
        } else if (!list.remove(alias)) {
            return 0;
        }
        syncDefaultPortRequests();
    }
    defaultPortsChanged();
    return 1;
}

int TDefaultPorts::addDefaultPort(MIDIAlias* alias)
{
    return changeDefaultPort(alias, true);
}

int TDefaultPorts::removeDefaultPort(MIDIAlias* alias)
{
    return changeDefaultPort(alias, false);
}

void TDefaultPorts::setDefaultPorts(MIDIAliasList& target, const MIDIAliasList& list)
{
    {
        TStructureWriteLock lock(defaultPortsProject(), TStructureWriteLock::stateBeside);
        if (!target.assignIfDifferent(list))
            return;
        syncDefaultPortRequests();
    }
    defaultPortsChanged();
}

void TDefaultPorts::SetDefaultInPorts(const MIDIAliasList& list)
{
    setDefaultPorts(m_defaultInPorts, list);
}

void TDefaultPorts::SetDefaultOutPorts(const MIDIAliasList& list)
{
    setDefaultPorts(m_defaultOutPorts, list);
}

}  // namespace Tr
