#include "base/thashstringset.h"

namespace Vesk {

unsigned int THashStringSet::IDCounter = 1;

namespace {

bool hasLowerAsciiLetter(const VString& text) {
    for (const char* p = text.c_str(); *p; ++p) {
        if (*p >= 'a' && *p <= 'z')
            return true;
    }
    return false;
}

}  // namespace

unsigned int THashStringSet::getID(const VString& text, int add) {
    // Names are mostly written in capitals already (a project load maps thousands): those are
    // their own key, without an upper-cased copy.
    const VString key = hasLowerAsciiLetter(text) ? text.toUpper() : text;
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
