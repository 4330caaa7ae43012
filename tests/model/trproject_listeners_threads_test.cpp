// The process-wide project listeners across threads: listeners register and unregister on one
// thread (an editor making the first incoming keystroke action, the front end's event queue
// switching its project records) while notifications are told on another.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "model/TrParams.h"
#include "model/TrProject.h"
#include "project_test_util.h"
#include "tests/support/eventually.h"

namespace {

TEST(TrProjectListenersThreads, AListenerHearsEveryNoticeWhileOthersComeAndGo)
{
    Tr::TGlobalTranslateParams params;
    Tr::TPresetHandler project(&params, nullptr);
    params.SetProject(&project);
    qxtest::Recorder stable("stable ");
    Tr::RegisterGlobalPresetChangeListener(&stable);
    // More than a walk copies on its stack, so that the list grows and shrinks its storage.
    qxtest::Recorder comers[20];
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread coming([&] {
        while (!stop.load()) {
            for (auto& comer : comers)
                Tr::RegisterGlobalPresetChangeListener(&comer);
            for (auto& comer : comers)
                Tr::UnregisterGlobalPresetChangeListener(&comer);
            rounds.fetch_add(1);
        }
    });
    size_t told = 0;
    const bool overlapped = qxtest::eventually([&] {
        project.FireProjectPropertyChange();
        ++told;
        return rounds.load() >= 100 && told >= 100;
    });
    stop.store(true);
    coming.join();
    Tr::UnregisterGlobalPresetChangeListener(&stable);
    EXPECT_TRUE(overlapped);
    EXPECT_EQ(stable.lines.size(), told);
    for (const auto& line : stable.lines)
        EXPECT_EQ(line, "stable property");
}

}  // namespace
