// Loading and saving a generated project of 100 presets with 100 translators each, beside a
// plain INI load of the same file. Each reports the heap allocations of one run and the peak
// growth of the heap during it. Goal: a project load within 3x of the plain INI load and under
// 100 ms on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

#include "alloc_counter.h"
#include "base/vinifile.h"
#include "base/vstring.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "model/TrTransMsg.h"
#include "model/TrUnit.h"

using namespace Tr;
using Vesk::VIniFile;
using Vesk::VString;

namespace {

constexpr int PresetCount = 100;
constexpr int TranslatorsPerPreset = 100;

TGlobalTranslateParams& params()
{
    static TGlobalTranslateParams p;
    return p;
}

// A project file on disk, built through the project itself and removed at exit. Translators
// mix the none action with action texts of a kind this build does not know (kept as
// placeholders, as real projects keep kinds a build lacks); one in ten has rules, one in four
// an outgoing delay.
class GeneratedProject {
public:
    GeneratedProject()
    {
        char templ[] = "/tmp/project_file_bench_XXXXXX";
        const int fd = mkstemp(templ);
        if (fd >= 0)
            close(fd);
        path = VString(templ);
        savePath = path + ".saved";

        TTransStepMath rules;
        rules.SetName(VString("Velocity"));
        rules.SetCode(VString("pp = qq + 1\nif pp > 64 then pp = pp - 64"), nullptr);
        const VString rulesText = rules.ExportToString();

        TPresetHandler project(&params(), nullptr);
        for (int p = 0; p < PresetCount; ++p) {
            TTransList* preset = project.CreatePreset(p);
            preset->setNameDirect(VString::format("Preset %d", p));
            for (int t = 0; t < TranslatorsPerPreset; ++t) {
                auto* translator = new TTransMsg();
                VString options = "Actv01Stop00OutO00";
                if (t % 4 == 0)
                    options += VString::format("Dlay%d:Millis", t * 10);
                if (t % 10 == 0)
                    options += rulesText;
                const VString incoming = t % 2 ? VString("None")
                                               : VString::format("Xmid0012B0 %02X pp any port", t);
                const VString outgoing = VString::format("Xkey000FCtrl+Shift+%c", 'A' + t % 26);
                translator->CreateOption(incoming, outgoing, options);
                translator->SetName(VString::format("Translator %d.%d", p, t));
                preset->Insert(preset->GetCount(), translator);
            }
        }
        VIniFile ini(path);
        project.SaveToIni(ini, nullptr, 1);
        ini.save();
    }
    ~GeneratedProject()
    {
        std::remove(path.c_str());
        std::remove(savePath.c_str());
    }

    VString path;
    VString savePath;
};

GeneratedProject& generated()
{
    static GeneratedProject file;
    return file;
}

// Runs one load per iteration (after an untimed preparation), then one more, untimed, that
// counts its allocations and follows the heap: following it costs time of its own.
template <class Load, class Prepare>
void measure(benchmark::State& state, Load load, Prepare prepare)
{
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        load();
    }
    prepare();
    const long long before = qxbench::allocationCount();
    qxbench::startByteTracking();
    load();
    qxbench::stopByteTracking();
    state.counters["allocs"] = static_cast<double>(qxbench::allocationCount() - before);
    state.counters["peakKiB"] = static_cast<double>(qxbench::peakBytes()) / 1024.0;
}

void BM_PlainIniLoad(benchmark::State& state)
{
    const VString& path = generated().path;
    measure(state, [&] {
        VIniFile ini(path);
        benchmark::DoNotOptimize(ini.load());
    }, [] {});
}
BENCHMARK(BM_PlainIniLoad)->Unit(benchmark::kMillisecond);

// File to loaded project: the INI load, then the project read from it. The previous
// iteration's project is closed outside the timed part, so its teardown is not counted.
void BM_ProjectLoad(benchmark::State& state)
{
    const VString& path = generated().path;
    TPresetHandler project(&params(), nullptr);
    measure(state, [&] {
        VIniFile ini(path);
        ini.load();
        benchmark::DoNotOptimize(project.LoadFromIni(ini, nullptr, 0, 0));
    }, [&] { project.Close(); });
    state.counters["translators"] = PresetCount * TranslatorsPerPreset;
}
BENCHMARK(BM_ProjectLoad)->Unit(benchmark::kMillisecond);

// The project written into a fresh INI document and saved to disk.
void BM_ProjectSave(benchmark::State& state)
{
    TPresetHandler project(&params(), nullptr);
    {
        VIniFile ini(generated().path);
        ini.load();
        project.LoadFromIni(ini, nullptr, 0, 0);
    }
    const VString& path = generated().savePath;
    measure(state, [&] {
        VIniFile ini(path);
        project.SaveToIni(ini, nullptr, 1);
        benchmark::DoNotOptimize(ini.save());
    }, [] {});
}
BENCHMARK(BM_ProjectSave)->Unit(benchmark::kMillisecond);

}  // namespace
