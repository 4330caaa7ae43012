// TrRules: the rules of a translator, a small language over the event's ten local and the 720
// global variables. The user types rules in the source form, the front end shows the display
// form, the project file and the clipboard store the compact form; the engine runs a rule list
// between a translator's incoming match and its outgoing action.
#pragma once

#include <cstdint>

#include "base/vownedlist.h"
#include "base/vstring.h"
#include "model/TrTypes.h"

namespace Vesk {
class VStringList;
}

namespace Tr {

// What a rule does. The values are stored nowhere as numbers but cross to the front end as such.
enum TTransStepMathOp : int32_t {
    smAssign = 0,     // T = A
    smAdd = 1,        // T = A + B
    smSub = 2,        // T = A - B
    smMul = 3,        // T = A * B
    smDiv = 4,        // T = A / B
    smOr = 5,         // T = A | B
    smAnd = 6,        // T = A & B
    smXor = 7,        // T = A ^ B
    smMod = 8,        // T = A % B
    smShl = 9,        // T = A << B
    smShr = 10,       // T = A >> B
    smGoto = 11,      // goto "L"
    smLabel = 12,     // label "L"
    smComment = 13,   // // text
    smError = 14,     // a source line that does not parse
    smLog = 15,       // log "text"
    smSkipNext = 16,  // skip next rule
    smSkipNext2 = 17, // skip next 2 rules
    smExecute = 18,   // exit rules, execute Outgoing Action
    smDontExecute = 19, // exit rules, skip Outgoing Action
    smOpCount = 20
};

// The condition of a rule: left <comparison> right; scNone makes the rule unconditional.
enum TTransStepMathComp : int32_t {
    scLessEqual = 0,
    scEqual = 1,
    scNotEqual = 2,
    scGreaterEqual = 3,
    scLess = 4,
    scGreater = 5,
    scNone = 6
};

// Keywords and markers of the rule forms.
inline constexpr char IFMagic[] = "if";
inline constexpr char AssignmentMagic[] = "=";
inline constexpr char GotoMagic[] = "goto";
inline constexpr char LabelMagic[] = "label";
inline constexpr char SkipNextMagic[] = "skip";
inline constexpr char SkipNext2Magic[] = "sk2ip";
inline constexpr char ExecuteMagic[] = "execute";
inline constexpr char DontExecuteMagic[] = "noexecute";
inline constexpr char CommentLabelMagic[] = "__cmt>";
inline constexpr char ErrorLabelMagic[] = "__err>";
inline constexpr char LogLabelMagic[] = "__log>";

// Texts shown to the user.
inline constexpr char SThenSkipNext[] = "skip next rule";
inline constexpr char SThenSkipNext2[] = "skip next 2 rules";
inline constexpr char SThenExecuteTranslator[] = "exit rules, execute Outgoing Action";
inline constexpr char SThenDontExecuteTranslator[] = "exit rules, skip Outgoing Action";
inline constexpr char SThenGoto[] = "Goto";
inline constexpr char SThenLabel[] = "Label";
inline constexpr char SFGoto[] = "Goto \"%s\"";
inline constexpr char SFLabel[] = "Label \"%s\"";
inline constexpr char SFLog[] = "Log \"%s\"";
inline constexpr char SFFIfStatement[] = "if %s then %s";
inline constexpr char SFRulesString[] = "%d rules";
inline constexpr char SRules1[] = "Rules:";
inline constexpr char SFRules2[] = "Rules: '%s'";
inline constexpr char S_WrongTransRule[] = "corrupt rule";

// Messages of the source parser.
inline constexpr char SVarOrNumberExpected[] = "variable or number expected";
inline constexpr char SConditionExpected[] = "condition expected";
inline constexpr char SErroneousIf[] = "erroneous 'if' statement.";
inline constexpr char SSyntaxError[] = "syntax error";
inline constexpr char SSecondOperandExpected[] = "second operand expected";
inline constexpr char SDoubleQuoteExpected[] = "double quote expected";
inline constexpr char SUnterminatedString[] = "unterminated string";
inline constexpr char SUnknownTextAtEnd[] = "unknown text at end of line";
// A label named like a stored comment, log or error marker would come back from a save as one.
inline constexpr char SFReservedLabel[] = "label must not start with '%s'";
inline constexpr char SFLineParseError[] = "Line %d: parse error: %s";

// Lines the running rules log.
inline constexpr char SFRuleSatisfied[] = "condition satisfied: %s";
inline constexpr char SFFRuleAssigmentExecuted[] = "assignment: (%s) = %d";
inline constexpr char SFFRuleExpressionExecuted[] = "expression: (%s) = %d";
inline constexpr char SFCouldNotFindJumpDestination[] = "Error: Cannot find jump destination: \"%s\"";
inline constexpr char SMaxLoopsReached[] = "Infinite Loop detected!";
inline constexpr char SFLogRuleLine[] = "%d.%d:%d %s";

// Jumps one run of a rule list may make before it counts as an endless loop.
constexpr int MaxRuleJumps = 100000;

// "=", "+", ... ">>" for 0 to 10; the empty text otherwise.
Vesk::VString OpToString(int op);
// The operator for 0 to 10, "Goto", "Label", nothing for 13 to 15, the phrases for 16 to 19,
// "invalid" otherwise.
Vesk::VString OpToDisplayString(int op);
// "<=", "==", "!=", ">=", "<", ">" for 0 to 5; the empty text otherwise.
Vesk::VString CompToString(int comp);
Vesk::VString CompToDisplayString(int comp);

// A cursor over one source line. Keywords and symbols match as prefixes ignoring ASCII case;
// after every token the blanks (bytes up to 0x20) that follow are skipped. The first failure
// that names a problem keeps its message.
class RuleParser {
public:
    explicit RuleParser(const Vesk::VString& line);

    int position;  // 0-based
    int length;
    Vesk::VString error; // empty until a read fails with a message
    Vesk::VString line;

    bool atEnd() const { return position >= length; }
    void skipBlanks();
    // Whether the text at the position starts with token; consumes it and the blanks after.
    bool match(const char* token);
    // Whether the text at the position starts with token; consumes nothing.
    bool peek(const char* token) const;
    // A variable name or a number (sign, decimal or 0x hexadecimal).
    bool readVarOrNumber(TVarOrNumber& out);
    // A comparison or -1 ("condition expected").
    int readComparison();
    // The op of an arithmetic operator (1 to 10) or 0 when none stands here.
    int readOperator();
    // A text between double quotes; a quote after a backslash does not close it and the
    // backslashes stay. Blanks after the opening quote are skipped.
    bool readQuoted(Vesk::VString& out);
    void fail(const char* message);
};

// One rule: an optional condition and one action.
// Invariants: the op is 0 to 19 and the comparison 0 to 6 (the setters refuse anything else),
// the target is a named variable, and every operand and comparand is a number or a named
// variable, so that each rule writes a compact form that reads back to the same rule.
// Threading: none; a rule belongs to its list.
class TTransStepMathEntry {
public:
    TTransStepMathEntry();
    TTransStepMathEntry(const TTransStepMathEntry& other) = default;
    TTransStepMathEntry& operator=(const TTransStepMathEntry& other) = default;
    // Parses the source line (see ParseText).
    explicit TTransStepMathEntry(const Vesk::VString& line);
    
    TTransStepMathEntry* Clone() const;
    // The new-rule values (op 0, target pp, numbers 0, no condition); the texts stay.
    void defaults();

    // Parses one source line. False when the line does not parse: the rule is then an
    // erroneous line (op 14) holding the whole line and the parser's message.
    bool ParseText(const Vesk::VString& line);

    bool IsConditional() const { return m_comp != scNone; }
    Vesk::VString ActionDisplayText() const;
    Vesk::VString GetDisplayText() const;

    // The compact form; the empty text only for a rule out of range.
    Vesk::VString ExportToString() const;
    // Reads the compact form at the 1-based position; the characters taken, 0 on failure.
    int ImportFromString(const Vesk::VString& text, int pos);

    // Current values: i 0 target, 1 operand A, 2 operand B; comparands 0 left, 1 right, 2 third.
    int GetValue(TIncomingActionParams& params, int i) const;
    int GetComparator(TIncomingActionParams& params, int i) const;

    // Hot path (per matching event): evaluates the rule; 1 when the condition held and the
    // rule is neither a label, a comment nor an erroneous line. index is the rule's position.
    int Execute(TIncomingActionParams& params, int index) const;
    // The condition's value.
    int matches(TIncomingActionParams& params) const;
    // Ops 0 to 10: the value into value, result 1. Op 15: writes the log line, result 0.
    int Process(TIncomingActionParams& params, int index, int& value) const;

    TTransStepMathOp GetOp() const { return m_op; }
    // False, and nothing changes, for an op outside 0 to 19.
    bool SetOp(int op);
    TTransStepMathComp GetComp() const { return m_comp; }
    // False, and nothing changes, for a comparison outside 0 to 6.
    bool SetComp(int comp);
    // i 0 target, 1 operand A, 2 operand B; an index outside gives the number 0.
    const TVarOrNumber& GetOperand(int i) const;
    // False, and nothing changes, for an index outside 0 to 2, a target that is no named
    // variable, or an operand that is a variable without a name.
    bool SetOperand(int i, const TVarOrNumber& value);
    // i 0 left, 1 right, 2 third (kept and copied, never evaluated nor written).
    const TVarOrNumber& GetComparand(int i) const;
    bool SetComparand(int i, const TVarOrNumber& value);
    // Label name, comment, raw line or log text.
    const Vesk::VString& GetText() const { return m_text; }
    void SetText(const Vesk::VString& text) { m_text = text; }
    // The parser's message of an erroneous line.
    const Vesk::VString& GetErrorText() const { return m_errorText; }

private:
    void reset();
    bool parseSource(RuleParser& parser);
    bool parseAction(RuleParser& parser);
    bool importCondition(const Vesk::VString& text, int& at);
    int importAction(const Vesk::VString& text, int at);
    bool importAssignment(const Vesk::VString& text, int& at);
    bool rulesLogging(const TIncomingActionParams& params) const;

    TTransStepMathOp m_op;
    TVarOrNumber m_operands[3]; // target, A, B
    Vesk::VString m_text;
    TTransStepMathComp m_comp;
    TVarOrNumber m_comparands[3]; // left, right, third
    Vesk::VString m_errorText;
};

// The rules of one translator, in execution order, with an optional name.
// Threading: none. The engine runs a list under the project's structure lock held for
// reading; whoever edits a list that may be running holds that lock for writing.
class TTransStepMath {
public:
    TTransStepMath() = default;
    virtual ~TTransStepMath() = default;
    TTransStepMath(const TTransStepMath&) = delete;
    TTransStepMath& operator=(const TTransStepMath&) = delete;

    TTransStepMath* Clone() const;
    // Replaces rules and name by copies of other's.
    void Assign(const TTransStepMath& other);
    // Deletes every rule; the name stays.
    void Clear();

    int GetCount() const { return m_rules.getCount(); }
    TTransStepMathEntry* GetEntry(int i) const;
    // Appends, taking ownership (a null rule is ignored).
    void Add(TTransStepMathEntry* rule);
    // Inserts at i clamped to 0 .. count, taking ownership.
    void Add(int i, TTransStepMathEntry* rule);
    void Delete(int i);
    void Move(int from, int to);

    const Vesk::VString& GetName() const { return m_name; }
    void SetName(const Vesk::VString& name) { m_name = name; }

    // The name, or the single rule's display text, or "n rules".
    Vesk::VString GetDisplayText() const;
    void DisplayToStrings(Vesk::VStringList& out, int header, const Vesk::VString& prefix) const;

    // "StMa", the encoded name, four hexadecimal digits of the count, then every rule.
    Vesk::VString ExportToString() const;
    // Replaces the rules by those of the compact form; the characters taken, 0 on failure
    // ("corrupt rule" goes to params with the failing rule's location). Throws Tr::Exception
    // "Wrong string format" for a bad name field.
    int ImportFromString(const Vesk::VString& text, TranslatorLoadParams& params);

    // Replaces the rules by the parsed lines (trimmed); erroneous lines stay as op 14 and go
    // to errors as "Line n: parse error: message". True when no line was erroneous.
    bool ParseCode(const Vesk::VStringList& lines, Vesk::VStringList* errors);
    bool SetCode(const Vesk::VStringList& lines, Vesk::VStringList* errors);
    // Splits the text at LF, CR and CR LF first.
    bool SetCode(const Vesk::VString& source, Vesk::VStringList* errors);

    // Hot path (per matching event): runs the rules once; 1 means skip the outgoing action.
    int Execute(TIncomingActionParams& params) const;

private:
    int findLabel(const Vesk::VString& label) const;

    Vesk::VOwnedList<TTransStepMathEntry*> m_rules;
    Vesk::VString m_name;
};

} // namespace Tr
