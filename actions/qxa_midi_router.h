// QXA_MIDIRouter: the "MIDI Router" action, outgoing only. It changes the MIDI router's thru
// routes at run time: adds or removes the route from one port alias to another, or enables or
// disables an existing route. It runs on the engine's dispatcher thread, like the other
// actions that change the set-up.
#pragma once

#include "base/vstring.h"
#include "midi/MidiAlias.h"
#include "model/TrAction.h"

namespace Tr {

extern const Vesk::VString S_WrongMIDIRouterAction;  // "corrupt MIDI Router action"

// The aliases are not owned (they live as long as the alias manager).
// Threading: data changes only under the project's structure lock held for writing; execute
// runs on the dispatcher thread without that lock, on a private copy of the installed action
// (TUnlockedRun), and changes routes only through the router's own operations, which
// serialise edits and notify the router's listeners.
class QXA_MIDIRouter : public TTransAction {
public:
    enum TypeOut : int { AddRoute = 0, RemoveRoute = 1, EnableRoute = 2, DisableRoute = 3 };

    explicit QXA_MIDIRouter(int incoming);
    QXA_MIDIRouter(TypeOut operation, MIDIAlias* source, MIDIAlias* target);
    ~QXA_MIDIRouter() override;
    static TTransAction* CreateProc(int incoming);

    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    // The empty text for an incoming action.
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    void init() override {}
    // 1 on success (also when there was nothing to do), 0 on failure.
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttMidiRouter; }
    int getOutgoingContext() override { return 3; }
    int getProperties() override { return 2; }

    // Ignored on an incoming action.
    void setOutgoing(TypeOut operation, MIDIAlias* source, MIDIAlias* target);
    int getOperation() const { return m_operation; }
    MIDIAlias* getSource() const { return m_source; }
    MIDIAlias* getTarget() const { return m_target; }

    // "IN " or "OUT " and the alias name; the fallback for null.
    static Vesk::VString getPortName(MIDIAlias* alias, const Vesk::VString& fallback);

private:
    int m_operation = AddRoute;
    MIDIAlias* m_source = nullptr;
    MIDIAlias* m_target = nullptr;
};

void RegisterMidiRouterActionKind();

}  // namespace Tr
