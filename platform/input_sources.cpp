#include "platform/input_sources.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace qxplatform {

namespace {

std::mutex g_layoutLock;
bool g_layoutSet = false;                 // guarded by g_layoutLock
std::vector<std::string> g_layoutLanguages;  // guarded by g_layoutLock

}  // namespace

std::string currentLocaleIdentifier() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    name = name.substr(0, name.find_first_of(".@"));
    return name == "C" || name == "POSIX" ? std::string() : name;
}

std::vector<std::string> keyboardLayoutLanguages() {
    {
        std::lock_guard<std::mutex> hold(g_layoutLock);
        if (g_layoutSet) return g_layoutLanguages;
    }
    const std::string locale = currentLocaleIdentifier();
    if (locale.empty()) return {};
    return {locale.substr(0, locale.find('_'))};
}

void setKeyboardLayoutLanguagesForTesting(const std::vector<std::string>& languages) {
    std::lock_guard<std::mutex> hold(g_layoutLock);
    g_layoutSet = true;
    g_layoutLanguages = languages;
}

void clearKeyboardLayoutForTesting() {
    std::lock_guard<std::mutex> hold(g_layoutLock);
    g_layoutSet = false;
    g_layoutLanguages.clear();
}

// ---- Keyboard layout data -------------------------------------------------------------------

namespace {

const unsigned char kUSLayout[] = {
#include "platform/keyboard_layout_us.inc"
};

struct LayoutState {
    std::mutex mutex;  // data, type and observers
    std::vector<unsigned char> data{kUSLayout, kUSLayout + sizeof kUSLayout};
    unsigned keyboardType = 40;
    std::map<int, std::function<void()>> observers;
    int nextToken = 1;
};

LayoutState& layoutState() {
    static LayoutState* s = new LayoutState;
    return *s;
}

void notifyLayoutObservers() {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard<std::mutex> hold(layoutState().mutex);
        for (const auto& entry : layoutState().observers)
            observers.push_back(entry.second);
    }
    for (const auto& observer : observers)
        observer();
}

// Bounds-checked little-endian reads of the layout data; false past its end.
struct LayoutBytes {
    const std::vector<unsigned char>& data;
    bool u16(size_t at, unsigned& out) const {
        if (at > data.size() || data.size() - at < 2)
            return false;
        out = data[at] | (data[at + 1] << 8);
        return true;
    }
    bool u32(size_t at, unsigned& out) const {
        if (at > data.size() || data.size() - at < 4)
            return false;
        out = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (static_cast<unsigned>(data[at + 3]) << 24);
        return true;
    }
};

}  // namespace

std::vector<unsigned char> currentKeyboardLayoutData() {
    std::lock_guard<std::mutex> hold(layoutState().mutex);
    return layoutState().data;
}

unsigned currentKeyboardType() {
    std::lock_guard<std::mutex> hold(layoutState().mutex);
    return layoutState().keyboardType;
}

bool keyboardLayoutTranslate(const std::vector<unsigned char>& data, unsigned keyCode, unsigned modifierState,
                             unsigned keyboardType, int maxLength, std::u16string& out) {
    out.clear();
    const LayoutBytes b{data};
    unsigned format = 0, typeCount = 0;
    if (!b.u16(0, format) || format != 0x1002 || !b.u32(8, typeCount) || typeCount == 0)
        return false;
    size_t entry = 12;
    for (unsigned i = 0; i < typeCount; ++i) {
        unsigned first = 0, last = 0;
        if (!b.u32(12 + i * 28, first) || !b.u32(16 + i * 28, last))
            return false;
        if (keyboardType >= first && keyboardType <= last) {
            entry = 12 + i * 28;
            break;
        }
    }
    unsigned modifiersOffset = 0, indexOffset = 0, statesOffset = 0;
    if (!b.u32(entry + 8, modifiersOffset) || !b.u32(entry + 12, indexOffset) || !b.u32(entry + 16, statesOffset))
        return false;
    // Offsets in 64 bits: offsets near 4 GiB in malformed data must not wrap to small ones.
    const size_t mods = modifiersOffset, index = indexOffset, states = statesOffset;
    unsigned defaultTable = 0, modifierCount = 0, tableSize = 0, tableCount = 0;
    if (!b.u16(mods + 2, defaultTable) || !b.u32(mods + 4, modifierCount) || !b.u16(index + 2, tableSize) ||
        !b.u32(index + 4, tableCount))
        return false;
    unsigned table = defaultTable;
    const unsigned state = modifierState & 0xFF;
    if (state < modifierCount) {
        if (mods + 8 + state >= data.size())
            return false;
        table = data[mods + 8 + state];
    }
    if (table >= tableCount || keyCode >= tableSize)
        return true;  // no output
    unsigned tableOffset = 0, output = 0;
    if (!b.u32(index + 8 + size_t{table} * 4, tableOffset) || !b.u16(size_t{tableOffset} + size_t{keyCode} * 2, output))
        return false;
    if ((output & 0xC000) == 0x4000 && statesOffset) {
        // Dead keys are off: a dead key types its state-zero output, when it has one.
        unsigned count = 0, recordOffset = 0;
        if (!b.u16(states + 2, count) || (output & 0x3FFF) >= count ||
            !b.u32(states + 4 + size_t{output & 0x3FFF} * 4, recordOffset) || !b.u16(recordOffset, output))
            return false;
    }
    if (output == 0 || output >= 0xFFFE)
        return true;
    if (maxLength > 0)
        out.push_back(static_cast<char16_t>(output));
    return true;
}

int addKeyboardLayoutObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> hold(layoutState().mutex);
    const int token = layoutState().nextToken++;
    layoutState().observers[token] = std::move(observer);
    return token;
}

void removeKeyboardLayoutObserver(int token) {
    std::lock_guard<std::mutex> hold(layoutState().mutex);
    layoutState().observers.erase(token);
}

void setKeyboardLayoutDataForTesting(const std::vector<unsigned char>& data, unsigned keyboardType) {
    {
        std::lock_guard<std::mutex> hold(layoutState().mutex);
        layoutState().data = data;
        layoutState().keyboardType = keyboardType;
    }
    notifyLayoutObservers();
}

bool loadKeyboardLayoutForTesting(const std::string& path, unsigned keyboardType) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    setKeyboardLayoutDataForTesting(data, keyboardType);
    return true;
}

void resetKeyboardLayoutDataForTesting() {
    setKeyboardLayoutDataForTesting(std::vector<unsigned char>(kUSLayout, kUSLayout + sizeof kUSLayout), 40);
}

int keyboardLayoutObserverCountForTesting() {
    std::lock_guard<std::mutex> hold(layoutState().mutex);
    return static_cast<int>(layoutState().observers.size());
}

}  // namespace qxplatform
