// THashStringSet: gives each distinct text (ignoring ASCII case) a small positive id that stays
// the same for the life of the process, so users can store and compare numbers instead of
// texts. The timer action's manager turns timer names into ids with it.
#pragma once

#include <vector>

#include "base/vstring.h"

namespace Vesk {

// Ids come from one process-wide counter shared by all registries, so no id is ever handed
// out twice, not even by another registry or after clear(). 0 means "not registered".
// The texts are kept upper-cased in an open-addressed hash table: a lookup hashes and compares
// the asked text in place and allocates nothing (a project load maps thousands of names); only
// a text added for the first time is copied.
// Threading: none; the registry and the shared counter are used by one thread at a time.
class THashStringSet {
public:
    // The next id to give out; 1 when the process starts.
    static unsigned int IDCounter;

    THashStringSet() = default;
    ~THashStringSet() = default;

    // The id of text compared with its ASCII letters upper-cased. An unknown text gets the
    // next id when add is non-zero; otherwise the result is 0 and nothing is stored.
    unsigned int getID(const VString& text, int add);
    void clear();

private:
    struct Slot {
        VString key;            // upper-cased
        unsigned int hash = 0;
        unsigned int id = 0;    // 0: a free slot
    };
    // Where text (of that hash and length) is stored, or the free slot that ends its probe.
    Slot& findSlot(const char* text, int length, unsigned int hash);
    void grow();

    std::vector<Slot> m_slots;  // empty, or a power of two in size and never more than half full
    int m_count = 0;
};

}  // namespace Vesk
