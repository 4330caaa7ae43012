// The keystroke editor's key vocabulary: its key codes are those of Java's
// java.awt.event.KeyEvent and its modifier flags one word (bit 0 release, 1 right-hand key,
// 2 numeric keypad, 3 Shift, 4 Ctrl, 5 Alt, 6 Windows/Command, 7 Fn, 8 swap Windows for
// Control). Converts them to keys in Windows terms, and names the special keys the editor
// offers. Used by the keystroke action's natives; the two conversions are exported with plain
// names for the front end.
#pragma once

#include <cstdint>

#include "base/vstringlist.h"
#include "input/input_sim.h"

extern "C" {
// VModifier bits of editor flags: 8 Shift, 16 Ctrl, 32 Alt, 64 Windows, 128 Fn.
uint32_t TTransKeyAction_getModifiersFromFlags(int flags);
// A new press (or release) of the Windows key for an editor key code, owned by the caller;
// null for a key the system cannot type.
Tr::TKeyEvent* TTransKeyAction_javaVKToWinVK(int keyCode, int release, int right, int keypad);
}

namespace Tr {

// Editor flags of a modifier set: any key of a group gives the group's flag.
int keyModifiersToEditorFlags(uint32_t modifiers);
// The names of the special keys, in code order (Esc first, Num Enter last).
void getSpecialKeyNames(Vesk::VStringList& names);
// The key-table row of the special key of that name (compared byte for byte); -1 when none.
int findSpecialKey(const Vesk::VString& name);

}  // namespace Tr
