// The two action kinds of the model itself: the none action (does nothing, never matches;
// parks a translator or lets it just consume an event) and the placeholder that keeps the text
// of an action this build could not read, so that it is saved back unchanged.
#pragma once

#include "model/TrAction.h"

namespace Tr {

constexpr const char* SNoneAction = "(none)";
constexpr const char* SEmptyAction = "unknown empty action";
constexpr const char* SFUnknownAction = "Unknown Action: %s";

// Type 7, magic "None", usable in both directions; registered while the library loads.
// As outgoing action it succeeds without effect at context 0; as incoming it never matches.
// Its text is always "None", whatever the direction. Threading as TTransAction.
class TTransNoneAction : public TTransAction {
public:
    explicit TTransNoneAction(int incoming) : TTransAction(incoming) {}
    static TTransAction* CreateProc(int incoming);

    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    Vesk::VString exportToStringImpl() override;
    // 4 when the text starts with "None" (the rest is ignored); else "corrupt none action".
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    void init() override;
    int matches(TIncomingActionParams& params) override;
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override;
    int getOutgoingContext() override;
    int getProperties() override;
};

// Type 0: stands for an action text that failed to build (kind not registered, kind not usable
// in that direction, or an error while reading). Keeps the whole text and writes it back
// unchanged; never matches, never executes (context 2). Not registered: only the translator
// makes it. Threading as TTransAction.
class TTransUnknownAction : public TTransAction {
public:
    explicit TTransUnknownAction(int incoming) : TTransAction(incoming) {}
    TTransUnknownAction(int incoming, const Vesk::VString& text) : TTransAction(incoming), m_text(text) {}

    const Vesk::VString& getText() const { return m_text; }

    // Copies the text of another placeholder; other kinds leave it unchanged.
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    Vesk::VString exportToStringImpl() override;
    // Takes any text whole and returns its length.
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    void init() override;
    int matches(TIncomingActionParams& params) override;
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override;
    int getOutgoingContext() override;
    int getProperties() override;

private:
    Vesk::VString m_text;
};

// Registers the none action with the action registry; run by the unit's static initialiser
// while the library loads.
void RegisterNoneActionKind();

}  // namespace Tr
