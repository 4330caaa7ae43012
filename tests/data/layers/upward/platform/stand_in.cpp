// The stand-ins may use base and system, nothing above.
#include "base/a.h"
#include "system/b.h"
// #include "engine/commented_out.h"
#  include "input/spaced.h"
