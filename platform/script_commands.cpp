#include "platform/script_commands.h"

#include <mutex>

namespace qxplatform {

namespace {

std::mutex& scriptCommandLock() {
    static std::mutex lock;
    return lock;
}

// Under scriptCommandLock. Built on first use: bindings are made by static initialisers.
std::map<std::string, ScriptCommandFactory>& scriptCommandBindings() {
    static std::map<std::string, ScriptCommandFactory> bindings;
    return bindings;
}

}  // namespace

bool ScriptCommand::argument(const std::string& key, std::string& value) const {
    auto it = m_arguments.find(key);
    if (it == m_arguments.end())
        return false;
    value = it->second;
    return true;
}

void ScriptCommand::setCall(const std::string& direct, const std::map<std::string, std::string>& arguments) {
    m_direct = direct;
    m_arguments = arguments;
}

void scriptCommandBind(const std::string& commandName, ScriptCommandFactory factory) {
    std::lock_guard<std::mutex> hold(scriptCommandLock());
    scriptCommandBindings()[commandName] = std::move(factory);
}

bool scriptCommandSendForTesting(const std::string& commandName, const std::string& direct,
                                 const std::map<std::string, std::string>& arguments, ScriptValue* result) {
    ScriptCommandFactory factory;
    {
        std::lock_guard<std::mutex> hold(scriptCommandLock());
        auto it = scriptCommandBindings().find(commandName);
        if (it == scriptCommandBindings().end())
            return false;
        factory = it->second;
    }
    std::unique_ptr<ScriptCommand> command = factory();
    command->setCall(direct, arguments);
    const ScriptValue value = command->performDefaultImplementation();
    if (result)
        *result = value;
    return true;
}

}  // namespace qxplatform
