// THashStringSet: gives each distinct text (ignoring ASCII case) a small positive id that stays
// the same for the life of the process, so users can store and compare numbers instead of
// texts. The timer action's manager turns timer names into ids with it.
#pragma once

#include "base/vmap.h"
#include "base/vstring.h"

namespace Vesk {

// Ids come from one process-wide counter shared by all registries, so no id is ever handed
// out twice, not even by another registry or after clear(). 0 means "not registered".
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
    void clear() { ids.clear(); }

private:
    VMap<VString, unsigned int> ids;
};

}  // namespace Vesk
