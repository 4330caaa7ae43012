#include "base/vvar.h"

#include "tests/support/sample_var.h"
#include "tests/support/small_stack.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using Vesk::VList;
using Vesk::VString;
using Vesk::VStringList;
using Vesk::VVar;

namespace {

std::string text(const VVar& v) { return v.toString().c_str(); }

// Arrays nested `depth` levels deep, built in linear time through pointers.
VVar deepArray(int depth)
{
    VVar root(VVar::Array);
    VVar* level = &root;
    for (int i = 1; i < depth; ++i) {
        level->append(VVar(VVar::Array));
        level = &(*level)[0];
    }
    level->append(7);
    return root;
}

} // namespace

// ---- Conversions -------------------------------------------------------------------------

TEST(VVar, ConvertsEveryKindByTheTable)
{
    struct Row {
        VVar value;
        int asInt;
        long long asInt64;
        bool asBool;
        double asDouble;
        const char* asText;
    } rows[] = {
        {VVar(VVar::Null), 0, 0, false, 0.0, "null"},
        {VVar(), 0, 0, false, 0.0, ""},
        {VVar(VVar::Undefined), 0, 0, false, 0.0, "undefined"},
        {VVar(-42), -42, -42, true, -42.0, "-42"},
        {VVar(0), 0, 0, false, 0.0, "0"},
        {VVar(true), 1, 1, true, 1.0, "1"},
        {VVar(false), 0, 0, false, 0.0, "0"},
        {VVar(0.5), 0, 0, true, 0.5, "0.50000000000000000000"},
        {VVar(-2.7), -2, -2, true, -2.7, "-2.70000000000000017764"},
        {VVar(1e10), INT_MIN, 10000000000LL, true, 1e10, "10000000000.00000000000000000000"},
        {VVar("12"), 12, 12, true, 12.0, "12"},
        {VVar("abc"), 0, 0, false, 0.0, "abc"},
        {VVar("2.5kg"), 0, 0, false, 2.5, "2.5kg"},
        {VVar(4294967297LL), 1, 4294967297LL, true, 4294967297.0, "4294967297"},
        {VVar(-9223372036854775807LL - 1), 0, LLONG_MIN, true, -9223372036854775808.0,
         "-9223372036854775808"},
        {VVar(VVar::Array), 0, 0, false, 0.0, "[Array]"},
        {VVar(VVar::Object), 0, 0, false, 0.0, "{Object}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asText);
        EXPECT_EQ(static_cast<int>(row.value), row.asInt);
        EXPECT_EQ(static_cast<long long>(row.value), row.asInt64);
        EXPECT_EQ(static_cast<bool>(row.value), row.asBool);
        EXPECT_EQ(static_cast<double>(row.value), row.asDouble);
        EXPECT_EQ(static_cast<float>(row.value), static_cast<float>(row.asDouble));
        EXPECT_EQ(text(row.value), row.asText);
        EXPECT_EQ(std::string(static_cast<VString>(row.value).c_str()), row.asText);
    }
}

TEST(VVar, DoublesOutsideTheIntegerRangesGiveTheSmallestInteger)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(static_cast<int>(VVar(nan)), INT_MIN);
    EXPECT_EQ(static_cast<int>(VVar(2147483648.0)), INT_MIN);
    EXPECT_EQ(static_cast<int>(VVar(-2147483649.0)), INT_MIN);
    EXPECT_EQ(static_cast<int>(VVar(2147483647.9)), 2147483647);
    EXPECT_EQ(static_cast<int>(VVar(-2147483648.5)), INT_MIN);
    EXPECT_EQ(static_cast<int>(VVar(-2147483647.5)), -2147483647);
    EXPECT_EQ(static_cast<long long>(VVar(nan)), LLONG_MIN);
    EXPECT_EQ(static_cast<long long>(VVar(inf)), LLONG_MIN);
    EXPECT_EQ(static_cast<long long>(VVar(9223372036854775808.0)), LLONG_MIN);
    EXPECT_TRUE(static_cast<bool>(VVar(nan)));
    EXPECT_FALSE(static_cast<bool>(VVar(-0.0)));
}

TEST(VVar, StringsAreTrueByNumberOrByWord)
{
    for (const char* yes : {"yes", "  yes\t", "TRUE", "True", "5", "-1", " 7 x"})
        EXPECT_TRUE(static_cast<bool>(VVar(yes))) << yes;
    for (const char* no : {"no", "0", "", "false", "yesno", "truely", "5x"})
        EXPECT_FALSE(static_cast<bool>(VVar(no))) << no;
}

TEST(VVar, FloatConversionRoundsOnce)
{
    // 2^24 + 1 is not a float; converting directly rounds to even, 16777216.
    EXPECT_EQ(static_cast<float>(VVar(16777217)), 16777216.0f);
    EXPECT_EQ(static_cast<float>(VVar("0.1")), 0.1f);
    EXPECT_EQ(static_cast<float>(VVar(0.1)), 0.1f);
}

TEST(VVar, WideTextBecomesUtf8)
{
    VVar v(L"caf\u00e9");
    EXPECT_EQ(v.getType(), VVar::String);
    EXPECT_EQ(text(v), "caf\xC3\xA9");
    v = L"\U0001F600";
    EXPECT_EQ(text(v), "\xF0\x9F\x98\x80");
}

// ---- Assignment and copies ---------------------------------------------------------------

TEST(VVar, ScalarAssignmentsSetKindAndValueOnly)
{
    VVar v = sampleObject();
    v = 5;
    EXPECT_EQ(v.getType(), VVar::Int);
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(v["a"].getType(), VVar::Null); // the old members are not visible
    EXPECT_EQ(v.getPropertyName(0), VString());
    v = 7LL;
    EXPECT_EQ(v.getType(), VVar::Int64);
    v = true;
    EXPECT_EQ(v.getType(), VVar::Bool);
    v = 1.5;
    EXPECT_EQ(v.getType(), VVar::Double);
    v = "x";
    EXPECT_EQ(v.getType(), VVar::String);
    v = VString("y");
    EXPECT_EQ(text(v), "y");
    EXPECT_EQ(v.getArray(), nullptr);
}

TEST(VVar, CopiesAreDeepAndIndependent)
{
    VVar original = sampleObject();
    VVar copy(original);
    VVar assigned;
    assigned = original;
    VVar cloned = original.clone();
    (*original.getPropertyPointer("b"))[0] = 99;
    original.setProperty("a", "changed");
    for (const VVar* v : {&copy, &assigned, &cloned}) {
        EXPECT_EQ(static_cast<int>((*v)["a"]), 1);
        EXPECT_EQ(static_cast<int>((*v)["b"][0]), 2);
        EXPECT_TRUE(v->equalsWithSameType(sampleObject()));
    }
}

TEST(VVar, AssignmentToItselfOrFromInsideItselfIsSafe)
{
    VVar v = sampleObject();
    VVar& alias = v;
    v = alias;
    EXPECT_TRUE(v.equalsWithSameType(sampleObject()));

    // A value takes one of its own members: the member is copied before the rest goes.
    v = v["b"];
    EXPECT_EQ(v.getType(), VVar::Array);
    EXPECT_EQ(v.size(), 2);
    EXPECT_EQ(static_cast<int>(v[1]), 3);

    // An element takes the whole value that holds it.
    v[0] = v;
    EXPECT_EQ(v.size(), 2);
    EXPECT_EQ(v[0].size(), 2);
    EXPECT_EQ(static_cast<int>(v[0][0]), 2);
    EXPECT_EQ(static_cast<int>(v[1]), 3);

    VVar list(VVar::Array);
    list.append(1);
    list = *list.getArray();
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(static_cast<int>(list[0]), 1);
}

TEST(VVar, ListAssignmentCopiesValuesAndCapacity)
{
    VList<VVar> items(10);
    items.add(VVar(1));
    items.add(VVar("two"));
    VVar v = 5;
    v = items;
    EXPECT_EQ(v.getType(), VVar::Array);
    EXPECT_EQ(v.size(), 2);
    EXPECT_EQ(v.getArray()->getCapacity(), 10);
    EXPECT_EQ(text(v[1]), "two");
    VVar constructed(items);
    EXPECT_TRUE(constructed.equalsWithSameType(v));
    EXPECT_EQ(constructed.getArray()->getCapacity(), 2);
}

TEST(VVar, StringListBecomesArrayOfStrings)
{
    VStringList list;
    list.add("a");
    list.add("");
    list.add("c");
    VVar v(list);
    ASSERT_EQ(v.size(), 3);
    EXPECT_EQ(v[1].getType(), VVar::String);
    EXPECT_EQ(text(v[2]), "c");
}

TEST(VVar, SwapWithExchangesValues)
{
    VVar a = sampleObject();
    VVar b("text");
    a.swapWith(b);
    EXPECT_EQ(text(a), "text");
    EXPECT_TRUE(b.equalsWithSameType(sampleObject()));
    b.swapWith(b);
    EXPECT_TRUE(b.equalsWithSameType(sampleObject()));
}

TEST(VVar, MovedFromValueIsVoid)
{
    VVar a = sampleObject();
    VVar b(std::move(a));
    EXPECT_EQ(a.getType(), VVar::Void);
    EXPECT_TRUE(b.equalsWithSameType(sampleObject()));
    VVar c;
    c = std::move(b);
    EXPECT_EQ(b.getType(), VVar::Void);
    EXPECT_TRUE(c.equalsWithSameType(sampleObject()));
}

// ---- Arrays ------------------------------------------------------------------------------

TEST(VVar, IndexLookupsMissWithTheSharedConstantsReadOnly)
{
    const VVar object = sampleObject();
    EXPECT_EQ(&object[0], &VVar::nullVar);
    VVar array(VVar::Array);
    array.append(1);
    const VVar& constArray = array;
    EXPECT_EQ(&constArray[5], &VVar::nullVar);
    EXPECT_EQ(&constArray[-1], &VVar::nullVar);

    VVar& miss = array[5];
    EXPECT_EQ(miss.getType(), VVar::Undefined);
    EXPECT_NE(&miss, &VVar::undefined);
    miss = 42; // lands in a scratch value, not in the shared constant
    EXPECT_EQ(VVar::undefined.getType(), VVar::Undefined);
    EXPECT_EQ(array[9].getType(), VVar::Undefined);
    VVar mutableObject = sampleObject();
    EXPECT_EQ(mutableObject[0].getType(), VVar::Undefined);
    EXPECT_EQ(array.size(), 1);
}

TEST(VVar, AppendConvertsToArrayFirst)
{
    VVar number = 7;
    number.append("x");
    ASSERT_EQ(number.size(), 2);
    EXPECT_EQ(static_cast<int>(number[0]), 7);
    EXPECT_EQ(text(number[1]), "x");

    VVar empty;
    empty.append(1);
    EXPECT_EQ(empty.size(), 1);

    VVar object = sampleObject();
    object.append(2);
    ASSERT_EQ(object.size(), 2);
    EXPECT_TRUE(object[0].equalsWithSameType(sampleObject()));
    EXPECT_EQ(object.getPropertyName(0), VString());

    VVar null(VVar::Null);
    null.convertToArray();
    ASSERT_EQ(null.size(), 1);
    EXPECT_EQ(null[0].getType(), VVar::Null);

    VVar self = 7;
    self.append(self); // the value as it was before the call
    ASSERT_EQ(self.size(), 2);
    EXPECT_EQ(self[1].getType(), VVar::Int);
}

TEST(VVar, ConvertingAReusedScalarDropsOldElements)
{
    VVar v(VVar::Array);
    v.append(1);
    v.append(2);
    v = 3; // the elements stay behind, invisible
    v.convertToArray();
    ASSERT_EQ(v.size(), 1);
    EXPECT_EQ(v[0].getType(), VVar::Int);
    EXPECT_EQ(v[0].size(), 0);
    v[0].convertToArray();
    EXPECT_EQ(v[0].size(), 1);
}

TEST(VVar, InsertClampsIndexAndReturnsTheElement)
{
    VVar v(VVar::Array);
    v.append(1);
    v.append(2);
    EXPECT_EQ(static_cast<int>(v.insert(-5, 0)), 0);
    EXPECT_EQ(static_cast<int>(v.insert(99, 9)), 9);
    VVar& middle = v.insert(2, "m");
    EXPECT_EQ(text(middle), "m");
    ASSERT_EQ(v.size(), 5);
    const char* expected[] = {"0", "1", "m", "2", "9"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(text(v[i]), expected[i]);
}

TEST(VVar, RemoveByIndexMovesLaterElementsDown)
{
    VVar v(VVar::Array);
    for (int i = 0; i < 4; ++i)
        v.append(i);
    EXPECT_EQ(v.remove(1), 1);
    EXPECT_EQ(v.remove(3), 0);
    EXPECT_EQ(v.remove(-1), 0);
    ASSERT_EQ(v.size(), 3);
    EXPECT_EQ(static_cast<int>(v[1]), 2);
    EXPECT_EQ(static_cast<int>(v[2]), 3);
    VVar object = sampleObject();
    EXPECT_EQ(object.remove(0), 0);
}

TEST(VVar, ResizeSetsExactCapacityAndFillsWithVoid)
{
    VVar v(VVar::Array);
    v.resize(3);
    ASSERT_EQ(v.size(), 3);
    EXPECT_EQ(v.getArray()->getCapacity(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v[i].getType(), VVar::Void);
    v[0] = 1;
    v.resize(1);
    EXPECT_EQ(v.size(), 1);
    EXPECT_EQ(static_cast<int>(v[0]), 1);
    v.resize(2);
    EXPECT_EQ(v[1].getType(), VVar::Void);

    VVar object = sampleObject();
    object.resize(0);
    EXPECT_EQ(object.getType(), VVar::Array);
    EXPECT_EQ(object.size(), 0);
    EXPECT_EQ(object.getArray()->getCapacity(), 0);

    VVar number = 5;
    number.resize(2);
    ASSERT_EQ(number.size(), 2);
    EXPECT_EQ(static_cast<int>(number[0]), 5);
    EXPECT_EQ(number[1].getType(), VVar::Void);
}

TEST(VVar, IndexOfUsesEquals)
{
    VVar v(VVar::Array);
    v.append("a");
    v.append(5);
    v.append("5");
    EXPECT_EQ(v.indexOf(VVar("5")), 1);
    EXPECT_EQ(v.indexOf(VVar(5LL)), 1);
    EXPECT_EQ(v.indexOf(VVar("b")), -1);
    EXPECT_EQ(VVar(5).indexOf(VVar(5)), -1);
}

TEST(VVar, GetStringArrayFillsTextsOrFails)
{
    VVar v(VVar::Array);
    v.append(1);
    v.append("a");
    VStringList list;
    list.add("old");
    EXPECT_TRUE(static_cast<bool>(v.getStringArray(list)));
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(list.getCapacity(), 2);
    EXPECT_EQ(list[0], VString("1"));
    EXPECT_EQ(list[1], VString("a"));

    const Vesk::VResult failed = sampleObject().getStringArray(list);
    EXPECT_FALSE(static_cast<bool>(failed));
    EXPECT_EQ(failed.getMessage(), VString("not an array"));
    EXPECT_EQ(list.getCount(), 2);
}

// ---- Objects -----------------------------------------------------------------------------

TEST(VVar, PropertiesKeepInsertionOrderAndReplaceInPlace)
{
    VVar v(VVar::Object);
    EXPECT_EQ(v.setProperty("z", 1), 0);
    EXPECT_EQ(v.setProperty("a", 2), 1);
    EXPECT_EQ(v.setProperty("m", 3), 2);
    EXPECT_EQ(v.setProperty("a", "two"), 1);
    ASSERT_EQ(v.size(), 3);
    EXPECT_EQ(v.getPropertyName(0), VString("z"));
    EXPECT_EQ(v.getPropertyName(1), VString("a"));
    EXPECT_EQ(text(v.getPropertyValue(1)), "two");
    EXPECT_EQ(v.getPropertyName(3), VString());
    EXPECT_EQ(&v.getPropertyValue(3), &VVar::voidVar);
    EXPECT_EQ(v.getPropertyValuePointer(-1), nullptr);
    EXPECT_EQ(v.getPropertyValuePointer(2), &v.getPropertyValue(2));
    EXPECT_EQ(VVar("s").setProperty("a", 1), -1);
}

TEST(VVar, NameLookupsAreByteWiseAndMissWithNull)
{
    const VVar v = sampleObject();
    EXPECT_EQ(static_cast<int>(v["a"]), 1);
    EXPECT_EQ(static_cast<int>(v[VString("a")]), 1);
    EXPECT_EQ(&v["A"], &VVar::nullVar);
    EXPECT_EQ(&v["missing"], &VVar::nullVar);
    EXPECT_TRUE(v.hasProperty("b"));
    EXPECT_FALSE(v.hasProperty("B"));
    EXPECT_EQ(static_cast<int>(v.getProperty("a", 9)), 1);
    EXPECT_EQ(static_cast<int>(v.getProperty("x", 9)), 9);
    EXPECT_EQ(v.getPropertyPointer("x"), nullptr);
    EXPECT_EQ(v.getPropertyPointer("a"), &v["a"]);

    VVar array(VVar::Array);
    array.append(1);
    EXPECT_EQ(&static_cast<const VVar&>(array)["a"], &VVar::nullVar);
    EXPECT_FALSE(array.hasProperty("a"));
    EXPECT_EQ(array.getPropertyPointer("a"), nullptr);
}

TEST(VVar, RemoveByNameTakesNameAndValue)
{
    VVar v = sampleObject();
    v.setProperty("c", 3);
    EXPECT_EQ(v.remove(VString("a")), 1);
    EXPECT_EQ(v.remove(VString("a")), 0);
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(v.getPropertyName(0), VString("b"));
    EXPECT_EQ(static_cast<int>(v["c"]), 3);
    EXPECT_EQ(v.remove(v.getPropertyName(1)), 1);
    EXPECT_EQ(v.size(), 1);
    EXPECT_EQ(VVar("a").remove(VString("a")), 0);
}

TEST(VVar, MergeCopiesReplacesAndAppends)
{
    VVar empty;
    EXPECT_EQ(empty.merge(sampleObject()), 1);
    EXPECT_TRUE(empty.equalsWithSameType(sampleObject()));

    VVar number = 5;
    EXPECT_EQ(number.merge(sampleObject()), 0);
    EXPECT_EQ(static_cast<int>(number), 5);
    EXPECT_EQ(sampleObject().merge(VVar(3)), 0);

    VVar target(VVar::Object);
    target.setProperty("b", "old");
    VVar nested(VVar::Object);
    nested.setProperty("kept", 1);
    target.setProperty("n", nested);
    VVar source = sampleObject(); // a, b
    VVar other(VVar::Object);
    other.setProperty("new", 1);
    source.setProperty("n", other);
    EXPECT_EQ(target.merge(source), 1);
    ASSERT_EQ(target.size(), 3);
    EXPECT_EQ(target.getPropertyName(0), VString("b"));
    EXPECT_EQ(target.getPropertyName(1), VString("n"));
    EXPECT_EQ(target.getPropertyName(2), VString("a"));
    EXPECT_EQ(target["b"].size(), 2);
    EXPECT_FALSE(target["n"].hasProperty("kept")); // replaced, not merged
}

TEST(VVar, MergeWithItselfOrAMemberIsSafe)
{
    VVar v = sampleObject();
    EXPECT_EQ(v.merge(v), 1);
    EXPECT_TRUE(v.equalsWithSameType(sampleObject()));

    VVar outer(VVar::Object);
    outer.setProperty("a", sampleObject()); // {"a": {"a": 1, "b": [2, 3]}}
    EXPECT_EQ(outer.merge(outer["a"]), 1);
    EXPECT_EQ(outer.size(), 2);
    EXPECT_EQ(static_cast<int>(outer["a"]), 1);
    EXPECT_EQ(outer["b"].size(), 2);
}

TEST(VVar, SetPropertyFromInsideItselfCopiesFirst)
{
    VVar v = sampleObject();
    v.setProperty("b", v["b"][1]);
    EXPECT_EQ(static_cast<int>(v["b"]), 3);
    v.setProperty("self", v);
    EXPECT_EQ(v["self"].size(), 2);
    EXPECT_EQ(static_cast<int>(v["self"]["b"]), 3);
}

// ---- Comparison --------------------------------------------------------------------------

TEST(VVar, EqualsComparesByKindOrByText)
{
    struct Case {
        VVar a, b;
        bool equal;
    } cases[] = {
        {VVar(5), VVar("5"), true},
        {VVar(5), VVar(5LL), true},
        {VVar(true), VVar(1), true},
        {VVar(true), VVar("1"), true},
        {VVar(1.0), VVar(1), false},
        {VVar(VVar::Null), VVar(), false},
        {VVar(VVar::Null), VVar("null"), true},
        {VVar(VVar::Undefined), VVar(VVar::Undefined), true},
        {VVar(VVar::Array), VVar(VVar::Object), false},
        {VVar(VVar::Array), VVar(VVar::Array), true},
        {VVar(VVar::Array), VVar("[Array]"), true},
        {VVar(std::nan("")), VVar(std::nan("")), false},
        {VVar(0.5), VVar(0.5), true},
        {VVar("a"), VVar("A"), false},
        {sampleObject(), sampleObject(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.a) + " vs " + text(c.b));
        EXPECT_EQ(c.a.equals(c.b), c.equal);
        EXPECT_EQ(c.b.equals(c.a), c.equal);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a.equalsWithSameType(c.b), c.equal && c.a.hasSameTypeAs(c.b));
    }
}

TEST(VVar, ContainersAreEqualElementByElement)
{
    VVar a = sampleObject();
    VVar b = sampleObject();
    b.getPropertyPointer("b")->append(4);
    EXPECT_FALSE(a.equals(b));
    b = sampleObject();
    (*b.getPropertyPointer("b"))[1] = "3"; // equal through the text
    EXPECT_TRUE(a.equals(b));
    (*b.getPropertyPointer("b"))[1] = 4;
    EXPECT_FALSE(a.equals(b));

    VVar reordered(VVar::Object);
    reordered.setProperty("b", a["b"]);
    reordered.setProperty("a", 1);
    EXPECT_FALSE(a.equals(reordered)); // names are compared in order

    VVar renamed(VVar::Object);
    renamed.setProperty("a", 1);
    renamed.setProperty("c", a["b"]);
    EXPECT_FALSE(a.equals(renamed));
}

TEST(VVar, ComparesWithTextThroughToString)
{
    EXPECT_TRUE(VVar(12) == "12");
    EXPECT_TRUE(VVar(true) == VString("1"));
    EXPECT_TRUE(VVar() == "");
    EXPECT_TRUE(VVar(0.5) != "0.5");
    EXPECT_TRUE(sampleObject() == "{Object}");
}

// ---- Deep trees --------------------------------------------------------------------------

TEST(VVar, DeepTreesAreCopiedComparedAndReleasedWithoutRecursion)
{
    // On a small stack a recursive walk of this tree would overflow.
    runOnSmallStack([] {
        const int depth = 50000;
        VVar deep = deepArray(depth);
        VVar copy(deep);
        EXPECT_TRUE(copy.equalsWithSameType(deep));
        const VVar* leaf = &copy;
        for (int i = 1; i < depth; ++i)
            leaf = &(*leaf)[0];
        EXPECT_EQ(static_cast<int>((*leaf)[0]), 7);
        VVar other = deepArray(depth);
        EXPECT_TRUE(other.equals(deep));
        VVar* changed = &other;
        for (int i = 1; i < depth; ++i)
            changed = &(*changed)[0];
        (*changed)[0] = 8;
        EXPECT_FALSE(other.equals(deep));
        VVar holder(VVar::Array);
        holder.append(1);
        holder.append(2);
        holder[1] = copy;
        EXPECT_EQ(holder.remove(1), 1); // released at once, not kept in a stale slot
        deep = 1;                       // the tree stays behind, invisible, until the value goes
        EXPECT_EQ(static_cast<int>(deep), 1);
    });
}

// ---- Threads -----------------------------------------------------------------------------

TEST(VVarThreads, WritableMissesOnDifferentThreadsShareNothing)
{
    // Each thread writes into the value its misses hand out while the others do the same and
    // read the shared constants: nothing may leak between them.
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            VVar array(VVar::Array);
            for (int i = 0; i < 2000; ++i) {
                VVar& miss = array[i];
                if (miss.getType() != VVar::Undefined)
                    ++failures[t];
                miss = t * 10000 + i;
                if (static_cast<int>(miss) != t * 10000 + i)
                    ++failures[t];
                if (VVar::undefined.getType() != VVar::Undefined ||
                    VVar::nullVar.getType() != VVar::Null)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}
