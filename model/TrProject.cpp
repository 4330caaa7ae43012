// The project: its presets under the structure lock, switching, closing and starting, its
// settings and default ports, usage sums, the readable text and the notification fan-out.
#include "model/TrProject.h"

#include "base/vstringlist.h"
#include "midi/MidiAliasManager.h"
#include "midi/MidiManager.h"
#include "midi/serialmidi.h"
#include "model/TrPreset.h"
#include "model/TrProjectServices.h"
#include "model/TrTimerManager.h"
#include "model/TrTransMsg.h"

using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

TStructureWriteLock::TStructureWriteLock(TPresetHandler* project, Change change)
    : m_project(project), m_structural(change == structure)
{
    if (!m_project)
        return;
    // Not made for the purpose: a project torn down after the alias manager is gone has no
    // ports left to hand over.
    if (MIDIAliasManager::isInstanceAllocated()) {
        MIDIAliasManager::instance()->beginUpdate();
        m_aliasUpdate = true;
    }
    m_project->getStructureLock().enterWriter();
    if (m_structural)
        m_project->structureWritten();
}

TStructureWriteLock::~TStructureWriteLock()
{
    if (!m_project)
        return;
    // Also on leaving: what a reader nested in the writer built from a half-made structure is
    // out of date once the writer is done.
    if (m_structural)
        m_project->structureWritten();
    m_project->getStructureLock().leaveWriter();
    if (m_aliasUpdate && MIDIAliasManager::isInstanceAllocated())
        MIDIAliasManager::instance()->endUpdate();
}

// The process-wide listeners (TrUnit.cpp), read under their lock: a copy (into out when they
// fit its capacity, else into more) and its count; and whether one is still listed. None once
// the library's static objects are gone.
int copyGlobalProjectListeners(TProjectRawListener** out, int capacity, Vesk::VList<TProjectRawListener*>& more);
bool isGlobalProjectListener(TProjectRawListener* listener);

void TProjectRawListener::OnProjectBeforeClosing(TPresetHandler*) {}

void TProjectRawListener::OnProjectInstanceDestroyed(TPresetHandler*) {}

void TTransList::unpin()
{
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

TPresetHandler::TPresetHandler(TGlobalTranslateParams* params, TProjectRawListener* listener) : m_params(params)
{
    if (listener)
        m_listeners.add(listener);
    MIDIRouter::instance()->addListener(this);
}

TPresetHandler::~TPresetHandler()
{
    FireInstanceDestroyed();
    m_listeners.clear();
    if (MIDIRouter::isInstanceAllocated())
        MIDIRouter::instance()->removeListener(this);
    Close();
}

void TPresetHandler::Kill()
{
    m_listeners.clear();
    if (MIDIRouter::isInstanceAllocated())
        MIDIRouter::instance()->removeListener(this);
    Close();
}

// ---- Lifecycle ----

bool TPresetHandler::IsProjectNotEmpty() const
{
    {
        // Under the lock that the editors of these hold for writing (the default port setters
        // among them); the router keeps its own.
        TStructureReadLock lock(const_cast<TPresetHandler*>(this));
        if (m_presets.getCount() > 0 || m_security.getCountOfSections() > 0 || m_defaultInPorts.getCount() > 0 ||
            m_defaultOutPorts.getCount() > 0 || m_appleScript.isNotEmpty() || m_properties.getCount() > 0)
            return true;
    }
    return MIDIRouter::isInstanceAllocated() && MIDIRouter::instance()->hasDeletable();
}

void TPresetHandler::Close()
{
    ClosingProject closing;
    beginClosing(closing);
    {
        TStructureWriteLock lock(this);
        takeContents(closing);
    }
    finishClosing(closing);
}

void TPresetHandler::beginClosing(ClosingProject& closing)
{
    closing.notEmpty = IsProjectNotEmpty();
    if (closing.notEmpty)
        FireProjectBeforeClosing();
    m_started = 0;
}

void TPresetHandler::takeContents(ClosingProject& closing)
{
    for (int i = 0; i < m_presets.getCount(); ++i)
        closing.presets.add(m_presets[i]);
    m_presets.clear();
    if (closing.presets.getCount() > 0)
        m_fileName = VString();
    VStringList sections;
    m_security.getNamesOfSections(sections);
    for (int i = 0; i < sections.getCount(); ++i)
        m_security.deleteSection(sections[i]);
    m_appleScript = VString();
    m_properties.clear();
    m_defaultInPorts.clear();
    m_defaultOutPorts.clear();
    m_securityKept = 0;
    m_signedFile = 0;
    m_version = 2;
    actionTypeUsageHasChanged();
}

void TPresetHandler::finishClosing(ClosingProject& closing)
{
    // Told after the lock is released (a listener may edit the project again).
    if (closing.presets.getCount() > 0)
        FireProjectPropertyChange();

    if (IsTransTimerManagerAllocated())
        GetTransTimerManager()->RemoveAll();
    ProjectServices::announceProjectClosed(this);

    // No longer listed: their index reads -1 and no activation line is logged. Switching them
    // off releases their ports, which is why it waits until the lock is released.
    for (int i = 0; i < closing.presets.getCount(); ++i)
        closing.presets[i]->SetActive(0);
    for (int i = 0; i < closing.presets.getCount(); ++i)
        releasePreset(closing.presets[i]);
    closing.presets.clear();

    // The router tells its listeners, this project among them.
    if (MIDIRouter::isInstanceAllocated())
        MIDIRouter::instance()->reset();
    // The closed project's default ports are no longer wanted (a load has put its own in the
    // lists meanwhile).
    commitDefaultPorts();
    if (SerialMIDIFactory::IsInstanceAllocated())
        SerialMIDIFactory::instance()->removeAll();

    if (closing.notEmpty) {
        FireProjectPropertyChange();
        FireProjectPresetListChanged();
        FireProjectClosed();
    }
}

void TPresetHandler::StartProject()
{
    GetTransTimerManager()->RemoveAll();
    if (m_params)
        ClearGlobalVars(&m_params->globals);

    Vesk::VList<TTransList*> presets;
    pinPresets(presets);
    m_activationInProgress = 1;
    for (int i = 0; i < presets.getCount(); ++i)
        presets[i]->SetActive(presets[i]->getStoredActivationState());
    m_activationInProgress = 0;

    if (m_params)
        m_params->setEnabled(1);
    // The engine made the MIDI manager when it was built; a project alone does not make one.
    if (MidiManager::IsInstanceAllocated())
        MidiManager::instance()->SetSuspended(0, 1);

    FireProjectLoaded();
    for (int i = 0; i < presets.getCount(); ++i) {
        if (presets[i]->IsActive())
            FirePresetActiveChange(presets[i], -1);
    }
    unpinPresets(presets);
    m_started = 1;
}

void TPresetHandler::BeginUpdate()
{
    ++m_updateCount;
}

void TPresetHandler::EndUpdate()
{
    int open = m_updateCount.load();
    do {
        if (open < 1)
            return;
    } while (!m_updateCount.compare_exchange_weak(open, open - 1));
    if (open - 1 > 0)
        return;
    FireProjectPropertyChange();
    if (m_updateCount == 0)
        FireProjectPresetListChanged();
}

// ---- Presets ----

void TPresetHandler::pinPresets(Vesk::VList<TTransList*>& out)
{
    TStructureReadLock lock(this);
    out.setCapacity(m_presets.getCount(), false);
    for (int i = 0; i < m_presets.getCount(); ++i) {
        m_presets[i]->pin();
        out.add(m_presets[i]);
    }
}

void TPresetHandler::unpinPresets(Vesk::VList<TTransList*>& presets)
{
    for (int i = 0; i < presets.getCount(); ++i)
        presets[i]->unpin();
    presets.clear();
}

void TPresetHandler::releasePreset(TTransList* preset)
{
    preset->unpin();
}

TTransList* TPresetHandler::CreatePreset(int index)
{
    TStructureWriteLock lock(this);
    auto* preset = new TTransList(1);
    preset->setProject(this);
    preset->setParams(m_params);
    if (index < 0)
        index = 0;
    if (index > m_presets.getCount())
        index = m_presets.getCount();
    m_presets.insert(index, preset);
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

TTransList* TPresetHandler::ClonePreset(TTransList* preset)
{
    if (preset == nullptr)
        return nullptr;
    TTransList* copy = CreatePreset(GetCount());
    copy->Assign(*preset);
    return copy;
}

int TPresetHandler::MakeUniqueName(TTransList* preset)
{
    if (preset == nullptr || indexOf(preset->GetName(), preset) < 0)
        return 0;
    VString base = preset->GetName().trim();
    int n = 0;
    const int length = base.length();
    if (length > 2 && base[length - 1] == ')') {
        int pos = length - 2;
        int number = 0;
        int scale = 1;
        while (pos > 0 && base[pos] >= '0' && base[pos] <= '9') {
            number += (base[pos] - '0') * scale;
            scale *= 10;
            --pos;
        }
        if (base[pos] == '(') {
            base = base.substr(0, pos).trim();
            n = number;
        }
    }
    for (;;) {
        ++n;
        const VString candidate = VString::format("%s (%d)", base.c_str(), n);
        if (indexOf(candidate, preset) < 0) {
            preset->Rename(candidate);
            return 1;
        }
    }
}

int TPresetHandler::DelPreset(int index)
{
    TTransList* preset = nullptr;
    {
        TStructureWriteLock lock(this);
        if (hasPresetIndex(index)) {
            preset = m_presets[index];
            m_presets.remove(index, 1);
        }
    }
    return presetRemoved(preset);
}

int TPresetHandler::DelPreset(TTransList* preset)
{
    TTransList* removed = nullptr;
    {
        TStructureWriteLock lock(this);
        const int index = preset ? m_presets.indexOf(preset) : -1;
        if (index >= 0) {
            m_presets.remove(index, 1);
            removed = preset;
        }
    }
    return presetRemoved(removed);
}

int TPresetHandler::presetRemoved(TTransList* preset)
{
    actionTypeUsageHasChanged();
    if (preset == nullptr)
        return 0;
    // Out of the list, so no event walk reaches it; deleted outside the lock, or by the last
    // switching walk that still holds it.
    releasePreset(preset);
    FireProjectPresetListChanged();
    return 1;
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
    TStructureReadLock lock(const_cast<TPresetHandler*>(this));
    for (int i = 0; i < m_presets.getCount(); ++i) {
        if (m_presets[i] == preset)
            return i;
    }
    return -1;
}

int TPresetHandler::indexOf(const VString& name, const TTransList* skip) const
{
    TStructureReadLock lock(const_cast<TPresetHandler*>(this));
    for (int i = 0; i < m_presets.getCount(); ++i) {
        if (m_presets[i] != skip && m_presets[i]->GetName().equals(name))
            return i;
    }
    return -1;
}

TTransList* TPresetHandler::FindPresetByTransMsg(const TTransMsg* translator) const
{
    TStructureReadLock lock(const_cast<TPresetHandler*>(this));
    for (int i = 0; i < m_presets.getCount(); ++i) {
        if (m_presets[i]->indexOf(translator) >= 0)
            return m_presets[i];
    }
    return nullptr;
}

int TPresetHandler::getFirstActivePresetIndex() const
{
    TStructureReadLock lock(const_cast<TPresetHandler*>(this));
    for (int i = 0; i < m_presets.getCount(); ++i) {
        TTransList* preset = m_presets[i];
        if (preset->IsActive() && (!preset->IsAlwaysActive() || m_ignoringPresetSelected == 1))
            return i;
    }
    return -1;
}

TTransEngine* TPresetHandler::GetParentEngine() const
{
    return m_params ? m_params->getEngine() : nullptr;
}

// ---- Switching ----

int TPresetHandler::ChangePresetIndex(int index, Vesk::ErrorMessageCallback* sink)
{
    Vesk::VList<TTransList*> presets;
    pinPresets(presets);
    const int result = switchPinned(presets, index, sink);
    unpinPresets(presets);
    if (result && index == -1) {
        int expected = 1;
        if (m_ignoringPresetSelected.compare_exchange_strong(expected, 0))
            FirePresetPropertyChange(nullptr);
    }
    return result;
}

int TPresetHandler::switchPinned(Vesk::VList<TTransList*>& presets, int index, Vesk::ErrorMessageCallback* sink)
{
    // Checked before anything is switched: a wrong index must not leave every switchable
    // preset off.
    if (index != -1 && (index < 0 || index >= presets.getCount())) {
        if (sink)
            sink->errors(SFPresetIndexOutOfBounds, index);
        return 0;
    }
    for (int i = 0; i < presets.getCount(); ++i) {
        TTransList* preset = presets[i];
        if (i == index) {
            const int alwaysActive = preset->IsAlwaysActive();
            m_ignoringPresetSelected = alwaysActive ? 1 : 0;
            preset->SetActive(1);
            // Views show which always-active preset was chosen.
            if (alwaysActive)
                FirePresetPropertyChange(preset);
        } else if (!preset->IsAlwaysActive()) {
            preset->SetActive(0);
        }
    }
    return 1;
}

int TPresetHandler::ChangePreset(const VString& name, Vesk::ErrorMessageCallback* sink)
{
    const int index = indexOf(name, nullptr);
    if (index < 0) {
        if (sink)
            sink->warnings(SFPresetNotFound, name.c_str());
        return 0;
    }
    return ChangePresetIndex(index, sink);
}

int TPresetHandler::neighbourOfActive(const Vesk::VList<TTransList*>& presets, int step)
{
    const int count = presets.getCount();
    int target = -1;
    int first = -1;
    bool metActive = false;
    for (int n = 0; n < 2 * count && target < 0; ++n) {
        const int index = step > 0 ? n % count : count - 1 - n % count;
        TTransList* preset = presets[index];
        if (preset->IsAlwaysActive())
            continue;
        if (first < 0)
            first = index;
        if (metActive)
            target = index;
        else if (preset->IsActive())
            metActive = true;
    }
    return target < 0 ? first : target;
}

int TPresetHandler::NextPreset()
{
    // Chosen and switched within one pinned list: choosing under the lock and switching by
    // index afterwards switched the wrong preset when the list changed in between.
    Vesk::VList<TTransList*> presets;
    pinPresets(presets);
    const int target = neighbourOfActive(presets, 1);
    // Nothing to switch to (no presets, or only always-active ones): a failure, not success.
    const int result = target < 0 ? 0 : switchPinned(presets, target, nullptr);
    unpinPresets(presets);
    return result;
}

void TPresetHandler::PreviousPreset()
{
    Vesk::VList<TTransList*> presets;
    pinPresets(presets);
    const int target = neighbourOfActive(presets, -1);
    if (target >= 0)
        switchPinned(presets, target, nullptr);
    unpinPresets(presets);
}

// ---- Settings ----

void TPresetHandler::SetFilename(const VString& name)
{
    {
        // Read under the lock for reading (the execute-file action resolves relative names
        // against it on the dispatcher thread).
        TStructureWriteLock lock(this, TStructureWriteLock::stateBeside);
        m_fileName = name;
    }
    FireProjectPropertyChange();
}

int TPresetHandler::setProjectProperty(const VString& key, const VString& value)
{
    {
        // Readers walk the map under the lock for reading (the editor's natives, the autosave
        // copy, the text export) while a load on the dispatcher thread replaces it: a change
        // without the lock could free an entry under them.
        TStructureWriteLock lock(this);
        if (getProjectProperty(key).equals(value))
            return 0;
        int added = 0;
        m_properties.getElementOrAdd(key, added)->value = value;
    }
    FireProjectPropertyChange();
    return 1;
}

int TPresetHandler::deleteProjectProperty(const VString& key)
{
    {
        TStructureWriteLock lock(this);
        if (!m_properties.remove(key))
            return 0;
    }
    FireProjectPropertyChange();
    return 1;
}

VString TPresetHandler::getProjectProperty(const VString& key) const
{
    auto* element = m_properties.getElement(key);
    return element ? element->value : VString();
}

void TPresetHandler::setAppleScript(const VString& text)
{
    if (text.equals(m_appleScript))
        return;
    m_appleScript = text;
    ProjectServices::announceScriptChanged(this);
}

void TPresetHandler::onMIDIRouteListChanged()
{
    FireProjectPropertyChange();
}

// ---- Information ----

void TPresetHandler::GetTimerNames(VStringList& list)
{
    {
        // Read like any walk over the structure, so that an edit meanwhile cannot free an
        // action under it.
        TStructureReadLock lock(this);
        for (int p = 0; p < m_presets.getCount(); ++p) {
            TTransList* preset = m_presets[p];
            for (int t = 0; t < preset->GetCount(); ++t) {
                TTransMsg* translator = preset->GetTransMsg(t);
                if (translator == nullptr)
                    continue;
                for (TTransAction* action : {translator->GetInAction(), translator->GetOutAction()}) {
                    auto* timer = dynamic_cast<TTimerNamedAction*>(action);
                    if (timer && list.indexOf(timer->GetName()) < 0)
                        list.add(timer->GetName());
                }
            }
        }
    }
    list.sort(1);
}

int TPresetHandler::getMIDIInfo(int& usesMIDI, int& portsSet)
{
    bool inSet = false;
    bool outSet = false;
    bool usesIn = false;
    bool usesOut = false;
    if (MIDIRouter::isInstanceAllocated() && MIDIRouter::instance()->hasValid())
        inSet = outSet = true;
    {
        // The port lists as well: their setters change them under the lock for writing.
        TStructureReadLock lock(this);
        inSet = inSet || m_defaultInPorts.getCount() > 0;
        outSet = outSet || m_defaultOutPorts.getCount() > 0;
        for (int p = 0; p < m_presets.getCount() && !(inSet && outSet && usesIn && usesOut); ++p) {
            TTransList* preset = m_presets[p];
            if (preset->GetDefaultInPorts().getCount() > 0)
                inSet = true;
            if (preset->GetDefaultOutPorts().getCount() > 0)
                outSet = true;
            for (int t = 0; t < preset->GetCount(); ++t) {
                TTransMsg* translator = preset->GetTranslatorUnsafe(t);
                if (translator->GetTransInType() == ttMidi)
                    usesIn = true;
                if (translator->GetTransOutType() == ttMidi)
                    usesOut = true;
            }
        }
    }
    usesMIDI = usesIn || usesOut;
    if (!usesMIDI)
        portsSet = 0;
    else if (usesIn && !inSet)
        portsSet = 0;
    else
        portsSet = !usesOut || outSet;
    return portsSet;
}

int TPresetHandler::HasDefaultAliasesSet() const
{
    TStructureReadLock lock(const_cast<TPresetHandler*>(this));
    if (m_defaultInPorts.getCount() > 0 && m_defaultOutPorts.getCount() > 0)
        return 1;
    for (int i = 0; i < m_presets.getCount(); ++i) {
        if (m_presets[i]->GetDefaultInPorts().getCount() == 0 || m_presets[i]->GetDefaultOutPorts().getCount() == 0)
            return 0;
    }
    return 1;
}

static bool hasLineBreak(const VString& text)
{
    return text.indexOf('\n') >= 0 || text.indexOf('\r') >= 0;
}

void TPresetHandler::ExportAsText(VStringList& lines)
{
    lines.add("Project: " + m_fileName.extractFileNameWithoutExtension());
    for (Vesk::VMap<VString, VString>::ConstIterator it(m_properties); it.getElement(); it.next()) {
        const VString& key = it.getElement()->key;
        const VString& value = it.getElement()->value;
        if (value.isEmpty())
            continue;
        if (key.equals(VString("Comments")) && hasLineBreak(value)) {
            lines.add(VString(" Comments:"));
            lines.add(value);
            lines.add(VString());
        } else {
            lines.add(" " + key + ": " + value);
        }
    }
    if (m_appleScript.isNotEmpty()) {
        if (hasLineBreak(m_appleScript)) {
            lines.add(VString(" AppleScript:"));
            lines.add(m_appleScript);
            lines.add(VString());
        } else {
            lines.add(" AppleScript: " + m_appleScript);
        }
    }
    if (m_defaultInPorts.getCount() > 0)
        lines.add(" Project MIDI IN ports:   " + m_defaultInPorts.getCommaSeparatedString());
    if (m_defaultOutPorts.getCount() > 0)
        lines.add(" Project MIDI OUT ports:  " + m_defaultOutPorts.getCommaSeparatedString());
    if (MIDIRouter::isInstanceAllocated()) {
        MIDIRouter* router = MIDIRouter::instance();
        int n = 0;
        for (int i = 0; i < router->getCount(); ++i) {
            const std::shared_ptr<MIDIRoute> route = router->getRoute(i);
            if (route && route->isValid())
                lines.add(" " + route->toString(++n));
        }
    }
    Vesk::VList<TTransList*> presets;
    pinPresets(presets);
    for (int i = 0; i < presets.getCount(); ++i) {
        lines.add(VString("_____________________________________________________________"));
        presets[i]->ExportAsText(lines);
    }
    unpinPresets(presets);
}

void TPresetHandler::Lock(int write)
{
    if (write)
        m_userLock.enterWriter();
    else
        m_userLock.enterReader();
}

void TPresetHandler::Unlock(int write)
{
    if (write)
        m_userLock.leaveWriter();
    else
        m_userLock.leaveReader();
}

// ---- Usage ----

void TPresetHandler::recountUsage()
{
    if (!m_usageDirty.exchange(0, std::memory_order_acq_rel))
        return;
    TStructureReadLock lock(this);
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
}

int TPresetHandler::getInActionTypeUsage(int type)
{
    if (type < 0 || type >= TransTypeCount)
        return 0;
    std::lock_guard<std::mutex> hold(m_usageMutex);
    recountUsage();
    return m_inUsage[type];
}

int TPresetHandler::getOutActionTypeUsage(int type)
{
    if (type < 0 || type >= TransTypeCount)
        return 0;
    std::lock_guard<std::mutex> hold(m_usageMutex);
    recountUsage();
    return m_outUsage[type];
}

// ---- Notifications ----

namespace {

// Calls every listener of list as it was when the walk began, skipping one that is no longer
// listed when its turn comes. A listener may remove itself (or others) while it is told:
// walking the live list by position would then skip the listener after it, and a listener
// removed by another is not called after its removal. Lists hold a few listeners: they are
// copied on the stack, so that telling allocates nothing.
template <typename Call>
void callListed(const Vesk::VList<TProjectRawListener*>& list, Call& call)
{
    constexpr int StackCount = 16;
    TProjectRawListener* onStack[StackCount];
    Vesk::VList<TProjectRawListener*> onHeap;
    const int count = list.getCount();
    TProjectRawListener** listeners = onStack;
    if (count > StackCount) {
        for (int i = 0; i < count; ++i)
            onHeap.add(list[i]);
        listeners = &onHeap[0];
    } else {
        for (int i = 0; i < count; ++i)
            onStack[i] = list[i];
    }
    for (int i = 0; i < count; ++i) {
        TProjectRawListener* listener = listeners[i];
        if (list.indexOf(listener) < 0)
            continue;
        call(listener);
    }
}

}  // namespace

template <typename Call>
void TPresetHandler::fanOut(Call call)
{
    callListed(m_listeners, call);
    // The process-wide list changes on other threads: it is copied and asked under its lock,
    // and no listener is called under it.
    constexpr int StackCount = 16;
    TProjectRawListener* onStack[StackCount];
    Vesk::VList<TProjectRawListener*> onHeap;
    const int count = copyGlobalProjectListeners(onStack, StackCount, onHeap);
    TProjectRawListener** listeners = count > StackCount ? &onHeap[0] : onStack;
    for (int i = 0; i < count; ++i) {
        if (isGlobalProjectListener(listeners[i]))
            call(listeners[i]);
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
