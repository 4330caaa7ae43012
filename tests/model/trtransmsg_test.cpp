#include "model/TrTransMsg.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/vstringlist.h"
#include "model/TrRules.h"
#include "model/TrUnit.h"
#include "test_action_kinds.h"

using qxtest::TestAction;
using Tr::TTransMsg;
using Vesk::VString;
using Vesk::VStringList;

namespace {

class RecordingSink : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override
    {
        lines.push_back(std::to_string(type) + ":" + text.c_str());
    }
    std::vector<std::string> lines;
};

// Counts translator-action notifications.
class ProjectRecorder : public Tr::TProjectRawListener {
public:
    void OnProjectLoaded(Tr::TPresetHandler*) override {}
    void OnProjectClosed(Tr::TPresetHandler*) override {}
    void OnProjectPropertyChange(Tr::TPresetHandler*) override {}
    void OnProjectPresetListChange(Tr::TPresetHandler*) override {}
    void OnPresetActiveChange(Tr::TPresetHandler*, Tr::TTransList*, int) override {}
    void OnPresetPropertyChange(Tr::TPresetHandler*, Tr::TTransList*) override {}
    void OnPresetTranslatorListChange(Tr::TPresetHandler*, Tr::TTransList*) override {}
    void OnTranslatorActionChange(Tr::TPresetHandler*, Tr::TTransList* preset, TTransMsg* translator) override
    {
        ++actionChanges;
        lastPreset = preset;
        lastTranslator = translator;
    }
    int actionChanges = 0;
    Tr::TTransList* lastPreset = nullptr;
    TTransMsg* lastTranslator = nullptr;
};

// Tells when the action it watches is destroyed, so tests see a translator go.
class DestroyedFlag : public Tr::TTransAction::Listener {
public:
    void onActionDestroyed(Tr::TTransAction*) override { destroyed = true; }
    bool destroyed = false;
};

VString rulesCompact(const char* source)
{
    Tr::TTransStepMath rules;
    rules.SetCode(VString(source), nullptr);
    return rules.ExportToString();
}

std::string joined(const VStringList& lines)
{
    std::string text;
    for (int i = 0; i < lines.getCount(); ++i)
        text += std::string(lines[i].c_str()) + "|";
    return text;
}

// A project with one preset, and translators made in it.
class TrTranslator : public ::testing::Test {
protected:
    TrTranslator() : project(&params, &recorder)
    {
        params.SetProject(&project);
        preset = project.CreatePreset(0);
    }

    // A translator appended to the preset, created from texts; messages go to sink with the
    // translator's location.
    TTransMsg* make(const char* incoming, const char* outgoing, const char* options)
    {
        auto* t = new TTransMsg();
        preset->Insert(preset->GetCount(), t);
        Tr::TranslatorLoadParams load(&sink);
        load.presetIndex = 0;
        load.translatorIndex = t->getTranslatorIndex();
        t->CreateOptionErrors(VString(incoming), VString(outgoing), VString(options), load);
        return t;
    }

    Tr::TGlobalTranslateParams params;
    ProjectRecorder recorder;
    Tr::TPresetHandler project;
    Tr::TTransList* preset;
    RecordingSink sink;
};

}  // namespace

// ---- Options ----

TEST_F(TrTranslator, OptionsGrammar)
{
    struct Case {
        const char* options;
        int active, stop, pass;
        int unit;
        Tr::TVarOrNumber delay;
        const char* unparsed;
        const char* exported;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"", 1, 0, 0, 0, Tr::TVarOrNumber(0), "", "Actv01Stop00OutO00", {}},
        {"Actv00Stop01OutO01", 0, 1, 1, 0, Tr::TVarOrNumber(0), "", "Actv00Stop01OutO01", {}},
        {"OutO01Actv00", 0, 0, 1, 0, Tr::TVarOrNumber(0), "", "Actv00Stop00OutO01", {}},
        {"ActvFFStop7f", 1, 1, 0, 0, Tr::TVarOrNumber(0), "", "Actv01Stop01OutO00", {}},
        {"ActvzzStop-1", 0, 0, 0, 0, Tr::TVarOrNumber(0), "", "Actv00Stop00OutO00", {}},
        // A flag's two characters are read as a hexadecimal number: a blank before the digit or
        // after it is passed over, a nonzero high digit alone sets the flag, a bad second digit
        // clears it.
        {"Actv 1Stop1 OutO0g", 1, 1, 0, 0, Tr::TVarOrNumber(0), "", "Actv01Stop01OutO00", {}},
        {"Actv10Stop0aOutO00", 1, 1, 0, 0, Tr::TVarOrNumber(0), "", "Actv01Stop01OutO00", {}},
        {"Actv01Stop00OutO00Dlay0x1F4:Millis", 1, 0, 0, 2, Tr::TVarOrNumber(500), "",
         "Actv01Stop00OutO00Dlay500:Millis", {}},
        {"Actv01Stop00OutO00Dlayqq:Seconds", 1, 0, 0, 1, Tr::TVarOrNumber(1, 2), "",
         "Actv01Stop00OutO00Dlayqq:Seconds", {}},
        {"Dlay-5:Seconds", 1, 0, 0, 1, Tr::TVarOrNumber(-5), "", "Actv01Stop00OutO00Dlay-5:Seconds", {}},
        {"Dlay5:Millis", 1, 0, 0, 2, Tr::TVarOrNumber(5), "", "Actv01Stop00OutO00Dlay5:Millis", {}},
        {"Actv01Stop00OutO00Xyzw1234", 1, 0, 0, 0, Tr::TVarOrNumber(0), "Xyzw1234",
         "Actv01Stop00OutO00Xyzw1234", {"1:TRANSLATOR 0.0 corrupt options: Xyzw1234"}},
        {"Actv01Stop", 1, 0, 0, 0, Tr::TVarOrNumber(0), "Stop", "Actv01Stop00OutO00Stop",
         {"1:TRANSLATOR 0.0 corrupt options: Stop"}},
        {"Actv0", 0, 0, 0, 0, Tr::TVarOrNumber(0), "Actv0", "Actv00Stop00OutO00Actv0",
         {"1:TRANSLATOR 0.0 corrupt options: Actv0"}},
        {"Stop01Dlay250:millis", 1, 1, 0, 0, Tr::TVarOrNumber(250), "Dlay250:millis",
         "Actv01Stop01OutO00Dlay250:millis", {"1:TRANSLATOR 0.0 corrupt options: Dlay250:millis"}},
        {"Dlay5:Milli", 1, 0, 0, 0, Tr::TVarOrNumber(0), "Dlay5:Milli", "Actv01Stop00OutO00Dlay5:Milli",
         {"1:TRANSLATOR 0.0 corrupt options: Dlay5:Milli"}},
        {"Dlay:Seconds12", 1, 0, 0, 0, Tr::TVarOrNumber(0), "Dlay:Seconds12", "Actv01Stop00OutO00Dlay:Seconds12",
         {"1:TRANSLATOR 0.0 corrupt options: Dlay:Seconds12"}},
        {"Dlay7:Hours1234", 1, 0, 0, 0, Tr::TVarOrNumber(7), "Dlay7:Hours1234",
         "Actv01Stop00OutO00Dlay7:Hours1234", {"1:TRANSLATOR 0.0 corrupt options: Dlay7:Hours1234"}},
        {"actv01", 1, 0, 0, 0, Tr::TVarOrNumber(0), "actv01", "Actv01Stop00OutO00actv01",
         {"1:TRANSLATOR 0.0 corrupt options: actv01"}},
    };
    for (const Case& c : cases) {
        sink.lines.clear();
        TTransMsg* t = make("TstB0001x", "TstB0001y", c.options);
        EXPECT_EQ(t->IsActive(), c.active) << c.options;
        EXPECT_EQ(t->IsStopProcessing(), c.stop) << c.options;
        EXPECT_EQ(t->IsOutputOriginal(), c.pass) << c.options;
        EXPECT_EQ(t->GetOutAction()->getDelayUnit(), c.unit) << c.options;
        EXPECT_TRUE(t->GetOutAction()->getDelayValue().equals(c.delay)) << c.options;
        EXPECT_STREQ(t->GetUnparsedOptions().c_str(), c.unparsed) << c.options;
        EXPECT_STREQ(t->GetOptionsExportString().c_str(), c.exported) << c.options;
        EXPECT_EQ(sink.lines, c.messages) << c.options;
        preset->Clear();
    }
}

// Whatever the options could not read is kept and written back last, so a load and a save
// leave it unchanged.
TEST_F(TrTranslator, UnreadableTailIsKeptAndWrittenBackLast)
{
    const VString rules = rulesCompact("pp = 1\nqq = pp + 2");
    const VString options = "Actv01Stop01OutO00" + rules + "Zzzz0001tail";
    TTransMsg* t = make("TstB0001x", "TstB0001y", options.c_str());
    ASSERT_NE(t->GetStepMath(), nullptr);
    EXPECT_EQ(t->GetStepMath()->GetCount(), 2);
    EXPECT_STREQ(t->GetUnparsedOptions().c_str(), "Zzzz0001tail");
    EXPECT_TRUE(t->GetOptionsExportString().equals(options));
    EXPECT_EQ(sink.lines, std::vector<std::string>{"1:TRANSLATOR 0.0 corrupt options: Zzzz0001tail"});

    // Read again: the same string comes back.
    TTransMsg* again = make("TstB0001x", "TstB0001y", t->GetOptionsExportString().c_str());
    EXPECT_TRUE(again->GetOptionsExportString().equals(options));
}

TEST_F(TrTranslator, OptionsWithoutRulesOrDelayLeaveThemAsTheyWere)
{
    TTransMsg* t = make("TstB0001x", "TstB0001y", ("Dlay3:Seconds" + rulesCompact("pp = 1")).c_str());
    const int firstId = t->GetId();
    Tr::TranslatorLoadParams load;
    t->SetActive(0);
    t->ImportOptions(VString(), load);
    EXPECT_EQ(t->IsActive(), 1);
    EXPECT_GT(t->GetId(), firstId);
    EXPECT_EQ(t->GetStepMath()->GetCount(), 1);
    EXPECT_EQ(t->GetOutAction()->getDelayUnit(), Tr::duSeconds);
    EXPECT_TRUE(t->GetOutAction()->getDelayValue().equalsNumber(3));
}

TEST_F(TrTranslator, DelayWithoutOutgoingActionIsKeptUnread)
{
    TTransMsg* t = make("TstB0001x", "", "Stop01Dlay250:MillisActv00");
    EXPECT_EQ(t->IsStopProcessing(), 1);
    EXPECT_EQ(t->IsActive(), 1);
    EXPECT_STREQ(t->GetUnparsedOptions().c_str(), "Dlay250:MillisActv00");
    EXPECT_EQ(sink.lines, std::vector<std::string>{
                              "1:TRANSLATOR 0.0 [internal error] cannot specify delay if no outgoing action is defined."});
    EXPECT_STREQ(t->GetOptionsExportString().c_str(), "Actv01Stop01OutO00Dlay250:MillisActv00");
}

TEST_F(TrTranslator, RuleListWithABadNameStopsReadingWithAnError)
{
    // The rule list's name field announces more characters than there are.
    TTransMsg* t = make("TstB0001x", "TstB0001y", "Actv00StMa00FFab");
    EXPECT_EQ(t->IsActive(), 0);
    EXPECT_STREQ(t->GetUnparsedOptions().c_str(), "StMa00FFab");
    EXPECT_EQ(sink.lines, std::vector<std::string>{"0:TRANSLATOR 0.0 corrupt options: Wrong string format"});
    EXPECT_STREQ(t->GetOptionsExportString().c_str(), "Actv00Stop00OutO00StMa00FFab");
}

// A rule list that fails to read is kept whole, tag included, and nothing half-read is kept:
// reading on after the tag would save the rules read so far in front of a tail without its
// tag, and the list could never load again.
TEST_F(TrTranslator, RuleListThatFailsToReadIsKeptWhole)
{
    VString rules = rulesCompact("pp = 1\nqq = 2");
    ASSERT_TRUE(rules.startsWith("StMa00000002"));
    const VString broken = "StMa00000003" + rules.substr(12);  // announces a third rule
    TTransMsg* t = make("TstB0001x", "TstB0001y", ("Actv00" + broken).c_str());
    EXPECT_EQ(t->IsActive(), 0);
    EXPECT_EQ(t->GetStepMath(), nullptr);
    EXPECT_TRUE(t->GetUnparsedOptions().equals(broken));
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_EQ(sink.lines.back(), "1:TRANSLATOR 0.0 corrupt options: " + std::string(broken.c_str()));
    const VString written = t->GetOptionsExportString();
    EXPECT_TRUE(written.equals("Actv00Stop00OutO00" + broken));

    TTransMsg* again = make("TstB0001x", "TstB0001y", written.c_str());
    EXPECT_EQ(again->GetStepMath(), nullptr);
    EXPECT_TRUE(again->GetOptionsExportString().equals(written));
}

// The tail is written after the rules even when it stood after other fields: a tail that
// would run into the last rule's number gets the stop field in between, so it still reads back.
TEST_F(TrTranslator, TailThatWouldRunIntoTheRulesIsSeparated)
{
    const VString rules = rulesCompact("qq = 1");
    TTransMsg* t = make("TstB0001x", "TstB0001y", (rules + "Stop010").c_str());
    EXPECT_EQ(t->IsStopProcessing(), 1);
    EXPECT_EQ(t->GetStepMath()->GetCount(), 1);
    EXPECT_STREQ(t->GetUnparsedOptions().c_str(), "0");
    const VString written = t->GetOptionsExportString();
    EXPECT_TRUE(written.equals("Actv01Stop01OutO00" + rules + "Stop010"));
    TTransMsg* again = make("TstB0001x", "TstB0001y", written.c_str());
    EXPECT_STREQ(again->GetStepMath()->ExportToString().c_str(), rules.c_str());
    EXPECT_STREQ(again->GetUnparsedOptions().c_str(), "0");
    EXPECT_TRUE(again->GetOptionsExportString().equals(written));

    // A tail of letters needs no separator.
    TTransMsg* letters = make("TstB0001x", "TstB0001y", (rules + "Zzzz1").c_str());
    EXPECT_TRUE(letters->GetOptionsExportString().equals("Actv01Stop00OutO00" + rules + "Zzzz1"));
}

TEST_F(TrTranslator, NoneActionDelayIsNotWritten)
{
    TTransMsg* t = make("TstB0001x", "None", "Dlay2:Seconds");
    EXPECT_EQ(t->GetOutAction()->getDelayUnit(), Tr::duSeconds);
    EXPECT_STREQ(t->GetOptionsExportString().c_str(), "Actv01Stop00OutO00");
}

// ---- Building actions from their texts ----

TEST_F(TrTranslator, TextsThatDoNotBuildBecomePlaceholdersKeptUnchanged)
{
    struct Case {
        const char* incoming;
        const char* outgoing;
        int inType, outType;
        bool inPlaceholder, outPlaceholder;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"Xyz1some data", "TstB0001y", 0, 2, true, false,
         {"1:IN 0.0 Incoming Action corrupt or not supported: Xyz1"}},
        {"TstB0001x", "Xyz2\x01" "data", 2, 0, false, true,
         {"1:OUT 0.0 Outgoing Action corrupt or not supported: Xyz2"}},
        // A kind that cannot serve on that side.
        {"TstO0000", "TstI0000", 0, 0, true, true,
         {"1:IN 0.0 Incoming Action corrupt or not supported: TstO",
          "1:OUT 0.0 Outgoing Action corrupt or not supported: TstI"}},
        // An exception while reading: the length field announces more than there is.
        {"TstB0009ab", "TstB", 0, 0, true, true,
         {"1:IN 0.0 Incoming Action corrupt or not supported: TstB",
          "1:OUT 0.0 Outgoing Action corrupt or not supported: TstB"}},
        // An importer that returns 0 without an exception keeps its action.
        {"TstXnot xml", "None", 14, 7, false, false, {}},
        {"", "", 0, 0, false, false, {}},
        {"Xy", "", 0, 0, true, false, {"1:IN 0.0 Incoming Action corrupt or not supported: Xy"}},
    };
    for (const Case& c : cases) {
        sink.lines.clear();
        TTransMsg* t = make(c.incoming, c.outgoing, "");
        EXPECT_EQ(t->GetTransInType(), c.inType) << c.incoming;
        EXPECT_EQ(t->GetTransOutType(), c.outType) << c.outgoing;
        EXPECT_EQ(dynamic_cast<Tr::TTransUnknownAction*>(t->GetInAction()) != nullptr, c.inPlaceholder) << c.incoming;
        EXPECT_EQ(dynamic_cast<Tr::TTransUnknownAction*>(t->GetOutAction()) != nullptr, c.outPlaceholder) << c.outgoing;
        EXPECT_EQ(sink.lines, c.messages) << c.incoming << " / " << c.outgoing;
        if (t->GetInAction()) {
            EXPECT_TRUE(t->GetInAction()->isIncoming());
            EXPECT_EQ(t->GetInAction()->getOwner(), t);
        }
        if (t->GetOutAction()) {
            EXPECT_FALSE(t->GetOutAction()->isIncoming());
            EXPECT_EQ(t->GetOutAction()->getOwner(), t);
        }
        // Placeholders write back exactly the texts they were made from.
        if (c.inPlaceholder) {
            EXPECT_STREQ(t->GetInExportString().c_str(), c.incoming);
        }
        if (c.outPlaceholder) {
            EXPECT_STREQ(t->GetOutExportString().c_str(), c.outgoing);
        }
        // The preset counts what is installed, placeholders under type 0.
        EXPECT_EQ(preset->getInActionTypeUsage(c.inType), t->GetInAction() ? 1 : 0) << c.incoming;
        preset->Clear();
    }
}

TEST_F(TrTranslator, PlaceholderSurvivesTheClipboardAndKeepsItsDelay)
{
    TTransMsg* t = make("TstB0001x", "Xyz2later version", "Dlay4:Seconds");
    t->SetName(VString("Pad"));
    EXPECT_EQ(t->GetOutAction()->getDelayUnit(), Tr::duSeconds);
    VStringList lines;
    t->ExportToStrings(lines);
    EXPECT_EQ(joined(lines), "Name=Pad|Incoming=TstB0001x|Outgoing=Xyz2later version|"
                             "Options=Actv01Stop00OutO00Dlay4:Seconds|");
    TTransMsg copy;
    int index = 0;
    Tr::TranslatorLoadParams load;
    ASSERT_TRUE(copy.ImportFromStrings(lines, index, load));
    VStringList again;
    copy.ExportToStrings(again);
    EXPECT_EQ(joined(again), joined(lines));
}

// ---- Clipboard form ----

TEST_F(TrTranslator, ClipboardLinesInAnyOrder)
{
    VStringList lines;
    lines.add(VString("Options=Actv00Stop01OutO01"));
    lines.add(VString("Name=Drums"));
    lines.add(VString("Outgoing=TstB0002yy"));
    lines.add(VString("Incoming=TstB00017"));
    lines.add(VString("Name=next"));
    TTransMsg t;
    int index = 0;
    Tr::TranslatorLoadParams load;
    ASSERT_TRUE(t.ImportFromStrings(lines, index, load));
    EXPECT_EQ(index, 4);
    EXPECT_STREQ(t.GetName().c_str(), "Drums");
    EXPECT_EQ(t.IsActive(), 0);
    EXPECT_EQ(t.IsStopProcessing(), 1);
    EXPECT_EQ(t.IsOutputOriginal(), 1);
    EXPECT_STREQ(t.GetInExportString().c_str(), "TstB00017");
    EXPECT_STREQ(t.GetOutExportString().c_str(), "TstB0002yy");

    VStringList out;
    t.ExportToStrings(out);
    EXPECT_EQ(joined(out), "Name=Drums|Incoming=TstB00017|Outgoing=TstB0002yy|Options=Actv00Stop01OutO01|");
}

TEST_F(TrTranslator, IncompleteClipboardLinesLeaveTheTranslatorUnchanged)
{
    struct Case {
        std::vector<const char*> lines;
        int start;
    };
    const Case cases[] = {
        {{"name=Drums", "Incoming=TstB00017", "Outgoing=", "Options="}, 0},
        {{"Name=Drums", "Incoming=TstB00017", "Outgoing="}, 0},
        {{"x", "Name=Drums", "Incoming=TstB00017", "Outgoing=", "Options="}, 0},
        {{"Name=Drums", "Incoming=TstB00017", "Outgoing=", "Options="}, 2},
        {{"Name=Drums", "Incoming=TstB00017", "Outgoing=", "Options="}, -2},
    };
    for (const Case& c : cases) {
        VStringList lines;
        for (const char* line : c.lines)
            lines.add(VString(line));
        TTransMsg t;
        t.CreateEmpty(VString("keep"));
        int index = c.start;
        Tr::TranslatorLoadParams load;
        EXPECT_FALSE(t.ImportFromStrings(lines, index, load));
        EXPECT_EQ(index, c.start + 4);
        EXPECT_STREQ(t.GetName().c_str(), "keep");
        EXPECT_EQ(t.GetInAction(), nullptr);
    }
    // Four matches count even when a key repeats; the later value wins.
    VStringList twice;
    for (const char* line : {"Name=a", "Name=b", "Incoming=", "Options=Stop01"})
        twice.add(VString(line));
    TTransMsg t;
    int index = 0;
    Tr::TranslatorLoadParams load;
    EXPECT_TRUE(t.ImportFromStrings(twice, index, load));
    EXPECT_STREQ(t.GetName().c_str(), "b");
    EXPECT_EQ(t.IsStopProcessing(), 1);
}

// ---- Readable text and display ----

TEST_F(TrTranslator, ReadableText)
{
    TTransMsg* t = make("TstB0001x", "TstB0001y", ("Stop01" + rulesCompact("pp = 1\nqq = 2")).c_str());
    t->SetName(VString("Pad"));
    VStringList lines;
    t->ExportAsText(lines, 3, 0);
    EXPECT_EQ(joined(lines), "[x] Translator 0.3: Pad|Options: stop|Incoming: Test x|Rules:|  pp=1|  qq=2|Outgoing: Test y|");

    TTransMsg* bare = make("", "TstB0001y", "Stop01Actv00");
    bare->SetName(VString("Off"));
    VStringList more;
    more.add(VString("before"));
    bare->ExportAsText(more, 2, -1);
    EXPECT_EQ(joined(more), "before||[ ] Translator 2: Off|Options: stop|");
    VStringList plain;
    bare->ExportAsText(plain, -1, 4);
    EXPECT_EQ(joined(plain), "[ ] Translator: Off|Options: stop|");
}

TEST_F(TrTranslator, OptionsDisplayString)
{
    TTransMsg* t = make("TstI0000", "TstB0001y", ("Actv00Stop01" + rulesCompact("pp = 1\nqq = 2")).c_str());
    EXPECT_STREQ(t->GetOptionsDisplayString(1, 1).c_str(), "stop,disabled,swallow,2 rules");
    EXPECT_STREQ(t->GetOptionsDisplayString(1, 0).c_str(), "stop,disabled,swallow");
    EXPECT_STREQ(t->GetOptionsDisplayString(0, 0).c_str(), "stop,swallow");
    t->SetOutputOriginal(1);
    t->SetStopProcessing(0);
    t->SetActive(1);
    EXPECT_STREQ(t->GetOptionsDisplayString(1, 1).c_str(), "2 rules");
    EXPECT_STREQ(t->GetRulesDisplayString().c_str(), "2 rules");
    EXPECT_STREQ(t->GetInDisplayString().c_str(), "Test ");
    TTransMsg empty;
    EXPECT_STREQ(empty.GetInDisplayString().c_str(), "");
    EXPECT_STREQ(empty.GetOutDisplayString().c_str(), "");
    EXPECT_STREQ(empty.GetRulesDisplayString().c_str(), "");
    EXPECT_STREQ(empty.GetOptionsDisplayString(1, 1).c_str(), "disabled");
}

TEST_F(TrTranslator, EmptinessLooksAtTriggerRulesAndUnparsedText)
{
    EXPECT_TRUE(make("", "TstB0001y", "")->IsEmpty());
    EXPECT_TRUE(make("Xyz1", "TstB0001y", "")->IsEmpty());
    EXPECT_FALSE(make("TstB0001x", "", "")->IsEmpty());
    EXPECT_FALSE(make("", "", rulesCompact("pp = 1").c_str())->IsEmpty());
    EXPECT_FALSE(make("", "", "Junk1")->IsEmpty());
}

// ---- Installing actions ----

TEST_F(TrTranslator, InstallingActionsKeepsThePresetCountersAndNotifies)
{
    auto* t = new TTransMsg();
    t->CreateEmpty(VString("t"));
    preset->Insert(0, t);
    project.getInActionTypeUsage(0);  // sums the tables; usage is clean now
    recorder.actionChanges = 0;

    TestAction* key = qxtest::makeTestAction("TstB", 1, "1");
    t->SetInActionDirect(key, TTransMsg::rtRetain, 1);
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttKeystroke), 1);
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttKeystroke), 1);
    EXPECT_EQ(key->getOwner(), t);
    EXPECT_EQ(recorder.actionChanges, 1);
    EXPECT_EQ(recorder.lastTranslator, t);
    EXPECT_EQ(recorder.lastPreset, preset);

    // The installed action again: only the notification.
    t->SetActionDirect(key, TTransMsg::rtRetain, 1);
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttKeystroke), 1);
    EXPECT_EQ(recorder.actionChanges, 2);
    EXPECT_EQ(key->added, 1);

    // Replacing with retain carries the old delay over to a new action without one.
    TestAction* out = qxtest::makeTestAction("TstO", 0, "a");
    out->setDelay(Tr::duMillis, Tr::TVarOrNumber(40));
    t->SetActionDirect(out, TTransMsg::rtRetain, 0);
    TestAction* replacement = qxtest::makeTestAction("TstB", 0, "b");
    DestroyedFlag outGone;
    out->addListener(&outGone);
    t->SetOutActionDirect(replacement, TTransMsg::rtRetain, 0);
    EXPECT_TRUE(outGone.destroyed);
    EXPECT_EQ(replacement->getDelayUnit(), Tr::duMillis);
    EXPECT_TRUE(replacement->getDelayValue().equalsNumber(40));
    EXPECT_EQ(preset->getOutActionTypeUsage(Tr::ttTimer), 0);
    EXPECT_EQ(preset->getOutActionTypeUsage(Tr::ttKeystroke), 1);
    EXPECT_EQ(project.getOutActionTypeUsage(Tr::ttKeystroke), 1);
    EXPECT_EQ(recorder.actionChanges, 2);

    // A copy is installed; the caller keeps its action.
    TestAction mine(1, "TstI", Tr::ttMidi, 1);
    mine.data = "5";
    t->SetInAction(&mine, 1);
    EXPECT_NE(t->GetInAction(), &mine);
    EXPECT_EQ(t->GetTransInType(), Tr::ttMidi);
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttKeystroke), 0);
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttMidi), 1);
    EXPECT_EQ(t->GetActionIfType(1, Tr::ttMidi), t->GetInAction());
    EXPECT_EQ(t->GetActionIfType(1, Tr::ttKeystroke), nullptr);
    EXPECT_EQ(t->GetAction(0), t->GetOutAction());

    // While an update is open nothing is sent.
    project.BeginUpdate();
    t->SetInAction(nullptr, 1);
    EXPECT_EQ(recorder.actionChanges, 3);
    project.EndUpdate();
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttMidi), 0);

    t->FreeObjects(1);
    EXPECT_EQ(t->GetOutAction(), nullptr);
    EXPECT_EQ(preset->getOutActionTypeUsage(Tr::ttKeystroke), 0);
    EXPECT_EQ(recorder.actionChanges, 4);
}

TEST_F(TrTranslator, OwnerChangesMoveTheCounts)
{
    Tr::TTransList* second = project.CreatePreset(1);
    TTransMsg* t = make("TstB0001x", "TstO0001y", "");
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttKeystroke), 1);
    EXPECT_EQ(preset->getOutActionTypeUsage(Tr::ttTimer), 1);
    // Inserting into another preset moves the counts; the first list still holds it.
    second->Insert(0, t);
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttKeystroke), 0);
    EXPECT_EQ(second->getInActionTypeUsage(Tr::ttKeystroke), 1);
    EXPECT_EQ(second->getOutActionTypeUsage(Tr::ttTimer), 1);
    EXPECT_EQ(preset->indexOf(t), 0);
    EXPECT_EQ(t->getOwner(), second);
    // The first preset lets go of it without touching the counts it no longer holds.
    EXPECT_TRUE(preset->Delete(0, 1));
    EXPECT_EQ(second->getInActionTypeUsage(Tr::ttKeystroke), 1);
    EXPECT_EQ(project.getInActionTypeUsage(Tr::ttKeystroke), 1);
}

// ---- Copying ----

TEST_F(TrTranslator, CloneCopiesEverythingButIdAndUnparsedText)
{
    TTransMsg* t = make("TstB0001x", "TstO0001y", ("Stop01OutO01Dlay9:Seconds" + rulesCompact("pp = 1") + "Junk1").c_str());
    t->SetName(VString("Orig"));
    std::unique_ptr<TTransMsg> copy(t->Clone());
    EXPECT_NE(copy->GetId(), t->GetId());
    EXPECT_STREQ(copy->GetName().c_str(), "Orig");
    EXPECT_EQ(copy->IsStopProcessing(), 1);
    EXPECT_EQ(copy->IsOutputOriginal(), 1);
    EXPECT_NE(copy->GetInAction(), t->GetInAction());
    EXPECT_STREQ(copy->GetInExportString().c_str(), "TstB0001x");
    EXPECT_STREQ(copy->GetOutExportString().c_str(), "TstO0001y");
    EXPECT_EQ(copy->GetOutAction()->getDelayUnit(), Tr::duSeconds);
    EXPECT_EQ(copy->GetStepMath()->GetCount(), 1);
    EXPECT_STREQ(copy->GetUnparsedOptions().c_str(), "");
    // The clone belongs to the same preset (not to its list): it counts there until it goes.
    EXPECT_EQ(copy->getOwner(), preset);
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttKeystroke), 2);
    copy.reset();
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttKeystroke), 1);

    TTransMsg other;
    other.CreateEmpty(VString("x"));
    other.Assign(t, 0);
    other.Assign(nullptr, 0);
    EXPECT_EQ(other.IsActive(), 1);
    EXPECT_EQ(other.IsStopProcessing(), 0);
    EXPECT_EQ(other.GetInAction(), nullptr);
    EXPECT_EQ(other.GetStepMath(), nullptr);
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttKeystroke), 1);
    other.SetOwner(nullptr);
}

// ---- Engine operations ----

TEST_F(TrTranslator, MatchesOnlyActiveTriggersOfTheEventsType)
{
    TTransMsg* t = make("TstB00017", "TstB0001y", "");
    unsigned int bits = 0;
    Tr::TIncomingActionParams in;
    Tr::ClearIncomingActionParams(in);
    in.type = Tr::ttKeystroke;
    in.value1 = 7;
    EXPECT_TRUE(t->Matches(in, bits));
    EXPECT_EQ(in.locals[1], 99);
    EXPECT_EQ(bits, 0u);
    in.value1 = 8;
    EXPECT_FALSE(t->Matches(in, bits));
    in.value1 = 7;
    in.type = Tr::ttMidi;
    EXPECT_FALSE(t->Matches(in, bits));
    in.type = Tr::ttKeystroke;
    t->SetActive(0);
    EXPECT_FALSE(t->Matches(in, bits));
    EXPECT_FALSE(make("", "TstB0001y", "")->Matches(in, bits));
}

TEST_F(TrTranslator, TriggerRunsTheOutgoingActionAndCollectsItsBits)
{
    TTransMsg* t = make("TstB00017", "TstB0001y", "");
    auto* out = static_cast<TestAction*>(t->GetOutAction());
    Tr::_TOutgoingActionParams params{};
    unsigned int bits = 0x1;
    t->doTrigger(params, bits);
    EXPECT_EQ(out->executions, 1);
    EXPECT_EQ(bits, 0x1u | 0x100u);
    out->data = "fail";
    bits = 0;
    t->doTrigger(params, bits);
    EXPECT_EQ(out->executions, 2);
    EXPECT_EQ(bits, 0u);
    t->SetActive(0);
    t->doTrigger(params, bits);
    EXPECT_EQ(out->executions, 2);
    make("TstB00017", "", "")->doTrigger(params, bits);
}

// The delay is computed in 64 bits and clamped: seconds times 1000 must not wrap, and a
// negative value (variables hold anything) must not become a delay in the past.
TEST_F(TrTranslator, DelayInMillisecondsIsClampedAndNeverNegative)
{
    Tr::TLocalVariables locals{};
    locals[2] = 4;
    Tr::storeGlobal(params.globals[0], 2);
    Tr::_TOutgoingActionParams run{};
    run.globalParams = &params;
    run.locals = &locals;
    struct Case {
        int unit;
        Tr::TVarOrNumber value;
        int millis;
    };
    const Case cases[] = {
        {2, Tr::TVarOrNumber(250), 250},          {1, Tr::TVarOrNumber(3), 3000},
        {1, Tr::TVarOrNumber(1, 10), 2000},       {2, Tr::TVarOrNumber(1, 2), 4},
        {0, Tr::TVarOrNumber(250), 0},            {1, Tr::TVarOrNumber(3000000), INT_MAX},
        {1, Tr::TVarOrNumber(2147483), 2147483000}, {1, Tr::TVarOrNumber(2147484), INT_MAX},
        {1, Tr::TVarOrNumber(-1), 0},             {2, Tr::TVarOrNumber(-5), 0},
        {1, Tr::TVarOrNumber(INT_MIN), 0},        {2, Tr::TVarOrNumber(INT_MAX), INT_MAX},
        {1, Tr::TVarOrNumber::invalid, 0},
    };
    TTransMsg* t = make("", "TstB0001y", "");
    for (const Case& c : cases) {
        t->GetOutAction()->setDelay(c.unit, c.value);
        EXPECT_EQ(t->getOutActionDelayMillis(run), c.millis) << c.unit << " " << c.value.getNumberOrVarIndex();
    }
    EXPECT_EQ(make("", "", "")->getOutActionDelayMillis(run), 0);
}

// ---- Position ----

TEST_F(TrTranslator, KnowsItsPositionAndOwners)
{
    auto* engine = reinterpret_cast<Tr::TTransEngine*>(0x1234);
    params.SetEngine(engine);
    TTransMsg* a = make("", "", "");
    TTransMsg* b = make("TstB0001x", "", "");
    EXPECT_EQ(a->getTranslatorIndex(), 0);
    EXPECT_EQ(b->getTranslatorIndex(), 1);
    EXPECT_EQ(b->GetOwnerProject(), &project);
    EXPECT_EQ(b->getEngine(), engine);
    EXPECT_EQ(b->GetInAction()->getOwnerPreset(), preset);
    EXPECT_EQ(b->GetInAction()->getOwnerProject(), &project);
    EXPECT_EQ(b->GetInAction()->getEngine(), engine);
    EXPECT_STREQ(b->GetInAction()->getLocationString().c_str(), "IN 0.1");
    TTransMsg loose;
    EXPECT_EQ(loose.getTranslatorIndex(), -1);
    EXPECT_EQ(loose.GetOwnerProject(), nullptr);
    EXPECT_EQ(loose.getEngine(), nullptr);
}

// ---- Reference count (run under ASan: a translator freed twice or never shows there) ----

TEST_F(TrTranslator, LastReferenceDeletesTheTranslator)
{
    TTransMsg* t = make("TstB0001x", "", "");
    DestroyedFlag gone;
    t->GetInAction()->addListener(&gone);

    t->AddRef();  // a queued run holds it
    EXPECT_EQ(t->GetRefCount(), 1);
    EXPECT_TRUE(preset->Delete(0, 1));
    EXPECT_FALSE(gone.destroyed);
    EXPECT_EQ(t->GetRefCount(), 0);
    EXPECT_EQ(t->getOwner(), nullptr);
    EXPECT_EQ(preset->GetCount(), 0);
    EXPECT_EQ(preset->getInActionTypeUsage(Tr::ttKeystroke), 0);
    t->RemoveRef();  // the run is done
    EXPECT_TRUE(gone.destroyed);

    auto* loose = new TTransMsg();
    loose->AddRef();
    loose->RemoveRef();
    EXPECT_EQ(loose->GetRefCount(), 0);
    loose->RemoveRef();  // count 0: deleted
}

TEST_F(TrTranslator, AReplacedOutgoingActionStaysWhileAQueuedRunHoldsTheTranslator)
{
    TTransMsg* t = make("TstB0001x", "TstO0001y", "");
    Tr::TTransAction* first = t->GetOutAction();
    DestroyedFlag firstGone;
    first->addListener(&firstGone);

    t->AddRef();  // a queued run may be executing the action outside the structure lock
    t->SetOutActionDirect(t->GetOutAction()->clone(), TTransMsg::rtDrop, 0);
    EXPECT_FALSE(firstGone.destroyed);
    EXPECT_EQ(first->getOwner(), t);
    EXPECT_EQ(preset->getOutActionTypeUsage(Tr::ttTimer), 1);
    // Replaced once more while the run still holds it: the second one stays as well.
    Tr::TTransAction* second = t->GetOutAction();
    DestroyedFlag secondGone;
    second->addListener(&secondGone);
    t->SetOutActionDirect(t->GetOutAction()->clone(), TTransMsg::rtDrop, 0);
    EXPECT_FALSE(secondGone.destroyed);

    t->RemoveRef();  // the run is done; the next change frees what was kept
    t->SetOutActionDirect(t->GetOutAction()->clone(), TTransMsg::rtDrop, 0);
    EXPECT_TRUE(firstGone.destroyed);
    EXPECT_TRUE(secondGone.destroyed);

    // Kept actions also go with the translator.
    t->AddRef();
    Tr::TTransAction* third = t->GetOutAction();
    DestroyedFlag thirdGone;
    third->addListener(&thirdGone);
    t->FreeOutAction(0);
    EXPECT_FALSE(thirdGone.destroyed);
    EXPECT_TRUE(preset->Delete(0, 1));
    t->RemoveRef();
    EXPECT_TRUE(thirdGone.destroyed);
}

// A queued run (AddRef on an event thread) and its release (the dispatcher) race the
// preset's release of the translator; exactly the last one deletes it.
TEST(TrTranslatorThreads, ReferencesTakenAndDroppedOnSeveralThreads)
{
    for (int round = 0; round < 50; ++round) {
        auto* t = new TTransMsg();
        DestroyedFlag gone;
        t->SetInActionDirect(new Tr::TTransNoneAction(1), TTransMsg::rtDrop, 0);
        t->GetInAction()->addListener(&gone);
        constexpr int threads = 4;
        for (int i = 0; i < threads; ++i)
            t->AddRef();
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([t] {
                for (int k = 0; k < 100; ++k) {
                    t->AddRef();
                    t->RemoveRef();
                }
                t->RemoveRef();
            });
        }
        for (std::thread& w : workers)
            w.join();
        EXPECT_FALSE(gone.destroyed);
        t->RemoveRef();  // the owner's release: the last one
        EXPECT_TRUE(gone.destroyed);
    }
}
