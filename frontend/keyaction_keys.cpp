#include "frontend/keyaction_keys.h"

namespace Tr {

namespace {

// Editor key codes the system has no key for.
bool isUnsupportedEditorKey(int code)
{
    if (code == 0 || (code >= 130 && code <= 143) || (code >= 150 && code <= 153) || code == 160 ||
        (code >= 240 && code <= 245) || (code >= 256 && code <= 263) || (code >= 512 && code <= 523))
        return true;
    if (code == 0xFF20 || code == 0xFF58 || code == 0xFF7E || code == 0xFFFF)
        return true;
    return code >= 0xFFC8 && code <= 0xFFD1 && code != 0xFFCC && code != 0xFFCE;
}

int editorKeyToVK(int code, int right, int keypad)
{
    if (code >= 0xF000 && code <= 0xF00B)
        return 124 + (code - 0xF000);
    switch (code) {
    case 10:
        return keypad ? 256 : 13;
    case 16:
        return right ? 161 : 16;
    case 17:
        return right ? 163 : 17;
    case 18:
        return right ? 165 : 18;
    case 157:
    case 524:
        return right ? 92 : 91;
    case 61:
        return keypad ? 146 : 187;
    case 44:
    case 45:
    case 46:
    case 47:
        return 188 + (code - 44);
    case 59:
        return 186;
    case 91:
    case 161:
        return 219;
    case 92:
        return 220;
    case 93:
    case 162:
        return 221;
    case 127:
        return 46;
    case 128:
        return 192;
    case 129:
        return 222;
    case 154:
        return 42;
    case 155:
        return 45;
    case 156:
        return 47;
    case 224:
        return 38;
    case 225:
        return 40;
    case 226:
        return 37;
    case 227:
        return 39;
    case 525:
        return 93;
    default:
        return code & 0xFFFF;
    }
}

bool isSpecialKeyRow(int vk)
{
    return (vk >= 27 && vk <= 47 && vk != 32) || (vk >= 93 && vk <= 146) || (vk >= 166 && vk <= 183) || vk == 250 ||
           vk == 251 || vk == 256;
}

}  // namespace

int keyModifiersToEditorFlags(uint32_t modifiers)
{
    int flags = 0;
    if (modifiers & VModifier::kShiftGroup)
        flags |= 8;
    if (modifiers & VModifier::kCtrlGroup)
        flags |= 16;
    if (modifiers & VModifier::kAltGroup)
        flags |= 32;
    if (modifiers & VModifier::kWindowsGroup)
        flags |= 64;
    if (modifiers & VModifier::Fn)
        flags |= 128;
    return flags;
}

void getSpecialKeyNames(Vesk::VStringList& names)
{
    for (int vk = 0; vk < VVirtualKeys::kKeyTableRows; ++vk) {
        const char* name = isSpecialKeyRow(vk) ? VVirtualKeys::GetVKKeyNameText(vk) : nullptr;
        if (name != nullptr)
            names.add(Vesk::VString(name));
    }
}

int findSpecialKey(const Vesk::VString& name)
{
    for (int vk = 0; vk < VVirtualKeys::kKeyTableRows; ++vk) {
        const char* rowName = isSpecialKeyRow(vk) ? VVirtualKeys::GetVKKeyNameText(vk) : nullptr;
        if (rowName != nullptr && name.equals(rowName))
            return vk;
    }
    return -1;
}

}  // namespace Tr

extern "C" uint32_t TTransKeyAction_getModifiersFromFlags(int flags)
{
    const unsigned bits = static_cast<unsigned>(flags);
    return ((bits >> 3) & 15) | ((bits >> 2) & 32);
}

extern "C" Tr::TKeyEvent* TTransKeyAction_javaVKToWinVK(int keyCode, int release, int right, int keypad)
{
    if (Tr::isUnsupportedEditorKey(keyCode))
        return nullptr;
    return Tr::TKeyEvent::createFromVK(static_cast<uint16_t>(Tr::editorKeyToVK(keyCode, right, keypad)),
                                       release ? 1 : 0);
}
