// AppleScript execution: compiling the one script and calling its handlers through the
// platform's script component, with failures turned into one line of text.
#include "actions/qxa_applescript.h"

#include "platform/script_component.h"

using Vesk::VString;

namespace Tr {

struct AppleScriptEventData {
    qxplatform::ScriptHandlerCall call;  // name in lower case; the list filled only for a run
};

VString AppleScriptManager_extractError(const qxplatform::ScriptError& error)
{
    return VString::format("error %d: %s", error.number, error.message.c_str());
}

AppleScriptManager::~AppleScriptManager()
{
    qxplatform::scriptRelease(m_script);
}

VString AppleScriptManager::setScript(const VString& source)
{
    qxplatform::scriptRelease(m_script);
    m_script = qxplatform::scriptCreate(std::string(source.c_str(), source.length()));
    if (qxplatform::scriptIsCompiled(m_script))
        return VString();
    qxplatform::ScriptError error;
    if (qxplatform::scriptCompile(m_script, &error))
        return VString();
    return "AppleScript " + AppleScriptManager_extractError(error);
}

AppleScriptEvent AppleScriptManager::createEvent(const VString& handlerName)
{
    // The current process is always addressable here; on the platform the address is made once.
    m_targetMade = true;
    auto* event = new AppleScriptEventData;
    const VString lowered = handlerName.toLower();
    event->call.name.assign(lowered.c_str(), lowered.length());
    return event;
}

void AppleScriptManager::releaseEvent(AppleScriptEvent event)
{
    delete event;
}

VString AppleScriptManager::executeEvent(AppleScriptEvent event, const Vesk::VList<int>& arguments)
{
    if (m_script == nullptr)
        return VString("script not set.");
    // A missing call has no parameter list; refuse it instead of running nothing.
    if (event == nullptr)
        return VString("no parameter list (internal error).");
    std::vector<int>& list = event->call.arguments;
    for (int i = 0; i < arguments.getCount(); ++i)
        list.push_back(arguments[i]);
    qxplatform::ScriptError error;
    VString result;
    if (!qxplatform::scriptExecuteHandler(m_script, event->call, &error)) {
        VString values;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i)
                values += ",";
            values += VString::fromInt(list[i]);
        }
        result = VString::format("%s(%s): %s", event->call.name.c_str(), values.c_str(),
                                 AppleScriptManager_extractError(error).c_str());
    }
    // Emptied again, so that the same call runs next time with other values.
    list.clear();
    return result;
}

}  // namespace Tr
