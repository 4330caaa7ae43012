#include "input/input_sim_osx.h"

namespace Tr {

namespace {

struct MacKey {
    int index;  // virtual-key code, 256 the keypad's Enter
    int macKeyCode;
    unsigned short charCode;
    bool keypad;
};

// The keys of the U.S. layout, the only layout this platform offers.
constexpr MacKey kMacKeys[] = {
    {8, 51, 8, false}, {9, 48, 9, false}, {13, 36, 13, false}, {16, 56, 0, false},
    {17, 59, 0, false}, {18, 58, 0, false}, {20, 57, 0, false}, {27, 53, 27, false},
    {32, 49, 32, false}, {33, 116, 11, false}, {34, 121, 12, false}, {35, 119, 4, false},
    {36, 115, 1, false}, {37, 123, 28, false}, {38, 126, 30, false}, {39, 124, 29, false},
    {40, 125, 31, false}, {46, 117, 127, false}, {47, 114, 5, false},
    {48, 29, '0', false}, {49, 18, '1', false}, {50, 19, '2', false}, {51, 20, '3', false},
    {52, 21, '4', false}, {53, 23, '5', false}, {54, 22, '6', false}, {55, 26, '7', false},
    {56, 28, '8', false}, {57, 25, '9', false},
    {65, 0, 'a', false}, {66, 11, 'b', false}, {67, 8, 'c', false}, {68, 2, 'd', false},
    {69, 14, 'e', false}, {70, 3, 'f', false}, {71, 5, 'g', false}, {72, 4, 'h', false},
    {73, 34, 'i', false}, {74, 38, 'j', false}, {75, 40, 'k', false}, {76, 37, 'l', false},
    {77, 46, 'm', false}, {78, 45, 'n', false}, {79, 31, 'o', false}, {80, 35, 'p', false},
    {81, 12, 'q', false}, {82, 15, 'r', false}, {83, 1, 's', false}, {84, 17, 't', false},
    {85, 32, 'u', false}, {86, 9, 'v', false}, {87, 13, 'w', false}, {88, 7, 'x', false},
    {89, 16, 'y', false}, {90, 6, 'z', false}, {91, 55, 0, false},
    {12, 71, 0, true}, {96, 82, '0', true}, {97, 83, '1', true}, {98, 84, '2', true},
    {99, 85, '3', true}, {100, 86, '4', true}, {101, 87, '5', true}, {102, 88, '6', true},
    {103, 89, '7', true}, {104, 91, '8', true}, {105, 92, '9', true}, {106, 67, '*', true},
    {107, 69, '+', true}, {109, 78, '-', true}, {110, 65, '.', true}, {111, 75, '/', true},
    {256, 76, 3, true}, {187, 24, '=', false}, {146, 81, '=', true},
    {112, 122, 16, false}, {113, 120, 16, false}, {114, 99, 16, false}, {115, 118, 16, false},
    {116, 96, 16, false}, {117, 97, 16, false}, {118, 98, 16, false}, {119, 100, 16, false},
    {120, 101, 16, false}, {121, 109, 16, false}, {122, 103, 16, false}, {123, 111, 16, false},
    {124, 105, 16, false}, {125, 107, 16, false}, {126, 113, 16, false}, {127, 106, 16, false},
    {128, 64, 16, false}, {129, 79, 16, false}, {130, 80, 16, false}, {131, 90, 16, false},
    {160, 56, 0, false}, {161, 60, 0, false}, {162, 59, 0, false}, {163, 62, 0, false},
    {164, 58, 0, false}, {165, 61, 0, false}, {147, 63, 0, false},
    {186, 41, ';', false}, {188, 43, ',', false}, {189, 27, '-', false}, {190, 47, '.', false},
    {191, 44, '/', false}, {192, 50, '`', false}, {219, 33, '[', false}, {220, 42, '\\', false},
    {221, 30, ']', false}, {222, 39, '\'', false},
};

bool inList(int code, const int* codes, int count) {
    for (int i = 0; i < count; ++i) {
        if (codes[i] == code)
            return true;
    }
    return false;
}

}  // namespace

AppleKeySimManager::AppleKeySimManager() {
    for (auto& row : m_rows)
        row = {-1, 0, 0};
    for (const auto& key : kMacKeys) {
        Row& row = m_rows[key.index];
        if (row.macKeyCode >= 0)
            continue;  // the first key of a row wins
        row = {key.macKeyCode, key.charCode, key.keypad ? kDeviceFlagNumericKeypad : 0u};
    }
}

AppleKeySimManager* AppleKeySimManager::ainstance() {
    static AppleKeySimManager* manager = new AppleKeySimManager;
    return manager;
}

bool AppleKeySimManager::isNumKeypad(int macKeyCode) {
    static const int codes[] = {65, 67, 69, 71, 75, 76, 78, 81, 82, 83, 84,
                                85, 86, 87, 88, 89, 91, 92};
    return inList(macKeyCode, codes, sizeof codes / sizeof codes[0]);
}

bool AppleKeySimManager::isFKey(int macKeyCode) {
    static const int codes[] = {64, 79, 80, 90, 96, 97, 98, 99, 100, 101, 103, 105,
                                106, 107, 109, 111, 113, 118, 120, 122};
    return inList(macKeyCode, codes, sizeof codes / sizeof codes[0]);
}

bool AppleKeySimManager::isArrowKey(int macKeyCode) { return macKeyCode >= 123 && macKeyCode <= 126; }

int AppleKeySimManager::getKeyTableIndexByMacKeyCode(unsigned macKeyCode, unsigned deviceFlags) const {
    for (int i = 0; i < 257; ++i) {
        const Row& row = m_rows[i];
        if (row.macKeyCode >= 0 && static_cast<unsigned>(row.macKeyCode) == macKeyCode &&
            (row.deviceFlags & deviceFlags) == deviceFlags)
            return i;
    }
    return -1;
}

int AppleKeySimManager::getKeyTableIndexByMacCharCode(unsigned short charCode) const {
    if (charCode == 0)
        return -1;
    for (int i = 0; i < 257; ++i) {
        const Row& row = m_rows[i];
        if (row.macKeyCode >= 0 && row.macCharCode == charCode && row.deviceFlags == 0)
            return i;
    }
    return -1;
}

}  // namespace Tr
