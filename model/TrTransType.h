// TTransType: the kind of an action and of an incoming event, with its display name. Counters
// of the presets and the project, the activity bits and the action registry are indexed by it.
#pragma once

#include "base/vstring.h"

namespace Tr {

// Unscoped with a fixed type, so that any 32-bit value (stored files, counters) fits; names
// exist for 0 to 19 only.
enum TTransType : int {
    ttUnknown = 0,
    ttMidi = 1,
    ttKeystroke = 2,
    ttMouse = 3,
    ttTimer = 4,
    ttPreset = 5,
    ttProject = 6,
    ttNone = 7,
    ttWMMessage = 8,
    ttImage = 9,
    ttExecute = 10,
    ttLegacy = 11,
    ttTablet = 12,
    ttScreen = 13,
    ttSerialPort = 14,
    ttAppleScript = 15,
    ttOSC = 16,
    ttMidiPort = 17,
    ttMidiRouter = 18,
    ttActiveApplication = 19,
};

// The number of action types, and of the usage counters per direction.
constexpr int TransTypeCount = 20;

// "Unknown", "MIDI", ... "Active Application" for 0 to 19, "[invalid]" for any other value.
Vesk::VString getTransTypeName(TTransType type);

}  // namespace Tr
