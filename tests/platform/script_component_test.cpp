#include "platform/script_component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qxplatform::ScriptError;

struct ScriptDeleter {
    void operator()(qxplatform::ScriptObject* script) const { qxplatform::scriptRelease(script); }
};
using Script = std::unique_ptr<qxplatform::ScriptObject, ScriptDeleter>;

class ScriptComponent : public ::testing::Test {
protected:
    void SetUp() override { qxplatform::resetScriptComponentForTesting(); }
    void TearDown() override { qxplatform::resetScriptComponentForTesting(); }

    static Script make(const std::string& source) { return Script(qxplatform::scriptCreate(source)); }
    static bool call(qxplatform::ScriptObject* script, const std::string& name, std::vector<int> args,
                     ScriptError* error)
    {
        return qxplatform::scriptExecuteHandler(script, qxplatform::ScriptHandlerCall{name, args}, error);
    }
};

TEST_F(ScriptComponent, CompilesHandlerOutlinesAndReportsTheFirstFault)
{
    struct Case {
        const char* source;
        int number;  // 0: compiles
        const char* message;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"on run\n\tbeep\nend run\n", 0, ""},
        {"on fader(a, b)\n\ttell application \"X\"\n\tend tell\nend fader\n-- on x(\n", 0, ""},
        {"To Fader()\r\nend FADER\r\n", 0, ""},
        {"display dialog \"on (\"\n", 0, ""},
        {"on fader(a, b\nend fader\n", -2741, "Expected \")\" but found end of line."},
        {"on fader(a,, b)\nend fader\n", -2741, "Expected variable name but found \"\"."},
        {"on 1st()\nend 1st\n", -2741, "Expected function name but found \"1st()\"."},
        {"on my-name()\nend my-name\n", -2741, "Expected end of line but found \"-name()\"."},
        {"on a()\non b()\nend b\nend a\n", -2741, "Expected \"end\" but found \"on\"."},
        {"on a()\nbeep\n", -2741, "Expected \"end\" but found end of script."},
        {"on a()\nend a\nend a\n", -2741, "Expected end of line, etc. but found \"end\"."},
        {"on a()\nend a\non A(x)\nend A\n", -2752, "The handler \"A\" is specified more than once."},
    };
    for (const Case& c : cases) {
        Script script = make(c.source);
        EXPECT_FALSE(qxplatform::scriptIsCompiled(script.get()));
        ScriptError error;
        EXPECT_EQ(qxplatform::scriptCompile(script.get(), &error), c.number == 0) << c.source;
        EXPECT_EQ(qxplatform::scriptIsCompiled(script.get()), c.number == 0) << c.source;
        EXPECT_EQ(error.number, c.number) << c.source;
        EXPECT_EQ(error.message, c.message) << c.source;
    }
    EXPECT_EQ(qxplatform::compiledScriptSourcesForTesting().size(), sizeof cases / sizeof cases[0]);
}

TEST_F(ScriptComponent, CallsDefinedHandlersWithMatchingArgumentsOnly)
{
    Script script = make("on Fader(a, b)\nend Fader\non run\nend run\n");
    ScriptError error;
    ASSERT_TRUE(qxplatform::scriptCompile(script.get(), &error));

    EXPECT_TRUE(call(script.get(), "fader", {1, -2}, &error));
    EXPECT_TRUE(call(script.get(), "run", {}, &error));

    EXPECT_FALSE(call(script.get(), "other", {}, &error));
    EXPECT_EQ(error.number, qxplatform::ScriptNotUnderstoodError);
    EXPECT_EQ(error.message, "script doesn't understand the \"other\" message.");
    EXPECT_FALSE(call(script.get(), "fader", {1}, &error));
    EXPECT_EQ(error.number, qxplatform::ScriptParameterMismatchError);
    EXPECT_EQ(error.message, "{1} doesn't match the parameters of Fader.");

    const auto calls = qxplatform::scriptCallsForTesting();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handler, "Fader");
    EXPECT_EQ(calls[0].arguments, (std::vector<int>{1, -2}));
    EXPECT_EQ(calls[1].handler, "run");
    EXPECT_TRUE(calls[1].arguments.empty());
}

TEST_F(ScriptComponent, HandlerToldToFailRunsAndReportsTheGivenError)
{
    Script script = make("on fader()\nend fader\n");
    qxplatform::failScriptHandlerForTesting("FADER", -128, "User canceled.");
    ScriptError error;
    // Not compiled yet: the run compiles it first.
    EXPECT_FALSE(call(script.get(), "fader", {}, &error));
    EXPECT_EQ(error.number, -128);
    EXPECT_EQ(error.message, "User canceled.");
    EXPECT_TRUE(qxplatform::scriptIsCompiled(script.get()));
    EXPECT_EQ(qxplatform::scriptCallsForTesting().size(), 1u);
}

TEST_F(ScriptComponent, RunOfAScriptThatDoesNotCompileReportsTheCompileError)
{
    Script script = make("on fader(\nend fader\n");
    ScriptError error;
    EXPECT_FALSE(call(script.get(), "fader", {}, &error));
    EXPECT_EQ(error.number, qxplatform::ScriptSyntaxError);
    EXPECT_TRUE(qxplatform::scriptCallsForTesting().empty());
}

}  // namespace
