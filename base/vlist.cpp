#include "base/vlist.h"

#include "base/vcstring.h"
#include "base/vstring.h"

namespace Vesk {

namespace {

int order(int a, int b)
{
    return (a > b) - (a < b);
}

} // namespace

int VListCompare<VString>::compare(const void* a, const void* b)
{
    // The strcmp order the string operators < and > define, without going through them twice.
    return order(vstrcmp(static_cast<const VString*>(a)->c_str(), static_cast<const VString*>(b)->c_str()), 0);
}

} // namespace Vesk
