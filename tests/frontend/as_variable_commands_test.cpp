#include "frontend/as_variable_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/TrEngine.h"
#include "model/TrParams.h"
#include "model/TrVariables.h"
#include "tests/engine/master_fixture.h"

namespace {

using qxplatform::ScriptValue;

// The two commands sent as a script sends them, against a master's engine.
class ASVariableCommands : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        Tr::bindASVariableCommands();
    }
    void TearDown() override {
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    int global(const char* name) {
        return Tr::GetVariable(Tr::TVariables_getIndex(name), nullptr, master->getEngine()->GetGlobalParams()->globals);
    }
    ScriptValue get(const std::string& name) {
        ScriptValue result = ScriptValue::integer(-777);
        EXPECT_TRUE(qxplatform::scriptCommandSendForTesting("get variable", name, {}, &result));
        return result;
    }
    ScriptValue set(const std::string& name, const std::map<std::string, std::string>& arguments) {
        ScriptValue result = ScriptValue::integer(-777);
        EXPECT_TRUE(qxplatform::scriptCommandSendForTesting("set variable", name, arguments, &result));
        return result;
    }
};

TEST_F(ASVariableCommands, SetThenGetReachesTheEnginesGlobalsByNameIgnoringCase) {
    struct Case {
        const char* name;
        const char* value;
        const char* variable;  // the global that must hold the value afterwards
        int expected;
    };
    const Case cases[] = {
        {"ga", "5", "ga", 5},
        {"ZZ", "-12", "zz", -12},
        {"gB", " 42", "gb", 42},
        {"g7", "abc", "g7", 0},           // not a number: taken as 0
        {"h1", "99999999999", "h1", 2147483647},  // past 32 bits: the nearest end
    };
    for (const Case& c : cases) {
        const ScriptValue result = set(c.name, {{"value", c.value}});
        EXPECT_TRUE(result.isNil) << c.name;
        EXPECT_EQ(global(c.variable), c.expected) << c.name;
        const ScriptValue read = get(c.variable);
        EXPECT_FALSE(read.isNil) << c.name;
        EXPECT_EQ(read.number, c.expected) << c.name;
    }
    EXPECT_EQ(get("GA").number, 5);
}

TEST_F(ASVariableCommands, LocalNamesAndOtherTextsReadZeroAndChangeNothing) {
    set("ga", {{"value", "8"}});
    const char* names[] = {"oo", "xx", "gax", "g", "", "1a", "ga "};
    for (const char* name : names) {
        set(name, {{"value", "3"}});
        const ScriptValue read = get(name);
        EXPECT_FALSE(read.isNil) << name;
        EXPECT_EQ(read.number, 0) << name;
    }
    EXPECT_EQ(global("ga"), 8);
    set("ga", {});  // no value given: nothing to set
    EXPECT_EQ(global("ga"), 8);
}

TEST(ASVariableCommandBinding, OnlyTheTwoCommandNamesAreBound) {
    Tr::bindASVariableCommands();
    ScriptValue result;
    EXPECT_FALSE(qxplatform::scriptCommandSendForTesting("delete variable", "ga", {}, &result));
    EXPECT_FALSE(qxplatform::scriptCommandSendForTesting("Get Variable", "ga", {}, &result));
}

}  // namespace
