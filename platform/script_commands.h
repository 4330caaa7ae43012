// Stand-in for Cocoa scripting's commands (NSScriptCommand and the scripting dictionary of the
// application bundle): a script that sends one of the application's commands gets a new command
// object of the class the dictionary binds to the command's name, with the direct parameter and
// the named arguments, and the object's performDefaultImplementation gives the result (nothing,
// or an integer as an NSNumber would carry it). Tests send commands as a script would.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qxplatform {

// A command's result: nil, or an integer.
struct ScriptValue {
    bool isNil = true;
    int number = 0;
    static ScriptValue nil() { return ScriptValue(); }
    static ScriptValue integer(int value) { return ScriptValue{false, value}; }
};

// One command as a script sent it. Made per command by the scripting machinery, used once.
class ScriptCommand {
public:
    virtual ~ScriptCommand() = default;
    // The command's direct parameter as text (empty when there is none).
    const std::string& directParameter() const { return m_direct; }
    // The named argument as text; false when the command has none of that key.
    bool argument(const std::string& key, std::string& value) const;
    // The command's work; runs on the application's main thread.
    virtual ScriptValue performDefaultImplementation() = 0;

    // Filled by the scripting machinery before it performs the command.
    void setCall(const std::string& direct, const std::map<std::string, std::string>& arguments);

private:
    std::string m_direct;
    std::map<std::string, std::string> m_arguments;
};

using ScriptCommandFactory = std::function<std::unique_ptr<ScriptCommand>()>;

// The dictionary's binding of a command name (as scripts write it, "get variable") to the
// class that performs it; a later binding of a name replaces the earlier one. Any thread.
void scriptCommandBind(const std::string& commandName, ScriptCommandFactory factory);

// --- Test surface -----------------------------------------------------------------------
// Sends the command as a script would: a new object of the bound class, its call filled in,
// performed on the calling thread (standing for the main thread). False when the name is
// bound to nothing (the script would fail to compile).
bool scriptCommandSendForTesting(const std::string& commandName, const std::string& direct,
                                 const std::map<std::string, std::string>& arguments, ScriptValue* result);

}  // namespace qxplatform
