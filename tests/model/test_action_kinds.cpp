#include "test_action_kinds.h"

#include "base/vxml.h"

namespace qxtest {

namespace {

struct Kind {
    const char* magic;
    Tr::TTransType type;
    int flags;
};
const Kind kinds[] = {
    {"TstB", Tr::ttKeystroke, 3},
    {"TstI", Tr::ttMidi, 1},
    {"TstO", Tr::ttTimer, 2},
    {"TstX", Tr::ttSerialPort, 3},
};

template <int K>
Tr::TTransAction* create(int incoming)
{
    return new TestAction(incoming, kinds[K].magic, kinds[K].type, kinds[K].flags);
}

const Tr::TTransActionCreateProc procs[] = {&create<0>, &create<1>, &create<2>, &create<3>};

struct Registrar {
    Registrar()
    {
        for (int k = 0; k < 4; ++k) {
            Tr::_tagTTransActionDescriptor d = {static_cast<int>(sizeof(d)), kinds[k].magic, procs[k], kinds[k].type,
                                                kinds[k].flags};
            Tr::RegisterTransAction(d);
        }
    }
} registrar;

bool isXml(const char* magic)
{
    return Vesk::VString(magic).equals("TstX");
}

}  // namespace

Tr::TTransAction* TestAction::cloneImpl()
{
    auto* copy = new TestAction(getDirection(), magic, type, properties);
    copy->data = data;
    return copy;
}

void TestAction::addedToTranslator()
{
    ++added;
    ownerSeenWhenAdded = getOwner();
}

void TestAction::removedFromTranslator()
{
    ++removed;
    ownerSeenWhenRemoved = getOwner();
}

Vesk::VString TestAction::exportToStringImpl()
{
    if (isXml(magic))
        return exportXmlToString(Vesk::VString(magic));
    return Vesk::VString(magic) + Tr::EncodeString(data);
}

int TestAction::importFromStringImpl(const Vesk::VString& text, Tr::TranslatorLoadParams& params)
{
    if (isXml(magic))
        return importXmlFromString(text, Vesk::VString(magic), Vesk::VString("Test"), params);
    return 4 + Tr::DecodeString(text, 5, data);
}

int TestAction::xmlLoadImpl(const Vesk::VXmlElement& element, Tr::TranslatorLoadParams&)
{
    if (!element.hasAttribute("data"))
        return 0;
    data = element.getStringAttribute("data");
    return 1;
}

int TestAction::xmlSaveImpl(Vesk::VXmlElement& element)
{
    if (data.equals("nosave"))
        return 0;
    element.setAttribute("Action", "Test");
    element.setAttribute("data", data);
    return 1;
}

int TestAction::matches(Tr::TIncomingActionParams& params)
{
    if (params.value1 != data.parseInt())
        return 0;
    params.locals[1] = 99;
    return 1;
}

int TestAction::execute(Tr::_TOutgoingActionParams&)
{
    ++executions;
    return data.equals("fail") ? 0 : 1;
}

TestAction* makeTestAction(const char* magic, int incoming, const char* data)
{
    auto* action = static_cast<TestAction*>(Tr::CreateTransAction(Vesk::VString(magic), incoming));
    if (action)
        action->data = data;
    return action;
}

}  // namespace qxtest
