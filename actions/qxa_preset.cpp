// The preset action: text forms, display texts, switching presets and matching preset events.
#include "actions/qxa_preset.h"

#include <optional>

#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"

using Vesk::VString;

namespace Tr {

namespace {

constexpr const char* PresetMagic = "Pres";

constexpr const char* SFPresetNameNotFound = "ERROR: cannot find preset named '%s'";
constexpr const char* SFPresetNameNotSwitched = "ERROR: cannot activate preset named '%s' and deactivate all others.";
constexpr const char* SFPresetNumberNotFound = "ERROR: cannot find preset number %d";
constexpr const char* SFPresetNumberNotSwitched = "ERROR: cannot activate preset %d and deactivate all others.";

// The two-character type field at offset: its leading hexadecimal digits, 0 when it starts
// with anything else.
int presetTypeField(const VString& text, int offset)
{
    int value = 0;
    for (int i = offset; i < offset + 2 && i < text.length(); ++i) {
        const int digit = VString::parseHexChar(text.c_str()[i]);
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value;
}

// A preset found under the structure lock and pinned: it can be switched after the lock is
// released (switching runs listeners and opens ports, which must not happen under it) and stays
// alive even when it is deleted meanwhile.
struct FoundPreset {
    int index = -1;
    TTransList* preset = nullptr;
    std::optional<TPresetPin> pin;

    void take(TTransList* found, int at)
    {
        index = at;
        preset = found;
        pin.emplace(found);
    }
};

void findPresetNamed(TPresetHandler* project, const VString& name, FoundPreset& found)
{
    TStructureReadLock lock(project);
    for (int i = 0; i < project->GetCount(); ++i) {
        TTransList* preset = project->GetPreset(i);
        if (preset && preset->GetName().equals(name)) {
            found.take(preset, i);
            return;
        }
    }
}

void findPresetAt(TPresetHandler* project, int index, FoundPreset& found)
{
    TStructureReadLock lock(project);
    if (TTransList* preset = project->GetPreset(index))
        found.take(preset, index);
}

bool presetOutgoingLogOn(const _TOutgoingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    return global && global->logOutgoing.load(std::memory_order_relaxed) &&
           global->logListener.load(std::memory_order_acquire);
}

}  // namespace

QXA_Preset::QXA_Preset(int incoming, Type type, const VString& name, const TVarOrNumber& number)
    : TTransAction(incoming), m_type(type), m_name(name), m_number(number)
{
}

TTransAction* QXA_Preset::CreateProc(int incoming)
{
    return new QXA_Preset(incoming, ptThisPresetOff, VString(), TVarOrNumber(0));
}

void QXA_Preset::set(Type type, const VString& name, const TVarOrNumber& number)
{
    m_type = type;
    m_name = name;
    m_number = number;
}

void QXA_Preset::assignImpl(TTransAction& other)
{
    if (auto* preset = dynamic_cast<QXA_Preset*>(&other))
        set(preset->m_type, preset->m_name, preset->m_number);
}

TTransAction* QXA_Preset::cloneImpl()
{
    return new QXA_Preset(getDirection(), m_type, m_name, m_number);
}

VString QXA_Preset::displayText(Type type, const VString& name, const TVarOrNumber& number) const
{
    const VString numberText = varOrNumberToString(number);
    switch (type) {
    case ptNext:
        return "activate only next preset";
    case ptPrevious:
        return "activate only previous preset";
    case ptOnlyNamed:
        return VString::format("activate only preset \"%s\"", name.c_str());
    case ptOnlyNumbered:
        return VString::format("activate only preset number %s", numberText.c_str());
    case ptActivateNamed:
        return VString::format("activate preset \"%s\"", name.c_str());
    case ptActivateNumbered:
        return VString::format("activate preset number %s", numberText.c_str());
    case ptDeactivateNamed:
        return VString::format("deactivate preset \"%s\"", name.c_str());
    case ptDeactivateNumbered:
        return VString::format("deactivate preset number %s", numberText.c_str());
    case ptThisPresetOn:
        return isIncoming() ? "on activation of this preset" : "activate this preset";
    case ptThisPresetOff:
        // The incoming text lacks "of"; kept as the front end has always shown it.
        return isIncoming() ? "on deactivation this preset" : "deactivate this preset";
    default:
        return VString();
    }
}

VString QXA_Preset::getDisplayTextImpl()
{
    return displayText(m_type, m_name, m_number);
}

// ---- Text form: "Pres", the type in two hexadecimal digits, then the number or the name ----

VString QXA_Preset::exportToStringImpl()
{
    const VString head = VString::format("%s%02X", PresetMagic, static_cast<unsigned>(m_type) & 0xFF);
    return head + (isNumberedType(m_type) ? varOrNumberToString(m_number) : EncodeString(m_name));
}

int QXA_Preset::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    if (text.length() > 6 && text.startsWith(PresetMagic, 1)) {
        const int type = presetTypeField(text, 4);
        if (type < ptCount) {
            if (isNumberedType(type)) {
                TVarOrNumber number;
                const int taken = parseVarOrNumber(text, 7, number, true);
                if (taken > 0) {
                    set(static_cast<Type>(type), VString(), number);
                    return 6 + taken;
                }
            } else {
                VString name;
                const int taken = DecodeString(text, 7, name);
                m_type = static_cast<Type>(type);
                m_name = name.trim();
                return 6 + taken;
            }
        }
    }
    params.errors("%s", SCorruptPresetAction);
    return 0;
}

// ---- Outgoing ----

int QXA_Preset::execute(_TOutgoingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    TPresetHandler* project = global ? global->getProject() : nullptr;
    if (project == nullptr)
        return 0;
    // The dispatcher runs a private copy of the installed action (TUnlockedRun): no editor
    // changes these fields during the run.
    const Type type = m_type;
    const VString name = m_name;
    const TVarOrNumber number = m_number;
    static const TLocalVariables noLocals = {};
    const TLocalVariables& locals = params.locals ? *params.locals : noLocals;

    int index = -1;
    if (isNumberedType(type))
        index = GetVariableOrNumber(number, locals, global->globals);

    // Errors are logged whether outgoing logging is on or not.
    auto error = [&](const VString& text) { global->LogOut(text, ttPreset, params, 1); };
    int result = 0;
    switch (type) {
    case ptNext:
        project->NextPreset();
        result = 1;
        break;
    case ptPrevious:
        project->PreviousPreset();
        result = 1;
        break;
    case ptOnlyNamed:
        index = project->indexOf(name, nullptr);
        if (index < 0)
            error(VString::format(SFPresetNameNotFound, name.c_str()));
        else if (!project->ChangePresetIndex(index, nullptr))
            error(VString::format(SFPresetNameNotSwitched, name.c_str()));
        else
            result = 1;
        break;
    case ptOnlyNumbered:
        // Checked here, because ChangePresetIndex takes -1 as "switch every preset off".
        if (!project->hasPresetIndex(index))
            error(VString::format(SFPresetNumberNotFound, index));
        else if (!project->ChangePresetIndex(index, nullptr))
            error(VString::format(SFPresetNumberNotSwitched, index));
        else
            result = 1;
        break;
    case ptActivateNamed:
    case ptDeactivateNamed: {
        FoundPreset found;
        findPresetNamed(project, name, found);
        index = found.index;
        if (found.preset == nullptr) {
            error(VString::format(SFPresetNameNotFound, name.c_str()));
        } else {
            found.preset->SetActive(type == ptActivateNamed ? 1 : 0);
            result = 1;
        }
        break;
    }
    case ptActivateNumbered:
    case ptDeactivateNumbered: {
        FoundPreset found;
        findPresetAt(project, index, found);
        if (found.preset == nullptr) {
            error(VString::format(SFPresetNumberNotFound, index));
        } else {
            found.preset->SetActive(type == ptActivateNumbered ? 1 : 0);
            result = 1;
        }
        break;
    }
    default:
        // "This preset" on or off has no outgoing effect.
        break;
    }

    if (result && presetOutgoingLogOn(params)) {
        VString line = displayText(type, name, number);
        // Named types show the index they found, variable numbers the value they held.
        if (index >= 0 && (!isNumberedType(type) || number.isVar()))
            line += VString::format(" (%d)", index);
        global->LogOut(line, ttPreset, params, 0);
    }
    return result;
}

// ---- Incoming ----

// The engine's preset events: value1 1 activated, 0 deactivated; value2 the preset's index;
// text its name.
int QXA_Preset::matches(TIncomingActionParams& params)
{
    if (params.type != ttPreset)
        return 0;
    const int activated = params.value1;
    bool match = false;
    switch (m_type) {
    case ptActivateNamed:
    case ptDeactivateNamed:
        // Byte for byte: preset names differ by letter case.
        match = activated == (m_type == ptActivateNamed ? 1 : 0) && params.text != nullptr && m_name.equals(params.text);
        break;
    case ptActivateNumbered:
    case ptDeactivateNumbered: {
        static const TGlobalVariables noGlobals = {};
        const TGlobalVariables& globals = params.globalParams ? params.globalParams->globals : noGlobals;
        match = activated == (m_type == ptActivateNumbered ? 1 : 0) &&
                params.value2 == GetVariableOrNumber(m_number, params.locals, globals);
        break;
    }
    case ptThisPresetOn:
    case ptThisPresetOff:
        // The preset whose translators are being matched is the one switched.
        match = activated == (m_type == ptThisPresetOn ? 1 : 0) && params.value2 == params.presetIndex;
        break;
    default:
        break;
    }
    if (!match)
        return 0;

    TGlobalTranslateParams* global = params.globalParams;
    if (global && global->logIncoming.load(std::memory_order_relaxed) &&
        global->logListener.load(std::memory_order_acquire)) {
        VString line = getDisplayTextImpl();
        if ((m_type == ptThisPresetOn || m_type == ptThisPresetOff) && params.preset)
            line += " (" + params.preset->GetName() + ")";
        global->LogIn(line, params, 0);
    }
    return 1;
}

// ---- Registration ----

void RegisterPresetActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterTransAction({static_cast<int>(sizeof(_tagTTransActionDescriptor)), PresetMagic, &QXA_Preset::CreateProc,
                         ttPreset, 3});
}

namespace {
// Registers while the library loads.
struct PresetAction_Initializer {
    PresetAction_Initializer() { RegisterPresetActionKind(); }
} presetActionInitializer;
}  // namespace

}  // namespace Tr
