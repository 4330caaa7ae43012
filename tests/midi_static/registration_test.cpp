// A program of its own that names nothing of the platform port unit: it shows that the
// platform port kind registers with the MIDI manager in every statically linked program that
// uses the manager, not only in those that happen to name the factory.
#include <gtest/gtest.h>

#include "midi/MidiManager.h"

TEST(MidiManagerLinking, PlatformPortFactoryIsAddedWithoutBeingNamed)
{
    Tr::MidiManager* manager = Tr::MidiManager::instance();
    Tr::MidiDeviceFactory* factory = manager->GetFactory(Tr::MidiManager::TypeCoreMIDI);
    ASSERT_NE(factory, nullptr);
    EXPECT_STREQ(factory->GetTypeName(1).c_str(), "MIDI Input");
    EXPECT_STREQ(factory->GetTypeName(0).c_str(), "MIDI Output");
}
