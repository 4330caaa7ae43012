// The keystroke action across threads: the auto-repeat of a held key runs on the timer thread
// while the front end or the key recorder edits the action on theirs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/qxa_keystroke.h"
#include "model/TrParams.h"
#include "tests/support/eventually.h"
#include "tests/support/keysim_support.h"

using namespace Tr;

namespace {

class KeystrokeActionThreads : public ::testing::Test {
protected:
    void SetUp() override { qxtest::resetAppleKeySim(); }
    void TearDown() override { qxtest::resetAppleKeySim(); }
};

void setOneKey(TTransKeyAction& action, uint16_t vk)
{
    TKeySequence sequence;
    sequence.AddKeyEvent(TKeyEvent::createFromVK(vk, 0));
    action.SetKeySequence(&sequence);
}

// The repeat timer reads the key it repeats while the editor replaces the action's keys (which
// frees the old ones): the held key is the one that was pressed, whatever the sequence says now.
TEST_F(KeystrokeActionThreads, AHeldKeyRepeatsTheKeyItPressedWhileTheActionIsEdited)
{
    TTransKeyAction action(0);
    action.SetKeyType(tkKeyDown);
    setOneKey(action, 'B');
    action.setRepeat(1);
    action.setRepeatValues(0, 255);
    _TOutgoingActionParams params{};
    ASSERT_EQ(action.execute(params), 1);

    // Edits go on until the timer has repeated the key many times meanwhile.
    const size_t wanted = 60;
    bool repeated = qxtest::eventually([&] {
        for (int i = 0; i < 20; ++i)
            setOneKey(action, i % 2 ? 'B' : 'C');
        return qxtest::postedEvents().size() >= wanted;
    });
    // Ends the repeat before the record is read (the destructor waits for a callback under way).
    action.SetKeyType(tkKeyUp);
    action.clear();
    ASSERT_TRUE(repeated);
    const std::vector<std::string> posted = qxtest::postedEvents();
    for (size_t i = 0; i < posted.size(); ++i)
        EXPECT_EQ(posted[i], "down 11") << "event " << i;
}

}  // namespace
