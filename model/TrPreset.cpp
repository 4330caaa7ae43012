// The preset: its translator list under the project's structure lock, its default MIDI ports,
// its usage counters, its properties and its readable text.
#include "model/TrPreset.h"

#include "base/vstringlist.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiManager.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"

using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

TTransList::TTransList(int ownsTranslators) : m_ownsTranslators(ownsTranslators) {}

TTransList::~TTransList()
{
    // The preset has left its project's list (or never was in one), so no event walk can reach
    // it and its translators are cleared without the project's lock. It lets go of the project
    // first: the last pin of a switch on another thread may delete it after the project's
    // Close, when the project and its lock may be gone already. The project marked its usage
    // sums stale when it took the preset out.
    setProject(nullptr);
    // Nobody is told about a preset that is going away: listeners would look at it while it
    // is destroyed. The requester base then withdraws the preset's port requests and uses.
    clearTranslators();
    commitDefaultPorts();
}

VString TTransList::GetName() const
{
    TStructureReadLock lock(m_project);
    return m_name;
}

VString TTransList::getComments() const
{
    TStructureReadLock lock(m_project);
    return m_comments;
}

int TTransList::indexOf(const TTransMsg* translator) const
{
    for (int i = 0; i < m_translators.getCount(); ++i) {
        if (m_translators[i] == translator)
            return i;
    }
    return -1;
}

int TTransList::getPresetIndex() const
{
    return m_project ? m_project->indexOf(this) : -1;
}

TTransEngine* TTransList::getEngine() const
{
    return m_params ? m_params->getEngine() : nullptr;
}

// ---- Translator list ----

void TTransList::detach(TTransMsg* translator)
{
    if (translator == nullptr || translator->getOwner() != this)
        return;
    translator->SetOwner(nullptr);
    // Deleted unless the engine's dispatcher still holds a reference. A translator that has
    // moved on to another preset is only taken out of this list: releasing it here would
    // delete it under the other preset's feet.
    if (m_ownsTranslators)
        translator->RemoveRef();
}

int TTransList::Insert(int index, TTransMsg* translator)
{
    {
        TStructureWriteLock lock(m_project);
        if (index < 0 || index > m_translators.getCount() || translator == nullptr)
            return -1;
        m_translators.insert(index, translator);
        translator->SetOwner(this);
    }
    FireListChange();
    return index;
}

int TTransList::Add(TTransMsg* translator)
{
    int index;
    {
        TStructureWriteLock lock(m_project);
        if (translator == nullptr)
            return -1;
        index = m_translators.getCount();
        m_translators.add(translator);
        translator->SetOwner(this);
    }
    FireListChange();
    return index;
}

int TTransList::AddDirect(TTransMsg* translator)
{
    TStructureWriteLock lock(m_project);
    if (translator == nullptr)
        return -1;
    appendUnderLock(translator);
    return m_translators.getCount() - 1;
}

void TTransList::appendUnderLock(TTransMsg* translator)
{
    m_translators.add(translator);
    translator->SetOwner(this);
}

bool TTransList::Delete(int index, int notify)
{
    {
        TStructureWriteLock lock(m_project);
        if (!hasTranslatorIndex(index))
            return false;
        TTransMsg* translator = m_translators[index];
        m_translators.remove(index, 1);
        detach(translator);
    }
    if (notify)
        FireListChange();
    return true;
}

void TTransList::Replace(int index, TTransMsg* translator)
{
    {
        TStructureWriteLock lock(m_project);
        if (!hasTranslatorIndex(index) || translator == nullptr || m_translators[index] == translator)
            return;
        TTransMsg* old = m_translators[index];
        m_translators.setItem(index, translator);
        translator->SetOwner(this);
        detach(old);
    }
    FireListChange();
}

void TTransList::Move(int from, int to)
{
    {
        TStructureWriteLock lock(m_project);
        if (!hasTranslatorIndex(from) || !hasTranslatorIndex(to) || from == to)
            return;
        TTransMsg* translator = m_translators[from];
        m_translators.remove(from, 1);
        m_translators.insert(to, translator);
    }
    FireListChange();
}

void TTransList::Clear()
{
    const bool hadSomething = clearTranslators();
    // The MIDI manager is told outside the structure lock.
    commitDefaultPorts();
    if (hadSomething)
        FireListChange();
}

bool TTransList::clearTranslators()
{
    TStructureWriteLock lock(m_project);
    const bool hadSomething = m_translators.getCount() > 0 || m_defaultInPorts.getCount() > 0 ||
                              m_defaultOutPorts.getCount() > 0;
    // Detached from the list first, so a translator's destructor never sees a half-cleared list.
    Vesk::VList<TTransMsg*> translators(m_translators);
    m_translators.clear();
    for (int i = 0; i < translators.getCount(); ++i)
        detach(translators[i]);
    m_comments = VString();
    m_defaultInPorts.clear();
    m_defaultOutPorts.clear();
    clearActionTypeUsage();
    return hadSomething;
}

void TTransList::Assign(TTransList& other)
{
    if (&other == this)
        return;
    {
        TStructureWriteLock lock(m_project);
        clearTranslators();
        for (int i = 0; i < other.GetCount(); ++i) {
            TTransMsg* copy = other.GetTransMsg(i)->Clone();
            // The copy names other as its owner; taking it here moves its counts over.
            m_translators.add(copy);
            copy->SetOwner(this);
        }
        m_ownsTranslators = 1;
        m_name = other.m_name;
        m_active.store(other.IsActive(), std::memory_order_relaxed);
        m_params = other.m_params;
        if (other.m_project)
            setProject(other.m_project);
        m_defaultInPorts.assignFrom(other.m_defaultInPorts);
        m_defaultOutPorts.assignFrom(other.m_defaultOutPorts);
    }
    commitDefaultPorts();
    FireListChange();
    if (IsActive())
        FireStateChange();
}

// ---- Properties ----

void TTransList::SetActive(int active)
{
    {
        // The flag and the port requests change in one hold of the lock that the port setters
        // take as well: a switch on the dispatcher beside a port edit on the front end leaves
        // the requests of whichever came last, never a mix. Only the call that really changed
        // the flag tells about it.
        TStructureWriteLock lock(m_project, TStructureWriteLock::stateBeside);
        if (m_active.exchange(active, std::memory_order_relaxed) == active)
            return;
        syncDefaultPortRequests();
    }
    activeChanged(active);
}

void TTransList::activeChanged(int active)
{
    FireStateChange();
    const int index = getPresetIndex();
    if (m_params && m_params->logLines.load(std::memory_order_relaxed) && index >= 0)
        m_params->Log(VString::format(active ? SFFPresetActivated : SFFPresetDeactivated, index, GetName().c_str()));
    if (m_project && !m_project->isActivationInProgress() && m_project->getUpdateCount() == 0)
        m_project->FirePresetActiveChange(this, index);
}

void TTransList::SetAlwaysActive(int flag)
{
    if (m_alwaysActive.exchange(flag, std::memory_order_relaxed) == flag)
        return;
    FireStateChange();
}

bool TTransList::Rename(const VString& name)
{
    const VString trimmed = name.trim();
    {
        // Engine threads read the name under the lock (lookups by name, the log line).
        TStructureWriteLock lock(m_project);
        if (trimmed.isEmpty() || trimmed.equals(m_name))
            return false;
        m_name = trimmed;
    }
    FireStateChange();
    return true;
}

void TTransList::setComments(const VString& text)
{
    {
        TStructureWriteLock lock(m_project);
        if (text.equals(m_comments))
            return;
        m_comments = text;
    }
    FireStateChange();
}

// ---- Clipboard and text ----

bool TTransList::InsertTranslatorFromExportedStrings(int index, const VStringList& lines,
                                                     Vesk::ErrorMessageCallback* sink)
{
    TranslatorLoadParams context(sink);
    auto* translator = new TTransMsg();
    translator->CreateEmpty(VString("new"));
    translator->SetOwner(this);
    int position = 0;
    // Lines without the four keys leave a translator named "new" without actions.
    translator->ImportFromStrings(lines, position, context);
    if (Insert(index, translator) >= 0)
        return true;
    translator->SetOwner(nullptr);
    delete translator;
    return false;
}

void TTransList::ExportAsText(VStringList& lines)
{
    const char mark = IsActive() ? 'x' : ' ';
    const int index = getPresetIndex();
    const VString name = GetName();
    if (index >= 0)
        lines.add(VString::format("[%c] Preset %d: %s", mark, index, name.c_str()));
    else
        lines.add(VString::format("[%c] Preset: %s", mark, name.c_str()));
    const VString comments = getComments().trim();
    if (comments.isNotEmpty()) {
        if (comments.indexOf('\n') >= 0 || comments.indexOf('\r') >= 0) {
            lines.add(VString(" Comments:"));
            lines.add(comments);
            lines.add(VString());
        } else {
            lines.add(" Comments: " + comments);
        }
    }
    if (m_defaultInPorts.getCount() > 0)
        lines.add(" Default MIDI IN ports:   " + m_defaultInPorts.getCommaSeparatedString());
    if (m_defaultOutPorts.getCount() > 0)
        lines.add(" Default MIDI OUT ports:  " + m_defaultOutPorts.getCommaSeparatedString());
    for (int i = 0; i < m_translators.getCount(); ++i)
        m_translators[i]->ExportAsText(lines, i, index);
    lines.add(VString());
}

// ---- User lock ----

void TTransList::Lock(int write)
{
    if (write)
        m_userLock.enterWriter();
    else
        m_userLock.enterReader();
}

void TTransList::Unlock(int write)
{
    if (write)
        m_userLock.leaveWriter();
    else
        m_userLock.leaveReader();
}

// ---- Usage counters ----

int TTransList::getInActionTypeUsage(int type) const
{
    return type >= 0 && type < TransTypeCount ? m_inUsage[type] : 0;
}

int TTransList::getOutActionTypeUsage(int type) const
{
    return type >= 0 && type < TransTypeCount ? m_outUsage[type] : 0;
}

int TTransList::addActionTypeUsage(int incoming, int type, int delta)
{
    if (type < 0 || type >= TransTypeCount)
        return 0;
    int& counter = incoming ? m_inUsage[type] : m_outUsage[type];
    const int before = counter;
    counter += delta;
    // Every change makes the project's sums stale, a count going down included: marking only
    // a first use left a freed keystroke trigger counted until something else changed.
    if (delta != 0 && m_project)
        m_project->actionTypeUsageHasChanged();
    return before;
}

void TTransList::clearActionTypeUsage()
{
    for (int type = 0; type < TransTypeCount; ++type)
        m_inUsage[type] = m_outUsage[type] = 0;
    if (m_project)
        m_project->actionTypeUsageHasChanged();
}

void TTransList::FireListChange()
{
    if (m_project == nullptr)
        return;
    m_project->actionTypeUsageHasChanged();
    if (m_project->getUpdateCount() == 0)
        m_project->FirePresetTranslatorListChange(this);
}

void TTransList::FireStateChange()
{
    if (m_project)
        m_project->FirePresetPropertyChange(this);
}

}  // namespace Tr
