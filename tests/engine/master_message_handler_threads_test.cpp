// The master's message handler (the facade) is taken away while another thread hands it a
// message: the one who takes it away must be able to delete it at once after.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/QXMaster.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/eventually.h"

namespace {

// Holds the message "held" until its replacement has returned or a bound has passed, and notes
// whether the replacement returned while the call was still running.
class HoldingHandler : public Tr::TQXMaster::ShowMessageHandler {
public:
    void onShowMessage(const Vesk::VString& text, Tr::TImportance) override {
        if (text != "held")
            return;
        inside.store(true);
        qxtest::eventually([&] { return replaced.load(); }, 2000);
        replacedWhileInside.store(replaced.load());
    }
    std::atomic<bool> inside{false}, replaced{false}, replacedWhileInside{false};
};

using MasterMessageHandlerThreads = qxtest::MasterFixture;

TEST_F(MasterMessageHandlerThreads, TakingTheHandlerAwayWaitsForTheCallInProgress) {
    HoldingHandler handler;
    master->setShowMessageHandler(&handler);
    std::thread shower([&] { master->ShowMessage("held", 1); });
    ASSERT_TRUE(qxtest::eventually([&] { return handler.inside.load(); }));
    master->setShowMessageHandler(nullptr);
    handler.replaced.store(true);
    shower.join();
    EXPECT_FALSE(handler.replacedWhileInside.load()) << "the handler was taken away while it was being called";
    EXPECT_EQ(master->getShowMessageHandler(), nullptr);
    master->setShowMessageHandler(&recorder);
}

}  // namespace
