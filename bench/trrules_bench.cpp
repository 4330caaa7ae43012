// Cost of running a translator's rules for one incoming event: a 20-rule list with arithmetic,
// conditions, a skip and a jump over the event's locals and a global. This runs for every
// matching event on the MIDI thread, so it must not allocate: heap allocations are counted by
// this program's operator new and reported per run beside the time.
#include "model/TrRules.h"
#include "bench/alloc_counter.h"

#include <benchmark/benchmark.h>

namespace {

using Vesk::VString;
using namespace Tr;

const char* const kRules =
    "pp = oo * 3\n"
    "qq = pp + 7\n"
    "if qq > 100 then qq = qq % 100\n"
    "rr = qq << 2\n"
    "ss = rr >> 1\n"
    "tt = ss ^ 0x55\n"
    "if tt == 0 then skip next rule\n"
    "uu = tt & 0xFF\n"
    "vv = uu | 1\n"
    "ga = ga + 1\n"
    "if ga >= 1000 then ga = 0\n"
    "ww = oo - 5\n"
    "if ww < 0 then ww = 0 - ww\n"
    "goto \"end\"\n"
    "xx = 99\n"
    "xx = xx / 3\n"
    "label \"End\"\n"
    "if vv != 0 then xx = vv / 2\n"
    "// done\n"
    "if xx <= 0 then exit rules, skip Outgoing Action\n";

void BM_RunTwentyRules(benchmark::State& state)
{
    TTransStepMath rules;
    if (!rules.SetCode(VString(kRules), nullptr) || rules.GetCount() != 20) {
        state.SkipWithError("rules do not parse");
        return;
    }
    TGlobalTranslateParams engine;
    TIncomingActionParams params;
    ClearIncomingActionParams(params);
    params.globalParams = &engine;

    int event = 0;
    const long long before = qxbench::allocationCount();
    for (auto _ : state) {
        ClearLocalVars(params.locals);
        params.locals[0] = (event++ & 127) + 1; // oo: the incoming value
        benchmark::DoNotOptimize(rules.Execute(params));
        benchmark::DoNotOptimize(params.locals[9]);
    }
    const long long made = qxbench::allocationCount() - before;
    state.counters["allocs/run"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RunTwentyRules);

} // namespace
