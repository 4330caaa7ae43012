// The execute-file action and the base of the file-based outgoing actions. TTransExecuteFileAction
// starts a program or script with parameters, opens a document or application bundle, or, for
// a project file, loads that project in place of the running one. File name and parameters may
// hold variable references, expanded when the action runs. The translator loader, the engine
// and the front end's natives use it.
#pragma once

#include "base/vstring.h"
#include "model/TrAction.h"

namespace Tr {

// Reported to the load context for a text form that cannot be read.
constexpr const char* SCorruptFileAction = "corrupt action";

// What every file-based outgoing action shares: the file name (stored as given, possibly in
// quotes) and the text form "<magic><encoded file name>".
// Threading: the fields change only under the project's structure lock held for writing (or
// before the action is in a project). Derived actions run on the dispatcher thread without
// that lock, on a private copy of the installed action (TUnlockedRun).
class TTransFileOutActionBase : public TTransAction {
public:
    TTransFileOutActionBase() : TTransAction(0) {}

    // The file name from any file-based action.
    void assignImpl(TTransAction& other) override;
    Vesk::VString exportToStringImpl() override;
    // The magic (letter case counts) and the encoded file name; the characters consumed.
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    void init() override {}
    // Files, programs and projects are started on the dispatcher thread only.
    int getOutgoingContext() override { return 3; }
    int getProperties() override { return 2; }
    // The kind's four-character magic.
    virtual Vesk::VString GetMagic() = 0;

    const Vesk::VString& GetFilename() const { return m_fileName; }
    void SetFilename(const Vesk::VString& name) { m_fileName = name; }

protected:
    // Reads the magic and the encoded file name into name; the characters consumed, 0 (with
    // the error reported) when the text is not of this kind.
    int readFileName(const Vesk::VString& text, TranslatorLoadParams& params, Vesk::VString& name);

    Vesk::VString m_fileName;
};

// Invariants: outgoing only. A file name with the project extension loads that project; any
// other starts the file with the parameters as its arguments, never through a shell.
class TTransExecuteFileAction : public TTransFileOutActionBase {
public:
    TTransExecuteFileAction() = default;
    TTransExecuteFileAction(const Vesk::VString& fileName, const Vesk::VString& parameters);
    // The registry's create function; the direction is ignored (outgoing only).
    static TTransAction* CreateProc(int incoming);

    const Vesk::VString& GetParams() const { return m_parameters; }
    void SetParams(const Vesk::VString& parameters) { m_parameters = parameters; }
    // The master's test for a project file name.
    static int hasProjectExtension(const Vesk::VString& name);

    // ---- TTransAction ----
    // The file name from any file-based action, the parameters from another execute action.
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    // Starts the program without waiting for it: the dispatcher's other events keep their
    // times while it runs. A project file is loaded in place of the running project.
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttExecute; }
    Vesk::VString GetMagic() override { return "ExF1"; }

private:
    // Loads the project file absoluteName (shown as shownName in the log); the action's result.
    int loadProject(_TOutgoingActionParams& params, const Vesk::VString& absoluteName,
                    const Vesk::VString& shownName);

    Vesk::VString m_parameters;
};

// Do nothing, and nothing calls them; kept as operations of this unit.
void SetApplicationActiveExec(int flag);
void SetApplicationMinimizedExec(int flag);

// Registers the kind under "ExF1" (once; the static initialiser of the unit calls it).
void RegisterExecuteFileActionKind();

}  // namespace Tr
