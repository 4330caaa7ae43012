// The scripting commands "get variable" and "set variable" through which AppleScript code (above
// all the support handlers getVariable and setVariable of a project's collected script) reads
// and writes the engine's global variables by name. The application's scripting dictionary binds
// the two command names to these classes when the library loads.
//
// Threading: the commands arrive on the application's main thread, also while a handler run by
// the dispatcher thread waits for them. The variables are plain integers read and written
// without a lock, as everywhere in the engine. The master is only looked up, never made; once
// it announces its closing, commands find no engine, and the close waits for a command that is
// still using it.
#pragma once

#include "platform/script_commands.h"

namespace Tr {

// Direct parameter: a variable name. Result: the global's value in the running engine; 0 for a
// local name (no event is running), for any other text and without an engine.
class ASGetVariableCommand : public qxplatform::ScriptCommand {
public:
    static constexpr const char* CommandName = "get variable";
    qxplatform::ScriptValue performDefaultImplementation() override;
};

// Direct parameter: a variable name; argument "value": the new value, taken as an int. A global
// gets the value in the running engine; local names, other texts and a missing engine change
// nothing. Result: nil.
class ASSetVariableCommand : public qxplatform::ScriptCommand {
public:
    static constexpr const char* CommandName = "set variable";
    static constexpr const char* ValueKey = "value";
    qxplatform::ScriptValue performDefaultImplementation() override;
};

// Binds the two command names to the classes (done when the library loads; again is harmless)
// and lists the engine holds' gate with the master (the facade does that too when it is made).
void bindASVariableCommands();

}  // namespace Tr
