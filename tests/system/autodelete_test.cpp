#include "system/autodelete.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fresh_process.h"

using namespace Vesk;
using qxtest::inFreshProcess;

namespace {

// The registry is process-wide and a shutdown deletes everything registered: each scenario
// runs in a fresh process.
std::vector<std::string> g_deleted;

// A registered object that records its deletion and may act in its destructor.
class Tracked : public AutoDelete {
public:
    explicit Tracked(std::string name, std::function<void()> onDelete = {})
        : m_name(std::move(name)), m_onDelete(std::move(onDelete)) {}
    ~Tracked() override {
        g_deleted.push_back(m_name);
        if (m_onDelete)
            m_onDelete();
    }

private:
    std::string m_name;
    std::function<void()> m_onDelete;
};

using Names = std::vector<std::string>;

}  // namespace

TEST(AutoDelete, ShutdownDeletesInReverseOrderOfCreation) {
    inFreshProcess([] {
        EXPECT_FALSE(VeskSystem::hasAutoDeletes());
        new Tracked("first");
        new Tracked("second");
        new Tracked("third");
        EXPECT_TRUE(VeskSystem::hasAutoDeletes());
        EXPECT_FALSE(VeskSystem::isShutDown());
        VeskSystem::shutdown();
        EXPECT_EQ(g_deleted, (Names{"third", "second", "first"}));
        EXPECT_TRUE(VeskSystem::isShutDown());
        EXPECT_FALSE(VeskSystem::isShuttingDown());
        EXPECT_FALSE(VeskSystem::hasAutoDeletes());
    });
}

TEST(AutoDelete, ObjectDeletedByItsOwnerLeavesASlotTheShutdownSkips) {
    inFreshProcess([] {
        Tracked* early = new Tracked("early");
        new Tracked("late");
        delete early;
        EXPECT_TRUE(VeskSystem::hasAutoDeletes());
        VeskSystem::shutdown();
        EXPECT_EQ(g_deleted, (Names{"early", "late"}));
    });
}

TEST(AutoDelete, DestructorDeletingAnotherRegisteredObjectDeletesItOnce) {
    inFreshProcess([] {
        Tracked* other = new Tracked("other");
        new Tracked("owner", [other] { delete other; });
        VeskSystem::shutdown();
        EXPECT_EQ(g_deleted, (Names{"owner", "other"}));
    });
}

TEST(AutoDelete, RegisteringTwiceKeepsOneSlot) {
    inFreshProcess([] {
        Tracked* object = new Tracked("object");
        VeskSystem::AddAutoDelete(object);
        VeskSystem::shutdown();
        EXPECT_EQ(g_deleted, (Names{"object"}));
    });
}

TEST(AutoDelete, RemovedObjectIsLeftToItsOwner) {
    inFreshProcess([] {
        Tracked* kept = new Tracked("kept");
        VeskSystem::RemoveAutoDelete(kept);
        VeskSystem::RemoveAutoDelete(kept);  // no longer there: nothing happens
        new Tracked("registered");
        VeskSystem::shutdown();
        EXPECT_EQ(g_deleted, (Names{"registered"}));
        delete kept;
    });
}

TEST(AutoDelete, RemovingDuringTheShutdownChangesNothing) {
    inFreshProcess([] {
        Tracked* earlier = new Tracked("earlier");
        new Tracked("remover", [earlier] {
            EXPECT_TRUE(VeskSystem::isShuttingDown());
            VeskSystem::RemoveAutoDelete(earlier);
        });
        VeskSystem::shutdown();
        EXPECT_EQ(g_deleted, (Names{"remover", "earlier"}));
    });
}

TEST(AutoDelete, ObjectCreatedDuringTheShutdownIsNeitherRegisteredNorDeleted) {
    inFreshProcess([] {
        Tracked* bornLate = nullptr;
        new Tracked("maker", [&bornLate] { bornLate = new Tracked("born late"); });
        VeskSystem::shutdown();
        EXPECT_EQ(g_deleted, (Names{"maker"}));
        EXPECT_FALSE(VeskSystem::hasAutoDeletes());
        delete bornLate;
    });
}

TEST(AutoDelete, RegistryStartsAfreshAfterAShutdown) {
    inFreshProcess([] {
        new Tracked("before");
        VeskSystem::shutdown();
        new Tracked("after");
        EXPECT_TRUE(VeskSystem::hasAutoDeletes());
        EXPECT_TRUE(VeskSystem::isShutDown());
        VeskSystem::shutdown();
        EXPECT_EQ(g_deleted, (Names{"before", "after"}));
    });
}

TEST(AutoDeleteThreads, ObjectsRegisteredOnManyThreadsAreEachDeletedOnce) {
    inFreshProcess([] {
        static std::atomic<int> deletions{0};
        struct Counted : AutoDelete {
            ~Counted() override { deletions.fetch_add(1); }
        };
        constexpr int Threads = 4;
        constexpr int PerThread = 500;
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([] {
                for (int i = 0; i < PerThread; ++i) {
                    Counted* object = new Counted;
                    if (i % 5 == 0)
                        delete object;  // destroyed by its owner: leaves a null slot
                }
            });
        }
        for (auto& t : threads)
            t.join();
        VeskSystem::shutdown();
        EXPECT_EQ(deletions.load(), Threads * PerThread);
        EXPECT_FALSE(VeskSystem::hasAutoDeletes());
    });
}
