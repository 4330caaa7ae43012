// Fuzz target for reading keyboard layouts: the input is the current layout's Unicode
// key-layout data ('uchr'), from which the simulator patches its letter rows and builds the
// character-to-key table. Beyond the sanitizers it checks that every character the table holds
// is typed by a key code the layout data can name (below 128) with modifiers the simulator can
// press.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "input/input_sim_osx.h"
#include "platform/input_sources.h"

namespace {
void check(bool condition)
{
    if (!condition)
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tr::AppleKeySimManager* sim = Tr::AppleKeySimManager::ainstance();
    Tr::AppleTextKeyManager* keys = Tr::AppleTextKeyManager::ainstance();
    qxplatform::setKeyboardLayoutDataForTesting(std::vector<unsigned char>(data, data + size));
    keys->createTable(1);
    sim->patchKeyMapTable(1);
    for (uint32_t ch = 32; ch < 128; ++ch) {
        const Tr::TextKeyMapEntry* entry = keys->get(ch);
        if (const Tr::TKeyEvent* key = entry->getKeyEvent()) {
            check(key->getKeyPriority() == Tr::KSP_NATIVE);
            check((entry->getModifiers() & ~(1u | 2u | 4u)) == 0);
        }
    }
    for (int vk = 'A'; vk <= 'Z'; ++vk)
        check(sim->mapWindowsKeyToMacKeyCode(vk, 0, 0) >= 0);
    // Nobody types here: the key events each layout change retires need not pile up.
    Tr::TextKeyManager::freeRetiredKeyEventsForTesting();
    return 0;
}
