#include "model/TrNoneAction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/TrUnit.h"
#include "test_action_kinds.h"

using Vesk::VString;

namespace {

class RecordingSink : public Vesk::ErrorMessageCallback {
public:
    void onMessage(Vesk::ErrorMessageType type, const VString& text) override
    {
        lines.push_back(std::to_string(type) + ":" + text.c_str());
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST(TrNoneAction, IsRegisteredUnderNone)
{
    for (int incoming : {0, 1}) {
        std::unique_ptr<Tr::TTransAction> action(Tr::CreateTransAction(VString("None"), incoming));
        ASSERT_NE(action, nullptr);
        EXPECT_NE(dynamic_cast<Tr::TTransNoneAction*>(action.get()), nullptr);
        EXPECT_EQ(action->getDirection(), incoming);
    }
    EXPECT_EQ(Tr::getTransActionTypeFromMagic(VString("None")), Tr::ttNone);
}

TEST(TrNoneAction, ReadsNoneAndReportsAnythingElse)
{
    struct Case {
        const char* text;
        int result;
        const char* message;
    };
    const Case cases[] = {
        {"None", 4, nullptr},
        {"None and more", 4, nullptr},
        {"none", 0, "0:IN 1.2 corrupt none action"},
        {"Non", 0, "0:IN 1.2 corrupt none action"},
        {"", 0, "0:IN 1.2 corrupt none action"},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        Tr::TranslatorLoadParams params(&sink);
        params.presetIndex = 1;
        params.translatorIndex = 2;
        params.actionPart = 0;
        params.incoming = true;
        Tr::TTransNoneAction action(1);
        EXPECT_EQ(action.importFromString(VString(c.text), params), c.result) << c.text;
        if (c.message)
            EXPECT_EQ(sink.lines, std::vector<std::string>{c.message}) << c.text;
        else
            EXPECT_TRUE(sink.lines.empty()) << c.text;
    }
}

TEST(TrNoneAction, DoesNothingSuccessfully)
{
    Tr::TIncomingActionParams in;
    Tr::ClearIncomingActionParams(in);
    in.type = Tr::ttNone;
    Tr::_TOutgoingActionParams out{};
    for (int incoming : {0, 1}) {
        Tr::TTransNoneAction action(incoming);
        EXPECT_STREQ(action.exportToString().c_str(), "None");
        EXPECT_STREQ(action.getDisplayText().c_str(), "(none)");
        EXPECT_EQ(action.matches(in), 0);
        EXPECT_EQ(action.execute(out), 1);
        EXPECT_EQ(action.getActionType(), Tr::ttNone);
        EXPECT_EQ(action.getOutgoingContext(), 0);
        EXPECT_EQ(action.getProperties(), 3);
        std::unique_ptr<Tr::TTransAction> copy(action.clone());
        EXPECT_NE(dynamic_cast<Tr::TTransNoneAction*>(copy.get()), nullptr);
        EXPECT_EQ(copy->getDirection(), incoming);
    }
}

TEST(TrUnknownAction, KeepsItsTextWhole)
{
    const VString text("Xyz1\x01some data\twith \"everything\"");
    Tr::TTransUnknownAction action(1, text);
    EXPECT_TRUE(action.exportToString().equals(text));
    EXPECT_TRUE(action.getDisplayText().equals("Unknown Action: " + text));
    Tr::TTransUnknownAction empty(0);
    EXPECT_STREQ(empty.getDisplayText().c_str(), "unknown empty action");
    EXPECT_STREQ(empty.exportToString().c_str(), "");

    Tr::TranslatorLoadParams params;
    EXPECT_EQ(empty.importFromString(text, params), text.length());
    EXPECT_TRUE(empty.exportToString().equals(text));
    EXPECT_EQ(empty.importFromString(VString(), params), 0);
    EXPECT_STREQ(empty.exportToString().c_str(), "");
}

TEST(TrUnknownAction, NeverMatchesNorExecutes)
{
    Tr::TIncomingActionParams in;
    Tr::ClearIncomingActionParams(in);
    Tr::_TOutgoingActionParams out{};
    Tr::TTransUnknownAction action(0, VString("Xyz1"));
    EXPECT_EQ(action.matches(in), 0);
    EXPECT_EQ(action.execute(out), 0);
    EXPECT_EQ(action.getActionType(), Tr::ttUnknown);
    EXPECT_EQ(action.getOutgoingContext(), 2);
    EXPECT_EQ(action.getProperties(), 3);
}

TEST(TrUnknownAction, ClonesWithTextDirectionAndDelay)
{
    Tr::TTransUnknownAction action(0, VString("Xyz1data"));
    action.setDelay(Tr::duSeconds, Tr::TVarOrNumber(2));
    std::unique_ptr<Tr::TTransAction> copy(action.clone());
    auto* unknown = dynamic_cast<Tr::TTransUnknownAction*>(copy.get());
    ASSERT_NE(unknown, nullptr);
    EXPECT_STREQ(unknown->getText().c_str(), "Xyz1data");
    EXPECT_EQ(unknown->getDirection(), 0);
    EXPECT_EQ(unknown->getDelayUnit(), Tr::duSeconds);
    EXPECT_TRUE(unknown->getDelayValue().equalsNumber(2));
    EXPECT_STREQ(unknown->getDisplayText().c_str(), "Unknown Action: Xyz1data, delay:2 seconds");

    // Only another placeholder's text is taken over.
    Tr::TTransNoneAction none(0);
    unknown->assign(none);
    EXPECT_STREQ(unknown->getText().c_str(), "Xyz1data");
    Tr::TTransUnknownAction other(0, VString("Abc2"));
    unknown->assign(other);
    EXPECT_STREQ(unknown->getText().c_str(), "Abc2");
    EXPECT_EQ(unknown->getDelayUnit(), Tr::duNone);
}
