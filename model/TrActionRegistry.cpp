// The process-wide registry of action kinds, keyed by their four-character magic.
#include <cstring>

#include "base/vmap.h"
#include "model/TrAction.h"
#include "model/TrNoneAction.h"

using Vesk::VString;

namespace Tr {

// The registrars of the action kinds in actions/; declared here rather than included, so
// that the model names no header of the actions.
void RegisterMidiActionKind();
void RegisterMidiPortActionKind();
void RegisterMidiRouterActionKind();
void RegisterAppActivationActionKind();
void RegisterSerialPortActionKind();
void RegisterPresetActionKind();
void RegisterProjectActionKind();
void RegisterExecuteFileActionKind();
void RegisterTimerActionKind();
void RegisterAppleScriptActionKind();
void RegisterKeystrokeActionKind();
void RegisterMouseActionKind();

namespace {

// Registrars of kinds that live in other units of the static library. Naming them here makes
// the linker take those units into every program that uses the registry, so that their static
// initialisers run and the kinds are registered; without it a statically linked program would
// silently know no kind at all. Kinds of later units add their registrar here.
[[gnu::used]] void (*const linkedRegistrars[])() = {
    &RegisterNoneActionKind,
    &RegisterMidiActionKind,
    &RegisterMidiPortActionKind,
    &RegisterMidiRouterActionKind,
    &RegisterAppActivationActionKind,
    &RegisterSerialPortActionKind,
    &RegisterPresetActionKind,
    &RegisterProjectActionKind,
    &RegisterExecuteFileActionKind,
    &RegisterTimerActionKind,
    &RegisterAppleScriptActionKind,
    &RegisterKeystrokeActionKind,
    &RegisterMouseActionKind,
};

using Registry = Vesk::VMap<VString, _tagTTransActionDescriptor>;

// Filled by the static initialisers before any thread runs, read only afterwards, deleted when
// the library's static objects are torn down. Constant-initialised, so a registration from an
// initialiser that runs before this unit's finds a valid null.
Registry* TransActions = nullptr;

// Deletes the registry at teardown.
class TrTypes_Initializer {
public:
    constexpr TrTypes_Initializer() = default;
    ~TrTypes_Initializer()
    {
        delete TransActions;
        TransActions = nullptr;
    }
};
TrTypes_Initializer trTypesInitializer;

const _tagTTransActionDescriptor* findDescriptor(const VString& text)
{
    if (TransActions == nullptr || text.length() < 4)
        return nullptr;
    // The tree walked by the text's first four bytes in place (every key has four, and the
    // order is strcmp's): a project's load asks this twice per translator.
    for (const Registry::Element* element = TransActions->getRoot(); element;) {
        const int order = std::strncmp(text.c_str(), element->key.c_str(), 4);
        if (order == 0)
            return &element->value;
        element = order < 0 ? element->left : element->right;
    }
    return nullptr;
}

// Magics of kinds this build may not register, so that their texts still show their type.
struct KnownMagic {
    const char* magic;
    TTransType type;
};
const KnownMagic knownMagics[] = {
    {"EnDi", ttProject},    {"None", ttNone},      {"Pres", ttPreset},     {"MID1", ttMidi},
    {"Tim0", ttTimer},      {"KAM1", ttKeystroke}, {"KAM2", ttKeystroke},  {"KAM3", ttKeystroke},
    {"KSQ1", ttKeystroke},  {"Key ", ttKeystroke}, {"TAB:", ttTablet},     {"Img1", ttImage},
    {"ExF1", ttExecute},    {"Mse1", ttMouse},     {"Mse2", ttMouse},      {"Mse3", ttMouse},
    {"SMsg", ttWMMessage},  {"Scrn", ttScreen},    {"SerP", ttSerialPort}, {"ApSc", ttAppleScript},
    {"OSCA", ttOSC},        {"MIPo", ttMidiPort},  {"MRte", ttMidiRouter}, {"AcAp", ttActiveApplication},
};

}  // namespace

void RegisterTransAction(const _tagTTransActionDescriptor& descriptor)
{
    // The fields are copied one by one, never as raw bytes: a descriptor that declares fewer
    // bytes than the whole record would leave a half-copied create procedure behind, so the
    // registry only takes records whose every field it knows.
    if (descriptor.size < static_cast<int>(sizeof(_tagTTransActionDescriptor)))
        return;
    if (descriptor.magic == nullptr || descriptor.createProc == nullptr)
        return;
    const VString magic(descriptor.magic);
    if (magic.length() != 4)
        return;
    if (TransActions == nullptr)
        TransActions = new Registry();
    int added = 0;
    Registry::Element* element = TransActions->getElementOrAdd(magic, added);
    element->value.size = static_cast<int>(sizeof(_tagTTransActionDescriptor));
    element->value.magic = element->key.c_str();
    element->value.createProc = descriptor.createProc;
    element->value.type = descriptor.type;
    element->value.flags = descriptor.flags;
}

TTransAction* CreateTransAction(const VString& text, int incoming)
{
    const _tagTTransActionDescriptor* descriptor = findDescriptor(text);
    if (descriptor == nullptr)
        return nullptr;
    TTransAction* action = descriptor->createProc(incoming);
    if (action)
        action->init();
    return action;
}

int getInstalledActionTypes(int mask, TTransType* types)
{
    if (TransActions == nullptr || types == nullptr)
        return 0;
    int count = 0;
    for (Registry::ConstIterator it(*TransActions); it.getElement(); it.next()) {
        const _tagTTransActionDescriptor& descriptor = it.getElement()->value;
        if ((descriptor.flags & mask) == 0)
            continue;
        bool listed = false;
        for (int i = 0; i < count && !listed; ++i)
            listed = types[i] == descriptor.type;
        // The caller's room is one entry per type.
        if (!listed && count < TransTypeCount)
            types[count++] = descriptor.type;
    }
    return count;
}

TTransType getTransActionTypeFromMagic(const VString& text)
{
    if (const _tagTTransActionDescriptor* descriptor = findDescriptor(text))
        return descriptor->type;
    if (text.length() < 4)
        return ttUnknown;
    for (const KnownMagic& known : knownMagics) {
        if (text.startsWith(known.magic))
            return known.type;
    }
    return ttUnknown;
}

}  // namespace Tr
