#include "frontend/as_variable_commands.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "base/vstring.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "model/TrParams.h"
#include "model/TrVariables.h"

namespace Tr {

namespace {

// Keeps the engine a command reads alive. The commands arrive on the main thread, while the
// front end's thread may close the master, which takes the engine away and deletes it: a
// command that had just found the engine would then read freed globals. The master tells its
// listeners it is closing (before it takes the engine away); from then on no command reaches
// that master's engine, and the announcement returns only once the commands already inside
// have left. The lifecycle lock is not taken instead: a script's handler run by the dispatcher
// holds the script lock while it waits for these commands, and a project load holding the
// lifecycle lock may wait for that script lock (an AppleScript action it deletes).
class ASCommandEngineGuard : public QXMasterListener {
public:
    // False once the master the commands would find has announced its closing.
    bool enter() {
        const unsigned made = QXMastersMade();
        std::lock_guard<std::mutex> hold(m_mutex);
        if (m_closedMade != 0 && m_closedMade == made)
            return false;
        ++m_inside;
        return true;
    }
    void leave() {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (--m_inside == 0)
            m_idle.notify_all();
    }
    void QXMaster_closing() override {
        const unsigned made = QXMastersMade();
        std::unique_lock<std::mutex> hold(m_mutex);
        m_closedMade = made;
        m_idle.wait(hold, [this] { return m_inside == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_inside = 0;             // under m_mutex
    unsigned m_closedMade = 0;    // QXMastersMade() when a master last announced its closing
};

// Never destroyed: the master's listener list outlives the library's static objects. It joins
// that list when first asked for, not while the library loads: a list made then would make a
// master's listeners outlive the master being freed.
ASCommandEngineGuard& asCommandEngineGuard() {
    static ASCommandEngineGuard* guard = [] {
        auto* made = new ASCommandEngineGuard;
        TQXMaster::AddListener(made);
        return made;
    }();
    return *guard;
}

// A command's hold on the running engine: its global variables, or null without a master or
// engine, valid while the hold lives.
class ASCommandGlobals {
public:
    ASCommandGlobals() : m_entered(asCommandEngineGuard().enter()) {
        TQXMaster* master = m_entered ? findQXMaster() : nullptr;
        TTransEngine* engine = master ? master->getEngine() : nullptr;
        m_globals = engine ? &engine->GetGlobalParams()->globals : nullptr;
    }
    ~ASCommandGlobals() {
        if (m_entered)
            asCommandEngineGuard().leave();
    }
    ASCommandGlobals(const ASCommandGlobals&) = delete;
    ASCommandGlobals& operator=(const ASCommandGlobals&) = delete;
    TGlobalVariables* get() const { return m_globals; }

private:
    bool m_entered;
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
    asCommandEngineGuard();
    bindCommandClasses();
}

}  // namespace Tr
