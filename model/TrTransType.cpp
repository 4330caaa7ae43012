// Display names of the action types.
#include "model/TrTransType.h"

namespace Tr {

Vesk::VString getTransTypeName(TTransType type)
{
    static const char* const names[TransTypeCount] = {
        "Unknown", "MIDI",   "Keystroke",  "Mouse", "Timer", "Preset",      "Project",
        "None",    "WM Message", "Image",  "Execute", "Legacy", "Tablet",   "Screen",
        "Serial Port", "AppleScript", "OSC", "MIDI Port", "MIDI Router", "Active Application",
    };
    const int index = static_cast<int>(type);
    if (index < 0 || index >= TransTypeCount)
        return Vesk::VString("[invalid]");
    return Vesk::VString(names[index]);
}

}  // namespace Tr
