// The project action: text form, display texts, switching processing and matching the
// engine's project events.
#include "actions/qxa_project.h"

#include "model/TrParams.h"

using Vesk::VString;

namespace Tr {

namespace {

constexpr const char* ProjectMagic = "EnDi";

// The two-character type field at offset: its leading hexadecimal digits, 0 when it starts
// with anything else.
int projectTypeField(const VString& text, int offset)
{
    int value = 0;
    for (int i = offset; i < offset + 2 && i < text.length(); ++i) {
        const char c = text.c_str()[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value;
}

const char* const projectDisplayTexts[QXA_Project::ptCount] = {"Project Disable", "Project Enable", "Project Opened",
                                                                "Project Closed"};

}  // namespace

QXA_Project::QXA_Project(int incoming, Type type) : TTransAction(incoming), m_type(type) {}

TTransAction* QXA_Project::CreateProc(int incoming)
{
    return new QXA_Project(incoming, ptDisable);
}

void QXA_Project::assignImpl(TTransAction& other)
{
    if (auto* project = dynamic_cast<QXA_Project*>(&other))
        m_type = project->m_type;
}

TTransAction* QXA_Project::cloneImpl()
{
    return new QXA_Project(getDirection(), m_type);
}

VString QXA_Project::getDisplayTextImpl()
{
    return m_type >= 0 && m_type < ptCount ? VString(projectDisplayTexts[m_type]) : VString();
}

// ---- Text form: "EnDi" and the type in two hexadecimal digits ----

VString QXA_Project::exportToStringImpl()
{
    return VString::format("%s%02X", ProjectMagic, static_cast<unsigned>(m_type) & 0xFF);
}

int QXA_Project::importFromStringImpl(const VString& text, TranslatorLoadParams& params)
{
    if (text.length() > 5 && text.startsWith(ProjectMagic, 1)) {
        const int type = projectTypeField(text, 4);
        if (type < ptCount) {
            m_type = static_cast<Type>(type);
            return 6;
        }
    }
    params.errors("%s", SCorruptProjectAction);
    return 0;
}

// ---- Outgoing ----

int QXA_Project::execute(_TOutgoingActionParams& params)
{
    TGlobalTranslateParams* global = params.globalParams;
    if (global == nullptr)
        return 0;
    const Type type = m_type;
    int result = 0;
    if (type == ptDisable || type == ptEnable) {
        // The engine hears of a change and queues the project event that announces it.
        global->setEnabled(type);
        result = 1;
    }
    if (global->logOutgoing.load(std::memory_order_relaxed) && global->logListener.load(std::memory_order_acquire)) {
        const char* line = result == 0                ? "ERROR: unsupported type for Outgoing Project Action"
                           : global->isEnabled() != 0 ? "project enabled"
                                                      : "project disabled";
        global->LogOut(line, ttProject, params, 0);
    }
    return result;
}

// ---- Incoming ----

// The engine's project events carry their code (TProjectEventCode) in value1.
int QXA_Project::matches(TIncomingActionParams& params)
{
    if (params.type != ttProject || params.value1 != m_type)
        return 0;
    TGlobalTranslateParams* global = params.globalParams;
    if (global && global->logIncoming.load(std::memory_order_relaxed) &&
        global->logListener.load(std::memory_order_acquire))
        global->LogIn(getDisplayTextImpl(), params, 0);
    return 1;
}

// ---- Registration ----

void RegisterProjectActionKind()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    RegisterTransAction({static_cast<int>(sizeof(_tagTTransActionDescriptor)), ProjectMagic,
                         &QXA_Project::CreateProc, ttProject, 3});
}

namespace {
// Registers while the library loads.
struct ProjectAction_Initializer {
    ProjectAction_Initializer() { RegisterProjectActionKind(); }
} projectActionInitializer;
}  // namespace

}  // namespace Tr
