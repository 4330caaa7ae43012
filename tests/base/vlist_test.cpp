#include "base/vlist.h"

#include "base/vstring.h"


#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

using Vesk::VList;
using Vesk::VListCompare;
using Vesk::VString;

namespace {

template <class T>
std::vector<T> itemsOf(const VList<T>& list)
{
    std::vector<T> items;
    for (int i = 0; i < list.getCount(); ++i)
        items.push_back(list[i]);
    return items;
}

std::vector<std::string> textsOf(const VList<VString>& list)
{
    std::vector<std::string> texts;
    for (int i = 0; i < list.getCount(); ++i)
        texts.push_back(list[i].c_str());
    return texts;
}

template <class T>
void fill(VList<T>& list, const std::vector<T>& items)
{
    for (const T& item : items)
        list.add(item);
}

std::vector<int> range(int n)
{
    std::vector<int> items;
    for (int i = 0; i < n; ++i)
        items.push_back(i);
    return items;
}

// Records the virtual calls the base makes on itself, so tests see that derived lists get their
// say.
class RecordingList : public VList<int> {
public:
    using VList<int>::remove;
    std::vector<std::string> calls;

    void setCapacity(int capacity, int keepItems) override
    {
        calls.push_back("setCapacity(" + std::to_string(capacity) + "," + std::to_string(keepItems) + ")");
        VList<int>::setCapacity(capacity, keepItems);
    }
    int remove(int index, int count) override
    {
        calls.push_back("remove(" + std::to_string(index) + "," + std::to_string(count) + ")");
        return VList<int>::remove(index, count);
    }
    void add(const int& item) override
    {
        calls.push_back("add(" + std::to_string(item) + ")");
        VList<int>::add(item);
    }
};

// An object that notes, while it is deleted, how the list it lives in looks.
struct Witness {
    Witness(VList<Witness*>& home, std::vector<const Witness*>& log) : home(home), log(log) {}
    ~Witness()
    {
        seenCount = home.getCount();
        seenIndex = home.indexOf(this);
        seenCapacity = home.getCapacity();
        log.push_back(this);
        if (onDelete)
            onDelete();
    }
    VList<Witness*>& home;
    std::vector<const Witness*>& log;
    std::function<void()> onDelete;
    // What the latest destructor saw.
    static inline int seenCount = -1;
    static inline int seenIndex = -2;
    static inline int seenCapacity = -1;
};

} // namespace

TEST(VList, GrowsTo16ThenDoublesWhenFull)
{
    VList<int> list;
    EXPECT_EQ(list.getCapacity(), 0);
    const std::pair<int, int> capacityAfterAdds[] = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}};
    int added = 0;
    for (const auto& [adds, capacity] : capacityAfterAdds) {
        while (added < adds)
            list.add(added++);
        EXPECT_EQ(list.getCapacity(), capacity) << "after " << adds << " adds";
    }
    EXPECT_EQ(itemsOf(list), range(33));
}

TEST(VList, ReservedListGrowsFromItsOwnCapacity)
{
    VList<int> zero(0);
    EXPECT_EQ(zero.getCapacity(), 0);
    zero.add(1);
    EXPECT_EQ(zero.getCapacity(), 16);

    VList<int> three(3);
    EXPECT_EQ(three.getCapacity(), 3);
    EXPECT_EQ(three.getCount(), 0);
    fill(three, range(4));
    EXPECT_EQ(three.getCapacity(), 6);
    EXPECT_EQ(itemsOf(three), range(4));
}

TEST(VList, NegativeReservedCapacityFailsAsAllocation)
{
    EXPECT_THROW(VList<int>(-1), std::bad_alloc);
}

TEST(VList, AddsItsOwnItemWhileGrowing)
{
    VList<std::string> strings;
    VList<int> ints;
    for (int i = 0; i < 16; ++i) {
        strings.add("item " + std::to_string(i) + " long enough to live on the heap");
        ints.add(i + 100);
    }
    strings.add(strings[0]);
    ints.add(ints[15]);
    EXPECT_EQ(strings.getCapacity(), 32);
    EXPECT_EQ(strings[16], "item 0 long enough to live on the heap");
    EXPECT_EQ(ints[16], 115);
}

TEST(VList, RemovesRunsClippedToTheEnd)
{
    struct Case {
        int index, count, result;
        std::vector<int> left;
    };
    const Case cases[] = {
        {2, 100, 1, {0, 1}},          {5, 1, 0, {0, 1, 2, 3, 4}}, {-1, 1, 0, {0, 1, 2, 3, 4}},
        {1, 0, 1, {0, 1, 2, 3, 4}},   {1, -3, 0, {0, 1, 2, 3, 4}}, {1, 2, 1, {0, 3, 4}},
        {0, 5, 1, {}},                {4, 1, 1, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        VList<int> ints;
        VList<std::string> strings;
        fill(ints, range(5));
        fill(strings, {"0", "1", "2", "3", "4"});
        EXPECT_EQ(ints.remove(c.index, c.count), c.result) << c.index << "," << c.count;
        EXPECT_EQ(strings.remove(c.index, c.count), c.result) << c.index << "," << c.count;
        EXPECT_EQ(itemsOf(ints), c.left) << c.index << "," << c.count;
        std::vector<std::string> leftStrings;
        for (int item : c.left)
            leftStrings.push_back(std::to_string(item));
        EXPECT_EQ(itemsOf(strings), leftStrings) << c.index << "," << c.count;
        EXPECT_EQ(ints.getCapacity(), 16);
    }
}

TEST(VList, RemoveItemTakesOnlyTheFirstEqualOne)
{
    VList<std::string> list;
    fill(list, {"a", "b", "a", "c"});
    EXPECT_EQ(list.remove(std::string("a")), 1);
    EXPECT_EQ(itemsOf(list), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(list.remove(std::string("x")), 0);
    EXPECT_EQ(list.getCount(), 3);
}

TEST(VList, IndexOfFindsTheFirstEqualItem)
{
    VList<int> list;
    fill(list, {4, 7, 4});
    EXPECT_EQ(list.indexOf(4), 0);
    EXPECT_EQ(list.indexOf(7), 1);
    EXPECT_EQ(list.indexOf(9), -1);
    EXPECT_EQ(VList<int>().indexOf(0), -1);
}

TEST(VList, RemoveItemGoesThroughVirtualRemoveAtIndex)
{
    RecordingList list;
    fill(list, {7, 8});
    list.calls.clear();
    EXPECT_EQ(list.remove(8), 1);
    EXPECT_EQ(list.remove(9), 0);
    EXPECT_EQ(list.calls, (std::vector<std::string>{"remove(1,1)", "remove(-1,1)"}));
}

TEST(VList, GrowthInsertAndClearWithCapacityCallVirtualSetCapacity)
{
    RecordingList list;
    fill(list, range(32));
    list.insert(0, -1);
    list.insert(99, 99);
    EXPECT_EQ(list.clear(4), 1);
    std::vector<std::string> capacityCalls;
    for (const std::string& call : list.calls) {
        if (call.rfind("setCapacity", 0) == 0)
            capacityCalls.push_back(call);
    }
    EXPECT_EQ(capacityCalls, (std::vector<std::string>{"setCapacity(16,0)", "setCapacity(32,1)",
                                                       "setCapacity(64,1)", "setCapacity(4,0)"}));
    EXPECT_EQ(list.calls[list.calls.size() - 2], "add(99)") << "insert past the end appends with add";
    EXPECT_EQ(list.getCapacity(), 4);
    EXPECT_EQ(list.getCount(), 0);
}

TEST(VList, ClearEmptiesAndKeepsTheArray)
{
    VList<int> list;
    EXPECT_EQ(list.clear(), 0);
    fill(list, range(3));
    EXPECT_EQ(list.clear(), 1);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 16);
    EXPECT_EQ(list.clear(), 0);
}

TEST(VList, ClearWithCapacityReallocates)
{
    VList<int> list;
    fill(list, range(10));
    EXPECT_EQ(list.clear(4), 1);
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 4);
    EXPECT_EQ(list.clear(4), 0);
    EXPECT_EQ(list.getCapacity(), 4);
    list.add(5);
    EXPECT_EQ(itemsOf(list), std::vector<int>{5});
}

TEST(VList, SetCapacityKeepsWhatFitsOrEmpties)
{
    struct Case {
        int capacity, keepItems, expectedCapacity;
        std::vector<int> left;
    };
    const Case cases[] = {
        {-5, 1, 0, {}},
        {3, 1, 3, {0, 1, 2}},
        {5, 1, 5, {0, 1, 2, 3, 4}},
        {40, 1, 40, {0, 1, 2, 3, 4}},
        {0, 0, 0, {}},
        // Not keeping empties the list even when the caller left items in it: the fresh slots
        // hold nothing worth counting.
        {8, 0, 8, {}},
        {3, 0, 3, {}},
        // The same capacity changes nothing at all, count included.
        {16, 0, 16, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        VList<int> ints;
        VList<std::string> strings;
        fill(ints, range(5));
        fill(strings, {"0", "1", "2", "3", "4"});
        ints.setCapacity(c.capacity, c.keepItems);
        strings.setCapacity(c.capacity, c.keepItems);
        EXPECT_EQ(ints.getCapacity(), c.expectedCapacity) << c.capacity << "," << c.keepItems;
        EXPECT_EQ(itemsOf(ints), c.left) << c.capacity << "," << c.keepItems;
        EXPECT_EQ(strings.getCount(), static_cast<int>(c.left.size()));
        for (int i = 0; i < strings.getCount(); ++i)
            EXPECT_EQ(strings[i], std::to_string(i));
    }
}

TEST(VList, InsertsAtClampedPositions)
{
    struct Case {
        int index;
        std::vector<int> result;
    };
    const Case cases[] = {
        {-2, {9, 0, 1, 2}}, {0, {9, 0, 1, 2}}, {1, {0, 9, 1, 2}},
        {3, {0, 1, 2, 9}},  {10, {0, 1, 2, 9}},
    };
    for (const Case& c : cases) {
        VList<int> ints;
        VList<std::string> strings;
        fill(ints, range(3));
        fill(strings, {"0", "1", "2"});
        ints.insert(c.index, 9);
        strings.insert(c.index, "9");
        EXPECT_EQ(itemsOf(ints), c.result) << c.index;
        std::vector<std::string> expected;
        for (int item : c.result)
            expected.push_back(std::to_string(item));
        EXPECT_EQ(itemsOf(strings), expected) << c.index;
    }
}

TEST(VList, InsertGrowsLikeAdd)
{
    VList<int> empty;
    empty.insert(-3, 1);
    EXPECT_EQ(empty.getCapacity(), 16);
    EXPECT_EQ(itemsOf(empty), std::vector<int>{1});

    VList<int> full;
    fill(full, range(16));
    full.insert(5, 99);
    EXPECT_EQ(full.getCapacity(), 32);
    std::vector<int> expected = range(16);
    expected.insert(expected.begin() + 5, 99);
    EXPECT_EQ(itemsOf(full), expected);
}

TEST(VList, InsertsItsOwnItem)
{
    // Shifting the tail overwrites the slot the item came from, growing releases it.
    for (int count : {5, 16}) {
        VList<std::string> list;
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            list.add("string number " + std::to_string(i) + " that needs the heap");
            expected.push_back(list[i]);
        }
        list.insert(0, list[2]);
        expected.insert(expected.begin(), expected[2]);
        EXPECT_EQ(itemsOf(list), expected) << count;
    }
}

TEST(VList, RemovedAndClearedClassItemsLiveOnInStaleSlots)
{
    auto shared = std::make_shared<int>(1);
    {
        VList<std::shared_ptr<int>> list;
        list.add(shared);
        list.add(nullptr);
        EXPECT_EQ(shared.use_count(), 2);
        list.clear();
        EXPECT_EQ(shared.use_count(), 2) << "clearing must not destroy the item";
        list.add(nullptr);
        EXPECT_EQ(shared.use_count(), 1) << "overwriting the slot releases the stale copy";
        list.add(shared);
        EXPECT_EQ(list.remove(0, 1), 1);
        EXPECT_EQ(shared.use_count(), 3) << "slot 1 keeps a stale copy of the moved-down item";
    }
    EXPECT_EQ(shared.use_count(), 1) << "releasing the array destroys the stale copy";
}

TEST(VList, CopyIsSizedToTheItems)
{
    VList<std::string> source;
    fill(source, {"a", "bb", "ccc"});
    VList<std::string> copy(source);
    EXPECT_EQ(copy.getCapacity(), 3);
    EXPECT_EQ(itemsOf(copy), itemsOf(source));
    copy.setItem(0, "changed");
    EXPECT_EQ(source[0], "a");

    VList<std::string> emptied;
    fill(emptied, {"x"});
    emptied.clear();
    VList<std::string> emptyCopy(emptied);
    EXPECT_EQ(emptyCopy.getCapacity(), 0);
    EXPECT_EQ(emptyCopy.getCount(), 0);
    emptyCopy.add("y");
    EXPECT_EQ(emptyCopy.getCapacity(), 16);
}

TEST(VList, SetItemAssignsTheSlot)
{
    VList<std::string> list;
    fill(list, {"a", "b"});
    list.setItem(1, "z");
    EXPECT_EQ(itemsOf(list), (std::vector<std::string>{"a", "z"}));
}

TEST(VList, DestroyingAListOfPointersLeavesTheObjects)
{
    auto object = std::make_unique<int>(42);
    {
        VList<int*> list;
        list.add(object.get());
    }
    EXPECT_EQ(*object, 42);
}

TEST(VList, RemoveAndDeleteTakesASingleItemOutBeforeDeletingIt)
{
    VList<Witness*> list;
    std::vector<const Witness*> log;
    Witness* a = new Witness(list, log);
    Witness* b = new Witness(list, log);
    list.add(a);
    list.add(b);
    EXPECT_EQ(list.removeAndDelete(0, 1), 1);
    EXPECT_EQ(log, std::vector<const Witness*>{a});
    EXPECT_EQ(Witness::seenCount, 1);
    EXPECT_EQ(Witness::seenIndex, -1);
    EXPECT_EQ(itemsOf(list), std::vector<Witness*>{b});
    list.clearAndDelete();
}

TEST(VList, RemoveAndDeleteNullsARunBeforeDeletingIt)
{
    VList<Witness*> list;
    std::vector<const Witness*> log;
    Witness* items[4];
    for (Witness*& item : items) {
        item = new Witness(list, log);
        list.add(item);
    }
    list.insert(2, nullptr);
    // Each destructor still sees the full list with its own slot nulled.
    std::vector<std::pair<int, int>> seen;
    for (Witness* item : items)
        item->onDelete = [&] { seen.emplace_back(Witness::seenCount, Witness::seenIndex); };
    EXPECT_EQ(list.removeAndDelete(1, 3), 1);
    EXPECT_EQ(log, (std::vector<const Witness*>{items[1], items[2]}));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{5, -1}, {5, -1}}));
    EXPECT_EQ(itemsOf(list), (std::vector<Witness*>{items[0], items[3]}));
    list.clearAndDelete();
}

TEST(VList, RemoveAndDeleteRefusesWhatRemoveRefuses)
{
    VList<int*> list;
    list.add(new int(1));
    EXPECT_EQ(list.removeAndDelete(1, 1), 0);
    EXPECT_EQ(list.removeAndDelete(-1, 1), 0);
    EXPECT_EQ(list.removeAndDelete(0, -1), 0);
    EXPECT_EQ(list.removeAndDelete(0, 0), 1);
    EXPECT_EQ(list.getCount(), 1);
    EXPECT_EQ(list.removeAndDelete(0, 5), 1);
    EXPECT_EQ(list.getCount(), 0);
}

TEST(VList, ClearAndDeleteDeletesInOrderWhileTheListIsEmpty)
{
    VList<Witness*> list;
    std::vector<const Witness*> log;
    EXPECT_EQ(list.clearAndDelete(), 0);
    Witness* items[3];
    std::vector<std::pair<int, int>> seen;
    for (Witness*& item : items) {
        item = new Witness(list, log);
        item->onDelete = [&] { seen.emplace_back(Witness::seenCount, Witness::seenCapacity); };
        list.add(item);
    }
    list.insert(1, nullptr);
    EXPECT_EQ(list.clearAndDelete(), 1);
    EXPECT_EQ(log, (std::vector<const Witness*>{items[0], items[1], items[2]}));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>(3, {0, 0})));
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 16) << "the array is attached again";
}

TEST(VList, ClearAndDeleteKeepsWhatADestructorAdds)
{
    VList<Witness*> list;
    std::vector<const Witness*> log;
    Witness* first = new Witness(list, log);
    Witness* second = new Witness(list, log);
    Witness* late = new Witness(list, log);
    first->onDelete = [&] { list.add(late); };
    list.add(first);
    list.add(second);
    EXPECT_EQ(list.clearAndDelete(), 1);
    EXPECT_EQ(log, (std::vector<const Witness*>{first, second}));
    EXPECT_EQ(itemsOf(list), std::vector<Witness*>{late});
    EXPECT_EQ(list.getCapacity(), 16);
    list.clearAndDelete();
}

TEST(VList, SortsWithTheItemOrderOrAGivenComparison)
{
    VList<int> list;
    fill(list, {5, -3, 9, 0, 5});
    list.sort();
    EXPECT_EQ(itemsOf(list), (std::vector<int>{-3, 0, 5, 5, 9}));
    list.sort([](const void* a, const void* b) { return -VListCompare<int>::compare(a, b); });
    EXPECT_EQ(itemsOf(list), (std::vector<int>{9, 5, 5, 0, -3}));
}

TEST(VListCompare, OrdersByLessThenGreater)
{
    struct Case {
        double a, b;
        int result;
    };
    const Case cases[] = {{1, 2, -1}, {2, 1, 1}, {3, 3, 0}, {-0.0, 0.0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(VListCompare<double>::compare(&c.a, &c.b), c.result) << c.a << " " << c.b;
}

TEST(VList, CopiesStringsIntoAnArrayOfTheirCount)
{
    VList<VString> source;
    fill(source, {VString("one"), VString("two"), VString("three")});
    VList<VString> copy(source);
    EXPECT_EQ(copy.getCapacity(), 3);
    EXPECT_EQ(textsOf(copy), (std::vector<std::string>{"one", "two", "three"}));
    copy[0].append("!");
    EXPECT_STREQ(source[0].c_str(), "one");
}

TEST(VList, KeepsStringsThroughGrowthAndOwnInsertions)
{
    VList<VString> list;
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) {
        list.add(VString(("text " + std::to_string(i)).c_str()));
        expected.push_back("text " + std::to_string(i));
    }
    list.add(list[3]);
    list.insert(1, list[15]);
    expected.push_back("text 3");
    expected.insert(expected.begin() + 1, "text 15");
    EXPECT_EQ(textsOf(list), expected);
    EXPECT_EQ(list.getCapacity(), 32);
}

TEST(VListCompare, OrdersStringsByBytes)
{
    VList<VString> list;
    const char* texts[] = {"b", "a10", "\xC3\xA9", "B", "a2", "", "a"};
    for (const char* text : texts)
        list.add(VString(text));
    list.sort();
    EXPECT_EQ(textsOf(list), (std::vector<std::string>{"", "B", "a", "a10", "a2", "b", "\xC3\xA9"}));
    // The same order as the string operators.
    for (const char* x : texts) {
        for (const char* y : texts) {
            const VString a(x), b(y);
            EXPECT_EQ(VListCompare<VString>::compare(&a, &b), (a > b) - (a < b)) << x << " " << y;
        }
    }
    const VString a("abc"), b("abd");
    EXPECT_EQ(VListCompare<VString>::compare(&a, &b), -1);
    EXPECT_EQ(VListCompare<VString>::compare(&b, &a), 1);
    EXPECT_EQ(VListCompare<VString>::compare(&a, &a), 0);
}

TEST(VList, FindsAndRemovesStringsByText)
{
    VList<VString> list;
    fill(list, {VString("x"), VString("y"), VString("x")});
    EXPECT_EQ(list.indexOf(VString("y")), 1);
    EXPECT_EQ(list.remove(VString("x")), 1);
    EXPECT_EQ(textsOf(list), (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(list.remove(VString("z")), 0);
}
