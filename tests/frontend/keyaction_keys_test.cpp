#include <gtest/gtest.h>

#include <memory>

#include "frontend/keyaction_keys.h"

using namespace Tr;

namespace {

TEST(KeyActionKeys, EditorKeyCodesBecomeWindowsKeys)
{
    struct Case {
        int code;
        int flags;  // 1 release, 2 right, 4 keypad
        int vk;     // -1: unsupported
        const char* name;
    };
    const Case cases[] = {
        {65, 0, 65, "A"},          {10, 4, 256, "Num Enter"}, {10, 0, 13, "Return"},   {16, 2, 161, "Right Shift"},
        {16, 0, 16, "Shift"},      {17, 2, 163, "Right Ctrl"}, {18, 2, 165, "Right Option"},
        {157, 2, 92, "Right Command"}, {157, 0, 91, "Command"}, {524, 0, 91, "Command"},
        {61, 4, 146, "Num ="},     {61, 0, 187, "="},         {44, 0, 188, ","},        {47, 0, 191, "/"},
        {59, 0, 186, ";"},         {91, 0, 219, "["},         {161, 0, 219, "["},       {92, 0, 220, nullptr},
        {93, 0, 221, "]"},         {127, 0, 46, "Delete"},    {128, 0, 192, nullptr},   {129, 0, 222, nullptr},
        {154, 0, 42, "Print"},     {155, 0, 45, "Insert"},    {156, 0, 47, "Help"},     {224, 0, 38, "Up"},
        {225, 0, 40, "Down"},      {226, 0, 37, "Left"},      {227, 0, 39, "Right"},    {525, 0, 93, "Apps"},
        {0xF000, 0, 124, "F13"},   {0xF00B, 0, 135, "F24"},   {112, 1, 112, "F1"},
        {0, 0, -1, nullptr},       {130, 0, -1, nullptr},     {143, 0, -1, nullptr},    {150, 0, -1, nullptr},
        {160, 0, -1, nullptr},     {240, 0, -1, nullptr},     {263, 0, -1, nullptr},    {512, 0, -1, nullptr},
        {523, 0, -1, nullptr},     {0xFF20, 0, -1, nullptr},  {0xFF58, 0, -1, nullptr}, {0xFF7E, 0, -1, nullptr},
        {0xFFC8, 0, -1, nullptr},  {0xFFD1, 0, -1, nullptr},  {0xFFFF, 0, -1, nullptr},
    };
    // Inside the refused range, 0xFFCC and 0xFFCE are keys.
    for (int code : {0xFFCC, 0xFFCE})
        EXPECT_NE(std::unique_ptr<TKeyEvent>(TTransKeyAction_javaVKToWinVK(code, 0, 0, 0)), nullptr) << code;
    for (const Case& c : cases) {
        std::unique_ptr<TKeyEvent> event(
            TTransKeyAction_javaVKToWinVK(c.code, c.flags & 1, (c.flags & 2) != 0, (c.flags & 4) != 0));
        if (c.vk < 0) {
            EXPECT_EQ(event, nullptr) << c.code;
            continue;
        }
        ASSERT_NE(event, nullptr) << c.code;
        EXPECT_EQ(event->getVK(), c.vk) << c.code;
        EXPECT_EQ(event->isRelease(), c.flags & 1) << c.code;
        if (c.name) {
            EXPECT_STREQ(event->GetDisplayText().c_str(), c.name) << c.code;
        }
    }
}

TEST(KeyActionKeys, ModifierFlagsConvertBothWays)
{
    struct Case {
        int flags;
        uint32_t modifiers;
    };
    const Case cases[] = {{8, 1}, {16, 2}, {32, 4}, {64, 8}, {128, 32}, {8 | 16 | 1 | 2 | 4 | 256, 3}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(TTransKeyAction_getModifiersFromFlags(c.flags), c.modifiers) << c.flags;
    // Any key of a group gives its flag.
    EXPECT_EQ(keyModifiersToEditorFlags(VModifier::LShift | VModifier::RCtrl | VModifier::RAlt), 8 | 16 | 32);
    EXPECT_EQ(keyModifiersToEditorFlags(VModifier::RWindows | VModifier::Fn), 64 | 128);
    EXPECT_EQ(keyModifiersToEditorFlags(VModifier::LWindows), 64);
}

TEST(KeyActionKeys, SpecialKeysAreTheNamedRowsInCodeOrder)
{
    Vesk::VStringList names;
    getSpecialKeyNames(names);
    ASSERT_GT(names.getCount(), 2);
    EXPECT_STREQ(names[0].c_str(), "Esc");
    EXPECT_STREQ(names[names.getCount() - 1].c_str(), "Num Enter");
    for (const char* present : {"Page Up", "Num 5", "F24", "Num Lock", "Play/Pause", "Zoom"})
        EXPECT_GE(findSpecialKey(Vesk::VString(present)), 0) << present;
    for (const char* absent : {"Space", "A", "Tab", "Shift", "esc", ""})
        EXPECT_EQ(findSpecialKey(Vesk::VString(absent)), -1) << absent;
    EXPECT_EQ(findSpecialKey(Vesk::VString("Num Enter")), 256);
}

}  // namespace
