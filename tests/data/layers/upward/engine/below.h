// The engine includes the model below it.
#pragma once
#include "model/reaches_up.h"
