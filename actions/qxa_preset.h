// QXA_Preset: the preset action. Outgoing, it switches the presets of the running project
// (the next or previous one, exactly one by name or number, or one preset on or off); incoming,
// it fires when a preset of a given name or number, or the preset holding the translator
// itself, is switched on or off. Preset numbers are positions in the project's list, from 0.
// The translator loader, the engine and the front end's natives use it.
#pragma once

#include <cstdint>

#include "base/vstring.h"
#include "model/TrAction.h"
#include "model/TrVariables.h"

namespace Tr {

// Reported to the load context for a text form that cannot be read.
constexpr const char* SCorruptPresetAction = "corrupt preset action";

// Invariants: numbered types (3, 5, 7) use the number and keep the name empty once read from
// text; the others use the name.
// Threading: the fields change only under the project's structure lock held for writing (or
// before the action is in a project). matches runs on the thread that switched a preset, under
// that lock held for reading. execute runs on the dispatcher thread without the lock (it
// switches presets, whose listeners run further events), on a private copy of the installed
// action (TUnlockedRun), and looks presets up under a short read lock.
class QXA_Preset : public TTransAction {
public:
    enum Type : int32_t {
        ptNext = 0,
        ptPrevious = 1,
        ptOnlyNamed = 2,
        ptOnlyNumbered = 3,
        ptActivateNamed = 4,
        ptActivateNumbered = 5,
        ptDeactivateNamed = 6,
        ptDeactivateNumbered = 7,
        ptThisPresetOn = 8,
        ptThisPresetOff = 9,
        ptCount = 10,
    };

    QXA_Preset(int incoming, Type type, const Vesk::VString& name, const TVarOrNumber& number);

    // Types 3, 5 and 7 use the number, the others the name.
    static bool isNumberedType(int type)
    {
        return type == ptOnlyNumbered || type == ptActivateNumbered || type == ptDeactivateNumbered;
    }
    // The registry's create function: type 9, no name, the number 0.
    static TTransAction* CreateProc(int incoming);

    void set(Type type, const Vesk::VString& name, const TVarOrNumber& number);
    Type getType() const { return m_type; }
    const Vesk::VString& getName() const { return m_name; }
    const TVarOrNumber& getNumber() const { return m_number; }

    // ---- TTransAction ----
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    void init() override {}
    int matches(TIncomingActionParams& params) override;
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttPreset; }
    // Switching presets runs further events and may open or close ports: never inline.
    int getOutgoingContext() override { return 3; }
    int getProperties() override { return 3; }

private:
    // The display text of a type with the given name and number.
    Vesk::VString displayText(Type type, const Vesk::VString& name, const TVarOrNumber& number) const;

    Type m_type;
    Vesk::VString m_name;
    TVarOrNumber m_number;
};

// Registers the kind under "Pres" (once; the static initialiser of the unit calls it).
void RegisterPresetActionKind();

}  // namespace Tr
