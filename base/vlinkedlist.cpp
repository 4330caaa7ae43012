#include "base/vlinkedlist.h"
