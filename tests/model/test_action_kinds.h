// Action kinds for the model's tests, registered while the test program loads:
//   "TstB" type 2 (Keystroke), both directions; "TstI" type 1 (MIDI), incoming only;
//   "TstO" type 4 (Timer), outgoing only; "TstX" type 14 (Serial Port), both, XML flavour.
// Their text is the magic followed by an encoded data text (TstX: an XML element whose
// attribute "data" holds it). A short data field raises "Wrong string format".
#pragma once

#include "model/TrAction.h"

namespace qxtest {

class TestAction : public Tr::TTransAction {
public:
    TestAction(int incoming, const char* magic, Tr::TTransType type, int properties)
        : TTransAction(incoming), magic(magic), type(type), properties(properties)
    {
    }

    Vesk::VString data;
    // matches: the event's first integer equals the data's number; sets local pp to 99.
    // execute: counts, and fails when the data is "fail".
    int executions = 0;
    int initCalls = 0;
    int added = 0;
    int removed = 0;
    Tr::TTransMsg* ownerSeenWhenAdded = nullptr;
    Tr::TTransMsg* ownerSeenWhenRemoved = nullptr;

    Tr::TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override { return "Test " + data; }
    void addedToTranslator() override;
    void removedFromTranslator() override;
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, Tr::TranslatorLoadParams& params) override;
    int xmlLoadImpl(const Vesk::VXmlElement& element, Tr::TranslatorLoadParams& params) override;
    int xmlSaveImpl(Vesk::VXmlElement& element) override;
    void init() override { ++initCalls; }
    int matches(Tr::TIncomingActionParams& params) override;
    int execute(Tr::_TOutgoingActionParams& params) override;
    Tr::TTransType getActionType() override { return type; }
    int getOutgoingContext() override { return 1; }
    int getProperties() override { return properties; }

    const char* const magic;
    const Tr::TTransType type;
    const int properties;
};

// The test kind of a magic, with the given data, made through the registry.
TestAction* makeTestAction(const char* magic, int incoming, const char* data);

}  // namespace qxtest
