// The translation engine: construction and teardown with the MIDI and timer managers, the walk
// of one incoming event over presets and translators, the MIDI input, and the project and
// preset events the engine produces itself.
#include "engine/TrEngine.h"

#include <cxxabi.h>

#include <exception>
#include <map>
#include <mutex>

#include "base/vstringlist.h"
#include "engine/TrEngineTeardown.h"
#include "model/TrRules.h"
#include "model/TrTimerManager.h"
#include "system/Utils.h"
#include "system/exception.h"

using Vesk::VString;

namespace Tr {

namespace {

// The engines alive, by id: an engine is listed from the end of its construction to the start
// of its destruction. Never destroyed: an engine may go while the process ends.
struct LiveEngines {
    std::mutex mutex;
    std::map<unsigned long long, TTransEngine*> engines;  // under mutex
    unsigned long long lastId = 0;                        // under mutex
};

LiveEngines& liveEngines()
{
    static LiveEngines* live = new LiveEngines;
    return *live;
}

}  // namespace

int TTransEngine::RemoveQueuedIncoming(unsigned long long engineId, TTransType type, int key)
{
    LiveEngines& live = liveEngines();
    // Held across the call: the engine cannot leave the list, and so cannot free its
    // dispatcher, until the call has returned. The dispatcher's lock is taken inside and
    // never calls out.
    std::lock_guard<std::mutex> hold(live.mutex);
    const auto found = live.engines.find(engineId);
    if (found == live.engines.end() || found->second->m_dispatcher == nullptr)
        return 0;
    return found->second->m_dispatcher->RemoveAllIncoming(type, key);
}

TTransEngine::TTransEngine() : m_project(&m_params, this)
{
    m_params.SetProject(&m_project);
    m_params.SetEngine(this);
    m_dispatcher = new TRuntimeDispatcherImpl();
    m_dispatcher->setParams(&m_params);
    m_params.AddEngineEnabledListener(this);
    try {
        GetTransTimerManager()->setEngine(this);
        MidiManager* manager = MidiManager::instance();
        manager->addGlobalInputListener(this);
        manager->setThruListener(this);
    } catch (...) {
        // What was built goes again, in reverse order.
        if (IsTransTimerManagerAllocated() && GetTransTimerManager()->getEngine() == this)
            GetTransTimerManager()->setEngine(nullptr);
        m_params.RemoveEngineEnabledListener(this);
        delete m_dispatcher;
        m_dispatcher = nullptr;
        throw;
    }
    LiveEngines& live = liveEngines();
    std::lock_guard<std::mutex> hold(live.mutex);
    m_engineId = ++live.lastId;
    live.engines[m_engineId] = this;
}

TTransEngine::~TTransEngine()
{
    {
        // First: whoever reaches this engine by its id from now on finds none.
        LiveEngines& live = liveEngines();
        std::lock_guard<std::mutex> hold(live.mutex);
        live.engines.erase(m_engineId);
    }
    if (MidiManager::IsInstanceAllocated()) {
        MidiManager* manager = MidiManager::instance();
        manager->removeGlobalInputListener(this);
        manager->removeThruListener(this);
    }
    if (IsTransTimerManagerAllocated()) {
        TTransTimerManager* timers = GetTransTimerManager();
        timers->RemoveAll();
        if (timers->getEngine() == this)
            timers->setEngine(nullptr);
    }
    // Closed while the engine still listens, so that the closing event runs and the dispatcher
    // is emptied; Kill then leaves the router (it tells the project's own listeners nothing).
    m_project.Close();
    m_project.Kill();
    // The serial readers (registered from above) deliver to the engine they were given until
    // now; after this none is inside it, and none gets it again (its project no longer holds
    // serial actions).
    EngineTeardown::announceEngineGone(this);
    // Nothing delivers events any more; an event in progress on the dispatcher (a set-up
    // changing action runs there without any lock, as long as it takes: a project load, a
    // script) still uses the parameters and the project, which go only once it has ended. The
    // dispatcher's own stop wait gives up after a while and would leave it running on them.
    m_dispatcher->Finish();
    m_params.RemoveEngineEnabledListener(this);
    delete m_dispatcher;
    m_dispatcher = nullptr;
}

// ---- Events ----

void TTransEngine::HandleIncomingAction(TIncomingActionParams& params)
{
    unsigned int bits = 0;
    HandleIncomingAction(params, bits);
    m_params.fireShowEvents(this, bits);
}

void TTransEngine::count(int total, int byType, TTransType type)
{
    m_params.stats.increment(total);
    if (type >= 0 && type < TransTypeCount)
        m_params.stats.increment(byType + type);
}

namespace {

// Hot path. Presets from and up to before to, whose index lists hold nothing for the event: the
// record as their walk would leave it, without walking each. Only the last ones that the walk
// would enter decide it, so they are looked for from the end.
void passOver(TTransEngine& engine, TPresetHandler& project, TIncomingActionParams& params,
              _TOutgoingActionParams& out, const TTranslatorIndex& index, int from, int to)
{
    if (from >= to)
        return;
    params.presetIndex = to - 1;
    out.presetIndex = to - 1;
    bool presetSet = false;
    bool translatorSet = false;
    bool cleared = false;
    for (int i = to - 1; i >= from && !(presetSet && translatorSet && cleared); --i) {
        TTransList* preset = project.GetPreset(i);
        // The conditions on which DoTranslations enters a preset.
        if (preset == nullptr || !engine.isEnabled())
            continue;
        if (!preset->IsActive() && !(params.type == ttPreset && params.value1 == 0 && params.value2 == i))
            continue;
        if (!presetSet) {
            params.preset = preset;
            presetSet = true;
        }
        const int translators = preset->GetCount();
        if (translators <= 0)
            continue;
        if (!translatorSet) {
            params.translatorIndex = translators - 1;
            translatorSet = true;
        }
        if (!cleared && index.lastTranslator(i) >= 0) {
            params.retrigger = 0;
            params.repeated = 0;
            cleared = true;
        }
    }
}

}  // namespace

// Hot path: every incoming event, MIDI messages included. No allocation (the records live on
// the stack, MIDI bytes are borrowed), one spinning read lock across the walk.
void TTransEngine::HandleIncomingAction(TIncomingActionParams& params, unsigned int& bits)
{
    if (!isEnabled())
        return;
    params.globalParams = &m_params;
    _TOutgoingActionParams out;
    out.globalParams = &m_params;
    out.translatorIndex = 0;
    out.translator = nullptr;
    out.presetIndex = 0;
    out.preset = nullptr;
    out.locals = &params.locals;

    // Kept for after the walk: the report must not run under the structure lock. Made only
    // when something failed.
    Vesk::VStringList* failures = nullptr;
    {
        TStructureReadLock lock(&m_project);
        if (params.type == ttMidi && params.data && params.length > 0) {
            if (params.data[0] == 0xFE)
                bits |= esMidiActiveSensing;
            else if (params.data[0] == 0xF8)
                bits |= esMidiTimeClock;
        }
        bits |= TransType2EventShows(params.type, 1);

        const int count = m_project.GetCount();
        // The index is used only when it describes the structure as it is under this lock, and
        // for a MIDI message only while no pattern holds part of one (see TTransAction::partialMatches).
        Vesk::VSnapshot<TTranslatorIndex>::Reader snapshot(m_index);
        const TTranslatorIndex* index = snapshot.get();
        const int key = TTranslatorIndex::keyOf(params.type, params.data, params.length);
        if (!(key >= 0 && m_indexUsed.load(std::memory_order_relaxed) && index->isBuilt() &&
              index->getVersion() == m_project.getStructureVersion() && index->getPresetCount() == count) ||
            (params.type == ttMidi && TTransAction::partialMatches.load(std::memory_order_acquire) > 0))
            index = nullptr;
        // One preset; true when a stop-processing translator ended the walk.
        auto walkPreset = [&](int i) {
            params.presetIndex = i;
            out.presetIndex = i;
            const char* what = nullptr;
            VString message;
            try {
                return DoTranslations(params, bits, m_project.GetPreset(i), out, index, key) != 0;
            } catch (const Exception& e) {
                message = VString(e.what());
            } catch (const std::exception& e) {
                message = VString(e.what());
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                what = SUnknownException;
            }
            // One preset's failure is reported and ends only that preset's processing.
            if (failures == nullptr)
                failures = new Vesk::VStringList();
            failures->add(describeFailure(params, what ? what : message.c_str()));
            return false;
        };
        if (index == nullptr) {
            for (int i = 0; i < count; ++i) {
                if (walkPreset(i))
                    break;
            }
        } else {
            // Hot path: only the presets the index holds something for; the others in between
            // are passed over at once.
            int next = 0;
            bool stopped = false;
            for (const int32_t i : index->presetsWith(key)) {
                passOver(*this, m_project, params, out, *index, next, i);
                if (walkPreset(i)) {
                    stopped = true;
                    break;
                }
                next = i + 1;
            }
            if (!stopped)
                passOver(*this, m_project, params, out, *index, next, count);
        }
    }
    count(TTransStats::EventsHandled, TTransStats::EventsByType, params.type);
    if (failures) {
        for (int i = 0; i < failures->getCount(); ++i)
            ErrorMessage((*failures)[i]);
        delete failures;
    }
}

// Under the structure lock for reading.
VString TTransEngine::describeFailure(const TIncomingActionParams& params, const char* what)
{
    TTransList* preset = m_project.GetPreset(params.presetIndex);
    TTransMsg* translator = preset ? preset->GetTransMsg(params.translatorIndex) : nullptr;
    const VString presetName = preset ? preset->GetName() : VString();
    const VString translatorName = translator ? translator->GetName() : VString();
    return VString::format(SFTranslationError, params.presetIndex, params.translatorIndex, presetName.c_str(),
                           translatorName.c_str(), what);
}

int TTransEngine::DoTranslations(TIncomingActionParams& params, unsigned int& bits, TTransList* preset,
                                 _TOutgoingActionParams& out, const TTranslatorIndex* index, int key)
{
    if (preset == nullptr || !isEnabled())
        return 0;
    // A preset that has just been switched off still sees its own deactivation.
    if (!preset->IsActive() &&
        !(params.type == ttPreset && params.value1 == 0 && params.value2 == params.presetIndex))
        return 0;

    params.preset = preset;
    const int count = preset->GetCount();
    if (index == nullptr) {
        for (int j = 0; j < count; ++j) {
            params.translatorIndex = j;
            TTransMsg* translator = preset->GetTransMsg(j);
            if (translator == nullptr)
                continue;
            if (visitTranslator(params, bits, out, translator) && translator->IsStopProcessing())
                return 1;
        }
        return 0;
    }

    // Hot path: only the translators that could match; every other one would refuse the
    // event in Matches without changing anything but the record's walk fields.
    const int p = params.presetIndex;
    int visited = -1;
    const TTranslatorIndex::Range walk =
        index->range(p, key, TTranslatorIndex::dataKeyOf(params.type, params.data, params.length));
    for (const int32_t* j = walk.begin(), *end = walk.end(); j != end; ++j) {
        params.translatorIndex = *j;
        visited = *j;
        TTransMsg* translator = preset->GetTransMsg(*j);
        if (visitTranslator(params, bits, out, translator) && translator->IsStopProcessing())
            return 1;
    }
    // The record as the full walk leaves it: at the last translator, and with its re-trigger
    // fields cleared when the last translator that is not null was passed over.
    if (count > 0) {
        if (index->lastTranslator(p) > visited) {
            params.retrigger = 0;
            params.repeated = 0;
        }
        params.translatorIndex = count - 1;
    }
    return 0;
}

int TTransEngine::visitTranslator(TIncomingActionParams& params, unsigned int& bits, _TOutgoingActionParams& out,
                                  TTransMsg* translator)
{
    params.retrigger = 0;
    params.repeated = 0;
    int matched = DoTranslationsTranslator(params, bits, out, translator);
    // An incoming action that found more in the same event asks to be run again on it.
    while (params.retrigger) {
        params.retrigger = 0;
        params.repeated = 1;
        if (DoTranslationsTranslator(params, bits, out, translator))
            matched = 1;
    }
    return matched;
}

int TTransEngine::DoTranslationsTranslator(TIncomingActionParams& params, unsigned int& bits,
                                           _TOutgoingActionParams& out, TTransMsg* translator)
{
    if (!translator->Matches(params, bits))
        return 0;
    count(TTransStats::TranslatorsMatched, TTransStats::MatchedByType, params.type);

    TTransStepMath* rules = translator->GetStepMath();
    // Skipped by its rules: no stop, no pass-through decision, no activity, no trigger.
    if (rules && rules->GetCount() > 0 && rules->Execute(params))
        return 0;

    params.passThrough = translator->IsOutputOriginal();
    bits |= esTranslating;

    TTransAction* action = translator->GetOutAction();
    if (action == nullptr)
        return 1;
    // While translation is switched off only project actions run, so that one can switch it on.
    if (!m_params.isEnabled() && action->getActionType() != ttProject)
        return 1;

    out.preset = params.preset;
    out.translatorIndex = params.translatorIndex;
    out.translator = translator;
    const int delay = translator->getOutActionDelayMillis(out);
    if (delay > 0 || params.context < action->getOutgoingContext()) {
        // A dropped action (the dispatcher is full) is not counted as triggered.
        if (!m_dispatcher->AddMessage(out, delay))
            return 1;
    } else {
        translator->doTrigger(out, bits);
    }
    count(TTransStats::ActionsStarted, TTransStats::StartedByType, params.type);
    return 1;
}

int TTransEngine::HandleIncomingActionAsync(const TIncomingActionParams& params, int delay)
{
    return m_dispatcher ? m_dispatcher->AddMessage(params, delay) : 0;
}

// Hot path: every MIDI message, on the thread that delivers it.
void TTransEngine::onMIDIMessage(MIDIAlias* alias, MIDIMessage& message, int& cont)
{
    if (message.length <= 0 || message.data == nullptr)
        return;
    TIncomingActionParams params;
    ClearIncomingActionParams(params);
    params.key.invalidate();
    params.type = ttMidi;
    params.context = 0;
    params.value1 = alias ? alias->getMidiManagerDevIndex() : -1;
    params.data = message.data;
    params.length = message.length;
    params.realtime = message.data[0] == 0xF8 || message.data[0] == 0xFE;
    params.passThrough = cont;
    unsigned int bits = 0;
    HandleIncomingAction(params, bits);
    // 0 keeps the message from the remaining listeners and from the thru routes.
    cont = params.passThrough;
    m_params.fireShowEvents(this, bits);
}

void TTransEngine::onMidiThru(MIDIAliasList&)
{
    m_params.fireShowEvents(this, esMidiThru);
}

// ---- Project and engine events ----

namespace {

// A cleared record of one of the engine's own events.
TIncomingActionParams ownEvent(TTransType type, int context, int value1)
{
    TIncomingActionParams params;
    ClearIncomingActionParams(params);
    params.key.invalidate();
    params.type = type;
    params.context = context;
    params.value1 = value1;
    return params;
}

}  // namespace

void TTransEngine::queueProjectEvent(int code, int oo, int pp, int qq)
{
    TIncomingActionParams params = ownEvent(ttProject, 1, code);
    params.locals[0] = oo;
    params.locals[1] = pp;
    params.locals[2] = qq;
    HandleIncomingActionAsync(params, 0);
}

void TTransEngine::OnEngineEnabled(int)
{
    // The flag as it is now, not as it was announced: two quick switches queue the final state
    // twice rather than the states in a possibly mixed-up order.
    queueProjectEvent(m_params.isEnabled() ? peEngineEnabled : peEngineDisabled, 0, 0, 0);
}

void TTransEngine::OnProjectLoaded(TPresetHandler*)
{
    // Starting a project changes no structure: the index built when its presets were read
    // stays (building it again cost as much as reading the project).
    if (!indexDescribesProject())
        rebuildTranslatorIndex();
    ClearGlobalVars(&m_params.globals);
    m_dispatcher->reset();
    queueProjectEvent(peProjectOpened, peProjectOpened, Vesk::getOSVersionMajor(), Vesk::getOSVersionMinor());
}

void TTransEngine::OnProjectBeforeClosing(TPresetHandler*)
{
    TIncomingActionParams params = ownEvent(ttProject, 1, peProjectClosing);
    HandleIncomingAction(params);
}

void TTransEngine::OnProjectClosed(TPresetHandler*)
{
    // A load that replaces the project closes the old one inside its update, whose end builds
    // the index of the new one; a plain close built it when the preset list emptied. Building
    // here did that work once more (in a load, over all the new project's translators). An
    // index left out of date is never used: the walk checks the structure version.
    if (m_project.getUpdateCount() == 0 && !indexDescribesProject())
        rebuildTranslatorIndex();
    reset();
}

void TTransEngine::OnPresetActiveChange(TPresetHandler*, TTransList* preset, int index)
{
    if (preset == nullptr)
        return;
    if (index < 0)
        index = m_project.indexOf(preset);
    const VString name = preset->GetName();
    TIncomingActionParams params = ownEvent(ttPreset, 0, preset->IsActive() ? 1 : 0);
    params.value2 = index;
    params.text = name.c_str();
    params.locals[1] = index;
    HandleIncomingAction(params);
}

void TTransEngine::OnProjectPropertyChange(TPresetHandler*) {}

void TTransEngine::OnProjectPresetListChange(TPresetHandler*)
{
    rebuildTranslatorIndex();
}

void TTransEngine::OnPresetPropertyChange(TPresetHandler*, TTransList*) {}

// An incoming action may have been replaced or edited in place.
void TTransEngine::OnTranslatorActionChange(TPresetHandler*, TTransList*, TTransMsg*)
{
    rebuildTranslatorIndex();
}

void TTransEngine::OnPresetTranslatorListChange(TPresetHandler*, TTransList*)
{
    rebuildTranslatorIndex();
}

// ---- State ----

void TTransEngine::reset()
{
    ClearGlobalVars(&m_params.globals);
    if (m_dispatcher)
        m_dispatcher->reset();
}

void TTransEngine::setTranslatorIndexUsed(int used)
{
    m_indexUsed.store(used ? 1 : 0, std::memory_order_relaxed);
    if (used)
        rebuildTranslatorIndex();
}

// Not on the hot path: allocates, and takes the build lock and the snapshot's edit lock.
void TTransEngine::rebuildTranslatorIndex()
{
    TStructureReadLock lock(&m_project);
    // Nested in a structural edit of this thread: the structure is half made, and whatever is
    // built now is out of date when the edit ends (whose notification builds again). Checked
    // before the build lock, so that a writer never waits for a builder that waits for it.
    if (m_project.getStructureLock().getWriterCount() > 0)
        return;
    std::lock_guard<std::mutex> hold(m_indexBuildMutex);
    auto* next = new TTranslatorIndex();
    next->build(m_project);
    m_index.publish(next);
    m_indexBuilds.fetch_add(1, std::memory_order_relaxed);
}

bool TTransEngine::indexDescribesProject()
{
    TStructureReadLock lock(&m_project);
    Vesk::VSnapshot<TTranslatorIndex>::Reader snapshot(m_index);
    return snapshot->isBuilt() && snapshot->getVersion() == m_project.getStructureVersion() &&
           snapshot->getPresetCount() == m_project.GetCount();
}

int TTransEngine::isTranslatorIndexCurrent()
{
    return m_indexUsed.load() && indexDescribesProject();
}

void TTransEngine::SetShowEventsListener(TShowEventsListener* listener)
{
    m_params.showEventsListener.store(listener, std::memory_order_release);
}

}  // namespace Tr
