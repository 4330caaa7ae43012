#include "system/vsnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/thread_test_util.h"

using namespace Vesk;

namespace {

// A value that counts its live copies and marks itself dead when destroyed, so that a reader
// still using a freed snapshot sees the mark even without a sanitizer.
struct Tracked {
    static std::atomic<int> live;
    static constexpr int Alive = 0x5AFE;

    Tracked() { live.fetch_add(1); }
    Tracked(const Tracked& other) : value(other.value) { live.fetch_add(1); }
    ~Tracked()
    {
        state = 0;
        live.fetch_sub(1);
    }

    int value = 0;
    int state = Alive;
};
std::atomic<int> Tracked::live{0};

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::live.store(0); }
};

}  // namespace

TEST_F(SnapshotTest, ReaderKeepsItsSnapshotWhileEditorsPublishNewOnes)
{
    VSnapshot<Tracked> snap;
    VSnapshot<Tracked>::Reader before(snap);
    EXPECT_EQ(before->value, 0);

    EXPECT_TRUE(snap.edit([](Tracked& t) {
        t.value = 1;
        return true;
    }));
    VSnapshot<Tracked>::Reader after(snap);
    EXPECT_EQ(after->value, 1);
    EXPECT_EQ(before->value, 0);
    EXPECT_EQ(before->state, Tracked::Alive);
    EXPECT_TRUE(before.isStale());
    EXPECT_FALSE(after.isStale());
}

TEST_F(SnapshotTest, EditThatChangesNothingPublishesNothing)
{
    VSnapshot<Tracked> snap;
    const Tracked* first = VSnapshot<Tracked>::Reader(snap).get();
    EXPECT_FALSE(snap.edit([](Tracked& t) {
        t.value = 7;  // changed, but reported as unchanged: the copy is discarded
        return false;
    }));
    VSnapshot<Tracked>::Reader r(snap);
    EXPECT_EQ(r.get(), first);
    EXPECT_EQ(r->value, 0);
    EXPECT_EQ(snap.getRetiredCount(), 0);
    EXPECT_EQ(Tracked::live.load(), 1);
}

TEST_F(SnapshotTest, ReplacedSnapshotIsFreedOnlyAfterItsLastReaderLeft)
{
    VSnapshot<Tracked> snap;
    auto bump = [](Tracked& t) {
        ++t.value;
        return true;
    };
    {
        VSnapshot<Tracked>::Reader holder(snap);
        snap.edit(bump);
        snap.edit(bump);
        snap.reclaim();
        // The first snapshot is still held by a reader.
        EXPECT_EQ(holder->state, Tracked::Alive);
        EXPECT_GE(snap.getRetiredCount(), 1);
    }
    snap.reclaim();
    EXPECT_EQ(snap.getRetiredCount(), 0);
    EXPECT_EQ(Tracked::live.load(), 1);
    EXPECT_EQ(VSnapshot<Tracked>::Reader(snap)->value, 2);
}

TEST_F(SnapshotTest, DestructorFreesCurrentAndRetiredSnapshots)
{
    {
        VSnapshot<Tracked> snap;
        {
            VSnapshot<Tracked>::Reader holder(snap);
            snap.publish(new Tracked());
            snap.publish(new Tracked());
        }
        EXPECT_GE(Tracked::live.load(), 2);
    }
    EXPECT_EQ(Tracked::live.load(), 0);
}

TEST_F(SnapshotTest, WaitForReadersInsideAWalkReturnsAtOnce)
{
    VSnapshot<Tracked> snap;
    VSnapshot<Tracked>::Reader walking(snap);
    snap.publish(new Tracked());
    snap.waitForReaders();  // would wait for itself for ever otherwise
    EXPECT_EQ(walking->state, Tracked::Alive);
}

TEST_F(SnapshotTest, ReadersNestAndLeaveTheDepthBalanced)
{
    VSnapshot<Tracked> a;
    VSnapshotList<int> b;
    EXPECT_EQ(VSnapshotReaders::getThreadReaderDepth(), 0);
    {
        VSnapshot<Tracked>::Reader outer(a);
        VSnapshot<Tracked>::Reader inner(a);
        VSnapshotList<int>::Reader other(b);
        EXPECT_EQ(VSnapshotReaders::getThreadReaderDepth(), 3);
    }
    EXPECT_EQ(VSnapshotReaders::getThreadReaderDepth(), 0);
}

TEST_F(SnapshotTest, ListEditsPublishNewListsAndReportWhetherTheyChangedAnything)
{
    VSnapshotList<int> list(4);
    list.add(1);
    EXPECT_TRUE(list.addIfMissing(2));
    EXPECT_FALSE(list.addIfMissing(1));
    list.add(1);  // plain add allows duplicates
    VSnapshotList<int>::Reader three(list);
    EXPECT_EQ(three->getCount(), 3);

    EXPECT_TRUE(list.remove(1));
    EXPECT_FALSE(list.remove(9));
    {
        VSnapshotList<int>::Reader r(list);
        ASSERT_EQ(r->getCount(), 2);
        EXPECT_EQ((*r)[0], 2);
        EXPECT_EQ((*r)[1], 1);
    }
    EXPECT_TRUE(list.contains(2));
    EXPECT_TRUE(list.clear());
    EXPECT_FALSE(list.clear());
    EXPECT_EQ(list.getCount(), 0);
    // The reader taken before the edits still sees its own list.
    EXPECT_EQ(three->getCount(), 3);
}

// ---- Under ThreadSanitizer ----

TEST(SnapshotThreads, WaitForReadersReturnsOnlyAfterReadersOfOldSnapshotsLeft)
{
    VSnapshot<Tracked> snap;
    qxtest::Gate entered;
    qxtest::Gate release;
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        VSnapshot<Tracked>::Reader r(snap);
        entered.open();
        ASSERT_TRUE(release.wait());
        EXPECT_EQ(r->state, Tracked::Alive);
        readerDone.store(true);
    });
    ASSERT_TRUE(entered.wait());
    snap.publish(new Tracked());
    std::thread waiter([&] {
        snap.waitForReaders();
        // The reader marks itself done before its Reader goes; the wait cannot end earlier.
        EXPECT_TRUE(readerDone.load());
    });
    release.open();
    reader.join();
    waiter.join();
    EXPECT_EQ(snap.getRetiredCount(), 0);
}

TEST(SnapshotThreads, ReadersWalkConsistentListsWhileEditorsChangeThem)
{
    // Every published list holds 0, 1, ..., n-1 for some n: readers check that, and that no
    // item was freed under them, while two editors grow and shrink the list.
    struct Item {
        explicit Item(int v) : value(v) {}
        ~Item() { state = 0; }
        int value;
        int state = Tracked::Alive;
    };
    VSnapshotList<Item*> list;
    std::atomic<bool> stop{false};
    std::atomic<long> walks{0};
    std::atomic<int> faults{0};
    VLock itemsLock;
    VList<Item*> graveyard;  // items are kept until the end: a list's items outlive it

    auto reader = [&] {
        while (!stop.load()) {
            VSnapshotList<Item*>::Reader r(list);
            for (int i = 0; i < r->getCount(); ++i) {
                const Item* item = (*r)[i];
                if (item->value != i || item->state != Tracked::Alive)
                    faults.fetch_add(1);
            }
            walks.fetch_add(1);
        }
    };
    auto editor = [&](int rounds) {
        for (int k = 0; k < rounds; ++k) {
            Item* fresh = nullptr;
            list.edit([&](VList<Item*>& l) {
                if (l.getCount() >= 40) {
                    l.remove(l.getCount() - 1, 1);
                } else {
                    fresh = new Item(l.getCount());
                    l.add(fresh);
                }
                return true;
            });
            if (fresh) {
                VLockHolder hold(itemsLock);
                graveyard.add(fresh);
            }
        }
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(reader);
    std::thread e1(editor, 3000);
    std::thread e2(editor, 3000);
    e1.join();
    e2.join();
    ASSERT_TRUE(qxtest::eventually([&] { return walks.load() > 100; }));
    stop.store(true);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(faults.load(), 0);
    list.reclaim();
    EXPECT_EQ(list.getRetiredCount(), 0);
    graveyard.clearAndDelete();
}

TEST(SnapshotThreads, ReplacedValuesAreNeverFreedUnderAReader)
{
    VSnapshot<Tracked> snap;
    std::atomic<bool> stop{false};
    std::atomic<int> faults{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                VSnapshot<Tracked>::Reader r(snap);
                const int v = r->value;
                if (r->state != Tracked::Alive || r->value != v)
                    faults.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    }
    for (int k = 0; k < 5000; ++k) {
        snap.edit([](Tracked& t) {
            ++t.value;
            return true;
        });
        if (k % 500 == 0)
            snap.waitForReaders();
    }
    ASSERT_TRUE(qxtest::eventually([&] { return reads.load() > 100; }));
    stop.store(true);
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(faults.load(), 0);
    snap.reclaim();
    EXPECT_EQ(snap.getRetiredCount(), 0);
    EXPECT_EQ(VSnapshot<Tracked>::Reader(snap)->value, 5000);
}
