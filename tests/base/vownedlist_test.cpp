#include "base/vownedlist.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using Vesk::VList;
using Vesk::VOwnedList;

namespace {

// An item that logs its deletion (by id) and may run a hook from its destructor, to let tests
// use the list while it deletes.
struct Item {
    Item(int id, std::vector<int>& log) : id(id), log(log) {}
    virtual ~Item()
    {
        log.push_back(id);
        if (onDelete)
            onDelete();
    }
    int id;
    std::vector<int>& log;
    std::function<void()> onDelete;
};

// Deleted through the base's virtual destructor.
struct DerivedItem : Item {
    DerivedItem(int id, std::vector<int>& log, bool& destroyed) : Item(id, log), destroyed(destroyed) {}
    ~DerivedItem() override { destroyed = true; }
    bool& destroyed;
};

class VOwnedListTest : public testing::Test {
protected:
    // Fills the list with items 0 to n-1 and returns them.
    std::vector<Item*> fill(VOwnedList<Item*>& list, int n)
    {
        std::vector<Item*> items;
        for (int i = 0; i < n; ++i) {
            items.push_back(new Item(i, log));
            list.add(items.back());
        }
        return items;
    }

    static std::vector<int> idsOf(const VList<Item*>& list)
    {
        std::vector<int> ids;
        for (int i = 0; i < list.getCount(); ++i)
            ids.push_back(list[i] ? list[i]->id : -1);
        return ids;
    }

    std::vector<int> log;
};

} // namespace

TEST_F(VOwnedListTest, DestroyingTheListDeletesItemsInOrderSkippingNull)
{
    {
        VOwnedList<Item*> list;
        fill(list, 3);
        list.insert(1, nullptr);
    }
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
}

TEST_F(VOwnedListTest, DeletesThroughTheVirtualDestructor)
{
    bool destroyed = false;
    {
        VOwnedList<Item*> list;
        list.add(new DerivedItem(7, log, destroyed));
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(log, std::vector<int>{7});
}

TEST_F(VOwnedListTest, ClearDeletesAndKeepsTheArray)
{
    VOwnedList<Item*> list;
    EXPECT_EQ(list.clear(), 0);
    fill(list, 3);
    EXPECT_EQ(list.clear(), 1);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 16);
    EXPECT_EQ(list.clear(), 0);
}

TEST_F(VOwnedListTest, ItemRemovingItselfDuringClearFindsNothing)
{
    VOwnedList<Item*> list;
    std::vector<Item*> items = fill(list, 3);
    std::vector<int> results;
    for (Item* item : items)
        item->onDelete = [&list, &results, item] { results.push_back(list.remove(item)); };
    EXPECT_EQ(list.clear(), 1);
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
}

TEST_F(VOwnedListTest, ItemAddedByADestructorDuringClearStays)
{
    VOwnedList<Item*> list;
    std::vector<Item*> items = fill(list, 3);
    Item* late = new Item(9, log);
    items[1]->onDelete = [&list, late] { list.add(late); };
    EXPECT_EQ(list.clear(), 1);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(idsOf(list), std::vector<int>{9});
}

TEST_F(VOwnedListTest, RemoveDeletesTheRun)
{
    struct Case {
        int index, count, result;
        std::vector<int> deleted, left;
    };
    const Case cases[] = {
        {7, 1, 0, {}, {0, 1, 2}},
        {-1, 1, 0, {}, {0, 1, 2}},
        {0, -1, 0, {}, {0, 1, 2}},
        {1, 0, 1, {}, {0, 1, 2}},
        {0, 10, 1, {0, 1, 2}, {}},
        {1, 1, 1, {1}, {0, 2}},
    };
    for (const Case& c : cases) {
        log.clear();
        VOwnedList<Item*> list;
        fill(list, 3);
        EXPECT_EQ(list.remove(c.index, c.count), c.result) << c.index << "," << c.count;
        EXPECT_EQ(log, c.deleted) << c.index << "," << c.count;
        EXPECT_EQ(idsOf(list), c.left) << c.index << "," << c.count;
    }
}

TEST_F(VOwnedListTest, RemoveItemDeletesOnlyAListedPointer)
{
    VOwnedList<Item*> list;
    std::vector<Item*> items = fill(list, 3);
    Item stranger(5, log);
    EXPECT_EQ(list.remove(&stranger), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(list.remove(items[1]), 1);
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_EQ(idsOf(list), (std::vector<int>{0, 2}));
}

TEST_F(VOwnedListTest, ShrinkingWithKeepDeletesFromTheTopDown)
{
    VOwnedList<Item*> list;
    fill(list, 5);
    list.setCapacity(2, 1);
    EXPECT_EQ(log, (std::vector<int>{4, 3, 2}));
    EXPECT_EQ(idsOf(list), (std::vector<int>{0, 1}));
    EXPECT_EQ(list.getCapacity(), 2);
}

TEST_F(VOwnedListTest, ReallocatingWithoutKeepDeletesEverything)
{
    VOwnedList<Item*> list;
    fill(list, 5);
    list.setCapacity(8, 0);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 8);
}

TEST_F(VOwnedListTest, ClearWithCapacityDeletesAndReallocates)
{
    VOwnedList<Item*> list;
    fill(list, 5);
    EXPECT_EQ(list.clear(-3), 1);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.getCapacity(), 0);
    EXPECT_EQ(list.clear(4), 0);
    EXPECT_EQ(list.getCapacity(), 4);
}

TEST_F(VOwnedListTest, ItemsAddedByDestructorsSurviveReallocation)
{
    // Reallocating without copying would leak what the destructor added.
    for (int capacity : {1, 8}) {
        log.clear();
        VOwnedList<Item*> list;
        std::vector<Item*> items = fill(list, 3);
        Item* late = new Item(9, log);
        items[0]->onDelete = [&list, late] { list.add(late); };
        list.setCapacity(capacity, 0);
        EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(idsOf(list), std::vector<int>{9}) << capacity;
        EXPECT_EQ(list.getCapacity(), capacity);
    }
    log.clear();
    VOwnedList<Item*> list;
    std::vector<Item*> items = fill(list, 2);
    Item* late = new Item(9, log);
    items[0]->onDelete = [&list, late] { list.add(late); };
    EXPECT_EQ(list.clear(0), 1);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 9})) << "what does not fit is deleted, not leaked";
    EXPECT_EQ(list.getCount(), 0);
}

TEST_F(VOwnedListTest, SetItemDeletesThePreviousItemFirst)
{
    VOwnedList<Item*> list;
    std::vector<Item*> items = fill(list, 3);
    Item* seenInSlot = items[1];
    items[1]->onDelete = [&] { seenInSlot = list[1]; };
    list.setItem(1, new Item(7, log));
    EXPECT_EQ(log, std::vector<int>{1});
    EXPECT_EQ(seenInSlot, nullptr);
    EXPECT_EQ(idsOf(list), (std::vector<int>{0, 7, 2}));
    list.setItem(0, nullptr);
    EXPECT_EQ(idsOf(list), (std::vector<int>{-1, 7, 2}));
}

TEST_F(VOwnedListTest, GrowingDeletesNothing)
{
    VOwnedList<Item*> list;
    fill(list, 17);
    list.insert(0, new Item(99, log));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(list.getCount(), 18);
    EXPECT_EQ(list.getCapacity(), 32);
}

TEST_F(VOwnedListTest, OwnsThroughAPlainListReference)
{
    VOwnedList<Item*> owned;
    fill(owned, 4);
    VList<Item*>& list = owned;
    list.setItem(0, new Item(10, log));
    EXPECT_EQ(list.remove(1, 1), 1);
    EXPECT_EQ(list.remove(owned[1]), 1);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list.clear(), 1);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 10, 3}));

    log.clear();
    VList<Item*>* heap = new VOwnedList<Item*>();
    heap->add(new Item(1, log));
    delete heap;
    EXPECT_EQ(log, std::vector<int>{1});
}
