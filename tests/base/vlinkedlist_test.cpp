#include "base/vlinkedlist.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using Vesk::VLinkedListQueue;
using Vesk::VLinkedListSorted;
using Vesk::VLinkedListStack;

namespace {

struct Item {
    Item* next = nullptr;
    unsigned int dueTime = 0;
    int id = 0;
};

// The ids met walking from getFirst along `next`; fails when the walk does not visit exactly
// count items.
template <class List>
std::vector<int> walk(const List& list)
{
    std::vector<int> ids;
    for (Item* item = list.getFirst(); item && ids.size() <= 1000; item = item->next)
        ids.push_back(item->id);
    EXPECT_EQ(static_cast<int>(ids.size()), list.getCount());
    return ids;
}

// Items with ids 0, 1, 2 ... in the order given.
std::vector<std::unique_ptr<Item>> makeItems(const std::vector<unsigned int>& dueTimes)
{
    std::vector<std::unique_ptr<Item>> items;
    for (unsigned int due : dueTimes) {
        items.push_back(std::make_unique<Item>());
        items.back()->dueTime = due;
        items.back()->id = static_cast<int>(items.size()) - 1;
    }
    return items;
}

struct SortedCase {
    std::vector<unsigned int> dueTimes;  // in the order added
    std::vector<int> expectedIds;        // front to back
};

class VLinkedListSortedOrder : public ::testing::TestWithParam<SortedCase> {};

}  // namespace

TEST_P(VLinkedListSortedOrder, KeepsDueTimeOrderAndEqualTimesInAddOrder)
{
    const SortedCase& c = GetParam();
    auto items = makeItems(c.dueTimes);
    VLinkedListSorted<Item*> list;
    for (auto& item : items) {
        item->next = &*items.front();  // a stale link must not survive add
        list.add(item.get());
    }
    EXPECT_EQ(walk(list), c.expectedIds);

    std::vector<int> removed;
    while (Item* item = list.removeFirst()) {
        EXPECT_EQ(item->next, nullptr);
        removed.push_back(item->id);
    }
    EXPECT_EQ(removed, c.expectedIds);
    EXPECT_EQ(list.getCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VLinkedListSortedOrder,
    ::testing::Values(
        SortedCase{{}, {}},
        SortedCase{{7}, {0}},
        SortedCase{{30, 10, 20, 10}, {1, 3, 2, 0}},
        SortedCase{{1, 2, 3, 4}, {0, 1, 2, 3}},
        SortedCase{{4, 3, 2, 1}, {3, 2, 1, 0}},
        SortedCase{{5, 5, 5}, {0, 1, 2}},
        // Middle insertions after runs of equal times.
        SortedCase{{10, 30, 20, 20, 30, 10}, {0, 5, 2, 3, 1, 4}},
        // Plain unsigned order: no allowance for the clock's wrap.
        SortedCase{{4294967295u, 5}, {1, 0}},
        SortedCase{{5, 4294967295u, 0}, {2, 0, 1}}));

TEST(VLinkedListSorted, DefaultCompareOrdersDueTimesAsUnsignedNumbers)
{
    struct Case {
        unsigned int a, b;
        int expected;
    };
    const Case cases[] = {{1, 2, -1}, {2, 1, 1}, {9, 9, 0}, {5, 4294967295u, -1}, {4294967295u, 0, 1}};
    for (const Case& c : cases) {
        Item a, b;
        a.dueTime = c.a;
        b.dueTime = c.b;
        EXPECT_EQ(VLinkedListSorted<Item*>::defaultCompare(&a, &b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(VLinkedListSorted, InterleavedAddsAndRemovalsKeepTheOrder)
{
    auto items = makeItems({50, 20, 40, 10, 30, 20});
    VLinkedListSorted<Item*> list;
    list.add(items[0].get());
    list.add(items[1].get());
    EXPECT_EQ(list.removeFirst(), items[1].get());  // 20
    list.add(items[2].get());
    list.add(items[3].get());
    EXPECT_EQ(list.removeFirst(), items[3].get());  // 10
    list.add(items[4].get());
    list.add(items[5].get());
    EXPECT_EQ(walk(list), (std::vector<int>{5, 4, 2, 0}));
}

namespace {

// One step per character: 'a' adds the next new item, 'r' removes the first (expected to be the
// model's front, or null when the model is empty).
template <class List>
void runScript(const std::string& script, bool fifo)
{
    auto items = makeItems(std::vector<unsigned int>(script.size(), 0));
    List list;
    std::deque<int> model;
    size_t next = 0;
    for (char step : script) {
        if (step == 'a') {
            Item* item = items[next++].get();
            item->next = item;  // a stale link must not survive add
            list.add(item);
            if (fifo)
                model.push_back(item->id);
            else
                model.push_front(item->id);
        } else {
            Item* item = list.removeFirst();
            if (model.empty()) {
                EXPECT_EQ(item, nullptr);
            } else {
                ASSERT_NE(item, nullptr);
                EXPECT_EQ(item->id, model.front());
                EXPECT_EQ(item->next, nullptr);
                model.pop_front();
            }
        }
        ASSERT_EQ(walk(list), std::vector<int>(model.begin(), model.end())) << "after " << script;
    }
}

const char* const Scripts[] = {
    "r",           // empty: null, count stays 0
    "ar",          // runs empty and back
    "araar",       // a queue run empty takes its next item as first and last
    "aaarrrr",
    "aaraarararrrr",
    "aaaaarar",
};

}  // namespace

TEST(VLinkedListQueue, RemovesInTheOrderAdded)
{
    for (const char* script : Scripts)
        runScript<VLinkedListQueue<Item*>>(script, true);
}

TEST(VLinkedListStack, RemovesTheLastAddedFirst)
{
    for (const char* script : Scripts)
        runScript<VLinkedListStack<Item*>>(script, false);
}

TEST(VLinkedListQueue, AddAfterRunningEmptyLinksNothingToTheOldLast)
{
    Item a, b;
    VLinkedListQueue<Item*> queue;
    queue.add(&a);
    EXPECT_EQ(queue.removeFirst(), &a);
    queue.add(&b);
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(queue.getFirst(), &b);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(queue.getCount(), 1);
}

namespace {

struct Counted {
    Counted* next = nullptr;
    unsigned int dueTime = 0;
    int* deletions = nullptr;
    ~Counted() { ++*deletions; }
};

template <class List>
class VLinkedListsAll : public ::testing::Test {};
using AllLists = ::testing::Types<VLinkedListSorted<Counted*>, VLinkedListQueue<Counted*>,
                                  VLinkedListStack<Counted*>>;
TYPED_TEST_SUITE(VLinkedListsAll, AllLists);

}  // namespace

TYPED_TEST(VLinkedListsAll, DestroyingAListDeletesNoneOfItsItems)
{
    int deletions = 0;
    std::vector<std::unique_ptr<Counted>> items;
    {
        TypeParam list;
        for (unsigned int i = 0; i < 3; ++i) {
            items.push_back(std::make_unique<Counted>());
            items.back()->deletions = &deletions;
            items.back()->dueTime = i;
            list.add(items.back().get());
        }
    }
    EXPECT_EQ(deletions, 0);
    int linked = 0;
    for (auto& item : items)
        linked += item->next != nullptr;
    EXPECT_EQ(linked, 2);  // the links stay as the list left them
}

TYPED_TEST(VLinkedListsAll, EmptyListGivesNullAndKeepsCountZero)
{
    TypeParam list;
    EXPECT_EQ(list.getFirst(), nullptr);
    EXPECT_EQ(list.removeFirst(), nullptr);
    EXPECT_EQ(list.getCount(), 0);
}
