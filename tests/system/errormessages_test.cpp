#include "system/errormessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/vstringlist.h"
#include "system/autodelete.h"
#include "system/vclasses.h"
#include "tests/support/eventually.h"
#include "tests/support/fresh_process.h"

using namespace Vesk;
using qxtest::eventually;

namespace {

// Records what it receives; may be called from several threads.
class Recorder : public ErrorMessageCallback {
public:
    void onMessage(ErrorMessageType type, const VString& text) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_messages.emplace_back(type, text.c_str());
    }
    std::vector<std::pair<int, std::string>> messages() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_messages;
};

using Messages = std::vector<std::pair<int, std::string>>;

// Registers a listener for one test and takes it out again, whatever the test does.
class Listening {
public:
    explicit Listening(ErrorMessageCallback* listener) : m_listener(listener) {
        ErrorMessages::addListener(listener);
    }
    ~Listening() { ErrorMessages::removeListener(m_listener); }

private:
    ErrorMessageCallback* m_listener;
};

}  // namespace

TEST(ErrorMessageType, NamesTheFourTypesAndNothingElse) {
    const std::vector<std::pair<int, const char*>> cases = {
        {0, "error"}, {1, "warning"}, {2, "info"}, {3, "debug"}, {7, ""}, {-1, ""}};
    for (const auto& [type, name] : cases)
        EXPECT_STREQ(errorMessageType2string(type).c_str(), name) << type;
}

// ---------------------------------------------------------------------------------------------
// ErrorMessageCollector

TEST(ErrorMessageCollector, KeepsEachMessageAsOnePrefixedLine) {
    ErrorMessageCollector collector;
    collector.error("x");
    collector.warning("y");
    EXPECT_TRUE(collector.hasErrors());
    EXPECT_EQ(collector.getErrors().getCount(), 2);
    EXPECT_STREQ(collector.getText().c_str(), "ERROR: x\nWARNING: y\n");
}

TEST(ErrorMessageCollector, PrefixesEveryTypeAndFormatsEveryForm) {
    ErrorMessageCollector collector;
    collector.info("i");
    collector.debug("d");
    collector.errors("e%d", 1);
    collector.warnings(VString("w%s"), "2");
    collector.infos("i%c", '3');
    collector.debugs(VString("d%02d"), 4);
    collector.onMessage(9, "other");
    EXPECT_STREQ(collector.getText().c_str(),
                 "INFO: i\nDEBUG: d\nERROR: e1\nWARNING: w2\nINFO: i3\nDEBUG: d04\nother\n");
}

TEST(ErrorMessageCollector, WarningsAloneCountAsErrors) {
    ErrorMessageCollector collector;
    collector.warning("only a warning");
    EXPECT_TRUE(collector.hasErrors());
}

TEST(ErrorMessageCollector, EmptyCollectorHasNoTextAndNoErrors) {
    ErrorMessageCollector collector;
    EXPECT_FALSE(collector.hasErrors());
    EXPECT_STREQ(collector.getText().c_str(), "");
    EXPECT_EQ(collector.getErrors().getCount(), 0);
    EXPECT_FALSE(collector.hasErrors());
}

TEST(ErrorMessageCollector, ResetEmptiesItForTheNextUse) {
    ErrorMessageCollector collector;
    collector.error("first use");
    collector.reset();
    EXPECT_FALSE(collector.hasErrors());
    EXPECT_STREQ(collector.getText().c_str(), "");
    collector.error("second use");
    EXPECT_STREQ(collector.getText().c_str(), "ERROR: second use\n");
}

// ---------------------------------------------------------------------------------------------
// ErrorMessages

TEST(ErrorMessages, DeliversToEveryListenerInRegistrationOrder) {
    std::vector<std::string> order;
    struct Named : ErrorMessageCallback {
        Named(std::vector<std::string>& order, const char* name) : order(order), name(name) {}
        void onMessage(ErrorMessageType, const VString& text) override {
            order.push_back(std::string(name) + ":" + text.c_str());
        }
        std::vector<std::string>& order;
        const char* name;
    };
    Named first(order, "first");
    Named second(order, "second");
    Listening one(&first);
    Listening two(&second);
    ErrorMessages::error("m");
    EXPECT_EQ(order, (std::vector<std::string>{"first:m", "second:m"}));
}

TEST(ErrorMessages, EveryFormReachesListenersWithItsType) {
    Recorder recorder;
    Listening listening(&recorder);
    ErrorMessages::message(9, "raw");
    ErrorMessages::error("e");
    ErrorMessages::warning("w");
    ErrorMessages::info("i");
    ErrorMessages::debug("d");
    ErrorMessages::errors("e%d", 1);
    ErrorMessages::warnings(VString("w%d"), 2);
    ErrorMessages::infos("i%d", 3);
    ErrorMessages::debugs(VString("d%d"), 4);
    const Messages expected = {{9, "raw"}, {0, "e"},  {1, "w"},  {2, "i"}, {3, "d"},
                               {0, "e1"},  {1, "w2"}, {2, "i3"}, {3, "d4"}};
    EXPECT_EQ(recorder.messages(), expected);
}

TEST(ErrorMessages, ListenerAddedTwiceHearsEachMessageOnce) {
    Recorder recorder;
    Listening listening(&recorder);
    ErrorMessages::addListener(&recorder);
    ErrorMessages::error("once");
    EXPECT_EQ(recorder.messages(), (Messages{{0, "once"}}));
}

TEST(ErrorMessages, RemovedListenerHearsNothingMore) {
    Recorder stays;
    Recorder leaves;
    Listening listening(&stays);
    ErrorMessages::addListener(&leaves);
    ErrorMessages::removeListener(&leaves);
    ErrorMessages::removeListener(&leaves);  // not registered: nothing happens
    ErrorMessages::error("after");
    EXPECT_TRUE(leaves.messages().empty());
    EXPECT_EQ(stays.messages(), (Messages{{0, "after"}}));
}

TEST(ErrorMessages, ListenerMaySendAMessageFromInsideItsDelivery) {
    Recorder recorder;
    struct Forwarder : ErrorMessageCallback {
        void onMessage(ErrorMessageType type, const VString& text) override {
            if (type == EMT_ERROR)
                ErrorMessages::info("seen " + text);
        }
    } forwarder;
    Listening first(&forwarder);
    Listening second(&recorder);
    ErrorMessages::error("x");
    EXPECT_EQ(recorder.messages(), (Messages{{2, "seen x"}, {0, "x"}}));
}

TEST(ErrorMessages, ShutdownDropsTheListenersAndALaterListenerStartsAfresh) {
    // In a fresh process: the shutdown drops the listeners of the whole process.
    qxtest::inFreshProcess([] {
        Recorder dropped;
        ErrorMessages::addListener(&dropped);
        VeskSystem::shutdown();  // nothing registered: still drops the listener list
        ErrorMessages::error("lost");
        Recorder later;
        ErrorMessages::addListener(&later);
        ErrorMessages::error("heard");
        ErrorMessages::removeListener(&later);
        EXPECT_TRUE(dropped.messages().empty());
        EXPECT_EQ(later.messages(), (Messages{{0, "heard"}}));
    });
}

TEST(ErrorMessagesThreads, SendersOnManyThreadsWhileListenersComeAndGo) {
    struct Counter : ErrorMessageCallback {
        void onMessage(ErrorMessageType, const VString&) override { count.fetch_add(1); }
        std::atomic<int> count{0};
    } steady;
    Listening listening(&steady);
    constexpr int Senders = 4;
    constexpr int Messages = 2000;
    std::atomic<bool> sending{true};
    std::thread churn([&] {
        while (sending.load()) {
            Counter passing;
            ErrorMessages::addListener(&passing);
            ErrorMessages::removeListener(&passing);
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < Senders; ++s) {
        senders.emplace_back([] {
            for (int i = 0; i < Messages; ++i)
                ErrorMessages::errors("message %d", i);
        });
    }
    for (auto& t : senders)
        t.join();
    sending.store(false);
    churn.join();
    EXPECT_EQ(steady.count.load(), Senders * Messages);
}

TEST(ErrorMessagesThreads, RemoveListenerWaitsForADeliveryUnderWayElsewhere) {
    struct Blocking : ErrorMessageCallback {
        void onMessage(ErrorMessageType, const VString&) override {
            inside.store(true);
            while (!release.load())
                sleepMillis(1);
            calls.fetch_add(1);
        }
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
        std::atomic<int> calls{0};
    } listener;
    ErrorMessages::addListener(&listener);
    std::thread sender([] { ErrorMessages::error("slow"); });
    ASSERT_TRUE(eventually([&] { return listener.inside.load(); }));

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        ErrorMessages::removeListener(&listener);
        removed.store(true);
    });
    EXPECT_FALSE(eventually([&] { return removed.load(); }, 100));
    listener.release.store(true);
    EXPECT_TRUE(eventually([&] { return removed.load(); }));
    sender.join();
    remover.join();
    ErrorMessages::error("after");  // no longer delivered
    EXPECT_EQ(listener.calls.load(), 1);
}
