// Running applications by handle: an application handle is the process identifier carried in
// an untyped pointer (0: none). Names are the file names of the applications' bundles, with
// their extension. The capture, the activation action and the front end use these.
#pragma once

#include "base/vmap.h"
#include "base/vstring.h"
#include "platform/running_apps.h"

namespace Vesk {

// Stateless; any thread may call them.
qxplatform::RunningApp veskGetRunningApplicationFromHandle(void* handle);
void* veskGetApplicationHandleFromRunningApplication(const qxplatform::RunningApp& application);
VString veskGetApplicationNameFromRunningApplication(const qxplatform::RunningApp& application);
VString getApplicationNameByHandle(void* handle);
// Brings only that application to the front; false when it is not running or refuses.
bool activateApplicationByHandle(void* handle);
// The first running application whose name matches; 0 when none. With allowWildcards and a
// name holding '*' or '?', the name is a pattern the whole application name must match.
void* getApplicationHandleFromName(const VString& name, bool ignoreCase, bool allowWildcards);
// Adds every running application with a name, in the system's order, without clearing the map;
// a name already there keeps its handle.
void getListOfApplications(VMap<VString, void*>& applications);

}  // namespace Vesk
