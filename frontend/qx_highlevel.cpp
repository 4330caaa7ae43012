#include "frontend/qx_highlevel.h"

#include <mutex>

#include "actions/qxa_executefile.h"
#include "actions/qxa_midi_capture.h"
#include "actions/qxa_timer.h"
#include "base/vinifile.h"
#include "engine/TrEngine.h"
#include "frontend/engine_hold.h"
#include "frontend/jni_action_edit.h"
#include "frontend/jni_help.h"
#include "frontend/keyaction_recorder.h"
#include "input/input_sim.h"
#include "midi/MidiBase.h"
#include "midi/MidiManager.h"
#include "midi/vmidi.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "model/TrTransMsg.h"
#include "model/TrVariables.h"
#include "system/Utils.h"
#include "system/exception.h"

namespace Tr {

using Vesk::VString;
using Vesk::VStringList;

const char* const QXProductFullName = "Vesk Zintra Plus";

namespace {

std::atomic<QXHighLevel*> s_highLevel{nullptr};
// A facade is being made (QXHighLevel::instance): it is the instance from the first line of its
// construction, and other threads wait until it is whole.
std::atomic<bool> s_facadeMaking{false};

// The engine-wide parameters while a call holds the engine (null without a master or engine,
// or once the master announced its closing). Never makes a master: this also runs for messages
// shown while the master goes, and on the front end's threads while its teardown closes the
// master on another, which deletes the engine.
class FacadeParamsHold {
public:
    TGlobalTranslateParams* get() const {
        TTransEngine* engine = m_hold.engine();
        return engine ? engine->GetGlobalParams() : nullptr;
    }

private:
    FrontEndEngineHold m_hold;
};

// Keys and modifiers that key simulation pressed and has not let go of yet. Switching the engine
// off or a panic must release them, or the user's keyboard would go on acting as if they were
// held. The key simulation manager here sends no keys and so holds none: its release-all
// operation comes with key simulation, and is to be called from this place.
void facadeReleaseHeldSimulatedKeys(KeySimManager* keys) {
    (void)keys;
}

// What switching the engine off stops besides the flag: timers, queued keys and held keys.
// (The timer manager has no thread to suspend yet; RemoveAll leaves it nothing to run.)
void facadeStopTimersAndKeys() {
    if (TTransTimerManager* timers = GetTransTimerManager())
        timers->RemoveAll();
    KeySimManager* keys = KeySimManager::instance();
    keys->clearQueue();
    facadeReleaseHeldSimulatedKeys(keys);
}

// The front end's captures run on threads of their own and reach the engine's projects and
// this facade's queue: key recording (a key edits an action under its project's lock) and
// MIDI learn (a message posts a record). Each stop waits for a call in progress, so after it
// nothing of theirs reaches the engine or the queue.
void facadeStopCaptures() {
    KeyActionKeyListener::stopAll();
    if (MIDICapture* capture = MIDICapture::get(0))
        capture->stop();
}

// Stops the captures when the master is about to close, before the engine goes. Listed once,
// never destroyed: the master's listener list outlives the library's static objects.
class FacadeCloseListener : public QXMasterListener {
public:
    void QXMaster_aboutToClose() override { facadeStopCaptures(); }
};

void facadeListenForClose() {
    static FacadeCloseListener* listener = [] {
        auto* made = new FacadeCloseListener;
        TQXMaster::AddListener(made);
        return made;
    }();
    (void)listener;
}

constexpr const char* SFacadeRuleIndexOutOfBounds = "rule index out of bounds";

// Runs edit on the rule at the index with the structure lock held for writing: the engine
// reads rules holding it for reading, and a rule changed field by field must not be seen half
// done. A missing preset or translator is ignored; a rule outside the list throws.
template <typename Edit>
void facadeEditRule(int preset, int translator, int rule, Edit edit) {
    jniWriteTranslator(preset, translator,
                       [&](TTransMsg& msg) { edit(*QXHighLevel::getStepMathEntry(rule, msg.GetStepMath())); });
}

// Runs edit on the translator's rule list, when it has one, with the lock held for writing.
template <typename Edit>
void facadeEditRules(int preset, int translator, Edit edit) {
    jniWriteTranslator(preset, translator, [&](TTransMsg& msg) {
        if (TTransStepMath* rules = msg.GetStepMath())
            edit(*rules);
    });
}

// Runs read on the translator's rule list (null without rules) under the lock for reading;
// returns false when the preset or translator is absent.
template <typename Read>
bool facadeReadRules(int preset, int translator, Read read) {
    return jniReadTranslator(preset, translator, [&](TTransMsg& msg) { read(msg.GetStepMath()); });
}

}  // namespace

TQXMaster* CreateQXMaster() {
    return new TQXMaster;
}

QXHighLevel::QXHighLevel() {
    s_highLevel.store(this);
    FrontEndEngineHold::prepare();
    facadeListenForClose();
    VMIDIFactory::instance()->setPublicPortNamePrefix("", "");
    if (TQXMaster* master = GetQXMaster())
        master->setShowMessageHandler(this);
    // A front end that quits without its teardown gets it at the process's exit.
    Vesk::VeskSystem::setExitTeardown(&QXHighLevel::freeMasterAtExit, 1);
}

QXHighLevel::~QXHighLevel() {
    // First the pointer, so that no native finds this object any more; then everything that
    // could still call it lets go (normally the front end's teardown did so already).
    QXHighLevel* self = this;
    s_highLevel.compare_exchange_strong(self, nullptr);
    detachFromMaster();
}

QXHighLevel* QXHighLevel::instance() {
    // The facade first, then whether it is being made: a facade found while its making had
    // not ended yet is found with the flag still set.
    if (QXHighLevel* existing = s_highLevel.load(); existing && !s_facadeMaking.load())
        return existing;
    // Threads asking at once get one facade: the second waits and finds the first. Recursive:
    // the facade's construction may ask for itself (it is the instance from its first line).
    static std::recursive_mutex* making = new std::recursive_mutex;  // natives may come late at exit
    std::lock_guard<std::recursive_mutex> hold(*making);
    if (QXHighLevel* existing = s_highLevel.load())
        return existing;
    struct Making {
        Making() { s_facadeMaking.store(true); }
        ~Making() { s_facadeMaking.store(false); }
    } making_now;
    return new QXHighLevel;
}

QXHighLevel* QXHighLevel::existingInstance() {
    return s_highLevel.load();
}

int QXHighLevel::isInstanceAllocated() {
    return s_highLevel.load() != nullptr ? 1 : 0;
}

QXHighLevel* getQXHighLevel() {
    return QXHighLevel::instance();
}

int getQXHighLevel(QXHighLevel** out) {
    QXHighLevel* instance = QXHighLevel::instance();
    if (out)
        *out = instance;
    return instance != nullptr ? 1 : 0;
}

int QXHighLevel::init() {
    if (m_status.load() != stNotInitialised)
        return m_status.load();
    // The queue takes the model's error slot from the master (passing every message on to it)
    // and listens to the engine's log, switch and the alias list.
    m_eventQueue.Init(1, 1, 1);
    TQXMaster* master = GetQXMaster();
    try {
        const int ok = master ? master->Init() : 0;
        if (ok) {
            // The front end saves the settings itself (its saveSettings native).
            master->setSaveOnClose(0);
            m_status = stInitialised;
        } else {
            m_status = stFailed;
        }
    } catch (Tr::Exception& e) {
        m_status = stFailed;
        throw Tr::Exception(e.what());
    } catch (...) {
        m_status = stFailed;
        throw Tr::Exception("Severe initialization error");
    }
    return m_status.load();
}

void QXHighLevel::detachFromMaster() {
    // The listener thread of the single-instance channel hands later command lines to the
    // master: it is ended (after the one it may be handling) before the master goes, or it
    // would parse into a freed master. The process ends anyway, so a later start must not find
    // it any more.
    if (VSingleInstance* single = VSingleInstance::getInstance(); single && single->getListener() == this)
        VSingleInstance::disable();
    // Clearing the handler waits for a message being handed to this facade on another thread.
    if (TQXMaster* master = findQXMaster(); master && master->getShowMessageHandler() == this)
        master->setShowMessageHandler(nullptr);
    // Nothing of the captures may post into the queue once this facade lets go of it.
    facadeStopCaptures();
    // The queue hands the model's error slot back to the master while the master exists.
    m_eventQueue.Close();
}

namespace {

void facadeFreeMaster() {
    if (QXHighLevel* facade = QXHighLevel::existingInstance())
        facade->detachFromMaster();
    FreeQXMaster();
}

}  // namespace

void QXHighLevel::freeMaster() {
    JniCall::runAlone(&facadeFreeMaster);
}

void QXHighLevel::freeMasterAtExit() {
    JniCall::runAlone(&facadeFreeMaster, JniCall::Reopen::never);
}

void QXHighLevel::close() {
    if (TQXMaster* master = findQXMaster())
        master->Close();
}

VString QXHighLevel::buildInstanceId(const VString& fullName, const VString& applicationPath) {
    VString id = fullName;
    if (applicationPath.isNotEmpty()) {
        if (id.isEmpty() || id[id.length() - 1] != '/')
            id += "/";
        id += applicationPath;
    }
    VString compact;
    for (int i = 0; i < id.length(); ++i) {
        if (id[i] != ' ')
            compact += id[i];
    }
    return compact;
}

int QXHighLevel::shouldStopBecauseOtherInstanceIsRunning() {
    TQXMaster* master = GetQXMaster();
    const VStringList args = master ? master->getCommandLineArgs() : VStringList();
    const VString id = buildInstanceId(getFullName(), Vesk::getCurrentApplicationPath());
    return VSingleInstance::appStarted(id, args, this, "multiinstance") ? 1 : 0;
}

void QXHighLevel::onInstanceData(const VStringList& args) {
    // The listener thread: a command line that arrives while the master goes finds none, and
    // must not make a new one.
    TQXMaster* master = findQXMaster();
    if (!master)
        return;
    // Stored and parsed at once, whatever the master's state. This is the listener's thread:
    // a failure (a project named there that does not load) is shown as an error, since an
    // exception leaving this thread would end the whole application.
    master->ParseCommandlineFromOtherInstance(args);
    // A start without arguments only asks the running application to come forward.
    if (args.getCount() == 0)
        m_eventQueue.getCallbacks().enqueue(qvFrontEnd, 1, 0, 0, 0, 0);
}

void QXHighLevel::onShowMessage(const VString& text, TImportance importance) {
    if (importance == 2)
        m_eventQueue.EnqueueError(text, Vesk::EMT_ERROR);
    TQXMaster* master = findQXMaster();
    const FacadeParamsHold hold;
    TGlobalTranslateParams* params = hold.get();
    if (!master || !params || !params->logLines.load(std::memory_order_relaxed))
        return;
    if (importance == 0 && !master->isDebug())
        return;
    if (importance == 1 && !master->isVerbose())
        return;
    params->Log(text);
}

int QXHighLevel::saveProject(const VString& fileName) {
    TQXMaster* master = GetQXMaster();
    if (!master)
        return 0;
    // One project operation: a project load on the dispatcher thread must not replace the
    // project between its save and its new name. The project is found under the lock: the
    // master's close takes the engine away under it and deletes it once it has let go.
    std::lock_guard<std::recursive_mutex> hold(master->getProjectMutex());
    TPresetHandler* project = master->GetPresetHandler();
    if (!project)
        return 0;
    Vesk::VIniFile ini(fileName);
    project->SaveToIni(ini, master, 1);
    const int saved = ini.save();
    if (saved)
        master->SetProjectFilename(fileName, 1);
    return saved ? 1 : 0;
}

void QXHighLevel::getVariableValues(VStringList& out, int globals, int nonZeroOnly) {
    out.clear();
    if (!globals) {
        for (int index = 0; index < LocalVariableCount; ++index)
            out.add(getVariableNameFromIndex(index) + "=0");
        return;
    }
    const FacadeParamsHold hold;
    TGlobalTranslateParams* params = hold.get();
    for (int index = LocalVariableCount; index < VariableCount; ++index) {
        const int value = params ? GetVariable(index, nullptr, &params->globals) : 0;
        if (nonZeroOnly && value == 0)
            continue;
        const VString name = getVariableNameFromIndex(index);
        if (name.isEmpty())
            continue;  // the globals whose names would read as locals
        out.add(name + "=" + VString::fromInt(value));
    }
}

TTransMsg* QXHighLevel::getTransMsgFromPreset(int preset, int translator) {
    TTransMsg* found = nullptr;
    jniReadTranslator(preset, translator, [&](TTransMsg& msg) { found = &msg; });
    return found;
}

TTransAction* QXHighLevel::getAction(int preset, int translator, int incoming) {
    TTransAction* action = nullptr;
    if (!jniReadTranslator(preset, translator, [&](TTransMsg& msg) { action = msg.GetAction(incoming); }))
        throw Tr::Exception(VString::format(
            "internal error: translator with index '%d' in preset with index '%d' not found [getAction]", translator,
            preset));
    if (!action)
        throw Tr::Exception(VString::format(incoming
                                                ? "internal error: incoming action not found in preset with name "
                                                  "'%d' in translator with index '%d'"
                                                : "internal error: out action not found in preset with name '%d' in "
                                                  "translator with index '%d'",
                                            preset, translator));
    return action;
}

// Through the action natives' shared edit: the translator is found, changed and held under the
// project's structure lock, and its listeners hear of it once the lock is released.
void QXHighLevel::createNoneTranslation(int preset, int translator, int incoming) {
    jniEditAction(
        preset, translator, incoming ? 1 : 0, ttNone, [&] { return new TTransNoneAction(incoming ? 1 : 0); },
        [](TTransAction&, bool) {});
}

void QXHighLevel::createExecuteFileTranslation(int preset, int translator, const VString& file,
                                               const VString& parameters) {
    jniEditAction(
        preset, translator, 0, ttExecute, [&] { return new TTransExecuteFileAction(file, parameters); },
        [&](TTransAction& action, bool fresh) {
            if (fresh)
                return;
            auto& execute = static_cast<TTransExecuteFileAction&>(action);
            execute.SetFilename(file);
            execute.SetParams(parameters);
        });
}

TTransStepMathEntry* QXHighLevel::getStepMathEntry(int rule, TTransStepMath* rules) {
    TTransStepMathEntry* entry = rules ? rules->GetEntry(rule) : nullptr;
    if (!entry)
        throw Tr::Exception(SFacadeRuleIndexOutOfBounds);
    return entry;
}

TVarOrNumber QXHighLevel::translateToVarOrNumber(int isVariable, int value) {
    return TVarOrNumber(isVariable ? TVarOrNumber::Variable : TVarOrNumber::Number, value);
}

void QXHighLevel::setRuleAssigment(int preset, int translator, int rule, int targetFlag, int target, int valueFlag,
                                   int value) {
    facadeEditRule(preset, translator, rule, [&](TTransStepMathEntry& entry) {
        entry.SetOp(smAssign);
        entry.SetOperand(0, translateToVarOrNumber(targetFlag, target));
        entry.SetOperand(1, translateToVarOrNumber(valueFlag, value));
        entry.SetComp(scNone);
    });
}

void QXHighLevel::setRuleExpression(int preset, int translator, int rule, int targetFlag, int target, int firstFlag,
                                    int first, int secondFlag, int second, int operation) {
    facadeEditRule(preset, translator, rule, [&](TTransStepMathEntry& entry) {
        entry.SetOperand(0, translateToVarOrNumber(targetFlag, target));
        entry.SetOperand(1, translateToVarOrNumber(firstFlag, first));
        entry.SetOperand(2, translateToVarOrNumber(secondFlag, second));
        if (operation >= 1 && operation <= 10)  // the arithmetic operations only
            entry.SetOp(operation);
        entry.SetComp(scNone);
    });
}

void QXHighLevel::setRuleJump(int preset, int translator, int rule, const VString& label) {
    facadeEditRule(preset, translator, rule, [&](TTransStepMathEntry& entry) {
        entry.SetOp(smGoto);
        entry.SetText(label);
        entry.SetComp(scNone);
    });
}

void QXHighLevel::setRuleLabel(int preset, int translator, int rule, const VString& label) {
    facadeEditRule(preset, translator, rule, [&](TTransStepMathEntry& entry) {
        entry.SetOp(smLabel);
        entry.SetText(label);
        entry.SetComp(scNone);
    });
}

void QXHighLevel::setRuleExitAndExecute(int preset, int translator, int rule) {
    facadeEditRule(preset, translator, rule, [&](TTransStepMathEntry& entry) {
        entry.SetOp(smExecute);
        entry.SetComp(scNone);
    });
}

void QXHighLevel::setRuleExitAndIgnore(int preset, int translator, int rule) {
    facadeEditRule(preset, translator, rule, [&](TTransStepMathEntry& entry) {
        entry.SetOp(smDontExecute);
        entry.SetComp(scNone);
    });
}

void QXHighLevel::setRuleConditional(int preset, int translator, int rule, int comparison, int operation, int leftFlag,
                                     int left, int rightFlag, int right, int targetFlag, int target, int firstFlag,
                                     int first, int secondFlag, int second, const VString& text) {
    facadeEditRule(preset, translator, rule, [&](TTransStepMathEntry& entry) {
        entry.SetComparand(0, translateToVarOrNumber(leftFlag, left));
        entry.SetComparand(1, translateToVarOrNumber(rightFlag, right));
        entry.SetComp(comparison);
        entry.SetOp(operation);
        entry.SetOperand(0, translateToVarOrNumber(targetFlag, target));
        entry.SetOperand(1, translateToVarOrNumber(firstFlag, first));
        entry.SetOperand(2, translateToVarOrNumber(secondFlag, second));
        entry.SetText(text);
    });
}

TTransStepMathEntry* QXHighLevel::getRule(int preset, int translator, int rule) {
    bool hasRules = false;
    TTransStepMathEntry* entry = nullptr;
    const bool found = jniReadTranslator(preset, translator, [&](TTransMsg& msg) {
        if (TTransStepMath* rules = msg.GetStepMath()) {
            hasRules = true;
            entry = rules->GetEntry(rule);
        }
    });
    if (!found)
        throw Tr::Exception(VString::format(
            "internal error: translator with index '%d' in preset with index '%d' not found [getRule]", translator,
            preset));
    if (!hasRules)
        throw Tr::Exception(VString::format(
            "internal error: No rules in this translator with index '%d' in preset with index '%d' [getRule]",
            translator, preset));
    return entry;
}

void QXHighLevel::getGoTos(int preset, int translator, VStringList& out) {
    facadeReadRules(preset, translator, [&](TTransStepMath* rules) {
        for (int i = 0; rules && i < rules->GetCount(); ++i) {
            const TTransStepMathEntry* entry = rules->GetEntry(i);
            if (entry->GetOp() != smGoto && entry->GetOp() != smLabel)
                continue;
            const VString& name = entry->GetText();
            if (name.isNotEmpty() && out.indexOf(name) < 0)
                out.add(name);
        }
    });
    out.sort(1);
}

void QXHighLevel::deleteRule(int preset, int translator, int rule) {
    facadeEditRules(preset, translator, [&](TTransStepMath& rules) { rules.Delete(rule); });
}

void QXHighLevel::moveRule(int preset, int translator, int rule, int up) {
    facadeEditRules(preset, translator, [&](TTransStepMath& rules) { rules.Move(rule, up ? rule - 1 : rule + 1); });
}

void QXHighLevel::setRuleDescription(int preset, int translator, const VString& text) {
    facadeEditRules(preset, translator, [&](TTransStepMath& rules) { rules.SetName(text); });
}

VString QXHighLevel::getRuleDescription(int preset, int translator) {
    VString description;
    facadeReadRules(preset, translator, [&](TTransStepMath* rules) {
        if (rules)
            description = rules->GetName();
    });
    return description;
}

void QXHighLevel::setEngineEnabled(int enabled) {
    if (const FacadeParamsHold hold; TGlobalTranslateParams* params = hold.get())
        params->setEnabled(enabled ? 1 : 0);
    if (enabled) {
        MidiManager::instance()->SetSuspended(0, 1);
    } else {
        facadeStopTimersAndKeys();
    }
}

int QXHighLevel::isEngineEnabled() {
    const FacadeParamsHold hold;
    TGlobalTranslateParams* params = hold.get();
    return params ? params->isEnabled() : 0;
}

void QXHighLevel::panic() {
    if (const FacadeParamsHold hold; TGlobalTranslateParams* params = hold.get())
        params->setEnabled(0);
    facadeStopTimersAndKeys();
    MidiManager* midi = MidiManager::instance();
    for (int channel = 0; channel < 16; ++channel) {
        for (unsigned char controller : {0x78, 0x7B}) {  // All Sound Off, All Notes Off
            const unsigned char bytes[3] = {static_cast<unsigned char>(0xB0 + channel), controller, 0x00};
            midi->sendMessageAllDevs(MIDIMessage(bytes, 3));
        }
    }
    midi->SetSuspended(1, 1);
}

VString QXHighLevel::getFullName() {
    return VString(QXProductFullName).trim();
}

VString QXHighLevel::getFullNameAndVersion() const {
    return (getFullName() + " " + m_version).trim();
}

}  // namespace Tr
