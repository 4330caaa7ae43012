// Stand-in for the platform's script component (NSAppleScript and the handler-call Apple event
// on macOS): a script is made from its source, compiled, and its handlers are called by name
// with integer arguments; failures come back as an error number and message. This stand-in
// understands only the outline of a script (handler declarations "on name(a, b)" ... "end name",
// at top level), enough to know which handlers exist and how many parameters each takes; the
// handlers' statements are not run. Tests read which handlers were called and can make a
// handler fail.
#pragma once

#include <string>
#include <vector>

namespace qxplatform {

// A script made from source text; compiled at most once. Opaque.
struct ScriptObject;

// The error of a failed compile or call (the platform's error dictionary).
struct ScriptError {
    int number = 0;
    std::string message;
};

// One handler call (the subroutine-call event): the handler name as sent and the arguments of
// its direct-parameter list, in order.
struct ScriptHandlerCall {
    std::string name;
    std::vector<int> arguments;
};

// Threading: a script object is used by one thread at a time (its owner serialises); the
// recorded calls and the failure table are kept under a lock of the unit.
// Never null. The source is kept as given; nothing is compiled yet.
ScriptObject* scriptCreate(const std::string& source);
void scriptRelease(ScriptObject* script);
bool scriptIsCompiled(const ScriptObject* script);
// Compiles the source; false with the error filled in when it does not compile.
bool scriptCompile(ScriptObject* script, ScriptError* error);
// Runs the handler (names compare without regard to ASCII case). A script not compiled yet is
// compiled first. False with the error filled in when the script does not compile, has no such
// handler, the arguments do not match its parameters, or the handler fails.
bool scriptExecuteHandler(ScriptObject* script, const ScriptHandlerCall& call, ScriptError* error);

// Error numbers of the stand-in, as the platform's script component uses them.
constexpr int ScriptSyntaxError = -2741;
constexpr int ScriptDuplicateHandlerError = -2752;
constexpr int ScriptNotUnderstoodError = -1708;
constexpr int ScriptParameterMismatchError = -1721;

// --- Test surface -----------------------------------------------------------------------
// A handler that ran: its name as declared in the script and the arguments it got.
struct RecordedScriptCall {
    std::string handler;
    std::vector<int> arguments;
};
// Every handler run so far, in order (also those made to fail below).
std::vector<RecordedScriptCall> scriptCallsForTesting();
// Every source compiled so far (successful or not), in order.
std::vector<std::string> compiledScriptSourcesForTesting();
// From now on a run of that handler (ASCII case ignored) fails with this error.
void failScriptHandlerForTesting(const std::string& handler, int number, const std::string& message);
// Forgets the recorded calls and sources and the failing handlers.
void resetScriptComponentForTesting();

}  // namespace qxplatform
