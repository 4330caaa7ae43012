// The AppleScript action, the collector that builds the one script of all AppleScript actions,
// and registration.
#include "actions/qxa_applescript.h"

#include "base/vxml.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrProjectServices.h"
#include "model/TrTransMsg.h"
#include "model/TrVariables.h"
#include "system/Utils.h"
#include "system/masterlink.h"

using Vesk::VString;
using Vesk::VXmlElement;

namespace Tr {

namespace {

const VString AppleScriptMagic("ApSc");
const VString XML_TAG_AS("AppleScript");
const VString XML_TAG_AS_SCRIPT("Script");
const VString XML_TAG_AS_NAME("Name");
const VString XML_TAG_AS_PARAMS("Params");
const VString XML_TAG_AS_DESCRIPTION("Description");

// The two support handlers at the head of the collected script: they let every handler read and
// write the engine's variables through the application's scripting commands.
const VString AS_InternalSupportHandlers(
    "on setVariable(varName, val)\n"
    "\ttell application \"__APPLICATION_NAME__\"\n"
    "\t\tset variable varName value val\n"
    "\tend tell\n"
    "end setVariable\n"
    "\n"
    "on getVariable(varName)\n"
    "\ttell application \"__APPLICATION_NAME__\"\n"
    "\t\treturn get variable varName\n"
    "\tend tell\n"
    "end getVariable\n"
    "\n");

// The longest display text taken from a field, in bytes.
constexpr int asDisplayBytes = 50;

// At most max bytes of text, cut before a character rather than inside one: the display text
// goes to the front end as UTF-8, where half a character is an invalid text.
VString asLeadingBytes(const VString& text, int max)
{
    if (text.length() <= max)
        return text;
    int cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

// CR LF and lone CR become LF.
VString asNormaliseLineEnds(const VString& text)
{
    return text.replaceAll(VString("\r\n"), VString("\n")).replaceAll(VString("\r"), VString("\n"));
}

bool isAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Tells the collector when the master closes, so that no rebuild reads the master's project
// while the master deletes its engine.
class AppleScriptMasterGate : public QXMasterListener {
public:
    void listen()
    {
        if (!m_listening.exchange(true))
            TQXMaster::AddListener(this);
    }
    void QXMaster_closing() override { appleScriptCollector.masterClosing(); }
    void QXMaster_closed() override { appleScriptCollector.masterClosed(); }

private:
    std::atomic<bool> m_listening{false};
};

AppleScriptMasterGate& appleScriptMasterGate = *new AppleScriptMasterGate;

}  // namespace

AppleScriptCollector& appleScriptCollector = *new AppleScriptCollector;

// ---- The collector ----

AppleScriptCollector::AppleScriptCollector()
    : m_timer(this, AppleScriptAction::RefreshDelayMs, 0, VString(TimerName), 0)
{
}

AppleScriptCollector::~AppleScriptCollector()
{
    m_timer.stop(1);
    delete m_manager.load();
}

AppleScriptManager* AppleScriptCollector::getManager()
{
    Vesk::VLockHolder hold(m_scriptLock);
    AppleScriptManager* manager = m_manager.load();
    if (manager == nullptr) {
        manager = new AppleScriptManager;
        m_manager.store(manager);
    }
    return manager;
}

void AppleScriptCollector::markChanged()
{
    m_dirty.store(1);
    m_refreshRequests.fetch_add(1);
    if (m_hold.load() == 0)
        m_timer.start();
}

void AppleScriptCollector::addAction(AppleScriptAction* action)
{
    Vesk::VLockHolder hold(m_listLock);
    if (m_actions.indexOf(action) < 0)
        m_actions.add(action);
}

void AppleScriptCollector::removeAction(AppleScriptAction* action)
{
    Vesk::VLockHolder hold(m_listLock);
    m_actions.remove(action);
}

int AppleScriptCollector::getActionCountForTesting() const
{
    Vesk::VLockHolder hold(m_listLock);
    return m_actions.getCount();
}

VString AppleScriptCollector::getCollectedScriptForTesting() const
{
    Vesk::VLockHolder hold(m_listLock);
    return m_lastScript;
}

void AppleScriptCollector::masterClosing()
{
    std::lock_guard<std::mutex> hold(m_masterMutex);
    m_masterClosing = true;
}

void AppleScriptCollector::masterClosed()
{
    std::lock_guard<std::mutex> hold(m_masterMutex);
    m_masterClosing = false;
}

TPresetHandler* AppleScriptCollector::masterProject()
{
    // Never makes a master: the refresh timer may fire while the master goes.
    TQXMaster* master = findQXMaster();
    if (master == nullptr || master->isClosed())
        return nullptr;
    TTransEngine* engine = master->getEngine();
    return engine ? engine->GetPresetHandler() : nullptr;
}

void AppleScriptCollector::refreshImpl()
{
    appleScriptMasterGate.listen();
    VString error;
    {
        std::lock_guard<std::mutex> master(m_masterMutex);
        // A closing master is deleting its engine and project: the script is built once it
        // has closed, from the next change or run on.
        if (m_masterClosing)
            return;
        TPresetHandler* project = masterProject();
        // The actions' handler names follow their translators' positions in this project: read
        // them while no structural edit can move them. A preset not listed in it adds no handler.
        TStructureReadLock structure(project);
        Vesk::VLockHolder list(m_listLock);
        if (m_dirty.exchange(0) == 0)
            return;
        const VString global = project ? project->getAppleScript() : VString();
        VString text;
        text.setCapacity(AS_InternalSupportHandlers.length() + 200 * m_actions.getCount() + global.length() + 10);
        text += AS_InternalSupportHandlers;
        if (global.isNotEmpty()) {
            text += global;
            text += "\n\n";
        }
        for (int i = 0; i < m_actions.getCount(); ++i)
            text += m_actions[i]->collectHandler(project);
        const VString application = Vesk::getCurrentApplicationPath().extractFileNameWithoutExtension();
        text = text.replaceAll(VString(ApplicationNamePlaceholder), application);
        m_lastScript = text;
        Vesk::VLockHolder script(m_scriptLock);
        error = getManager()->setScript(text);
    }
    // Shown without any lock held: the master's message handler is the front end's code.
    if (error.isNotEmpty())
        MasterAccess::showMessage(error, 2);
    // Counted once the rebuild is complete, its error included, so whoever waits for the
    // count sees the message too.
    m_rebuilds.fetch_add(1);
}

void AppleScriptCollector::onTimer(Vesk::VTimer*)
{
    refreshImpl();
}

VString AppleScriptCollector::executeEvent(AppleScriptEvent event, const Vesk::VList<int>& arguments)
{
    Vesk::VLockHolder hold(m_scriptLock);
    return getManager()->executeEvent(event, arguments);
}

AppleScriptEvent AppleScriptCollector::createEvent(const VString& handlerName)
{
    Vesk::VLockHolder hold(m_scriptLock);
    return getManager()->createEvent(handlerName);
}

void AppleScriptCollector::releaseEvent(AppleScriptEvent event)
{
    if (event == nullptr)
        return;
    Vesk::VLockHolder hold(m_scriptLock);
    getManager()->releaseEvent(event);
}

// ---- The action: life ----

AppleScriptAction::AppleScriptAction(int incoming, const VString& script) : TTransAction(incoming), m_script(script) {}

AppleScriptAction::~AppleScriptAction()
{
    // A translator takes its actions out before deleting them; one deleted while still owned
    // must not stay in the collector's list as a dangling pointer.
    if (getOwner() != nullptr && !isIncoming()) {
        appleScriptCollector.removeAction(this);
        appleScriptCollector.markChanged();
    }
    Vesk::VLockHolder hold(m_lock);
    releaseEventLocked();
}

TTransAction* AppleScriptAction::CreateProc(int incoming)
{
    return new AppleScriptAction(incoming, VString());
}

void AppleScriptAction::addedToTranslator()
{
    if (!isIncoming())
        appleScriptCollector.addAction(this);
    appleScriptCollector.markChanged();
}

void AppleScriptAction::removedFromTranslator()
{
    if (!isIncoming())
        appleScriptCollector.removeAction(this);
    appleScriptCollector.markChanged();
}

// ---- Fields ----

VString AppleScriptAction::getScript() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_script;
}

VString AppleScriptAction::getScriptName() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_scriptName;
}

VString AppleScriptAction::getParams() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_paramText;
}

VString AppleScriptAction::getDescription() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_description;
}

int AppleScriptAction::getParamVariableCount() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_paramVariables.getCount();
}

int AppleScriptAction::getParamVariable(int index) const
{
    Vesk::VLockHolder hold(m_lock);
    return index >= 0 && index < m_paramVariables.getCount() ? m_paramVariables[index] : -1;
}

bool AppleScriptAction::hasPreparedEvent() const
{
    Vesk::VLockHolder hold(m_lock);
    return m_event != nullptr;
}

void AppleScriptAction::releaseEventLocked()
{
    ++m_eventGeneration;
    if (m_event != nullptr) {
        appleScriptCollector.releaseEvent(m_event);
        m_event = nullptr;
    }
}

void AppleScriptAction::releaseEvent()
{
    Vesk::VLockHolder hold(m_lock);
    releaseEventLocked();
}

void AppleScriptAction::changedLocked()
{
    releaseEventLocked();
    appleScriptCollector.markChanged();
}

void AppleScriptAction::setScript(const VString& text)
{
    const VString normalised = asNormaliseLineEnds(text);
    Vesk::VLockHolder hold(m_lock);
    m_script = normalised;
    changedLocked();
}

VString AppleScriptAction::setScriptName(const VString& name)
{
    const VString trimmed = name.trim();
    {
        Vesk::VLockHolder hold(m_lock);
        m_scriptName = trimmed;
        changedLocked();
    }
    if (trimmed.isEmpty())
        return VString();
    if (trimmed[0] >= '0' && trimmed[0] <= '9')
        return VString("cannot start a function name with a number");
    for (int i = 0; i < trimmed.length(); ++i) {
        if (!isAsciiLetterOrDigit(trimmed[i]) && trimmed[i] != '_')
            return VString("invalid character in function name");
    }
    return VString();
}

VString AppleScriptAction::setParams(const VString& text)
{
    const VString trimmed = text.trim();
    VString messages;
    Vesk::VList<int> variables;
    if (trimmed.isNotEmpty()) {
        bool emptyReported = false;
        int start = 0;
        while (true) {
            const int comma = trimmed.indexOfAtOffset(VString(","), start);
            const VString piece = trimmed.substr(start, comma < 0 ? -1 : comma - start).trim();
            if (piece.isEmpty()) {
                if (!emptyReported)
                    messages += "No variable name given.";
                emptyReported = true;
            } else {
                const int index = TVariables_getIndex(piece);
                if (index < 0)
                    messages += "'" + piece + "' is not a valid variable.";
                else
                    variables.add(index);
            }
            if (comma < 0)
                break;
            start = comma + 1;
        }
    }
    Vesk::VLockHolder hold(m_lock);
    m_paramVariables.clear();
    m_arguments.clear();
    if (messages.isEmpty()) {
        m_paramText = trimmed;
        for (int i = 0; i < variables.getCount(); ++i) {
            m_paramVariables.add(variables[i]);
            m_arguments.add(0);
        }
    } else {
        m_paramText = VString();
    }
    changedLocked();
    return messages;
}

void AppleScriptAction::setDescription(const VString& text)
{
    Vesk::VLockHolder hold(m_lock);
    m_description = text;
}

VString AppleScriptAction::functionNameLocked(TPresetHandler* project) const
{
    if (m_scriptName.isNotEmpty())
        return m_scriptName;
    TTransMsg* translator = getOwner();
    if (translator == nullptr)
        return VString();
    TTransList* preset = translator->getOwner();
    if (preset == nullptr)
        return "Action_ID_" + VString::fromInt(translator->GetId());
    // The preset is looked up by address in the locked project before it is touched. One that
    // has left the project may live on, pinned by a running action, with its translators and
    // so its actions still listed; it is freed by its last unpin outside any lock, so only a
    // preset still listed is sure to stay alive while the lock is held. It has no handler:
    // named by its index, -1, the handler would not compile, and every action would fail
    // until the preset went.
    const int presetIndex = project ? project->indexOf(preset) : -1;
    if (presetIndex < 0)
        return VString();
    return "Action_" + VString::fromInt(presetIndex) + "_" + VString::fromInt(preset->indexOf(translator));
}

VString AppleScriptAction::getFunctionName() const
{
    // Positions are read while no structural edit can move them; the structure lock comes
    // before this action's lock.
    TPresetHandler* project = getOwnerProject();
    TStructureReadLock structure(project);
    Vesk::VLockHolder hold(m_lock);
    return functionNameLocked(project);
}

VString AppleScriptAction::collectHandler(TPresetHandler* project) const
{
    Vesk::VLockHolder hold(m_lock);
    const VString name = functionNameLocked(project);
    if (name.isEmpty())
        return VString();
    return "on " + name + "(" + m_paramText + ")\n" + m_script + "\n\nend " + name + "\n\n";
}

// ---- Running ----

int AppleScriptAction::execute(_TOutgoingActionParams& params)
{
    AppleScriptCollector& collector = appleScriptCollector;
    // Rebuilt before this action's lock is taken: the rebuild takes the actions' locks after
    // the collector's list lock.
    if (collector.isChanged() && !collector.isHeld())
        collector.refreshImpl();

    VString error;
    VString description;
    while (true) {
        bool prepared;
        unsigned generation;
        {
            Vesk::VLockHolder hold(m_lock);
            prepared = m_event != nullptr;
            generation = m_eventGeneration;
        }
        // The handler name follows the translator's position: worked out under the project's
        // structure lock, which comes before this action's lock.
        VString name;
        if (!prepared)
            name = getFunctionName();
        Vesk::VLockHolder hold(m_lock);
        if (m_event == nullptr) {
            // The name changed while it was worked out: work it out again.
            if (generation != m_eventGeneration)
                continue;
            m_event = collector.createEvent(name);
        }
        if (m_paramVariables.getCount() == m_arguments.getCount()) {
            const TGlobalVariables* globals = params.globalParams ? &params.globalParams->globals : nullptr;
            for (int i = 0; i < m_paramVariables.getCount(); ++i)
                m_arguments[i] = GetVariable(m_paramVariables[i], params.locals, globals);
        }
        error = collector.executeEvent(m_event, m_arguments);
        description = m_description;
        break;
    }
    if (params.globalParams && params.globalParams->logOutgoing.load(std::memory_order_relaxed)) {
        VString line;
        if (error.isEmpty()) {
            line = "AppleScript";
            if (description.isNotEmpty())
                line += ": " + description;
        } else {
            line = "ERROR executing AppleScript: " + error;
        }
        params.globalParams->LogOut(line, ttAppleScript, params, 0);
    }
    return error.isEmpty() ? 1 : 0;
}

// ---- Copies and texts ----

void AppleScriptAction::assignImpl(TTransAction& other)
{
    auto* source = dynamic_cast<AppleScriptAction*>(&other);
    if (source == nullptr || source == this)
        return;
    VString script;
    VString name;
    VString description;
    VString params;
    {
        Vesk::VLockHolder hold(source->m_lock);
        script = source->m_script;
        name = source->m_scriptName;
        description = source->m_description;
        params = source->m_paramText;
    }
    {
        Vesk::VLockHolder hold(m_lock);
        m_script = script;
        m_scriptName = name;
        m_description = description;
    }
    setParams(params);
}

TTransAction* AppleScriptAction::cloneImpl()
{
    // Copied field by field, not through the setters: a copy is in no translator, so in no
    // collected script, and marking the script changed would have it compiled anew (its
    // handlers' state lost) for every copy the dispatcher runs.
    auto* copy = new AppleScriptAction(getDirection(), VString());
    Vesk::VLockHolder hold(m_lock);
    copy->m_script = m_script;
    copy->m_scriptName = m_scriptName;
    copy->m_description = m_description;
    copy->m_paramText = m_paramText;
    for (int i = 0; i < m_paramVariables.getCount(); ++i) {
        copy->m_paramVariables.add(m_paramVariables[i]);
        copy->m_arguments.add(0);
    }
    return copy;
}

VString AppleScriptAction::getDisplayTextImpl()
{
    VString description;
    VString name;
    VString script;
    {
        Vesk::VLockHolder hold(m_lock);
        description = m_description;
        name = m_scriptName;
        script = m_script;
    }
    VString text("AppleScript: ");
    if (description.trim().isNotEmpty())
        return text + asLeadingBytes(description, asDisplayBytes);
    if (name.trim().isNotEmpty())
        return text + asLeadingBytes(name, asDisplayBytes);
    VString firstLine = script.trim();
    const int lineEnd = firstLine.indexOf('\n');
    if (lineEnd >= 0)
        firstLine = firstLine.substr(0, lineEnd);
    if (firstLine.isNotEmpty())
        return text + asLeadingBytes(firstLine, asDisplayBytes);
    return text + "(empty)";
}

int AppleScriptAction::xmlSaveImpl(VXmlElement& element)
{
    element.setAttribute("Action", XML_TAG_AS);
    Vesk::VLockHolder hold(m_lock);
    element.addStringTag(XML_TAG_AS_SCRIPT, m_script, 1);
    element.addStringTag(XML_TAG_AS_NAME, m_scriptName, 0);
    element.addStringTag(XML_TAG_AS_PARAMS, m_paramText, 0);
    element.addStringTag(XML_TAG_AS_DESCRIPTION, m_description, 0);
    return 1;
}

int AppleScriptAction::xmlLoadImpl(const VXmlElement& element, TranslatorLoadParams& params)
{
    VString script;
    VString name;
    VString paramText;
    VString description;
    for (int i = 0; i < element.getNumChildElements(); ++i) {
        const VXmlElement* child = element.getChildElement(i);
        if (child == nullptr || child->isTextElement())
            continue;
        const VString& tag = child->getTagName();
        if (tag.equalsIgnoreCase(XML_TAG_AS_SCRIPT))
            script = child->getAllSubText();
        else if (tag.equalsIgnoreCase(XML_TAG_AS_NAME))
            name = child->getAllSubText();
        else if (tag.equalsIgnoreCase(XML_TAG_AS_PARAMS))
            paramText = child->getAllSubText();
        else if (tag.equalsIgnoreCase(XML_TAG_AS_DESCRIPTION))
            description = child->getAllSubText();
        else
            params.infos("AppleScript Action: ignored tag: %s", tag.c_str());
    }
    {
        // Name and script as read: a stored file keeps what it holds, checked or not.
        Vesk::VLockHolder hold(m_lock);
        m_script = script;
        m_scriptName = name;
        m_description = description;
    }
    setParams(paramText);
    return 1;
}

VString AppleScriptAction::exportToStringImpl()
{
    return exportXmlToString(AppleScriptMagic);
}

int AppleScriptAction::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    return importXmlFromString(text, AppleScriptMagic, XML_TAG_AS, params);
}

// ---- The collected script ----

void AppleScriptAction::refreshScripts()
{
    appleScriptCollector.markChanged();
}

bool AppleScriptAction::isScriptChanged()
{
    return appleScriptCollector.isChanged();
}

int AppleScriptAction::getRefreshRequestCount()
{
    return appleScriptCollector.getRefreshRequestCountForTesting();
}

// ---- Registration ----

void RegisterAppleScriptActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    _tagTTransActionDescriptor descriptor{static_cast<int>(sizeof(_tagTTransActionDescriptor)), "ApSc",
                                          &AppleScriptAction::CreateProc, ttAppleScript, 2};
    RegisterTransAction(descriptor);
}

namespace {
// Registers while the library loads.
struct AppleScriptAction_Initializer {
    AppleScriptAction_Initializer() { RegisterAppleScriptActionKind(); }
} appleScriptActionInitializer;

// A project whose AppleScript text changes has its script compiled again. Never freed: a
// project may change while static objects are torn down.
class AppleScriptProjectService : public TProjectServiceListener {
public:
    AppleScriptProjectService() { ProjectServices::addListener(this); }
    void onProjectScriptChanged(TPresetHandler*) override { AppleScriptAction::refreshScripts(); }
};
[[maybe_unused]] AppleScriptProjectService& appleScriptProjectService = *new AppleScriptProjectService();
}  // namespace

}  // namespace Tr
