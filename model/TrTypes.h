// The translation model's shared types in one include: action types, variables and values,
// and the records and engine-wide parameters of a translation run. Rules, actions,
// translators and the engine include this.
#pragma once

#include "model/TrParams.h"
#include "model/TrTransType.h"
#include "model/TrVariables.h"
