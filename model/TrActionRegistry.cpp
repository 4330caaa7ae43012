// The process-wide registry of action kinds, keyed by their four-character magic.
#include <cstdint>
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

// Four bytes as one number whose order is theirs compared as unsigned characters (strcmp's).
uint32_t fourBytes(const char* s)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8 | static_cast<unsigned char>(s[3]);
}

const _tagTTransActionDescriptor* findDescriptor(const VString& text)
{
    if (TransActions == nullptr)
        return nullptr;
    // Shorter than four bytes: a terminator among them (the text is not measured whole).
    const char* t = text.c_str();
    if (t[0] == 0 || t[1] == 0 || t[2] == 0 || t[3] == 0)
        return nullptr;
    // The tree walked by the text's first four bytes in place (every key has four, none holds a
    // zero byte, and the order is strcmp's, that of the four bytes read as a big-endian number):
    // a project's load asks this twice per translator.
    const uint32_t wanted = fourBytes(t);
    for (const Registry::Element* element = TransActions->getRoot(); element;) {
        const uint32_t key = fourBytes(element->key.c_str());
        if (wanted == key)
            return &element->value;
        element = wanted < key ? element->left : element->right;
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
