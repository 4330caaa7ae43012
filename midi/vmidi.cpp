#include "midi/vmidi.h"
