// Runs a test scenario in a fresh process, for process-wide state that a test must see
// untouched (the clock before its first call) or must not disturb for other tests (the
// shutdown registry). A threadsafe death test re-runs just this test in a new process; the
// scenario's own expectations decide its exit code and are echoed to standard error, which
// the report shows when the scenario fails.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace qxtest {

inline void inFreshProcess(const std::function<void()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [&scenario] {
        testing::TestPartResultArray results;
        {
            testing::ScopedFakeTestPartResultReporter intercept(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            scenario();
        }
        bool failed = false;
        for (int i = 0; i < results.size(); ++i) {
            const testing::TestPartResult& result = results.GetTestPartResult(i);
            if (result.failed()) {
                failed = true;
                fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?",
                        result.line_number(), result.message());
            }
        }
        exit(failed ? 1 : 0);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace qxtest
