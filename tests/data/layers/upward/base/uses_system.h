// base may include system, but not the MIDI layer.
#pragma once
#include "system/below.h"
#include "midi/above.h"
#include <vector>
#include "unknown_folder/anything.h"
