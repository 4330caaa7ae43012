// Loading and saving a generated project of 100 presets with 100 translators each, of the kinds
// real projects hold (simple MIDI messages, raw MIDI patterns with and without variables,
// keystrokes, timers), beside a plain INI load of the same file timed in the same run. Each
// reports the heap allocations of one run and the peak growth of the heap during it, and the
// loads report their time as a ratio to the plain INI load. Goals: a project load within 2x of the
// plain INI load and under 50 ms; opening it in an engine (load, index, start) within 3x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>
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
#include "actions/qxa_midi.h"
#include "engine/TrEngine.h"

using namespace Tr;
using Vesk::VIniFile;
using Vesk::VString;

namespace {

constexpr int PresetCount = 100;
constexpr int TranslatorsPerPreset = 100;
// Load and INI pairs behind each ratio, however short the run: the two pairs a short run makes
// would let one slow round (another process, the allocator merging freed blocks) decide it.
constexpr int RatioPairs = 9;

TGlobalTranslateParams& params()
{
    static TGlobalTranslateParams p;
    return p;
}

// The text of a simple MIDI action, as the project file holds it.
VString simpleMidi(int incoming, TTransMidiAction::SimpleType kind, int channel, int value1, uint32_t flags,
                   const char* variable)
{
    TTransMidiAction action(incoming);
    action.setSimpleMIDI(kind, channel, value1, 0, 0, 0, flags, -1, -1,
                         variable ? getVariableIndex(VString(variable)) : -1);
    return action.exportToString();
}

// A project file on disk, built through the project itself and removed at exit. Of ten
// translators, five take a simple MIDI message (notes and controllers, capturing a value), two a
// raw pattern of fixed bytes, one a raw pattern with variables, one a keystroke and one a timer;
// outgoing actions are raw and simple MIDI messages, keystrokes and timer starts. One in ten has
// rules, one in four an outgoing delay.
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
        constexpr uint32_t captureValue2 = TTransMidiAction::sfAnyValue2 | TTransMidiAction::sfSetValue2Variable;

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
                const int channel = p % 16;
                VString incoming;
                switch (t % 10) {
                case 0:
                case 1:
                case 2:
                    incoming = simpleMidi(1, TTransMidiAction::stNoteOn, channel, t, captureValue2, "pp");
                    break;
                case 3:
                case 4:
                    incoming = simpleMidi(1, TTransMidiAction::stControlChange, channel, t, captureValue2, "qq");
                    break;
                case 5:
                case 6:
                    incoming = VString::format("MID1%02X%02X7F", 0xB0 | channel, t);
                    break;
                case 7:
                    incoming = VString::format("MID1%02X%02Xpp", 0x90 | channel, t);
                    break;
                case 8:
                    incoming = VString("KSQ10002041241");
                    break;
                default:
                    incoming = VString::format("Tim0TimT0004T%03d", t);
                    break;
                }
                VString outgoing;
                switch (t % 4) {
                case 0:
                    outgoing = VString::format("MID1%02X%02Xpp", 0xA0 | channel, t);
                    break;
                case 1:
                    outgoing = simpleMidi(0, TTransMidiAction::stControlChange, channel, t, 0, nullptr);
                    break;
                case 2:
                    outgoing = VString("KSQ10002041241");
                    break;
                default:
                    outgoing = VString::format("Tim0TimS0004T%03d10:100:3", t);
                    break;
                }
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

// The CPU time of the calling thread, in milliseconds: unlike the wall time, it does not grow
// while other programs hold the machine's cores.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The median of a run's samples.
double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Each iteration times a plain INI load of the file and then `load` (after an untimed
// preparation), so that both see the same machine state; the iteration's time is the load's.
// Counters: the median load and INI load times and their ratio, in wall time and in the thread's
// CPU time (the figure to trust on a busy machine), then the allocations and heap growth of one
// more, untimed, load.
template <class Load, class Prepare>
void measureAgainstIni(benchmark::State& state, Load load, Prepare prepare)
{
    const VString& path = generated().path;
    std::vector<double> loads;
    std::vector<double> inis;
    std::vector<double> loadsCpu;
    std::vector<double> inisCpu;
    for (auto _ : state) {
        prepare();
        double cpu = threadCpuMs();
        auto start = std::chrono::steady_clock::now();
        {
            VIniFile ini(path);
            benchmark::DoNotOptimize(ini.load());
        }
        auto end = std::chrono::steady_clock::now();
        inisCpu.push_back(threadCpuMs() - cpu);
        inis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        cpu = threadCpuMs();
        start = std::chrono::steady_clock::now();
        load();
        end = std::chrono::steady_clock::now();
        loadsCpu.push_back(threadCpuMs() - cpu);
        const double elapsed = std::chrono::duration<double>(end - start).count();
        loads.push_back(elapsed * 1e3);
        state.SetIterationTime(elapsed);
    }
    prepare();
    const long long before = qxbench::allocationCount();
    qxbench::startByteTracking();
    load();
    qxbench::stopByteTracking();
    const double loadMs = median(loads);
    const double iniMs = median(inis);
    state.counters["median_ms"] = loadMs;
    state.counters["ini_median_ms"] = iniMs;
    state.counters["x_ini"] = iniMs > 0 ? loadMs / iniMs : 0.0;
    const double loadCpuMs = median(loadsCpu);
    const double iniCpuMs = median(inisCpu);
    state.counters["cpu_median_ms"] = loadCpuMs;
    state.counters["ini_cpu_median_ms"] = iniCpuMs;
    state.counters["cpu_x_ini"] = iniCpuMs > 0 ? loadCpuMs / iniCpuMs : 0.0;
    state.counters["allocs"] = static_cast<double>(qxbench::allocationCount() - before);
    state.counters["peakKiB"] = static_cast<double>(qxbench::peakBytes()) / 1024.0;
    state.counters["translators"] = PresetCount * TranslatorsPerPreset;
}

// File to loaded project: the INI load, then the project read from it. The previous
// iteration's project is closed in the untimed preparation, so its teardown is not counted.
void BM_ProjectLoad(benchmark::State& state)
{
    const VString& path = generated().path;
    TPresetHandler project(&params(), nullptr);
    measureAgainstIni(state, [&] {
        VIniFile ini(path);
        ini.load();
        benchmark::DoNotOptimize(project.LoadFromIni(ini, nullptr, 0, 0));
    }, [&] { project.Close(); });
}
BENCHMARK(BM_ProjectLoad)->UseManualTime()->Iterations(RatioPairs)->Unit(benchmark::kMillisecond);

// File to running project in an engine, as a host opens it: the INI load, the project read into
// the engine's project (which builds the engine's translator index) and started.
void BM_ProjectOpenInEngine(benchmark::State& state)
{
    const VString& path = generated().path;
    static TTransEngine* engine = new TTransEngine();
    TPresetHandler* project = engine->GetPresetHandler();
    measureAgainstIni(state, [&] {
        VIniFile ini(path);
        ini.load();
        project->LoadFromIni(ini, nullptr, 0, 0);
        project->StartProject();
    }, [&] { project->Close(); });
    project->Close();
}
BENCHMARK(BM_ProjectOpenInEngine)->UseManualTime()->Iterations(RatioPairs)->Unit(benchmark::kMillisecond);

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
