#include "base/vvar.h"

#include <climits>
#include <cstring>

namespace Vesk {

const VVar VVar::voidVar;
const VVar VVar::undefined(VVar::Undefined);
const VVar VVar::nullVar(VVar::Null);

// ---- The values list ---------------------------------------------------------------------

void VVar::ValueList::swapWith(ValueList& other)
{
    std::swap(m_items, other.m_items);
    std::swap(m_count, other.m_count);
    std::swap(m_capacity, other.m_capacity);
}

void VVar::ValueList::allocateFresh(int capacity, int count)
{
    setCapacity(capacity, 0);
    m_count = count;
}

void VVar::ValueList::appendTaken(VVar& value)
{
    add(voidVar);
    m_items[m_count - 1].exchange(value);
}

void VVar::ValueList::insertTaken(int index, VVar& value)
{
    appendTaken(value);
    for (int i = m_count - 1; i > index; --i)
        m_items[i].exchange(m_items[i - 1]);
}

void VVar::ValueList::removeAt(int index)
{
    for (int i = index; i < m_count - 1; ++i)
        m_items[i].exchange(m_items[i + 1]);
    --m_count;
    // VList would keep the removed item in the stale slot until it is overwritten.
    VVar released;
    released.exchange(m_items[m_count]);
}

void VVar::ValueList::releaseDescendants()
{
    if (!m_items)
        return;
    // Every array found in a slot (stale slots included) is detached before any array is
    // freed, so freeing one never reaches below its own slots.
    struct Detached {
        VVar* items;
        int capacity;
        // VList's search needs it.
        bool operator==(const Detached& o) const { return items == o.items; }
    };
    VList<Detached> pending;
    auto detachFrom = [&pending](VVar* items, int capacity) {
        for (int i = 0; i < capacity; ++i) {
            ValueList& values = items[i].m_values;
            if (!values.m_items)
                continue;
            pending.add({values.m_items, values.m_capacity});
            values.m_items = nullptr;
            values.m_count = values.m_capacity = 0;
        }
    };
    detachFrom(m_items, m_capacity);
    while (pending.getCount() > 0) {
        const Detached next = pending[pending.getCount() - 1];
        pending.remove(pending.getCount() - 1, 1);
        detachFrom(next.items, next.capacity);
        delete[] next.items;
    }
}

// ---- Construction and assignment ---------------------------------------------------------

VVar::VVar() : m_type(Void) { m_scalar.l = 0; }

VVar::VVar(Type kind) : VVar() { m_type = kind; }

VVar::VVar(int value) : VVar()
{
    m_type = Int;
    m_scalar.i = value;
}

VVar::VVar(long long value) : VVar()
{
    m_type = Int64;
    m_scalar.l = value;
}

VVar::VVar(bool value) : VVar()
{
    m_type = Bool;
    m_scalar.b = value;
}

VVar::VVar(double value) : VVar()
{
    m_type = Double;
    m_scalar.d = value;
}

VVar::VVar(const VString& value) : VVar()
{
    m_type = String;
    m_string = value;
}

VVar::VVar(const char* value) : VVar(VString(value)) {}

VVar::VVar(const wchar_t* value) : VVar(VString(value)) {}

VVar::VVar(const VList<VVar>& values) : VVar()
{
    m_type = Array;
    copyValues(values, m_values, values.getCount());
}

VVar::VVar(const VStringList& texts) : VVar()
{
    m_type = Array;
    const int count = texts.getCount();
    m_values.allocateFresh(count, count);
    for (int i = 0; i < count; ++i)
        m_values[i] = texts[i];
}

VVar::VVar(const VVar& other) : VVar()
{
    copyNode(other);
    if (other.hasChildren())
        copyValues(other.m_values, m_values, other.m_values.getCount());
}

VVar::VVar(VVar&& other) : VVar() { exchange(other); }

VVar::~VVar() { m_values.releaseDescendants(); }

VVar& VVar::operator=(const VVar& other)
{
    if (&other == this)
        return *this;
    VVar copy(other);
    // The old content goes with copy, after other (which may live inside it) has been read.
    exchange(copy);
    return *this;
}

VVar& VVar::operator=(VVar&& other)
{
    if (&other == this)
        return *this;
    VVar taken(std::move(other));
    exchange(taken);
    return *this;
}

VVar& VVar::operator=(int value)
{
    m_type = Int;
    m_scalar.i = value;
    return *this;
}

VVar& VVar::operator=(long long value)
{
    m_type = Int64;
    m_scalar.l = value;
    return *this;
}

VVar& VVar::operator=(bool value)
{
    m_type = Bool;
    m_scalar.b = value;
    return *this;
}

VVar& VVar::operator=(double value)
{
    m_type = Double;
    m_scalar.d = value;
    return *this;
}

VVar& VVar::operator=(const char* value) { return *this = VString(value); }

VVar& VVar::operator=(const wchar_t* value) { return *this = VString(value); }

VVar& VVar::operator=(const VString& value)
{
    m_type = String;
    m_string = value;
    return *this;
}

VVar& VVar::operator=(const VList<VVar>& values)
{
    // Copied aside first: the list may be this value's own or lie inside it.
    ValueList copy;
    copyValues(values, copy, values.getCapacity());
    m_values.swapWith(copy);
    m_type = Array;
    return *this;
}

VVar VVar::clone() const { return VVar(*this); }

void VVar::swapWith(VVar& other)
{
    if (&other == this)
        return;
    // Through a temporary: either value may lie inside the other.
    VVar temp(other);
    other = *this;
    *this = std::move(temp);
}

void VVar::exchange(VVar& other)
{
    std::swap(m_type, other.m_type);
    std::swap(m_scalar, other.m_scalar);
    if (m_string.c_str() != other.m_string.c_str()) {
        const VString s(m_string);
        m_string = other.m_string;
        other.m_string = s;
    }
    if (m_names.getCount() > 0 || other.m_names.getCount() > 0) {
        const VStringList names(m_names);
        m_names = other.m_names;
        other.m_names = names;
    }
    m_values.swapWith(other.m_values);
}

void VVar::copyNode(const VVar& from)
{
    m_type = from.m_type;
    m_scalar = from.m_scalar;
    if (from.m_type == String)
        m_string = from.m_string;
    else if (from.m_type == Object)
        m_names = from.m_names;
}

void VVar::copyValues(const VList<VVar>& source, ValueList& target, int capacity)
{
    struct Step {
        const VList<VVar>* from;
        ValueList* to;
        int capacity;
        bool operator==(const Step& o) const { return from == o.from && to == o.to; }
    };
    VList<Step> pending;
    pending.add({&source, &target, capacity});
    while (pending.getCount() > 0) {
        const Step step = pending[pending.getCount() - 1];
        pending.remove(pending.getCount() - 1, 1);
        const int count = step.from->getCount();
        step.to->allocateFresh(step.capacity, count);
        for (int i = 0; i < count; ++i) {
            const VVar& from = (*step.from)[i];
            VVar& to = (*step.to)[i];
            to.copyNode(from);
            if (from.hasChildren())
                pending.add({&from.m_values, &to.m_values, from.m_values.getCount()});
        }
    }
}

// ---- Conversions -------------------------------------------------------------------------

VVar::operator int() const
{
    switch (m_type) {
    case Int:
        return m_scalar.i;
    case Bool:
        return m_scalar.b ? 1 : 0;
    case Double: {
        const double d = m_scalar.d;
        // Written so that NaN fails the test as well.
        if (!(d > -2147483649.0 && d < 2147483648.0))
            return INT_MIN;
        return static_cast<int>(d);
    }
    case String:
        return m_string.parseIntDef(0);
    case Int64:
        return static_cast<int>(static_cast<unsigned int>(m_scalar.l));
    default:
        return 0;
    }
}

VVar::operator long long() const
{
    switch (m_type) {
    case Int:
        return m_scalar.i;
    case Bool:
        return m_scalar.b ? 1 : 0;
    case Double: {
        const double d = m_scalar.d;
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            return LLONG_MIN;
        return static_cast<long long>(d);
    }
    case String:
        return m_string.parseInt64Def(0);
    case Int64:
        return m_scalar.l;
    default:
        return 0;
    }
}

VVar::operator bool() const
{
    switch (m_type) {
    case Int:
        return m_scalar.i != 0;
    case Bool:
        return m_scalar.b;
    case Double:
        return m_scalar.d != 0; // NaN is true
    case String: {
        if (m_string.parseIntDef(0) != 0)
            return true;
        const VString word = m_string.trim();
        return word.equalsIgnoreCase("true") || word.equalsIgnoreCase("yes");
    }
    case Int64:
        return m_scalar.l != 0;
    default:
        return false;
    }
}

VVar::operator float() const
{
    switch (m_type) {
    case Int:
        return static_cast<float>(m_scalar.i);
    case Bool:
        return m_scalar.b ? 1.0f : 0.0f;
    case Double:
        return static_cast<float>(m_scalar.d);
    case String:
        return m_string.parseFloat(0);
    case Int64:
        return static_cast<float>(m_scalar.l);
    default:
        return 0.0f;
    }
}

VVar::operator double() const
{
    switch (m_type) {
    case Int:
        return m_scalar.i;
    case Bool:
        return m_scalar.b ? 1.0 : 0.0;
    case Double:
        return m_scalar.d;
    case String:
        return m_string.parseDouble(0);
    case Int64:
        return static_cast<double>(m_scalar.l);
    default:
        return 0.0;
    }
}

VString VVar::toString() const
{
    switch (m_type) {
    case Null:
        return VString("null");
    case Undefined:
        return VString("undefined");
    case Int:
        return VString::fromInt(m_scalar.i);
    case Bool:
        return VString(m_scalar.b ? "1" : "0");
    case Double:
        return VString::fromDouble(m_scalar.d, 1, 20);
    case String:
        return m_string;
    case Int64:
        return VString::fromInt(m_scalar.l);
    case Array:
        return VString("[Array]");
    case Object:
        return VString("{Object}");
    default:
        return VString();
    }
}

// ---- Arrays ------------------------------------------------------------------------------

int VVar::size() const { return isContainer() ? m_values.getCount() : 0; }

VList<VVar>* VVar::getArray() { return m_type == Array ? &m_values : nullptr; }

const VList<VVar>* VVar::getArray() const { return m_type == Array ? &m_values : nullptr; }

VResult VVar::getStringArray(VStringList& list) const
{
    if (m_type != Array)
        return VResult(VString("not an array"));
    const int count = m_values.getCount();
    list.clear(count);
    for (int i = 0; i < count; ++i)
        list.add(m_values[i].toString());
    return VResult();
}

const VVar& VVar::operator[](int index) const
{
    if (m_type == Array && index >= 0 && index < m_values.getCount())
        return m_values[index];
    return nullVar;
}

VVar& VVar::operator[](int index)
{
    if (m_type == Array && index >= 0 && index < m_values.getCount())
        return m_values[index];
    // Handing out the shared constant writable would let one careless write change every
    // later lookup in the process.
    static thread_local VVar miss;
    miss = undefined;
    return miss;
}

VList<VVar>& VVar::convertToArray()
{
    if (m_type == Array)
        return m_values;
    VVar former;
    former.exchange(*this);
    m_type = Array;
    if (former.m_type == Void)
        return m_values;
    if (!former.isContainer())
        former.m_values.clear(0); // leftovers of an earlier kind
    m_values.appendTaken(former);
    return m_values;
}

void VVar::append(const VVar& value)
{
    VVar copy(value); // before converting: value may be this very value
    convertToArray();
    m_values.appendTaken(copy);
}

VVar& VVar::insert(int index, const VVar& value)
{
    VVar copy(value);
    convertToArray();
    if (index < 0)
        index = 0;
    if (index >= m_values.getCount()) {
        m_values.appendTaken(copy);
        return m_values[m_values.getCount() - 1];
    }
    m_values.insertTaken(index, copy);
    return m_values[index];
}

int VVar::remove(int index)
{
    if (m_type != Array || index < 0 || index >= m_values.getCount())
        return 0;
    m_values.removeAt(index);
    return 1;
}

void VVar::resize(int count)
{
    if (count < 1) {
        m_type = Array;
        m_values.clear(0);
        return;
    }
    convertToArray();
    m_values.setCapacity(count, 1);
    while (m_values.getCount() < count)
        m_values.add(voidVar);
}

int VVar::indexOf(const VVar& value) const
{
    if (m_type != Array)
        return -1;
    for (int i = 0; i < m_values.getCount(); ++i) {
        if (m_values[i].equals(value))
            return i;
    }
    return -1;
}

// ---- Objects -----------------------------------------------------------------------------

int VVar::propertyIndex(const VString& name) const { return propertyIndex(name.c_str()); }

// Names hold no NUL byte, so comparing the texts compares every byte.
int VVar::propertyIndex(const char* name) const
{
    if (m_type != Object || !name)
        return -1;
    const int count = m_names.getCount() < m_values.getCount() ? m_names.getCount()
                                                                : m_values.getCount();
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(m_names[i].c_str(), name) == 0)
            return i;
    }
    return -1;
}

const VVar& VVar::operator[](const VString& name) const
{
    const int index = propertyIndex(name);
    return index >= 0 ? m_values[index] : nullVar;
}

const VVar& VVar::operator[](const char* name) const
{
    const int index = propertyIndex(name);
    return index >= 0 ? m_values[index] : nullVar;
}

VVar VVar::getProperty(const VString& name, const VVar& defaultValue) const
{
    const int index = propertyIndex(name);
    return index >= 0 ? m_values[index] : defaultValue;
}

VVar* VVar::getPropertyPointer(const VString& name)
{
    const int index = propertyIndex(name);
    return index >= 0 ? &m_values[index] : nullptr;
}

const VVar* VVar::getPropertyPointer(const VString& name) const
{
    const int index = propertyIndex(name);
    return index >= 0 ? &m_values[index] : nullptr;
}

VString VVar::getPropertyName(int index) const
{
    if (m_type != Object || index < 0 || index >= m_names.getCount())
        return VString();
    return m_names[index];
}

const VVar& VVar::getPropertyValue(int index) const
{
    const VVar* value = getPropertyValuePointer(index);
    return value ? *value : voidVar;
}

VVar* VVar::getPropertyValuePointer(int index)
{
    if (m_type != Object || index < 0 || index >= m_values.getCount())
        return nullptr;
    return &m_values[index];
}

const VVar* VVar::getPropertyValuePointer(int index) const
{
    return const_cast<VVar*>(this)->getPropertyValuePointer(index);
}

bool VVar::hasProperty(const VString& name) const { return propertyIndex(name) >= 0; }

int VVar::setProperty(const VString& name, const VVar& value)
{
    if (m_type != Object)
        return -1;
    VVar copy(value); // value may be the property being replaced, or lie inside it
    const int index = propertyIndex(name);
    if (index >= 0) {
        m_values[index].exchange(copy);
        return index;
    }
    m_names.add(name);
    m_values.appendTaken(copy);
    return m_values.getCount() - 1;
}

int VVar::remove(const VString& name)
{
    const int index = propertyIndex(name);
    if (index < 0)
        return 0;
    const VString key(name); // name may be the entry that is about to go
    m_names.remove(key, 0);
    m_values.removeAt(index);
    return 1;
}

int VVar::merge(const VVar& other)
{
    if (other.m_type != Object)
        return 0;
    if (m_type == Null || m_type == Void || m_type == Undefined) {
        *this = other;
        return 1;
    }
    if (m_type != Object)
        return 0;
    if (&other == this)
        return 1; // every property would replace itself
    // Copied first: other may lie inside one of the properties it replaces.
    VVar source(other);
    const int room = m_values.getCount() + source.m_values.getCount();
    m_names.setCapacity(room);
    m_values.setCapacity(room, 1);
    for (int i = 0; i < source.m_values.getCount(); ++i) {
        const int index = propertyIndex(source.m_names[i]);
        if (index >= 0) {
            m_values[index].exchange(source.m_values[i]);
        } else {
            m_names.add(source.m_names[i]);
            m_values.appendTaken(source.m_values[i]);
        }
    }
    return 1;
}

// ---- Comparison --------------------------------------------------------------------------

bool VVar::nodeEquals(const VVar& a, const VVar& b)
{
    if (a.m_type != b.m_type)
        return std::strcmp(a.toString().c_str(), b.toString().c_str()) == 0;
    switch (a.m_type) {
    case Int:
        return a.m_scalar.i == b.m_scalar.i;
    case Bool:
        return a.m_scalar.b == b.m_scalar.b;
    case Double:
        return a.m_scalar.d == b.m_scalar.d;
    case Int64:
        return a.m_scalar.l == b.m_scalar.l;
    case String:
        return std::strcmp(a.m_string.c_str(), b.m_string.c_str()) == 0;
    case Array:
        return a.m_values.getCount() == b.m_values.getCount();
    case Object:
        return a.m_values.getCount() == b.m_values.getCount() && a.m_names.equals(b.m_names);
    default:
        return true; // null, void and undefined carry no data
    }
}

bool VVar::equals(const VVar& other) const
{
    if (!nodeEquals(*this, other))
        return false;
    if (m_type != other.m_type || !hasChildren())
        return true;
    struct Step {
        const VVar* a;
        const VVar* b;
        int next;
        bool operator==(const Step& o) const { return a == o.a && b == o.b && next == o.next; }
    };
    VList<Step> pending;
    pending.add({this, &other, 0});
    while (pending.getCount() > 0) {
        Step& top = pending[pending.getCount() - 1];
        if (top.next == top.a->m_values.getCount()) {
            pending.remove(pending.getCount() - 1, 1);
            continue;
        }
        const VVar& a = top.a->m_values[top.next];
        const VVar& b = top.b->m_values[top.next];
        ++top.next; // before add() may move the steps
        if (!nodeEquals(a, b))
            return false;
        if (a.m_type == b.m_type && a.hasChildren())
            pending.add({&a, &b, 0});
    }
    return true;
}

bool VVar::equalsWithSameType(const VVar& other) const
{
    return m_type == other.m_type && equals(other);
}

bool VVar::operator==(const VString& text) const
{
    return std::strcmp(toString().c_str(), text.c_str()) == 0;
}

bool VVar::operator==(const char* text) const
{
    return std::strcmp(toString().c_str(), text ? text : "") == 0;
}

} // namespace Vesk
