#include "base/vownedlist.h"
