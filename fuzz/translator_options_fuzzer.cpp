// Fuzz target for a translator's "Options" string. The first byte chooses the outgoing action
// (a placeholder, which writes its delay; a none action, which does not; or none at all), the
// rest is read as options. Beyond the sanitizers it checks that what was read writes back as a
// string that reads to the same translator and writes back the same string again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "model/TrRules.h"
#include "model/TrUnit.h"

using namespace Tr;
using Vesk::VString;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

// Everything the options string sets, as one comparable text.
VString state(TTransMsg& t)
{
    VString text = VString::format("%d %d %d|", t.IsActive(), t.IsStopProcessing(), t.IsOutputOriginal());
    // A none action's delay is never written (it would have no effect), so it is not state.
    TTransAction* out = t.GetOutAction();
    if (out && out->getActionType() != ttNone) {
        text += VString::format("%d %d %d|", out->getDelayUnit(), out->getDelayValue().getKind(),
                                out->getDelayValue().getNumberOrVarIndex());
    }
    // An empty rule list is not written, its name included.
    if (t.GetStepMath() && t.GetStepMath()->GetCount() > 0)
        text += t.GetStepMath()->ExportToString();
    text += "|";
    text += t.GetUnparsedOptions();
    return text;
}

void setUp(TTransMsg& t, uint8_t choice)
{
    t.CreateEmpty(VString("fuzz"));
    switch (choice % 3) {
    case 0:
        t.SetOutActionDirect(new TTransUnknownAction(0, VString("Xyz1")), TTransMsg::rtDrop, 0);
        break;
    case 1:
        t.SetOutActionDirect(new TTransNoneAction(0), TTransMsg::rtDrop, 0);
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const VString options(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));

    TranslatorLoadParams params;  // no sink: messages are dropped
    TTransMsg first;
    setUp(first, data[0]);
    first.ImportOptions(options, params);
    const VString written = first.GetOptionsExportString();

    TTransMsg second;
    setUp(second, data[0]);
    second.ImportOptions(written, params);
    check(state(second).equals(state(first)));
    check(second.GetOptionsExportString().equals(written));
    return 0;
}
