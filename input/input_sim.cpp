#include "input/input_sim.h"

#include <atomic>
#include <mutex>

namespace Tr {

namespace {

struct KeyRow {
    int index;
    uint16_t scanCode;
    int32_t extended;
    const char* name;
};

// The keys that exist, by virtual-key code; every other row is empty.
constexpr KeyRow kKeys[] = {
    {8, 0x0E, 0, "Backspace"}, {9, 0x0F, 0, "Tab"}, {12, 0x4C, 0, "Clear"},
    {13, 0x1C, 0, "Enter"}, {16, 0x2A, 0, "Shift"}, {17, 0x1D, 0, "Ctrl"},
    {18, 0x38, 0, "Alt"}, {19, 0x45, 0, "Pause"}, {20, 0x3A, 0, "Caps Lock"},
    {27, 0x01, 0, "Esc"}, {32, 0x39, 0, "Space"}, {33, 0x49, 1, "Page Up"},
    {34, 0x51, 1, "Page Down"}, {35, 0x4F, 1, "End"}, {36, 0x47, 1, "Home"},
    {37, 0x4B, 1, "Left"}, {38, 0x48, 1, "Up"}, {39, 0x4D, 1, "Right"},
    {40, 0x50, 1, "Down"}, {44, 0x37, 1, "Print Screen"}, {45, 0x52, 1, "Insert"},
    {46, 0x53, 1, "Delete"}, {47, 0x00, 0, "Help"},
    {48, 0x0B, 0, "0"}, {49, 0x02, 0, "1"}, {50, 0x03, 0, "2"}, {51, 0x04, 0, "3"},
    {52, 0x05, 0, "4"}, {53, 0x06, 0, "5"}, {54, 0x07, 0, "6"}, {55, 0x08, 0, "7"},
    {56, 0x09, 0, "8"}, {57, 0x0A, 0, "9"},
    {65, 0x1E, 0, "A"}, {66, 0x30, 0, "B"}, {67, 0x2E, 0, "C"}, {68, 0x20, 0, "D"},
    {69, 0x12, 0, "E"}, {70, 0x21, 0, "F"}, {71, 0x22, 0, "G"}, {72, 0x23, 0, "H"},
    {73, 0x17, 0, "I"}, {74, 0x24, 0, "J"}, {75, 0x25, 0, "K"}, {76, 0x26, 0, "L"},
    {77, 0x32, 0, "M"}, {78, 0x31, 0, "N"}, {79, 0x18, 0, "O"}, {80, 0x19, 0, "P"},
    {81, 0x10, 0, "Q"}, {82, 0x13, 0, "R"}, {83, 0x1F, 0, "S"}, {84, 0x14, 0, "T"},
    {85, 0x16, 0, "U"}, {86, 0x2F, 0, "V"}, {87, 0x11, 0, "W"}, {88, 0x2D, 0, "X"},
    {89, 0x15, 0, "Y"}, {90, 0x2C, 0, "Z"},
    {91, 0x5B, 1, "Left Win"}, {92, 0x5C, 1, "Right Win"}, {93, 0x5D, 1, "Apps"},
    {96, 0x52, 0, "Num 0"}, {97, 0x4F, 0, "Num 1"}, {98, 0x50, 0, "Num 2"},
    {99, 0x51, 0, "Num 3"}, {100, 0x4B, 0, "Num 4"}, {101, 0x4C, 0, "Num 5"},
    {102, 0x4D, 0, "Num 6"}, {103, 0x47, 0, "Num 7"}, {104, 0x48, 0, "Num 8"},
    {105, 0x49, 0, "Num 9"}, {106, 0x37, 0, "Num *"}, {107, 0x4E, 0, "Num +"},
    {109, 0x4A, 0, "Num -"}, {110, 0x53, 0, "Num Del"}, {111, 0x35, 1, "Num /"},
    {112, 0x3B, 0, "F1"}, {113, 0x3C, 0, "F2"}, {114, 0x3D, 0, "F3"}, {115, 0x3E, 0, "F4"},
    {116, 0x3F, 0, "F5"}, {117, 0x40, 0, "F6"}, {118, 0x41, 0, "F7"}, {119, 0x42, 0, "F8"},
    {120, 0x43, 0, "F9"}, {121, 0x44, 0, "F10"}, {122, 0x57, 0, "F11"}, {123, 0x58, 0, "F12"},
    {124, 0x64, 0, "F13"}, {125, 0x65, 0, "F14"}, {126, 0x66, 0, "F15"}, {127, 0x67, 0, "F16"},
    {128, 0x68, 0, "F17"}, {129, 0x69, 0, "F18"}, {130, 0x6A, 0, "F19"}, {131, 0x6B, 0, "F20"},
    {144, 0x45, 1, "Num Lock"}, {145, 0x46, 0, "Scroll Lock"}, {147, 0x00, 0, "Fn"},
    {160, 0x2A, 0, "Left Shift"}, {161, 0x36, 0, "Right Shift"}, {162, 0x1D, 0, "Left Ctrl"},
    {163, 0x1D, 1, "Right Ctrl"}, {164, 0x38, 0, "Left Alt"}, {165, 0x38, 1, "Right Alt"},
    {186, 0x27, 0, ";"}, {187, 0x0D, 0, "="}, {188, 0x33, 0, ","}, {189, 0x0C, 0, "-"},
    {190, 0x34, 0, "."}, {191, 0x35, 0, "/"}, {192, 0x29, 0, "`"}, {219, 0x1A, 0, "["},
    {220, 0x2B, 0, "\\"}, {221, 0x1B, 0, "]"}, {222, 0x28, 0, "'"},
};

struct KeyTable {
    TKeyTableEntry rows[VVirtualKeys::kKeyTableRows];
    KeyTable() {
        for (auto& row : rows)
            row = {0, 0, 0, ""};
        for (const auto& key : kKeys)
            rows[key.index] = {static_cast<uint16_t>(key.index), key.scanCode, key.extended, key.name};
        rows[VVirtualKeys::kNumpadEnterRow] = {13, 0x1C, 1, "Num Enter"};
    }
};

}  // namespace

const TKeyTableEntry* VVirtualKeys::getKeyTableEntry(int index) {
    static const KeyTable table;
    if (index < 0 || index >= kKeyTableRows)
        return nullptr;
    return &table.rows[index];
}

// ---- Key simulator and its queue ----

namespace {
std::atomic<KeySimManager*> g_keySimManager{nullptr};
std::mutex g_keySimManagerMutex;
}  // namespace

KeyQueue::KeyQueue() : m_lastScheduled(Vesk::getMilliTime()) {}

KeyQueue::~KeyQueue()
{
    reset();
}

void KeyQueue::reset()
{
    Vesk::VLockHolder hold(m_lock);
    for (int i = 0; i < m_events.getCount(); ++i)
        delete m_events[i];
    m_events.clear();
    m_lastScheduled = Vesk::getMilliTime();
}

int KeyQueue::getCount()
{
    Vesk::VLockHolder hold(m_lock);
    return m_events.getCount();
}

void KeyQueue::insert(KeyQueueEvent* event)
{
    Vesk::VLockHolder hold(m_lock);
    const uint32_t now = Vesk::getMilliTime();
    if (static_cast<int32_t>(event->dueTime - now) < 0)
        event->dueTime = now;
    if (static_cast<int32_t>(m_lastScheduled - event->dueTime) < 0)
        m_lastScheduled = event->dueTime;
    int at = m_events.getCount();
    while (at > 0 && static_cast<int32_t>(m_events[at - 1]->dueTime - event->dueTime) > 0)
        --at;
    m_events.insert(at, event);
}

KeySimManager::KeySimManager() = default;

KeySimManager::~KeySimManager()
{
    KeySimManager* self = this;
    g_keySimManager.compare_exchange_strong(self, nullptr);
}

KeySimManager* KeySimManager::instance()
{
    if (KeySimManager* manager = g_keySimManager.load(std::memory_order_acquire))
        return manager;
    std::lock_guard<std::mutex> hold(g_keySimManagerMutex);
    if (KeySimManager* manager = g_keySimManager.load(std::memory_order_acquire))
        return manager;
    auto* manager = new KeySimManager();
    g_keySimManager.store(manager, std::memory_order_release);
    return manager;
}

int KeySimManager::isInstanceAllocated()
{
    return g_keySimManager.load(std::memory_order_acquire) != nullptr;
}

void KeySimManager::clearQueue()
{
    m_queue.reset();
}

void KeySimManager::queueForTesting(uint16_t vk, int delayMs)
{
    auto* event = new KeyQueueEvent();
    event->vk = vk;
    event->dueTime = Vesk::getMilliTime() + static_cast<uint32_t>(delayMs);
    m_queue.insert(event);
}

}  // namespace Tr

