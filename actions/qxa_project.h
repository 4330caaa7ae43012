// QXA_Project: the project action. Outgoing, it switches translation processing off or on; it
// is the one outgoing kind the engine still runs while processing is off, so that a translator
// can switch it on again. Incoming, it fires on the engine's project events: processing
// switched off or on, a project opened, the project about to close. The translator loader, the
// engine and the front end's natives use it.
#pragma once

#include <cstdint>

#include "base/vstring.h"
#include "model/TrAction.h"

namespace Tr {

// Reported to the load context for a text form that cannot be read.
constexpr const char* SCorruptProjectAction = "corrupt project action";

// Threading: the type changes only under the project's structure lock held for writing (or
// before the action is in a project); matches and execute run on event threads under that lock
// held for reading (execute inline: it needs no more than any event offers).
class QXA_Project : public TTransAction {
public:
    // The codes equal the engine's project events (TProjectEventCode).
    enum Type : int32_t {
        ptDisable = 0,
        ptEnable = 1,
        ptOpened = 2,
        ptClosed = 3,
        ptCount = 4,
    };

    QXA_Project(int incoming, Type type);
    // The registry's create function: type 0.
    static TTransAction* CreateProc(int incoming);

    void setType(Type type) { m_type = type; }
    Type getType() const { return m_type; }

    // ---- TTransAction ----
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    void init() override {}
    int matches(TIncomingActionParams& params) override;
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttProject; }
    int getOutgoingContext() override { return 0; }
    int getProperties() override { return 3; }

private:
    Type m_type;
};

// Registers the kind under "EnDi" (once; the static initialiser of the unit calls it).
void RegisterProjectActionKind();

}  // namespace Tr
