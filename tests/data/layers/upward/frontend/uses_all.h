// The top folder may include every folder below it.
#pragma once
#include "input/a.h"
#include "actions/b.h"
#include "engine/c.h"
#include "model/d.h"
#include "midi/e.h"
#include "system/f.h"
#include "base/g.h"
#include "platform/h.h"
