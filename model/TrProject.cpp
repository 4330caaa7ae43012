// The project: its presets under the structure lock, closing, usage sums and the
// notification fan-out.
#include "model/TrProject.h"

#include "model/TrPreset.h"
#include "model/TrTransMsg.h"

using Vesk::VString;

namespace Tr {

// The process-wide listeners (TrUnit.cpp); null once the library's static objects are gone.
Vesk::VList<TProjectRawListener*>* getGlobalProjectListeners();

void TProjectRawListener::OnProjectBeforeClosing(TPresetHandler*) {}

void TProjectRawListener::OnProjectInstanceDestroyed(TPresetHandler*) {}

TPresetHandler::TPresetHandler(TGlobalTranslateParams* params, TProjectRawListener* listener) : m_params(params)
{
    if (listener)
        m_listeners.add(listener);
}

TPresetHandler::~TPresetHandler()
{
    FireInstanceDestroyed();
    m_listeners.clear();
    Close();
}

void TPresetHandler::Kill()
{
    m_listeners.clear();
    Close();
}

bool TPresetHandler::IsProjectNotEmpty() const
{
    return m_presets.getCount() > 0;
}

void TPresetHandler::Close()
{
    const bool notEmpty = IsProjectNotEmpty();
    if (notEmpty)
        FireProjectBeforeClosing();
    m_started = 0;

    Vesk::VList<TTransList*> detached;
    {
        TStructureWriteLock lock(this);
        if (m_presets.getCount() > 0) {
            for (int i = 0; i < m_presets.getCount(); ++i)
                detached.add(m_presets[i]);
            m_presets.clear();
            m_fileName = VString();
            FireProjectPropertyChange();
        }
    }
    // No longer listed: their index reads -1 and no activation line is logged.
    for (int i = 0; i < detached.getCount(); ++i)
        detached[i]->SetActive(0);
    for (int i = 0; i < detached.getCount(); ++i)
        delete detached[i];
    {
        TStructureWriteLock lock(this);
        m_usageDirty = 1;
    }
    if (notEmpty) {
        FireProjectPropertyChange();
        FireProjectPresetListChanged();
        FireProjectClosed();
    }
}

void TPresetHandler::BeginUpdate()
{
    ++m_updateCount;
}

void TPresetHandler::EndUpdate()
{
    if (m_updateCount < 1)
        return;
    if (--m_updateCount > 0)
        return;
    FireProjectPropertyChange();
    if (m_updateCount == 0)
        FireProjectPresetListChanged();
}

// ---- Presets ----

TTransList* TPresetHandler::CreatePreset(int index)
{
    TStructureWriteLock lock(this);
    auto* preset = new TTransList(1);
    preset->setProject(this);
    preset->setParams(m_params);
    m_presets.insert(index < 0 ? 0 : index, preset);
    return preset;
}

int TPresetHandler::AddPreset(const VString& name)
{
    return InsertPreset(GetCount(), name);
}

int TPresetHandler::InsertPreset(int index, const VString& name)
{
    {
        TStructureWriteLock lock(this);
        if (indexOf(name, nullptr) >= 0)
            return 0;
        CreatePreset(index)->setNameDirect(name);
    }
    FireProjectPresetListChanged();
    return 1;
}

int TPresetHandler::DelPreset(int index)
{
    TTransList* preset = nullptr;
    {
        TStructureWriteLock lock(this);
        if (hasPresetIndex(index)) {
            preset = m_presets[index];
            m_presets.remove(index, 1);
            delete preset;
        }
    }
    m_usageDirty = 1;
    if (preset == nullptr)
        return 0;
    FireProjectPresetListChanged();
    return 1;
}

int TPresetHandler::DelPreset(TTransList* preset)
{
    const int index = indexOf(preset);
    return index >= 0 ? DelPreset(index) : 0;
}

int TPresetHandler::MovePreset(int from, int to, int notify)
{
    {
        TStructureWriteLock lock(this);
        const int count = m_presets.getCount();
        if (count == 0)
            return 0;
        from = from < 0 ? 0 : (from >= count ? count - 1 : from);
        to = to < 0 ? 0 : (to >= count ? count - 1 : to);
        if (from == to)
            return 0;
        TTransList* preset = m_presets[from];
        m_presets.remove(from, 1);
        m_presets.insert(to, preset);
    }
    if (notify)
        FireProjectPresetListChanged();
    return 1;
}

int TPresetHandler::indexOf(const TTransList* preset) const
{
    for (int i = 0; i < m_presets.getCount(); ++i) {
        if (m_presets[i] == preset)
            return i;
    }
    return -1;
}

int TPresetHandler::indexOf(const VString& name, const TTransList* skip) const
{
    for (int i = 0; i < m_presets.getCount(); ++i) {
        if (m_presets[i] != skip && m_presets[i]->GetName().equals(name))
            return i;
    }
    return -1;
}

TTransList* TPresetHandler::FindPresetByTransMsg(const TTransMsg* translator) const
{
    for (int i = 0; i < m_presets.getCount(); ++i) {
        if (m_presets[i]->indexOf(translator) >= 0)
            return m_presets[i];
    }
    return nullptr;
}

TTransEngine* TPresetHandler::GetParentEngine() const
{
    return m_params ? m_params->getEngine() : nullptr;
}

void TPresetHandler::SetFilename(const VString& name)
{
    m_fileName = name;
    FireProjectPropertyChange();
}

// ---- Usage ----

void TPresetHandler::recountUsage()
{
    if (!m_usageDirty)
        return;
    for (int type = 0; type < TransTypeCount; ++type) {
        int in = 0;
        int out = 0;
        for (int i = 0; i < m_presets.getCount(); ++i) {
            in += m_presets[i]->getInActionTypeUsage(type);
            out += m_presets[i]->getOutActionTypeUsage(type);
        }
        m_inUsage[type] = in;
        m_outUsage[type] = out;
    }
    m_usageDirty = 0;
}

int TPresetHandler::getInActionTypeUsage(int type)
{
    if (type < 0 || type >= TransTypeCount)
        return 0;
    recountUsage();
    return m_inUsage[type];
}

int TPresetHandler::getOutActionTypeUsage(int type)
{
    if (type < 0 || type >= TransTypeCount)
        return 0;
    recountUsage();
    return m_outUsage[type];
}

// ---- Notifications ----

template <typename Call>
void TPresetHandler::fanOut(Call call)
{
    // Counts are read again before each call: a listener may go away during its call.
    for (int i = 0; i < m_listeners.getCount(); ++i)
        call(m_listeners[i]);
    if (Vesk::VList<TProjectRawListener*>* global = getGlobalProjectListeners()) {
        for (int i = 0; i < global->getCount(); ++i)
            call((*global)[i]);
    }
}

void TPresetHandler::FireProjectLoaded()
{
    fanOut([this](TProjectRawListener* l) { l->OnProjectLoaded(this); });
}

void TPresetHandler::FireProjectBeforeClosing()
{
    fanOut([this](TProjectRawListener* l) { l->OnProjectBeforeClosing(this); });
}

void TPresetHandler::FireProjectClosed()
{
    fanOut([this](TProjectRawListener* l) { l->OnProjectClosed(this); });
}

void TPresetHandler::FireProjectPropertyChange()
{
    if (m_updateCount == 0)
        fanOut([this](TProjectRawListener* l) { l->OnProjectPropertyChange(this); });
}

void TPresetHandler::FireProjectPresetListChanged()
{
    if (m_updateCount == 0)
        fanOut([this](TProjectRawListener* l) { l->OnProjectPresetListChange(this); });
}

void TPresetHandler::FirePresetActiveChange(TTransList* preset, int index)
{
    if (m_updateCount != 0)
        return;
    if (index < 0)
        index = indexOf(preset);
    fanOut([this, preset, index](TProjectRawListener* l) { l->OnPresetActiveChange(this, preset, index); });
}

void TPresetHandler::FirePresetPropertyChange(TTransList* preset)
{
    // Nobody hears preset property changes once the project has no own listener (after Kill).
    if (m_updateCount == 0 && m_listeners.getCount() > 0)
        fanOut([this, preset](TProjectRawListener* l) { l->OnPresetPropertyChange(this, preset); });
}

void TPresetHandler::FirePresetTranslatorListChange(TTransList* preset)
{
    if (m_updateCount == 0)
        fanOut([this, preset](TProjectRawListener* l) { l->OnPresetTranslatorListChange(this, preset); });
}

void TPresetHandler::FireTranslatorActionChange(TTransList* preset, TTransMsg* translator)
{
    if (m_updateCount == 0)
        fanOut([this, preset, translator](TProjectRawListener* l) {
            l->OnTranslatorActionChange(this, preset, translator);
        });
}

void TPresetHandler::FireInstanceDestroyed()
{
    fanOut([this](TProjectRawListener* l) { l->OnProjectInstanceDestroyed(this); });
}

}  // namespace Tr
