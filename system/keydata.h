// TKeyData: the key record in Windows terms that the global capture reports and incoming
// keystroke events carry. It sits below the capture and the model, which only carry it; the
// operations that need the key table are defined with that table in the key simulation
// (input/input_sim.cpp), and nothing below that layer calls them.
#pragma once

#include <cstdint>

#include "base/vstring.h"

namespace Tr {

// One key as Windows describes it: filled by the global capture, carried in incoming
// keystroke events and matched against key events.
struct TKeyData {
    uint16_t virtualKey = 0xFFFF;  // 0xFFFF: no key at all
    int32_t extended = 0;
    int32_t repeat = 0;  // 1 for an auto-repeated press
    int32_t down = 0;    // 1 press, 0 release
    uint16_t scanCode = 0;
    uint32_t unicodeChar = 0;  // UTF-32, 0 none

    // Marks the record empty; the other fields stay.
    void invalidate() {
        virtualKey = 0xFFFF;
        unicodeChar = 0;
    }
    // For the keypad's Enter (VK 256) fills in its scan code and extended flag.
    bool fixUpCustomVKCode();
    bool isShift() const;
    bool isCtrl() const;
    bool isAlt() const;
    bool isWindows() const;
    bool isFn() const;
    bool isModifier() const;
    // Codes and flags equal; the character is not compared.
    bool equals(const TKeyData& other) const;
    uint32_t getUniChar() const { return unicodeChar; }
    void setUniChar(uint32_t ch) { unicodeChar = ch; }
    void setUniChar(uint16_t unit) { unicodeChar = unit; }
    // Mode 0: a debug line; mode 1: the display text with an arrow for press or release.
    Vesk::VString toString(int mode) const;
};

}  // namespace Tr
