// Rules: the rule record with its three text forms, and the rule list with its editing,
// compact form and evaluation.
#include "model/TrRules.h"

#include <climits>
#include <cstring>

#include "base/vstringlist.h"
#include "system/exception.h"

namespace Tr {

using Vesk::VString;
using Vesk::VStringList;

namespace {

// Indexed by op; the readers try them in this order, and none is a prefix of a later one.
const char* const kOperators[] = {"=", "+", "-", "*", "/", "|", "&", "^", "%", "<<", ">>"};
// Indexed by comparison; tried in this order, so "<=" and ">=" win over "<" and ">".
const char* const kComparisons[] = {"<=", "==", "!=", ">=", "<", ">"};
constexpr int kComparisonCount = 6;

bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

bool isRuleOp(int op)
{
    return op >= 0 && op < smOpCount;
}

bool isRuleComp(int comp)
{
    return comp >= scLessEqual && comp <= scNone;
}

// A value the forms can write and read back: a number, or a variable with a name.
bool isWritableValue(const TVarOrNumber& value)
{
    return value.isNumber() || hasVariableName(value.getVarIndex());
}

bool isNamedVariable(const TVarOrNumber& value)
{
    return value.isVar() && hasVariableName(value.getVarIndex());
}

// Exact match of token at the 0-based position, compared in place: a project's rules are read
// token by token, and a string per test cost more than the rest of reading them.
bool standsAt(const VString& text, int at, const char* token)
{
    if (at < 0 || token[0] == 0)
        return false;
    const char* s = text.c_str();
    const size_t position = static_cast<size_t>(at);
    if (strnlen(s, position) < position)
        return false;
    return std::strncmp(s + position, token, std::strlen(token)) == 0;
}

// 32-bit results from unsigned arithmetic: the conversion back is written out so that no
// step depends on implementation-defined or undefined signed behaviour.
int32_t toInt32(uint32_t value)
{
    if (value <= static_cast<uint32_t>(INT32_MAX))
        return static_cast<int32_t>(value);
    return static_cast<int32_t>(value - 0x80000000u) + INT32_MIN;
}

// Hot path. Wraps in two's complement; division and remainder by 0 give 0, and INT_MIN / -1
// (the one quotient that does not fit) gives INT_MIN with remainder 0.
int32_t calculate(int op, int32_t a, int32_t b)
{
    const uint32_t ua = static_cast<uint32_t>(a);
    const uint32_t ub = static_cast<uint32_t>(b);
    switch (op) {
    case smAssign:
        return a;
    case smAdd:
        return toInt32(ua + ub);
    case smSub:
        return toInt32(ua - ub);
    case smMul:
        return toInt32(ua * ub);
    case smDiv:
        if (b == 0)
            return 0;
        if (a == INT32_MIN && b == -1)
            return INT32_MIN;
        return a / b;
    case smOr:
        return toInt32(ua | ub);
    case smAnd:
        return toInt32(ua & ub);
    case smXor:
        return toInt32(ua ^ ub);
    case smMod:
        // Any remainder by -1 is 0; computing INT_MIN % -1 would trap.
        if (b == 0 || b == -1)
            return 0;
        return a % b;
    case smShl:
        return toInt32(ua << (ub & 31u));
    case smShr: {
        const uint32_t count = ub & 31u;
        // Arithmetic shift spelled out: the sign bit is copied in from the left.
        return a >= 0 ? toInt32(ua >> count) : toInt32(~(~ua >> count));
    }
    default:
        return 0;
    }
}

TGlobalVariables* globalsOf(TIncomingActionParams& params)
{
    return params.globalParams ? &params.globalParams->globals : nullptr;
}

// The switches are checked before any text is built, so that a run with logging off
// allocates nothing.
bool logLinesOn(const TGlobalTranslateParams& engine)
{
    return engine.logLines.load(std::memory_order_relaxed) &&
           engine.logListener.load(std::memory_order_relaxed) != nullptr;
}

bool logRulesOn(const TGlobalTranslateParams& engine)
{
    return engine.logRules.load(std::memory_order_relaxed) &&
           engine.logListener.load(std::memory_order_relaxed) != nullptr;
}

} // namespace

// ---- Texts of operations and comparisons ----

VString OpToString(int op)
{
    if (op < smAssign || op > smShr)
        return VString();
    return VString(kOperators[op]);
}

VString OpToDisplayString(int op)
{
    switch (op) {
    case smGoto:
        return VString(SThenGoto);
    case smLabel:
        return VString(SThenLabel);
    case smComment:
    case smError:
    case smLog:
        return VString();
    case smSkipNext:
        return VString(SThenSkipNext);
    case smSkipNext2:
        return VString(SThenSkipNext2);
    case smExecute:
        return VString(SThenExecuteTranslator);
    case smDontExecute:
        return VString(SThenDontExecuteTranslator);
    default:
        if (op >= smAssign && op <= smShr)
            return OpToString(op);
        return VString("invalid");
    }
}

VString CompToString(int comp)
{
    if (comp < scLessEqual || comp >= kComparisonCount)
        return VString();
    return VString(kComparisons[comp]);
}

VString CompToDisplayString(int comp)
{
    return CompToString(comp);
}

// ---- RuleParser ----

RuleParser::RuleParser(const VString& text) : position(0), length(text.length()), line(text) {}

void RuleParser::skipBlanks()
{
    const char* text = line.c_str();
    while (position < length && isBlank(text[position]))
        ++position;
}

bool RuleParser::peek(const char* token) const
{
    return position < length && line.startsWithAtOffset(VString(token), position, 1);
}

bool RuleParser::match(const char* token)
{
    if (!peek(token))
        return false;
    position += static_cast<int>(std::strlen(token));
    skipBlanks();
    return true;
}

bool RuleParser::readVarOrNumber(TVarOrNumber& out)
{
    if (atEnd())
        return false;
    TVarOrNumber value;
    const int taken = parseVarOrNumber(line, position + 1, value, true);
    if (taken <= 0)
        return false;
    out = value;
    position += taken;
    skipBlanks();
    return true;
}

int RuleParser::readComparison()
{
    for (int comp = 0; comp < kComparisonCount; ++comp) {
        if (match(kComparisons[comp]))
            return comp;
    }
    fail(SConditionExpected);
    return -1;
}

int RuleParser::readOperator()
{
    for (int op = smAdd; op <= smShr; ++op) {
        if (match(kOperators[op]))
            return op;
    }
    return 0;
}

bool RuleParser::readQuoted(VString& out)
{
    const char* text = line.c_str();
    if (atEnd() || text[position] != '"') {
        fail(SDoubleQuoteExpected);
        return false;
    }
    ++position;
    skipBlanks();
    const int start = position;
    // The byte before start is the opening quote or a blank, never a backslash.
    while (position < length && !(text[position] == '"' && text[position - 1] != '\\'))
        ++position;
    if (position >= length) {
        fail(SUnterminatedString);
        return false;
    }
    out = line.substr(start, position - start);
    ++position;
    skipBlanks();
    return true;
}

void RuleParser::fail(const char* message)
{
    if (error.isEmpty())
        error = message;
}

// ---- TTransStepMathEntry ----

TTransStepMathEntry::TTransStepMathEntry()
{
    defaults();
}

TTransStepMathEntry::TTransStepMathEntry(const VString& line)
{
    defaults();
    ParseText(line);
}

TTransStepMathEntry* TTransStepMathEntry::Clone() const
{
    return new TTransStepMathEntry(*this);
}

void TTransStepMathEntry::defaults()
{
    m_op = smAssign;
    m_operands[0].setVariable(getVariableIndex("pp"));
    m_operands[1].setNumber(0);
    m_operands[2].setNumber(0);
    m_comp = scNone;
    for (TVarOrNumber& comparand : m_comparands)
        comparand.setNumber(0);
}

void TTransStepMathEntry::reset()
{
    defaults();
    m_text = VString();
    m_errorText = VString();
}

bool TTransStepMathEntry::SetOp(int op)
{
    if (!isRuleOp(op))
        return false;
    m_op = static_cast<TTransStepMathOp>(op);
    return true;
}

bool TTransStepMathEntry::SetComp(int comp)
{
    if (!isRuleComp(comp))
        return false;
    m_comp = static_cast<TTransStepMathComp>(comp);
    return true;
}

const TVarOrNumber& TTransStepMathEntry::GetOperand(int i) const
{
    if (i < 0 || i > 2)
        return TVarOrNumber::empty;
    return m_operands[i];
}

bool TTransStepMathEntry::SetOperand(int i, const TVarOrNumber& value)
{
    if (i < 0 || i > 2)
        return false;
    // The compact form writes a target as a name: a number there would run into the rule
    // before it when the list is read back.
    if (i == 0 ? !isNamedVariable(value) : !isWritableValue(value))
        return false;
    m_operands[i] = value;
    return true;
}

const TVarOrNumber& TTransStepMathEntry::GetComparand(int i) const
{
    if (i < 0 || i > 2)
        return TVarOrNumber::empty;
    return m_comparands[i];
}

bool TTransStepMathEntry::SetComparand(int i, const TVarOrNumber& value)
{
    if (i < 0 || i > 2 || !isWritableValue(value))
        return false;
    m_comparands[i] = value;
    return true;
}

// ---- Source form ----

bool TTransStepMathEntry::ParseText(const VString& line)
{
    reset();
    RuleParser parser(line);
    parser.skipBlanks();
    bool ok = parseSource(parser);
    if (ok && !parser.atEnd()) {
        parser.fail(SUnknownTextAtEnd);
        ok = false;
    }
    if (!ok) {
        // Whatever was read before the failure (a condition, say) stays in the rule.
        m_op = smError;
        m_text = line;
        m_errorText = parser.error;
        return false;
    }
    return true;
}

bool TTransStepMathEntry::parseSource(RuleParser& parser)
{
    const int start = parser.position;
    if (parser.match(IFMagic)) {
        if (parser.peek(AssignmentMagic)) {
            // "if = 5" assigns to the global variable named if.
            parser.position = start;
        } else {
            TVarOrNumber left;
            TVarOrNumber right;
            if (!parser.readVarOrNumber(left)) {
                parser.fail(SVarOrNumberExpected);
                return false;
            }
            m_comparands[0] = left;
            const int comp = parser.readComparison();
            if (comp < 0)
                return false;
            m_comp = static_cast<TTransStepMathComp>(comp);
            if (!parser.readVarOrNumber(right)) {
                parser.fail(SVarOrNumberExpected);
                return false;
            }
            m_comparands[1] = right;
            if (!parser.match("then")) {
                parser.fail(SErroneousIf);
                return false;
            }
        }
    }
    if (parser.atEnd()) {
        m_op = smComment;
        m_text = VString();
        return true;
    }
    return parseAction(parser);
}

bool TTransStepMathEntry::parseAction(RuleParser& parser)
{
    if (parser.match(GotoMagic)) {
        if (!parser.readQuoted(m_text))
            return false;
        m_op = smGoto;
        return true;
    }
    if (parser.match(LabelMagic)) {
        VString label;
        if (!parser.readQuoted(label))
            return false;
        for (const char* marker : {CommentLabelMagic, LogLabelMagic, ErrorLabelMagic}) {
            if (label.startsWith(marker)) {
                parser.fail(VString::format(SFReservedLabel, marker).c_str());
                return false;
            }
        }
        m_text = label;
        m_op = smLabel;
        return true;
    }
    if (parser.peek("//")) {
        m_op = smComment;
        m_text = parser.line.trimStart();
        parser.position = parser.length;
        return true;
    }
    if (parser.match("log")) {
        if (!parser.readQuoted(m_text))
            return false;
        m_op = smLog;
        return true;
    }
    static const struct {
        const char* phrase;
        TTransStepMathOp op;
    } phrases[] = {{SThenSkipNext, smSkipNext},
                   {SThenSkipNext2, smSkipNext2},
                   {SThenExecuteTranslator, smExecute},
                   {SThenDontExecuteTranslator, smDontExecute}};
    for (const auto& phrase : phrases) {
        if (parser.match(phrase.phrase)) {
            m_op = phrase.op;
            return true;
        }
    }

    TVarOrNumber target;
    if (!parser.readVarOrNumber(target) || !target.isVar()) {
        parser.fail(SSyntaxError);
        return false;
    }
    m_operands[0] = target;
    TVarOrNumber a;
    if (!parser.match(AssignmentMagic) || !parser.readVarOrNumber(a)) {
        parser.fail(SSyntaxError);
        return false;
    }
    m_operands[1] = a;
    const int op = parser.readOperator();
    if (op != smAssign) {
        TVarOrNumber b;
        if (!parser.readVarOrNumber(b)) {
            parser.fail(SSecondOperandExpected);
            return false;
        }
        m_operands[2] = b;
    }
    m_op = static_cast<TTransStepMathOp>(op);
    return true;
}

// ---- Display form ----

VString TTransStepMathEntry::ActionDisplayText() const
{
    switch (m_op) {
    case smAssign:
        return varOrNumberToString(m_operands[0]) + "=" + varOrNumberToString(m_operands[1]);
    case smAdd:
    case smSub:
    case smMul:
    case smDiv:
    case smOr:
    case smAnd:
    case smXor:
    case smMod:
    case smShl:
    case smShr:
        return varOrNumberToString(m_operands[0]) + "=" + varOrNumberToString(m_operands[1]) +
               kOperators[m_op] + varOrNumberToString(m_operands[2]);
    case smGoto:
        return VString::format(SFGoto, m_text.c_str());
    case smLabel:
        return VString::format(SFLabel, m_text.c_str());
    case smComment:
    case smError:
        return m_text;
    case smLog:
        return VString::format(SFLog, m_text.c_str());
    case smSkipNext:
    case smSkipNext2:
    case smExecute:
    case smDontExecute:
        return OpToDisplayString(m_op);
    default:
        return VString("invalid");
    }
}

VString TTransStepMathEntry::GetDisplayText() const
{
    // A comment or erroneous line read from source holds the whole line, its condition
    // included: putting the condition in front again would show it twice, and the doubled
    // line no longer parses to the same rule.
    const bool wholeLine = (m_op == smComment || m_op == smError) && m_text.isNotEmpty();
    if (!IsConditional() || wholeLine)
        return ActionDisplayText();
    const VString condition = varOrNumberToString(m_comparands[0]) + CompToString(m_comp) +
                              varOrNumberToString(m_comparands[1]);
    return VString::format(SFFIfStatement, condition.c_str(), ActionDisplayText().c_str());
}

// ---- Compact form ----

VString TTransStepMathEntry::ExportToString() const
{
    if (!isRuleOp(m_op) || !isRuleComp(m_comp))
        return VString();
    VString out;
    if (IsConditional()) {
        out += IFMagic;
        out += "(";
        out += varOrNumberToString(m_comparands[0]);
        out += kComparisons[m_comp];
        out += varOrNumberToString(m_comparands[1]);
        out += ")";
    }
    switch (m_op) {
    case smGoto:
        out += GotoMagic;
        out += EncodeString(m_text);
        break;
    case smLabel:
        out += LabelMagic;
        out += EncodeString(m_text);
        break;
    case smComment:
        out += LabelMagic;
        out += EncodeString(CommentLabelMagic + m_text);
        break;
    case smError:
        // The message is not stored: reading the line back parses it again.
        out += LabelMagic;
        out += EncodeString(ErrorLabelMagic + m_text);
        break;
    case smLog:
        out += LabelMagic;
        out += EncodeString(LogLabelMagic + m_text);
        break;
    case smSkipNext:
        out += SkipNextMagic;
        break;
    case smSkipNext2:
        out += SkipNext2Magic;
        break;
    case smExecute:
        out += ExecuteMagic;
        break;
    case smDontExecute:
        out += DontExecuteMagic;
        break;
    default:
        out += varOrNumberToString(m_operands[0]);
        out += "=";
        out += varOrNumberToString(m_operands[1]);
        if (m_op != smAssign) {
            out += kOperators[m_op];
            out += varOrNumberToString(m_operands[2]);
        }
        break;
    }
    return out;
}

namespace {

// A value of the compact form at the 0-based position: a name, or a decimal number.
bool importValue(const VString& text, int& at, TVarOrNumber& out)
{
    if (at >= text.length())
        return false;
    TVarOrNumber value;
    const int taken = parseVarOrNumber(text, at + 1, value, false);
    if (taken <= 0)
        return false;
    out = value;
    at += taken;
    return true;
}

int importComparison(const VString& text, int& at)
{
    for (int comp = 0; comp < kComparisonCount; ++comp) {
        if (standsAt(text, at, kComparisons[comp])) {
            at += static_cast<int>(std::strlen(kComparisons[comp]));
            return comp;
        }
    }
    return -1;
}

} // namespace

int TTransStepMathEntry::ImportFromString(const VString& text, int pos)
{
    reset();
    if (pos < 1 || pos > text.length())
        return 0;
    const int start = pos - 1;
    int at = start;
    if (standsAt(text, at, "if(")) {
        at += 3;
        if (importCondition(text, at) && standsAt(text, at, ")"))
            ++at;
    } else if (standsAt(text, at, IFMagic) && !standsAt(text, at + 2, AssignmentMagic)) {
        // The older form: the condition without brackets, and the short actions "sn", "ex"
        // and "no" right after it. "if=" is an assignment to the variable named if.
        at += 2;
        if (importCondition(text, at)) {
            static const struct {
                const char* code;
                TTransStepMathOp op;
            } shortActions[] = {{"sn", smSkipNext}, {"ex", smExecute}, {"no", smDontExecute}};
            for (const auto& action : shortActions) {
                if (standsAt(text, at, action.code)) {
                    m_op = action.op;
                    return at + 2 - start;
                }
            }
        }
    }
    const int end = importAction(text, at);
    if (end < 0)
        return 0;
    return end - start;
}

// Reads left comparand, comparison and right comparand at the 0-based position, which ends
// after the last part read. The rule takes the condition only when all three were read: a
// broken condition leaves the rule unconditional, so nothing unwritten hides in it.
bool TTransStepMathEntry::importCondition(const VString& text, int& at)
{
    TVarOrNumber left;
    TVarOrNumber right;
    if (!importValue(text, at, left))
        return false;
    const int comp = importComparison(text, at);
    if (comp < 0 || !importValue(text, at, right))
        return false;
    m_comparands[0] = left;
    m_comparands[1] = right;
    m_comp = static_cast<TTransStepMathComp>(comp);
    return true;
}

// Reads the action at the 0-based position; the position after it, or -1.
int TTransStepMathEntry::importAction(const VString& text, int at)
{
    try {
        if (standsAt(text, at, GotoMagic)) {
            VString label;
            at += 4;
            at += DecodeString(text, at + 1, label);
            m_text = label;
            m_op = smGoto;
            return at;
        }
        if (standsAt(text, at, LabelMagic)) {
            VString label;
            at += 5;
            at += DecodeString(text, at + 1, label);
            if (label.startsWith(CommentLabelMagic)) {
                m_op = smComment;
                m_text = label.substr(6);
            } else if (label.startsWith(LogLabelMagic)) {
                m_op = smLog;
                m_text = label.substr(6);
            } else if (label.startsWith(ErrorLabelMagic)) {
                // Stored erroneous lines are parsed again; the result replaces the whole rule.
                ParseText(label.substr(6));
            } else {
                m_op = smLabel;
                m_text = label;
            }
            return at;
        }
    } catch (const Exception&) {
        return -1;
    }
    // "skip" before "sk2ip" and "execute" before "noexecute" cannot mix them up: no one is a
    // prefix of another.
    static const struct {
        const char* code;
        TTransStepMathOp op;
    } words[] = {{SkipNextMagic, smSkipNext},
                 {SkipNext2Magic, smSkipNext2},
                 {ExecuteMagic, smExecute},
                 {DontExecuteMagic, smDontExecute}};
    for (const auto& word : words) {
        if (standsAt(text, at, word.code)) {
            m_op = word.op;
            return at + static_cast<int>(std::strlen(word.code));
        }
    }
    if (!importAssignment(text, at))
        return -1;
    return at;
}

bool TTransStepMathEntry::importAssignment(const VString& text, int& at)
{
    TVarOrNumber value;
    // Only a named variable can be a target: a number written there would merge with a
    // number or minus sign ending the rule before it, and the list would not read back.
    if (!importValue(text, at, value) || !isNamedVariable(value))
        return false;
    m_operands[0] = value;
    if (!standsAt(text, at, AssignmentMagic))
        return false;
    ++at;
    if (!importValue(text, at, value))
        return false;
    m_operands[1] = value;
    for (int op = smAdd; op <= smShr; ++op) {
        if (standsAt(text, at, kOperators[op])) {
            at += static_cast<int>(std::strlen(kOperators[op]));
            if (!importValue(text, at, value))
                return false;
            m_operands[2] = value;
            m_op = static_cast<TTransStepMathOp>(op);
            return true;
        }
    }
    m_op = smAssign;
    return true;
}

// ---- Evaluation ----

int TTransStepMathEntry::GetValue(TIncomingActionParams& params, int i) const
{
    return GetOperand(i).getValue(&params.locals, globalsOf(params));
}

int TTransStepMathEntry::GetComparator(TIncomingActionParams& params, int i) const
{
    return GetComparand(i).getValue(&params.locals, globalsOf(params));
}

int TTransStepMathEntry::matches(TIncomingActionParams& params) const
{
    if (m_comp == scNone)
        return 1;
    const int left = GetComparator(params, 0);
    const int right = GetComparator(params, 1);
    switch (m_comp) {
    case scLessEqual:
        return left <= right;
    case scEqual:
        return left == right;
    case scNotEqual:
        return left != right;
    case scGreaterEqual:
        return left >= right;
    case scLess:
        return left < right;
    case scGreater:
        return left > right;
    default:
        return 0;
    }
}

int TTransStepMathEntry::Process(TIncomingActionParams& params, int index, int& value) const
{
    if (m_op >= smAssign && m_op <= smShr) {
        value = calculate(m_op, GetValue(params, 1), GetValue(params, 2));
        return 1;
    }
    if (m_op == smLog) {
        TGlobalTranslateParams* engine = params.globalParams;
        if (engine && logLinesOn(*engine)) {
            const VString text = FormatVariables(m_text.unescape(), params.locals, engine->globals, nullptr);
            engine->Log(VString::format(SFLogRuleLine, params.presetIndex, params.translatorIndex,
                                        index + 1, text.c_str()));
        }
    }
    return 0;
}

int TTransStepMathEntry::Execute(TIncomingActionParams& params, int index) const
{
    if (m_op == smLabel || m_op == smComment || m_op == smError)
        return 0;
    if (!matches(params))
        return 0;
    const bool logging = rulesLogging(params);
    if (logging && IsConditional())
        params.globalParams->LogRule(VString::format(SFRuleSatisfied, GetDisplayText().c_str()), index, params, 0);
    int value = 0;
    if (Process(params, index, value)) {
        const TVarOrNumber& target = m_operands[0];
        if (target.isVar() && isValidVariableIndex(target.getVarIndex()))
            SetVariable(target.getVarIndex(), value, &params.locals, globalsOf(params));
        if (logging) {
            const char* format = m_op == smAssign ? SFFRuleAssigmentExecuted : SFFRuleExpressionExecuted;
            params.globalParams->LogRule(
                VString::format(format, GetDisplayText().c_str(), GetValue(params, 0)), index, params, 0);
        }
    }
    return 1;
}

bool TTransStepMathEntry::rulesLogging(const TIncomingActionParams& params) const
{
    return params.globalParams != nullptr && logRulesOn(*params.globalParams);
}

// ---- TTransStepMath ----

TTransStepMath* TTransStepMath::Clone() const
{
    TTransStepMath* copy = new TTransStepMath();
    copy->Assign(*this);
    return copy;
}

void TTransStepMath::Assign(const TTransStepMath& other)
{
    if (&other == this)
        return;
    Clear();
    m_name = other.m_name;
    for (int i = 0; i < other.m_rules.getCount(); ++i)
        m_rules.add(other.m_rules[i]->Clone());
}

void TTransStepMath::Clear()
{
    m_rules.clear();
}

TTransStepMathEntry* TTransStepMath::GetEntry(int i) const
{
    if (i < 0 || i >= m_rules.getCount())
        return nullptr;
    return m_rules[i];
}

void TTransStepMath::Add(TTransStepMathEntry* rule)
{
    if (rule)
        m_rules.add(rule);
}

void TTransStepMath::Add(int i, TTransStepMathEntry* rule)
{
    if (!rule)
        return;
    if (i < 0)
        i = 0;
    m_rules.insert(i, rule);
}

void TTransStepMath::Delete(int i)
{
    if (i >= 0 && i < m_rules.getCount())
        m_rules.remove(i, 1);
}

void TTransStepMath::Move(int from, int to)
{
    const int count = m_rules.getCount();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    TTransStepMathEntry* rule = m_rules[from];
    if (from < to) {
        for (int i = from; i < to; ++i)
            m_rules[i] = m_rules[i + 1];
    } else {
        for (int i = from; i > to; --i)
            m_rules[i] = m_rules[i - 1];
    }
    m_rules[to] = rule;
}

VString TTransStepMath::GetDisplayText() const
{
    if (m_name.isNotEmpty())
        return m_name;
    if (m_rules.getCount() == 1)
        return m_rules[0]->GetDisplayText();
    return VString::format(SFRulesString, m_rules.getCount());
}

void TTransStepMath::DisplayToStrings(VStringList& out, int header, const VString& prefix) const
{
    const int count = m_rules.getCount();
    if (header == 0) {
        for (int i = 0; i < count; ++i)
            out.add(prefix + m_rules[i]->GetDisplayText());
        return;
    }
    const VString name = m_name.trim();
    if (name.isEmpty() && count == 1) {
        out.add(VString(SRules1) + " " + m_rules[0]->GetDisplayText());
        return;
    }
    out.add(name.isEmpty() ? VString(SRules1) : VString::format(SFRules2, name.c_str()));
    const VString indent = prefix.isEmpty() ? VString("  ") : prefix;
    for (int i = 0; i < count; ++i)
        out.add(indent + m_rules[i]->GetDisplayText());
}

VString TTransStepMath::ExportToString() const
{
    // The count field holds four hexadecimal digits; rules beyond them are not written, so
    // that what is written always reads back.
    VString body;
    int written = 0;
    for (int i = 0; i < m_rules.getCount() && written < 0xFFFF; ++i) {
        const VString rule = m_rules[i]->ExportToString();
        if (rule.isEmpty())
            continue;
        body += rule;
        ++written;
    }
    VString out(StepMathMagic);
    out += EncodeString(m_name);
    out += VString::toHex(static_cast<unsigned short>(written), 4);
    out += body;
    return out;
}

int TTransStepMath::ImportFromString(const VString& text, TranslatorLoadParams& params)
{
    Clear();
    const int length = text.length();
    if (length > 7 && text.startsWith(StepMathMagic, 1)) {
        VString name;
        int at = 4 + DecodeString(text, 5, name);
        m_name = name;
        if (at + 4 <= length) {
            unsigned int count = 0;
            if (!text.parseHex(count, at, 4))
                count = 0;
            at += 4;
            params.ruleIndex = 0;
            for (unsigned int i = 0; i < count; ++i) {
                TTransStepMathEntry* rule = new TTransStepMathEntry();
                const int taken = rule->ImportFromString(text, at + 1);
                if (taken <= 0) {
                    delete rule;
                    params.error(VString(S_WrongTransRule));
                    return 0;
                }
                m_rules.add(rule);
                at += taken;
                ++params.ruleIndex;
            }
            return at;
        }
    }
    params.error(VString(S_WrongTransRule));
    return 0;
}

bool TTransStepMath::ParseCode(const VStringList& lines, VStringList* errors)
{
    if (errors)
        errors->clear();
    Clear();
    bool allParsed = true;
    for (int i = 0; i < lines.getCount(); ++i) {
        TTransStepMathEntry* rule = new TTransStepMathEntry();
        if (!rule->ParseText(lines[i].trim())) {
            allParsed = false;
            if (errors)
                errors->add(VString::format(SFLineParseError, i + 1, rule->GetErrorText().c_str()));
        }
        m_rules.add(rule);
    }
    return allParsed;
}

bool TTransStepMath::SetCode(const VStringList& lines, VStringList* errors)
{
    return ParseCode(lines, errors);
}

bool TTransStepMath::SetCode(const VString& source, VStringList* errors)
{
    return ParseCode(VStringList(source), errors);
}

int TTransStepMath::findLabel(const VString& label) const
{
    for (int i = 0; i < m_rules.getCount(); ++i) {
        const TTransStepMathEntry* rule = m_rules[i];
        if (rule->GetOp() == smLabel && rule->GetText().equalsIgnoreCase(label))
            return i;
    }
    return -1;
}

int TTransStepMath::Execute(TIncomingActionParams& params) const
{
    TGlobalTranslateParams* engine = params.globalParams;
    const int count = m_rules.getCount();
    int index = 0;
    int jumps = 0;
    while (index < count) {
        const TTransStepMathEntry& rule = *m_rules[index];
        const int op = rule.GetOp();
        if (!rule.Execute(params, index) || op <= smShr || op == smLog) {
            ++index;
            continue;
        }
        const bool logging = engine != nullptr && logRulesOn(*engine);
        // A rule with a condition has logged "condition satisfied" already.
        const bool logAction = logging && !rule.IsConditional();
        switch (op) {
        case smGoto: {
            const int label = findLabel(rule.GetText());
            if (label < 0 || jumps >= MaxRuleJumps) {
                if (logging) {
                    if (label >= 0)
                        engine->LogRule(VString(SMaxLoopsReached), -1, params, 0);
                    engine->LogRule(VString::format(SFCouldNotFindJumpDestination, rule.GetText().c_str()), -1,
                                    params, 0);
                }
                return 0;
            }
            ++jumps;
            if (logAction)
                engine->LogRule(rule.ActionDisplayText(), -1, params, 0);
            index = label + 1;
            break;
        }
        case smSkipNext:
        case smSkipNext2: {
            // Comments in between are passed over; they do not count as skipped rules.
            int toSkip = op == smSkipNext ? 1 : 2;
            int next = index + 1;
            while (toSkip > 0 && next < count) {
                if (m_rules[next]->GetOp() != smComment)
                    --toSkip;
                ++next;
            }
            if (logAction)
                engine->LogRule(rule.ActionDisplayText(), -1, params, 0);
            index = next;
            break;
        }
        case smExecute:
        case smDontExecute:
            if (logAction)
                engine->LogRule(rule.ActionDisplayText(), -1, params, 0);
            return op == smDontExecute ? 1 : 0;
        default:
            ++index;
            break;
        }
    }
    return 0;
}

} // namespace Tr
