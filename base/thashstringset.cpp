#include "base/thashstringset.h"

namespace Vesk {

unsigned int THashStringSet::IDCounter = 1;

unsigned int THashStringSet::getID(const VString& text, int add) {
    const VString key = text.toUpper();
    if (const auto* e = ids.getElement(key))
        return e->value;
    if (!add)
        return 0;
    const unsigned int id = IDCounter++;
    int added;
    ids.getElementOrAdd(key, added)->value = id;
    return id;
}

}  // namespace Vesk
