// A model header that reaches the engine above it: the one include the check must report.
#pragma once
#include "model/same_folder.h"
#include "engine/above.h"
#include "system/below.h"
#include "platform/stand_in.h"
