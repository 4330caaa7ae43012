#include "frontend/trayicon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_thread.h"
#include "platform/status_bar.h"
#include "tests/support/eventually.h"

namespace {

// Texts are gathered on the callers' threads while the timer thread and the main thread read
// them to show the balloon: every line must arrive, and ThreadSanitizer must find no race on
// the pending text, title and show flag.
TEST(TrayBalloonThreads, TextsFromSeveralThreadsAllReachOneBalloon)
{
    Tr::TrayIcon icon;
    icon.setVisible(1);
    constexpr int threads = 4, perThread = 25;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&icon, t] {
            for (int i = 0; i < perThread; ++i)
                icon.displayBalloon(("title " + std::to_string(t)).c_str(),
                                    ("line " + std::to_string(t) + "." + std::to_string(i)).c_str(), "", 10000);
        });
    }
    // Meanwhile the main thread shows whatever has been gathered so far.
    for (int i = 0; i < 50; ++i)
        qxplatform::drainMainThreadForTesting();
    for (std::thread& caller : callers)
        caller.join();
    const auto lineCount = [](const std::string& text) {
        return text.empty() ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    EXPECT_TRUE(qxtest::eventually([&] {
        qxplatform::drainMainThreadForTesting();
        for (const auto& p : qxplatform::popoversForTesting())
            if (p.shown && lineCount(p.content.text) == threads * perThread)
                return true;
        return false;
    }));
    std::vector<std::string> lines, expected;
    const std::string pending = icon.getPendingBalloonTextForTesting().c_str();
    for (size_t start = 0;;) {
        const size_t end = pending.find('\n', start);
        lines.push_back(pending.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            expected.push_back("line " + std::to_string(t) + "." + std::to_string(i));
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

}  // namespace
