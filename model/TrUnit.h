// Translators, presets and the project in one include, with the model's own action kinds.
// The engine, the project file and the front end include this.
#pragma once

#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
