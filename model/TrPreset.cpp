// The preset: its translator list under the project's structure lock, its usage counters and
// its properties.
#include "model/TrPreset.h"

#include "model/TrProject.h"
#include "model/TrTransMsg.h"

using Vesk::VString;

namespace Tr {

TTransList::TTransList(int ownsTranslators) : m_ownsTranslators(ownsTranslators) {}

TTransList::~TTransList()
{
    // Nobody is told about a preset that is going away: listeners would look at it while it
    // is destroyed.
    clearTranslators();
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
    TStructureWriteLock lock(m_project);
    return Insert(m_translators.getCount(), translator);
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
    if (clearTranslators())
        FireListChange();
}

bool TTransList::clearTranslators()
{
    bool hadTranslators;
    {
        TStructureWriteLock lock(m_project);
        hadTranslators = m_translators.getCount() > 0;
        // Detached from the list first, so a translator's destructor never sees a half-cleared list.
        Vesk::VList<TTransMsg*> translators(m_translators);
        m_translators.clear();
        for (int i = 0; i < translators.getCount(); ++i)
            detach(translators[i]);
        m_comments = VString();
        clearActionTypeUsage();
    }
    return hadTranslators;
}

// ---- Properties ----

void TTransList::SetActive(int active)
{
    if (active == m_active)
        return;
    m_active = active;
    FireStateChange();
    const int index = getPresetIndex();
    if (m_params && m_params->logLines.load(std::memory_order_relaxed) && index >= 0)
        m_params->Log(VString::format(active ? SFFPresetActivated : SFFPresetDeactivated, index, m_name.c_str()));
    if (m_project && !m_project->isActivationInProgress() && m_project->getUpdateCount() == 0)
        m_project->FirePresetActiveChange(this, index);
}

bool TTransList::Rename(const VString& name)
{
    const VString trimmed = name.trim();
    if (trimmed.isEmpty() || trimmed.equals(m_name))
        return false;
    m_name = trimmed;
    FireStateChange();
    return true;
}

void TTransList::setComments(const VString& text)
{
    if (text.equals(m_comments))
        return;
    m_comments = text;
    FireStateChange();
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
