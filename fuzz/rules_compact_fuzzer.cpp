// libFuzzer target for the compact form of rules, as project files and the clipboard store it:
// any text must be read or refused without a crash or a sanitizer report. What reads (a whole
// list, the rules before a corrupt one, or a single rule) must write a form that reads back to
// the same rules and writes the same text again.
#include "model/TrRules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "system/exception.h"
#include "tests/support/rule_fields.h"

using Vesk::VString;
using namespace Tr;

namespace {

void fail(const char* what, const std::string& before, const std::string& after)
{
    std::fprintf(stderr, "%s\n  before: %s\n  after:  %s\n", what, before.c_str(), after.c_str());
    std::abort();
}

void checkListWritesBack(const TTransStepMath& list)
{
    const VString compact = list.ExportToString();
    TTransStepMath loaded;
    TranslatorLoadParams params;
    if (loaded.ImportFromString(compact, params) != compact.length() || loaded.GetCount() != list.GetCount())
        fail("written rule list does not read back", compact.c_str(), "");
    if (loaded.GetName() != list.GetName())
        fail("name changed", list.GetName().c_str(), loaded.GetName().c_str());
    for (int i = 0; i < list.GetCount(); ++i) {
        const std::string before = qxtest::describeRule(*list.GetEntry(i));
        const std::string after = qxtest::describeRule(*loaded.GetEntry(i));
        if (before != after)
            fail("rule changed when written and read", before, after);
    }
    if (loaded.ExportToString() != compact)
        fail("second writing differs", compact.c_str(), loaded.ExportToString().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks where a single rule is read; the rest is the text.
    const int position = data[0] % 16;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const VString text(bytes.c_str());
    const int length = text.length();

    TTransStepMath list;
    TranslatorLoadParams params;
    try {
        const int taken = list.ImportFromString(text, params);
        if (taken < 0 || taken > length)
            fail("list claims characters it does not have", std::to_string(taken), std::to_string(length));
    } catch (const Tr::Exception&) {
        // A bad name field is the caller's to report; no rule was read.
        if (list.GetCount() != 0)
            fail("rules kept after a bad name", text.c_str(), "");
        return 0;
    }
    // Whatever was read, the whole list or the rules before a corrupt one, saves and loads.
    checkListWritesBack(list);

    TTransStepMathEntry rule;
    const int taken = rule.ImportFromString(text, position);
    if (taken < 0 || (taken > 0 && position - 1 + taken > length))
        fail("rule claims characters it does not have", std::to_string(taken), std::to_string(length));
    if (taken > 0) {
        const VString compact = rule.ExportToString();
        TTransStepMathEntry loaded;
        if (loaded.ImportFromString(compact, 1) != compact.length())
            fail("written rule does not read back", qxtest::describeRule(rule), compact.c_str());
        if (qxtest::describeRule(loaded) != qxtest::describeRule(rule))
            fail("rule changed when written and read", qxtest::describeRule(rule), qxtest::describeRule(loaded));
    }
    return 0;
}
