#include "frontend/as_variable_commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/vstring.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "model/TrParams.h"
#include "model/TrVariables.h"

namespace Tr {

namespace {

// The global variables of the running engine, or null without a master or engine.
TGlobalVariables* asCommandGlobals() {
    TQXMaster* master = findQXMaster();
    TTransEngine* engine = master ? master->getEngine() : nullptr;
    return engine ? &engine->GetGlobalParams()->globals : nullptr;
}

// The global index a command's direct parameter names, -1 for anything else.
int asCommandGlobalIndex(const std::string& name) {
    const int index = TVariables_getIndex(Vesk::VString(name.c_str()));
    return isGlobalVariableIndex(index) ? index : -1;
}

// The value "taken as an int", as the scripting bridge reads a number from text: leading
// blanks, a sign and decimal digits; anything else counts as 0, a number past 32 bits is cut
// to the nearest end.
int asCommandInt(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// The dictionary's bindings, made while the library loads.
const bool asVariableCommandsBound = (bindASVariableCommands(), true);

}  // namespace

qxplatform::ScriptValue ASGetVariableCommand::performDefaultImplementation() {
    const int index = asCommandGlobalIndex(directParameter());
    TGlobalVariables* globals = asCommandGlobals();
    if (index < 0 || !globals)
        return qxplatform::ScriptValue::integer(0);
    return qxplatform::ScriptValue::integer(GetVariable(index, nullptr, *globals));
}

qxplatform::ScriptValue ASSetVariableCommand::performDefaultImplementation() {
    const int index = asCommandGlobalIndex(directParameter());
    TGlobalVariables* globals = asCommandGlobals();
    std::string value;
    if (index >= 0 && globals && argument(ValueKey, value))
        SetVariable(index, asCommandInt(value), nullptr, *globals);
    return qxplatform::ScriptValue::nil();
}

void bindASVariableCommands() {
    qxplatform::scriptCommandBind(ASGetVariableCommand::CommandName,
                                  [] { return std::unique_ptr<qxplatform::ScriptCommand>(new ASGetVariableCommand); });
    qxplatform::scriptCommandBind(ASSetVariableCommand::CommandName,
                                  [] { return std::unique_ptr<qxplatform::ScriptCommand>(new ASSetVariableCommand); });
}

}  // namespace Tr
