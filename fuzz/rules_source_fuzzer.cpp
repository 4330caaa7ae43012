// libFuzzer target for the rules source parser: any text must parse, as rules or as erroneous
// lines, without a crash or a sanitizer report. Every rule must write a compact form that reads
// back to the same rule, and a display form that parses back to the same rule; a whole text
// parsed as a rule list must save and load again with every rule unchanged.
#include "model/TrRules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/vstringlist.h"
#include "tests/support/rule_fields.h"

using Vesk::VString;
using namespace Tr;

namespace {

void fail(const char* what, const std::string& before, const std::string& after)
{
    std::fprintf(stderr, "%s\n  before: %s\n  after:  %s\n", what, before.c_str(), after.c_str());
    std::abort();
}

void checkRule(const TTransStepMathEntry& rule, bool parsedOk)
{
    const std::string fields = qxtest::describeRule(rule);
    if (rule.GetOp() < 0 || rule.GetOp() >= smOpCount || rule.GetComp() < 0 || rule.GetComp() > scNone)
        fail("op or comparison out of range", fields, "");
    if (parsedOk != (rule.GetOp() != smError) || parsedOk != rule.GetErrorText().isEmpty())
        fail("result, op and message disagree", fields, "");

    const VString compact = rule.ExportToString();
    TTransStepMathEntry loaded;
    // A rule directly after it must not change where this one ends.
    if (compact.isEmpty() || loaded.ImportFromString(compact + "pp=1", 1) != compact.length())
        fail("compact form does not read back whole", fields, compact.c_str());
    if (qxtest::describeRule(loaded) != fields)
        fail("compact form reads back to another rule", fields, qxtest::describeRule(loaded));

    const VString display = rule.GetDisplayText();
    TTransStepMathEntry again;
    again.ParseText(display);
    if (qxtest::describeRule(again) != fields)
        fail("display form parses to another rule", fields, qxtest::describeRule(again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const VString text(bytes.c_str());

    TTransStepMathEntry rule;
    const bool ok = rule.ParseText(text);
    checkRule(rule, ok);

    TTransStepMath list;
    Vesk::VStringList errors;
    const bool allOk = list.SetCode(text, &errors);
    int erroneous = 0;
    for (int i = 0; i < list.GetCount(); ++i)
        erroneous += list.GetEntry(i)->GetOp() == smError;
    if (allOk != (erroneous == 0) || errors.getCount() != erroneous)
        fail("parse errors are not reported line by line", std::to_string(erroneous), errors.getText().c_str());

    const VString compact = list.ExportToString();
    TTransStepMath loaded;
    TranslatorLoadParams params;
    if (loaded.ImportFromString(compact, params) != compact.length() || loaded.GetCount() != list.GetCount())
        fail("saved rule list does not load", compact.c_str(), "");
    for (int i = 0; i < list.GetCount(); ++i) {
        const std::string before = qxtest::describeRule(*list.GetEntry(i));
        const std::string after = qxtest::describeRule(*loaded.GetEntry(i));
        if (before != after)
            fail("rule changed in a save and load", before, after);
    }
    return 0;
}
