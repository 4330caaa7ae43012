// The MIDI manager as far as the port factories use it: one instance made on first use, created
// suspended, and the factory removal a factory's end asks for.
#include "midi/MidiManager.h"

#include <gtest/gtest.h>

#include "tests/support/midi_test_util.h"

using namespace Tr;

namespace {

TEST(MidiManager, IsOneInstanceMadeOnFirstUseAndCreatedSuspended)
{
    MidiManager* manager = MidiManager::instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(MidiManager::instance(), manager);
    EXPECT_TRUE(MidiManager::IsInstanceAllocated());
    EXPECT_TRUE(manager->isSuspended());
}

TEST(MidiManager, AFactoryItNeverHeldChangesNoPortRecord)
{
    qxtest::ScriptedFactory factory;
    EXPECT_EQ(MidiManager::instance()->RemoveFactory(&factory, 1), 0);
    EXPECT_EQ(MidiManager::instance()->RemoveFactory(nullptr, 0), 0);
}

TEST(MidiManager, AFactoryEndingWhileTheManagerLivesLeavesItUsable)
{
    MidiManager* manager = MidiManager::instance();
    {
        qxtest::ScriptedFactory factory;
        factory.setCreatesAutoAliases(1);  // asks the manager for a refresh
        factory.GetNumDevs(1);
    }
    EXPECT_EQ(MidiManager::instance(), manager);
}

} // namespace
