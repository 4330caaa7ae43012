#include "frontend/qx_highlevel.h"

#include "actions/qxa_timer.h"
#include "base/vinifile.h"
#include "engine/TrEngine.h"
#include "frontend/jni_help.h"
#include "input/input_sim.h"
#include "midi/MidiBase.h"
#include "midi/MidiManager.h"
#include "midi/vmidi.h"
#include "model/TrParams.h"
#include "model/TrProject.h"
#include "model/TrVariables.h"
#include "system/Utils.h"
#include "system/exception.h"

namespace Tr {

using Vesk::VString;
using Vesk::VStringList;

const char* const QXProductFullName = "Vesk Zintra Plus";

namespace {

std::atomic<QXHighLevel*> s_highLevel{nullptr};

// The engine-wide parameters, or null without a master or engine.
TGlobalTranslateParams* facadeParams() {
    if (!isQXMasterAllocated())
        return nullptr;
    TTransEngine* engine = GetQXMaster()->getEngine();
    return engine ? engine->GetGlobalParams() : nullptr;
}

// What switching the engine off stops besides the flag: timers and queued keys. (The timer
// manager has no thread to suspend yet; RemoveAll leaves it nothing to run.)
void facadeStopTimersAndKeys() {
    if (TTransTimerManager* timers = GetTransTimerManager())
        timers->RemoveAll();
    KeySimManager::instance()->clearQueue();
}

}  // namespace

TQXMaster* CreateQXMaster() {
    return new TQXMaster;
}

QXHighLevel::QXHighLevel() {
    s_highLevel.store(this);
    VMIDIFactory::instance()->setPublicPortNamePrefix("", "");
    if (TQXMaster* master = GetQXMaster())
        master->setShowMessageHandler(this);
}

QXHighLevel::~QXHighLevel() {
    if (isQXMasterAllocated() && GetQXMaster()->getShowMessageHandler() == this)
        GetQXMaster()->setShowMessageHandler(nullptr);
    QXHighLevel* self = this;
    s_highLevel.compare_exchange_strong(self, nullptr);
}

QXHighLevel* QXHighLevel::instance() {
    QXHighLevel* existing = s_highLevel.load();
    return existing ? existing : new QXHighLevel;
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

void QXHighLevel::close() {
    if (isQXMasterAllocated())
        GetQXMaster()->Close();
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
    TQXMaster* master = GetQXMaster();
    if (!master)
        return;
    // Catches what the parse throws (a project that fails to load): an exception leaving the
    // listener thread would end the whole process.
    master->ParseCommandlineFromOtherInstance(args);
    // An empty command line asks the front end to come forward: the event queue that carries
    // that request to it (event type 2, first value 1) is posted to here once it exists.
}

void QXHighLevel::onShowMessage(const VString& text, TImportance importance) {
    TGlobalTranslateParams* params = facadeParams();
    if (!params || !params->logLines.load(std::memory_order_relaxed))
        return;
    TQXMaster* master = GetQXMaster();
    if (importance == 0 && !master->isDebug())
        return;
    if (importance == 1 && !master->isVerbose())
        return;
    params->Log(text);
}

int QXHighLevel::saveProject(const VString& fileName) {
    TPresetHandler* project = QXJNIUtil::getProject();
    if (!project)
        return 0;
    TQXMaster* master = GetQXMaster();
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
    TGlobalTranslateParams* params = facadeParams();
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

void QXHighLevel::setEngineEnabled(int enabled) {
    if (TGlobalTranslateParams* params = facadeParams())
        params->setEnabled(enabled ? 1 : 0);
    if (enabled) {
        MidiManager::instance()->SetSuspended(0, 1);
    } else {
        facadeStopTimersAndKeys();
    }
}

int QXHighLevel::isEngineEnabled() {
    TGlobalTranslateParams* params = facadeParams();
    return params ? params->isEnabled() : 0;
}

void QXHighLevel::panic() {
    if (TGlobalTranslateParams* params = facadeParams())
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
