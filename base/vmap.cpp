// The ordered map is a template used from its header; this unit only proves that the header
// compiles on its own.
#include "base/vmap.h"
