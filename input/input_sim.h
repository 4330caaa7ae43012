// Keys in Windows terms, shared by the capture and the key simulation: the key record and the
// table of virtual keys (one row per virtual-key code, plus the numeric keypad's Enter).
#pragma once

#include <cstdint>

namespace Tr {

// One key as Windows describes it.
struct TKeyData {
    uint16_t virtualKey = 0xFFFF;  // 0xFFFF: none
    int32_t extended = 0;
    int32_t repeat = 0;
    int32_t down = 0;  // 1 press, 0 release
    uint16_t scanCode = 0;
    uint32_t unicodeChar = 0;

    // Marks the record empty; the other fields stay.
    void invalidate() {
        virtualKey = 0xFFFF;
        unicodeChar = 0;
    }
};

// One row of the key table. Rows without a key hold virtual-key code 0 and an empty name.
struct TKeyTableEntry {
    uint16_t virtualKey;
    uint16_t scanCode;  // Windows set-1 scan code
    int32_t extended;
    const char* name;
};

class VVirtualKeys {
public:
    enum { kKeyTableRows = 257, kNumpadEnterRow = 256 };
    // The row of the virtual-key code (row 256: the numeric keypad's Enter); null outside
    // 0 to 256. The table is constant, so any thread may read it.
    static const TKeyTableEntry* getKeyTableEntry(int index);
};

}  // namespace Tr
