#include "model/TrParams.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/vstringlist.h"

using Vesk::VString;

namespace {

// Records every message with its type.
class RecordingSink : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override
    {
        lines.push_back(std::to_string(type) + ":" + text.c_str());
    }
    std::vector<std::string> lines;
};

class RecordingLog : public Tr::TLogListener {
public:
    void OnLogMsg(const VString& text) override { lines.push_back(std::string("MSG ") + text.c_str()); }
    void OnLogInAction(const VString& text, Tr::TTransType type, Tr::TPresetHandler* project, int preset,
                       int translator) override
    {
        lines.push_back("IN " + std::string(text.c_str()) + " " + std::to_string(type) + " " +
                        std::to_string(preset) + "." + std::to_string(translator));
        lastProject = project;
    }
    void OnLogOutAction(const VString& text, Tr::TTransType type, Tr::TPresetHandler* project, int preset,
                        int translator) override
    {
        lines.push_back("OUT " + std::string(text.c_str()) + " " + std::to_string(type) + " " +
                        std::to_string(preset) + "." + std::to_string(translator));
        lastProject = project;
    }
    void OnLogRule(const VString& text, Tr::TPresetHandler* project, int preset, int translator, int rule) override
    {
        lines.push_back("RULE " + std::string(text.c_str()) + " " + std::to_string(preset) + "." +
                        std::to_string(translator) + ":" + std::to_string(rule));
        lastProject = project;
    }
    std::vector<std::string> lines;
    Tr::TPresetHandler* lastProject = nullptr;
};

class DefaultLog : public Tr::TDefaultLogListener {
public:
    void OnLogMsg(const VString& text) override { lines.push_back(text.c_str()); }
    std::vector<std::string> lines;
};

class EnabledRecorder : public Tr::TEngineEnabledListener {
public:
    void OnEngineEnabled(int enabled) override { calls.push_back(enabled); }
    std::vector<int> calls;
};

class ShowRecorder : public Tr::TShowEventsListener {
public:
    void OnShowEvents(void* source, unsigned int bits) override
    {
        lastSource = source;
        calls.push_back(bits);
    }
    void* lastSource = nullptr;
    std::vector<unsigned int> calls;
};

Tr::TPresetHandler* fakeProject(int n)
{
    return reinterpret_cast<Tr::TPresetHandler*>(static_cast<std::uintptr_t>(0x1000 * n));
}

}  // namespace

TEST(TrLoadParams, LocationNamesWhatIsBeingRead)
{
    struct Case {
        int preset, translator, part, rule;
        bool incoming;
        const char* location;
    };
    const Case cases[] = {
        {-1, 5, 0, 0, true, ""},
        {2, -1, -1, -1, false, "PRESET 2"},
        {2, -1, 0, 3, true, "PRESET 2"},
        {2, 5, -1, 0, false, "RULE 2.5:1"},
        {2, 5, -1, 6, false, "RULE 2.5:7"},
        {2, 5, 0, -1, true, "IN 2.5"},
        {2, 5, 0, -1, false, "OUT 2.5"},
        {2, 5, 3, -1, false, "OUT 2.5.3"},
        {2, 5, 3, 4, true, "IN 2.5.3"},
        {2, 5, -1, -1, false, "TRANSLATOR 2.5"},
        {0, 0, -1, -1, false, "TRANSLATOR 0.0"},
    };
    for (const Case& c : cases) {
        Tr::TranslatorLoadParams params;
        params.presetIndex = c.preset;
        params.translatorIndex = c.translator;
        params.actionPart = c.part;
        params.ruleIndex = c.rule;
        params.incoming = c.incoming;
        EXPECT_STREQ(params.getLocationString().c_str(), c.location);
    }
}

TEST(TrLoadParams, NewContextHasNoLocation)
{
    Tr::TranslatorLoadParams params;
    EXPECT_EQ(params.presetIndex, -1);
    EXPECT_EQ(params.translatorIndex, -1);
    EXPECT_EQ(params.actionPart, -1);
    EXPECT_EQ(params.ruleIndex, -1);
    EXPECT_FALSE(params.incoming);
    EXPECT_EQ(params.sink, nullptr);
}

TEST(TrLoadParams, MessagesGetTheLocationInFront)
{
    RecordingSink sink;
    Tr::TranslatorLoadParams params(&sink);
    params.error(VString("plain"));
    params.presetIndex = 1;
    params.translatorIndex = 2;
    params.warnings("corrupt options: %s", "Xyz");
    params.actionPart = 0;
    params.incoming = true;
    params.info(VString("hello"));
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"0:plain", "1:TRANSLATOR 1.2 corrupt options: Xyz",
                                                    "2:IN 1.2 hello"}));
    // Without a sink nothing happens.
    Tr::TranslatorLoadParams silent;
    silent.presetIndex = 1;
    silent.error(VString("dropped"));
}

TEST(TrGlobalParams, StartsEnabledWithLogsOffAndZeroes)
{
    Tr::TGlobalTranslateParams params;
    EXPECT_EQ(params.isEnabled(), 1);
    EXPECT_EQ(params.logLines.load(), 0);
    EXPECT_EQ(params.logIncoming.load(), 0);
    EXPECT_EQ(params.logOutgoing.load(), 0);
    EXPECT_EQ(params.logRules.load(), 0);
    EXPECT_EQ(params.logListener.load(), nullptr);
    EXPECT_EQ(params.showEventsListener.load(), nullptr);
    EXPECT_EQ(params.getProject(), nullptr);
    EXPECT_EQ(params.getEngine(), nullptr);
    for (int v : params.globals)
        EXPECT_EQ(v, 0);
    for (int i = 0; i < Tr::TTransStats::CounterCount; ++i)
        EXPECT_EQ(params.stats.get(i), 0);
}

TEST(TrGlobalParams, ProjectAndEngineLinksAreSetOnce)
{
    Tr::TGlobalTranslateParams params;
    params.SetProject(fakeProject(1));
    params.SetProject(fakeProject(2));
    EXPECT_EQ(params.getProject(), fakeProject(1));
    auto* engine1 = reinterpret_cast<Tr::TTransEngine*>(0x100);
    params.SetEngine(engine1);
    params.SetEngine(reinterpret_cast<Tr::TTransEngine*>(0x200));
    EXPECT_EQ(params.getEngine(), engine1);
}

TEST(TrGlobalParams, SwitchingAnnouncesOnlyChanges)
{
    Tr::TGlobalTranslateParams params;
    EnabledRecorder a, b;
    params.AddEngineEnabledListener(&a);
    params.AddEngineEnabledListener(&b);
    params.AddEngineEnabledListener(&a);  // already listed
    params.AddEngineEnabledListener(nullptr);
    params.setEnabled(1);
    EXPECT_TRUE(a.calls.empty());
    params.setEnabled(0);
    EXPECT_EQ(a.calls, std::vector<int>{0});
    EXPECT_EQ(b.calls, std::vector<int>{0});
    params.setEnabled(5);  // stored unchanged
    EXPECT_EQ(params.isEnabled(), 5);
    EXPECT_EQ(a.calls, (std::vector<int>{0, 5}));
    params.RemoveEngineEnabledListener(&a);
    params.RemoveEngineEnabledListener(&a);
    params.setEnabled(1);
    EXPECT_EQ(a.calls, (std::vector<int>{0, 5}));
    EXPECT_EQ(b.calls, (std::vector<int>{0, 5, 1}));
}

TEST(TrGlobalParams, LogCallsHonourSwitchesAndForce)
{
    Tr::TGlobalTranslateParams params;
    params.SetProject(fakeProject(3));
    Tr::TIncomingActionParams in;
    Tr::ClearIncomingActionParams(in);
    in.type = Tr::ttMidi;
    in.presetIndex = 1;
    in.translatorIndex = 4;
    Tr::_TOutgoingActionParams out{};
    out.presetIndex = 2;
    out.translatorIndex = 3;

    // No listener: nothing happens, whatever the switches say.
    params.logLines = 1;
    params.Log(VString("nobody"));
    params.LogIn(VString("nobody"), in, 1);

    RecordingLog log;
    params.logListener = &log;
    params.logLines = 0;
    params.Log(VString("off"));
    params.LogIn(VString("in off"), in, 0);
    params.LogOut(VString("out off"), Tr::ttTimer, out, 0);
    params.LogRule(VString("rule off"), 0, in, 0);
    EXPECT_TRUE(log.lines.empty());

    params.LogIn(VString("forced"), in, 1);
    params.LogOut(VString("forced"), Tr::ttTimer, out, 1);
    params.LogRule(VString("forced"), 2, in, 1);
    params.logLines = 1;
    params.logIncoming = 1;
    params.logOutgoing = 1;
    params.logRules = 1;
    params.Log(VString("line"));
    params.LogIn(VString("in"), in, 0);
    params.LogOut(VString("out"), Tr::ttMouse, out, 0);
    params.LogRule(VString("rule"), 0, in, 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"IN forced 1 1.4", "OUT forced 4 2.3", "RULE forced 1.4:2",
                                                   "MSG line", "IN in 1 1.4", "OUT out 3 2.3", "RULE rule 1.4:0"}));
    EXPECT_EQ(log.lastProject, fakeProject(3));
}

TEST(TrGlobalParams, DefaultLogListenerWritesPlainLines)
{
    DefaultLog log;
    log.OnLogInAction(VString("note on"), Tr::ttMidi, nullptr, 1, 2);
    log.OnLogOutAction(VString("key"), Tr::ttKeystroke, nullptr, 10, 0);
    log.OnLogRule(VString("pp=1"), nullptr, 0, 3, 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"IN   01.02: note on", "OUT  10.00: key", "RULE 00.03:1: pp=1"}));
}

TEST(TrGlobalParams, ShowEventsReachTheListenerEvenForNoBits)
{
    Tr::TGlobalTranslateParams params;
    params.fireShowEvents(nullptr, 1);  // no listener
    ShowRecorder show;
    params.showEventsListener = &show;
    int source = 0;
    params.fireShowEvents(&source, 0x6);
    params.fireShowEvents(nullptr, 0);
    EXPECT_EQ(show.calls, (std::vector<unsigned int>{0x6, 0}));
}

TEST(TrActivityBits, ActionTypesMapToTheirSides)
{
    struct Case {
        int type;
        unsigned int in, out;
    };
    const Case cases[] = {
        {0, 0, 0},           {1, 0x2, 0x4},       {2, 0x80, 0x100},    {3, 0x200, 0x400},  {4, 0x20, 0x40},
        {5, 0x20000, 0x40000}, {6, 0x20000, 0x40000}, {7, 0, 0},       {8, 0, 0x800},      {9, 0x20000, 0x40000},
        {10, 0x20000, 0x40000}, {11, 0x20000, 0x40000}, {12, 0x20000, 0x40000}, {13, 0x20000, 0x40000},
        {14, 0x2000, 0x4000}, {15, 0x20000, 0x40000}, {16, 0x8000, 0x10000}, {17, 0x20000, 0x40000},
        {18, 0x20000, 0x40000}, {19, 0x20000, 0x40000}, {20, 0, 0},   {-1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tr::TransType2EventShows(static_cast<Tr::TTransType>(c.type), 1), c.in) << c.type;
        EXPECT_EQ(Tr::TransType2EventShows(static_cast<Tr::TTransType>(c.type), 0), c.out) << c.type;
    }
}

TEST(TrActivityBits, NamesExactlyOneBit)
{
    EXPECT_STREQ(Tr::EventShows2String(0x1).c_str(), "Translating");
    EXPECT_STREQ(Tr::EventShows2String(0x10).c_str(), "MIDI Active Sensing");
    EXPECT_STREQ(Tr::EventShows2String(0x1000).c_str(), "MIDI Thru");
    EXPECT_STREQ(Tr::EventShows2String(0x100000).c_str(), "Custom Out");
    EXPECT_STREQ(Tr::EventShows2String(0x6).c_str(), "");
    EXPECT_STREQ(Tr::EventShows2String(0).c_str(), "");
    EXPECT_STREQ(Tr::EventShows2String(0x200000).c_str(), "");
}

TEST(TrActivityBits, IncomingAndOutgoingStates)
{
    EXPECT_TRUE(Tr::isIncomingState(0x2));
    EXPECT_TRUE(Tr::isIncomingState(0x80000));
    EXPECT_FALSE(Tr::isIncomingState(0x200));  // mouse input is not in the incoming mask
    EXPECT_FALSE(Tr::isIncomingState(0x1 | 0x4));
    EXPECT_TRUE(Tr::isOutgoingState(0x1000));
    EXPECT_TRUE(Tr::isOutgoingState(0x100000));
    EXPECT_FALSE(Tr::isOutgoingState(0x2 | 0x1 | 0x8 | 0x10));
}

TEST(TrPresetNames, AlwaysActiveNamesNeedTheirBrackets)
{
    EXPECT_TRUE(Tr::IsAlwaysOnPresetName(VString("(always active)")));
    EXPECT_TRUE(Tr::IsAlwaysOnPresetName(VString("[ALWAYS Active]")));
    EXPECT_TRUE(Tr::IsAlwaysOnPresetName(VString(Tr::SAlwaysOnPresetDisplay)));
    EXPECT_FALSE(Tr::IsAlwaysOnPresetName(VString("always active")));
    EXPECT_FALSE(Tr::IsAlwaysOnPresetName(VString("(always active) ")));
}

TEST(TrRecords, ClearingZeroesEveryField)
{
    Tr::TIncomingActionParams in;
    in.type = Tr::ttTimer;
    in.context = 3;
    in.value1 = in.value2 = 9;
    in.text = "x";
    in.length = 4;
    in.passThrough = in.realtime = in.retrigger = in.repeated = 1;
    in.key.virtualKey = 65;
    in.key.unicodeChar = 'a';
    for (int& v : in.locals)
        v = 7;
    Tr::ClearIncomingActionParams(in);
    EXPECT_EQ(in.type, Tr::ttUnknown);
    EXPECT_EQ(in.context, 0);
    EXPECT_EQ(in.value1 | in.value2 | in.length | in.passThrough | in.realtime | in.retrigger | in.repeated, 0);
    EXPECT_EQ(in.text, nullptr);
    EXPECT_EQ(in.globalParams, nullptr);
    EXPECT_EQ(in.key.virtualKey, 0);
    EXPECT_EQ(in.key.unicodeChar, 0u);
    for (int v : in.locals)
        EXPECT_EQ(v, 0);

    Tr::TGlobalTranslateParams params;
    params.globals[719] = 4;
    Tr::ClearGlobalVars(nullptr);
    Tr::ClearGlobalVars(&params.globals);
    EXPECT_EQ(params.globals[719], 0);
}

TEST(TrStats, CountsAndResets)
{
    Tr::TTransStats stats;
    stats.increment(Tr::TTransStats::EventsHandled);
    stats.increment(Tr::TTransStats::EventsByType + Tr::ttMidi);
    stats.increment(Tr::TTransStats::EventsByType + Tr::ttMidi);
    stats.increment(63);
    stats.increment(-1);
    EXPECT_EQ(stats.get(0), 1);
    EXPECT_EQ(stats.get(4), 2);
    EXPECT_EQ(stats.get(63), 0);
    stats.Reset();
    EXPECT_EQ(stats.get(0), 0);
    EXPECT_EQ(stats.get(4), 0);
}

// Event threads write and read the shared globals and counters while another thread switches
// logging and reads them: every value is read and written whole.
TEST(TrGlobalParamsThreads, GlobalsSwitchesAndCountersAreSharedSafely)
{
    Tr::TGlobalTranslateParams params;
    RecordingLog log;  // only the switching thread's Log calls reach it
    static constexpr int rounds = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&params, t] {
            Tr::TLocalVariables locals{};
            for (int i = 0; i < rounds; ++i) {
                Tr::SetVariable(10 + t, i, locals, params.globals);
                const int seen = Tr::GetVariable(10 + (t + 1) % 3, locals, params.globals);
                EXPECT_GE(seen, 0);
                EXPECT_LT(seen, rounds);
                params.stats.increment(Tr::TTransStats::EventsHandled);
                (void)params.logLines.load();
            }
        });
    }
    workers.emplace_back([&params, &log] {
        for (int i = 0; i < rounds; ++i) {
            params.logLines = i & 1;
            if (i == 10)
                params.logListener = &log;
            (void)Tr::GetVariable(11, nullptr, params.globals);
        }
        params.logLines = 1;
        params.Log(VString("done"));
    });
    for (std::thread& w : workers)
        w.join();
    EXPECT_EQ(params.stats.get(Tr::TTransStats::EventsHandled), 3 * rounds);
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ(Tr::GetVariable(10 + t, nullptr, params.globals), rounds - 1);
    EXPECT_EQ(log.lines, std::vector<std::string>{"MSG done"});
}
