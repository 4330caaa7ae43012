#include "system/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/captured_lines.h"

using namespace Vesk;

namespace {

struct Thing {
    int value = 42;
};

SingletonSlot<Thing> g_things("Thing");

}  // namespace

TEST(SingletonSlot, ReportsAndMakesAnewAfterItsInstanceWasDestroyed) {
    SingletonSlot<Thing> slot("Thing");
    Thing* first = slot.instance([] { return new Thing; });
    EXPECT_EQ(slot.instance([] { return new Thing; }), first);

    Thing other;
    slot.detach(&other);  // not the instance: nothing changes
    EXPECT_EQ(slot.get(), first);

    slot.detach(first);
    delete first;
    EXPECT_EQ(slot.get(), nullptr);
    int visits = 0;
    slot.withInstance([&](Thing*) { ++visits; });
    EXPECT_EQ(visits, 0);

    CapturedLines lines;
    Thing* again = slot.instance([] { return new Thing; });
    EXPECT_EQ(lines.count("ERROR: Cannot re-instantiate Thing!"), 1);
    slot.withInstance([&](Thing* t) { visits += t == again; });
    EXPECT_EQ(visits, 1);
    slot.detach(again);
    delete again;
}

TEST(SingletonSlotThreads, ConcurrentFirstUseMakesOneCompleteInstance) {
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    std::vector<Thing*> seen(8, nullptr);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            Thing* thing = g_things.instance([&] {
                ++made;
                return new Thing;
            });
            EXPECT_EQ(thing->value, 42);
            seen[t] = thing;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(made.load(), 1);
    for (Thing* thing : seen)
        EXPECT_EQ(thing, seen[0]);
    g_things.detach(seen[0]);
    delete seen[0];
}
