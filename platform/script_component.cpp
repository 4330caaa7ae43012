// The script component stand-in: reads the handler outline of a script and records the calls.
#include "platform/script_component.h"

#include <cctype>
#include <map>
#include <mutex>

namespace qxplatform {

struct ScriptHandlerInfo {
    std::string name;
    std::string lowered;
    int parameters = 0;
};

struct ScriptObject {
    std::string source;
    bool compiled = false;
    std::vector<ScriptHandlerInfo> handlers;
};

namespace {

std::mutex scriptTestLock;
std::vector<RecordedScriptCall> scriptCalls;        // under scriptTestLock
std::vector<std::string> scriptSources;             // under scriptTestLock
std::map<std::string, ScriptError> scriptFailures;  // by lower-case name, under scriptTestLock

std::string scriptLower(const std::string& text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string scriptTrim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

bool isScriptNameStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isScriptNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The identifier at the start of text (empty when there is none).
std::string leadingScriptName(const std::string& text)
{
    if (text.empty() || !isScriptNameStart(text[0]))
        return std::string();
    size_t end = 1;
    while (end < text.size() && isScriptNameChar(text[end]))
        ++end;
    return text.substr(0, end);
}

// The line without its "--" comment (a "--" inside a quoted string does not start one).
std::string withoutScriptComment(const std::string& line)
{
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (!quoted && line[i] == '-' && i + 1 < line.size() && line[i + 1] == '-')
            return line.substr(0, i);
    }
    return line;
}

bool scriptSyntaxError(ScriptError* error, const std::string& message)
{
    if (error) {
        error->number = ScriptSyntaxError;
        error->message = message;
    }
    return false;
}

// Reads one "on name(a, b)" line (after the word "on" or "to") into handler.
bool parseScriptHandlerHead(const std::string& rest, ScriptHandlerInfo& handler, ScriptError* error)
{
    const std::string name = leadingScriptName(rest);
    if (name.empty())
        return scriptSyntaxError(error, "Expected function name but found \"" + rest + "\".");
    std::string tail = scriptTrim(rest.substr(name.size()));
    int parameters = 0;
    if (!tail.empty() && tail[0] == '(') {
        const size_t close = tail.find(')');
        if (close == std::string::npos)
            return scriptSyntaxError(error, "Expected \")\" but found end of line.");
        const std::string list = scriptTrim(tail.substr(1, close - 1));
        if (!list.empty()) {
            size_t start = 0;
            while (true) {
                const size_t comma = list.find(',', start);
                const std::string piece =
                    scriptTrim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (piece.empty() || leadingScriptName(piece) != piece)
                    return scriptSyntaxError(error, "Expected variable name but found \"" + piece + "\".");
                ++parameters;
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
        tail = scriptTrim(tail.substr(close + 1));
    }
    if (!tail.empty())
        return scriptSyntaxError(error, "Expected end of line but found \"" + tail + "\".");
    handler.name = name;
    handler.lowered = scriptLower(name);
    handler.parameters = parameters;
    return true;
}

// The handler outline of a source: top-level handlers from "on"/"to" to their "end name".
bool parseScriptOutline(const std::string& source, std::vector<ScriptHandlerInfo>& handlers, ScriptError* error)
{
    handlers.clear();
    int open = -1;  // the handler whose body is being read
    size_t pos = 0;
    while (pos <= source.size()) {
        size_t end = source.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = source.size();
        const std::string line = scriptTrim(withoutScriptComment(source.substr(pos, end - pos)));
        pos = end + 1;
        const std::string word = scriptLower(leadingScriptName(line));
        const std::string rest = scriptTrim(line.substr(word.size()));
        if ((word == "on" || word == "to") && line.size() > word.size() &&
            std::isspace(static_cast<unsigned char>(line[word.size()]))) {
            if (open >= 0)
                return scriptSyntaxError(error, "Expected \"end\" but found \"on\".");
            ScriptHandlerInfo handler;
            if (!parseScriptHandlerHead(rest, handler, error))
                return false;
            for (const ScriptHandlerInfo& known : handlers) {
                if (known.lowered == handler.lowered) {
                    if (error) {
                        error->number = ScriptDuplicateHandlerError;
                        error->message = "The handler \"" + handler.name + "\" is specified more than once.";
                    }
                    return false;
                }
            }
            handlers.push_back(handler);
            open = static_cast<int>(handlers.size()) - 1;
        } else if (word == "end") {
            const std::string closes = scriptLower(leadingScriptName(rest));
            if (open >= 0 && closes == handlers[open].lowered) {
                open = -1;
            } else if (open < 0) {
                for (const ScriptHandlerInfo& known : handlers) {
                    if (known.lowered == closes)
                        return scriptSyntaxError(error, "Expected end of line, etc. but found \"end\".");
                }
            }
        }
    }
    if (open >= 0)
        return scriptSyntaxError(error, "Expected \"end\" but found end of script.");
    return true;
}

std::string joinScriptArguments(const std::vector<int>& arguments)
{
    std::string out;
    for (size_t i = 0; i < arguments.size(); ++i)
        out += (i ? ", " : "") + std::to_string(arguments[i]);
    return out;
}

}  // namespace

ScriptObject* scriptCreate(const std::string& source)
{
    auto* script = new ScriptObject;
    script->source = source;
    return script;
}

void scriptRelease(ScriptObject* script)
{
    delete script;
}

bool scriptIsCompiled(const ScriptObject* script)
{
    return script != nullptr && script->compiled;
}

bool scriptCompile(ScriptObject* script, ScriptError* error)
{
    if (script == nullptr)
        return scriptSyntaxError(error, "No script.");
    {
        std::lock_guard<std::mutex> hold(scriptTestLock);
        scriptSources.push_back(script->source);
    }
    script->compiled = parseScriptOutline(script->source, script->handlers, error);
    return script->compiled;
}

bool scriptExecuteHandler(ScriptObject* script, const ScriptHandlerCall& call, ScriptError* error)
{
    if (script == nullptr)
        return scriptSyntaxError(error, "No script.");
    // The platform compiles a script on its first run when it was not compiled yet.
    if (!script->compiled && !scriptCompile(script, error))
        return false;
    const std::string lowered = scriptLower(call.name);
    const ScriptHandlerInfo* handler = nullptr;
    for (const ScriptHandlerInfo& known : script->handlers) {
        if (known.lowered == lowered)
            handler = &known;
    }
    if (handler == nullptr) {
        if (error) {
            error->number = ScriptNotUnderstoodError;
            error->message = "script doesn't understand the \"" + call.name + "\" message.";
        }
        return false;
    }
    if (static_cast<int>(call.arguments.size()) != handler->parameters) {
        if (error) {
            error->number = ScriptParameterMismatchError;
            error->message = "{" + joinScriptArguments(call.arguments) + "} doesn't match the parameters of " +
                             handler->name + ".";
        }
        return false;
    }
    std::lock_guard<std::mutex> hold(scriptTestLock);
    scriptCalls.push_back(RecordedScriptCall{handler->name, call.arguments});
    auto failure = scriptFailures.find(lowered);
    if (failure != scriptFailures.end()) {
        if (error)
            *error = failure->second;
        return false;
    }
    return true;
}

std::vector<RecordedScriptCall> scriptCallsForTesting()
{
    std::lock_guard<std::mutex> hold(scriptTestLock);
    return scriptCalls;
}

std::vector<std::string> compiledScriptSourcesForTesting()
{
    std::lock_guard<std::mutex> hold(scriptTestLock);
    return scriptSources;
}

void failScriptHandlerForTesting(const std::string& handler, int number, const std::string& message)
{
    std::lock_guard<std::mutex> hold(scriptTestLock);
    scriptFailures[scriptLower(handler)] = ScriptError{number, message};
}

void resetScriptComponentForTesting()
{
    std::lock_guard<std::mutex> hold(scriptTestLock);
    scriptCalls.clear();
    scriptSources.clear();
    scriptFailures.clear();
}

}  // namespace qxplatform
