// Variables and values of the translation model: the 730 variable indexes with their two-letter
// names, reading and writing them, TVarOrNumber (a number or a variable, as action fields and
// rules hold them), the length-prefixed texts of action strings and the expansion of variable
// references in texts. Rules, action kinds, the engine and the front end use them.
#pragma once

#include "base/vstring.h"

namespace Vesk {
class VStringList;
class VXmlElement;
}  // namespace Vesk

namespace Tr {

struct _TOutgoingActionParams;

// Index space: 0 to 9 the locals oo..xx of one event, 10 to 729 the globals (array position
// index - 10). Globals are named g..z followed by a..z or 0..9; the ten global indexes whose name
// would be a doubled letter o..x (312 + 37 * n) have no name but exist.
constexpr int LocalVariableCount = 10;
constexpr int GlobalVariableCount = 720;
constexpr int VariableCount = LocalVariableCount + GlobalVariableCount;

using TLocalVariables = int[LocalVariableCount];
using TGlobalVariables = int[GlobalVariableCount];

// Messages raised as Tr::Exception by the decoders.
constexpr const char* SWrongFormat = "Wrong string format";
constexpr const char* SWrongVONFormat = "Wrong number format";

// ---- Names and indexes ----
// Names are matched ignoring ASCII case and written in lower case; -1 means no name.

// The index named by the first two characters; the rest is ignored.
int getVariableIndex(const Vesk::VString& name);
int getVariableIndex(const char* name);
// Only a text of exactly two characters can be a name; the second argument has no effect.
int TVariables_getIndex(const Vesk::VString& name, int unused = 0);
// The name at the 1-based position pos (characters pos and pos + 1).
int getVariableIndexStr(const Vesk::VString& text, int pos);
// The name at the 0-based position pos.
int getVariableIndexStr0(const Vesk::VString& text, int pos);
// The lower-case name; empty for the unnamed globals and for indexes outside 0 to 729.
Vesk::VString getVariableNameFromIndex(int index);
// Whether getVariableNameFromIndex gives a name, without making it.
bool hasVariableName(int index);

bool isLocalVariableIndex(int index);
bool isGlobalVariableIndex(int index);
bool isValidVariableIndex(int index);
bool isLocalVariable(const Vesk::VString& name);
bool isGlobalVariable(const Vesk::VString& name);

// ---- Reading and writing by index ----
// An index outside 0 to 729 reads as 0 and a write to it is dropped, as is a write into a
// missing array; a read from a missing array gives 0. Globals are shared by every thread that
// handles events and by the front end: each global is read and written whole (atomically,
// without ordering); locals belong to one event and one thread.

void SetVariable(int index, int value, TLocalVariables& locals, TGlobalVariables& globals);
void SetVariable(int index, int value, TLocalVariables* locals, TGlobalVariables& globals);
void SetVariable(int index, int value, TLocalVariables* locals, TGlobalVariables* globals);
int GetVariable(int index, const TLocalVariables& locals, const TGlobalVariables& globals);
int GetVariable(int index, const TLocalVariables* locals, const TGlobalVariables& globals);
int GetVariable(int index, const TLocalVariables* locals, const TGlobalVariables* globals);

// One global read or written whole; any thread.
inline int loadGlobal(const int& slot) { return __atomic_load_n(&slot, __ATOMIC_RELAXED); }
inline void storeGlobal(int& slot, int value) { __atomic_store_n(&slot, value, __ATOMIC_RELAXED); }

// ---- TVarOrNumber ----

// A number or a reference to a variable: kind 0 number, 1 variable (nothing else is stored);
// value is the number or the variable index. Valid unless it is a variable with a negative
// index. A plain value, copied freely; no thread contract of its own.
class TVarOrNumber {
public:
    enum Kind { Number = 0, Variable = 1 };

    static const TVarOrNumber empty;    // the number 0
    static const TVarOrNumber invalid;  // a variable with index -1

    constexpr TVarOrNumber() : m_kind(Number), m_value(0) {}
    // kind 0 makes a number, any other value a variable.
    constexpr TVarOrNumber(int kind, int value) : m_kind(kind == 0 ? Number : Variable), m_value(value) {}
    constexpr TVarOrNumber(int number) : m_kind(Number), m_value(number) {}
    // A name at the start makes a variable, else a number read from the start (sign, decimal or
    // 0x hexadecimal), else the number 0; anything after it is ignored.
    explicit TVarOrNumber(const Vesk::VString& text);
    explicit TVarOrNumber(const char* text);

    void init(int kind, int value) { *this = TVarOrNumber(kind, value); }
    void clear() { *this = TVarOrNumber(); }
    void invalidate() { *this = invalid; }
    void setNumber(int number) { *this = TVarOrNumber(number); }
    void setVariable(int index) { *this = TVarOrNumber(Variable, index); }

    bool isVar() const { return m_kind == Variable; }
    bool isNumber() const { return m_kind == Number; }
    bool isValid() const { return !(m_kind == Variable && m_value < 0); }
    int getKind() const { return m_kind; }
    // The raw value field, under three names.
    int getNumber() const { return m_value; }
    int getVarIndex() const { return m_value; }
    int getNumberOrVarIndex() const { return m_value; }
    bool equalsNumber(int n) const { return m_kind == Number && m_value == n; }
    // Two invalid values are equal; an invalid and a valid one differ; else kind and value.
    bool equals(const TVarOrNumber& other) const;

    // The current value: a number itself, a variable its variable's value (0 for a missing
    // array or an index outside 0 to 729, which covers the invalid value).
    int getValue(const _TOutgoingActionParams& params) const;
    int getValue(const TLocalVariables& locals, const TGlobalVariables& globals) const;
    int getValue(const TLocalVariables* locals, const TGlobalVariables* globals) const;
    int getValue(const TLocalVariables* locals, const TGlobalVariables& globals) const;

    // Decimal; a variable by its name without params, else by its current value.
    Vesk::VString toString(const _TOutgoingActionParams* params = nullptr) const;
    // Like toString, numbers as "10 (0x0A)".
    Vesk::VString toStringMultiNumberFormat(const _TOutgoingActionParams* params = nullptr) const;
    // Reads a name or a number at the 0-based position (hexadecimal allowed); returns the
    // characters taken, 0 when none (the value then is the number 0).
    int parse(const Vesk::VString& text, int pos);

    // Adds a child named tag: attribute "var" with the name, or "num" with the decimal number
    // (with hex, "0x" and at least two upper-case digits). Returns the child.
    Vesk::VXmlElement* xmlSave(Vesk::VXmlElement& parent, const Vesk::VString& tag, int hex) const;
    // 0 for a null element or one without attributes (value unchanged). A non-empty "num" makes
    // a number (1 when the whole attribute is one number); otherwise a variable from "var"
    // (1 when it starts with a name; the invalid value and 0 otherwise).
    int xmlLoad(const Vesk::VXmlElement* element);
    // Loads the first child of parent named tag; child receives it (null when none).
    int xmlLoad(const Vesk::VXmlElement& parent, const Vesk::VString& tag, Vesk::VXmlElement** child);

private:
    int m_kind;
    int m_value;
};

// The value for kinds 0 and 1 (as getValue), 0 for any other kind.
int GetVariableOrNumber(const TVarOrNumber& value, const TLocalVariables& locals,
                       const TGlobalVariables& globals);
// Decimal for a number, the name for a variable (empty for an unnamed or invalid index).
Vesk::VString varOrNumberToString(const TVarOrNumber& value);
// A name or number at the 1-based position; returns the characters taken (2 for a name), 0
// when nothing could be read (out then is the number 0).
int parseVarOrNumber(const Vesk::VString& text, int pos, TVarOrNumber& out, bool allowHex);
// The compact field of action strings: upper-case hexadecimal of the 32-bit pattern with at
// least digits digits, or the variable's name.
Vesk::VString EncodeVarOrNumber(const TVarOrNumber& value, int digits);
// Reads that field at the 0-based position: a name (result 2) or up to digits hexadecimal
// digits (result digits). With signExtend and digits <= 7 the top bit of the field is the sign.
// Throws Tr::Exception SWrongVONFormat on a short or malformed field.
int DecodeVarOrNumber(const Vesk::VString& text, int pos, TVarOrNumber& out, int digits, int signExtend);

// ---- Length-prefixed texts of action strings ----

// Four upper-case hexadecimal digits of the byte length (at most 65535), then those bytes.
Vesk::VString EncodeString(const Vesk::VString& text);
// Reads that form at the 1-based position into out and returns the characters consumed.
// Throws Tr::Exception SWrongFormat when the field is short.
int DecodeString(const Vesk::VString& text, int pos, Vesk::VString& out);

// ---- Variable references in texts ----

// Copies text, replacing each "%[format] name%" section by the variable's (or number's) value
// and "%%" by "%". Never fails: problems are appended to warnings when a list is given.
Vesk::VString FormatVariables(const Vesk::VString& text, const TLocalVariables& locals,
                              const TGlobalVariables& globals, Vesk::VStringList* warnings);

}  // namespace Tr
