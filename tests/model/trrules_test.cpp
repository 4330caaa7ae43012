#include "model/TrRules.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/vstringlist.h"
#include "support/rule_fields.h"
#include "system/exception.h"

using Vesk::VString;
using Vesk::VStringList;
using namespace Tr;
using qxtest::describeRule;

namespace {

std::string str(const VString& text)
{
    return text.c_str();
}

TTransStepMathEntry parsed(const char* line)
{
    TTransStepMathEntry rule;
    rule.ParseText(VString(line));
    return rule;
}

// ---- Source form ----

struct SourceCase {
    const char* line;
    bool ok;
    int op;
    int comp;
    const char* display;
    const char* compact;
    const char* error;
};

const SourceCase kSourceCases[] = {
    {"pp = qq + 1", true, smAdd, scNone, "pp=qq+1", "pp=qq+1", ""},
    {"IF ga >= 0x10 THEN skip next rule", true, smSkipNext, scGreaterEqual,
     "if ga>=16 then skip next rule", "if(ga>=16)skip", ""},
    {"if = 5", true, smAssign, scNone, "if=5", "if=5", ""},
    {"  pp=1  ", true, smAssign, scNone, "pp=1", "pp=1", ""},
    {"pp = 0x7FFFFFFF + 1", true, smAdd, scNone, "pp=2147483647+1", "pp=2147483647+1", ""},
    {"ifpp==1then qq=1", true, smAssign, scEqual, "if pp==1 then qq=1", "if(pp==1)qq=1", ""},
    {"if pp <= -1 then qq = qq * -3", true, smMul, scLessEqual, "if pp<=-1 then qq=qq*-3",
     "if(pp<=-1)qq=qq*-3", ""},
    {"if pp != qq then log \"x\"", true, smLog, scNotEqual, "if pp!=qq then Log \"x\"",
     "if(pp!=qq)label0007__log>x", ""},
    {"if pp < 1 then goto \"L\"", true, smGoto, scLess, "if pp<1 then Goto \"L\"", "if(pp<1)goto0001L", ""},
    {"if z9 > oo then label \"L\"", true, smLabel, scGreater, "if z9>oo then Label \"L\"",
     "if(z9>oo)label0001L", ""},
    {"Goto \"A\"", true, smGoto, scNone, "Goto \"A\"", "goto0001A", ""},
    {"label \"  spaced \"", true, smLabel, scNone, "Label \"spaced \"", "label0007spaced ", ""},
    {"label \"\"", true, smLabel, scNone, "Label \"\"", "label0000", ""},
    {"log \"a\\\"b\" ", true, smLog, scNone, "Log \"a\\\"b\"", "label000A__log>a\\\"b", ""},
    {"skip next 2 rules", true, smSkipNext2, scNone, "skip next 2 rules", "sk2ip", ""},
    {"exit rules, skip Outgoing Action", true, smDontExecute, scNone, "exit rules, skip Outgoing Action",
     "noexecute", ""},
    {"EXIT RULES, EXECUTE OUTGOING ACTION", true, smExecute, scNone,
     "exit rules, execute Outgoing Action", "execute", ""},
    {"", true, smComment, scNone, "", "label0006__cmt>", ""},
    {"   ", true, smComment, scNone, "", "label0006__cmt>", ""},
    {"// note", true, smComment, scNone, "// note", "label000D__cmt>// note", ""},
    {"if pp == 1 then", true, smComment, scEqual, "if pp==1 then ", "if(pp==1)label0006__cmt>", ""},
    // A comment keeps its whole line, condition included, and shows it once.
    {"if pp == 1 then // c", true, smComment, scEqual, "if pp == 1 then // c",
     "if(pp==1)label001A__cmt>if pp == 1 then // c", ""},

    {"if pp then qq = 1", false, smError, scNone, "if pp then qq = 1", "label0017__err>if pp then qq = 1",
     "condition expected"},
    {"if pp == 1 qq = 1", false, smError, scEqual, "if pp == 1 qq = 1",
     "if(pp==1)label0017__err>if pp == 1 qq = 1", "erroneous 'if' statement."},
    {"if # == 1 then pp = 1", false, smError, scNone, "if # == 1 then pp = 1",
     "label001B__err>if # == 1 then pp = 1", "variable or number expected"},
    {"if pp == # then", false, smError, scEqual, "if pp == # then", "if(pp==0)label0015__err>if pp == # then",
     "variable or number expected"},
    {"goto \"end\" x", false, smError, scNone, "goto \"end\" x", "label0012__err>goto \"end\" x",
     "unknown text at end of line"},
    {"goto end", false, smError, scNone, "goto end", "label000E__err>goto end", "double quote expected"},
    {"label \"abc", false, smError, scNone, "label \"abc", "label0010__err>label \"abc", "unterminated string"},
    {"5 = pp", false, smError, scNone, "5 = pp", "label000C__err>5 = pp", "syntax error"},
    {"pp qq", false, smError, scNone, "pp qq", "label000B__err>pp qq", "syntax error"},
    {"pp =", false, smError, scNone, "pp =", "label000A__err>pp =", "syntax error"},
    {"hello", false, smError, scNone, "hello", "label000B__err>hello", "syntax error"},
    {"pp = qq +", false, smError, scNone, "pp = qq +", "label000F__err>pp = qq +", "second operand expected"},
    {"pp = qq 1", false, smError, scNone, "pp = qq 1", "label000F__err>pp = qq 1", "unknown text at end of line"},
    // Labels named like the stored markers would come back from a save as another rule.
    {"label \"__cmt>x\"", false, smError, scNone, "label \"__cmt>x\"", "label0015__err>label \"__cmt>x\"",
     "label must not start with '__cmt>'"},
    {"label \"__log>\"", false, smError, scNone, "label \"__log>\"", "label0014__err>label \"__log>\"",
     "label must not start with '__log>'"},
    {"label \"__err>pp = 1\"", false, smError, scNone, "label \"__err>pp = 1\"",
     "label001A__err>label \"__err>pp = 1\"", "label must not start with '__err>'"},
};

void PrintTo(const SourceCase& c, std::ostream* os)
{
    *os << '"' << c.line << '"';
}

class RuleSource : public ::testing::TestWithParam<SourceCase> {};

TEST_P(RuleSource, ParsesIntoOpConditionAndForms)
{
    const SourceCase& c = GetParam();
    TTransStepMathEntry rule;
    EXPECT_EQ(c.ok, rule.ParseText(VString(c.line)));
    EXPECT_EQ(c.op, rule.GetOp());
    EXPECT_EQ(c.comp, rule.GetComp());
    EXPECT_EQ(c.display, str(rule.GetDisplayText()));
    EXPECT_EQ(c.compact, str(rule.ExportToString()));
    EXPECT_EQ(c.error, str(rule.GetErrorText()));
    if (!c.ok) { // an erroneous line keeps the whole line as given
        EXPECT_EQ(c.line, str(rule.GetText()));
    }
}

TEST_P(RuleSource, DisplayFormParsesBackToTheSameRule)
{
    const TTransStepMathEntry rule = parsed(GetParam().line);
    const TTransStepMathEntry again = parsed(rule.GetDisplayText().c_str());
    EXPECT_EQ(describeRule(rule), describeRule(again)) << rule.GetDisplayText().c_str();
}

TEST_P(RuleSource, CompactFormReadsBackToTheSameRule)
{
    const TTransStepMathEntry rule = parsed(GetParam().line);
    const VString compact = rule.ExportToString();
    TTransStepMathEntry again;
    EXPECT_EQ(compact.length(), again.ImportFromString(compact, 1));
    EXPECT_EQ(describeRule(rule), describeRule(again)) << compact.c_str();
}

INSTANTIATE_TEST_SUITE_P(Table, RuleSource, ::testing::ValuesIn(kSourceCases));

TEST(RuleSource, ReadsEveryOperatorWithItsOperands)
{
    const struct {
        const char* line;
        int op;
    } cases[] = {{"pp = qq + 1", smAdd}, {"pp = qq - 1", smSub},  {"pp = qq * 1", smMul},
                 {"pp = qq / 1", smDiv}, {"pp = qq | 1", smOr},   {"pp = qq & 1", smAnd},
                 {"pp = qq ^ 1", smXor}, {"pp = qq % 1", smMod},  {"pp = qq << 1", smShl},
                 {"pp = qq >> 1", smShr}, {"pp = qq", smAssign}};
    for (const auto& c : cases) {
        const TTransStepMathEntry rule = parsed(c.line);
        EXPECT_EQ(c.op, rule.GetOp()) << c.line;
        EXPECT_TRUE(rule.GetOperand(0).isVar() && rule.GetOperand(0).getVarIndex() == 1) << c.line;
        EXPECT_TRUE(rule.GetOperand(1).isVar() && rule.GetOperand(1).getVarIndex() == 2) << c.line;
        if (c.op != smAssign) {
            EXPECT_TRUE(rule.GetOperand(2).equalsNumber(1)) << c.line;
        }
        EXPECT_EQ(VString("pp=qq") + OpToString(c.op == smAssign ? -1 : c.op) + (c.op == smAssign ? "" : "1"),
                  rule.ExportToString())
            << c.line;
    }
}

TEST(RuleSource, ErroneousLineKeepsTheConditionReadBeforeTheFailure)
{
    const TTransStepMathEntry rule = parsed("if ga == -4 then pp = ");
    EXPECT_EQ(smError, rule.GetOp());
    EXPECT_EQ(scEqual, rule.GetComp());
    EXPECT_EQ(10, rule.GetComparand(0).getVarIndex());
    EXPECT_TRUE(rule.GetComparand(1).equalsNumber(-4));
    EXPECT_EQ("syntax error", str(rule.GetErrorText()));
}

TEST(RuleSource, LogTextReadsOnPastAnEscapedQuote)
{
    const TTransStepMathEntry rule = parsed("log \"say \\\"hi\\\" now\"");
    EXPECT_EQ(smLog, rule.GetOp());
    EXPECT_EQ("say \\\"hi\\\" now", str(rule.GetText()));
}

TEST(RuleSource, ReparsingAnErrorLineClearsTheOldRule)
{
    TTransStepMathEntry rule;
    ASSERT_FALSE(rule.ParseText(VString("pp = ")));
    ASSERT_TRUE(rule.ParseText(VString("if qq > 1 then rr = 2")));
    EXPECT_EQ("", str(rule.GetErrorText()));
    EXPECT_EQ(smAssign, rule.GetOp());
    EXPECT_EQ("if qq>1 then rr=2", str(rule.GetDisplayText()));
}

TEST(RuleSource, ConstructorFromTextParsesIt)
{
    const TTransStepMathEntry rule(VString("qq = 3"));
    EXPECT_EQ("qq=3", str(rule.GetDisplayText()));
    const TTransStepMathEntry empty;
    EXPECT_EQ("op=0 T=v1 A=n0 B=n0 comp=6 L=n0 R=n0 X=n0 text=[] error=[]", describeRule(empty));
}

TEST(RuleTexts, OperatorsComparisonsAndTheirDisplayNames)
{
    const char* ops[] = {"=", "+", "-", "*", "/", "|", "&", "^", "%", "<<", ">>"};
    for (int op = 0; op <= 10; ++op) {
        EXPECT_EQ(ops[op], str(OpToString(op)));
        EXPECT_EQ(ops[op], str(OpToDisplayString(op)));
    }
    EXPECT_EQ("Goto", str(OpToDisplayString(smGoto)));
    EXPECT_EQ("Label", str(OpToDisplayString(smLabel)));
    for (int op : {smComment, smError, smLog})
        EXPECT_EQ("", str(OpToDisplayString(op)));
    EXPECT_EQ("skip next rule", str(OpToDisplayString(smSkipNext)));
    EXPECT_EQ("exit rules, skip Outgoing Action", str(OpToDisplayString(smDontExecute)));
    EXPECT_EQ("invalid", str(OpToDisplayString(20)));
    EXPECT_EQ("invalid", str(OpToDisplayString(-1)));
    const char* comps[] = {"<=", "==", "!=", ">=", "<", ">", ""};
    for (int comp = 0; comp <= 6; ++comp) {
        EXPECT_EQ(comps[comp], str(CompToString(comp)));
        EXPECT_EQ(comps[comp], str(CompToDisplayString(comp)));
    }
    EXPECT_EQ("", str(CompToString(7)));
}

// ---- Compact form ----

struct CompactCase {
    std::string text;
    int consumed;
    const char* sameAsSource; // the source line that gives the same rule
};

std::vector<CompactCase> compactCases()
{
    return {
        // The older form without brackets and its short actions.
        {"ifpp==1sn", 9, "if pp==1 then skip next rule"},
        {"ifpp==1ex", 9, "if pp==1 then exit rules, execute Outgoing Action"},
        {"ifpp==1no", 9, "if pp==1 then exit rules, skip Outgoing Action"},
        {"ifpp==1skip", 11, "if pp==1 then skip next rule"},
        {"ifga>=-5qq=5", 12, "if ga>=-5 then qq=5"},
        {"if=5", 4, "if = 5"},
        {"if(pp==1qq=2", 12, "if pp==1 then qq=2"},
        // A broken condition leaves the rule unconditional; the action is read where it stopped.
        {"if(pp#qq=2", 0, nullptr},
        {"if(ppqq=2", 9, "qq = 2"},
        {"goto0003abcqq=1", 11, "goto \"abc\""},
        {"goto0003ABC", 11, "goto \"ABC\""},
        {"zz=0x10", 4, "zz = 0"},
        {"pp=1+-2", 7, "pp = 1 + -2"},
        {"label" + str(EncodeString(VString("__err>pp = 1"))), 21, "pp = 1"},
        {"label" + str(EncodeString(VString("__err>pp = 1 +"))), 23, "pp = 1 +"},
        // The stored line replaces the whole rule, condition included.
        {"if(pp==1)label" + str(EncodeString(VString("__err>qq = 2"))), 30, "qq = 2"},
        {"label" + str(EncodeString(VString("__err>// x"))), 19, "// x"},
        {"label" + str(EncodeString(VString("__cmt>free text"))), 24, nullptr},
        {"label0003__c", 12, "label \"__c\""},
    };
}

TEST(RuleCompact, ReadsTheCurrentAndTheOlderForms)
{
    for (const CompactCase& c : compactCases()) {
        TTransStepMathEntry rule;
        EXPECT_EQ(c.consumed, rule.ImportFromString(VString(c.text.c_str()), 1)) << c.text;
        if (c.sameAsSource == nullptr)
            continue;
        EXPECT_EQ(describeRule(parsed(c.sameAsSource)), describeRule(rule)) << c.text;
    }
}

TEST(RuleCompact, StoredCommentAndLogTextsLoseOnlyTheirMarker)
{
    TTransStepMathEntry rule;
    ASSERT_EQ(24, rule.ImportFromString(VString("label000F__cmt>free text"), 1));
    EXPECT_EQ(smComment, rule.GetOp());
    EXPECT_EQ("free text", str(rule.GetText()));
    ASSERT_EQ(18, rule.ImportFromString(VString("xxlabel0009__log>a b"), 3));
    EXPECT_EQ(smLog, rule.GetOp());
    EXPECT_EQ("a b", str(rule.GetText()));
}

TEST(RuleCompact, RefusesWhatItCannotRead)
{
    const char* texts[] = {"",   "goto00",  "goto0005ab", "label", "pp=",       "pp",  "=5",   "5=1", "-5=1",
                           "pp=1+", "pp=qq<<", "if(pp==1)", "xyz",  "StMa", "if", "if(", "ifpp=="};
    for (const char* text : texts) {
        TTransStepMathEntry rule;
        EXPECT_EQ(0, rule.ImportFromString(VString(text), 1)) << text;
    }
    TTransStepMathEntry rule;
    EXPECT_EQ(0, rule.ImportFromString(VString("pp=1"), 0));
    EXPECT_EQ(0, rule.ImportFromString(VString("pp=1"), 5));
}

// ---- Setters keep every rule writable ----

TEST(RuleSetters, RefuseOperationsAndComparisonsOutOfRange)
{
    TTransStepMathEntry rule;
    const struct {
        int value;
        bool opOk;
        bool compOk;
    } cases[] = {{-1, false, false}, {0, true, true}, {6, true, true}, {7, true, false},
                 {19, true, false}, {20, false, false}, {INT_MIN, false, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(rule.SetOp(smLog) && rule.SetComp(scGreater));
        EXPECT_EQ(c.opOk, rule.SetOp(c.value)) << c.value;
        EXPECT_EQ(c.opOk ? c.value : int(smLog), rule.GetOp()) << c.value;
        EXPECT_EQ(c.compOk, rule.SetComp(c.value)) << c.value;
        EXPECT_EQ(c.compOk ? c.value : int(scGreater), rule.GetComp()) << c.value;
    }
}

TEST(RuleSetters, RefuseValuesTheFormsCannotWrite)
{
    TTransStepMathEntry rule;
    EXPECT_FALSE(rule.SetOperand(0, TVarOrNumber(5)));       // a number target
    EXPECT_FALSE(rule.SetOperand(0, TVarOrNumber(1, 312)));  // an unnamed global
    EXPECT_FALSE(rule.SetOperand(1, TVarOrNumber(1, 730)));
    EXPECT_FALSE(rule.SetOperand(2, TVarOrNumber::invalid));
    EXPECT_FALSE(rule.SetOperand(3, TVarOrNumber(1)));
    EXPECT_FALSE(rule.SetComparand(1, TVarOrNumber(1, 645)));
    EXPECT_FALSE(rule.SetComparand(-1, TVarOrNumber(1)));
    EXPECT_EQ("op=0 T=v1 A=n0 B=n0 comp=6 L=n0 R=n0 X=n0 text=[] error=[]", describeRule(rule));

    EXPECT_TRUE(rule.SetOperand(0, TVarOrNumber(1, 729)));
    EXPECT_TRUE(rule.SetOperand(1, TVarOrNumber(-7)));
    EXPECT_TRUE(rule.SetOperand(2, TVarOrNumber(1, 0)));
    EXPECT_TRUE(rule.SetComparand(0, TVarOrNumber(1, 10)));
    EXPECT_TRUE(rule.SetComparand(2, TVarOrNumber(3)));
    EXPECT_EQ("op=0 T=v729 A=n-7 B=v0 comp=6 L=v10 R=n0 X=n3 text=[] error=[]", describeRule(rule));
}

TEST(RuleSetters, EveryOperationAndComparisonSavesAndLoadsAgain)
{
    TTransStepMath list;
    for (int op = 0; op < smOpCount; ++op) {
        for (int comp = 0; comp <= scNone; ++comp) {
            // Each rule gets the fields its op and condition write.
            auto* rule = new TTransStepMathEntry();
            ASSERT_TRUE(rule->SetOp(op) && rule->SetComp(comp));
            if (op <= smShr) {
                ASSERT_TRUE(rule->SetOperand(0, TVarOrNumber(1, 87)));
                ASSERT_TRUE(rule->SetOperand(1, TVarOrNumber(-3)));
                if (op != smAssign) {
                    ASSERT_TRUE(rule->SetOperand(2, TVarOrNumber(1, 11)));
                }
            } else if (op <= smLog) {
                rule->SetText(VString("t"));
            }
            if (comp != scNone) {
                ASSERT_TRUE(rule->SetComparand(0, TVarOrNumber(1, 9)) &&
                            rule->SetComparand(1, TVarOrNumber(INT_MIN)));
            }
            list.Add(rule);
        }
    }
    TTransStepMath loaded;
    TranslatorLoadParams params;
    const VString compact = list.ExportToString();
    ASSERT_EQ(compact.length(), loaded.ImportFromString(compact, params));
    ASSERT_EQ(list.GetCount(), loaded.GetCount());
    for (int i = 0; i < list.GetCount(); ++i) {
        const TTransStepMathEntry& before = *list.GetEntry(i);
        const TTransStepMathEntry& after = *loaded.GetEntry(i);
        if (before.GetOp() == smError) {
            // A stored erroneous line is parsed again when it is read.
            EXPECT_EQ(smError, after.GetOp());
            EXPECT_EQ("t", str(after.GetText()));
            continue;
        }
        EXPECT_EQ(describeRule(before), describeRule(after)) << i;
    }
}

// ---- The rule list ----

class RecordingSink : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override
    {
        lines.push_back(std::to_string(type) + ":" + text.c_str());
    }
    std::vector<std::string> lines;
};

TTransStepMath* listOf(std::initializer_list<const char*> lines)
{
    auto* list = new TTransStepMath();
    VStringList source;
    for (const char* line : lines)
        source.add(VString(line));
    list->SetCode(source, nullptr);
    return list;
}

std::vector<std::string> displayOf(const TTransStepMath& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i)
        out.push_back(str(list.GetEntry(i)->GetDisplayText()));
    return out;
}

TEST(RuleList, CompactFormWritesMagicNameCountAndRules)
{
    TTransStepMath list;
    EXPECT_EQ("StMa00000000", str(list.ExportToString()));
    list.SetName(VString("Volume"));
    list.SetCode(VString("pp = qq + 1\ngoto \"x\""), nullptr);
    EXPECT_EQ("StMa0006Volume0002pp=qq+1goto0001x", str(list.ExportToString()));
}

TEST(RuleList, ReadsItsCompactFormBackAndStopsAfterIt)
{
    std::unique_ptr<TTransStepMath> list(listOf({"if pp > 1 then qq = 2", "// c", "log \"%pp%\"", "label \"x\"",
                                                 "skip next 2 rules", "rr = ss >> 3", "exit rules, skip Outgoing Action",
                                                 "oops"}));
    list->SetName(VString("name"));
    const VString compact = list->ExportToString();
    TTransStepMath loaded;
    RecordingSink sink;
    TranslatorLoadParams params(&sink);
    EXPECT_EQ(compact.length(), loaded.ImportFromString(compact + "Actv01", params));
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ("name", str(loaded.GetName()));
    EXPECT_EQ(displayOf(*list), displayOf(loaded));
    EXPECT_EQ(compact, loaded.ExportToString());
    EXPECT_EQ("syntax error", str(loaded.GetEntry(7)->GetErrorText()));
}

TEST(RuleList, CorruptRuleIsReportedAtItsLocationAndEarlierRulesStay)
{
    TTransStepMath list;
    list.SetCode(VString("qq = 1\nrr = 2"), nullptr);
    RecordingSink sink;
    TranslatorLoadParams params(&sink);
    params.presetIndex = 0;
    params.translatorIndex = 3;
    EXPECT_EQ(0, list.ImportFromString(VString("StMa00000002pp=1"), params));
    ASSERT_EQ(1u, sink.lines.size());
    EXPECT_EQ("0:RULE 0.3:2 corrupt rule", sink.lines[0]);
    EXPECT_EQ(1, params.ruleIndex);
    ASSERT_EQ(1, list.GetCount());
    EXPECT_EQ("pp=1", str(list.GetEntry(0)->GetDisplayText()));
}

TEST(RuleList, ReadingTheHeader)
{
    const struct {
        const char* text;
        int result;
        int rules;
        bool corrupt;
    } cases[] = {
        {"StMa00000000", 12, 0, false},
        {"stma00000000", 12, 0, false},   // the magic ignores case
        {"StMa0000zzzzpp=1", 12, 0, false}, // a count that is no number reads as 0
        {"StMa00000001pp=1qq=2", 16, 1, false},
        {"StMa0000", 0, 0, true},          // no count field
        {"StMa000", 0, 0, true},           // too short
        {"XtMa00000000", 0, 0, true},
        {"", 0, 0, true},
    };
    for (const auto& c : cases) {
        TTransStepMath list;
        RecordingSink sink;
        TranslatorLoadParams params(&sink);
        EXPECT_EQ(c.result, list.ImportFromString(VString(c.text), params)) << c.text;
        EXPECT_EQ(c.rules, list.GetCount()) << c.text;
        EXPECT_EQ(c.corrupt ? 1u : 0u, sink.lines.size()) << c.text;
    }
}

TEST(RuleList, BadNameFieldThrowsToTheCaller)
{
    TTransStepMath list;
    TranslatorLoadParams params;
    try {
        list.ImportFromString(VString("StMa00FFabcd"), params);
        FAIL() << "no exception";
    } catch (const Tr::Exception& e) {
        EXPECT_STREQ("Wrong string format", e.what());
    }
}

TEST(RuleList, MoveAddAndDeleteKeepTheOrder)
{
    const struct {
        int from;
        int to;
        std::vector<std::string> order;
    } moves[] = {{0, 2, {"yy=1", "zz=1", "xx=1"}}, {2, 0, {"zz=1", "xx=1", "yy=1"}},
                 {1, 1, {"xx=1", "yy=1", "zz=1"}}, {-1, 0, {"xx=1", "yy=1", "zz=1"}},
                 {0, 3, {"xx=1", "yy=1", "zz=1"}}};
    for (const auto& m : moves) {
        std::unique_ptr<TTransStepMath> list(listOf({"xx=1", "yy=1", "zz=1"}));
        list->Move(m.from, m.to);
        EXPECT_EQ(m.order, displayOf(*list)) << m.from << "->" << m.to;
    }

    std::unique_ptr<TTransStepMath> list(listOf({"xx=1"}));
    list->Add(-5, new TTransStepMathEntry(VString("pp=1")));
    list->Add(99, new TTransStepMathEntry(VString("qq=1")));
    list->Add(1, new TTransStepMathEntry(VString("rr=1")));
    list->Add(nullptr);
    EXPECT_EQ((std::vector<std::string>{"pp=1", "rr=1", "xx=1", "qq=1"}), displayOf(*list));
    list->Delete(-1);
    list->Delete(4);
    list->Delete(1);
    EXPECT_EQ((std::vector<std::string>{"pp=1", "xx=1", "qq=1"}), displayOf(*list));
    EXPECT_EQ(nullptr, list->GetEntry(3));
    EXPECT_EQ(nullptr, list->GetEntry(-1));
}

TEST(RuleList, CloneAndAssignCopyNameAndRules)
{
    std::unique_ptr<TTransStepMath> list(listOf({"pp=1", "qq=2"}));
    list->SetName(VString("N"));
    std::unique_ptr<TTransStepMath> copy(list->Clone());
    copy->GetEntry(0)->ParseText(VString("rr=3"));
    EXPECT_EQ("N", str(copy->GetName()));
    EXPECT_EQ((std::vector<std::string>{"pp=1", "qq=2"}), displayOf(*list));
    EXPECT_EQ((std::vector<std::string>{"rr=3", "qq=2"}), displayOf(*copy));

    list->Assign(*copy);
    EXPECT_EQ((std::vector<std::string>{"rr=3", "qq=2"}), displayOf(*list));
    list->Assign(*list);
    EXPECT_EQ(2, list->GetCount());
    list->Clear();
    EXPECT_EQ(0, list->GetCount());
    EXPECT_EQ("N", str(list->GetName()));
}

TEST(RuleList, SummaryAndExportLines)
{
    std::unique_ptr<TTransStepMath> list(listOf({}));
    EXPECT_EQ("0 rules", str(list->GetDisplayText()));
    list->SetCode(VString("pp=1"), nullptr);
    EXPECT_EQ("pp=1", str(list->GetDisplayText()));
    VStringList lines;
    list->DisplayToStrings(lines, 1, VString());
    EXPECT_EQ("Rules: pp=1\n", str(lines.getText()));

    list->SetCode(VString("pp=1\nif pp>0 then qq=2"), nullptr);
    EXPECT_EQ("2 rules", str(list->GetDisplayText()));
    lines.clear();
    list->DisplayToStrings(lines, 1, VString());
    EXPECT_EQ("Rules:\n  pp=1\n  if pp>0 then qq=2\n", str(lines.getText()));
    lines.clear();
    list->DisplayToStrings(lines, 0, VString("> "));
    EXPECT_EQ("> pp=1\n> if pp>0 then qq=2\n", str(lines.getText()));

    list->SetName(VString(" Name "));
    EXPECT_EQ(" Name ", str(list->GetDisplayText()));
    list->SetCode(VString("pp=1"), nullptr);
    lines.clear();
    list->DisplayToStrings(lines, 1, VString("\t"));
    EXPECT_EQ("Rules: 'Name'\n\tpp=1\n", str(lines.getText()));
}

TEST(RuleList, ParseCodeKeepsErroneousLinesAndNumbersThem)
{
    TTransStepMath list;
    VStringList errors;
    errors.add(VString("old"));
    VStringList lines;
    lines.add(VString("  pp = 1  "));
    lines.add(VString("pp = "));
    EXPECT_FALSE(list.ParseCode(lines, &errors));
    ASSERT_EQ(2, list.GetCount());
    EXPECT_EQ(smError, list.GetEntry(1)->GetOp());
    EXPECT_EQ("pp =", str(list.GetEntry(1)->GetText())); // lines are trimmed first
    EXPECT_EQ("Line 2: parse error: syntax error\n", str(errors.getText()));

    EXPECT_TRUE(list.SetCode(VString("pp=1\r\nqq=2\rrr=3\n"), &errors));
    EXPECT_EQ(3, list.GetCount());
    EXPECT_EQ(0, errors.getCount());
    EXPECT_TRUE(list.SetCode(VString(""), nullptr));
    EXPECT_EQ(0, list.GetCount());
}

// ---- Evaluation ----

class RecordingLog : public TLogListener {
public:
    void OnLogMsg(const VString& text) override { lines.push_back("MSG " + str(text)); }
    void OnLogInAction(const VString&, TTransType, TPresetHandler*, int, int) override {}
    void OnLogOutAction(const VString&, TTransType, TPresetHandler*, int, int) override {}
    void OnLogRule(const VString& text, TPresetHandler*, int preset, int translator, int rule) override
    {
        lines.push_back("RULE " + std::to_string(preset) + "." + std::to_string(translator) + ":" +
                        std::to_string(rule) + " " + str(text));
    }
    std::vector<std::string> lines;
};

class RuleRun : public ::testing::Test {
protected:
    RuleRun()
    {
        ClearIncomingActionParams(params);
        params.globalParams = &engine;
        params.presetIndex = 0;
        params.translatorIndex = 3;
        engine.logListener = &log;
    }

    int run(std::initializer_list<const char*> lines)
    {
        list.reset(listOf(lines));
        for (int i = 0; i < list->GetCount(); ++i)
            EXPECT_NE(smError, list->GetEntry(i)->GetOp()) << i;
        return list->Execute(params);
    }

    int& local(const char* name) { return params.locals[getVariableIndex(name)]; }

    TGlobalTranslateParams engine;
    TIncomingActionParams params;
    RecordingLog log;
    std::unique_ptr<TTransStepMath> list;
};

struct ArithmeticCase {
    int op;
    int a;
    int b;
    int result;
};

const ArithmeticCase kArithmetic[] = {
    {smAssign, 42, 9, 42},
    {smAdd, 0x7FFFFFFF, 1, INT_MIN},
    {smAdd, INT_MIN, -1, INT_MAX},
    {smSub, INT_MIN, 1, INT_MAX},
    {smSub, 5, 7, -2},
    {smMul, 0x10000, 0x10000, 0},
    {smMul, INT_MAX, 2, -2},
    {smMul, -3, 7, -21},
    {smDiv, 7, 2, 3},
    {smDiv, -7, 2, -3},
    {smDiv, 7, -2, -3},
    {smDiv, 7, 0, 0},
    {smDiv, INT_MIN, -1, INT_MIN},
    {smDiv, INT_MIN, 1, INT_MIN},
    {smMod, 7, 2, 1},
    {smMod, -7, 2, -1},
    {smMod, 7, -2, 1},
    {smMod, 7, 0, 0},
    {smMod, INT_MIN, -1, 0},
    {smMod, INT_MIN, 3, -2},
    {smOr, 0xF0, 0x0F, 0xFF},
    {smAnd, -1, 0x55, 0x55},
    {smXor, -1, 0x0F, -16},
    {smShl, 1, 33, 2},
    {smShl, 1, 31, INT_MIN},
    {smShl, 3, -1, INT_MIN},
    {smShl, -1, 4, -16},
    {smShr, -8, 1, -4},
    {smShr, INT_MIN, 31, -1},
    {smShr, 0x40000000, 30, 1},
    {smShr, -1, 32, -1},
    {smShr, 256, 36, 16},
};

TEST_F(RuleRun, ArithmeticWrapsInThirtyTwoBits)
{
    for (const ArithmeticCase& c : kArithmetic) {
        TTransStepMathEntry rule;
        ASSERT_TRUE(rule.SetOp(c.op));
        rule.SetOperand(1, TVarOrNumber(c.a));
        rule.SetOperand(2, TVarOrNumber(c.b));
        int value = 12345;
        EXPECT_EQ(1, rule.Process(params, 0, value));
        EXPECT_EQ(c.result, value) << c.a << " " << str(OpToString(c.op)) << " " << c.b;
    }
}

TEST_F(RuleRun, AssignmentsReadAndWriteLocalsAndGlobals)
{
    local("qq") = 7;
    local("rr") = 2;
    EXPECT_EQ(0, run({"pp = qq / rr", "ss = qq % rr", "ga = qq * -1", "xx = ga - 1", "z9 = 1 << 33"}));
    EXPECT_EQ(3, local("pp"));
    EXPECT_EQ(1, local("ss"));
    EXPECT_EQ(-7, engine.globals[0]);
    EXPECT_EQ(-8, local("xx"));
    EXPECT_EQ(2, engine.globals[719]);
}

TEST_F(RuleRun, WithoutEngineGlobalsReadZeroAndWritesAreDropped)
{
    params.globalParams = nullptr;
    EXPECT_EQ(0, run({"ga = 7", "oo = ga + 1", "if ga == 0 then pp = 5"}));
    EXPECT_EQ(1, local("oo"));
    EXPECT_EQ(5, local("pp"));
    EXPECT_EQ(0, engine.globals[0]);
}

TEST_F(RuleRun, ComparisonsAreSigned)
{
    const struct {
        int comp;
        int left;
        int right;
        int result;
    } cases[] = {{scLess, -1, 0, 1},           {scLess, 0, -1, 0},          {scLessEqual, 5, 5, 1},
                 {scLessEqual, 6, 5, 0},        {scEqual, -3, -3, 1},        {scEqual, 3, -3, 0},
                 {scNotEqual, 3, -3, 1},        {scNotEqual, 3, 3, 0},       {scGreaterEqual, -1, 0, 0},
                 {scGreaterEqual, 0, 0, 1},     {scGreater, 0, INT_MIN, 1},  {scGreater, INT_MIN, INT_MAX, 0},
                 {scNone, 1, 2, 1}};
    for (const auto& c : cases) {
        TTransStepMathEntry rule;
        rule.SetComp(c.comp);
        rule.SetComparand(0, TVarOrNumber(1, 0));
        rule.SetComparand(1, TVarOrNumber(c.right));
        params.locals[0] = c.left;
        EXPECT_EQ(c.result, rule.matches(params)) << c.left << str(CompToString(c.comp)) << c.right;
    }
}

TEST_F(RuleRun, CurrentValuesOfOperandsAndComparands)
{
    local("qq") = 5;
    local("pp") = 9;
    engine.globals[0] = 4;
    const TTransStepMathEntry rule = parsed("if ga > 3 then pp = qq + 2");
    EXPECT_EQ(9, rule.GetValue(params, 0));
    EXPECT_EQ(5, rule.GetValue(params, 1));
    EXPECT_EQ(2, rule.GetValue(params, 2));
    EXPECT_EQ(4, rule.GetComparator(params, 0));
    EXPECT_EQ(3, rule.GetComparator(params, 1));
    EXPECT_EQ(0, rule.GetComparator(params, 2));
}

TEST_F(RuleRun, OnlyActionsWhoseConditionHoldsFire)
{
    const struct {
        const char* line;
        int fires;
    } cases[] = {{"label \"x\"", 0},     {"// c", 0},       {"if pp == 0 then // c", 0},
                 {"goto \"x\"", 1},      {"log \"x\"", 1},  {"if pp == 1 then qq = 1", 0},
                 {"if pp == 0 then skip next rule", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.fires, parsed(c.line).Execute(params, 0)) << c.line;
    TTransStepMathEntry error = parsed("pp =");
    EXPECT_EQ(0, error.Execute(params, 0));
    EXPECT_EQ(0, local("qq"));
}

TEST_F(RuleRun, GotoJumpsToTheFirstLabelOfThatNameIgnoringCase)
{
    // The first "a" stands before the jump and wins over the exact "A" after it.
    EXPECT_EQ(0, run({"label \"a\"", "pp = pp + 1", "if pp >= 2 then exit rules, execute Outgoing Action",
                      "goto \"A\"", "label \"A\"", "qq = 99"}));
    EXPECT_EQ(2, local("pp"));
    EXPECT_EQ(0, local("qq"));

    EXPECT_EQ(0, run({"goto \"End\"", "rr = 1", "label \"end\"", "ss = 1"}));
    EXPECT_EQ(0, local("rr"));
    EXPECT_EQ(1, local("ss"));
}

TEST_F(RuleRun, JumpToMissingLabelEndsTheRunAndIsLogged)
{
    engine.logRules = 1;
    EXPECT_EQ(0, run({"goto \"nowhere\"", "pp = 1"}));
    EXPECT_EQ(0, local("pp"));
    EXPECT_EQ((std::vector<std::string>{"RULE 0.3:-1 Error: Cannot find jump destination: \"nowhere\""}),
              log.lines);
}

TEST_F(RuleRun, EndlessLoopStopsAfterOneHundredThousandJumps)
{
    engine.logRules = 1;
    EXPECT_EQ(0, run({"label \"L\"", "pp = pp + 1", "goto \"L\""}));
    // One pass before the first jump, one after each of the 100000 jumps.
    EXPECT_EQ(MaxRuleJumps + 1, local("pp"));
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ("RULE 0.3:-1 Infinite Loop detected!", log.lines[log.lines.size() - 2]);
    EXPECT_EQ("RULE 0.3:-1 Error: Cannot find jump destination: \"L\"", log.lines.back());
    int jumpsLogged = 0;
    for (const std::string& line : log.lines)
        jumpsLogged += line == "RULE 0.3:-1 Goto \"L\"";
    EXPECT_EQ(MaxRuleJumps, jumpsLogged);

    // The count starts again with every run.
    log.lines.clear();
    engine.logRules = 0;
    local("pp") = 0;
    EXPECT_EQ(0, list->Execute(params));
    EXPECT_EQ(MaxRuleJumps + 1, local("pp"));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(RuleRun, SkipPassesOverCommentsAndSkipsRules)
{
    EXPECT_EQ(0, run({"skip next rule", "// c", "pp = 1", "pp = 2"}));
    EXPECT_EQ(2, local("pp"));

    EXPECT_EQ(0, run({"skip next 2 rules", "qq = 1", "// c", "// d", "rr = 1", "ss = 1"}));
    EXPECT_EQ(0, local("qq"));
    EXPECT_EQ(0, local("rr"));
    EXPECT_EQ(1, local("ss"));

    EXPECT_EQ(0, run({"if tt == 1 then skip next rule", "uu = 1", "skip next 2 rules", "vv = 1"}));
    EXPECT_EQ(1, local("uu"));
    EXPECT_EQ(0, local("vv"));
}

TEST_F(RuleRun, ExitRulesEndTheRun)
{
    EXPECT_EQ(1, run({"exit rules, skip Outgoing Action", "pp = 1"}));
    EXPECT_EQ(0, local("pp"));
    EXPECT_EQ(0, run({"if pp == 1 then exit rules, skip Outgoing Action", "qq = 1"}));
    EXPECT_EQ(1, local("qq"));
    EXPECT_EQ(0, run({"exit rules, execute Outgoing Action", "rr = 1"}));
    EXPECT_EQ(0, local("rr"));
    EXPECT_EQ(0, run({}));
}

TEST_F(RuleRun, LogRuleWritesItsLineOnlyWithLogLinesOn)
{
    local("pp") = 5;
    EXPECT_EQ(0, run({"qq = 1", "// c", "log \"value %pp%\""}));
    EXPECT_TRUE(log.lines.empty());

    engine.logLines = 1;
    EXPECT_EQ(0, list->Execute(params));
    EXPECT_EQ((std::vector<std::string>{"MSG 0.3:3 value 5"}), log.lines);

    log.lines.clear();
    params.presetIndex = 2;
    params.translatorIndex = 7;
    EXPECT_EQ(0, run({"log \"a\\tb %% %x qq%\""}));
    EXPECT_EQ((std::vector<std::string>{"MSG 2.7:1 a\tb % 1"}), log.lines);

    // Without a listener nothing is built or called.
    engine.logListener = nullptr;
    EXPECT_EQ(0, list->Execute(params));
}

TEST_F(RuleRun, RuleLoggingNamesConditionsResultsAndFlow)
{
    engine.logRules = 1;
    EXPECT_EQ(1, run({"if pp == 0 then qq = 5", "rr = qq + 1", "// c", "skip next rule", "ss = 1",
                      "if ss == 0 then goto \"x\"", "label \"x\"", "exit rules, skip Outgoing Action"}));
    EXPECT_EQ((std::vector<std::string>{
                  "RULE 0.3:0 condition satisfied: if pp==0 then qq=5",
                  "RULE 0.3:0 assignment: (if pp==0 then qq=5) = 5",
                  "RULE 0.3:1 expression: (rr=qq+1) = 6",
                  "RULE 0.3:-1 skip next rule",
                  "RULE 0.3:5 condition satisfied: if ss==0 then Goto \"x\"",
                  "RULE 0.3:-1 exit rules, skip Outgoing Action",
              }),
              log.lines);

    // With the switch off the same run logs nothing.
    log.lines.clear();
    engine.logRules = 0;
    EXPECT_EQ(1, list->Execute(params));
    EXPECT_TRUE(log.lines.empty());
}

// Rules run on every event thread at once: the list is only read, the locals belong to each
// event, and the globals are shared.
TEST(TrRulesThreads, ConcurrentRunsShareTheListAndTheGlobals)
{
    std::unique_ptr<TTransStepMath> list(listOf({"label \"top\"", "pp = pp + oo", "ga = ga + 1", "qq = qq + 1",
                                                 "if qq < 1000 then goto \"top\"", "log \"%pp%\""}));
    TGlobalTranslateParams engine;
    RecordingLog silent;
    engine.logListener = &silent; // log switches stay off
    std::vector<std::thread> threads;
    std::vector<int> sums(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            TIncomingActionParams params;
            ClearIncomingActionParams(params);
            params.globalParams = &engine;
            params.locals[0] = t + 1;
            list->Execute(params);
            sums[t] = params.locals[1];
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(1000 * (t + 1), sums[t]);
    // Increments from different threads may overwrite one another; each value stays whole.
    EXPECT_GE(loadGlobal(engine.globals[0]), 1);
    EXPECT_LE(loadGlobal(engine.globals[0]), 4000);
    EXPECT_TRUE(silent.lines.empty());
}

} // namespace
