#include "frontend/as_variable_commands.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/vstring.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "frontend/engine_hold.h"
#include "model/TrParams.h"
#include "model/TrVariables.h"

namespace Tr {

namespace {

// A command's hold on the running engine: its global variables, or null without a master or
// engine, valid while the hold lives.
class ASCommandGlobals {
public:
    ASCommandGlobals() {
        TTransEngine* engine = m_hold.engine();
        m_globals = engine ? &engine->GetGlobalParams()->globals : nullptr;
    }
    ASCommandGlobals(const ASCommandGlobals&) = delete;
    ASCommandGlobals& operator=(const ASCommandGlobals&) = delete;
    TGlobalVariables* get() const { return m_globals; }

private:
    FrontEndEngineHold m_hold;
    TGlobalVariables* m_globals = nullptr;
};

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

void bindCommandClasses() {
    qxplatform::scriptCommandBind(ASGetVariableCommand::CommandName,
                                  [] { return std::unique_ptr<qxplatform::ScriptCommand>(new ASGetVariableCommand); });
    qxplatform::scriptCommandBind(ASSetVariableCommand::CommandName,
                                  [] { return std::unique_ptr<qxplatform::ScriptCommand>(new ASSetVariableCommand); });
}

// The dictionary's bindings, made while the library loads.
const bool asVariableCommandsBound = (bindCommandClasses(), true);

}  // namespace

qxplatform::ScriptValue ASGetVariableCommand::performDefaultImplementation() {
    const int index = asCommandGlobalIndex(directParameter());
    const ASCommandGlobals hold;
    TGlobalVariables* globals = hold.get();
    if (index < 0 || !globals)
        return qxplatform::ScriptValue::integer(0);
    return qxplatform::ScriptValue::integer(GetVariable(index, nullptr, *globals));
}

qxplatform::ScriptValue ASSetVariableCommand::performDefaultImplementation() {
    const int index = asCommandGlobalIndex(directParameter());
    const ASCommandGlobals hold;
    TGlobalVariables* globals = hold.get();
    std::string value;
    if (index >= 0 && globals && argument(ValueKey, value))
        SetVariable(index, asCommandInt(value), nullptr, *globals);
    return qxplatform::ScriptValue::nil();
}

void bindASVariableCommands() {
    FrontEndEngineHold::prepare();
    bindCommandClasses();
}

}  // namespace Tr
