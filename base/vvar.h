// VVar: the dynamically typed value behind JSON and the settings store's structured values:
// null, void, undefined, numbers, booleans, text, arrays and objects. It converts freely between
// kinds and compares values of different kinds through their text forms.
#pragma once

#include "base/vlist.h"
#include "base/vstring.h"
#include "base/vstringlist.h"
#include "system/vresult.h"

namespace Vesk {

// One value of one kind. Kinds 0 to 2 carry no data; the string is meaningful for kind String,
// the scalar for the number and boolean kinds, the names for Object, and the values for Array
// (its elements) and Object (the value at index i belongs to the name at index i). Fields that
// the kind does not use may hold leftovers of an earlier kind; every operation looks at the
// kind first, so they are never visible. Copies are deep.
// Trees are copied, compared and released level by level through explicit work lists, never by
// recursion, so a deep tree cannot overflow the stack.
// Not synchronised: a value belongs to one thread at a time; callers lock. The three shared
// constants are never written after start-up and are handed out read-only.
class VVar {
public:
    enum Type {
        Null = 0,
        Void = 1,
        Undefined = 2,
        Int = 3,
        Bool = 4,
        Double = 5,
        String = 6,
        Int64 = 7,
        Array = 8,
        Object = 9,
    };

    // Returned by lookups that find nothing; callers never modify them.
    static const VVar voidVar;
    static const VVar undefined;
    static const VVar nullVar;

    VVar();
    VVar(Type kind);
    VVar(int value);
    VVar(long long value);
    VVar(bool value);
    VVar(double value);
    VVar(const VString& value);
    VVar(const char* value);
    VVar(const wchar_t* value);
    VVar(const VList<VVar>& values);
    VVar(const VStringList& texts);
    VVar(const VVar& other);
    // Leaves other void.
    VVar(VVar&& other);
    ~VVar();

    // Safe when other is this value or lies anywhere inside it: the copy is taken first.
    VVar& operator=(const VVar& other);
    VVar& operator=(VVar&& other);
    // These set the kind and the scalar (or the string) only.
    VVar& operator=(int value);
    VVar& operator=(long long value);
    VVar& operator=(bool value);
    VVar& operator=(double value);
    VVar& operator=(const char* value);
    VVar& operator=(const wchar_t* value);
    VVar& operator=(const VString& value);
    // Kind Array holding copies of the list's values, with the list's capacity.
    VVar& operator=(const VList<VVar>& values);

    VVar clone() const;
    void swapWith(VVar& other);
    Type getType() const { return m_type; }

    operator int() const;
    operator long long() const;
    operator bool() const;
    operator float() const;
    operator double() const;
    operator VString() const { return toString(); }
    VString toString() const;

    // ---- Arrays ----
    int size() const;
    VList<VVar>* getArray();
    const VList<VVar>* getArray() const;
    VResult getStringArray(VStringList& list) const;
    // Out of range or not an array: the null constant.
    const VVar& operator[](int index) const;
    // Out of range or not an array: an undefined value private to this call's thread, which the
    // next miss on that thread resets (the shared constant itself is never handed out writable).
    VVar& operator[](int index);
    VList<VVar>& convertToArray();
    void append(const VVar& value);
    VVar& insert(int index, const VVar& value);
    int remove(int index);
    void resize(int count);
    int indexOf(const VVar& value) const;

    // ---- Objects ----
    // Names match byte-wise; the first match is taken (names are unique as long as every name
    // is added by setProperty).
    const VVar& operator[](const VString& name) const;
    const VVar& operator[](const char* name) const;
    VVar getProperty(const VString& name, const VVar& defaultValue) const;
    VVar* getPropertyPointer(const VString& name);
    const VVar* getPropertyPointer(const VString& name) const;
    VString getPropertyName(int index) const;
    const VVar& getPropertyValue(int index) const;
    VVar* getPropertyValuePointer(int index);
    const VVar* getPropertyValuePointer(int index) const;
    bool hasProperty(const VString& name) const;
    int setProperty(const VString& name, const VVar& value);
    int remove(const VString& name);
    int merge(const VVar& other);

    // ---- Comparison ----
    bool equals(const VVar& other) const;
    bool equalsWithSameType(const VVar& other) const;
    bool hasSameTypeAs(const VVar& other) const { return m_type == other.m_type; }
    bool operator==(const VVar& other) const { return equals(other); }
    bool operator!=(const VVar& other) const { return !equals(other); }
    bool operator==(const VString& text) const;
    bool operator!=(const VString& text) const { return !(*this == text); }
    bool operator==(const char* text) const;
    bool operator!=(const char* text) const { return !(*this == text); }

private:
    // The values list with the moves that work lists need: whole arrays change hands in O(1).
    class ValueList : public VList<VVar> {
    public:
        ValueList() = default;
        void swapWith(ValueList& other);
        // Gives a list without an array exactly capacity fresh slots, count of them in use.
        void allocateFresh(int capacity, int count);
        // Appends a fresh slot and moves value into it (value is left void).
        void appendTaken(VVar& value);
        // Inserts before index (0 <= index < count) by moving value in and the rest up.
        void insertTaken(int index, VVar& value);
        // Moves the later items down and releases the removed one at once.
        void removeAt(int index);
        // Detaches and releases every array below this list's slots, level by level.
        void releaseDescendants();
    };

    bool isContainer() const { return m_type == Array || m_type == Object; }
    bool hasChildren() const { return isContainer() && m_values.getCount() > 0; }
    // Exchanges every field; callers make sure neither value lies inside the other.
    void exchange(VVar& other);
    // Copies kind, scalar, string and names (not the values) into this fresh value.
    void copyNode(const VVar& from);
    // Fills the fresh target with deep copies of source's items.
    static void copyValues(const VList<VVar>& source, ValueList& target, int capacity);
    // Compares kind and own fields, and the counts (and names) of containers; not the children.
    static bool nodeEquals(const VVar& a, const VVar& b);
    int propertyIndex(const VString& name) const;
    int propertyIndex(const char* name) const;

    Type m_type;
    VString m_string;
    union {
        int i;
        bool b;
        double d;
        long long l;
    } m_scalar;
    VStringList m_names;
    ValueList m_values;
};

} // namespace Vesk
