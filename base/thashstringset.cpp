#include "base/thashstringset.h"

#include <utility>

namespace Vesk {

unsigned int THashStringSet::IDCounter = 1;

namespace {

char asciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// FNV-1a over the upper-cased bytes; the length of the text comes with it.
unsigned int upperHash(const char* text, int& length)
{
    unsigned int hash = 2166136261u;
    const char* p = text;
    for (; *p; ++p)
        hash = (hash ^ static_cast<unsigned char>(asciiUpper(*p))) * 16777619u;
    length = static_cast<int>(p - text);
    return hash;
}

// The stored (upper-cased) key equals text of that length with its ASCII letters upper-cased.
bool sameUpper(const VString& key, const char* text, int length)
{
    const char* k = key.c_str();
    for (int i = 0; i < length; ++i) {
        if (k[i] != asciiUpper(text[i]))
            return false;
    }
    return k[length] == 0;
}

}  // namespace

THashStringSet::Slot& THashStringSet::findSlot(const char* text, int length, unsigned int hash)
{
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.id == 0 || (slot.hash == hash && sameUpper(slot.key, text, length)))
            return slot;
    }
}

void THashStringSet::grow()
{
    std::vector<Slot> old(m_slots.empty() ? 16 : m_slots.size() * 2);
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (Slot& from : old) {
        if (from.id == 0)
            continue;
        size_t i = from.hash & mask;
        while (m_slots[i].id != 0)
            i = (i + 1) & mask;
        m_slots[i] = std::move(from);
    }
}

unsigned int THashStringSet::getID(const VString& text, int add)
{
    int length = 0;
    const unsigned int hash = upperHash(text.c_str(), length);
    if (!m_slots.empty()) {
        const Slot& slot = findSlot(text.c_str(), length, hash);
        if (slot.id != 0)
            return slot.id;
    }
    if (!add)
        return 0;
    if (2 * (m_count + 1) > static_cast<int>(m_slots.size()))
        grow();
    Slot& slot = findSlot(text.c_str(), length, hash);
    // Names are mostly written in capitals already: those are their own key, shared.
    bool hasLower = false;
    for (int i = 0; i < length && !hasLower; ++i)
        hasLower = text.c_str()[i] >= 'a' && text.c_str()[i] <= 'z';
    slot.key = hasLower ? text.toUpper() : text;
    slot.hash = hash;
    slot.id = IDCounter++;
    ++m_count;
    return slot.id;
}

void THashStringSet::clear()
{
    m_slots.clear();
    m_count = 0;
}

}  // namespace Vesk
