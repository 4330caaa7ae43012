#include "system/vresult.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace Vesk;

TEST(VResult, TestsTrueExactlyWhenTheCodeIsZero) {
    struct Case {
        const char* name;
        VResult result;
        bool ok;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"default", VResult(), true, 0, ""},
        {"code only", VResult(5), false, 5, ""},
        {"message only", VResult("bad"), false, 1, "bad"},
        {"code and message", VResult(3, "worse"), false, 3, "worse"},
        {"zero with a note", VResult(0, "note"), true, 0, "note"},
        {"OK", VResult::OK, true, 0, ""},
        {"ERR", VResult::ERR, false, 1, "error"},
        {"FAIL", VResult::FAIL, false, 1, "fail"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<bool>(c.result), c.ok) << c.name;
        EXPECT_EQ(c.result.getCode(), c.code) << c.name;
        EXPECT_STREQ(c.result.getMessage().c_str(), c.message) << c.name;
    }
}

TEST(VResult, CopyKeepsCodeAndMessage) {
    const VResult original(7, "seven");
    const VResult copy(original);
    EXPECT_EQ(copy.getCode(), 7);
    EXPECT_STREQ(copy.getMessage().c_str(), "seven");
}

TEST(VResult, CanBeTestedButNotUsedAsANumber) {
    // Only an explicit (contextual) conversion to bool exists.
    static_assert(std::is_constructible<bool, VResult>::value, "testable in conditions");
    static_assert(!std::is_convertible<VResult, bool>::value, "no implicit bool");
    static_assert(!std::is_convertible<VResult, int>::value, "not a number");
    const VResult failed("bad");
    if (failed) {
        ADD_FAILURE() << "a failure tested true";
    }
    EXPECT_TRUE(!failed);
}
