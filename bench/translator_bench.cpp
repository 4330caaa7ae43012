// Matching one incoming event against the translators of a project, as the engine walks them:
// the structure lock held for reading, every translator of every active preset asked whether
// it matches, the matching one triggered. 1,000 translators with MIDI triggers for different
// notes; the event matches one of them (or none). Counters: allocations per event (must be 0).
#include "bench/alloc_counter.h"

#include <benchmark/benchmark.h>

#include <memory>

#include "model/TrUnit.h"

namespace {

// A trigger as small as a MIDI note trigger: its own note number against the event's second
// byte. Only here, so that the walk itself is measured.
class NoteTrigger : public Tr::TTransAction {
public:
    NoteTrigger(int note) : TTransAction(1), note(note) {}
    Tr::TTransAction* cloneImpl() override { return new NoteTrigger(note); }
    Vesk::VString getDisplayTextImpl() override { return Vesk::VString(); }
    Vesk::VString exportToStringImpl() override { return Vesk::VString(); }
    int importFromStringImpl(const Vesk::VString&, Tr::TranslatorLoadParams&) override { return 0; }
    void init() override {}
    int matches(Tr::TIncomingActionParams& params) override
    {
        return params.length >= 2 && params.data[1] == note;
    }
    Tr::TTransType getActionType() override { return Tr::ttMidi; }
    int getOutgoingContext() override { return 0; }
    int getProperties() override { return 1; }

    const int note;
};

struct Project {
    explicit Project(int translators) : project(&params, nullptr)
    {
        project.AddPreset(Vesk::VString("main"));
        Tr::TTransList* preset = project.GetPreset(0);
        for (int i = 0; i < translators; ++i) {
            auto* t = new Tr::TTransMsg();
            t->CreateEmpty(Vesk::VString("t"));
            t->SetInActionDirect(new NoteTrigger(i % 128 + 1000 * (i / 128)), Tr::TTransMsg::rtDrop, 0);
            t->SetOutActionDirect(new Tr::TTransNoneAction(0), Tr::TTransMsg::rtDrop, 0);
            preset->Add(t);
        }
    }

    // Hot path: one event through every translator of every active preset.
    int handle(Tr::TIncomingActionParams& event)
    {
        int fired = 0;
        unsigned int bits = 0;
        Tr::TStructureReadLock lock(&project);
        for (int p = 0; p < project.GetCount(); ++p) {
            Tr::TTransList* preset = project.GetPresetUnsafe(p);
            if (!preset->IsActive())
                continue;
            for (int i = 0; i < preset->GetCount(); ++i) {
                Tr::TTransMsg* t = preset->GetTranslatorUnsafe(i);
                if (!t->Matches(event, bits))
                    continue;
                Tr::_TOutgoingActionParams out{&params, i, t, p, preset, &event.locals};
                t->doTrigger(out, bits);
                ++fired;
                if (t->IsStopProcessing())
                    return fired;
            }
        }
        return fired;
    }

    Tr::TGlobalTranslateParams params;
    Tr::TPresetHandler project;
};

void MatchOneEventAgainstTranslators(benchmark::State& state)
{
    Project project(static_cast<int>(state.range(0)));
    const unsigned char message[3] = {0x90, static_cast<unsigned char>(state.range(1)), 100};
    Tr::TIncomingActionParams event;
    long long events = 0;
    const long long before = qxbench::allocationCount();
    for (auto _ : state) {
        Tr::ClearIncomingActionParams(event);
        event.key.invalidate();
        event.type = Tr::ttMidi;
        event.data = message;
        event.length = 3;
        event.globalParams = &project.params;
        benchmark::DoNotOptimize(project.handle(event));
        ++events;
    }
    const long long made = qxbench::allocationCount() - before;
    state.counters["allocs/event"] = benchmark::Counter(static_cast<double>(made) / static_cast<double>(events));
    state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

}  // namespace

// Second argument: the note of the event; 60 matches one translator, 200 none.
BENCHMARK(MatchOneEventAgainstTranslators)->Args({1000, 60})->Args({1000, 200});
