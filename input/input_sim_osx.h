// The key simulator's macOS side as far as the capture needs it: the table from macOS key
// codes and character codes to the rows of the virtual-key table.
#pragma once

namespace Tr {

// Device flag of the rows that belong to the numeric keypad.
constexpr unsigned kDeviceFlagNumericKeypad = 0x200000;

// Threading contract: the table is built once, before the singleton is handed out, and only
// read afterwards, so every lookup may run on any thread.
class AppleKeySimManager {
public:
    static AppleKeySimManager* ainstance();

    static bool isNumKeypad(int macKeyCode);
    static bool isFKey(int macKeyCode);
    static bool isArrowKey(int macKeyCode);

    // The virtual-key code of the first row with that key code whose device flags include all
    // the given ones; -1 when none.
    int getKeyTableIndexByMacKeyCode(unsigned macKeyCode, unsigned deviceFlags) const;
    // The first row with that character code and device flags 0; -1 when none or for 0.
    int getKeyTableIndexByMacCharCode(unsigned short charCode) const;

private:
    AppleKeySimManager();
    struct Row {
        int macKeyCode;  // -1: the row has no key
        unsigned short macCharCode;
        unsigned deviceFlags;
    };
    Row m_rows[257];
};

}  // namespace Tr
