// Variant values shared by the variant and JSON tests.
#pragma once

#include "base/vvar.h"

// {"a": 1, "b": [2, 3]}
inline Vesk::VVar sampleObject()
{
    using Vesk::VVar;
    VVar object(VVar::Object);
    object.setProperty("a", 1);
    VVar list(VVar::Array);
    list.append(2);
    list.append(3);
    object.setProperty("b", list);
    return object;
}
