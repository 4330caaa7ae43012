#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/vinifile.h"
#include "base/vxml.h"
#include "midi/MidiRouter.h"
#include "tests/midi/internal_ports_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"

using namespace qxtest;
using Tr::MIDIAlias;
using Tr::MIDIAliasList;
using Tr::MIDIAliasManager;
using Tr::MIDIRoute;
using Tr::MIDIRouter;
using Tr::MidiManager;
using Vesk::VIniFile;
using Vesk::VString;

namespace {

// Counts the router's change notifications and remembers the order of listeners.
class CountingRouteListener : public MIDIRouter::Listener {
public:
    explicit CountingRouteListener(std::vector<int>* order = nullptr, int id = 0)
        : m_order(order), m_id(id)
    {
    }
    void onMIDIRouteListChanged() override
    {
        calls.fetch_add(1);
        if (m_order)
            m_order->push_back(m_id);
    }
    std::atomic<int> calls{0};

private:
    std::vector<int>* m_order;
    int m_id;
};

class TestBlocker : public MIDIRoute::Blocker {};

class MessageLog : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType, const VString& text) override
    {
        texts.push_back(text.c_str());
    }
    std::vector<std::string> texts;
};

// Deletes whatever router, MIDI manager and alias manager earlier tests left, so that each
// test starts with an empty router of its own over a fresh alias manager.
void dropSingletons()
{
    if (MIDIRouter::isInstanceAllocated())
        delete MIDIRouter::instance();
    if (MidiManager::IsInstanceAllocated())
        delete MidiManager::instance();
    if (MIDIAliasManager::isInstanceAllocated())
        delete MIDIAliasManager::instance();
}

class RouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dropSingletons();
        aliases.reset(new MIDIAliasManager());
        router.reset(new MIDIRouter());
        ASSERT_EQ(MIDIRouter::instance(), router.get());
        router->addListener(&listener);
    }
    void TearDown() override
    {
        // Routes hold aliases: the router goes first.
        router.reset();
        aliases.reset();
    }

    MIDIAlias* in(const char* name) { return aliases->getAliasByName(name, Tr::aliasTypeMidiIn, 1); }
    MIDIAlias* out(const char* name) { return aliases->getAliasByName(name, Tr::aliasTypeMidiOut, 1); }
    std::shared_ptr<MIDIRoute> route(int index) { return router->getRoute(index); }
    // The feedback marks of all routes as a string of 0 and 1.
    std::string marks()
    {
        std::string s;
        for (int i = 0; i < router->getCount(); ++i)
            s += route(i)->isFeedback() ? '1' : '0';
        return s;
    }

    std::unique_ptr<MIDIAliasManager> aliases;
    std::unique_ptr<MIDIRouter> router;
    CountingRouteListener listener;
};

}  // namespace

// ---- Adding ----

TEST_F(RouterTest, AddingTheSameRouteTwiceGivesOneRouteAndTheSameIndex)
{
    EXPECT_EQ(router->addRoute(in("Keys"), out("Synth")), 0);
    EXPECT_EQ(router->addRoute(in("Pads"), out("Synth")), 1);
    EXPECT_EQ(router->addRoute(in("Keys"), out("Synth")), 0);
    // Equality of aliases ignores the case of names: a route built from names is the same.
    EXPECT_EQ(router->addRouteImpl(VString("keys"), VString("SYNTH")), 0);
    EXPECT_EQ(router->getCount(), 2);
    EXPECT_EQ(route(0)->getPosition(), 0);
    EXPECT_EQ(route(1)->getPosition(), 1);
    EXPECT_TRUE(route(0)->hasProperty(MIDIRoute::requestsOpen));
}

TEST_F(RouterTest, AddingAnEqualRouteWithMergeTakesItsHiddenAndDisabledBits)
{
    ASSERT_EQ(router->addRoute(in("Keys"), out("Synth")), 0);
    route(0)->setProperty(MIDIRoute::notPersistent, 1);
    MIDIRoute* again = new MIDIRoute(in("Keys"), out("Synth"));
    again->setProperties(MIDIRoute::disabled | MIDIRoute::persistentWhenDisabled);
    EXPECT_EQ(router->addRouteImpl(again, 1), 0);
    EXPECT_EQ(router->getCount(), 1);
    EXPECT_EQ(route(0)->getProperties(),
              MIDIRoute::requestsOpen | MIDIRoute::notPersistent | MIDIRoute::disabled);
    // Without merge nothing is taken over.
    MIDIRoute* hidden = new MIDIRoute(in("Keys"), out("Synth"));
    hidden->setProperties(MIDIRoute::hidden);
    EXPECT_EQ(router->addRouteImpl(hidden, 0), 0);
    EXPECT_FALSE(route(0)->isHidden());
}

TEST_F(RouterTest, RoutesWithoutTwoTypedAliasesAreRefused)
{
    MIDIAlias* keys = in("Keys");
    MIDIAlias* gone = out("Gone");
    aliases->removeAlias(gone);
    EXPECT_EQ(router->addRoute(nullptr, out("Synth")), -1);
    EXPECT_EQ(router->addRoute(keys, nullptr), -1);
    EXPECT_EQ(router->addRoute(keys, gone), -1);
    EXPECT_EQ(router->addRouteImpl(nullptr, 0), -1);
    EXPECT_EQ(router->addRouteImpl(new MIDIRoute(keys, nullptr), 0), -1);
    // Illegal names give a route without aliases, which adding discards.
    EXPECT_EQ(router->addRouteImpl(VString("Bad\"Name"), VString("Synth")), -1);
    EXPECT_EQ(router->addRouteImpl(VString(""), VString("Synth")), -1);
    EXPECT_EQ(router->getCount(), 0);
    EXPECT_EQ(keys->getUserCount(), 0);
}

TEST_F(RouterTest, AnAddedRouteRequestsBothPortsOpenOnlyWhileEnabled)
{
    MIDIAlias* keys = in("Keys");
    MIDIAlias* synth = out("Synth");
    MIDIRoute* pending = new MIDIRoute(keys, synth);
    // Built, not added: a user of both, a requester of neither.
    EXPECT_TRUE(keys->hasUser(pending));
    EXPECT_FALSE(keys->hasRequester(pending));
    ASSERT_EQ(router->addRouteImpl(pending, 0), 0);
    for (MIDIAlias* a : {keys, synth}) {
        EXPECT_TRUE(a->hasRequester(pending));
        EXPECT_FALSE(a->hasUser(pending));
    }
    router->setRouteDisabled(0, 1);
    for (MIDIAlias* a : {keys, synth}) {
        EXPECT_FALSE(a->hasRequester(pending));
        EXPECT_TRUE(a->hasUser(pending));
    }
    router->setRouteDisabled(0, 0);
    EXPECT_TRUE(keys->hasRequester(pending));
    EXPECT_TRUE(synth->hasRequester(pending));
    // Moving the route moves its request.
    MIDIAlias* pads = in("Pads");
    EXPECT_EQ(router->modifyRoute(0, pads, synth), 0);
    EXPECT_FALSE(keys->hasRequester(pending));
    EXPECT_FALSE(keys->hasUser(pending));
    EXPECT_TRUE(pads->hasRequester(pending));
    // Detaching withdraws everything.
    EXPECT_EQ(router->removeRoute(0, 0), 1);
    EXPECT_EQ(pads->getRequesterCount() + pads->getUserCount() + synth->getRequesterCount() +
                  synth->getUserCount(),
              0);
}

// ---- Removing and blockers ----

TEST_F(RouterTest, ADetachedRouteStaysCountedUntilResetAndResetCompactsTheBlockedOnes)
{
    TestBlocker blocker;
    router->addRoute(in("A"), out("A"));
    router->addRoute(in("B"), out("B"));
    router->addRoute(in("C"), out("C"));
    route(2)->addBlocker(&blocker);
    EXPECT_EQ(router->removeRoute(0, 0), 1);
    EXPECT_EQ(router->getCount(), 3);
    EXPECT_EQ(router->getCountOfValid(), 2);
    EXPECT_FALSE(route(0)->isValid());
    EXPECT_EQ(route(0)->getProperties(), 0);
    EXPECT_EQ(router->removeRoute(0, 0), 0);  // already detached
    router->reset();
    ASSERT_EQ(router->getCount(), 1);
    EXPECT_EQ(route(0)->getSourceName(), VString("C"));
    EXPECT_EQ(route(0)->getPosition(), 0);
    EXPECT_TRUE(route(0)->isValid());
    EXPECT_FALSE(router->hasDeletable());
    EXPECT_TRUE(router->hasValid());
}

// A caller that holds a route keeps it whole through a reset that takes it out of the list:
// the project's text export and the virtual ports' loopback routes use routes this way.
TEST_F(RouterTest, ARouteHandedOutOutlivesTheResetThatTakesItOut)
{
    ASSERT_EQ(router->addRoute(in("Keys"), out("Synth")), 0);
    auto held = router->getRoute(0);
    ASSERT_NE(held, nullptr);
    router->reset();
    EXPECT_EQ(router->getCount(), 0);
    EXPECT_EQ(router->getRoute(0), nullptr);
    // Detached by the reset and out of the list, but still there to be asked.
    EXPECT_FALSE(held->isValid());
    EXPECT_EQ(held->toString(0), VString("Route #0: (null) -> (null) invalid"));
    EXPECT_EQ(in("Keys")->getRequesterCount(), 0);
    EXPECT_EQ(out("Synth")->getRequesterCount(), 0);
}

TEST_F(RouterTest, BlockersMakeARouteUndeletableUntilTheLastOneGoes)
{
    auto first = std::make_unique<TestBlocker>();
    TestBlocker second;
    ASSERT_EQ(router->addRoute(in("Keys"), out("Synth")), 0);
    EXPECT_EQ(route(0)->addBlocker(first.get()), 1);
    EXPECT_EQ(route(0)->addBlocker(first.get()), 0);
    EXPECT_EQ(route(0)->addBlocker(&second), 1);
    EXPECT_EQ(router->getCountOfDeletable(), 0);
    EXPECT_EQ(router->removeRoute(in("Keys"), out("Synth"), 0), 0);
    router->removeAll(0);
    EXPECT_TRUE(route(0)->isValid());
    // A blocker's destructor takes it off the router's routes.
    first.reset();
    EXPECT_EQ(route(0)->getBlockerCount(), 1);
    EXPECT_EQ(router->removeRoute(0, 0), 0);
    EXPECT_EQ(route(0)->removeBlocker(&second), 1);
    EXPECT_EQ(route(0)->removeBlocker(&second), 0);
    EXPECT_EQ(router->removeRoute(0, 0), 1);
}

TEST_F(RouterTest, ForcedRemovalDetachesABlockedRouteButResetKeepsIt)
{
    TestBlocker blocker;
    router->addRoute(in("Keys"), out("Synth"));
    route(0)->addBlocker(&blocker);
    EXPECT_EQ(router->removeRoute(0, 1), 1);
    router->reset();
    ASSERT_EQ(router->getCount(), 1);  // kept, detached, blocker still attached
    EXPECT_FALSE(route(0)->isValid());
    EXPECT_TRUE(route(0)->hasBlocker(&blocker));
    EXPECT_EQ(router->removeBlocker(&blocker), 1);
    router->reset();
    EXPECT_EQ(router->getCount(), 0);
}

TEST_F(RouterTest, RemovingAnAliasDetachesItsRoutesExceptBlockedOnes)
{
    TestBlocker blocker;
    MIDIAlias* keys = in("Keys");
    router->addRoute(keys, out("Synth"));
    router->addRoute(keys, out("Drums"));
    route(1)->addBlocker(&blocker);
    aliases->removeAlias(keys);
    EXPECT_EQ(router->getCount(), 2);
    EXPECT_EQ(router->getCountOfValid(), 1);
    EXPECT_FALSE(route(0)->isValid());
    EXPECT_TRUE(route(1)->isValid());
    EXPECT_EQ(route(1)->getSource(), keys);
}

// ---- Enabling and properties ----

TEST_F(RouterTest, SettingPropertiesKeepsTheFeedbackMarkOfTheRouter)
{
    MIDIAlias* a = in("A");
    MIDIAlias* b = out("B");
    router->addRoute(a, b);
    router->addRoute(b, a);
    ASSERT_EQ(marks(), "01");
    // A front end writing back the word it read without the mark must not unmark the loop.
    route(1)->setProperties(MIDIRoute::requestsOpen);
    EXPECT_TRUE(route(1)->isFeedback());
    route(0)->setProperty(MIDIRoute::feedback, 1);
    EXPECT_FALSE(route(0)->isFeedback());
    // The notification follows every call, also when nothing changed.
    const int before = listener.calls.load();
    route(0)->setProperty(MIDIRoute::hidden, 0);
    EXPECT_EQ(listener.calls.load(), before + 1);
}

TEST_F(RouterTest, PersistenceFollowsTheBits)
{
    MIDIRoute route(in("A"), out("B"));
    const struct {
        int bits;
        int persistent;
    } cases[] = {
        {0, 1},
        {MIDIRoute::notPersistent, 0},
        {MIDIRoute::notPersistent | MIDIRoute::disabled, 0},
        {MIDIRoute::persistentWhenDisabled, 0},
        {MIDIRoute::persistentWhenDisabled | MIDIRoute::disabled, 1},
        {MIDIRoute::hidden | MIDIRoute::disabled, 1},
    };
    for (const auto& c : cases) {
        route.setProperties(c.bits);
        EXPECT_EQ(route.isCurrentlyPersistent(), c.persistent) << c.bits;
    }
}

// ---- Feedback ----

namespace {

struct FeedbackCase {
    const char* name;
    // Routes added in order, as "A>B" (IN A to OUT B: the type does not matter to the search,
    // only the alias objects, so every name is a MIDI IN alias here).
    std::vector<std::string> routes;
    std::string marks;
};

}  // namespace

TEST_F(RouterTest, OnlyTheRouteThatClosesARealLoopIsMarked)
{
    const FeedbackCase cases[] = {
        {"two-way", {"A>B", "B>A"}, "01"},
        {"to itself", {"A>A"}, "1"},
        {"triangle", {"A>B", "B>C", "C>A"}, "001"},
        {"chain", {"A>B", "B>C", "C>D"}, "000"},
        {"diamond", {"A>B", "A>C", "B>D", "C>D", "D>E", "S>A"}, "000000"},
        {"diamond closed", {"A>B", "A>C", "B>D", "C>D", "D>A"}, "00001"},
        {"two loops", {"A>B", "B>A", "C>D", "D>C"}, "0101"},
        {"loop behind a diamond", {"S>A", "A>B", "A>C", "B>D", "C>D", "D>S"}, "000001"},
    };
    for (const FeedbackCase& c : cases) {
        router->clearImpl(1);
        for (const std::string& r : c.routes) {
            const std::string from = c.name + std::string(":") + r.substr(0, 1);
            const std::string to = c.name + std::string(":") + r.substr(2, 1);
            EXPECT_GE(router->addRoute(in(from.c_str()), in(to.c_str())), 0) << c.name;
        }
        EXPECT_EQ(marks(), c.marks) << c.name;
        EXPECT_EQ(router->checkForFeedbackRoutes(), 0) << c.name;  // nothing left to change
        EXPECT_EQ(router->hasFeedbackRoutes(), c.marks.find('1') != std::string::npos) << c.name;
    }
}

TEST_F(RouterTest, BreakingALoopClearsTheMarkAndClosingItAgainSetsIt)
{
    MIDIAlias* a = in("A");
    MIDIAlias* b = out("B");
    router->addRoute(a, b);
    router->addRoute(b, a);
    ASSERT_EQ(marks(), "01");
    // Disabling the first breaks the loop: the second forwards again.
    router->setRouteDisabled(0, 1);
    EXPECT_EQ(marks(), "00");
    // Enabling it closes the loop again; the route marked is the one that closes it now.
    router->setRouteDisabled(0, 0);
    EXPECT_EQ(marks(), "10");
    router->removeRoute(0, 0);
    EXPECT_EQ(marks(), "00");
}

TEST_F(RouterTest, TheFeedbackSearchReportsThePathOfTheLoop)
{
    MIDIAlias* a = in("A");
    MIDIAlias* b = in("B");
    MIDIAlias* c = in("C");
    router->addRoute(a, b);
    router->addRoute(b, c);
    MIDIRoute closing(c, a);
    MIDIAliasList path;
    path.add(out("stale"));
    EXPECT_EQ(router->isFeedbackRoute(&closing, path), 1);
    ASSERT_EQ(path.getCount(), 3);
    EXPECT_EQ(path[0], c);
    EXPECT_EQ(path[1], a);
    EXPECT_EQ(path[2], b);
    MIDIRoute open(c, in("D"));
    EXPECT_EQ(router->isFeedbackRoute(&open, path), 0);
    EXPECT_EQ(router->isFeedbackRoute(nullptr), 0);
}

TEST_F(RouterTest, ReachabilityFollowsEnabledRoutesAndStopsInLoops)
{
    MIDIAlias* a = in("A");
    MIDIAlias* b = in("B");
    MIDIAlias* c = in("C");
    MIDIAlias* d = in("D");
    router->addRoute(a, b);
    router->addRoute(b, c);
    router->addRoute(c, a);  // marked feedback, still a direct route
    EXPECT_TRUE(router->isRoutedTo(a, c));
    EXPECT_TRUE(router->isRoutedTo(c, a));   // direct, whatever its bits
    EXPECT_FALSE(router->isRoutedTo(c, b));  // only through the marked route
    EXPECT_FALSE(router->isRoutedTo(a, d));
    EXPECT_TRUE(router->isRoutedTo(d, d));
    EXPECT_FALSE(router->isRoutedTo(nullptr, d));
    EXPECT_TRUE(a->isRoutedTo(c));
    router->setRouteDisabled(1, 1);
    EXPECT_FALSE(router->isRoutedTo(a, c));
    // Inside an update the marks may lag: a loop that is not marked yet must not hang the walk.
    router->beginUpdate();
    router->setRouteDisabled(1, 0);
    router->addRoute(a, c);
    router->addRoute(c, b);
    EXPECT_FALSE(router->isRoutedTo(a, d));
    router->endUpdate();
    EXPECT_TRUE(router->isAliasUsed(c));
    EXPECT_FALSE(router->isAliasUsed(d));
}

// ---- Batching ----

TEST_F(RouterTest, AnUpdateBatchesChangesIntoOneNotificationAndOneFeedbackCheck)
{
    std::vector<int> order;
    CountingRouteListener first(&order, 1), second(&order, 2);
    router->addListener(&first);
    router->addListener(&second);
    router->addListener(&first);  // once only
    MIDIAlias* a = in("A");
    MIDIAlias* b = in("B");
    MIDIAlias* c = in("C");
    router->beginUpdate();
    router->beginUpdate();
    router->addRoute(a, b);
    router->addRoute(b, c);
    router->addRoute(c, a);
    router->endUpdate();
    EXPECT_EQ(first.calls.load(), 0);
    router->endUpdate();
    EXPECT_EQ(first.calls.load(), 1);
    EXPECT_EQ(second.calls.load(), 1);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));  // the last registered first
    EXPECT_EQ(marks(), "001");
    // A detach inside an update runs its feedback check at the end of it.
    router->beginUpdate();
    router->removeRoute(0, 0);
    EXPECT_EQ(marks(), "001");
    router->endUpdate();
    EXPECT_EQ(marks(), "000");
    EXPECT_EQ(first.calls.load(), 2);
    router->endUpdate();  // unbalanced: nothing
    EXPECT_EQ(router->getUpdateDepth(), 0);
    router->removeListener(&first);
    router->removeListener(&second);
    router->addRoute(a, c);
    EXPECT_EQ(first.calls.load(), 2);
}

TEST_F(RouterTest, AListenerMayOpenAndCloseAnUpdateInsideItsCallback)
{
    struct Nested : MIDIRouter::Listener {
        MIDIRouter* router = nullptr;
        int calls = 0;
        void onMIDIRouteListChanged() override
        {
            if (++calls > 1)
                return;
            router->beginUpdate();
            router->fireRouterChangeEvent(0);
            router->endUpdate();
        }
    } nested;
    nested.router = router.get();
    router->addListener(&nested);
    router->addRoute(in("A"), out("B"));
    EXPECT_EQ(nested.calls, 2);
    router->removeListener(&nested);
}

// ---- Thru targets and text ----

TEST_F(RouterTest, ThruTargetsAreTheEnabledNonFeedbackDestinationsOfOnePort)
{
    MIDIAlias* keys = in("Keys");
    MIDIAlias* keysToo = in("Keys too");  // another alias of the same port
    MIDIAlias* synth = out("Synth");
    MIDIAlias* drums = out("Drums");
    MIDIAlias* synthOut = out("Keys");    // an output with the same port index
    keys->setMidiManagerDev(3, 1);
    keysToo->setMidiManagerDev(3, 1);
    synthOut->setMidiManagerDev(3, 1);
    router->addRoute(keys, synth);
    router->addRoute(keysToo, synth);  // no duplicate
    router->addRoute(keys, drums);
    router->addRoute(synthOut, drums);
    router->addRoute(keysToo, out("Off"));
    router->setRouteDisabled(4, 1);
    MIDIAliasList list;
    router->getDestinationAliasesBySourceMidiManagerID(3, 1, list);
    ASSERT_EQ(list.getCount(), 2);
    EXPECT_EQ(list[0], synth);
    EXPECT_EQ(list[1], drums);
    router->getDestinationAliasesBySourceMidiManagerID(3, 0, list);
    ASSERT_EQ(list.getCount(), 1);
    EXPECT_EQ(list[0], drums);
    router->getDestinationAliasesBySourceMidiManagerID(-1, 1, list);
    EXPECT_EQ(list.getCount(), 0);
    // A feedback route is no thru target.
    synth->setMidiManagerDev(4, 1);
    router->addRoute(synth, keys);
    ASSERT_TRUE(route(5)->isFeedback());
    router->getDestinationAliasesBySourceMidiManagerID(4, 0, list);
    EXPECT_EQ(list.getCount(), 0);
}

TEST_F(RouterTest, TextNamesIndexAliasesAndBits)
{
    TestBlocker blocker;
    MIDIAlias* keys = in("Keys");
    MIDIAlias* synth = out("Synth");
    MIDIRoute pending(keys, synth);
    EXPECT_STREQ(pending.toString(-1).c_str(), "Route (pending): IN 'Keys' -> OUT 'Synth'");
    MIDIRoute half(keys, nullptr);
    EXPECT_EQ(half.toString(7), VString("Route #7: IN 'Keys' -> (null) invalid"));
    router->addRoute(out("X"), in("Y"));
    router->addRoute(keys, synth);
    router->addRoute(synth, keys);
    route(1)->setProperties(MIDIRoute::disabled | MIDIRoute::hidden);
    route(1)->addBlocker(&blocker);
    EXPECT_EQ(route(1)->toString(-1),
              VString("Route #1: IN 'Keys' -> OUT 'Synth' disabled hidden undeletable"));
    EXPECT_EQ(route(1)->toString(1), VString("Route #1: IN 'Keys' -> OUT 'Synth' disabled hidden "
                                             "undeletable"));
    route(1)->removeBlocker(&blocker);
    // Enabled again, the first route of the loop in list order is the one marked.
    route(1)->setProperties(MIDIRoute::requestsOpen);
    EXPECT_STREQ(route(1)->toString(3).c_str(), "Route #3: IN 'Keys' -> OUT 'Synth' FEEDBACK");
    MIDIAlias* x = out("X");
    aliases->removeAlias(x);
    MIDIRoute removed(out("Z"), x);
    EXPECT_STREQ(removed.toString(0).c_str(), "Route #0: OUT 'Z' -> INVALID 'X'");
}

TEST_F(RouterTest, RoutesCompareByAliasesAndInvalidOnesByPosition)
{
    MIDIRoute a(in("A"), out("B"));
    MIDIRoute sameNames(in("a"), out("b"));
    MIDIRoute later(in("B"), out("A"));
    MIDIRoute detached(static_cast<MIDIAlias*>(nullptr), nullptr);
    EXPECT_TRUE(a == sameNames);
    EXPECT_TRUE(a < later);
    EXPECT_TRUE(later >= a);
    EXPECT_TRUE(a != later);
    EXPECT_TRUE(detached == MIDIRoute(nullptr, out("B")));  // both at position -1
    router->addRoute(in("B"), out("A"));
    EXPECT_EQ(router->indexOf(&later), 0);
    EXPECT_FALSE(router->exists(&a));
}

TEST_F(RouterTest, ModifyingARoute)
{
    MIDIAlias* keys = in("Keys");
    MIDIAlias* pads = in("Pads");
    MIDIAlias* synth = out("Synth");
    // Without a route it adds one.
    EXPECT_EQ(router->modifyRoute(static_cast<MIDIRoute*>(nullptr), keys, synth), 0);
    EXPECT_EQ(router->modifyRoute(99, pads, synth), 1);
    EXPECT_EQ(router->modifyRoute(99, nullptr, synth), -1);
    // Unchanged: its own position.
    EXPECT_EQ(router->modifyRoute(1, pads, synth), 1);
    // Onto a connection that exists: the modified route goes, the other index comes back.
    EXPECT_EQ(router->modifyRoute(1, keys, synth), 0);
    EXPECT_FALSE(route(1)->isValid());
    EXPECT_EQ(router->getCountOfValid(), 1);
    // Otherwise the route changes in place and the loop check runs.
    router->addRoute(synth, pads);
    EXPECT_EQ(router->modifyRoute(2, synth, keys), 2);
    EXPECT_EQ(route(2)->getDestination(), keys);
    // The change closed a loop: the check marks one route of it (the first in list order).
    EXPECT_EQ(marks(), "100");
}

// ---- Persistence ----

TEST_F(RouterTest, PlainRoutesSaveInTheOldFormAndLoadBack)
{
    router->addRoute(in("Keys"), out("Synth"));
    router->addRoute(in("Pads"), out("Drums"));
    router->addRoute(in("Temp"), out("Drums"));
    route(2)->setProperty(MIDIRoute::notPersistent, 1);
    router->addRoute(in("Gone"), out("Drums"));
    router->removeRoute(3, 0);
    VIniFile ini;
    ini.setString(Tr::SECTION_ROUTER, "Routes", "<MIDIRoutes/>");
    ini.setString(Tr::SECTION_ROUTER, "In2", "Old");
    ini.setString(Tr::SECTION_ROUTER, "Out2", "Old");
    router->saveToIni(ini);
    EXPECT_EQ(ini.getString(Tr::SECTION_ROUTER, "In0", ""), VString("Keys"));
    EXPECT_EQ(ini.getString(Tr::SECTION_ROUTER, "Out0", ""), VString("Synth"));
    EXPECT_EQ(ini.getString(Tr::SECTION_ROUTER, "In1", ""), VString("Pads"));
    EXPECT_EQ(ini.getString(Tr::SECTION_ROUTER, "Out1", ""), VString("Drums"));
    EXPECT_FALSE(ini.hasValue(Tr::SECTION_ROUTER, "In2"));
    EXPECT_FALSE(ini.hasValue(Tr::SECTION_ROUTER, "Out2"));
    EXPECT_FALSE(ini.hasValue(Tr::SECTION_ROUTER, "Routes"));

    TestBlocker blocker;
    router->clearImpl(1);
    router->addRoute(in("Loop in"), out("Loop out"));
    route(0)->addBlocker(&blocker);
    router->addRoute(in("Mine"), out("Mine"));
    router->loadFromIni(ini);
    // The blocked route stays; the user's own route was replaced by the file's.
    EXPECT_EQ(router->getCountOfValid(), 3);
    EXPECT_TRUE(route(0)->isValid());
    EXPECT_FALSE(route(1)->isValid());
    EXPECT_EQ(route(2)->toString(-1), VString("Route #2: IN 'Keys' -> OUT 'Synth'"));
    EXPECT_EQ(route(3)->toString(-1), VString("Route #3: IN 'Pads' -> OUT 'Drums'"));
    route(0)->removeBlocker(&blocker);
}

TEST_F(RouterTest, OldFormReadingStopsAtTheFirstIncompleteEntry)
{
    VIniFile ini;
    ini.setString(Tr::SECTION_ROUTER, "In0", "A");
    ini.setString(Tr::SECTION_ROUTER, "Out0", "B");
    ini.setString(Tr::SECTION_ROUTER, "In1", "C");
    ini.setString(Tr::SECTION_ROUTER, "Out1", "");
    ini.setString(Tr::SECTION_ROUTER, "In2", "D");
    ini.setString(Tr::SECTION_ROUTER, "Out2", "E");
    router->loadFromIni(ini);
    EXPECT_EQ(router->getCount(), 1);
    EXPECT_EQ(MIDIRoute::createFromIni(ini, 1), nullptr);
    EXPECT_EQ(MIDIRoute::createFromIni(ini, 3), nullptr);
}

TEST_F(RouterTest, AnyRouteThatTheOldFormCannotHoldSwitchesTheSectionToXml)
{
    const struct {
        const char* name;
        int outSource;
        int inDestination;
        int bits;
    } cases[] = {
        {"disabled", 0, 0, MIDIRoute::disabled},
        {"hidden", 0, 0, MIDIRoute::hidden},
        {"OUT source", 1, 0, 0},
        {"IN destination", 0, 1, 0},
    };
    for (const auto& c : cases) {
        router->clearImpl(1);
        router->addRoute(in("Keys"), out("Synth"));
        MIDIAlias* source = c.outSource ? out("Special") : in("Special");
        MIDIAlias* destination = c.inDestination ? in("Target") : out("Target");
        ASSERT_EQ(router->addRoute(source, destination), 1);
        route(1)->setProperties(MIDIRoute::requestsOpen | c.bits);
        VIniFile ini;
        ini.setString(Tr::SECTION_ROUTER, "In0", "Stale");
        ini.setString(Tr::SECTION_ROUTER, "Out0", "Stale");
        router->saveToIni(ini);
        EXPECT_FALSE(ini.hasValue(Tr::SECTION_ROUTER, "In0")) << c.name;
        EXPECT_FALSE(ini.hasValue(Tr::SECTION_ROUTER, "Out0")) << c.name;
        const VString xml = ini.getString(Tr::SECTION_ROUTER, "Routes", "");
        EXPECT_TRUE(xml.startsWith("<MIDIRoutes>")) << xml.c_str();
        EXPECT_FALSE(xml.contains("\n")) << c.name;
        EXPECT_FALSE(xml.contains("Device")) << c.name;

        // Loaded into an empty router: the same routes and bits.
        router->clearImpl(1);
        router->loadFromIni(ini);
        ASSERT_EQ(router->getCount(), 2) << c.name;
        EXPECT_EQ(route(0)->getSource(), in("Keys")) << c.name;
        EXPECT_EQ(route(0)->getDestination(), out("Synth")) << c.name;
        EXPECT_EQ(route(1)->getSource(), source) << c.name;
        EXPECT_EQ(route(1)->getDestination(), destination) << c.name;
        EXPECT_EQ(route(1)->getProperties() & ~MIDIRoute::requestsOpen, c.bits) << c.name;
    }
}

TEST_F(RouterTest, TheXmlFormReadsBooleansLikeTheWriterAndReportsBrokenRoutes)
{
    const char* text =
        "<MIDIRoutes>"
        "<Route Disabled=\"true\" Hidden=\"1\"><From Name=\"Keys\" Type=\"in\"/>"
        "<To Name=\"Synth\" Type=\"out\" Device=\"Port A\"/></Route>"
        "<Route><From Name=\"Lonely\" Type=\"in\"/></Route>"
        "<Other/>"
        "</MIDIRoutes>";
    Vesk::XmlDocument document;
    document.setInputText(text);
    std::unique_ptr<Vesk::VXmlElement> root(document.getDocumentElement(false));
    ASSERT_NE(root, nullptr);
    MessageLog log;
    EXPECT_EQ(router->xmlLoad(root.get(), &log), 1);
    EXPECT_EQ(router->xmlLoad(nullptr, &log), 0);
    ASSERT_EQ(router->getCount(), 1);
    EXPECT_EQ(route(0)->getProperties(),
              MIDIRoute::disabled | MIDIRoute::hidden | MIDIRoute::requestsOpen);
    EXPECT_EQ(out("Synth")->getDevice(), VString("Port A"));
    EXPECT_EQ(log.texts, (std::vector<std::string>{"invalid route definition."}));
}

TEST_F(RouterTest, AnXmlValueWithAnotherRootAddsNothing)
{
    const char* values[] = {
        "<Routes><Route><From Name=\"A\" Type=\"in\"/><To Name=\"B\" Type=\"out\"/></Route></Routes>",
        "not xml at all",
        "",
    };
    for (const char* value : values) {
        VIniFile ini;
        ini.setString(Tr::SECTION_ROUTER, "Routes", value);
        router->loadFromIni(ini);
        EXPECT_EQ(router->getCount(), 0) << value;
    }
    // The lower-case root is accepted (the tag is compared ignoring case).
    VIniFile ini;
    ini.setString(Tr::SECTION_ROUTER, "Routes",
                  "<midiroutes><Route><From Name=\"A\" Type=\"in\"/><To Name=\"B\" "
                  "Type=\"out\"/></Route></midiroutes>");
    router->loadFromIni(ini);
    EXPECT_EQ(router->getCount(), 1);
}

TEST_F(RouterTest, XmlSaveWritesPersistentRoutesUnderTheGivenTag)
{
    Vesk::VXmlElement parent(VString("Project"));
    Vesk::VXmlElement* out = nullptr;
    EXPECT_EQ(router->xmlSave(&parent, "Routes", out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(router->xmlSaveRouteList("Routes"), nullptr);
    router->addRoute(in("Keys"), this->out("Synth"));
    router->addRoute(in("Temp"), this->out("Synth"));
    route(1)->setProperty(MIDIRoute::persistentWhenDisabled, 1);
    EXPECT_EQ(router->xmlSave(&parent, "Routes", out), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getNumChildElements(), 1);
    route(1)->setProperty(MIDIRoute::disabled, 1);
    std::unique_ptr<Vesk::VXmlElement> list(router->xmlSaveRouteList("Routes"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getNumChildElements(), 2);
    Vesk::VXmlElement* found = nullptr;
    router->clearImpl(1);
    EXPECT_EQ(router->xmlLoad(&parent, "Routes", nullptr, found), 1);
    EXPECT_EQ(found, out);
    EXPECT_EQ(router->getCount(), 1);
}

// Names in project files name aliases and nothing else: a name that looks like a path creates
// an alias of that name, and no file is read or made.
TEST_F(RouterTest, NamesFromFilesOnlyEverNameAliases)
{
    char folder[] = "/tmp/qx_router_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string existing = std::string(folder) + "/routes.txt";
    const std::string missing = std::string(folder) + "/new.txt";
    std::ofstream(existing) << "<MIDIRoutes/>";
    VIniFile ini;
    ini.setString(Tr::SECTION_ROUTER, "In0", existing.c_str());
    ini.setString(Tr::SECTION_ROUTER, "Out0", missing.c_str());
    router->loadFromIni(ini);
    ASSERT_EQ(router->getCount(), 1);
    EXPECT_EQ(route(0)->getSourceName(), VString(existing.c_str()));
    EXPECT_EQ(route(0)->getDestinationName(), VString(missing.c_str()));
    EXPECT_EQ(route(0)->getSource()->getDevice(), VString());
    router->saveToIni(ini);
    EXPECT_FALSE(std::filesystem::exists(missing));
    std::filesystem::remove_all(folder);
}

// The shutdown registry deletes the last registered first: the router, made by the MIDI
// manager, must go before the alias manager whose aliases its routes hold.
TEST(RouterLifecycle, ShutdownDeletesTheRouterBeforeTheAliasesItsRoutesHold)
{
    inFreshProcess([] {
        MidiManager* manager = MidiManager::instance();
        ASSERT_TRUE(MIDIRouter::isInstanceAllocated());
        MIDIAliasManager* aliases = MIDIAliasManager::instance();
        MIDIRouter* router = MIDIRouter::instance();
        router->addRoute(aliases->getAliasByName("Keys", Tr::aliasTypeMidiIn, 1),
                         aliases->getAliasByName("Synth", Tr::aliasTypeMidiOut, 1));
        ASSERT_EQ(router->getCountOfValid(), 1);
        (void)manager;
        Vesk::VeskSystem::shutdown();
        EXPECT_FALSE(MIDIRouter::isInstanceAllocated());
        EXPECT_FALSE(MIDIAliasManager::isInstanceAllocated());
        EXPECT_FALSE(MidiManager::IsInstanceAllocated());
    });
}

// ---- Thru end to end through the MIDI manager ----

namespace {

// A router made by the running MIDI manager, which listens to it; deleted after the test so
// that no route outlives the aliases it holds.
class RouterThruTest : public ::testing::Test {
protected:
    void SetUp() override { dropSingletons(); }
    void TearDown() override
    {
        if (MIDIRouter::isInstanceAllocated())
            delete MIDIRouter::instance();
    }
};

}  // namespace

TEST_F(RouterThruTest, AMessageAtARoutedInputReachesTheRoutedOutput)
{
    InternalPair source("Route source");
    InternalPair target("Route target");
    MIDIRouter* router = MIDIRouter::instance();
    ASSERT_GE(source.inIndex, 0);
    ASSERT_GE(target.outIndex, 0);
    // The route alone opens both ports: it requests them.
    ASSERT_EQ(router->addRoute(source.inAlias(), target.outAlias()), 0);
    ASSERT_TRUE(eventually([&] {
        return source.manager->isDeviceOpen(source.inAlias()) &&
               source.manager->isDeviceOpen(target.outAlias());
    }));
    source.push("90 3C 7F");
    ASSERT_TRUE(eventually([&] { return target.received.texts().size() == 1; }));
    EXPECT_EQ(target.received.texts()[0], "90 3C 7F");
    // Disabled, it forwards nothing.
    router->setRouteDisabled(0, 1);
    source.push("80 3C 00");
    // Re-enabled (the ports may need to open again), the next message passes.
    router->setRouteDisabled(0, 0);
    ASSERT_TRUE(eventually([&] { return source.manager->isDeviceOpen(source.inAlias()); }));
    source.push("90 40 7F");
    ASSERT_TRUE(eventually([&] { return target.received.texts().size() >= 2; }));
    EXPECT_EQ(target.received.texts(), (std::vector<std::string>{"90 3C 7F", "90 40 7F"}));
}

TEST_F(RouterThruTest, RoutesChainAndAFeedbackRouteForwardsNothing)
{
    InternalPair a("Chain A");
    InternalPair b("Chain B");
    MIDIRouter* router = MIDIRouter::instance();
    // What is sent to output A goes on to output B; B's sends come back to A: a loop.
    router->addRoute(a.outAlias(), b.outAlias());
    router->addRoute(b.outAlias(), a.outAlias());
    ASSERT_TRUE(router->getRoute(1)->isFeedback());
    ASSERT_TRUE(eventually([&] {
        return a.manager->isDeviceOpen(a.outAlias()) && a.manager->isDeviceOpen(b.outAlias());
    }));
    EXPECT_EQ(sendHex(a.manager, a.outAlias(), "B0 07 64"), 1);
    EXPECT_EQ(a.received.texts(), (std::vector<std::string>{"B0 07 64"}));
    EXPECT_EQ(b.received.texts(), (std::vector<std::string>{"B0 07 64"}));
    // Sent to B, it stays there: the route back is the one that closes the loop.
    EXPECT_EQ(sendHex(a.manager, b.outAlias(), "B0 07 00"), 1);
    EXPECT_EQ(a.received.texts().size(), 1u);
    EXPECT_EQ(b.received.texts().size(), 2u);
}

// ---- Threads ----

namespace {

using MidiRouterThreads = RouterThruTest;

}  // namespace

// Editors add, disable, move, remove and reset routes while messages flow through the manager
// and other threads ask the router questions; afterwards a plain route carries again.
TEST_F(MidiRouterThreads, RoutesChangeWhileMessagesFlowAndReadersWalk)
{
    InternalPair source("Threads source");
    InternalPair target("Threads target");
    InternalPair other("Threads other");
    MIDIRouter* router = MIDIRouter::instance();
    MIDIAlias* in = source.inAlias();
    MIDIAlias* toTarget = target.outAlias();
    MIDIAlias* toOther = other.outAlias();
    ASSERT_NE(in, nullptr);
    ASSERT_NE(toTarget, nullptr);
    ASSERT_NE(toOther, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<long> pushed{0};
    std::atomic<long> questions{0};
    std::atomic<long> walks{0};

    std::thread sender([&] {
        while (!stop.load()) {
            source.push("90 3C 7F");
            pushed.fetch_add(1);
        }
    });
    std::thread reader([&] {
        MIDIAliasList list;
        while (!stop.load()) {
            router->getDestinationAliasesBySourceMidiManagerID(source.inIndex, 1, list);
            questions.fetch_add(router->isRoutedTo(in, toOther) + router->hasFeedbackRoutes() +
                                router->getCountOfValid() + list.getCount());
            walks.fetch_add(1);
        }
    });
    auto editor = [&](int seed) {
        for (int round = 0; round < 60; ++round) {
            const int i = router->addRoute(in, (round + seed) % 2 ? toTarget : toOther);
            router->setRouteDisabled(i, round % 3 == 0);
            router->addRoute(toOther, toTarget);
            router->addRoute(toTarget, toOther);
            router->modifyRoute(i, in, toOther);
            if (round % 5 == seed)
                router->reset();
            else
                router->removeRoute(i, 0);
        }
    };
    // The edits start once messages flow and the reader walks.
    EXPECT_TRUE(eventually([&] { return pushed.load() > 0 && walks.load() > 0; }));
    std::thread editorA(editor, 0);
    std::thread editorB(editor, 1);
    editorA.join();
    editorB.join();
    stop.store(true);
    sender.join();
    reader.join();

    // Whatever the editors left: clear it and check that one plain route works again and that
    // the registrations of the two editors ended up matching the routes.
    router->removeAll(1);
    router->reset();
    EXPECT_EQ(router->getCount(), 0);
    for (MIDIAlias* a : {in, toTarget, toOther})
        EXPECT_EQ(a->getRequesterCount(), 0) << a->getName().c_str();
    target.received.clear();
    ASSERT_EQ(router->addRoute(in, toTarget), 0);
    ASSERT_TRUE(eventually([&] {
        return source.manager->isDeviceOpen(in) && source.manager->isDeviceOpen(toTarget);
    }));
    source.push("90 3C 7F");
    ASSERT_TRUE(eventually([&] { return !target.received.texts().empty(); }));
}

// One thread looks a route up and reads it the way the project's text export does, while
// another resets the router: the route stays whole for as long as the reader holds it.
TEST_F(MidiRouterThreads, ARouteHandedOutSurvivesAResetOnAnotherThread)
{
    MIDIRouter* router = MIDIRouter::instance();
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    MIDIAlias* from = aliases->getAliasByName("Held in", Tr::aliasTypeMidiIn, 1);
    MIDIAlias* to = aliases->getAliasByName("Held out", Tr::aliasTypeMidiOut, 1);
    std::atomic<bool> stop{false};
    std::atomic<long> resets{0};
    std::thread resetter([&] {
        while (!stop.load()) {
            router->reset();
            resets.fetch_add(1);
        }
    });
    ASSERT_TRUE(eventually([&] { return resets.load() > 0; }));
    long held = 0;
    long wrong = 0;
    for (int round = 0; round < 2000; ++round) {
        router->addRoute(from, to);
        auto route = router->getRoute(0);
        if (!route)
            continue;
        ++held;
        for (int k = 0; k < 10; ++k) {
            const VString text = route->toString(1);
            if (!text.startsWith("Route #1: "))
                ++wrong;
        }
    }
    stop.store(true);
    resetter.join();
    EXPECT_GT(held, 0);
    EXPECT_EQ(wrong, 0);
    router->reset();
    EXPECT_EQ(router->getCount(), 0);
    EXPECT_EQ(from->getRequesterCount() + from->getUserCount(), 0);
    EXPECT_EQ(to->getRequesterCount() + to->getUserCount(), 0);
}

// Two threads switch one route on and off at once: the route's requests always end up as its
// last state says, never stuck on a state that another thread had already replaced.
TEST_F(MidiRouterThreads, ConcurrentEnableAndDisableLeaveRequestsMatchingTheBits)
{
    InternalPair pair("Toggle");
    MIDIRouter* router = MIDIRouter::instance();
    MIDIAlias* in = pair.inAlias();
    MIDIAlias* out = pair.outAlias();
    ASSERT_EQ(router->addRoute(in, out), 0);
    const std::shared_ptr<MIDIRoute> route = router->getRoute(0);
    auto toggler = [&](int start) {
        for (int i = 0; i < 300; ++i)
            route->setProperty(MIDIRoute::disabled, (i + start) % 2);
    };
    std::thread a(toggler, 0);
    std::thread b(toggler, 1);
    a.join();
    b.join();
    const int last = route->isDisabled();
    EXPECT_EQ(in->hasRequester(route.get()), !last);
    EXPECT_EQ(in->hasUser(route.get()), last);
    EXPECT_EQ(out->hasRequester(route.get()), !last);
    EXPECT_EQ(out->hasUser(route.get()), last);
    for (int disabled : {1, 0}) {
        route->setProperty(MIDIRoute::disabled, disabled);
        EXPECT_EQ(in->hasRequester(route.get()), !disabled);
        EXPECT_EQ(in->hasUser(route.get()), disabled);
        EXPECT_EQ(out->hasRequester(route.get()), !disabled);
        EXPECT_EQ(out->hasUser(route.get()), disabled);
    }
}

// Two threads change different bits of one route at once: neither change is lost.
TEST_F(MidiRouterThreads, ChangesOfDifferentBitsFromTwoThreadsAreAllKept)
{
    MIDIRouter* router = MIDIRouter::instance();
    MIDIAliasManager* aliases = MIDIAliasManager::instance();
    ASSERT_EQ(router->addRoute(aliases->getAliasByName("Bits in", Tr::aliasTypeMidiIn, 1),
                               aliases->getAliasByName("Bits out", Tr::aliasTypeMidiOut, 1)),
              0);
    const std::shared_ptr<MIDIRoute> route = router->getRoute(0);
    auto toggler = [route](int bit) {
        for (int i = 0; i < 2000; ++i)
            route->setProperty(bit, i % 2);
        route->setProperty(bit, 1);
    };
    std::thread a(toggler, MIDIRoute::hidden);
    std::thread b(toggler, MIDIRoute::notPersistent);
    a.join();
    b.join();
    EXPECT_EQ(route->getProperties(),
              MIDIRoute::requestsOpen | MIDIRoute::hidden | MIDIRoute::notPersistent);
}
