// The translator: creation from stored texts, the options string, the clipboard and text
// forms, installing actions with the usage counters, matching and triggering.
#include "model/TrTransMsg.h"

#include <climits>
#include <cstring>

#include "base/vstringlist.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "system/errormessages.h"
#include "system/exception.h"
#include "system/vsnapshot.h"

using Vesk::VString;
using Vesk::VStringList;

namespace Tr {

namespace {

// The slot, published as a snapshot so that replacing a handler can wait for the calls already
// in it (the dispatcher thread reports through it while the front end's queue comes and goes).
// Made on first use and never freed: errors may be reported while static objects go.
Vesk::VSnapshot<Vesk::ErrorMessageCallback*>& errorSlot()
{
    static auto* slot = new Vesk::VSnapshot<Vesk::ErrorMessageCallback*>();
    return *slot;
}

// The next translator id; translators are made on the front end's threads and by the loader.
std::atomic<int> IDCounter{0};

// The option tag at pos equals tag (four characters, case-sensitive).
bool tagAt(const VString& text, int pos, const char* tag)
{
    // Compared in place, and the text measured only as far as the tag reaches: a project's load
    // asks this several times per translator, of option texts that may hold long rules.
    if (pos < 0)
        return false;
    const size_t length = std::strlen(tag);
    const size_t end = static_cast<size_t>(pos) + length;
    const char* s = text.c_str();
    return strnlen(s, end) == end && std::memcmp(s + pos, tag, length) == 0;
}

// Whether the rule list written as rules, followed by tail, reads back as the same rules and
// ends where tail begins.
bool rulesEndBefore(const VString& rules, const VString& tail)
{
    TTransStepMath probe;
    TranslatorLoadParams silent(nullptr);
    try {
        return probe.ImportFromString(rules + tail, silent) == rules.length() &&
               probe.ExportToString().equals(rules);
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace

// ---- Global error handler ----

void SetGlobalErrorHandler(Vesk::ErrorMessageCallback* handler)
{
    Vesk::VSnapshot<Vesk::ErrorMessageCallback*>& slot = errorSlot();
    slot.publish(new Vesk::ErrorMessageCallback*(handler));
    // The replaced handler may be destroyed next: the calls already in it finish first.
    slot.waitForReaders();
}

Vesk::ErrorMessageCallback* GetGlobalErrorHandler()
{
    Vesk::VSnapshot<Vesk::ErrorMessageCallback*>::Reader current(errorSlot());
    return *current;
}

void ErrorMessage(const VString& text)
{
    Vesk::VSnapshot<Vesk::ErrorMessageCallback*>::Reader current(errorSlot());
    if (Vesk::ErrorMessageCallback* handler = *current)
        handler->onMessage(Vesk::EMT_ERROR, text);
}

// ---- Construction ----

TTransMsg::TTransMsg() = default;

TTransMsg::~TTransMsg()
{
    FreeObjects(0);
    freeRetiredOutActions();
}

void TTransMsg::freeRetiredOutActions()
{
    if (m_retiredOutActions == nullptr)
        return;
    for (int i = 0; i < m_retiredOutActions->getCount(); ++i) {
        TTransAction* action = (*m_retiredOutActions)[i];
        action->setOwner(nullptr);
        delete action;
    }
    delete m_retiredOutActions;
    m_retiredOutActions = nullptr;
}

void TTransMsg::MakeDefaultOptions()
{
    m_passThrough = 0;
    m_stop = 0;
    m_active = 1;
    m_unparsedOptions = VString();
    m_id = IDCounter.fetch_add(1, std::memory_order_relaxed);
}

void TTransMsg::CreateEmpty(const VString& name)
{
    MakeDefaultOptions();
    m_name = name;
}

void TTransMsg::CreateOptionErrors(const VString& incoming, const VString& outgoing, const VString& options,
                                   TranslatorLoadParams& params)
{
    MakeDefaultOptions();
    SetupFromExportedStrings(incoming, outgoing, params);
    if (options.isNotEmpty())
        ImportOptions(options, params);
}

void TTransMsg::Create(const VString& incoming, const VString& outgoing)
{
    TranslatorLoadParams params(nullptr);
    CreateOptionErrors(incoming, outgoing, VString(), params);
}

void TTransMsg::CreateOption(const VString& incoming, const VString& outgoing, const VString& options)
{
    TranslatorLoadParams params(nullptr);
    CreateOptionErrors(incoming, outgoing, options, params);
}

void TTransMsg::SetupFromExportedStrings(VString incoming, VString outgoing, TranslatorLoadParams& params)
{
    FreeObjects(0);

    // A created action whose kind cannot serve on that side counts as not created.
    auto create = [](const VString& text, int incomingSide) -> TTransAction* {
        if (text.isEmpty())
            return nullptr;
        TTransAction* action = CreateTransAction(text, incomingSide);
        if (action && (action->getProperties() & (incomingSide ? 1 : 2)) == 0) {
            delete action;
            action = nullptr;
        }
        return action;
    };
    TTransAction* in = create(incoming, 1);
    TTransAction* out = create(outgoing, 0);

    params.actionPart = 0;
    // Only an exception raised while an action reads its text is that action's failure; the
    // count an importer returns is not looked at.
    auto read = [&params](TTransAction* action, const VString& text) {
        try {
            action->importFromString(text, params);
            return true;
        } catch (const Exception&) {
            return false;
        }
    };
    bool inRead = false;
    if (in) {
        params.incoming = true;
        SetInActionDirect(in, rtDrop, 0);
        inRead = read(in, incoming);
    }
    bool outRead = false;
    if (out) {
        params.incoming = false;
        SetOutActionDirect(out, rtDrop, 0);
        outRead = read(out, outgoing);
    }

    TTransAction* inResult = m_inAction;
    if (!inRead && incoming.isNotEmpty()) {
        params.incoming = true;
        params.warnings(SFIncomingNotSupported, incoming.substr(0, 4).c_str());
        inResult = new TTransUnknownAction(1, incoming);
        inResult->init();
    }
    TTransAction* outResult = m_outAction;
    if (!outRead && outgoing.isNotEmpty()) {
        params.incoming = false;
        params.warnings(SFOutgoingNotSupported, outgoing.substr(0, 4).c_str());
        outResult = new TTransUnknownAction(0, outgoing);
        outResult->init();
    }
    params.actionPart = -1;
    SetInActionDirect(inResult, rtDrop, 0);
    SetOutActionDirect(outResult, rtDrop, 0);
}

void TTransMsg::ImportOptions(VString options, TranslatorLoadParams& params)
{
    MakeDefaultOptions();
    const int length = options.length();
    int pos = 0;
    int fieldStart = 0;

    // Reading stops at the first unreadable field; it and everything after it are kept.
    auto corrupt = [&](int at) {
        const VString rest = options.substr(at);
        params.warnings(SFCorruptOptionsString, rest.c_str());
        m_unparsedOptions = rest;
    };

    try {
        while (pos < length) {
            fieldStart = pos;
            if (length - pos <= 4)
                return corrupt(pos);
            const int start = pos;
            // More than four bytes remain: a field's tag is compared in place, without measuring
            // the text up to it again.
            const char* field = options.c_str() + start;
            auto fieldIs = [field](const char* tag) { return std::memcmp(field, tag, 4) == 0; };
            int* flag = fieldIs(ActiveMagic)           ? &m_active
                        : fieldIs(StopProcMagic)       ? &m_stop
                        : fieldIs(OutputOriginalMagic) ? &m_passThrough
                                                       : nullptr;
            if (flag) {
                if (length - start < 6) {
                    *flag = 0;
                    return corrupt(start);
                }
                // Two hexadecimal digits, as written, read in place; anything else (blanks,
                // one digit) as parseHex reads it.
                const char* digits = field + 4;
                const int high = VString::parseHexChar(digits[0]);
                const int low = high >= 0 ? VString::parseHexChar(digits[1]) : -1;
                unsigned int value = 0;
                if (low >= 0)
                    *flag = high > 0 || low > 0 ? 1 : 0;
                else
                    *flag = options.parseHex(value, start + 4, 2) && value > 0 ? 1 : 0;
                pos = start + 6;
            } else if (fieldIs(StepMathMagic)) {
                if (m_rules == nullptr)
                    m_rules = new TTransStepMath();
                params.actionPart = -1;
                const int taken = m_rules->ImportFromString(options.substr(start), params);
                params.ruleIndex = -1;
                if (taken <= 0) {
                    // Kept whole, tag included, and the rules read before the failure dropped:
                    // reading on after the tag would keep the tail without its tag and save the
                    // half-read rules in front of it, so the list could never load again.
                    delete m_rules;
                    m_rules = nullptr;
                    return corrupt(start);
                }
                pos = start + taken;
            } else if (fieldIs(DelayMagic)) {
                if (length - start < 12)
                    return corrupt(start);
                if (m_outAction == nullptr) {
                    params.warning(VString(SDelayWithoutOutgoing));
                    m_unparsedOptions = options.substr(start);
                    return;
                }
                const int taken = parseVarOrNumber(options, start + 5, m_outAction->getDelayValue(), true);
                if (taken == 0)
                    return corrupt(start);
                const int unitAt = start + 4 + taken;
                if (length - unitAt < 2)
                    return corrupt(start);
                if (tagAt(options, unitAt, ":Seconds")) {
                    m_outAction->setDelayUnit(duSeconds);
                    pos = unitAt + 8;
                } else if (tagAt(options, unitAt, ":Millis")) {
                    m_outAction->setDelayUnit(duMillis);
                    pos = unitAt + 7;
                } else {
                    return corrupt(start);
                }
            } else {
                return corrupt(start);
            }
        }
    } catch (const Exception& e) {
        const VString rest = options.substr(fieldStart);
        if (e.what()[0] != 0)
            params.errors(SFCorruptOptionsString, e.what());
        else
            params.warnings(SFCorruptOptionsString, rest.c_str());
        m_unparsedOptions = rest;
    }
}

bool TTransMsg::ImportFromStrings(const VStringList& lines, int& index, TranslatorLoadParams& params)
{
    static const char* const keys[4] = {"Name=", "Incoming=", "Outgoing=", "Options="};
    static const int keyLengths[4] = {5, 9, 9, 8};
    VString values[4];
    int matches = 0;
    for (int i = index; i < index + 4; ++i) {
        if (i < 0 || i >= lines.getCount())
            continue;
        const VString& line = lines[i];
        for (int k = 0; k < 4; ++k) {
            if (line.startsWith(keys[k])) {
                values[k] = line.substr(keyLengths[k]);
                ++matches;
                break;
            }
        }
    }
    index += 4;
    if (matches != 4)
        return false;
    MakeDefaultOptions();
    SetupFromExportedStrings(values[1], values[2], params);
    ImportOptions(values[3], params);
    m_name = values[0];
    return true;
}

TTransMsg* TTransMsg::Clone()
{
    auto* copy = new TTransMsg();
    copy->MakeDefaultOptions();
    copy->m_name = m_name;
    copy->Assign(this, 0);
    return copy;
}

void TTransMsg::Assign(TTransMsg* other, int notify)
{
    if (other == this)
        return;
    if (other == nullptr) {
        m_passThrough = 0;
        m_stop = 0;
        m_active = 1;
        FreeObjects(0);
    } else {
        SetOwner(other->getOwner());
        m_passThrough = other->m_passThrough;
        m_stop = other->m_stop;
        m_active = other->m_active;
        if (other->m_inAction != m_inAction)
            SetInActionDirect(other->m_inAction ? other->m_inAction->clone() : nullptr, rtDrop, 0);
        if (other->m_outAction != m_outAction)
            SetOutActionDirect(other->m_outAction ? other->m_outAction->clone() : nullptr, rtDrop, 0);
        SetStepMath(other->m_rules);
    }
    if (notify)
        notifyActionChange();
}

// ---- Text forms ----

VString TTransMsg::GetOptionsExportString()
{
    VString text;
    text += ActiveMagic;
    text += m_active ? "01" : "00";
    text += StopProcMagic;
    text += m_stop ? "01" : "00";
    text += OutputOriginalMagic;
    text += m_passThrough ? "01" : "00";
    if (m_outAction && m_outAction->getDelayUnit() != duNone && m_outAction->getActionType() != ttNone) {
        text += DelayMagic;
        text += m_outAction->getDelayValue().toString();
        text += m_outAction->getDelayUnit() == duSeconds ? ":Seconds" : ":Millis";
    }
    if (m_rules && m_rules->GetCount() > 0) {
        const VString rules = m_rules->ExportToString();
        text += rules;
        // The tail may have stood after other fields when it was read; right after the rules
        // it could run into the last rule (a tail "0" after "qq=1" reads as "qq=10"). Then the
        // stop field, which no rule absorbs, is written once more between them.
        if (m_unparsedOptions.isNotEmpty() && !rulesEndBefore(rules, m_unparsedOptions)) {
            text += StopProcMagic;
            text += m_stop ? "01" : "00";
        }
    }
    text += m_unparsedOptions;
    return text;
}

VString TTransMsg::GetInExportString()
{
    return m_inAction ? m_inAction->exportToString() : VString();
}

VString TTransMsg::GetOutExportString()
{
    return m_outAction ? m_outAction->exportToString() : VString();
}

void TTransMsg::ExportToStrings(VStringList& lines)
{
    lines.add("Name=" + m_name);
    lines.add("Incoming=" + GetInExportString());
    lines.add("Outgoing=" + GetOutExportString());
    lines.add("Options=" + GetOptionsExportString());
}

void TTransMsg::ExportAsText(VStringList& lines, int translatorNumber, int presetNumber)
{
    if (lines.getCount() > 0)
        lines.add(VString());
    const char mark = m_active ? 'x' : ' ';
    if (translatorNumber < 0)
        lines.add(VString::format("[%c] Translator: %s", mark, m_name.c_str()));
    else if (presetNumber < 0)
        lines.add(VString::format("[%c] Translator %d: %s", mark, translatorNumber, m_name.c_str()));
    else
        lines.add(VString::format("[%c] Translator %d.%d: %s", mark, presetNumber, translatorNumber, m_name.c_str()));
    const VString options = GetOptionsDisplayString(0, 0).trim();
    if (options.isNotEmpty())
        lines.add("Options: " + options);
    const VString in = GetInDisplayString().trim();
    if (in.isEmpty())
        return;
    lines.add("Incoming: " + in);
    if (m_rules && m_rules->GetCount() > 0)
        m_rules->DisplayToStrings(lines, 1, VString());
    lines.add("Outgoing: " + GetOutDisplayString());
}

// ---- Actions and rules ----

void TTransMsg::setActionDirect(int incoming, TTransAction* action, Retain retain, int notify)
{
    TTransAction*& slot = incoming ? m_inAction : m_outAction;
    if (action != slot) {
        TTransAction* old = slot;
        if (retain == rtRetain && old)
            old->assignCommonParamsTo(action, acpIfNoDelay);
        // The new action is in place before the old one goes, so the slot never points at a
        // deleted action.
        slot = action;
        if (old) {
            if (getOwner())
                getOwner()->addActionTypeUsage(incoming, old->getActionType(), -1);
            if (!incoming && m_refCount.load(std::memory_order_acquire) > 0) {
                // A queued run may be executing it right now outside the structure lock (the
                // dispatcher runs set-up changing actions so): it stays until no run holds us.
                if (m_retiredOutActions == nullptr)
                    m_retiredOutActions = new Vesk::VList<TTransAction*>();
                m_retiredOutActions->add(old);
            } else {
                old->setOwner(nullptr);
                delete old;
            }
        }
        // No queued run holds the translator (any more): nothing kept is in use.
        if (m_refCount.load(std::memory_order_acquire) <= 0)
            freeRetiredOutActions();
        if (action && getOwner()) {
            const int before = getOwner()->addActionTypeUsage(incoming, action->getActionType(), 1);
            if (before == 0 && getOwner()->getOwner())
                getOwner()->getOwner()->actionTypeUsageHasChanged();
        }
    }
    if (action)
        action->setOwner(this);
    if (notify)
        notifyActionChange();
}

void TTransMsg::SetInActionDirect(TTransAction* action, Retain retain, int notify)
{
    setActionDirect(1, action, retain, notify);
}

void TTransMsg::SetOutActionDirect(TTransAction* action, Retain retain, int notify)
{
    setActionDirect(0, action, retain, notify);
}

void TTransMsg::SetActionDirect(TTransAction* action, Retain retain, int notify)
{
    if (action == nullptr)
        return;
    setActionDirect(action->isIncoming() ? 1 : 0, action, retain, notify);
}

void TTransMsg::SetInAction(TTransAction* action, int notify)
{
    if (action != m_inAction)
        SetInActionDirect(action ? action->clone() : nullptr, rtDrop, notify);
}

void TTransMsg::SetOutAction(TTransAction* action, int notify)
{
    if (action != m_outAction)
        SetOutActionDirect(action ? action->clone() : nullptr, rtDrop, notify);
}

void TTransMsg::FreeInAction(int notify)
{
    setActionDirect(1, nullptr, rtDrop, notify);
}

void TTransMsg::FreeOutAction(int notify)
{
    setActionDirect(0, nullptr, rtDrop, notify);
}

void TTransMsg::FreeObjects(int notify)
{
    delete m_rules;
    m_rules = nullptr;
    FreeInAction(0);
    FreeOutAction(0);
    if (notify)
        notifyActionChange();
}

void TTransMsg::fireNotification()
{
    notifyActionChange();
}

void TTransMsg::notifyActionChange()
{
    TPresetHandler* project = getOwner() ? getOwner()->getOwner() : nullptr;
    if (project && project->getUpdateCount() == 0)
        project->FireTranslatorActionChange(getOwner(), this);
}

void TTransMsg::SetStepMath(const TTransStepMath* rules)
{
    if (rules == nullptr) {
        delete m_rules;
        m_rules = nullptr;
        return;
    }
    if (rules == m_rules)
        return;
    if (m_rules == nullptr)
        m_rules = new TTransStepMath();
    m_rules->Assign(*rules);
}

TTransAction* TTransMsg::GetActionIfType(int incoming, TTransType type) const
{
    TTransAction* action = GetAction(incoming);
    return action && action->getActionType() == type ? action : nullptr;
}

TTransType TTransMsg::GetTransInType() const
{
    return m_inAction ? m_inAction->getActionType() : ttUnknown;
}

TTransType TTransMsg::GetTransOutType() const
{
    return m_outAction ? m_outAction->getActionType() : ttUnknown;
}

bool TTransMsg::IsEmpty() const
{
    return (m_inAction == nullptr || m_inAction->getActionType() == ttUnknown) &&
           (m_rules == nullptr || m_rules->GetCount() == 0) && m_unparsedOptions.isEmpty();
}

void TTransMsg::countActionsIn(TTransList* preset, int delta)
{
    if (preset == nullptr)
        return;
    if (m_inAction)
        preset->addActionTypeUsage(1, m_inAction->getActionType(), delta);
    if (m_outAction)
        preset->addActionTypeUsage(0, m_outAction->getActionType(), delta);
}

void TTransMsg::SetOwner(TTransList* preset)
{
    TTransList* const old = getOwner();
    if (preset == old)
        return;
    countActionsIn(old, -1);
    m_owner.store(preset, std::memory_order_release);
    countActionsIn(preset, 1);
}

// ---- Engine ----

bool TTransMsg::Matches(TIncomingActionParams& params, unsigned int&)
{
    return m_active && m_inAction && params.type == m_inAction->getActionType() && m_inAction->matches(params);
}

void TTransMsg::doTrigger(_TOutgoingActionParams& params, unsigned int& bits)
{
    if (!m_active || m_outAction == nullptr)
        return;
    // The preset is taken from the owner now, not from when the run was queued: a delayed run
    // outlives the preset that was deleted meanwhile, and then has none. Immediate runs name
    // the owner already and pay nothing here.
    params.translator = this;
    if (params.preset != getOwner()) {
        params.preset = getOwner();
        params.presetIndex = getOwner() ? getOwner()->getPresetIndex() : -1;
        params.translatorIndex = getOwner() ? getOwner()->indexOf(this) : -1;
    }
    if (m_outAction->execute(params))
        bits |= TransType2EventShows(m_outAction->getActionType(), 0);
}

int TTransMsg::getOutActionDelayMillis(_TOutgoingActionParams& params)
{
    if (m_outAction == nullptr)
        return 0;
    // In 64 bits and clamped: seconds times 1000 would wrap in 32 bits, and a negative value
    // (a variable can hold anything) must not become a delay in the past.
    long long millis;
    switch (m_outAction->getDelayUnit()) {
    case duMillis:
        millis = m_outAction->getDelayValue().getValue(params);
        break;
    case duSeconds:
        millis = static_cast<long long>(m_outAction->getDelayValue().getValue(params)) * 1000;
        break;
    default:
        return 0;
    }
    if (millis < 0)
        return 0;
    return millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
}

void TTransMsg::AddRef()
{
    m_refCount.fetch_add(1, std::memory_order_relaxed);
}

void TTransMsg::RemoveRef()
{
    // The count was 0: nobody else holds the translator.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 0)
        delete this;
}

// ---- Display ----

VString TTransMsg::GetInDisplayString()
{
    return m_inAction ? m_inAction->getDisplayText() : VString();
}

VString TTransMsg::GetOutDisplayString()
{
    return m_outAction ? m_outAction->getDisplayText() : VString();
}

VString TTransMsg::GetRulesDisplayString()
{
    return m_rules ? m_rules->GetDisplayText() : VString();
}

VString TTransMsg::GetOptionsDisplayString(int withDisabled, int withRules)
{
    VString text;
    auto add = [&text](const VString& part) {
        if (text.isNotEmpty())
            text += ",";
        text += part;
    };
    if (m_stop)
        add(VString("stop"));
    if (withDisabled && !m_active)
        add(VString("disabled"));
    if (GetTransInType() == ttMidi && !m_passThrough)
        add(VString("swallow"));
    if (withRules && m_rules && m_rules->GetCount() > 0)
        add(m_rules->GetDisplayText());
    return text;
}

// ---- Position ----

int TTransMsg::getTranslatorIndex() const
{
    return getOwner() ? getOwner()->indexOf(this) : -1;
}

TPresetHandler* TTransMsg::GetOwnerProject() const
{
    return getOwner() ? getOwner()->getOwner() : nullptr;
}

TTransEngine* TTransMsg::getEngine() const
{
    TPresetHandler* project = GetOwnerProject();
    TGlobalTranslateParams* params = project ? project->GetParams() : nullptr;
    return params ? params->getEngine() : nullptr;
}

}  // namespace Tr
