// INI load and save of a project-sized file (100 sections of 400 keys, like a project of
// 10,000 translators) beside a plain line split of the same file, and VMap lookup and ordered
// iteration over 100,000 text keys after compact.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/vinifile.h"
#include "base/vmap.h"
#include "base/vstream.h"
#include "base/vstring.h"
#include "base/vstringlist.h"

using namespace Vesk;

namespace {

// A generated project file on disk, removed at exit.
class ProjectFile {
public:
    ProjectFile() {
        char templ[] = "/tmp/vinifile_bench_XXXXXX";
        int fd = mkstemp(templ);
        if (fd >= 0)
            close(fd);
        path = VString(templ);
        savePath = path + ".saved";
        static const char* const fields[] = {"Name", "Incoming", "Outgoing", "Options"};
        for (int s = 0; s < 100; ++s) {
            const VString section = VString::format("Preset.%d", s);
            for (int t = 0; t < 100; ++t) {
                for (const char* field : fields) {
                    const VString key = VString::format("Translator.%d.%s", t, field);
                    VString value;
                    if (field[0] == 'N')
                        value = VString::format("0012Translator %03d", t);
                    else if (field[0] == 'I')
                        value = VString::format("MIDI: B0 %02X pp, any port", t);
                    else if (field[0] == 'O')
                        value = VString::format("Key: Ctrl+Shift+%c, delay %d ms", 'A' + t % 26, t);
                    else
                        value = VString::format("%d", t * 7919 % 65536);
                    document.setString(section, key, value);
                }
            }
        }
        document.saveToStringList().saveToFile(path, 0);
    }
    ~ProjectFile() {
        std::remove(path.c_str());
        std::remove(savePath.c_str());
    }

    VString path;
    VString savePath;
    VIniFile document;
};

ProjectFile& projectFile() {
    static ProjectFile file;
    return file;
}

void BM_LineSplit(benchmark::State& state) {
    const VString& path = projectFile().path;
    for (auto _ : state) {
        VStringList lines;
        benchmark::DoNotOptimize(lines.loadFromFile(path));
    }
}
BENCHMARK(BM_LineSplit)->Unit(benchmark::kMillisecond);

void BM_IniLoad(benchmark::State& state) {
    const VString& path = projectFile().path;
    for (auto _ : state) {
        VIniFile ini(path);
        benchmark::DoNotOptimize(ini.load());
    }
}
BENCHMARK(BM_IniLoad)->Unit(benchmark::kMillisecond);

// The parsing half of a load: lines already split.
void BM_IniParseLines(benchmark::State& state) {
    VStringList lines;
    lines.loadFromFile(projectFile().path);
    for (auto _ : state) {
        VIniFile ini;
        benchmark::DoNotOptimize(ini.load(lines));
    }
}
BENCHMARK(BM_IniParseLines)->Unit(benchmark::kMillisecond);

void BM_IniSave(benchmark::State& state) {
    VIniFile ini(projectFile().savePath);
    ini.load(projectFile().document.saveToStringList());
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.save());
}
BENCHMARK(BM_IniSave)->Unit(benchmark::kMillisecond);

void BM_IniWriteToMemory(benchmark::State& state) {
    const VIniFile& ini = projectFile().document;
    for (auto _ : state) {
        VMemOutputStream out;
        benchmark::DoNotOptimize(ini.save(out));
    }
}
BENCHMARK(BM_IniWriteToMemory)->Unit(benchmark::kMillisecond);

// 100,000 keys inserted in random order, then compacted as bulk loaders do.
struct KeyedMap {
    KeyedMap() {
        for (int i = 0; i < 100000; ++i)
            keys.push_back(VString::format("Key.%06d.%d", (i * 7919) % 100000, i));
        std::vector<VString> order = keys;
        std::shuffle(order.begin(), order.end(), std::mt19937(1));
        int added;
        for (const VString& k : order)
            map.getElementOrAdd(k, added)->value = k;
        map.compact();
        std::shuffle(keys.begin(), keys.end(), std::mt19937(2));
    }
    std::vector<VString> keys;
    VMap<VString, VString> map;
};

KeyedMap& keyedMap() {
    static KeyedMap m;
    return m;
}

void BM_VMapLookup(benchmark::State& state) {
    KeyedMap& m = keyedMap();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.map.getElement(m.keys[i]));
        if (++i == m.keys.size())
            i = 0;
    }
}
BENCHMARK(BM_VMapLookup);

void BM_VMapOrderedIteration(benchmark::State& state) {
    KeyedMap& m = keyedMap();
    for (auto _ : state) {
        int n = 0;
        for (VMap<VString, VString>::ConstIterator it(m.map); it.getElement(); it.next())
            ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * m.map.getCount());
}
BENCHMARK(BM_VMapOrderedIteration)->Unit(benchmark::kMillisecond);

}  // namespace
